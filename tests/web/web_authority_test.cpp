// The page's server names itself by one rule in the Host and in the Origin of a request: the
// address and port it listens on, the port left out only on port 80 (http's default, which
// browsers leave out of both). Every Host case is also an Origin case after "http://", with the
// same answer.
#include <gtest/gtest.h>

#include <string>

#include "authority.h"

namespace {

using quorvctl::web::IsServersOrigin;
using quorvctl::web::NamesServer;

TEST(WebAuthority, HostAndOriginNameTheServerAlike) {
    const struct {
        const char* authority;
        const char* host;  // the address served
        int port;
        bool names;
    } cases[] = {
        {"127.0.0.1:8080", "127.0.0.1", 8080, true},
        {"127.0.0.1", "127.0.0.1", 8080, false},
        {"127.0.0.1:80", "127.0.0.1", 8080, false},
        {"127.0.0.1:8081", "127.0.0.1", 8080, false},
        {"127.0.0.1", "127.0.0.1", 80, true},  // the page on port 80, as browsers write it
        {"127.0.0.1:80", "127.0.0.1", 80, true},
        {"127.0.0.1:080", "127.0.0.1", 80, false},
        {"127.0.0.1:+80", "127.0.0.1", 80, false},
        {"127.0.0.1: 80", "127.0.0.1", 80, false},
        {"127.0.0.1:", "127.0.0.1", 80, false},
        {"127.0.0.1:8080", "127.0.0.1", 80, false},
        {"127.0.0.1:18446744073709551696", "127.0.0.1", 80, false},  // 2^64 + 80
        {"127.0.0.10:8080", "127.0.0.1", 8080, false},
        {"127.0.0.1:8080", "127.0.0.10", 8080, false},
        {"127.0.0.2:8080", "127.0.0.1", 8080, false},
        {"localhost:8080", "127.0.0.1", 8080, false},
        {"localhost", "127.0.0.1", 80, false},
        {"user@127.0.0.1:8080", "127.0.0.1", 8080, false},
        {"127.0.0.1:8080/", "127.0.0.1", 8080, false},
        {"127.0.0.1/", "127.0.0.1", 80, false},
        {"127.0.0.1 ", "127.0.0.1", 80, false},
        {"", "127.0.0.1", 80, false},
        {"[::1]:8080", "::1", 8080, true},
        {"[::1]", "::1", 80, true},
        {"[::1]", "::1", 8080, false},
        {"::1:8080", "::1", 8080, false},
        {"::1", "::1", 80, false},
        {"[::1]:80", "::1", 80, true},
        {"[fe80::a]:8080", "fe80::A", 8080, true},
        {"[FE80::A]:8080", "fe80::a", 8080, true},
        {"[fe80::a]:8080", "fe80::b", 8080, false},
        {"192.168.1.5", "192.168.1.5", 80, true},
        {"192.168.1.5:8080", "192.168.1.5", 8080, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.authority) + " for " + c.host + " port " +
                     std::to_string(c.port));
        EXPECT_EQ(NamesServer(c.authority, c.host, c.port), c.names) << "as Host";
        EXPECT_EQ(IsServersOrigin(std::string("http://") + c.authority, c.host, c.port), c.names)
            << "as Origin";
    }
}

TEST(WebAuthority, AnOriginIsHttpAndTheAuthorityAlone) {
    const struct {
        const char* origin;
        int port;
        bool own;
    } cases[] = {
        {"http://127.0.0.1", 80, true},
        {"HTTP://127.0.0.1", 80, true},
        {"https://127.0.0.1", 80, false},
        {"https://127.0.0.1:443", 443, false},
        {"ws://127.0.0.1", 80, false},
        {"http:/127.0.0.1", 80, false},
        {"//127.0.0.1", 80, false},
        {"127.0.0.1", 80, false},
        {"http://", 80, false},
        {"http://127.0.0.1/", 80, false},
        {"http://127.0.0.1:8080/page", 8080, false},
        {"http://127.0.0.1:8080?x", 8080, false},
        {"null", 80, false},
        {"", 80, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsServersOrigin(c.origin, "127.0.0.1", c.port), c.own)
            << c.origin << " on port " << c.port;
    }
}

}  // namespace

#include "access.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "authority.h"
#include "base/arguments.h"

namespace quorvctl::web {
namespace {

bool IsLoopback(const std::string& host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

bool IsWildcard(const std::string& host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return v4.s_addr == INADDR_ANY;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_UNSPECIFIED(&v6);
    return false;
}

// Constant-time comparison: the time of a refusal tells nothing about the token.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

ListenAddress ParseListenAddress(const std::string& text, bool allowRemote) {
    ListenAddress a;
    std::string portText;
    if (text.starts_with('[')) {
        const auto close = text.find("]:");
        if (close == std::string::npos) throw UsageError("--listen: '" + text + "' is not [ADDRESS]:PORT", "web");
        a.host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon) {
            throw UsageError("--listen: '" + text + "' is not ADDRESS:PORT (an IPv6 address as [::1]:8080)", "web");
        }
        a.host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, a.host.c_str(), &v4) != 1 && inet_pton(AF_INET6, a.host.c_str(), &v6) != 1) {
        throw UsageError("--listen: '" + a.host + "' is not a numeric IP address", "web");
    }
    a.port = static_cast<int>(ParseInteger(portText, 0, 65535, "the port of --listen", "web"));
    if (IsWildcard(a.host)) {
        throw UsageError("--listen: name the one address to serve, not the wildcard " + a.host +
                             " (requests are checked against the address they name)",
                         "web");
    }
    if (!IsLoopback(a.host) && !allowRemote) {
        throw UsageError("--listen " + text + " is reachable from other machines, and the page moves motors: "
                         "add --allow-remote to serve it there",
                         "web");
    }
    return a;
}

std::string NewToken() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no random bytes from the OS for the access token");
        }
        got += static_cast<std::size_t>(n);
    }
    std::string token;
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    return token;
}

std::optional<Refused> Refusal(const http::Request& req, const ListenAddress& address, const std::string& authority,
                                const std::string& token) {
    if (req.HeaderCount("Host") > 1) return Refused{400, "refused: the request names more than one Host"};
    if (req.HeaderCount("Origin") > 1) return Refused{400, "refused: the request names more than one Origin"};
    if (req.HeaderCount("X-Quorv-Token") > 1) return Refused{400, "refused: the request carries more than one token"};
    const std::string* hostHeader = req.Header("Host");
    const std::string host = hostHeader != nullptr ? *hostHeader : "";
    if (!NamesServer(host, address.host, address.port)) return Refused{403, "refused: the Host \"" + host + "\" is not this server's address " + authority};
    if (const std::string* origin = req.Header("Origin")) {
        if (origin->empty()) return Refused{403, "refused: the request carries an empty Origin"};
        if (!IsServersOrigin(*origin, address.host, address.port)) {
            return Refused{403, "refused: requests from the origin \"" + *origin + "\" are not accepted"};
        }
    }
    const std::string* header = req.Header("X-Quorv-Token");
    std::string given = header != nullptr ? *header : "";
    if (given.empty()) given = req.ParamOr("token");
    if (given.empty()) return Refused{403, "refused: the request carries no access token"};
    if (!SameText(given, token)) return Refused{403, "refused: wrong access token"};
    return std::nullopt;
}

bool Urgent(const http::Request& req) {
    if (req.method != "POST") return false;
    const std::string op = req.ParamOr("op");
    return (req.path == "/api/action" && op == "stop") || (req.path == "/api/jog" && (op == "alive" || op == "stop"));
}

}  // namespace quorvctl::web

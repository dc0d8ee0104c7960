/*
 * Decides where the web page may be served and which requests it accepts. ParseListenAddress turns
 * the --listen text into a host and port, or throws UsageError. NewToken makes the access token,
 * and Refusal holds a request's Host, Origin and token against the address and token it is given.
 * Urgent only sorts requests by method, path and op; it checks no access and so does not replace
 * Refusal.
 */
#include "access.h"

#include <boost/asio/ip/address.hpp>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "authority.h"
#include "serving.h"
#include "base/arguments.h"

namespace quorvctl::web {
namespace {

// 127.0.0.0/8 and ::1 (Asio's reading of the numeric address, the same on every system).
bool IsLoopback(const std::string& host) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(host, ec);
    return !ec && address.is_loopback();
}

bool IsWildcard(const std::string& host) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(host, ec);
    return !ec && address.is_unspecified();
}

// Constant-time comparison: the time of a refusal tells nothing about the token.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differing bits gather in diff without leaving the loop: 'a' ^ 'b' is 3, and no later byte
    // can clear it.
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
        // For [::1]:8080 close is 4, so the host is the 3 characters ::1 and the port text starts
        // at 6.
        a.host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        // A second colon means an IPv6 address without brackets, as in ::1:8080, where the port
        // could not be told from the address.
        if (colon == std::string::npos || text.find(':') != colon) {
            throw UsageError("--listen: '" + text + "' is not ADDRESS:PORT (an IPv6 address as [::1]:8080)", "web");
        }
        a.host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    in_addr v4{};
    in6_addr v6{};
    // Names such as localhost fail here, since inet_pton reads numeric addresses only; the parsed
    // values themselves are not used.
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
    RandomBytes(bytes, sizeof bytes);
    std::string token;
    char hex[3];
    for (unsigned char b : bytes) {
        // Two digits per byte keep the leading zero (7 becomes 07), so 16 bytes give 32
        // characters.
        std::snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    return token;
}

std::optional<Refused> Refusal(const http::Request& req, const ListenAddress& address, const std::string& authority,
                                const std::string& token) {
    // Repeated headers are refused first, so the checks below do not depend on which of several
    // values Header returns.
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
    // The parameter counts only when the header is missing or empty; a wrong header is not rescued
    // by a right parameter.
    if (given.empty()) given = req.ParamOr("token");
    if (given.empty()) return Refused{403, "refused: the request carries no access token"};
    if (!SameText(given, token)) return Refused{403, "refused: wrong access token"};
    return std::nullopt;
}

bool Urgent(const http::Request& req) {
    if (req.method != "POST") return false;
    const std::string op = req.ParamOr("op");
    // op counts only together with its path: alive is urgent for /api/jog but not for /api/action.
    return (req.path == "/api/action" && op == "stop") || (req.path == "/api/jog" && (op == "alive" || op == "stop"));
}

}  // namespace quorvctl::web

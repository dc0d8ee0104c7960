/*
 * Matches a Host or Origin value against the server's address by building the host as a browser
 * writes it, comparing that prefix, then judging what is left as the port. IsServersOrigin takes
 * off the scheme and leaves the rest to NamesServer, so both headers follow one rule.
 */
#include "authority.h"

#include <string>

namespace quorvctl::web {
namespace {

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Letters in either case: IPv6 hexadecimal digits and the scheme's name.
bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

}  // namespace

bool NamesServer(std::string_view authority, std::string_view host, int port) {
    const bool v6 = host.find(':') != std::string_view::npos;
    // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "[" + std::string.
    std::string named;
    if (v6) named += '[';
    named += host;
    if (v6) named += ']';
    if (authority.size() < named.size() || !SameText(authority.substr(0, named.size()), named)) {
        return false;
    }
    const std::string_view rest = authority.substr(named.size());
    if (rest.empty()) return port == 80;
    return rest.size() > 1 && rest.front() == ':' && rest.substr(1) == std::to_string(port);
}

bool IsServersOrigin(std::string_view origin, std::string_view host, int port) {
    constexpr std::string_view kScheme = "http://";
    return origin.size() > kScheme.size() && SameText(origin.substr(0, kScheme.size()), kScheme) &&
           NamesServer(origin.substr(kScheme.size()), host, port);
}

}  // namespace quorvctl::web

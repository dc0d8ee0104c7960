// The one rule by which the page's server tells its own address in a request: the Host header
// and the Origin header name the server in the same way, as a browser writes them.
#pragma once

#include <string_view>

namespace quorvctl::web {

// Whether authority, a Host header's value ("127.0.0.1:8080", "[::1]:8080"), names the server
// listening on host (numeric, an IPv6 address without brackets) and port. The port may be left
// out where it is http's default, 80, as browsers leave it out; one that is written must be the
// port in decimal, without a sign or leading zeros. Nothing else may come with it: no user, no
// path, no blank.
bool NamesServer(std::string_view authority, std::string_view host, int port);

// Whether origin, an Origin header's value ("http://127.0.0.1:8080"), is the server's own:
// "http://" and an authority that NamesServer accepts, and nothing after it.
bool IsServersOrigin(std::string_view origin, std::string_view host, int port);

}  // namespace quorvctl::web

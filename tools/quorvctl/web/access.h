// Who may use the page's server: the address it listens on (numeric, and a loopback address
// unless the user allows another), the run's access token, and the checks that every request
// passes before it reaches a route (its Host, its Origin, its token; server.h tells the rules).
#pragma once

#include <optional>
#include <string>

#include "http_server.h"

namespace quorvctl::web {

struct ListenAddress {
    std::string host;  // numeric: "127.0.0.1", "::1", "192.168.1.5"
    int port = 8080;   // 0: a free port
};

// Parses "HOST:PORT" or "[V6]:PORT" with a numeric host; throws UsageError. A host that is not
// a loopback address needs allowRemote; a wildcard address (0.0.0.0, ::) is refused, since the
// Host of every request is checked against the one address served.
ListenAddress ParseListenAddress(const std::string& text, bool allowRemote);

// A new token of 128 bits from the OS's random source, as 32 hexadecimal digits.
std::string NewToken();

// A request refused before any route: the status (400 or 403) and the reason, as plain text.
struct Refused {
    int status;
    std::string reason;
};

// Refuses what does not come from this run's page; nullopt lets the request through. A
// request that names its Host or its Origin twice is malformed (400): a server in front
// and this one could each read another of the two. authority: "127.0.0.1:8080", as the
// refusal of a foreign Host names it.
std::optional<Refused> Refusal(const http::Request& req, const ListenAddress& address, const std::string& authority,
                                const std::string& token);

// What must always find room on the server, however many requests it answers: STOP, and a
// jog's keep-alive and its end (a keep-alive that finds no room stops a jog still held, an end
// that finds none leaves the jog running until its keep-alives are missed).
bool Urgent(const http::Request& req);

}  // namespace quorvctl::web

// The HTTP side of `quorvctl web`: one page and its JSON calls and live events, served on one
// address to the user's own browser.
//
// Every request must carry the run's token (the X-Quorv-Token header, or ?token= where a browser
// cannot add a header: the page itself, its scripts, the event stream, the WebSocket's upgrade,
// which covers the requests that come as its messages), must name the listening
// address as its Host (a foreign name is what a DNS-rebinding page sends), and when it carries an
// Origin, that Origin must be this server's own. Host and Origin are held to one rule
// (authority.h): the address and port served, where the port may be left out on port 80. Anything else is answered 403 before it reaches
// a handler, so it never reaches the drive; so is an empty Origin, and a request that names its
// Host, its Origin or its token twice is answered 400. The connections are held as
// http_server.h describes, so that none of them can hold back a STOP. Each tab of the page holds
// one WebSocket that carries its events and its requests (routes_page.cpp, /api/socket), so that
// its STOP needs none of the few connections a browser opens to one server.
#pragma once

#include <memory>
#include <string>

#include "access.h"

namespace quorvctl {
class Session;
}

namespace quorvctl::web {

class Server {
public:
    // Binds the address (throws std::runtime_error when it cannot) and starts the drive queue.
    // printTrace: the traffic also on stderr (--trace), since the page takes the library's trace.
    Server(Session& session, const ListenAddress& address, std::string token, bool printTrace = false);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // "http://127.0.0.1:8080/?token=..."
    std::string Url() const;
    // Serves until Stop(); returns false when serving failed.
    bool Serve();
    // Ends Serve() (from another thread or a signal-driven loop): live streams are closed first.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvctl::web

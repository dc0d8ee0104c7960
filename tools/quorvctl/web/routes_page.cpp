// The routes of the page itself: the page and its files, what the page is told of the line
// (/api/info), the traffic and its download, the live events and the WebSocket.
#include <QuorvLib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "assets.h"
#include "base/catalogue.h"
#include "base/json.h"
#include "base/status_bits.h"
#include "server_impl.h"
#include "serving.h"

namespace quorvctl::web {
namespace {

std::string_view RegisterName(StatusRegister reg) {
    switch (reg) {
        case StatusRegister::Status: return "status";
        case StatusRegister::Alarm: return "alarm";
        case StatusRegister::Channel1Alarm: return "alarm1";
    }
    return "";
}

std::string_view IndexName(IndexKind index) {
    switch (index) {
        case IndexKind::None: return "none";
        case IndexKind::U8: return "u8";
        case IndexKind::I32: return "i32";
    }
    return "";
}

std::string_view FamilyName(Family family) {
    switch (family) {
        case Family::Parameter: return "parameter";
        case Family::Indexed: return "indexed";
        case Family::Immediate: return "reading";
    }
    return "";
}

}  // namespace

std::string Server::Impl::InfoJson() const {
    std::ostringstream o;
    o << "{\"device\":" << JsonString(session.Where()) << ",\"node\":" << session.Node()
      << ",\"simulated\":" << JsonBool(session.Simulator() != nullptr)
      << ",\"started\":" << JsonNumber(startedMs) << ",\"bits\":[";
    bool first = true;
    for (const StatusBit& b : StatusBits()) {
        o << (first ? "" : ",") << "{\"name\":" << JsonString(b.name) << ",\"bit\":" << b.bit
          << ",\"table\":" << JsonString(RegisterName(b.reg)) << "}";
        first = false;
    }
    o << "],\"parameters\":[";
    const auto params = Parameters();
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Parameter& p = params[i];
        o << (i ? "," : "") << "{\"id\":" << i << ",\"mnemonic\":" << JsonString(p.mnemonic)
          << ",\"read\":" << JsonString(p.readName) << ",\"write\":"
          << (p.ReadOnly() ? std::string("null") : JsonString(p.writeName)) << ",\"kind\":"
          << JsonString(KindName(p.kind)) << ",\"family\":" << JsonString(FamilyName(p.family))
          << ",\"index\":" << JsonString(IndexName(p.index)) << "}";
    }
    o << "]}";
    return o.str();
}

void Server::Impl::SocketRequest(const std::shared_ptr<PageSocket>& page, const std::shared_ptr<http::Socket>& socket,
                                 const std::string& text) {
    auto send = [socket](const std::string& id, const http::Response& r) {
        std::string out =
            "{\"reply\":" + id + ",\"status\":" + std::to_string(r.status) + ",\"body\":";
        if (r.contentType == "application/json") {
            out += r.body;
        } else {
            AppendJsonString(out, r.body);
        }
        socket->Send(out + "}", false);
    };
    auto fail = [&send](const std::string& id, int status, const std::string& message) {
        send(id, {status, "application/json", Failure(message), {}});
    };
    const auto first = text.find(' ');
    const auto second =
        first == std::string::npos ? std::string::npos : text.find(' ', first + 1);
    const std::string id = text.substr(0, first);
    if (id.empty() || id.size() > 9 ||
        id.find_first_not_of("0123456789") != std::string::npos) {
        return fail("null", 400,
                    "a message is ID METHOD TARGET, ID a number of up to 9 digits");
    }
    if (second == std::string::npos) return fail(id, 400, "a message is ID METHOD TARGET");
    http::Request req;
    req.method = text.substr(first + 1, second - first - 1);
    req.target = text.substr(second + 1);
    const auto question = req.target.find('?');
    req.path = req.target.substr(0, question);
    if (question != std::string::npos)
        req.params = http::ParseForm(std::string_view(req.target).substr(question + 1));
    if (req.method == "POST" && req.path == "/api/watch") {
        const auto node = NodeOf(req);
        if (!node) return fail(id, 400, kNodeRefused);
        queue->Watch(*node);
        queue->Unwatch(page->node);
        page->node = *node;
        hub.Rewatch(page->hubId, *node);
        return send(id, {200, "application/json", kOk, {}});
    }
    const auto route = routes.find({req.method, req.path});
    const bool carried = req.path.starts_with("/api/") && req.path != "/api/events" &&
                         req.path != "/api/socket" && req.path != "/api/recording";
    if (route == routes.end() || !carried)
        return fail(id, 404, "no such request over the socket: " + req.method + " " + req.path);
    if (page->inFlight.load() >= kSocketRequests + (Urgent(req) ? kSocketUrgent : 0)) {
        return fail(id, 503, "too many requests of this page are being answered; try again");
    }
    ++page->inFlight;
    try {
        route->second(req, http::Answer([page, send, id](http::Response r) {
                          --page->inFlight;
                          send(id, r);
                      }));
    } catch (const std::exception&) {
        --page->inFlight;
        fail(id, 500, "internal error");
    }
}

void Server::Impl::PageRoutes() {
    // The page and its files. The page gets the token written in, for its own requests.
    Get("/", [this](const http::Request&, const http::Answer& answer) {
        std::string page(Asset("index.html"));
        for (std::size_t at; (at = page.find("@TOKEN@")) != std::string::npos;) page.replace(at, 7, token);
        answer.Reply({200, "text/html; charset=utf-8", std::move(page), {}}, true);
    });
    for (const char* name : {"app.js", "style.css"}) {
        Get(std::string("/") + name, [name](const http::Request&, const http::Answer& answer) {
            const std::string_view type = std::string_view(name).ends_with(".js") ? "text/javascript" : "text/css";
            answer.Reply({200, std::string(type) + "; charset=utf-8", std::string(Asset(name)), {}}, true);
        });
    }
    Get("/chart.js", [](const http::Request&, const http::Answer& answer) {
        const auto path = ChartJsPath();
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            const auto where = path.u8string();
            return answer.Reply({404, "text/plain",
                                 "Chart.js is not installed at " + std::string(where.begin(), where.end()) + "\n", {}},
                                true);
        }
        std::ostringstream all;
        all << in.rdbuf();
        answer.Reply({200, "text/javascript; charset=utf-8", all.str(), {}}, true);
    });

    Get("/api/info", [this](const http::Request&, const http::Answer& answer) { Reply(answer, 200, InfoJson()); });

    Get("/api/traffic", [this](const http::Request&, const http::Answer& answer) {
        Reply(answer, 200, TrafficJson(queue->RecentTraffic()));
    });

    // The traffic since the start as a recording (docs/recording-format.md), for the page's
    // download button.
    Get("/api/recording", [this](const http::Request&, const http::Answer& answer) {
        if (!AskDownload(answer)) Reply(answer, 503, Failure("a recording is being put together already; try again"));
    });

    // Live readings of one node and the traffic of the line, as server-sent events.
    Get("/api/events", WithNode([this](const http::Request&, const http::Answer& answer, int node) {
        const auto id = hub.Reserve(node);
        if (!id) return Reply(answer, 503, Failure("too many pages are open"));
        queue->Watch(node);
        hub.Attach(*id, answer.Stream(
                            [this, id = *id, node] {
                                hub.Close(id);
                                queue->Unwatch(node);
                            },
                            ": still here\n\n", kKeepAliveEvery));
    }));

    // The page's WebSocket: the events of /api/events, and the page's requests as messages, so that
    // a tab needs no further connection for its STOP (a browser allows six per server, and a
    // stream holds one of them for as long as it is open).
    Get("/api/socket", WithNode([this](const http::Request&, const http::Answer& answer, int node) {
        const auto id = hub.Reserve(node, true);
        if (!id) return Reply(answer, 503, Failure("the server is shutting down"));
        auto page = std::make_shared<PageSocket>();
        page->hubId = *id;
        page->node = node;
        // The node is polled once the socket is open: an upgrade that fails costs no transaction.
        hub.Attach(*id, answer.Accept({[this, page] {
                                           page->opened = true;
                                           queue->Watch(page->node);
                                       },
                                       [this, page](const std::shared_ptr<http::Socket>& socket,
                                                    std::string message) {
                                           SocketRequest(page, socket, message);
                                       },
                                       [this, page] {
                                           hub.Close(page->hubId);
                                           if (page->opened) queue->Unwatch(page->node);
                                       }}));
    }));
}

}  // namespace quorvctl::web

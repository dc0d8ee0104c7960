// The inside of the page's server (server.h), shared by its files: server.cpp (the server, the
// download thread, the answers' JSON), routes_page.cpp (the page, its files, its information,
// its live events and WebSocket), routes_drive.cpp (the routes that act on the drives),
// routes_health.cpp (the line's health), routes_config.cpp (the configuration card) and
// routes_line.cpp (the scan and the overview of the line).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/arguments.h"
#include "config/drive_config.h"
#include "drive_queue.h"
#include "event_hub.h"
#include "http_server.h"
#include "page_recording.h"
#include "recording/record.h"
#include "server.h"
#include "session/session.h"

namespace quorvctl::web {

inline constexpr int kLastNode = 32;
inline constexpr const char* kNodeRefused = "node must be 0 to 32";  // a node outside 0 to kLastNode
// Requests of one WebSocket still being answered: beyond kSocketRequests a request is answered
// 503 at once, but STOP and the jog's keep-alive and stop, which have kSocketUrgent more.
inline constexpr int kSocketRequests = 32;
inline constexpr int kSocketUrgent = 16;
inline constexpr auto kKeepAliveEvery = std::chrono::milliseconds(10000);  // a comment on a quiet stream
inline constexpr std::size_t kMaxDownloads = 2;       // recordings asked for and not yet put together

// The JSON texts of the answers and events (server.cpp).
std::string StateJson(const NodeState& s);
std::string TrafficJson(const std::vector<TrafficEntry>& entries);
std::string Failure(const std::string& message);  // {"ok":false,"error":MESSAGE}
// The failure of a library call, with the library's last error.
std::string LibraryFailure(std::string_view call);
extern const std::string kOk;  // {"ok":true}

struct Server::Impl {
    Session& session;
    const int port;  // the library's port number of the line
    ListenAddress address;
    std::string token;
    std::string authority;  // "127.0.0.1:8080": the Host every request must name
    EventHub hub;
    PageRecording recording;  // the line's traffic since the start, for the page's download
    std::unique_ptr<http::Server> http;  // before the queue: the queue's answers post to it
    std::unique_ptr<DriveQueue> queue;
    double startedMs = 0;  // wall-clock time (ms since 1970) of the queue's time 0

    using Route = std::function<void(const http::Request&, const http::Answer&)>;
    std::map<std::pair<std::string, std::string>, Route> routes;  // (method, path)

    // The downloads of the recording are put together on a thread of their own, so that a
    // long recording never holds the server's thread (and a STOP behind it).
    std::mutex exportMutex;
    std::condition_variable exportWake;
    std::deque<http::Answer> downloads;
    bool exportStopping = false;
    std::thread exporter;

    Impl(Session& s, const ListenAddress& a, std::string t)
        : session(s),
          port(s.Port()),
          address(a),
          token(std::move(t)),
          recording(s.Port(), s.Where(), std::string("quorvctl ") + QUORVCTL_VERSION, OwnCommandLine()) {}

    // Queues a download; false when too many wait or the server is stopping.
    bool AskDownload(const http::Answer& answer);
    void ExportLoop();
    void StopExport();

    std::string AuthorityHost() const {
        return address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    }

    // Every request comes here, on the server's thread, once it is complete.
    void Handle(const http::Request& req, const http::Answer& answer) {
        if (auto refusal = Refusal(req, address, authority, token)) return answer.Reply({refusal->status, "text/plain", refusal->reason + "\n", {}}, false);
        const auto route = routes.find({req.method, req.path});
        if (route == routes.end()) return answer.Reply({404, "text/plain", "no such page\n", {}}, true);
        route->second(req, answer);
    }

    static void Reply(const http::Answer& answer, int status, std::string json) {
        answer.Reply({status, "application/json", std::move(json), {}}, true);
    }

    // The node of a request: 0 (no address) or 1 to 32.
    static std::optional<int> NodeOf(const http::Request& req) {
        const std::string* text = req.Param("node");
        if (text == nullptr) return std::nullopt;
        try {
            return static_cast<int>(ParseInteger(*text, 0, kLastNode, "node"));
        } catch (const UsageError&) {
            return std::nullopt;
        }
    }

    // A route for one node: the request's node (NodeOf) is checked before the route runs, and a
    // request that names none is refused with 400.
    static Route WithNode(std::function<void(const http::Request&, const http::Answer&, int node)> route) {
        return [route = std::move(route)](const http::Request& req, const http::Answer& answer) {
            const auto node = NodeOf(req);
            if (!node) return Reply(answer, 400, Failure(kNodeRefused));
            route(req, answer, *node);
        };
    }

    // Queues a job; its JSON text is the answer (from the drive thread, when it has run).
    void Run(Priority priority, int node, DriveQueue::Job job, const http::Answer& answer) {
        queue->Submit(priority, node, std::move(job), [answer](std::string json) { Reply(answer, 200, std::move(json)); });
    }

    // Queues one job per entry; the answer is their texts as one JSON array, in order.
    void RunAll(int count, const std::function<std::optional<std::pair<int, DriveQueue::Job>>(int)>& jobOf,
                const http::Answer& answer, bool skipEmpty);

    // One page's WebSocket: the node it watches and its requests still being answered.
    struct PageSocket {
        std::uint64_t hubId = 0;
        int node = 0;         // the server's thread only
        bool opened = false;  // the node is watched from the handshake on
        std::atomic<int> inFlight{0};
    };

    // A request in a message of a page's socket, "ID METHOD TARGET" ("7 POST
    // /api/action?node=0&op=stop"), goes to the route of the same request over HTTP, and its
    // answer comes back as {"reply":ID,"status":STATUS,"body":BODY}. The socket's upgrade passed
    // the checks of every request (Refusal), so its messages carry no token of their own.
    // "POST /api/watch?node=N" (socket only) makes the socket follow another node.
    void SocketRequest(const std::shared_ptr<PageSocket>& page, const std::shared_ptr<http::Socket>& socket,
                       const std::string& text);

    void Get(const std::string& path, Route route) { routes[{"GET", path}] = std::move(route); }
    void Post(const std::string& path, Route route) { routes[{"POST", path}] = std::move(route); }

    void Routes();       // every route: the two below (server.cpp)
    void PageRoutes();   // the page, its files, its information, its live events (routes_page.cpp)
    void DriveRoutes();  // what acts on the drives: actions, moves, jogs, parameters (routes_drive.cpp)
    void HealthRoutes(); // the line's counters per node and its silent nodes (routes_health.cpp)
    // The line as a whole: the quick scan and the overview of every node (routes_line.cpp).
    void LineRoutes();
    std::string ScanChunk(const std::vector<int>& nodes) const;
    std::string SweepChunk(const std::vector<int>& nodes) const;
    std::string HealthJson() const;

    // The configuration card (routes_config.cpp): the node's file downloaded, a file compared
    // and loaded with read-back, one transaction per job; SA only after a load that matched.
    void ConfigRoutes();
    // Per node: the last load matched every value and nothing was written there since (a
    // parameter, a move's profile, a jog's speed), so that SA saves just the file's values.
    std::array<std::atomic<bool>, kLastNode + 1> configMatched{};
    // Per node: a load is under way there, from its request to its answer. A second load of the
    // node meanwhile is refused (409): two loads whose writes interleave would each read back its
    // own values and report success while the drive holds a mix of both files.
    std::array<std::atomic<bool>, kLastNode + 1> configLoading{};
    // Per node: the page's writes other than a load's, counted, so that a load that such a write
    // came between does not count as matched (SA would save that value too).
    std::array<std::atomic<std::uint64_t>, kLastNode + 1> configWrites{};
    // A write from the page to the node's settings (a parameter, a move's profile, a jog's speed).
    void ConfigWritten(int node) {
        configMatched[static_cast<std::size_t>(node)] = false;
        ++configWrites[static_cast<std::size_t>(node)];
    }
    void ReadSeries(Priority priority, int node, std::vector<ParameterRef> refs,
                    std::function<void(std::vector<std::optional<Value>>, std::string)> done);
    void ReadIdentityJob(Priority priority, int node, std::function<void(std::optional<config::Identity>, std::string)> done);
    void PlanJobs(Priority priority, int node, std::shared_ptr<const config::DriveConfig> file, bool refuseMismatch,
                  std::function<void(std::optional<config::Identity>, std::shared_ptr<config::Plan>, std::string)> done);
    static std::shared_ptr<const config::DriveConfig> UploadedSection(const http::Request& req, int node, int& status,
                                                                      std::string& why);
    std::string InfoJson() const;
    std::string ReadParameter(int node, std::size_t id, std::int64_t index) const;
    std::string Identify(int node) const;
};

}  // namespace quorvctl::web

#include "server.h"

#include <QuorvLib.h>
#include <arpa/inet.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <fstream>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "assets.h"
#include "authority.h"
#include "base/arguments.h"
#include "base/catalogue.h"
#include "base/json.h"
#include "base/status_bits.h"
#include "drive_queue.h"
#include "http_server.h"
#include "page_recording.h"
#include "recording/record.h"
#include "session/session.h"
#include "trace/trace.h"

namespace quorvctl::web {
namespace {

constexpr int kLastNode = 32;
constexpr const char* kNodeRefused = "node must be 0 to 32";  // a node outside 0 to kLastNode
constexpr std::size_t kMaxStreams = 16;  // event streams open at once (sockets: http::Limits)
// Requests of one WebSocket still being answered: beyond kSocketRequests a request is answered
// 503 at once, but STOP and the jog's keep-alive and stop, which have kSocketUrgent more.
constexpr int kSocketRequests = 32;
constexpr int kSocketUrgent = 16;
constexpr auto kKeepAliveEvery = std::chrono::milliseconds(10000);  // a comment on a quiet stream
constexpr std::size_t kMaxDownloads = 2;       // recordings asked for and not yet put together

// What must always find room on the server, however many requests it answers: STOP, and a
// jog's keep-alive and its end (a keep-alive that finds no room stops a jog still held, an end
// that finds none leaves the jog running until its keep-alives are missed).
bool Urgent(const http::Request& req) {
    if (req.method != "POST") return false;
    const std::string op = req.ParamOr("op");
    return (req.path == "/api/action" && op == "stop") || (req.path == "/api/jog" && (op == "alive" || op == "stop"));
}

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

// ---- Live events --------------------------------------------------------------------------------

// The open event streams and WebSockets of the pages. A state event goes to those watching its
// node, traffic to all. Publish runs on the drive thread; they write on the server's thread.
class EventHub {
public:
    // A place for a new stream of the node, or nullopt when too many are open. The sockets are
    // bounded by the HTTP server, which counts them per client.
    std::optional<std::uint64_t> Reserve(int node, bool socket = false) {
        std::lock_guard lock(mutex_);
        if (closed_) return std::nullopt;
        if (!socket && std::count_if(streams_.begin(), streams_.end(), [](const Entry& e) {
                           return !e.isSocket;
                       }) >= static_cast<std::ptrdiff_t>(kMaxStreams)) {
            return std::nullopt;
        }
        const std::uint64_t id = ++lastId_;
        streams_.push_back(Entry{id, node, socket, nullptr, nullptr});
        return id;
    }

    void Attach(std::uint64_t id, std::shared_ptr<http::EventStream> stream) {
        std::lock_guard lock(mutex_);
        for (Entry& e : streams_) {
            if (e.id == id) {
                e.stream = std::move(stream);
                return;
            }
        }
    }

    void Attach(std::uint64_t id, std::shared_ptr<http::Socket> socket) {
        std::lock_guard lock(mutex_);
        for (Entry& e : streams_) {
            if (e.id == id) {
                e.socket = std::move(socket);
                return;
            }
        }
    }

    // The node whose state events the entry gets from now on.
    void Rewatch(std::uint64_t id, int node) {
        std::lock_guard lock(mutex_);
        for (Entry& e : streams_) {
            if (e.id == id) e.node = node;
        }
    }

    void Close(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        streams_.remove_if([id](const Entry& e) { return e.id == id; });
    }

    // data is a JSON text. A stream gets "event: EVENT\ndata: DATA", a socket the message
    // {"event":EVENT,"data":DATA}, which it may drop when the page falls behind.
    void Publish(const std::string& event, const std::string& data, std::optional<int> node) {
        std::string streamMessage, socketMessage;
        std::lock_guard lock(mutex_);
        for (const Entry& e : streams_) {
            if (node && e.node != *node) continue;
            if (e.stream) {
                if (streamMessage.empty())
                    streamMessage = "event: " + event + "\ndata: " + data + "\n\n";
                e.stream->Send(streamMessage);
            } else if (e.socket) {
                if (socketMessage.empty())
                    socketMessage = "{\"event\":" + JsonString(event) + ",\"data\":" + data + "}";
                e.socket->Send(socketMessage, true);
            }
        }
    }

    // Ends every stream and socket; no new one opens.
    void Shutdown() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (const Entry& e : streams_) {
            if (e.stream) e.stream->Close();
            if (e.socket) e.socket->Close();
        }
    }

private:
    struct Entry {
        std::uint64_t id;
        int node;
        bool isSocket;
        std::shared_ptr<http::EventStream> stream;
        std::shared_ptr<http::Socket> socket;
    };
    std::mutex mutex_;
    std::list<Entry> streams_;
    std::uint64_t lastId_ = 0;
    bool closed_ = false;
};

// ---- JSON of the drive data ---------------------------------------------------------------------

std::string StateJson(const NodeState& s) {
    std::ostringstream o;
    o << "{\"node\":" << s.node << ",\"t\":" << JsonNumber(s.time) << ",\"ok\":" << JsonBool(s.ok)
      << ",\"error\":" << JsonString(s.error) << ",\"status\":" << s.status << ",\"alarm\":" << s.alarm
      << ",\"alarm1\":" << s.alarm1 << ",\"alarm1Read\":" << JsonBool(s.alarm1Read)
      << ",\"position\":" << s.position << ",\"velocity\":" << JsonNumber(s.velocity)
      << ",\"current\":" << JsonNumber(s.current) << ",\"temperature\":" << JsonNumber(s.temperature)
      << ",\"voltage\":" << JsonNumber(s.voltage) << "}";
    return o.str();
}

std::string TrafficJson(const std::vector<TrafficEntry>& entries) {
    std::string out = "[";
    for (const TrafficEntry& e : entries) {
        if (out.size() > 1) out += ',';
        out += "{\"seq\":" + std::to_string(e.sequence) + ",\"t\":" + JsonNumber(e.time) + ",\"dir\":" +
               (e.sent ? "\"tx\"" : "\"rx\"") + ",\"bytes\":" + JsonString(e.bytes) +
               ",\"origin\":" + JsonString(e.origin) + "}";
    }
    return out + "]";
}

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

std::string Failure(const std::string& message) { return "{\"ok\":false,\"error\":" + JsonString(message) + "}"; }

std::string LibraryFailure(std::string_view call) {
    const LastError e = ReadLastError();
    std::string text = std::string(call) + " failed: error " + std::to_string(e.code) + ": " + e.message;
    if (!e.command.empty()) text += " [command \"" + e.command + "\"]";
    return Failure(text);
}

// A constant built before main; a program that cannot allocate it cannot start at all.
// NOLINTNEXTLINE(cert-err58-cpp)
const std::string kOk = R"({"ok":true})";

}  // namespace

// ---- Listening address and token ----------------------------------------------------------------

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

// ---- The server ---------------------------------------------------------------------------------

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
    bool AskDownload(const http::Answer& answer) {
        {
            const std::lock_guard lock(exportMutex);
            if (exportStopping || downloads.size() >= kMaxDownloads) return false;
            downloads.push_back(answer);
        }
        exportWake.notify_one();
        return true;
    }

    void ExportLoop() {
        std::unique_lock lock(exportMutex);
        for (;;) {
            exportWake.wait(lock, [this] { return exportStopping || !downloads.empty(); });
            if (exportStopping) break;
            const http::Answer answer = downloads.front();
            downloads.pop_front();
            lock.unlock();
            PageRecording::Download d = recording.Take();
            answer.Reply({200, "application/x-ndjson; charset=utf-8", std::move(d.text),
                          {{"Content-Disposition", "attachment; filename=\"" + d.fileName + "\""},
                           {"X-Quorv-Frames", std::to_string(d.frames)},
                           {"X-Quorv-Dropped", std::to_string(d.dropped)}}},
                         true);
            lock.lock();
        }
        for (const http::Answer& answer : downloads) Reply(answer, 503, Failure("the server is shutting down"));
        downloads.clear();
    }

    void StopExport() {
        {
            const std::lock_guard lock(exportMutex);
            exportStopping = true;
        }
        exportWake.notify_all();
    }

    struct Refused {
        int status;
        std::string reason;
    };

    // Refuses what does not come from this run's page; nullopt lets the request through. A
    // request that names its Host or its Origin twice is malformed (400): a server in front
    // and this one could each read another of the two.
    std::optional<Refused> Refusal(const http::Request& req) const {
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

    std::string AuthorityHost() const {
        return address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    }

    // Every request comes here, on the server's thread, once it is complete.
    void Handle(const http::Request& req, const http::Answer& answer) {
        if (auto refusal = Refusal(req)) return answer.Reply({refusal->status, "text/plain", refusal->reason + "\n", {}}, false);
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
                const http::Answer& answer, bool skipEmpty) {
        struct Gathered {
            std::mutex mutex;
            std::vector<std::string> texts;
            int left;
        };
        auto gathered = std::make_shared<Gathered>();
        std::vector<std::pair<int, DriveQueue::Job>> jobs;
        for (int i = 0; i < count; ++i) {
            if (auto job = jobOf(i)) jobs.push_back(std::move(*job));
        }
        gathered->texts.resize(jobs.size());
        gathered->left = static_cast<int>(jobs.size());
        if (jobs.empty()) return Reply(answer, 200, "[]");
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            queue->Submit(Priority::Bulk, jobs[i].first, std::move(jobs[i].second),
                          [gathered, i, answer, skipEmpty](std::string text) {
                              std::lock_guard lock(gathered->mutex);
                              gathered->texts[i] = std::move(text);
                              if (--gathered->left > 0) return;
                              std::string out = "[";
                              for (const std::string& t : gathered->texts) {
                                  if (skipEmpty && t.empty()) continue;
                                  if (out.size() > 1) out += ',';
                                  out += t;
                              }
                              Reply(answer, 200, out + "]");
                          });
        }
    }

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
    void SocketRequest(const std::shared_ptr<PageSocket>& page,
                       const std::shared_ptr<http::Socket>& socket, const std::string& text) {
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

    void Get(const std::string& path, Route route) { routes[{"GET", path}] = std::move(route); }
    void Post(const std::string& path, Route route) { routes[{"POST", path}] = std::move(route); }

    void Routes();
    std::string InfoJson() const;
    std::string ReadParameter(int node, std::size_t id, std::int64_t index) const;
    std::string Identify(int node) const;
};

// Runs on the drive thread: the node's model and revision, or "" when it does not answer.
std::string Server::Impl::Identify(int n) const {
    unsigned char model = 0;
    if (ReadModelNumber(port, n, &model) != 1) return {};
    char* revision = nullptr;
    const bool revisionRead = ReadModelRevision(port, n, &revision) == 1 && revision != nullptr;
    const std::string text = revisionRead ? revision : "";
    FreeBuffer(revision);
    return "{\"ok\":true,\"node\":" + std::to_string(n) + ",\"model\":" + std::to_string(model) +
           ",\"revision\":" + JsonString(text) + "}";
}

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

// Runs on the drive thread.
std::string Server::Impl::ReadParameter(int node, std::size_t id, std::int64_t index) const {
    const Parameter& p = Parameters()[id];
    Value value;
    if (p.read(port, node, index, value) != 1) return LibraryFailure(p.readName);
    return "{\"ok\":true,\"id\":" + std::to_string(id) + ",\"value\":" + JsonString(FormatValue(value)) + "}";
}

void Server::Impl::Routes() {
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
        std::ifstream in(QUORVCTL_CHARTJS, std::ios::binary);
        if (!in) {
            return answer.Reply({404, "text/plain", "Chart.js is not installed at " QUORVCTL_CHARTJS "\n", {}}, true);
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

    // Enable, disable, alarm reset and STOP.
    Post("/api/action", WithNode([this](const http::Request& req, const http::Answer& answer, int n) {
        const std::string op = req.ParamOr("op");
        if (op == "stop") {
            return Run(Priority::Stop, n, [this, n] {
                queue->JogEnded(n);
                return WriteStop(port, n, 0) == 1 ? kOk : LibraryFailure("WriteStop");
            }, answer);
        }
        if (op == "enable" || op == "disable") {
            const int on = op == "enable" ? 1 : 0;
            return Run(Priority::Command, n, [this, n, on] {
                return DriveEnable(port, n, on) == 1 ? kOk : LibraryFailure("DriveEnable");
            }, answer);
        }
        if (op == "alarm-reset") {
            return Run(Priority::Command, n, [this, n] {
                return WriteAlarmReset(port, n, 1) == 1 ? kOk : LibraryFailure("WriteAlarmReset");
            }, answer);
        }
        Reply(answer, 400, Failure("unknown action '" + op + "'"));
    }));

    // A relative or absolute move with the profile parts given (empty ones are left out).
    Post("/api/move", WithNode([this](const http::Request& req, const http::Answer& answer, int n) {
        struct Move {
            bool relative;
            int amount;
            std::optional<double> velocity, acceleration, deceleration;
        } m{};
        try {
            const std::string mode = req.ParamOr("mode");
            if (mode != "rel" && mode != "abs") throw UsageError("mode must be rel or abs");
            m.relative = mode == "rel";
            m.amount = static_cast<int>(ParseInteger(req.ParamOr("amount"), std::numeric_limits<std::int32_t>::min(),
                                                     std::numeric_limits<std::int32_t>::max(),
                                                     m.relative ? "the distance" : "the position"));
            auto real = [&](const char* field, const char* what, std::optional<double>& out) {
                const std::string text = req.ParamOr(field);
                if (!text.empty()) out = ParseReal(text, what);
            };
            real("velocity", "the velocity", m.velocity);
            real("accel", "the acceleration", m.acceleration);
            real("decel", "the deceleration", m.deceleration);
        } catch (const UsageError& e) {
            return Reply(answer, 400, Failure(std::string(e.what()) + " (nothing was sent)"));
        }
        Run(Priority::Command, n, [this, n, m]() mutable {
            auto ptr = [](std::optional<double>& v) { return v ? &*v : nullptr; };
            queue->MoveStarted(n);  // stopped when the server ends, should the move still run
            const int ok = m.relative ? RelMove(port, n, m.amount, ptr(m.velocity), ptr(m.acceleration), ptr(m.deceleration))
                                      : AbsMove(port, n, m.amount, ptr(m.velocity), ptr(m.acceleration), ptr(m.deceleration));
            return ok == 1 ? kOk : LibraryFailure(m.relative ? "RelMove" : "AbsMove");
        }, answer);
    }));

    // Jogging while a button is held: start, keep-alive, stop.
    Post("/api/jog", WithNode([this](const http::Request& req, const http::Answer& answer, int n) {
        const std::string op = req.ParamOr("op");
        if (op == "alive") {
            return Reply(answer, 200, queue->KeepJogAlive(n) ? kOk : Failure("no jog runs on this node"));
        }
        if (op == "stop") {
            return Run(Priority::Command, n, [this, n] {
                queue->JogEnded(n);
                return WriteStopJogging(port, n) == 1 ? kOk : LibraryFailure("WriteStopJogging");
            }, answer);
        }
        if (op != "start") return Reply(answer, 400, Failure("unknown jog operation '" + op + "'"));
        double speed = 0;
        int direction = 1;
        try {
            speed = ParseReal(req.ParamOr("speed"), "the jog speed");
            if (!(speed > 0)) throw UsageError("the jog speed must be above 0");
            const std::string dir = req.ParamOr("direction");
            if (dir != "+" && dir != "-") throw UsageError("the jog direction must be + or -");
            direction = dir == "+" ? 1 : -1;
        } catch (const UsageError& e) {
            return Reply(answer, 400, Failure(std::string(e.what()) + " (nothing was sent)"));
        }
        Run(Priority::Command, n, [this, n, speed, direction]() mutable {
            // The drive jogs at JS in the direction of the sign of DI.
            if (SetJogProfile(port, n, &speed, nullptr, nullptr) != 1) return LibraryFailure("SetJogProfile");
            if (WriteDistanceOrPosition(port, n, direction) != 1) return LibraryFailure("WriteDistanceOrPosition");
            if (WriteCommenceJogging(port, n) != 1) return LibraryFailure("WriteCommenceJogging");
            queue->JogStarted(n);
            return kOk;
        }, answer);
    }));

    // The parameter table: every entry read, one transaction per queue job.
    Get("/api/parameters", WithNode([this](const http::Request&, const http::Answer& answer, int n) {
        const auto params = Parameters();
        RunAll(static_cast<int>(params.size()),
               [this, n, params](int i) -> std::optional<std::pair<int, DriveQueue::Job>> {
                   const auto id = static_cast<std::size_t>(i);
                   const std::int64_t index = params[id].Indexed() ? 1 : 0;
                   return std::pair<int, DriveQueue::Job>{n, [this, n, id, index] { return ReadParameter(n, id, index); }};
               },
               answer, false);
    }));

    Get("/api/parameter", WithNode([this](const http::Request& req, const http::Answer& answer, int n) {
        std::size_t id = 0;
        std::int64_t index = 0;
        try {
            id = static_cast<std::size_t>(ParseInteger(req.ParamOr("id"), 0,
                                                       static_cast<std::int64_t>(Parameters().size()) - 1, "id"));
            if (Parameters()[id].Indexed()) {
                index = ParseInteger(req.ParamOr("index"), std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max(), "the index");
            }
        } catch (const UsageError& e) {
            return Reply(answer, 400, Failure(e.what()));
        }
        Run(Priority::Command, n, [this, n, id, index] { return ReadParameter(n, id, index); }, answer);
    }));

    // Writes one parameter after checking the value against its kind, then reads it back.
    Post("/api/parameter", WithNode([this](const http::Request& req, const http::Answer& answer, int n) {
        ParameterRef ref;
        Value value;
        try {
            const auto id = static_cast<std::size_t>(ParseInteger(req.ParamOr("id"), 0,
                                                                  static_cast<std::int64_t>(Parameters().size()) - 1, "id"));
            ref.parameter = &Parameters()[id];
            if (ref.parameter->ReadOnly()) {
                throw UsageError(std::string(ref.parameter->mnemonic) + " is read-only (" +
                                 std::string(ref.parameter->readName) + " has no write export)");
            }
            if (ref.parameter->Indexed()) {
                ref.index = ref.parameter->index == IndexKind::U8
                                ? ParseInteger(req.ParamOr("index"), 0, 255, "the index")
                                : ParseInteger(req.ParamOr("index"), std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max(), "the index");
            }
            value = ParseValue(ref, req.ParamOr("value"), "web");
        } catch (const UsageError& e) {
            return Reply(answer, 400, Failure(std::string(e.what()) + " (nothing was sent)"));
        }
        const std::size_t id = static_cast<std::size_t>(ref.parameter - Parameters().data());
        Run(Priority::Command, n, [this, n, ref, value, id] {
            const Parameter& p = *ref.parameter;
            if (p.write(port, n, ref.index.value_or(0), value) != 1) return LibraryFailure(p.writeName);
            return ReadParameter(n, id, ref.index.value_or(0));
        }, answer);
    }));

    // The model and revision of one node.
    Get("/api/identity", WithNode([this](const http::Request&, const http::Answer& answer, int n) {
        queue->Submit(Priority::Bulk, n, [this, n] { return Identify(n); }, [answer, n](std::string found) {
            Reply(answer, 200, found.empty() ? Failure("node " + std::to_string(n) + " did not answer ReadModelNumber") : found);
        });
    }));

    // Which nodes 1 to 32 answer, with model and revision.
    Post("/api/scan", [this](const http::Request&, const http::Answer& answer) {
        RunAll(kLastNode,
               [this](int i) -> std::optional<std::pair<int, DriveQueue::Job>> {
                   const int n = i + 1;
                   return std::pair<int, DriveQueue::Job>{n, [this, n] { return Identify(n); }};
               },
               answer, true);
    });
}

namespace {

// What every answer carries: no caching, no sniffing, no framing, no foreign scripts.
// A constant table built before main; a program that cannot allocate it cannot start at all.
// NOLINTNEXTLINE(cert-err58-cpp)
const std::vector<std::pair<std::string, std::string>> kDefaultHeaders = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "DENY"},
    {"Content-Security-Policy",
     "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; frame-ancestors 'none'"},
};

}  // namespace

Server::Server(Session& session, const ListenAddress& address, std::string token, bool printTrace)
    : impl_(std::make_unique<Impl>(session, address, std::move(token))) {
    Impl& s = *impl_;
    try {
        http::Limits limits;
        limits.urgent = Urgent;
        s.http = std::make_unique<http::Server>(address.host, address.port, std::move(limits), kDefaultHeaders,
                                                [&s](const http::Request& req, const http::Answer& answer) {
                                                    s.Handle(req, answer);
                                                });
    } catch (const std::runtime_error& e) {
        throw std::runtime_error("cannot listen on " + s.AuthorityHost() + ":" + std::to_string(address.port) + ": " +
                                 e.what());
    }
    s.address.port = s.http->Port();
    s.authority = s.AuthorityHost() + ":" + std::to_string(s.address.port);
    s.queue = std::make_unique<DriveQueue>(
        session.Port(), [&s](const NodeState& state) { s.hub.Publish("state", StateJson(state), state.node); },
        [&s, printTrace](std::vector<TrafficEntry> batch) {
            if (printTrace) {
                for (const TrafficEntry& e : batch) {
                    std::fprintf(stderr, "%10.3f port %d %s %s\n", e.time, s.port, e.sent ? "->" : "<-",
                                 e.bytes.empty() ? "(nothing)" : EscapedBytes(e.bytes).c_str());
                }
            }
            s.hub.Publish("traffic", TrafficJson(batch), std::nullopt);
        },
        [&s](int port, int direction, std::string_view bytes) {
            s.recording.Add(port, direction, bytes);
            // --record: the queue has taken the library's trace over from the recorder.
            if (Recorder* recorder = ActiveRecorder()) recorder->Add(port, direction, bytes);
        });
    s.startedMs = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count() -
                  s.queue->Now() * 1000.0;
    s.Routes();
    s.exporter = std::thread([&s] { s.ExportLoop(); });
}

Server::~Server() {
    Stop();
    if (impl_->exporter.joinable()) impl_->exporter.join();
    impl_->queue.reset();  // answers what still waits, stops a running jog
}

std::string Server::Url() const { return "http://" + impl_->authority + "/?token=" + impl_->token; }

bool Server::Serve() { return impl_->http->Serve(); }

void Server::Stop() {
    impl_->StopExport();
    impl_->hub.Shutdown();
    impl_->queue->Shutdown();  // requests that wait for the line are answered at once
    impl_->http->Stop();
}

}  // namespace quorvctl::web

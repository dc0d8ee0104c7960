#include "server.h"

#include <QuorvLib.h>
#include <arpa/inet.h>
#include <httplib.h>
#include <sys/random.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <limits>
#include <list>
#include <mutex>
#include <sstream>

#include "../arguments.h"
#include "../catalogue.h"
#include "../session.h"
#include "../status_bits.h"
#include "assets.h"
#include "drive_queue.h"
#include "json.h"

namespace quorvctl::web {
namespace {

constexpr int kLastNode = 32;
constexpr std::size_t kMaxStreams = 16;        // event streams open at once
constexpr std::size_t kStreamBacklog = 2000;   // messages kept for a slow stream
constexpr auto kKeepAliveEvery = std::chrono::seconds(10);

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

// The open event streams of the pages. A state event goes to the streams watching its node,
// traffic to all.
class EventHub {
public:
    struct Stream {
        int node;
        std::deque<std::string> messages;
    };

    std::shared_ptr<Stream> Open(int node) {
        std::lock_guard lock(mutex_);
        if (closed_ || streams_.size() >= kMaxStreams) return nullptr;
        auto stream = std::make_shared<Stream>(Stream{node, {}});
        streams_.push_back(stream);
        return stream;
    }

    void Close(const std::shared_ptr<Stream>& stream) {
        std::lock_guard lock(mutex_);
        streams_.remove(stream);
    }

    void Publish(const std::string& event, const std::string& data, std::optional<int> node) {
        const std::string message = "event: " + event + "\ndata: " + data + "\n\n";
        {
            std::lock_guard lock(mutex_);
            for (const auto& s : streams_) {
                if (node && s->node != *node) continue;
                s->messages.push_back(message);
                while (s->messages.size() > kStreamBacklog) s->messages.pop_front();
            }
        }
        wake_.notify_all();
    }

    // The next message of a stream; a comment line when nothing came for a while; nullopt when
    // the hub is closing.
    std::optional<std::string> Next(Stream& stream) {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, kKeepAliveEvery, [&] { return closed_ || !stream.messages.empty(); });
        if (closed_) return std::nullopt;
        if (stream.messages.empty()) return std::string(": still here\n\n");
        std::string all;
        while (!stream.messages.empty()) {
            all += stream.messages.front();
            stream.messages.pop_front();
        }
        return all;
    }

    void Shutdown() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        wake_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::list<std::shared_ptr<Stream>> streams_;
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
    std::unique_ptr<DriveQueue> queue;
    double startedMs = 0;  // wall-clock time (ms since 1970) of the queue's time 0
    httplib::Server http;

    Impl(Session& s, const ListenAddress& a, std::string t)
        : session(s), port(s.Port()), address(a), token(std::move(t)) {}

    // Refuses what does not come from this run's page; nullopt lets the request through.
    std::optional<std::string> Refusal(const httplib::Request& req) const {
        const std::string host = req.get_header_value("Host");
        const bool hostOk = host == authority || (address.port == 80 && host == AuthorityHost());
        if (!hostOk) return "refused: the Host \"" + host + "\" is not this server's address " + authority;
        if (req.has_header("Origin")) {
            const std::string origin = req.get_header_value("Origin");
            if (origin != "http://" + authority) return "refused: requests from the origin \"" + origin + "\" are not accepted";
        }
        std::string given = req.get_header_value("X-Quorv-Token");
        if (given.empty() && req.has_param("token")) given = req.get_param_value("token");
        if (given.empty()) return std::string("refused: the request carries no access token");
        if (!SameText(given, token)) return std::string("refused: wrong access token");
        return std::nullopt;
    }

    std::string AuthorityHost() const {
        return address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    }

    static void Reply(httplib::Response& res, int status, const std::string& json) {
        res.status = status;
        res.set_content(json, "application/json");
    }

    // The node of a request: 0 (no address) or 1 to 32.
    static std::optional<int> NodeOf(const httplib::Request& req) {
        if (!req.has_param("node")) return std::nullopt;
        try {
            return static_cast<int>(ParseInteger(req.get_param_value("node"), 0, kLastNode, "node"));
        } catch (const UsageError&) {
            return std::nullopt;
        }
    }

    std::string Run(Priority priority, int node, DriveQueue::Job job) {
        return queue->Submit(priority, node, std::move(job)).get();
    }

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
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (auto refusal = Refusal(req)) {
            res.status = 403;
            res.set_content(*refusal + "\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // The page and its files. The page gets the token written in, for its own requests.
    http.Get("/", [this](const httplib::Request&, httplib::Response& res) {
        std::string page(Asset("index.html"));
        for (std::size_t at; (at = page.find("@TOKEN@")) != std::string::npos;) page.replace(at, 7, token);
        res.set_content(page, "text/html; charset=utf-8");
    });
    for (const char* name : {"app.js", "style.css"}) {
        http.Get(std::string("/") + name, [name](const httplib::Request&, httplib::Response& res) {
            const std::string_view type = std::string_view(name).ends_with(".js") ? "text/javascript" : "text/css";
            res.set_content(std::string(Asset(name)), std::string(type) + "; charset=utf-8");
        });
    }
    http.Get("/chart.js", [](const httplib::Request&, httplib::Response& res) {
        std::ifstream in(QUORVCTL_CHARTJS, std::ios::binary);
        if (!in) {
            res.status = 404;
            res.set_content("Chart.js is not installed at " QUORVCTL_CHARTJS "\n", "text/plain");
            return;
        }
        std::ostringstream all;
        all << in.rdbuf();
        res.set_content(all.str(), "text/javascript; charset=utf-8");
    });

    http.Get("/api/info", [this](const httplib::Request&, httplib::Response& res) { Reply(res, 200, InfoJson()); });

    http.Get("/api/traffic", [this](const httplib::Request&, httplib::Response& res) {
        Reply(res, 200, TrafficJson(queue->RecentTraffic()));
    });

    // Live readings of one node and the traffic of the line, as server-sent events.
    http.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
        const auto node = NodeOf(req);
        if (!node) return Reply(res, 400, Failure("node must be 0 to 32"));
        auto stream = hub.Open(*node);
        if (!stream) return Reply(res, 503, Failure("too many pages are open"));
        queue->Watch(*node);
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, stream](std::size_t, httplib::DataSink& sink) {
                const auto message = hub.Next(*stream);
                if (!message) {
                    sink.done();
                    return true;
                }
                return sink.write(message->data(), message->size());
            },
            [this, stream, node = *node](bool) {
                hub.Close(stream);
                queue->Unwatch(node);
            });
    });

    // Enable, disable, alarm reset and STOP.
    http.Post("/api/action", [this](const httplib::Request& req, httplib::Response& res) {
        const auto node = NodeOf(req);
        if (!node) return Reply(res, 400, Failure("node must be 0 to 32"));
        const std::string op = req.get_param_value("op");
        const int n = *node;
        if (op == "stop") {
            return Reply(res, 200, Run(Priority::Stop, n, [this, n] {
                queue->JogEnded(n);
                return WriteStop(port, n, 0) == 1 ? kOk : LibraryFailure("WriteStop");
            }));
        }
        if (op == "enable" || op == "disable") {
            const int on = op == "enable" ? 1 : 0;
            return Reply(res, 200, Run(Priority::Command, n, [this, n, on] {
                return DriveEnable(port, n, on) == 1 ? kOk : LibraryFailure("DriveEnable");
            }));
        }
        if (op == "alarm-reset") {
            return Reply(res, 200, Run(Priority::Command, n, [this, n] {
                return WriteAlarmReset(port, n, 1) == 1 ? kOk : LibraryFailure("WriteAlarmReset");
            }));
        }
        Reply(res, 400, Failure("unknown action '" + op + "'"));
    });

    // A relative or absolute move with the profile parts given (empty ones are left out).
    http.Post("/api/move", [this](const httplib::Request& req, httplib::Response& res) {
        const auto node = NodeOf(req);
        if (!node) return Reply(res, 400, Failure("node must be 0 to 32"));
        struct Move {
            bool relative;
            int amount;
            std::optional<double> velocity, acceleration, deceleration;
        } m{};
        try {
            const std::string mode = req.get_param_value("mode");
            if (mode != "rel" && mode != "abs") throw UsageError("mode must be rel or abs");
            m.relative = mode == "rel";
            m.amount = static_cast<int>(ParseInteger(req.get_param_value("amount"),
                                                     std::numeric_limits<std::int32_t>::min(),
                                                     std::numeric_limits<std::int32_t>::max(),
                                                     m.relative ? "the distance" : "the position"));
            auto real = [&](const char* field, const char* what, std::optional<double>& out) {
                const std::string text = req.get_param_value(field);
                if (!text.empty()) out = ParseReal(text, what);
            };
            real("velocity", "the velocity", m.velocity);
            real("accel", "the acceleration", m.acceleration);
            real("decel", "the deceleration", m.deceleration);
        } catch (const UsageError& e) {
            return Reply(res, 400, Failure(std::string(e.what()) + " (nothing was sent)"));
        }
        const int n = *node;
        Reply(res, 200, Run(Priority::Command, n, [this, n, m]() mutable {
            auto ptr = [](std::optional<double>& v) { return v ? &*v : nullptr; };
            const int ok = m.relative ? RelMove(port, n, m.amount, ptr(m.velocity), ptr(m.acceleration), ptr(m.deceleration))
                                      : AbsMove(port, n, m.amount, ptr(m.velocity), ptr(m.acceleration), ptr(m.deceleration));
            return ok == 1 ? kOk : LibraryFailure(m.relative ? "RelMove" : "AbsMove");
        }));
    });

    // Jogging while a button is held: start, keep-alive, stop.
    http.Post("/api/jog", [this](const httplib::Request& req, httplib::Response& res) {
        const auto node = NodeOf(req);
        if (!node) return Reply(res, 400, Failure("node must be 0 to 32"));
        const int n = *node;
        const std::string op = req.get_param_value("op");
        if (op == "alive") {
            return Reply(res, 200, queue->KeepJogAlive(n) ? kOk : Failure("no jog runs on this node"));
        }
        if (op == "stop") {
            return Reply(res, 200, Run(Priority::Command, n, [this, n] {
                queue->JogEnded(n);
                return WriteStopJogging(port, n) == 1 ? kOk : LibraryFailure("WriteStopJogging");
            }));
        }
        if (op != "start") return Reply(res, 400, Failure("unknown jog operation '" + op + "'"));
        double speed = 0;
        int direction = 1;
        try {
            speed = ParseReal(req.get_param_value("speed"), "the jog speed");
            if (!(speed > 0)) throw UsageError("the jog speed must be above 0");
            const std::string dir = req.get_param_value("direction");
            if (dir != "+" && dir != "-") throw UsageError("the jog direction must be + or -");
            direction = dir == "+" ? 1 : -1;
        } catch (const UsageError& e) {
            return Reply(res, 400, Failure(std::string(e.what()) + " (nothing was sent)"));
        }
        Reply(res, 200, Run(Priority::Command, n, [this, n, speed, direction]() mutable {
            // The drive jogs at JS in the direction of the sign of DI.
            if (SetJogProfile(port, n, &speed, nullptr, nullptr) != 1) return LibraryFailure("SetJogProfile");
            if (WriteDistanceOrPosition(port, n, direction) != 1) return LibraryFailure("WriteDistanceOrPosition");
            if (WriteCommenceJogging(port, n) != 1) return LibraryFailure("WriteCommenceJogging");
            queue->JogStarted(n);
            return kOk;
        }));
    });

    // The parameter table: every entry read, one transaction per queue job.
    http.Get("/api/parameters", [this](const httplib::Request& req, httplib::Response& res) {
        const auto node = NodeOf(req);
        if (!node) return Reply(res, 400, Failure("node must be 0 to 32"));
        const int n = *node;
        std::vector<std::future<std::string>> reads;
        const auto params = Parameters();
        for (std::size_t id = 0; id < params.size(); ++id) {
            const std::int64_t index = params[id].Indexed() ? 1 : 0;
            reads.push_back(queue->Submit(Priority::Bulk, n, [this, n, id, index] { return ReadParameter(n, id, index); }));
        }
        std::string out = "[";
        for (std::size_t id = 0; id < reads.size(); ++id) out += (id ? "," : "") + reads[id].get();
        Reply(res, 200, out + "]");
    });

    http.Get("/api/parameter", [this](const httplib::Request& req, httplib::Response& res) {
        const auto node = NodeOf(req);
        if (!node) return Reply(res, 400, Failure("node must be 0 to 32"));
        std::size_t id = 0;
        std::int64_t index = 0;
        try {
            id = static_cast<std::size_t>(ParseInteger(req.get_param_value("id"), 0,
                                                       static_cast<std::int64_t>(Parameters().size()) - 1, "id"));
            if (Parameters()[id].Indexed()) index = ParseInteger(req.get_param_value("index"), std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "the index");
        } catch (const UsageError& e) {
            return Reply(res, 400, Failure(e.what()));
        }
        const int n = *node;
        Reply(res, 200, Run(Priority::Command, n, [this, n, id, index] { return ReadParameter(n, id, index); }));
    });

    // Writes one parameter after checking the value against its kind, then reads it back.
    http.Post("/api/parameter", [this](const httplib::Request& req, httplib::Response& res) {
        const auto node = NodeOf(req);
        if (!node) return Reply(res, 400, Failure("node must be 0 to 32"));
        ParameterRef ref;
        Value value;
        try {
            const auto id = static_cast<std::size_t>(ParseInteger(req.get_param_value("id"), 0,
                                                                  static_cast<std::int64_t>(Parameters().size()) - 1, "id"));
            ref.parameter = &Parameters()[id];
            if (ref.parameter->ReadOnly()) {
                throw UsageError(std::string(ref.parameter->mnemonic) + " is read-only (" +
                                 std::string(ref.parameter->readName) + " has no write export)");
            }
            if (ref.parameter->Indexed()) {
                ref.index = ref.parameter->index == IndexKind::U8
                                ? ParseInteger(req.get_param_value("index"), 0, 255, "the index")
                                : ParseInteger(req.get_param_value("index"), std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max(), "the index");
            }
            value = ParseValue(ref, req.get_param_value("value"), "web");
        } catch (const UsageError& e) {
            return Reply(res, 400, Failure(std::string(e.what()) + " (nothing was sent)"));
        }
        const int n = *node;
        const std::size_t id = static_cast<std::size_t>(ref.parameter - Parameters().data());
        Reply(res, 200, Run(Priority::Command, n, [this, n, ref, value, id] {
            const Parameter& p = *ref.parameter;
            if (p.write(port, n, ref.index.value_or(0), value) != 1) return LibraryFailure(p.writeName);
            return ReadParameter(n, id, ref.index.value_or(0));
        }));
    });

    // The model and revision of one node.
    http.Get("/api/identity", [this](const httplib::Request& req, httplib::Response& res) {
        const auto node = NodeOf(req);
        if (!node) return Reply(res, 400, Failure("node must be 0 to 32"));
        const int n = *node;
        const std::string found = Run(Priority::Bulk, n, [this, n] { return Identify(n); });
        Reply(res, 200, found.empty() ? Failure("node " + std::to_string(n) + " did not answer ReadModelNumber") : found);
    });

    // Which nodes 1 to 32 answer, with model and revision.
    http.Post("/api/scan", [this](const httplib::Request&, httplib::Response& res) {
        std::vector<std::future<std::string>> asks;
        for (int n = 1; n <= kLastNode; ++n) {
            asks.push_back(queue->Submit(Priority::Bulk, n, [this, n] { return Identify(n); }));
        }
        std::string out = "[";
        for (auto& ask : asks) {
            const std::string found = ask.get();
            if (found.empty()) continue;
            if (out.size() > 1) out += ',';
            out += found;
        }
        Reply(res, 200, out + "]");
    });
}

Server::Server(Session& session, const ListenAddress& address, std::string token, bool printTrace)
    : impl_(std::make_unique<Impl>(session, address, std::move(token))) {
    Impl& s = *impl_;
    s.http.new_task_queue = [] { return new httplib::ThreadPool(kMaxStreams + 8); };
    s.http.set_payload_max_length(64 * 1024);
    s.http.set_default_headers({
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Content-Security-Policy",
         "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; frame-ancestors 'none'"},
    });
    // SO_REUSEADDR only: httplib's default adds SO_REUSEPORT, with which a second quorvctl web
    // would bind the same port and the requests alternate between the two.
    s.http.set_socket_options([](socket_t sock) {
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    int bound = address.port;
    if (address.port == 0) {
        bound = s.http.bind_to_any_port(address.host);
        if (bound <= 0) throw std::runtime_error("cannot listen on " + address.host + ": no free port");
    } else if (!s.http.bind_to_port(address.host, address.port)) {
        throw std::runtime_error("cannot listen on " + s.AuthorityHost() + ":" + std::to_string(address.port) +
                                 " (in use?)");
    }
    s.address.port = bound;
    s.authority = s.AuthorityHost() + ":" + std::to_string(bound);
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
        });
    s.startedMs = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count() -
                  s.queue->Now() * 1000.0;
    s.Routes();
}

Server::~Server() {
    Stop();
    impl_->queue.reset();  // answers what still waits, stops a running jog
}

std::string Server::Url() const { return "http://" + impl_->authority + "/?token=" + impl_->token; }

bool Server::Serve() { return impl_->http.listen_after_bind(); }

void Server::Stop() {
    impl_->hub.Shutdown();
    impl_->queue->Shutdown();  // requests that wait for the line are answered at once
    impl_->http.stop();
}

}  // namespace quorvctl::web

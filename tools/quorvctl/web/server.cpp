#include "server.h"

#include <QuorvLib.h>

#include <chrono>
#include <cstdio>
#include <sstream>

#include "base/json.h"
#include "server_impl.h"
#include "trace/trace.h"

namespace quorvctl::web {

// ---- JSON of the drive data ---------------------------------------------------------------------

std::string StateJson(const NodeState& s) {
    // Measured values go through JsonNumber, so a reading that is NaN or infinite becomes null and
    // the text remains valid JSON.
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
        // A size of 1 means only the opening bracket has been written, so the first entry gets no
        // comma before it.
        if (out.size() > 1) out += ',';
        out += "{\"seq\":" + std::to_string(e.sequence) + ",\"t\":" + JsonNumber(e.time) + ",\"dir\":" +
               (e.sent ? "\"tx\"" : "\"rx\"") + ",\"bytes\":" + JsonString(e.bytes) +
               ",\"origin\":" + JsonString(e.origin) + "}";
    }
    return out + "]";
}

std::string Failure(const std::string& message) { return "{\"ok\":false,\"error\":" + JsonString(message) + "}"; }

std::string LibraryFailure(std::string_view call) {
    // Called directly after the library call that failed: ReadLastError is not told which call is
    // meant, so another library call in between could change what it reports.
    const LastError e = ReadLastError();
    std::string text = std::string(call) + " failed: error " + std::to_string(e.code) + ": " + e.message;
    // The command is added only when there is one, giving a text such as: WriteStop failed: error
    // 5: message [command "text"].
    if (!e.command.empty()) text += " [command \"" + e.command + "\"]";
    return Failure(text);
}

// A constant built before main; a program that cannot allocate it cannot start at all.
// NOLINTNEXTLINE(cert-err58-cpp)
const std::string kOk = R"({"ok":true})";

// ---- The recording's downloads ------------------------------------------------------------------

bool Server::Impl::AskDownload(const http::Answer& answer) {
    {
        const std::lock_guard lock(exportMutex);
        if (exportStopping || downloads.size() >= kMaxDownloads) return false;
        downloads.push_back(answer);
    }
    exportWake.notify_one();
    return true;
}

void Server::Impl::ExportLoop() {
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

void Server::Impl::StopExport() {
    {
        const std::lock_guard lock(exportMutex);
        exportStopping = true;
    }
    exportWake.notify_all();
}

// ---- The server ---------------------------------------------------------------------------------

void Server::Impl::Routes() {
    PageRoutes();
    DriveRoutes();
    HealthRoutes();
    ConfigRoutes();
    LineRoutes();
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
    // The page runs unattended: a cable pulled and put back, an adapter re-plugged or a serial
    // server restarted, and its port opens the device again by itself (the page's requests meanwhile
    // fail at once, without waiting for a time-out).
    SetAutoReopen(session.Port(), 1);
    s.address.port = s.http->Port();
    s.authority = s.AuthorityHost() + ":" + std::to_string(s.address.port);
    s.queue = std::make_unique<DriveQueue>(
        session.Port(), [&s](const NodeState& state) { s.hub.Publish("state", StateJson(state), state.node); },
        [&s, printTrace](std::vector<TrafficEntry> batch) {
            if (printTrace) {
                // Queued for --trace's writer: on the drive thread a blocked stderr would hold
                // up the next job, a STOP too.
                for (const TrafficEntry& e : batch) {
                    char head[64];
                    std::snprintf(head, sizeof head, "%10.3f port %d %s ", e.time, s.port, e.sent ? "->" : "<-");
                    PrintTraceLine(head + (e.bytes.empty() ? std::string("(nothing)") : EscapedBytes(e.bytes)) + "\n");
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
    // The export thread uses the recording and sends answers, so it must have ended before any
    // members go. The joinable test makes the join conditional on a running thread.
    if (impl_->exporter.joinable()) impl_->exporter.join();
    impl_->queue.reset();  // answers what still waits, stops a running jog
}

std::string Server::Url() const { return "http://" + impl_->authority + "/?token=" + impl_->token; }

bool Server::Serve() { return impl_->http->Serve(); }

void Server::Stop() {
    // The HTTP server stops last, so the 503 of waiting downloads and the queue's last answers can
    // still be handed to it. The destructor calls Stop again, so each of these steps must bear
    // being repeated.
    impl_->StopExport();
    impl_->hub.Shutdown();
    impl_->queue->Shutdown();  // requests that wait for the line are answered at once
    impl_->http->Stop();
}

}  // namespace quorvctl::web

// STOP on the commissioning page while other programs hold connections to it: quorvctl web is
// started on a simulated drive, a holder keeps N connections open (sending nothing, or
// trickling a request a byte a second, and opening a new one whenever the server closes one),
// and 50 STOPs are sent, each on a connection of its own, as the page's fetch may. The time of
// a STOP runs from its connect to the end of the answer; the answer must be {"ok":true}, which
// the page gives only when the drive acknowledged the stop.
//
// The flood case sends requests from 8 connections for 30 s: every writer owns a real
// parameter, writes it and checks the value that the write reads back, then reads it again and
// checks that; STOP is measured meanwhile (a STOP drops the node's waiting commands, so a write
// answered "not sent" leaves the value that was confirmed before).
//
//   web_connections_bench [--url URL] [--case NAME] [--flood-seconds S]
// --url measures a server that is already running (the URL with ?token=); otherwise quorvctl
// is started. Cases: idle0 idle24 idle500 idle2000 trickle500 flood (default: all).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kStops = 50;
constexpr auto kStopGap = 50ms;
constexpr auto kStopGiveUp = 20s;  // a STOP not answered by then counts as not answered
constexpr int kGiveUpAfter = 2;    // unanswered STOPs after which a case is abandoned
constexpr auto kCaseGiveUp = 90s;  // and the time after which it ends with the STOPs it has

struct Target {
    std::string host;  // "127.0.0.1"
    int port = 0;
    std::string token;
    std::string Authority() const { return host + ":" + std::to_string(port); }
};

Target ParseUrl(const std::string& url) {
    const std::string prefix = "http://";
    if (url.rfind(prefix, 0) != 0) throw std::runtime_error("not an http URL: " + url);
    const auto slash = url.find('/', prefix.size());
    const std::string authority = url.substr(prefix.size(), slash - prefix.size());
    const auto colon = authority.rfind(':');
    Target t;
    t.host = authority.substr(0, colon);
    t.port = std::stoi(authority.substr(colon + 1));
    const auto token = url.find("token=");
    if (token == std::string::npos) throw std::runtime_error("no token in " + url);
    t.token = url.substr(token + 6);
    return t;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

int Connect(const Target& t, bool blocking) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(t.port));
    inet_pton(AF_INET, t.host.c_str(), &to.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

std::string Post(const Target& t, const std::string& path, const std::string& body,
                 bool keepAlive) {
    return "POST " + path + " HTTP/1.1\r\nHost: " + t.Authority() +
           "\r\nX-Quorv-Token: " + t.token + "\r\nOrigin: http://" + t.Authority() +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(body.size()) + (keepAlive ? "" : "\r\nConnection: close") + "\r\n\r\n" +
           body;
}

std::string Get(const Target& t, const std::string& pathAndQuery) {
    return "GET " + pathAndQuery + " HTTP/1.1\r\nHost: " + t.Authority() +
           "\r\nX-Quorv-Token: " + t.token + "\r\n\r\n";
}

// One answer read from a connection: status and body (Content-Length or up to the close).
struct Answer {
    int status = -1;
    std::string body;
};

bool WaitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

// Reads one HTTP answer; pending keeps bytes that came after it.
std::optional<Answer> ReadAnswer(int fd, std::string& pending, Clock::time_point deadline) {
    char buffer[16384];
    std::size_t headerEnd;
    while ((headerEnd = pending.find("\r\n\r\n")) == std::string::npos) {
        if (!WaitReadable(fd, deadline)) return std::nullopt;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return std::nullopt;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
    Answer a;
    if (pending.rfind("HTTP/1.1 ", 0) != 0) return std::nullopt;
    a.status = std::atoi(pending.c_str() + 9);
    std::string head = pending.substr(0, headerEnd);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto cl = head.find("\r\ncontent-length:");
    std::size_t length = std::string::npos;
    if (cl != std::string::npos) length = std::strtoul(head.c_str() + cl + 17, nullptr, 10);
    pending.erase(0, headerEnd + 4);
    while (length == std::string::npos || pending.size() < length) {
        if (!WaitReadable(fd, deadline)) return std::nullopt;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        if (n == 0) {
            if (length == std::string::npos) break;
            return std::nullopt;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
    }
    if (length == std::string::npos) length = pending.size();
    a.body = pending.substr(0, length);
    pending.erase(0, length);
    return a;
}

bool SendAll(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// ---- The holder of other connections -----------------------------------------------------------

// Keeps count connections open on a thread of its own: idle ones send nothing, trickling ones
// a byte of a STOP request every second. One that the server closes is replaced at once.
class Holder {
public:
    Holder(const Target& t, int count, bool trickle)
        : target_(t), count_(count), trickle_(trickle) {
        text_ = Post(t, "/api/action", "node=0&op=stop", false);
        thread_ = std::thread([this] { Run(); });
    }
    ~Holder() {
        stop_ = true;
        thread_.join();
        for (const Conn& c : conns_) close(c.fd);
    }
    // Waits until every connection has been connected once (or the wait ends): false if not.
    bool WaitEstablished(std::chrono::seconds limit) {
        const auto until = Clock::now() + limit;
        while (established_.load() < count_ && Clock::now() < until)
            std::this_thread::sleep_for(20ms);
        return established_.load() >= count_;
    }
    long Replaced() const { return replaced_.load(); }
    int Open() const { return open_.load(); }

private:
    struct Conn {
        int fd = -1;
        bool connected = false;
        std::size_t sent = 0;
        Clock::time_point nextByte;
    };

    void Reopen(Conn& c) {
        if (c.fd >= 0) close(c.fd);
        c = Conn{};
        c.fd = Connect(target_, false);
        c.nextByte = Clock::now() + 1s;
    }

    void Run() {
        conns_.resize(static_cast<std::size_t>(count_));
        for (Conn& c : conns_) Reopen(c);
        std::vector<pollfd> polls(conns_.size());
        bool first = true;
        while (!stop_) {
            for (std::size_t i = 0; i < conns_.size(); ++i) {
                if (conns_[i].fd < 0) Reopen(conns_[i]);
                polls[i] = pollfd{conns_[i].fd,
                                  static_cast<short>(conns_[i].connected ? POLLIN : POLLOUT), 0};
            }
            poll(polls.data(), polls.size(), 100);
            const auto now = Clock::now();
            int open = 0;
            for (std::size_t i = 0; i < conns_.size(); ++i) {
                Conn& c = conns_[i];
                const short ev = polls[i].revents;
                bool lost = (ev & (POLLERR | POLLHUP | POLLNVAL)) != 0;
                if (!lost && !c.connected && (ev & POLLOUT)) {
                    int error = 0;
                    socklen_t size = sizeof error;
                    getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                    if (error == 0) {
                        c.connected = true;
                        if (first) established_++;
                    } else {
                        lost = true;
                    }
                }
                if (!lost && c.connected && (ev & POLLIN)) {
                    char sink[4096];
                    const ssize_t n = recv(c.fd, sink, sizeof sink, 0);
                    if (n <= 0 && !(n < 0 && errno == EAGAIN)) lost = true;
                }
                if (!lost && c.connected && trickle_ && now >= c.nextByte &&
                    c.sent < text_.size()) {
                    if (send(c.fd, text_.data() + c.sent, 1, MSG_NOSIGNAL) == 1) ++c.sent;
                    c.nextByte = now + 1s;
                }
                if (lost) {
                    ++replaced_;
                    Reopen(c);
                } else if (c.connected) {
                    ++open;
                }
            }
            open_ = open;
            if (established_.load() >= count_) first = false;
        }
    }

    const Target target_;
    const int count_;
    const bool trickle_;
    std::string text_;
    std::vector<Conn> conns_;
    std::atomic<bool> stop_{false};
    std::atomic<int> established_{0}, open_{0};
    std::atomic<long> replaced_{0};
    std::thread thread_;
};

// ---- STOP ---------------------------------------------------------------------------------------

// One STOP on a connection of its own: its time in ms, or nullopt when no right answer came.
std::optional<double> TimedStop(const Target& t, std::string* failure) {
    const auto start = Clock::now();
    const int fd = Connect(t, false);
    pollfd connecting{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    if (fd < 0 ||
        poll(&connecting, 1, static_cast<int>(std::chrono::milliseconds(kStopGiveUp).count())) !=
            1 ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
        if (fd >= 0) close(fd);
        *failure = "no connection";
        return std::nullopt;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::string pending;
    std::optional<Answer> a;
    if (SendAll(fd, Post(t, "/api/action", "node=0&op=stop", false)))
        a = ReadAnswer(fd, pending, start + kStopGiveUp);
    const auto end = Clock::now();
    close(fd);
    if (!a) {
        *failure =
            "no answer within " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kStopGiveUp).count()) +
            " s";
        return std::nullopt;
    }
    if (a->status != 200 || a->body != R"({"ok":true})") {
        *failure = "answer " + std::to_string(a->status) + " " + a->body;
        return std::nullopt;
    }
    return Ms(end - start);
}

struct StopFigures {
    std::vector<double> times;
    int unanswered = 0;
    std::string failure;
};

void Print(const char* name, const StopFigures& f, const std::string& extra) {
    std::vector<double> t = f.times;
    std::sort(t.begin(), t.end());
    if (t.empty()) {
        std::printf("%-12s STOPs answered: 0 of %d (%s) %s\n", name,
                    static_cast<int>(t.size()) + f.unanswered, f.failure.c_str(), extra.c_str());
    } else {
        std::printf("%-12s STOP median %8.2f ms  worst %8.2f ms  (%zu answered, %d not: %s) %s\n",
                    name, t[t.size() / 2], t.back(), t.size(), f.unanswered,
                    f.unanswered ? f.failure.c_str() : "-", extra.c_str());
    }
    std::fflush(stdout);
}

StopFigures Stops(const Target& t, int count, std::chrono::milliseconds gap) {
    StopFigures f;
    const auto until = Clock::now() + kCaseGiveUp;
    for (int i = 0; i < count && Clock::now() < until; ++i) {
        std::string failure;
        if (const auto ms = TimedStop(t, &failure)) {
            f.times.push_back(*ms);
        } else {
            ++f.unanswered;
            f.failure = failure;
            if (f.unanswered >= kGiveUpAfter) break;
        }
        std::this_thread::sleep_for(gap);
    }
    return f;
}

void HeldCase(const Target& t, const char* name, int count, bool trickle) {
    std::optional<Holder> holder;
    std::string extra;
    if (count > 0) {
        holder.emplace(t, count, trickle);
        if (!holder->WaitEstablished(20s)) extra = "(not all connections were established) ";
        if (trickle) std::this_thread::sleep_for(3s);  // the first bytes have trickled in
    }
    const StopFigures f = Stops(t, kStops, kStopGap);
    if (holder) {
        extra += "[" + std::to_string(holder->Open()) + " of " + std::to_string(count) +
                 " open at the end, " + std::to_string(holder->Replaced()) +
                 " closed by the server and replaced]";
    }
    Print(name, f, extra);
}

// ---- Flood --------------------------------------------------------------------------------------

struct Param {
    int id;
    std::string mnemonic;
};

// The real parameters of /api/info that can be written (from its JSON, in the order given).
std::vector<Param> RealParameters(const Target& t) {
    const int fd = Connect(t, true);
    std::string pending;
    SendAll(fd, Get(t, "/api/info"));
    const auto a = ReadAnswer(fd, pending, Clock::now() + 10s);
    close(fd);
    if (!a || a->status != 200) throw std::runtime_error("no /api/info");
    std::vector<Param> out;
    for (std::size_t at = 0; (at = a->body.find("{\"id\":", at)) != std::string::npos; ++at) {
        const std::size_t end = a->body.find('}', at);
        const std::string row = a->body.substr(at, end - at);
        if (row.find("\"kind\":\"real\"") == std::string::npos ||
            row.find("\"family\":\"parameter\"") == std::string::npos ||
            row.find("\"write\":null") != std::string::npos) {
            continue;
        }
        const auto m = row.find("\"mnemonic\":\"") + 12;
        out.push_back(Param{std::atoi(row.c_str() + 6), row.substr(m, row.find('"', m) - m)});
    }
    return out;
}

struct FloodCounts {
    std::atomic<long> requests{0}, writes{0}, readBacks{0}, mismatches{0}, failed{0};
    std::atomic<long> cancelled{0};  // writes and reads answered "not sent" after a STOP
    std::mutex mutex;
    std::string firstMismatch;
};

std::string ValueOf(const std::string& json) {
    const auto at = json.find("\"value\":\"");
    if (at == std::string::npos) return "";
    return json.substr(at + 9, json.find('"', at + 9) - at - 9);
}

void Writer(const Target& t, const Param& p, int seed, Clock::time_point until, FloodCounts& c) {
    int fd = -1;
    std::string pending;
    auto ask = [&](const std::string& request) -> std::optional<Answer> {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd < 0) {
                fd = Connect(t, true);
                pending.clear();
            }
            if (SendAll(fd, request)) {
                if (auto a = ReadAnswer(fd, pending, Clock::now() + 10s)) {
                    ++c.requests;
                    return a;
                }
            }
            close(fd);
            fd = -1;
        }
        ++c.failed;
        return std::nullopt;
    };
    std::string confirmed;  // the value the drive holds, as far as this writer knows
    if (auto a = ask(Get(t, "/api/parameter?node=0&id=" + std::to_string(p.id))))
        confirmed = ValueOf(a->body);
    auto mismatch = [&](const std::string& what) {
        ++c.mismatches;
        std::lock_guard lock(c.mutex);
        if (c.firstMismatch.empty()) c.firstMismatch = p.mnemonic + ": " + what;
    };
    for (long k = 0; Clock::now() < until; ++k) {
        char value[32];
        std::snprintf(value, sizeof value, "%ld.%03ld", (seed * 37 + k) % 500, (k * 125) % 1000);
        const auto w = ask(Post(t, "/api/parameter",
                                "node=0&id=" + std::to_string(p.id) + "&value=" + value, true));
        if (w) {
            ++c.writes;
            if (w->body.find("STOP was pressed") != std::string::npos) {
                ++c.cancelled;
            } else if (ValueOf(w->body) == value) {
                confirmed = value;
            } else {
                mismatch(std::string("wrote ") + value + ", the write answered " + w->body);
            }
        }
        // Requests that never reach the drive, between the drive's.
        for (const char* path : {"/api/info", "/api/traffic", "/app.js"}) ask(Get(t, path));
        if (auto r = ask(Get(t, "/api/parameter?node=0&id=" + std::to_string(p.id)))) {
            if (r->body.find("STOP was pressed") != std::string::npos) {
                ++c.cancelled;  // a read is a command too: a STOP drops it when it still waits
            } else {
                ++c.readBacks;
                if (ValueOf(r->body) != confirmed)
                    mismatch("expected " + confirmed + ", read " + r->body);
            }
        }
    }
    if (fd >= 0) close(fd);
}

void FloodCase(const Target& t, int seconds) {
    const auto params = RealParameters(t);
    if (params.size() < 8) throw std::runtime_error("fewer than 8 real parameters in /api/info");
    FloodCounts counts;
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i)
        writers.emplace_back(
            [&, i] { Writer(t, params[static_cast<std::size_t>(i)], i, until, counts); });
    StopFigures stops;
    std::this_thread::sleep_for(1s);
    while (Clock::now() < until - 1s) {
        std::string failure;
        if (const auto ms = TimedStop(t, &failure)) {
            stops.times.push_back(*ms);
        } else {
            ++stops.unanswered;
            stops.failure = failure;
        }
        std::this_thread::sleep_for(200ms);
    }
    for (auto& w : writers) w.join();
    char extra[512];
    std::snprintf(
        extra, sizeof extra,
        "[%d s: %ld requests (%.0f/s), %ld writes, %ld reads checked, %ld writes or reads not sent "
        "after a STOP, %ld mismatches, %ld requests without answer]",
        seconds, counts.requests.load(), static_cast<double>(counts.requests.load()) / seconds,
        counts.writes.load(), counts.readBacks.load(), counts.cancelled.load(),
        counts.mismatches.load(), counts.failed.load());
    Print("flood", stops, extra);
    if (!counts.firstMismatch.empty())
        std::printf("  first mismatch: %s\n", counts.firstMismatch.c_str());
}

// ---- quorvctl -----------------------------------------------------------------------------------

struct Served {
    pid_t pid = -1;
    std::string url;
};

Served StartQuorvctl() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const char* argv[] = {QUORVCTL_PROGRAM, "--sim", "web", "--listen", "127.0.0.1:0", nullptr};
    Served s;
    if (posix_spawn(&s.pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
        throw std::runtime_error("cannot start " QUORVCTL_PROGRAM);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') s.url += c;
    // The rest of its output is not read: keep the pipe open so that it can still print.
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::string url, only;
    int floodSeconds = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--url")
            url = argv[i + 1];
        else if (option == "--case")
            only = argv[i + 1];
        else if (option == "--flood-seconds")
            floodSeconds = std::atoi(argv[i + 1]);
    }
    // 2,000 held connections and the STOPs need more descriptors than the usual 1,024; the
    // server started here inherits the limit.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 65536);
    setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 2200) {
        std::fprintf(stderr, "only %lu file descriptors: the 2,000-connection case cannot run\n",
                     static_cast<unsigned long>(limit.rlim_cur));
    }
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);

    Served served;
    if (url.empty()) {
        served = StartQuorvctl();
        url = served.url;
    }
    const Target t = ParseUrl(url);
    std::printf(
        "STOP of the commissioning page at %s, %d STOPs per case, each on its own connection\n",
        t.Authority().c_str(), kStops);
    const struct {
        const char* name;
        int count;
        bool trickle;
    } cases[] = {{"idle0", 0, false},
                 {"idle24", 24, false},
                 {"idle500", 500, false},
                 {"idle2000", 2000, false},
                 {"trickle500", 500, true}};
    for (const auto& c : cases) {
        if (only.empty() || only == c.name) HeldCase(t, c.name, c.count, c.trickle);
    }
    if (only.empty() || only == "flood") FloodCase(t, floodSeconds);
    if (served.pid > 0) {
        kill(served.pid, SIGTERM);
        int status = 0;
        waitpid(served.pid, &status, 0);
    }
    return 0;
}

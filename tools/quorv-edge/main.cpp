// quorv-edge: a Sparkplug B edge node over MQTT for the drives of a machine. Each drive of the
// configured lines is a Sparkplug device; the broker carries the births, the data by exception
// and the deaths to any Sparkplug host (SCADA, historian, dashboard). Logs plain lines on
// stderr, for the journal.
#include <QuorvLib.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "edge/config.h"
#include "edge/metrics.h"
#include "edge/node.h"

namespace {

constexpr const char* kUsage =
    "usage: quorv-edge --config FILE [--check-config]\n"
    "       quorv-edge --sim[=N] --broker mqtt://HOST:PORT --group G --node ID [--keepalive SECONDS]\n"
    "       quorv-edge --list-metrics | --help | --version\n"
    "Puts the drives of a machine on a Sparkplug B host through an MQTT broker: each drive is a\n"
    "device of the edge node GROUP/NODE, born with every status and alarm bit, its readings,\n"
    "identity and parameters, and reported by exception.\n"
    "  --config FILE      the configuration (lines, brokers, TLS, credentials, polls, commands)\n"
    "  --check-config     check the configuration and exit: 0 when it can be used, 1 with every\n"
    "                     mistake (FILE:LINE: what) otherwise\n"
    "  --sim[=N]          quick start: a simulated line of N drives (default 4), nodes 1 to N,\n"
    "                     read-only, with the broker, group and node of the command line\n"
    "  --broker URL       mqtt://HOST:PORT or mqtts://HOST:PORT (quick start)\n"
    "  --group G          the Sparkplug group id (quick start)\n"
    "  --node ID          the edge node id (quick start)\n"
    "  --keepalive S      the MQTT keep-alive in seconds, 5 to 3600 (default 30); a broker\n"
    "                     publishes NDEATH about 1.5 times this after the edge falls silent\n"
    "  --list-metrics     print the metrics of the births as reStructuredText and exit\n"
    "A password is never taken from the command line: password_file or password_env in the\n"
    "configuration.\n";

// Keeps log lines whole: LogLine runs on main's thread, on the waiter thread and wherever the Edge
// logs from.
std::mutex logMutex;

const char* SignalName(int s) {
    switch (s) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "?";
    }
}

void LogLine(const std::string& line) {
    std::lock_guard lock(logMutex);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Thrown by Number and Parse for a command line that cannot be used; main prints the message with
// the usage text and exits with 2.
struct Usage {
    std::string message;
};

// The optionals tell an option that was not given from one given with a value, which the checks at
// the end of Parse depend on.
struct Arguments {
    bool help = false;
    bool version = false;
    std::optional<std::string> config;
    bool check = false;
    bool listMetrics = false;
    std::optional<int> sim;
    std::optional<std::string> broker, group, node;
    std::optional<int> keepAlive;
};

// stol stops at the first character that does not belong to the number, so used must equal the
// whole length: "30s" uses 2 of 3 characters and is refused. Text without digits, or too large for
// a long, makes stol throw and ends in the same Usage.
int Number(const std::string& option, const std::string& v, int lo, int hi) {
    try {
        std::size_t used = 0;
        const long x = std::stol(v, &used);
        if (used == v.size() && x >= lo && x <= hi) return static_cast<int>(x);
    } catch (const std::exception&) {
    }
    throw Usage{option + ": '" + v + "' is not a whole number from " + std::to_string(lo) + " to " + std::to_string(hi)};
}

Arguments Parse(int argc, char** argv) {
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::optional<std::string> value;
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        // Prefers the value after '='; otherwise it takes the next argument, whatever it looks
        // like, and moves i past it so that the loop does not read it as an option.
        auto take = [&]() -> std::string {
            if (value) return *value;
            if (i + 1 >= argc) throw Usage{arg + " needs a value"};
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            a.help = true;
        } else if (arg == "--version") {
            a.version = true;
        } else if (arg == "--config") {
            a.config = take();
        } else if (arg == "--check-config") {
            a.check = true;
        } else if (arg == "--list-metrics") {
            a.listMetrics = true;
        } else if (arg == "--sim") {
            // The number is optional and so is read only after '=': in "--sim 8" the 8 is an
            // argument of its own and is refused as unknown.
            a.sim = value ? Number("--sim", *value, 1, 32) : 4;
        } else if (arg == "--broker") {
            a.broker = take();
        } else if (arg == "--group") {
            a.group = take();
        } else if (arg == "--node") {
            a.node = take();
        } else if (arg == "--keepalive") {
            a.keepAlive = Number("--keepalive", take(), 5, 3600);
        } else if (arg == "--password" || arg == "--pass") {
            // The message names only the option: arg was already cut at '=', so a password typed
            // there is not echoed.
            throw Usage{arg + ": a password is never given on the command line (password_file or "
                              "password_env in the configuration)"};
        } else {
            throw Usage{"unknown argument '" + arg + "'"};
        }
    }
    // Returns before the checks of combinations, so --help works beside an incomplete quick start;
    // an unknown argument has already thrown in the loop.
    if (a.help || a.version) return a;
    const bool quick = a.sim || a.broker || a.group || a.node || a.keepAlive;
    if (a.config && quick) throw Usage{"--config and the quick start (--sim, --broker, --group, --node) exclude each other"};
    if (quick && !(a.sim && a.broker && a.group && a.node)) {
        throw Usage{"the quick start takes --sim[=N] --broker URL --group G --node ID together"};
    }
    if (a.check && !a.config) throw Usage{"--check-config needs --config FILE"};
    if (!a.config && !quick && !a.listMetrics) throw Usage{"no configuration: --config FILE or the quick start"};
    return a;
}

// The configuration of the quick start, checked as a file's is.
quorvedge::Config QuickStart(const Arguments& a) {
    // Parse has made sure that sim, broker, group and node are all set when main gets here, so
    // they are dereferenced unchecked.
    std::string text = "group = " + *a.group + "\nnode = " + *a.node + "\nbroker = " + *a.broker + "\n";
    if (a.keepAlive) text += "keepalive = " + std::to_string(*a.keepAlive) + "\n";
    text += "[line]\ndevice = sim:" + std::to_string(*a.sim) + "\n";
    return quorvedge::ParseConfig(text, "the command line");
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    try {
        args = Parse(argc, argv);
    } catch (const Usage& u) {
        std::cerr << "quorv-edge: " << u.message << "\n" << kUsage;
        return 2;
    }
    if (args.help) {
        std::cout << kUsage;
        return 0;
    }
    if (args.version) {
        std::cout << "quorv-edge " << QUORV_EDGE_VERSION << "\n";
        return 0;
    }
    quorvedge::Config config;
    try {
        // The list is made from a Config, so without --config or the quick start a built-in one is
        // used, with one simulated drive and four commands allowed.
        if (args.listMetrics && !args.config && !args.sim) {
            config = quorvedge::ParseConfig(
                "group = G\nnode = N\nbroker = mqtt://localhost\n[commands]\nallow = stop, enable, disable, "
                "alarm-reset\n[line]\ndevice = sim:1\n",
                "the metric list");
        } else {
            config = args.config ? quorvedge::LoadConfig(*args.config) : QuickStart(args);
        }
    } catch (const quorvedge::ConfigError& e) {
        std::cerr << e.what();
        return 1;
    }
    if (args.listMetrics) {
        std::cout << quorvedge::MetricListText(config);
        return 0;
    }
    if (args.check) {
        std::cout << config.source << ": good: group " << config.group << ", node " << config.edgeNode << ", "
                  << config.brokers.size() << " broker(s), " << config.lines.size() << " line(s), "
                  << (config.commands.Any() ? "commands allowed" : "read-only") << "\n";
        return 0;
    }

    // Every thread made from here on has the ending signals blocked: one thread waits for them
    // and stops the edge, which then publishes NDEATH and stops the drives it may have moved.
    sigset_t ending;
    sigemptyset(&ending);
    // SIGUSR1 is main's own wake-up for the waiter, sent below once Run has ended.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&ending, s);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    signal(SIGPIPE, SIG_IGN);

    quorvedge::Edge edge(config, LogLine, QUORV_EDGE_VERSION);
    // Takes one signal only: further ones stay blocked and pending, so a second SIGTERM does not
    // cut the shutdown short. It holds ending and edge by reference, so it must be joined before
    // main returns.
    std::thread waiter([&] {
        int s = 0;
        sigwait(&ending, &s);
        if (s != SIGUSR1) LogLine(std::string("signal ") + SignalName(s) + ": stopping");
        edge.Stop();
    });
    LogLine("quorv-edge " + std::string(QUORV_EDGE_VERSION) + ": group " + config.group + ", node " +
            config.edgeNode + (config.commands.Any() ? "" : ", read-only"));
    bool ran = false;
    // An exception leaving main would end the process without edge's destructor running; caught,
    // it leaves ran false and the exit code 1.
    try {
        ran = edge.Run();
    } catch (const std::exception& e) {
        // The edge's destructor still stops the drives it may have moved.
        LogLine(std::string("quorv-edge: stopped by an error: ") + e.what());
    }
    // Run can also return without a signal, as when a line cannot be opened; the waiter would then
    // stay in sigwait and the join would never return. If the waiter has already ended, its handle
    // stays valid until the join.
    pthread_kill(waiter.native_handle(), SIGUSR1);
    waiter.join();
    return ran ? 0 : 1;
}

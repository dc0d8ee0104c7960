// quorv-sim: serves a line of simulated drives on a pseudo-terminal until stopped.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "quorv/sim.h"

namespace {

constexpr const char* kUsage =
    "usage: quorv-sim [--drives N] [--no-checksum] [--echo] [--time-scale X] [--fault RULE]...\n"
    "                 [--set NODE:KEY=VALUE]... [--link PATH] [--stdin-control]\n"
    "Prints the pty path on the first line and serves until SIGINT or SIGTERM (with\n"
    "--stdin-control also until stdin ends; then stdin takes the lines 'fault RULE',\n"
    "'set NODE KEY VALUE', 'alarm NODE HEX', 'clear-faults' and 'quit').\n"
    "Fault RULE: [NODE/]MATCH:KIND[=ARG][#COUNT], KIND one of busy, reject=N, silent,\n"
    "raw=TEXT, flood=N, badsum, nocr, trail=TEXT, delay=MS, split=N[,MS], echocut=N,\n"
    "echobad=N. --echo hands every frame back before the reply (an echoing RS-485 adapter).\n";

struct Arguments {
    quorv::sim::Options options;
    std::vector<std::string> faults;
    std::vector<quorv::sim::Setting> settings;
    std::string link;
    bool stdinControl = false;
};

std::optional<Arguments> ParseArguments(int argc, char** argv) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        std::optional<std::string> v;
        if (arg == "--no-checksum") {
            args.options.checksum = false;
        } else if (arg == "--echo") {
            args.options.echo = true;
        } else if (arg == "--stdin-control") {
            args.stdinControl = true;
        } else if (arg == "--drives" && (v = value())) {
            char* end = nullptr;
            const long n = std::strtol(v->c_str(), &end, 10);
            if (*end != '\0' || n < 1 || n > quorv::sim::kMaxDrives) return std::nullopt;
            args.options.drives = static_cast<int>(n);
        } else if (arg == "--time-scale" && (v = value())) {
            char* end = nullptr;
            args.options.timeScale = std::strtod(v->c_str(), &end);
            if (*end != '\0' || !(args.options.timeScale > 0)) return std::nullopt;
        } else if (arg == "--fault" && (v = value())) {
            args.faults.push_back(*v);
        } else if (arg == "--set" && (v = value())) {
            const auto setting = quorv::sim::ParseSetting(*v);
            if (!setting) return std::nullopt;
            args.settings.push_back(*setting);
        } else if (arg == "--link" && (v = value())) {
            args.link = *v;
        } else {
            return std::nullopt;
        }
    }
    return args;
}

// One control line from stdin; false for "quit".
bool Control(quorv::sim::Simulator& sim, const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    try {
        if (word == "quit") return false;
        if (word == "fault") {
            std::string rule;
            std::getline(in >> std::ws, rule);
            sim.AddFault(rule);
        } else if (word == "clear-faults") {
            sim.ClearFaults();
        } else if (word == "set") {
            int node = 0;
            std::string key, value;
            in >> node >> key;
            std::getline(in >> std::ws, value);
            if (!in && !in.eof()) throw std::invalid_argument("set NODE KEY VALUE");
            sim.SetValue(node, key, value);
        } else if (word == "alarm") {
            int node = 0;
            std::string hex;
            in >> node >> hex;
            sim.SetAlarm(node, static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16)));
        } else if (!word.empty()) {
            throw std::invalid_argument("unknown control '" + word + "'");
        }
    } catch (const std::exception& e) {
        std::cerr << "quorv-sim: " << e.what() << '\n';
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = ParseArguments(argc, argv);
    if (!args) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before the server thread starts, so only the signalfd sees them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("quorv-sim: signalfd");
        return 1;
    }

    try {
        quorv::sim::Simulator sim(args->options);
        for (const std::string& rule : args->faults) sim.AddFault(rule);
        for (const quorv::sim::Setting& s : args->settings) sim.SetValue(s.node, s.key, s.value);
        if (!args->link.empty()) {
            (void)::unlink(args->link.c_str());
            if (::symlink(sim.DevicePath().c_str(), args->link.c_str()) != 0) {
                std::perror("quorv-sim: symlink");
                return 1;
            }
        }
        std::cout << sim.DevicePath() << std::endl;

        std::string pendingLine;
        bool running = true;
        while (running) {
            pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            if (::poll(fds, args->stdinControl ? 2 : 1, -1) < 0) continue;
            if (fds[0].revents != 0) break;
            if (args->stdinControl && fds[1].revents != 0) {
                char buffer[1024];
                const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
                if (got <= 0) break;
                pendingLine.append(buffer, static_cast<std::size_t>(got));
                for (std::size_t end;
                     running && (end = pendingLine.find('\n')) != std::string::npos;) {
                    running = Control(sim, pendingLine.substr(0, end));
                    pendingLine.erase(0, end + 1);
                }
            }
        }
        if (!args->link.empty()) (void)::unlink(args->link.c_str());
    } catch (const std::exception& e) {
        std::cerr << "quorv-sim: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

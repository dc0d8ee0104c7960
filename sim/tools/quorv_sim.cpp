// quorv-sim: serves a line of simulated drives on a pseudo-terminal until stopped.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "quorv/sim.h"

namespace {

constexpr const char* kUsage =
    "usage: quorv-sim [--drives N] [--no-checksum] [--echo] [--time-scale X] [--fault RULE]...\n"
    "                 [--set NODE:KEY=VALUE]... [--link PATH] [--stdin-control]\n"
    "Serves a line of simulated drives on a new pseudo-terminal: prints its path on the first\n"
    "line and serves until SIGINT, SIGTERM or SIGHUP (with --stdin-control also until stdin\n"
    "ends; then stdin takes the lines 'fault RULE', 'set NODE KEY VALUE', 'alarm NODE HEX',\n"
    "'clear-faults' and 'quit'). The line lives as long as the program: run it in the\n"
    "background or in a terminal of its own, and give --link a path to reach it by.\n"
    "  --drives N            drives on the line, 1 to 32 (default 1; nodes 1 to N)\n"
    "  --no-checksum         replies without the checksum trailer\n"
    "  --echo                hand every frame back before the reply (an echoing RS-485 adapter)\n"
    "  --time-scale X        simulated seconds per real second (default 1)\n"
    "  --fault RULE          scripted misbehaviour, [NODE/]MATCH:KIND[=ARG][#COUNT], KIND one\n"
    "                        of busy, reject=N, silent, raw=TEXT, flood=N, badsum, nocr,\n"
    "                        trail=TEXT, delay=MS, split=N[,MS], echocut=N, echobad=N\n"
    "  --set NODE:KEY=VALUE  a starting value of a drive (1:VE=2.5)\n"
    "  --link PATH           a symbolic link PATH to the pty, removed at exit; refused while\n"
    "                        PATH links to a device that exists (another quorv-sim)\n"
    "  --stdin-control       take control lines on stdin\n"
    "Options take their value as --name VALUE or --name=VALUE.\n";

// A mistake in the command line: reported with its reason and exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Arguments {
    quorv::sim::Options options;
    std::vector<std::string> faults;
    std::vector<quorv::sim::Setting> settings;
    std::string link;
    bool stdinControl = false;
    bool help = false;
};

long WholeNumber(const std::string& option, const std::string& text, long min, long max) {
    long n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || error == std::errc::invalid_argument || end != text.data() + text.size()) {
        throw UsageError(option + ": '" + text + "' is not a whole number");
    }
    if (error == std::errc::result_out_of_range || n < min || n > max) {
        throw UsageError(option + ": " + text + " is out of range (" + std::to_string(min) + " to " +
                         std::to_string(max) + ")");
    }
    return n;
}

// One row per option: its name, the name of its value (nullptr for a switch) and what it sets.
struct OptionRow {
    std::string_view name;
    const char* value;
    void (*apply)(Arguments& args, const std::string& value);
};

const OptionRow kOptions[] = {
    {"--drives", "N",
     [](Arguments& a, const std::string& v) {
         a.options.drives = static_cast<int>(WholeNumber("--drives", v, 1, quorv::sim::kMaxDrives));
     }},
    {"--no-checksum", nullptr, [](Arguments& a, const std::string&) { a.options.checksum = false; }},
    {"--echo", nullptr, [](Arguments& a, const std::string&) { a.options.echo = true; }},
    {"--time-scale", "X",
     [](Arguments& a, const std::string& v) {
         double x = 0;
         const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), x, std::chars_format::fixed);
         if (v.empty() || error != std::errc{} || end != v.data() + v.size() || !std::isfinite(x)) {
             throw UsageError("--time-scale: '" + v + "' is not a number");
         }
         if (!(x > 0)) throw UsageError("--time-scale: " + v + " is not above 0");
         a.options.timeScale = x;
     }},
    {"--fault", "RULE",
     [](Arguments& a, const std::string& v) {
         std::string why;
         if (!quorv::sim::ParseFault(v, &why)) throw UsageError("--fault '" + v + "': " + why);
         a.faults.push_back(v);
     }},
    {"--set", "NODE:KEY=VALUE",
     [](Arguments& a, const std::string& v) {
         const auto setting = quorv::sim::ParseSetting(v);
         if (!setting) throw UsageError("--set '" + v + "' is not NODE:KEY=VALUE (as 1:VE=2.5)");
         a.settings.push_back(*setting);
     }},
    {"--link", "PATH",
     [](Arguments& a, const std::string& v) {
         if (v.empty()) throw UsageError("--link needs a path");
         a.link = v;
     }},
    {"--stdin-control", nullptr, [](Arguments& a, const std::string&) { a.stdinControl = true; }},
};

Arguments ParseArguments(int argc, char** argv) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            args.help = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0) {
            throw UsageError((arg.size() > 1 && arg[0] == '-' ? "unknown option '" : "unexpected argument '") + arg + "'");
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const OptionRow* row = nullptr;
        for (const OptionRow& r : kOptions) {
            if (r.name == name) row = &r;
        }
        if (row == nullptr) throw UsageError("unknown option '" + name + "'");
        std::string value;
        if (row->value == nullptr) {
            if (equals != std::string::npos) throw UsageError(name + " takes no value");
        } else if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            throw UsageError(name + " needs a value (" + row->value + ")");
        }
        row->apply(args, value);
    }
    // Nodes count from 1 to the number of drives, whatever the order of the options.
    const auto offLine = [&](int node) { return node < 1 || node > args.options.drives; };
    const std::string drives = " is not on a line of " + std::to_string(args.options.drives) + " drive" +
                               (args.options.drives == 1 ? "" : "s");
    for (const quorv::sim::Setting& s : args.settings) {
        if (offLine(s.node)) throw UsageError("--set: node " + std::to_string(s.node) + drives);
    }
    for (const std::string& rule : args.faults) {
        const auto fault = quorv::sim::ParseFault(rule);
        if (fault->node != 0 && offLine(fault->node)) {
            throw UsageError("--fault '" + rule + "': node " + std::to_string(fault->node) + drives);
        }
    }
    return args;
}

// The link to the pty. A link that already exists and leads to a device that exists belongs
// to a running simulator (or names some other live device): refused. A link that leads nowhere
// was left by a simulator that was killed: replaced. Nothing else at the path is ever touched.
void MakeLink(const std::string& path, const std::string& device) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (::symlink(device.c_str(), path.c_str()) == 0) return;
        if (errno != EEXIST) {
            throw std::runtime_error("--link " + path + ": " + std::strerror(errno));
        }
        struct stat entry {};
        if (::lstat(path.c_str(), &entry) != 0) continue;  // gone meanwhile: try again
        if (!S_ISLNK(entry.st_mode)) {
            throw std::runtime_error("--link " + path + ": the path exists and is no symbolic link; "
                                     "quorv-sim only replaces a link left behind by a simulator");
        }
        char target[4096];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        const std::string old = length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "";
        struct stat node {};
        if (::stat(path.c_str(), &node) == 0) {
            throw std::runtime_error("--link " + path + ": already links to " + old +
                                     ", which exists (another quorv-sim serving it?); stop that one or "
                                     "choose another path");
        }
        (void)::unlink(path.c_str());  // a leftover
    }
    throw std::runtime_error("--link " + path + ": the path keeps changing; choose another path");
}

// Removes the link only while it still leads to this simulator's pty.
void RemoveLink(const std::string& path, const std::string& device) {
    char target[4096];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == device) {
        (void)::unlink(path.c_str());
    }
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
    std::optional<Arguments> parsed;
    try {
        parsed = ParseArguments(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "quorv-sim: %s\nTry 'quorv-sim --help'.\n", e.what());
        return 2;
    }
    const Arguments* args = &*parsed;
    if (args->help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);  // the terminal closed: end as on SIGTERM, link removed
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
        if (!args->link.empty()) MakeLink(args->link, sim.DevicePath());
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
        if (!args->link.empty()) RemoveLink(args->link, sim.DevicePath());
    } catch (const std::exception& e) {
        std::cerr << "quorv-sim: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

// How long quorvctl config takes to save and to load a full configuration of one drive at 9600
// baud, on the simulator with wire timing, against the wire floor of the frames it needs: every
// byte of every frame and reply at 10 bit times, plus the drive's turnaround before each reply.
// The frames and replies are counted from a recording (--record) of one run of each case; the
// timed runs record nothing.
//
//   config_bench [runs [model]]     (default 3 runs, model servo; the simulator's models)
//
// Cases: save; load of the drive's own file (every value read, none differs); load of a file
// in which every value differs (every value read, written and read back), onto a drive power
// cycled back to its defaults before each run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/process.h"
#include "quorv/sim.h"

namespace {

using namespace quorv::testing;
using Clock = std::chrono::steady_clock;

constexpr int kBaud = 9600;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file with every parameter's value replaced by one that differs from a drive at its
// defaults (which read 0): 1, 1.000, [1, 1].
std::string EveryValueDiffers(const std::string& text) {
    std::string out;
    bool parameters = false;
    for (const std::string& line : Lines(text)) {
        if (line.starts_with("[")) parameters = line == "[drive.parameters]";
        const auto equals = line.find(" = ");
        if (!parameters || line.starts_with("#") || equals == std::string::npos) {
            out += line + "\n";
            continue;
        }
        const std::string value = line.substr(equals + 3, line.find("  #") - equals - 3);
        const std::string other = value.starts_with("[") ? "[1, 1]" : value.find('.') != std::string::npos ? "1.000" : "1";
        out += line.substr(0, equals + 3) + other + line.substr(line.find("  #")) + "\n";
    }
    return out;
}

struct Floor {
    std::size_t frames = 0;
    std::size_t bytes = 0;
    double seconds = 0;
};

Floor WireFloor(const std::string& recordingPath, double turnaroundMs) {
    const auto recording = quorv::sim::Recording::Load(recordingPath);
    Floor floor;
    for (const auto& exchange : recording.exchanges) {
        ++floor.frames;
        floor.bytes += exchange.sent.size() + exchange.received.size();
        floor.seconds += turnaroundMs / 1000.0;
    }
    floor.seconds += static_cast<double>(floor.bytes) * 10.0 / kBaud;
    return floor;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string model = argc > 2 ? argv[2] : "servo";
    quorv::sim::Options options;
    options.drives = 2;
    options.wire = true;
    quorv::sim::Simulator sim(options);
    sim.SetModel(1, model);
    sim.SetModel(2, model);
    TempDir dir;
    const std::string own = dir.Path() + "/own.toml";
    const std::string differs = dir.Path() + "/differs.toml";
    const std::string recording = dir.Path() + "/run.jsonl";

    const auto run = [&](int node, std::vector<std::string> args, bool record) {
        std::vector<std::string> command{QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "--baud", std::to_string(kBaud),
                                         "--node", std::to_string(node)};
        if (record) {
            std::filesystem::remove(recording);
            command.insert(command.end(), {"--record", recording});
        }
        command.insert(command.end(), args.begin(), args.end());
        const auto start = Clock::now();
        const ProcessResult r = RunProcess(command, std::chrono::minutes(5));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (r.exitCode != 0) {
            std::fprintf(stderr, "config_bench: %s failed:\n%s", args.front().c_str(), Describe(r).c_str());
            std::exit(1);
        }
        return seconds;
    };

    run(1, {"config", "save", own}, false);
    {
        std::ofstream(differs, std::ios::binary) << EveryValueDiffers(ReadText(own));
    }

    struct Case {
        const char* name;
        int node;
        std::vector<std::string> args;
        bool powerCycleFirst;
    };
    const Case cases[] = {
        {"save", 1, {"config", "save", own}, false},
        {"load, nothing differs", 1, {"config", "load", own}, false},
        {"load, every value differs", 2, {"config", "load", differs}, true},
    };
    std::printf("config_bench: one %s drive, %d baud, simulator with wire timing (turnaround %.1f ms), "
                "median of %d runs\n",
                model.c_str(), kBaud, options.turnaroundMs, runs);
    std::printf("%-27s %7s %8s %11s %10s %7s\n", "case", "frames", "bytes", "wire floor", "measured", "ratio");
    for (const Case& c : cases) {
        if (c.powerCycleFirst) sim.PowerCycle(c.node);
        run(c.node, c.args, true);
        const Floor floor = WireFloor(recording, options.turnaroundMs);
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            if (c.powerCycleFirst) sim.PowerCycle(c.node);
            times.push_back(run(c.node, c.args, false));
        }
        const double measured = Median(times);
        std::printf("%-27s %7zu %8zu %9.2f s %8.2f s %7.3f\n", c.name, floor.frames, floor.bytes, floor.seconds,
                    measured, measured / floor.seconds);
        std::fflush(stdout);
    }
    return 0;
}

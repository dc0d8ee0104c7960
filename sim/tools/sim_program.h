// The part of quorv-sim that every platform shares: the command line, the control lines of
// --stdin-control, the recording of --replay and the messages of its mismatches. The device and
// the wait for the end are the platform's (quorv_sim_posix.cpp: a pty, --link and a TCP relay;
// quorv_sim_win32.cpp: the TCP port that the simulator serves itself).
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quorv/sim.h"

namespace quorv::sim::program {

extern const char* const kUsage;
// What --help adds after kUsage on this platform (in the platform's file).
extern const char* const kPlatformNote;

// A mistake in the command line: reported with its reason and exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Arguments {
    Options options;
    std::vector<std::string> faults;
    std::vector<Setting> settings;
    std::vector<std::pair<int, std::string>> models;  // node (0: every node), model name
    std::string link;
    std::string listenHost;
    std::string listenPort;
    bool stdinControl = false;
    bool help = false;
    bool drivesGiven = false;
    std::string replay;
    ReplayOptions replayOptions;
    int replayPort = -1;
    bool version = false;
};

// Parses the command line and loads the recording of --replay. Returns the exit status when the
// program ends here (2 after a usage error, 0 after --help or --version), else nullopt.
std::optional<int> Prepare(int argc, char** argv, std::optional<Arguments>& args,
                           std::optional<Recording>& recording);

// The line's faults and starting values from the arguments.
void Configure(Simulator& sim, const Arguments& args);

// What the control lines 'unplug', 'replug', 'stop-listening' and 'start-listening' do beside
// the simulator's own Unplug and Replug: the platform's (quorv_sim_posix.cpp: the TCP relay of
// --listen; quorv_sim_win32.cpp: the simulator's own TCP port).
class LineHooks {
public:
    virtual ~LineHooks() = default;
    virtual void Unplugged() {}
    virtual void Replugged(const std::string& /*device*/) {}
    // The TCP port closed (connections refused) and served again; false without --listen.
    virtual bool StopListening() { return false; }
    virtual bool StartListening() { return false; }
};

// One control line from stdin; false for "quit".
bool Control(Simulator& sim, LineHooks& hooks, const std::string& line);

// The line of stderr for a replay mismatch, and the summary at the end of a replay.
std::string MismatchText(const ReplayMismatch& m, bool strict);
void PrintReplaySummary(const Simulator& sim, std::size_t recorded);

}  // namespace quorv::sim::program

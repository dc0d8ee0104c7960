// The edge's configuration: one file of "key = value" lines in sections (docs/edge-config.rst
// describes every key), or the quick start of the command line, which makes the same structure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "mqtt/link.h"

namespace quorvedge {

// A file that cannot be used: every mistake found, each "FILE:LINE: what", one a line.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LineConfig {
    std::string name;        // "line1"; part of each drive's device id when there are several
    std::string device;      // a device path or a serial server's URL; empty for simulated
    int simDrives = 0;       // device = sim:N, a simulated line of N drives
    int baud = 9600;
    std::vector<int> nodes;  // 1 to 32
    int timeoutMs = 0;       // the execute time-out; 0: the library's
    int definedAt = 0;       // the line of its section in the file
};

struct Deadbands {
    double position = 0;
    double velocity = 0;
    double current = 0;
    double temperature = 0;
    double voltage = 0;
};

struct Commands {
    bool stop = false;
    bool enable = false;
    bool disable = false;
    bool alarmReset = false;
    std::set<std::string> writes;  // the parameters a host may write, by mnemonic
    bool Any() const { return stop || enable || disable || alarmReset || !writes.empty(); }
};

struct Config {
    std::string source;  // the file, or "the command line"
    std::string group;
    std::string edgeNode;
    std::vector<mqtt::BrokerUrl> brokers;
    int keepAlive = 30;
    std::string clientId;  // empty: quorv-edge-GROUP-NODE
    mqtt::Tls tls;
    std::string username;
    std::string password;  // read from password_file or password_env, never given here
    std::string primaryHost;
    std::size_t storeLimit = 10000;  // metric values kept while they cannot be delivered
    std::string stateFile;           // keeps bdSeq across restarts; empty: none
    int statusMs = 100;
    int readingsMs = 1000;
    int probeMs = 2000;
    int silentAfter = 3;             // failed polls in a row before a drive's DDEATH
    int countersMs = 10000;          // the line's counters of each drive (GetNodeCounters)
    int parametersMs = 60000;        // the reported parameters, for changes made elsewhere
    int retries = 1;                 // read retries (SetReadRetries)
    Deadbands deadbands;
    std::vector<std::string> parameters;  // reported in the births, by mnemonic
    Commands commands;
    std::vector<LineConfig> lines;
};

// Reads and checks a file; throws ConfigError with every mistake (FILE:LINE: ...). The
// password is read here, from password_file or from the variable of password_env.
Config LoadConfig(const std::string& path);
Config ParseConfig(const std::string& text, const std::string& source);

// The parameters reported when the configuration names none.
std::vector<std::string> DefaultParameters();

// A Sparkplug id: not empty, no '/', '+' or '#'. nullopt when good, else the reason.
std::optional<std::string> BadId(const std::string& id);

}  // namespace quorvedge

#include "commands.h"

#include <array>
#include <string>
#include <vector>

#include "base/suggest.h"

namespace quorvctl {
namespace {

constexpr std::array<OptionSpec, 0> kNoOptions{};

constexpr std::array kStatusOptions{
    OptionSpec{"all", ArgumentKind::None, "", "list every bit of the tables, set or clear"},
    OptionSpec{"channel1", ArgumentKind::None, "", "also read the channel 1 alarm code (AL1, ZSeries drives)"},
};

constexpr std::array kMoveOptions{
    OptionSpec{"rel", ArgumentKind::Required, "D", "move by D steps (RelMove)"},
    OptionSpec{"abs", ArgumentKind::Required, "P", "move to position P (AbsMove)"},
    OptionSpec{"vel", ArgumentKind::Required, "V", "velocity in rev/s (VE); unchanged when not given"},
    OptionSpec{"accel", ArgumentKind::Required, "A", "acceleration in rev/s/s (AC)"},
    OptionSpec{"decel", ArgumentKind::Required, "D", "deceleration in rev/s/s (DE)"},
    OptionSpec{"no-wait", ArgumentKind::None, "", "start the move and return at once"},
};

constexpr std::array kHomeOptions{
    OptionSpec{"input", ArgumentKind::Required, "N", "home switch input (default 1)"},
    OptionSpec{"condition", ArgumentKind::Required, "C", "L low, H high, F falling, R rising edge (default L)"},
    OptionSpec{"vel", ArgumentKind::Required, "V", "velocity in rev/s (VE)"},
    OptionSpec{"accel", ArgumentKind::Required, "A", "acceleration in rev/s/s (AC)"},
    OptionSpec{"decel", ArgumentKind::Required, "D", "deceleration in rev/s/s (DE)"},
    OptionSpec{"no-wait", ArgumentKind::None, "", "start homing and return at once"},
};

constexpr std::array kWebOptions{
    OptionSpec{"listen", ArgumentKind::Required, "ADDR:PORT", "address to serve (default 127.0.0.1:8080; port 0: a free one)"},
    OptionSpec{"allow-remote", ArgumentKind::None, "", "allow an address other than loopback (the page moves motors)"},
};

constexpr std::array kPortsOptions{
    OptionSpec{"json", ArgumentKind::None, "", "print the list as JSON, one object per port"},
};

constexpr std::array kMonitorOptions{
    OptionSpec{"count", ArgumentKind::Required, "N", "stop after N refreshes (default: until Ctrl-C)"},
    OptionSpec{"interval", ArgumentKind::Required, "MS", "time between refreshes (default 250)"},
};

constexpr std::array kCheckOptions{
    OptionSpec{"nodes", ArgumentKind::Required, "LIST", "the nodes the line should have, as 1,2,5 (default: --node)"},
    OptionSpec{"count", ArgumentKind::Required, "N", "round trips timed (default 200)"},
    OptionSpec{"slow", ArgumentKind::Required, "MS", "a median round trip above MS is a slow drive (default 20)"},
    OptionSpec{"json", ArgumentKind::Required, "FILE", "also write the report as JSON to FILE"},
    OptionSpec{"motion", ArgumentKind::None, "", "after a typed confirmation, move by --distance and back"},
    OptionSpec{"distance", ArgumentKind::Required, "D", "steps of the --motion move (default 1000)"},
};

const CommandSpec kCommands[] = {
    {"send", "send TEXT...", "send raw drive commands and print the replies",
     "Sends each TEXT as one command line through ExecuteQuorvCommand and prints the drive's\n"
     "reply on a line of its own: \"%\" when the drive accepted a command, \"KEY=value\" for a\n"
     "query. The library adds the node's address character, the checksum and CR. Stops at the\n"
     "first command that fails.\n"
     "\n"
     "  quorvctl --sim send VE12.5 VE\n",
     kNoOptions, 1, -1, Needs::Drive, &PrepareSend},
    {"get", "get NAME...", "read parameters by mnemonic or export name",
     "Reads each parameter through the export that the library's tables name for it and prints\n"
     "NAME=value. A NAME is a mnemonic (VE, AC, DI, IP), an export name (ReadVelocity,\n"
     "WriteVelocity) or an export name without Read/Write (Velocity), in any case. Indexed\n"
     "parameters take their index in brackets or as one digit after the mnemonic (HV[2], HV2,\n"
     "ReadHomingVelocity[2]). The Omni I/O pairs are MN/omni (AI/omni, ReadAlarmResetInputOmniIO)\n"
     "beside the plain byte parameter MN (AI) and print as AI/omni=FIRST SECOND. 'quorvctl help\n"
     "parameters' lists every name.\n"
     "\n"
     "  quorvctl --device /dev/ttyUSB0 get VE AC DE\n",
     kNoOptions, 1, -1, Needs::Drive, &PrepareGet},
    {"set", "set NAME VALUE [NAME VALUE]...", "write parameters by mnemonic or export name",
     "Writes each VALUE through the write export of the parameter NAME (names as for get). The\n"
     "value must fit the parameter's kind: byte 0 to 255, integer 32-bit, flag 0 or 1, real a\n"
     "decimal number with a point, an Omni I/O pair two bytes FIRST,SECOND in one value (3,1),\n"
     "the direction SD a number 0 to 255 and one letter (1L). Every NAME VALUE is checked before\n"
     "the first one is sent. Under --sim the values last for this run only: each run gets a fresh\n"
     "simulated line (quorv-sim --link PATH keeps one running).\n"
     "\n"
     "  quorvctl --device /dev/ttyUSB0 set VE 12.5 AC 100 DI -4000\n"
     "  quorvctl --device /dev/ttyUSB0 set AI/omni 3,1 SD 1L\n",
     kNoOptions, 2, -1, Needs::Drive, &PrepareSet},
    {"status", "status [--all] [--channel1]", "status and alarm codes decoded into named bits",
     "Reads the status code (ReadStatusCode) and the alarm code (ReadAlarmCode) and names the\n"
     "bits that are set after the exports that test them (IsMoving, IsInAlarmOverTemp, ...).\n",
     kStatusOptions, 0, 0, Needs::Drive, &PrepareStatus},
    {"move", "move (--rel D | --abs P) [--vel V] [--accel A] [--decel D] [--no-wait]",
     "start a move and follow it to its end",
     "Sets the given parts of the profile and starts the move through RelMove or AbsMove, then\n"
     "follows ReadImmediatePosition with a progress bar until IsMoving clears. A poll that fails\n"
     "(a reply later than the execute time-out) is asked again; a drive that answers no poll for\n"
     "a second is stopped (WriteStop) and the failure reported. Ctrl-C stops the drive before\n"
     "quorvctl exits with status 130, and so do SIGTERM, SIGHUP, SIGQUIT and a closed stdout\n"
     "(status 128 + the signal; see 'quorvctl --help', Stopping). A move that ends away from\n"
     "its target is a failure (status 1).\n"
     "\n"
     "  quorvctl --device /dev/ttyUSB0 move --rel 20000 --vel 5 --accel 100 --decel 100\n",
     kMoveOptions, 0, 0, Needs::Drive, &PrepareMove},
    {"home", "home [--input N] [--condition C] [--vel V] [--accel A] [--decel D] [--no-wait]",
     "seek the home switch and follow the run",
     "Starts homing through SeekHome (\"SH\" with the input and its condition) and follows the\n"
     "position until the drive no longer moves or homes, polls as for move. Ctrl-C stops the\n"
     "drive (WriteStop), as SIGTERM, SIGHUP, SIGQUIT and a closed stdout do (as for move).\n",
     kHomeOptions, 0, 0, Needs::Drive, &PrepareHome},
    {"scan", "scan", "list the nodes 1 to 32 of the line that answer",
     "Asks nodes 1 to 32 of a multi-drop line for their model number (ReadModelNumber) and\n"
     "revision (ReadModelRevision) and lists those that answer. A silent node costs the\n"
     "port's execute time-out (see --timeout). --node does not apply.\n",
     kNoOptions, 0, 0, Needs::Drive, &PrepareScan},
    {"monitor", "monitor [--count N] [--interval MS]", "live immediate readings until Ctrl-C",
     "Shows the immediate readings (position, velocity, current, temperature, voltage),\n"
     "refreshed in place on a terminal and one line per refresh elsewhere, until Ctrl-C or\n"
     "until --count refreshes.\n",
     kMonitorOptions, 0, 0, Needs::Drive, &PrepareMonitor},
    {"web", "web [--listen ADDR:PORT] [--allow-remote]", "the commissioning page in a browser",
     "Serves a page for the browser on this machine: the status and alarm bits, live readings and\n"
     "a plot of position and velocity, enable, alarm reset and STOP, moves and jogs, every\n"
     "parameter of the tables to read and write, and the traffic on the line. The first line\n"
     "printed is the page's address with this run's access token; requests without it, or from\n"
     "another web site, are refused. Serves 127.0.0.1 only unless --allow-remote is given.\n"
     "A port that another program listens on is refused. Ctrl-C ends (status 130), SIGTERM\n"
     "(status 0), SIGHUP (129) and SIGQUIT (131); each stops first the jogs still running and\n"
     "every node that the page started a move on (WriteStop).\n"
     "\n"
     "  quorvctl --sim web --listen 127.0.0.1:8080\n",
     kWebOptions, 0, 0, Needs::Drive, &PrepareWeb},
    {"demo", "demo", "a short tour of the library on the simulator",
     "Starts a simulated drive inside quorvctl and runs a scripted tour: identity, enable,\n"
     "profile, a move with its progress bar, status, an alarm raised by the simulator and reset\n"
     "with WriteAlarmReset. Takes a few seconds; needs no hardware.\n",
     kNoOptions, 0, 0, Needs::Simulator, &PrepareDemo},
    {"ports", "ports [--json]", "list the serial ports of this computer",
     "Lists the serial ports that the system has (ListSerialPorts), without opening any: the\n"
     "device path to give --device, a stable alias (/dev/serial/by-id/... on Linux), the\n"
     "product and manufacturer, the USB vendor and product id, the serial number, the driver\n"
     "and the adapter's latency timer where the system shows it. --json prints the same\n"
     "fields as JSON (device, alias, description, manufacturer, vid_pid, serial_number,\n"
     "driver, latency_ms; null where unknown).\n"
     "\n"
     "  quorvctl ports\n",
     kPortsOptions, 0, 0, Needs::Nothing, &PreparePorts},
    {"check", "check [--nodes LIST] [--count N] [--slow MS] [--json FILE] [--motion [--distance D]]",
     "qualify a line and its drives: a report, and exit status 1 for a fault",
     "For each node (--nodes, else --node): the model and revision, every parameter without index\n"
     "read back and decoded, the jog speed JS written and put back, the status and alarm bits\n"
     "named. For the line: round-trip times of N status reads (min, median, 99th percentile),\n"
     "the failed calls by error code, whether the line echoes, whether replies carry checksums,\n"
     "the baud rate and the adapter's latency timer. With --motion, after you type 'move', the\n"
     "first node moves by D steps and back, its position read after each (Ctrl-C or another\n"
     "signal that ends quorvctl stops it first, with the status as for move). It changes nothing\n"
     "that it does not put back, and says so at the start. The report goes to the terminal and,\n"
     "with --json, to FILE (its schema: docs/check-report.schema.json). Exit status 0 when no\n"
     "fault was found, 1 for a drive or line fault, 2 for a mistake in the command line.\n"
     "\n"
     "  quorvctl --device /dev/ttyUSB0 --node 1 check --json report.json\n",
     kCheckOptions, 0, 0, Needs::Drive, &PrepareCheck},
    {"help", "help [COMMAND | parameters]", "this text, a command's usage, or the parameter list",
     "Without argument the general usage; with a command its usage; 'help parameters' lists the\n"
     "parameters that get and set know, with their kinds and exports.\n",
     kNoOptions, 0, 1, Needs::Nothing, &PrepareHelp},
};

}  // namespace

std::span<const CommandSpec> Commands() { return kCommands; }

const CommandSpec& LookupCommand(std::string_view name) {
    for (const CommandSpec& entry : kCommands) {
        if (entry.name == name) return entry;
    }
    std::vector<std::string> names;
    for (const CommandSpec& entry : kCommands) names.emplace_back(entry.name);
    throw UsageError("unknown command '" + std::string(name) + "'" + DidYouMean(name, names));
}

std::span<const OptionSpec> CommandOptions(std::string_view name) { return LookupCommand(name).options; }

}  // namespace quorvctl

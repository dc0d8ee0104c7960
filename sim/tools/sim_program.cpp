/*
 * Turns the command line into checked arguments, applies them to a simulator and carries out
 * control lines for the POSIX and Windows programs. Prepare runs first: it parses the options
 * through a table, loads a recording if one is named, and returns an exit status when the program
 * should end at once. Configure then sets up the new simulator, and Control takes one stdin line
 * at a time, calling the platform's LineHooks where the served line itself changes. A bad option
 * travels as a UsageError and ends in status 2, while a bad control line is only reported.
 */
#include "sim_program.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <utility>

namespace quorv::sim::program {

// Prepare prints this followed by kPlatformNote, so differences of a platform belong in that note.
// The text is kept in step by hand with kOptions, the two options handled in ParseArguments, and
// the words that Control knows.
const char* const kUsage =
    "usage: quorv-sim [--drives N] [--no-checksum] [--echo] [--time-scale X] [--fault RULE]...\n"
    "                 [--wire] [--turnaround MS] [--only-mnemonics LIST]\n"
    "                 [--set NODE:KEY=VALUE]... [--model [NODE:]NAME]... [--link PATH]\n"
    "                 [--stdin-control]\n"
    "                 [--listen HOST:PORT] [--replay FILE [--fast] [--strict] [--replay-port N]]\n"
    "       quorv-sim --help | --version\n"
    "Serves a line of simulated drives on a new pseudo-terminal: prints its path on the first\n"
    "line and serves until SIGINT, SIGTERM or SIGHUP (with --stdin-control also until stdin\n"
    "ends; then stdin takes the lines 'fault RULE', 'set NODE KEY VALUE', 'alarm NODE HEX',\n"
    "'clear-faults', 'power-cycle NODE', 'frames' (prints 'frames N' and the N frames\n"
    "received, escaped, one a line), 'frame-times' (the same, each frame after the time it\n"
    "arrived, in microseconds since 1970), 'silent NODE MS' (the node answers nothing for MS\n"
    "milliseconds), 'unplug' (the pty is taken away, the --link path removed: the host's end\n"
    "hangs up), 'replug' (a new pty, at the same --link path), 'stop-listening' and\n"
    "'start-listening' (with --listen: the TCP port closed, connections refused, then served\n"
    "again at the same port) and 'quit'). The line lives as long as the program: run it in the\n"
    "background or in a terminal of its own, and give --link a path to reach it by.\n"
    "  --drives N            drives on the line, 1 to 32 (default 1; nodes 1 to N)\n"
    "  --no-checksum         replies without the checksum trailer\n"
    "  --echo                hand every frame back before the reply (an echoing RS-485 adapter)\n"
    "  --time-scale X        simulated seconds per real second (default 1)\n"
    "  --fault RULE          scripted misbehaviour, [NODE/]MATCH:KIND[=ARG][#COUNT], KIND one\n"
    "                        of busy, reject=N, silent, raw=TEXT, flood=N, badsum, nocr,\n"
    "                        trail=TEXT, delay=MS, split=N[,MS], echocut=N, echobad=N,\n"
    "                        hang=N (no answer at all after N writes, until a power cycle)\n"
    "  --wire                take the time of a real line: 10 bit times per byte at the\n"
    "                        port's baud rate each way, half duplex\n"
    "  --turnaround MS       with --wire: a drive's pause before it replies (default 0.5)\n"
    "  --only-mnemonics LIST the drives answer only commands that begin with one of these\n"
    "                        mnemonics (comma-separated, as AC,DE,VE); every other frame is\n"
    "                        ignored\n"
    "  --set NODE:KEY=VALUE  a starting value of a drive (1:VE=2.5), kept as its saved\n"
    "                        settings (what it powers up with)\n"
    "  --model [NODE:]NAME   the drive's model (every node without NODE): universal (the\n"
    "                        default, every parameter), stepper or servo, whose parameters\n"
    "                        differ\n"
    "  --link PATH           a symbolic link PATH to the pty, removed at exit; refused while\n"
    "                        PATH links to a device that exists (another quorv-sim)\n"
    "  --stdin-control       take control lines on stdin\n"
    "  --listen HOST:PORT    serve the line on a TCP port instead (HOST a name, an IPv4\n"
    "                        address or [IPv6]; PORT 0 takes a free one), one client at a\n"
    "                        time; the first line is then the device path socket://HOST:PORT\n"
    "                        that the library opens it by\n"
    "  --replay FILE         answer as the drives of a recording did (quorvctl --record FILE):\n"
    "                        each frame gets the recorded reply of the next recorded frame of\n"
    "                        its address when it matches; a frame that does not is reported on\n"
    "                        stderr with both texts and answered by the model; the runs of a\n"
    "                        file of several (quorvctl --record FILE --append) follow as one\n"
    "  --fast                replay the replies at once instead of after the recorded delays\n"
    "  --strict              stop at the first frame that does not match (exit status 1)\n"
    "  --replay-port N       the port of the recording to replay, when it holds several\n"
    "  --version             print the version and exit\n"
    "Options take their value as --name VALUE or --name=VALUE.\n";

namespace {

// "HOST:PORT" with HOST a name, an IPv4 address or an IPv6 address in brackets.
bool ParseListen(const std::string& text, std::string& host, std::string& port) {
    std::size_t colon;
    // "[::1]:5000" gives host "::1" and port "5000". The brackets are needed to tell the address's
    // own colons from the one before the port, and they are not kept in the host.
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // Something must follow the bracket and it must be a colon, so "[::1]" and "[::1]5000" are
        // both refused. npos is tested first because npos + 1 would wrap to 0.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        host = text.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = text.rfind(':');
        if (colon == std::string::npos) return false;
        host = text.substr(0, colon);
    }
    port = text.substr(colon + 1);
    // An empty host is refused because the programs take an empty listenHost to mean that --listen
    // was not given. The limit of 5 characters keeps std::stoi below from overflowing.
    if (host.empty() || port.empty() || port.size() > 5) return false;
    for (const char c : port) {
        if (c < '0' || c > '9') return false;
    }
    // Refuses 65536 to 99999, the five-digit numbers that are no port. 0 passes and asks for a
    // free one.
    return std::stoi(port) <= 65535;
}

// Parses the whole text as a decimal number within min and max, or throws a UsageError that names
// the option. std::from_chars takes no leading blanks or plus sign and ignores the locale.
long WholeNumber(const std::string& option, const std::string& text, long min, long max) {
    long n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Only text that is not a number ends here. For one too large for a long, from_chars still
    // moves end past the digits, so it goes on to the range message below.
    if (text.empty() || error == std::errc::invalid_argument || end != text.data() + text.size()) {
        throw UsageError(option + ": '" + text + "' is not a whole number");
    }
    // With the limits 0 and 255, "300" gives "--replay-port: 300 is out of range (0 to 255)".
    if (error == std::errc::result_out_of_range || n < min || n > max) {
        throw UsageError(option + ": " + text + " is out of range (" + std::to_string(min) + " to " +
                         std::to_string(max) + ")");
    }
    return n;
}

// A finite number in fixed notation (no exponent), as the options of times and factors take it.
double DecimalNumber(const std::string& option, const std::string& text) {
    double x = 0;
    // In fixed notation "1e3" stops at the e, and the leftover text makes it an error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), x, std::chars_format::fixed);
    // from_chars reads "inf" and "nan" as numbers, hence the check for a finite one. Negative
    // numbers pass, and the callers set their own limits.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !std::isfinite(x)) {
        throw UsageError(option + ": '" + text + "' is not a number");
    }
    return x;
}

// One row per option: its name, the name of its value (nullptr for a switch) and what it sets.
struct OptionRow {
    std::string_view name;
    // Also decides how the option is parsed: nullptr refuses "=VALUE", while a name makes a value
    // required and appears in the message when it is missing.
    const char* value;
    // A plain function pointer, so the lambdas in the table cannot capture anything. A switch gets
    // an empty value. Refusal is by throwing UsageError.
    void (*apply)(Arguments& args, const std::string& value);
};

// A repeated option replaces its earlier value, except for --fault, --set and --model, which add
// up in the order given. Checks that involve several options wait until ParseArguments has read
// them all.
const OptionRow kOptions[] = {
    {"--drives", "N",
     [](Arguments& a, const std::string& v) {
         a.options.drives = static_cast<int>(WholeNumber("--drives", v, 1, kMaxDrives));
         // Tells Prepare not to size the line from the recording.
         a.drivesGiven = true;
     }},
    {"--no-checksum", nullptr, [](Arguments& a, const std::string&) { a.options.checksum = false; }},
    {"--echo", nullptr, [](Arguments& a, const std::string&) { a.options.echo = true; }},
    {"--wire", nullptr, [](Arguments& a, const std::string&) { a.options.wire = true; }},
    {"--turnaround", "MS",
     [](Arguments& a, const std::string& v) {
         const double x = DecimalNumber("--turnaround", v);
         // 0 is allowed here, unlike for --time-scale: it means no pause.
         if (x < 0) throw UsageError("--turnaround: " + v + " is below 0");
         a.options.turnaroundMs = x;
     }},
    {"--time-scale", "X",
     [](Arguments& a, const std::string& v) {
         const double x = DecimalNumber("--time-scale", v);
         if (!(x > 0)) throw UsageError("--time-scale: " + v + " is not above 0");
         a.options.timeScale = x;
     }},
    {"--fault", "RULE",
     [](Arguments& a, const std::string& v) {
         std::string why;
         // Parsed here only to report a bad rule with its reason. The text itself is stored, and
         // Configure passes it to the simulator.
         if (!ParseFault(v, &why)) throw UsageError("--fault '" + v + "': " + why);
         a.faults.push_back(v);
     }},
    {"--only-mnemonics", "LIST",
     [](Arguments& a, const std::string& v) {
         std::vector<std::string> known;
         // Cuts the list at its commas: "AC,DE,VE" has them at 2 and 5, so the pieces start at 0,
         // 3 and 6.
         for (std::size_t at = 0;;) {
             const std::size_t comma = v.find(',', at);
             // For the last piece comma is npos, and the huge count that results makes substr take
             // the rest of the text.
             known.push_back(v.substr(at, comma - at));
             // Catches an empty list, a doubled comma and one at either end.
             if (known.back().empty()) {
                 throw UsageError("--only-mnemonics '" + v + "' has an empty mnemonic (as AC,DE,VE)");
             }
             if (comma == std::string::npos) break;
             at = comma + 1;
         }
         a.options.onlyMnemonics = std::move(known);
     }},
    {"--set", "NODE:KEY=VALUE",
     [](Arguments& a, const std::string& v) {
         const auto setting = ParseSetting(v);
         if (!setting) throw UsageError("--set '" + v + "' is not NODE:KEY=VALUE (as 1:VE=2.5)");
         a.settings.push_back(*setting);
     }},
    {"--model", "[NODE:]NAME",
     [](Arguments& a, const std::string& v) {
         const std::size_t colon = v.find(':');
         // Node 0 stands for every node: "servo" gives 0, "2:servo" gives 2. Whether the node is
         // on this line is checked once --drives is known.
         const int node = colon == std::string::npos ? 0 : static_cast<int>(WholeNumber("--model", v.substr(0, colon), 1, quorv::sim::kMaxDrives));
         const std::string name = colon == std::string::npos ? v : v.substr(colon + 1);
         const auto names = quorv::sim::Simulator::ModelNames();
         // Checked already here so that a misspelt model is a usage error with its own message,
         // before a simulator exists.
         if (std::find(names.begin(), names.end(), name) == names.end()) {
             throw UsageError("--model '" + v + "': no model '" + name + "' (universal, stepper, servo)");
         }
         a.models.emplace_back(node, name);
     }},
    {"--link", "PATH",
     [](Arguments& a, const std::string& v) {
         // "--link=" gets this far with an empty value, which would otherwise look the same as no
         // --link at all.
         if (v.empty()) throw UsageError("--link needs a path");
         a.link = v;
     }},
    {"--replay", "FILE",
     [](Arguments& a, const std::string& v) {
         // An empty name would read as no --replay, since that is what the later checks test for.
         if (v.empty()) throw UsageError("--replay needs a file");
         a.replay = v;
     }},
    {"--fast", nullptr, [](Arguments& a, const std::string&) { a.replayOptions.fast = true; }},
    {"--strict", nullptr, [](Arguments& a, const std::string&) { a.replayOptions.strict = true; }},
    {"--replay-port", "N",
     [](Arguments& a, const std::string& v) { a.replayPort = static_cast<int>(WholeNumber("--replay-port", v, 0, 255)); }},
    {"--stdin-control", nullptr, [](Arguments& a, const std::string&) { a.stdinControl = true; }},
    {"--listen", "HOST:PORT",
     [](Arguments& a, const std::string& v) {
         if (!ParseListen(v, a.listenHost, a.listenPort)) {
             throw UsageError("--listen '" + v + "' is not HOST:PORT (as 127.0.0.1:0 or [::1]:5000)");
         }
     }},
};

Arguments ParseArguments(int argc, char** argv) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Only noted, and the parsing goes on, so a wrong option elsewhere on the line is still
        // reported in place of the help.
        if (arg == "--help" || arg == "-h") {
            args.help = true;
            continue;
        }
        if (arg == "--version") {
            args.version = true;
            continue;
        }
        // rfind with position 0 tests only the start of the text. "-x" is then called an unknown
        // option, and "file" or a lone "-" an unexpected argument.
        if (arg.rfind("--", 0) != 0) {
            throw UsageError((arg.size() > 1 && arg[0] == '-' ? "unknown option '" : "unexpected argument '") + arg + "'");
        }
        // Only the first equals sign separates, so "--set=1:VE=2.5" gives "--set" and "1:VE=2.5".
        // Without one, equals is npos and the name is the whole argument.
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
            // The next argument is taken as it stands, even if it begins with two dashes.
            value = argv[++i];
        } else {
            throw UsageError(name + " needs a value (" + row->value + ")");
        }
        row->apply(args, value);
    }
    // replayPort is below 0 as long as it was not given, because 0 is a port one can ask for.
    if (args.replay.empty() && (args.replayOptions.fast || args.replayOptions.strict || args.replayPort >= 0)) {
        throw UsageError("--fast, --strict and --replay-port belong to --replay FILE");
    }
    // Nodes count from 1 to the number of drives, whatever the order of the options.
    const auto offLine = [&](int node) { return node < 1 || node > args.options.drives; };
    // The common end of the messages below, as in "--set: node 3 is not on a line of 2 drives".
    const std::string drives = " is not on a line of " + std::to_string(args.options.drives) + " drive" +
                               (args.options.drives == 1 ? "" : "s");
    for (const Setting& s : args.settings) {
        if (offLine(s.node)) throw UsageError("--set: node " + std::to_string(s.node) + drives);
    }
    for (const auto& [node, name] : args.models) {
        // Node 0 means every node and so fits any line.
        if (node != 0 && offLine(node)) throw UsageError("--model: node " + std::to_string(node) + drives);
    }
    for (const std::string& rule : args.faults) {
        // Used without a test because the --fault row let only rules through that ParseFault
        // accepts.
        const auto fault = ParseFault(rule);
        if (fault->node != 0 && offLine(fault->node)) {
            throw UsageError("--fault '" + rule + "': node " + std::to_string(fault->node) + drives);
        }
    }
    return args;
}

// The node of a control line, 1 to the number of drives.
int ControlNode(const Simulator& sim, const std::string& text) {
    // Asks the simulator rather than the arguments, so the limit is that of the line being served,
    // also when a recording set its size.
    const int drives = sim.GetOptions().drives;
    int node = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), node);
    // Empty text, letters, trailing characters, overflow and nodes off the line all get the same
    // message, which Control prints.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || node < 1 || node > drives) {
        throw std::invalid_argument("'" + text + "' is no node of this line (1 to " + std::to_string(drives) + ")");
    }
    return node;
}

// The frame log for a test host: "frames N", then each frame on a line of its own, with a
// backslash, CR and every byte outside the printable ASCII range as \xHH. With times (one per
// frame): "frame-times N", and each frame after the time its last byte arrived, in whole
// microseconds of the system clock, so that a benchmark can set it against another program's
// clock.
void PrintFrames(const std::vector<std::string>& frames, const std::vector<FrameTimes>* times = nullptr) {
    using namespace std::chrono;
    // The arrival times are on the steady clock, which has no fixed origin, so the present
    // distance between the clocks is added to each. If the system clock is at 1000 s and the
    // steady one at 40 s, the offset is 960 s, and a frame received at 35 s is printed as 995 s.
    const auto steadyToSystem = system_clock::now().time_since_epoch() - steady_clock::now().time_since_epoch();
    std::string out = (times != nullptr ? "frame-times " : "frames ") + std::to_string(frames.size()) + "\n";
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::string& frame = frames[i];
        if (times != nullptr) {
            // A frame without a time of its own is printed with 0, which keeps the number of
            // columns the same.
            const auto at = i < times->size() ? (*times)[i].received.time_since_epoch() + steadyToSystem
                                              : system_clock::duration{};
            out += std::to_string(duration_cast<microseconds>(at).count()) + ' ';
        }
        for (const char c : frame) {
            // A plain char may be signed. Without the cast a byte from 0x80 up would be negative
            // and index kHex out of bounds.
            const auto byte = static_cast<unsigned char>(c);
            // The backslash is escaped too, as \x5C, so that a \x in the output always begins an
            // escape. A CR comes out as \x0D.
            if (byte < 0x20 || byte > 0x7E || byte == '\\') {
                constexpr const char* kHex = "0123456789ABCDEF";
                out += "\\x";
                out += kHex[byte >> 4];
                out += kHex[byte & 0x0F];
            } else {
                out += c;
            }
        }
        out += '\n';
    }
    // Written in one piece and flushed, so a host that reads through a pipe isn't left waiting for
    // the end of the list.
    std::cout << out << std::flush;
}

// The highest node whose address character the recording's frames carry.
int RecordedNodes(const Recording& recording) {
    int highest = 0;
    for (const auto& x : recording.exchanges) {
        // An empty frame has no first character to look at.
        if (x.sent.empty()) continue;
        // The position in the address table plus 1 is the node, so the first address character is
        // node 1.
        const std::size_t at = kDefaultAddresses.find(x.sent.front());
        // Characters below 0x21, the space and the control characters, are not counted as
        // addresses even if the table holds them. With no address found the result stays 0, which
        // Prepare raises to one drive.
        if (at != std::string_view::npos && static_cast<unsigned char>(x.sent.front()) >= 0x21) {
            highest = std::max(highest, static_cast<int>(at) + 1);
        }
    }
    return highest;
}

}  // namespace

// One control line from stdin; false for "quit".
bool Control(Simulator& sim, LineHooks& hooks, const std::string& line) {
    std::istringstream in(line);
    // Stays empty for a blank line, which is then passed over without a message.
    std::string word;
    in >> word;
    try {
        if (word == "quit") return false;
        if (word == "fault") {
            std::string rule;
            // The rule is the whole rest of the line, since its texts may contain spaces.
            std::getline(in >> std::ws, rule);
            sim.AddFault(rule);
        } else if (word == "clear-faults") {
            sim.ClearFaults();
        } else if (word == "power-cycle") {
            std::string nodeText;
            in >> nodeText;
            sim.PowerCycle(ControlNode(sim, nodeText));
        } else if (word == "frames") {
            PrintFrames(sim.ReceivedFrames());
        } else if (word == "frame-times") {
            // Times first: a frame that comes between the two reads has a time and is left out.
            const auto times = sim.ReceivedFrameTimes();
            auto frames = sim.ReceivedFrames();
            // With 5 times read first and 6 frames after, the sixth frame is cut off, so every
            // frame printed has its time.
            frames.resize(std::min(frames.size(), times.size()));
            PrintFrames(frames, &times);
        } else if (word == "set") {
            std::string nodeText, key, value;
            in >> nodeText >> key;
            // Only the blanks before the value are skipped: it runs to the end of the line and may
            // hold spaces.
            std::getline(in >> std::ws, value);
            if (key.empty() || value.empty()) throw std::invalid_argument("set takes NODE KEY VALUE (as set 1 VE 2.5)");
            // The value goes through DriveValueText as those of --set do in Configure, so both
            // ways of setting a value accept the same text.
            sim.SetValue(ControlNode(sim, nodeText), key, DriveValueText(key, value));
        } else if (word == "alarm") {
            std::string nodeText, hex;
            in >> nodeText >> hex;
            std::uint32_t code = 0;
            const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), code, 16);
            // "0008" gives 8. A "0x" in front is refused, because from_chars stops at the x, and
            // so is a code that does not fit 32 bits.
            if (hex.empty() || error != std::errc{} || end != hex.data() + hex.size()) {
                throw std::invalid_argument("alarm takes NODE HEX (as alarm 1 0008)");
            }
            sim.SetAlarm(ControlNode(sim, nodeText), code);
        } else if (word == "silent") {
            std::string nodeText, msText;
            in >> nodeText >> msText;
            // The initial -1 is replaced only by a number that parses. 0 is accepted, a negative
            // time is not.
            int ms = -1;
            const auto [end, error] = std::from_chars(msText.data(), msText.data() + msText.size(), ms);
            if (msText.empty() || error != std::errc{} || end != msText.data() + msText.size() || ms < 0) {
                throw std::invalid_argument("silent takes NODE MS (as silent 2 1500)");
            }
            sim.Silence(ControlNode(sim, nodeText), std::chrono::milliseconds(ms));
        } else if (word == "unplug") {
            // The hooks go first so that a relay closes its own end of the pty and drops its
            // client before the simulator takes the pty away.
            hooks.Unplugged();
            sim.Unplug();
        } else if (word == "replug") {
            // The reverse order of unplug: the new pty must exist before its path can be handed to
            // the hooks.
            sim.Replug();
            hooks.Replugged(sim.DevicePath());
        } else if (word == "stop-listening" || word == "start-listening") {
            // A hook returns false when there is no TCP port it could stop or start, as on POSIX
            // without --listen.
            if (!(word == "stop-listening" ? hooks.StopListening() : hooks.StartListening())) {
                throw std::invalid_argument(word + " belongs to --listen");
            }
        } else if (!word.empty()) {
            throw std::invalid_argument("unknown control '" + word +
                                        "' (fault RULE, clear-faults, power-cycle NODE, set NODE KEY VALUE, alarm NODE HEX, silent NODE MS, "
                                        "unplug, replug, stop-listening, start-listening, frames, frame-times, quit)");
        }
    } catch (const std::exception& e) {
        // Errors go to stderr, which leaves stdout to the device path and the frame lists that a
        // host parses. The program carries on with the next line.
        std::cerr << "quorv-sim: " << e.what() << '\n';
    }
    return true;
}

// Returns the status to exit with, or nullopt when the program should go on. In that case parsed
// is filled, and recording too if --replay was given.
std::optional<int> Prepare(int argc, char** argv, std::optional<Arguments>& parsed,
                           std::optional<Recording>& recording) {
    try {
        parsed = ParseArguments(argc, argv);
        if (!parsed->replay.empty()) {
            try {
                recording = Recording::Load(parsed->replay, parsed->replayPort);
            } catch (const std::runtime_error& e) {
                // Rethrown as a UsageError so that a file that cannot be loaded ends like a bad
                // option, with the option named and status 2.
                throw UsageError(std::string("--replay ") + e.what());
            }
            // A cutLine of 0 means no line was cut short. In a file of several runs more frames
            // may follow the cut line, so this warning counts those of the whole file, while the
            // other one speaks of the frames before it.
            if (recording->cutLine != 0 && recording->runs > 1) {
                std::fprintf(stderr,
                             "quorv-sim: warning: --replay %s: line %d is cut short (its run stopped "
                             "while it was written); it is left out, and the %zu recorded frames of "
                             "the file's %d runs are replayed\n",
                             parsed->replay.c_str(), recording->cutLine,
                             recording->exchanges.size(), recording->runs);
            } else if (recording->cutLine != 0) {
                std::fprintf(stderr,
                             "quorv-sim: warning: --replay %s: line %d is cut short (the "
                             "recording stopped while it was written: a full disk?); the %zu "
                             "recorded frames before it are replayed\n",
                             parsed->replay.c_str(), recording->cutLine,
                             recording->exchanges.size());
            }
            // A line with every node that the recording addresses, unless --drives says otherwise.
            if (!parsed->drivesGiven) parsed->options.drives = std::max(1, RecordedNodes(*recording));
        }
    } catch (const UsageError& e) {
        // Only a hint at --help is printed, since the full usage text would push the actual error
        // out of sight.
        std::fprintf(stderr, "quorv-sim: %s\nTry 'quorv-sim --help'.\n", e.what());
        return 2;
    }
    // Reached only when the whole command line was valid. The text was asked for, so it goes to
    // stdout with status 0, and --help wins over --version.
    if (parsed->help) {
        std::fputs(kUsage, stdout);
        std::fputs(kPlatformNote, stdout);
        return 0;
    }
    if (parsed->version) {
        std::printf("quorv-sim %s\n", QUORV_SIM_VERSION);
        return 0;
    }
    return std::nullopt;
}

// Must run before the replay starts and the path is printed, so that no host meets half-configured
// drives. Anything the simulator throws is left to the caller.
void Configure(Simulator& sim, const Arguments& args) {
    for (const std::string& rule : args.faults) sim.AddFault(rule);
    // Models come before the values because the models differ in their parameters.
    for (const auto& [node, name] : args.models) {
        // Node 0 runs over the whole line, a given node just once. As the entries apply in order,
        // "--model servo --model 2:stepper" leaves node 2 a stepper and the others servos.
        for (int n = node != 0 ? node : 1; n <= (node != 0 ? node : args.options.drives); ++n) sim.SetModel(n, name);
    }
    for (const Setting& s : args.settings) sim.SetValue(s.node, s.key, DriveValueText(s.key, s.value));
    // The starting values are what the drives power up with.
    for (int node = 1; node <= args.options.drives; ++node) sim.SaveParameters(node);
}

// The message for one mismatch, newline included, as both programs write it straight to stderr
// from their callbacks.
std::string MismatchText(const ReplayMismatch& m, bool strict) {
    // Node 0 marks a frame whose address could not be told.
    const std::string who = m.node == 0 ? "a frame without address" : "node " + std::to_string(m.node);
    std::string text = "quorv-sim: replay: " + who + ": the frame \"" + Printable(m.received) + "\" ";
    // Past the end of the recording there is no expected frame or line number to quote.
    if (m.endOfRecording) {
        text += "comes after the recorded frames of its address";
    } else {
        text += "does not match the recorded \"" + Printable(m.expected) + "\" (line " + std::to_string(m.line) +
                " of the recording)";
    }
    // strict only chooses the wording here. The stop itself comes from the callback that asked for
    // the text.
    text += strict ? "; stopping (--strict)\n" : "; the model answers\n";
    return text;
}

// The caller passes the number of recorded frames, while the matches and mismatches come from the
// simulator. Frames the host never got to count in neither, so the two need not add up to
// recorded.
void PrintReplaySummary(const Simulator& sim, std::size_t recorded) {
    const std::size_t mismatches = sim.ReplayMismatches().size();
    std::fprintf(stderr, "quorv-sim: replay: %zu of %zu recorded frames matched, %zu mismatch%s\n", sim.ReplayMatched(),
                 recorded, mismatches, mismatches == 1 ? "" : "es");
}

}  // namespace quorv::sim::program

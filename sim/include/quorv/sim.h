// Drive simulator: a line of Quorv drives behind a pseudo-terminal.
//
// A Simulator creates a pty, serves the drives' side of the line on its own thread and hands out
// the slave path (DevicePath()) for the library or a test to open like a serial port. It speaks
// the drives' frame, reply and checksum formats; the behaviour behind the commands is a small
// model: a parameter store, status and alarm codes, inputs and outputs, and moves that take time.
// Windows has no ptys: there the line is served on a TCP port (Options::listen, on the loopback
// interface unless told otherwise) and DevicePath() is the socket:// path by which the library
// opens it; the bytes are the same.
//
// Frames. A frame ends with CR; after a "{" the next byte is the checksum byte (it may be "{" or
// CR itself) and then CR. A first byte from 0x21 to 0x40 is an address character: node k of the
// line answers to the k-th character of kDefaultAddresses. A frame without an address character
// goes to Options::unaddressedNode. A frame for an address that no drive of the line has is
// ignored. A frame whose checksum is wrong (or with anything but CR after the checksum byte) is
// not executed and is answered "?11" (bad character) by the addressed drive.
//
// Replies. [address character] reply text ["{" checksum] CR, where the address character is
// present for addressed frames when Options::echoAddress is set and the checksum trailer when
// Options::checksum is set; the checksum covers everything before the "{", the address character
// included. Exceptions: "MN" is answered with the raw model-number byte and CR only (the library
// takes the first byte that arrives), and the fault "raw" sends its bytes as they stand.
//
// Commands. The text after the address is a two-character mnemonic and its parameters.
//   - A write ("AC25.000", "DI-400", "SD1L") is answered "%" and stored; a query of the bare
//     mnemonic answers "KEY=value" with the value text as written ("DI=-400"), except that a
//     real-valued parameter reads back in the drive's own three decimals ("AC25" and "AC25.0"
//     read "AC=25.000"). Never-written values read "0.000" for real-valued parameters, "0" for
//     the others.
//   - Indexed mnemonics (the QUORV_INDEXED rows, plus the register loads RL/RX): the first
//     character of the parameter is the index ("-" and the next character for a negative index).
//     "AD2" asks for index 2 and answers "AD2=value"; "AD25" writes 5 to index 2. A drive cannot
//     tell "AD25" (index 2, value 5) from "AD25" (plain value 25) on the wire, so a write stores
//     both readings: index 2 becomes "5" and the plain "AD" becomes "25"; likewise a one-digit
//     "AD3" is answered as the query of index 3 and also stores "3" as the plain value.
//   - Immediate readings (IA IC IQ IT IU IV ID IE IP IX, and any other row of immediate.def) are
//     answered in hexadecimal while the immediate format is H: four digits (16-bit two's
//     complement) for the scaled readings, eight digits for the counters ID IE IP IX; in decimal
//     when it is D. "IFH"/"IFD" set the format, "IF" answers "IF=H" or "IF=D". IV0 and IV1 both
//     answer with the key "IV=", the channel forms (IT2) with the plain key ("IT=").
//     IQ and IC (current), IU (bus voltage) and IT (temperature) follow a small model: 0.5 A
//     holding current while enabled, 1.8 A while moving (IQ with a ripple of a few percent), 0 A
//     disabled; 48 V less 0.6 V per ampere, with a ripple of 0.15 V; 25 °C plus 8 °C per A²,
//     reached with a time constant of 30 simulated seconds. Their channel forms answer 0.
//   - "SC" status, "AL" alarm code and "CE" as four hexadecimal digits; "OP" hexadecimal;
//     "SD", "IS" (inputs) and "IO" (outputs) in base 2 ("IS=00001010", input/output n is bit n-1);
//     "BS" decimal; "RS" answers "RS=" and status letters; "MV" the revision text without a key.
//   - Actions (rows of actions.def and commands.def, and the motion commands) answer "%".
//   - Motion: FL (by its distance, or by DI when bare), FP (to its position, or to DI), and the
//     feeds FS FM FY FC FD FO (by DI) move at VE rev/s (1 rev/s when VE is not positive) times
//     Options::stepsPerRev steps per revolution, at constant speed. Meanwhile SC has bit 4
//     (moving); at rest bit 3 (in position). IP and IE follow the position, ID counts the steps
//     of the current move, IV0/IV1 give the speed in rev/s times 60. SH, EH, HS and FH home:
//     bit 10 and bit 4 while the drive travels to 0 (at least 0.2 simulated seconds), position 0
//     afterwards. CJ jogs at JS until SJ, ST or SK. ST/STD/SM stop at once, SK/SKD also end the
//     stored program (bit 14, set by QE/QX). ME/MD set/clear bit 0; a move or jog while the motor
//     is disabled is answered "?7" (cannot process). An alarm (SetAlarm) sets bits 9 and 2;
//     AR and AX clear it. SP sets the position, EP the encoder count. IH/IL set or clear one
//     output, "IO<value>" writes them all; the Y forms act on the expansion outputs.
//   - Simulated time runs Options::timeScale times faster than real time.
//   - "SA" keeps the parameter store as the drive's saved settings; a power cycle
//     (Simulator::PowerCycle) starts the drive again from them: every value written since the
//     last SA is gone, and so are motion, registers, the alarm and a hang (see Faults). A drive
//     that was never told SA powers up with every value at its default.
//
// Models. Every drive is of one model (Simulator::SetModel, quorv-sim --model), which gives its
// model-number byte (MN), its revision (MV) and the parameters it has:
//   universal  'M', "1.07M" (the default): every parameter, every index
//   stepper    'S', "2.10S": no servo tuning (KP KI KD KE KF KK KV KC KJ VI VP PF), no channels
//              of AD AV JC MO FA FI; the homing rates HA HL HV at indexes 1 to 3
//   servo      'Z', "3.02Z": no microstep or stepper filters (MR CF CG RO LA LS SF TV VR); the
//              channel forms AD1-2 AV1-2 JC1-3 MO1-3 FA1-2 FI1-4 in place of the plain AD AV JC
//              MO FA FI; HA HL HV at indexes 1 to 3
// A command of a parameter the model lacks (the bare mnemonic of a channel-only parameter, an
// index it has not) is answered "?7" (cannot process) and not executed.
//
// Known mnemonics. With Options::onlyMnemonics the drives answer only the commands whose text
// begins with one of the mnemonics given ("AC" takes "AC" and "AC25.000", "ST" takes "ST" and
// "STD", "IV0" takes "IV0" alone); every other frame is received (ReceivedFrames) and ignored:
// no reply, no fault rule consumed, nothing executed. Without it the drives take every
// command. So a test names the mnemonics it expects from its own notes: a host that sends
// another mnemonic gets no answer, where the model (which takes its mnemonics from the
// library's tables) would have answered it.
//
// Echo. With Options::echo the line behaves like a two-wire RS-485 adapter that hands back what
// the host sends: every frame received (also one that no drive answers) is written back, byte
// for byte, before any reply.
//
// Wire. With Options::wire the line takes the time a real serial line does: every byte is 10
// bit times (start bit, 8 data bits, stop bit) at the baud rate the host set on the port (read
// from the pty's settings for every frame; 9600 when it has none), in each direction. The line
// is half duplex: bytes of the host and of the drives never travel at the same time, so a
// frame sent while a reply is on the wire follows it. A frame counts as received when its last
// byte has crossed the wire; a drive then waits Options::turnaroundMs before its reply starts,
// and each byte of the reply reaches the host as soon as it has crossed, as a UART hands over
// what it receives. An echo (Options::echo) is heard while the frame is sent and
// arrives with the frame's last byte. Fault delays and pauses come on top of the wire time;
// the time scale does not apply to it.
//
// Faults. A fault rule changes the reply to matching commands:
//     [NODE/]MATCH:KIND[=ARG][#COUNT]
//   NODE   decimal node number; without it the rule applies to every node
//   MATCH  "*" for every command, else a prefix of the command text ("AC" matches "AC" and
//          "AC25.000", "IV" matches "IV0"); a final "$" asks for the whole text ("AC$")
//   KIND   busy            reply "*" (the command is not executed)
//          reject=N        reply "?N" (not executed)
//          silent          no reply (not executed)
//          raw=TEXT        send TEXT as it stands instead of a reply (not executed); escapes
//                          \r \n \\ \xHH
//          flood=N         send N bytes of "X" instead of a reply (not executed)
//          badsum          the checksum byte is wrong (a trailer is added when replies have none)
//          nocr            the final CR is left out
//          trail=TEXT      TEXT (escapes as for raw, default "%") follows the CR
//          delay=MS        the reply waits MS milliseconds of real time
//          split=N[,MS]    the reply goes out in N writes, MS (default 5) milliseconds apart
//          echocut=N       with Options::echo: the echo of the frame stops after N bytes
//          echobad=N       with Options::echo: byte N (from 0) of the echo has its bits inverted
//                          (the two echo faults leave the reply itself as it would be)
//          hang=N          the matching commands are answered as usual until N of them were
//                          writes (commands that are no query); after the N-th write the
//                          drive answers nothing at all, and executes nothing, until it is
//                          power cycled (a drive that stops answering in the middle of a load)
//   COUNT  how many matching commands the rule acts on; without it, for ever
//   The first rule (in the order added) that matches a frame acts on it.
//
// A line that fails. Silence(node, time) makes a node deaf to its frames for a while: they are
// received and logged (ReceivedFrames) but not answered, and no fault rule or recorded reply is
// used up meanwhile (an echo of Options::echo still comes back). Unplug() takes the whole line
// away, as an unplugged USB adapter: the pty is closed, so the host's descriptor hangs up and the
// device path is gone (the link of Options::link is removed), and answers not yet sent are
// lost. Replug() brings it back as a new pty, at a new DevicePath() and, with Options::link, at
// the same link path: a host that opens the link again reaches the same drives, with their
// state, fault rules and frame log kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorv::sim {

// Address characters of nodes 1 to 32.
inline constexpr std::string_view kDefaultAddresses = "123456789:;<=>?@!\"#$%&'()*+,-./0";
inline constexpr int kMaxDrives = 32;

// Bitwise NOT of the low 8 bits of the sum of the bytes.
std::uint8_t Checksum(std::string_view bytes);

// The frame the library sends: [address] text ["{" checksum] CR. address 0 means none.
std::string MakeFrame(std::string_view text, char address = 0, bool withChecksum = true);

struct Options {
    int drives = 1;              // 1 to 32
    bool checksum = true;        // replies carry "{" and the checksum byte
    bool echoAddress = true;     // replies to addressed frames start with the address character
    int unaddressedNode = -1;    // node answering frames without address: -1 node 1 on a line of
                                 // one drive and none otherwise, 0 none, k node k
    double timeScale = 1.0;      // simulated seconds per real second
    double stepsPerRev = 20000;  // steps per revolution of the motion model
    bool hexImmediate = true;    // immediate format at start: H (true) or D
    bool echo = false;           // the line hands every frame back first (see Echo above)
    // Wire timing (see Wire below): off, the line reads and answers at once.
    bool wire = false;
    double turnaroundMs = 0.5;  // with wire: the drive's pause from a frame's end to its reply
    // The mnemonics the drives answer (see Known mnemonics above); nullopt: every command.
    std::optional<std::vector<std::string>> onlyMnemonics;
    // A symbolic link to the pty at this path ("" none), made at the start and at each Replug,
    // removed at Unplug and at the end. Refused (std::runtime_error) while the path is anything
    // but a link that leads nowhere (one left by a simulator that was killed).
    std::string link;
    // Windows only (POSIX serves a pty): the TCP address HOST:PORT that the line is served on,
    // HOST a name or an IPv4 address, PORT 0 a free one. A client that connects while another
    // is connected is closed at once; what a client left unanswered never reaches the next.
    // Wire timing counts 9600 baud there (a socket has no baud rate).
    std::string listen = "127.0.0.1:0";
};

// When the line took a frame and answered it, for tests that look at the order of exchanges.
struct FrameTimes {
    std::chrono::steady_clock::time_point received;  // the frame's last byte arrived
    // The answer's last byte was handed to the host (the epoch when nothing was sent back).
    std::chrono::steady_clock::time_point answered{};
};

enum class FaultKind {
    Busy, Reject, Silent, Raw, Flood, BadChecksum, NoCr, Trail, Delay, Split, EchoCut, EchoBad, Hang
};

struct Fault {
    int node = 0;       // 0: any node
    std::string match;  // see the fault syntax above
    FaultKind kind = FaultKind::Busy;
    int number = 0;    // reject code, flood bytes, delay ms, split pieces, writes before a hang
    int pauseMs = 5;   // pause between split pieces
    std::string text;  // raw or trailing bytes
    int count = -1;    // remaining matches, -1 for ever

    bool Matches(int frameNode, std::string_view command) const;
};

// Parses one fault rule; nullopt (and a reason in *error) when it is malformed.
std::optional<Fault> ParseFault(std::string_view rule, std::string* error = nullptr);

// Parses "NODE:KEY=VALUE" as the program's --set option takes it.
struct Setting {
    int node = 0;
    std::string key;
    std::string value;
};
std::optional<Setting> ParseSetting(std::string_view rule);

// The value text a drive keeps when key is written with valueText: a real-valued parameter in
// the drive's three decimals ("VE", "2.5" -> "2.500"; "HV2", "1" -> "1.000"), anything else as
// given. For a starting value given as a user writes it.
std::string DriveValueText(std::string_view key, std::string_view valueText);

// Replay. A recording that quorvctl --record wrote (JSON lines, docs/recording-format.md) as
// exchanges: each frame written and the bytes collected for its reply. Simulator::Replay makes
// the line answer as the recorded drives did: a frame that arrives is compared, byte for byte,
// with the next recorded frame of its address character (frames without address form a queue
// of their own). On a match the recorded bytes go back, after the recorded delay (at once with
// ReplayOptions::fast, and at once for a reply that the library collected until its execute
// time-out: one without checksum trailer, whose recorded time says nothing of the drive), and
// a recorded acceptance ("%") is also carried out by the model. A frame that does not match
// (or comes after the recorded frames of its address) is kept as a ReplayMismatch, the
// recorded frame stays the next one, and the model answers; with ReplayOptions::strict the
// line answers nothing from then on.
struct RecordedExchange {
    std::string sent;                    // the frame as the library wrote it
    std::string received;                // every byte collected for its reply; empty: none
    // From the write to the end of the collection: 0 for a reply recorded before its frame, and
    // at most the longest execute time-out (2^32 - 1 ms, the time-out compared unsigned).
    std::chrono::microseconds delay{0};
    int line = 0;                        // line of the frame in the file
};

struct Recording {
    std::vector<RecordedExchange> exchanges;  // in the order written
    // The line of the text that was cut short, 0 for none: a last line without its newline that
    // is no complete event (the recorder's disk filled up or the program was killed while it
    // wrote). It is left out, and with it a last frame whose reply it may have held.
    int cutLine = 0;
    // The runs of the text: each begins with its header (quorvctl --record FILE --append adds
    // a run after those FILE holds); their exchanges follow each other as one. A run cut short
    // before the next one began loses its last line and last frame, as at the end of the text.
    int runs = 0;
    // The traffic of one port (port -1: the only port in the text). Throws std::runtime_error
    // naming the line for a text that is no recording, and when port -1 meets several ports;
    // a line cut short is an error anywhere but at the end (see cutLine).
    static Recording Parse(std::string_view text, int port = -1);
    static Recording Load(const std::string& path, int port = -1);  // messages name the file
};

struct ReplayOptions {
    bool fast = false;    // replies at once instead of after the recorded delay
    bool strict = false;  // the first mismatch stops the line
};

struct ReplayMismatch {
    int node = 0;                 // the node of the frame's address character; 0 for none
    std::string received;         // the frame that arrived
    std::string expected;         // the recorded frame it was compared with
    bool endOfRecording = false;  // no recorded frame was left for the address
    int line = 0;                 // line of the expected frame in the file
};

// Bytes as the simulator's messages show them: printable ASCII as it is, CR as \r, every other
// byte (and the backslash) as \xNN.
std::string Printable(std::string_view bytes);

class Simulator {
public:
    // Creates the pty and starts serving it; throws std::system_error when the pty cannot be
    // made and std::invalid_argument for options out of range.
    explicit Simulator(Options options = {});
    ~Simulator();  // stops the thread and closes the pty
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // The slave side, e.g. /dev/pts/7 (on Windows socket://127.0.0.1:PORT). Replug changes it
    // (read it on the thread that replugs, or after).
    const std::string& DevicePath() const;
    const Options& GetOptions() const;
    char AddressOf(int node) const;

    // Fault rules. AddFault(rule) throws std::invalid_argument for a malformed rule.
    void AddFault(const Fault& fault);
    void AddFault(std::string_view rule);
    void ClearFaults();

    // Every frame received, byte-exact (address, text, "{", checksum, CR), oldest first.
    std::vector<std::string> ReceivedFrames() const;
    void ClearReceivedFrames();
    // For each frame of ReceivedFrames, in the same order, when it came and was answered.
    std::vector<FrameTimes> ReceivedFrameTimes() const;
    // Waits until at least count frames have been received (since the last clear).
    bool WaitForFrames(std::size_t count, std::chrono::milliseconds timeout) const;

    // The failing line (see A line that fails above). Silence: from now for `duration` (0 ends
    // a silence); a node outside the line throws std::out_of_range. Unplug and Replug return once
    // the line is away or back; each does nothing when the line is already so. Replug throws
    // std::system_error when no pty can be made and std::runtime_error when the link is refused.
    void Silence(int node, std::chrono::milliseconds duration);
    void Unplug();
    void Replug();
    bool Plugged() const;

    // Drive state. Nodes count from 1; a node outside the line throws std::out_of_range.
    // SetValue stores a value text exactly as given, under the key a query reads ("AC", "AD2",
    // "DI"), so that any reply text can be served (a real keeps its digits, unlike a write);
    // for keys the drive computes (SC, AL, IP, IE, ID, IX, IV, IS, IO, RS, MV, IF and the other
    // immediate readings) the stored text is reported instead until ClearValue.
    void SetValue(int node, std::string_view key, std::string_view valueText);
    void ClearValue(int node, std::string_view key);
    // The value text a query of queryText would report, after its key ("AC" -> "25.000",
    // "SC" -> "0009", "IV0" -> "0000"); for "MV" the revision, for "MN" the model byte.
    std::string Value(int node, std::string_view queryText) const;

    void SetModelNumber(int node, std::uint8_t model);
    void SetRevision(int node, std::string_view revision);
    // The drive becomes one of the models (see Models above): its model byte, revision and
    // parameters. Throws std::invalid_argument for a name that is none of ModelNames().
    void SetModel(int node, std::string_view name);
    static std::vector<std::string> ModelNames();
    // As "SA": the parameter store becomes the saved settings. A power cycle brings the saved
    // settings back (see Commands above) and ends a hang.
    void SaveParameters(int node);
    void PowerCycle(int node);
    bool Hung(int node) const;  // the drive stopped answering (fault hang)
    void SetInputs(int node, std::uint32_t mask, bool expansion = false);
    void SetOutputs(int node, std::uint32_t mask, bool expansion = false);
    std::uint32_t Outputs(int node, bool expansion = false) const;
    void SetAlarm(int node, std::uint32_t alarmCode);  // 0 clears the alarm
    void SetEnabled(int node, bool enabled);
    std::uint32_t StatusCode(int node) const;
    std::int64_t Position(int node) const;
    void SetPosition(int node, std::int64_t position);
    bool IsMoving(int node) const;
    // Waits until the node's move, homing run or jog has ended.
    bool WaitForStop(int node, std::chrono::milliseconds timeout) const;

    // Replay of a recording from now on (see Replay above); replaces an earlier one.
    void Replay(const Recording& recording, ReplayOptions options = {});
    // Called on the simulator's thread for each mismatch, after the line has answered; it must
    // not call the Simulator. Replaces an earlier handler (nullptr: none).
    void OnReplayMismatch(std::function<void(const ReplayMismatch&)> handler);
    std::vector<ReplayMismatch> ReplayMismatches() const;
    std::size_t ReplayMatched() const;    // recorded frames matched so far
    std::size_t ReplayRemaining() const;  // recorded frames not yet matched
    bool ReplayStopped() const;           // strict, and a frame did not match

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorv::sim

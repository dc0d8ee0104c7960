// quorvctl on lines of the field, as a process: --trace shows the traffic, a failed Open says
// which device and why.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../fake_sysfs.h"
#include "process.h"
#include "quorv/sim.h"
#include "sim_frames.h"

namespace {

using namespace quorv::testing;
using quorv::sim::Simulator;

// As the trace prints bytes: printable ASCII as it is, CR as \r, the rest as \xNN.
std::string Escaped(const std::string& bytes) {
    // Turns raw frame bytes into the text the trace shows, so the expected side of a comparison
    // can be built from what the simulator received or sent. The backslash is escaped too, so a
    // real backslash byte shows as \x5C and can't be mistaken for the start of an escape.
    std::string out;
    for (const char c : bytes) {
        // Through unsigned char, because a plain char may be signed: byte 0xFF would then be -1,
        // print as eight hex digits and not fit the buffer as \xFF does.
        const auto b = static_cast<unsigned char>(c);
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", b);
        // CR is tested first, since it is below 0x20 and would otherwise come out as \x0D. For
        // example, the bytes V, E, CR give VE\r, and 0x0A gives \x0A.
        out += b == '\r' ? std::string("\\r") : (b >= 0x20 && b < 0x7F && b != '\\') ? std::string(1, c) : hex;
    }
    return out;
}

// One run covers the three outcomes of an exchange: an acknowledged set, a query with a value, and
// a command left unanswered. The expected trace is built from the frames the simulator recorded,
// so the test compares two independent views of the same traffic.
TEST(QuorvctlTrace, PrintsEveryFrameAndReplyWithTimeStampAndPort) {
    quorv::sim::Options options;
    options.drives = 2;
    Simulator sim(options);
    // The fault makes the third command time out, which ends the run with exit code 1 while the
    // first two replies have already been printed.
    sim.AddFault("XX:silent");
    const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "--port", "7", "--node",
                                        "2", "--timeout", "30", "--trace", "send", "VE12.5", "VE", "XX"});
    ASSERT_EQ(r.exitCode, 1) << Describe(r);  // XX is silent: the drive does not answer
    EXPECT_EQ(r.out, "%\nVE=12.500\n") << "the trace goes to stderr only";
    const std::vector<std::string> frames = sim.ReceivedFrames();
    // After the failure quorvctl asks node 2 for its model, for the hint it gives.
    ASSERT_EQ(frames.size(), 4u);
    // The recorded frames are VE12.5, VE, XX and then this one, so index 3 is the query quorvctl
    // adds by itself after the failure.
    EXPECT_EQ(frames[3], quorv::sim::MakeFrame("MN", '2'));
    // One reply for each command sent, in order. The empty string marks the silent XX and is
    // matched below against the trace's "(nothing)".
    const std::string replies[] = {quorv::sim::MakeFrame("%", '2'), quorv::sim::MakeFrame("VE=12.500", '2'), ""};
    const std::vector<std::string> lines = Lines(r.err);
    // Two lines for each of three exchanges. Only a lower bound, because the error text and the
    // later model query add further lines.
    ASSERT_GE(lines.size(), 6u) << r.err;
    // The first capture is the direction, the second the escaped bytes up to the end of the line.
    // The time is checked for its shape only, as its value differs on each run.
    const std::regex stamp(R"(^\d\d:\d\d:\d\d\.\d\d\d port 7 (->|<-) (.*)$)");
    for (std::size_t i = 0; i < 3; ++i) {
        std::smatch sent, received;
        ASSERT_TRUE(std::regex_match(lines[2 * i], sent, stamp)) << lines[2 * i];
        ASSERT_TRUE(std::regex_match(lines[2 * i + 1], received, stamp)) << lines[2 * i + 1];
        EXPECT_EQ(sent[1], "->");
        EXPECT_EQ(sent[2], Escaped(frames[i]));
        EXPECT_EQ(received[1], "<-");
        EXPECT_EQ(received[2], replies[i].empty() ? "(nothing)" : Escaped(replies[i]));
    }
    EXPECT_NE(r.err.find("error 102: Drive did not respond."), std::string::npos) << r.err;
}

TEST(QuorvctlTrace, EscapesEveryByteThatIsNotPrintable) {
    Simulator sim;
    // The doubled backslashes leave the escapes for the simulator to decode. The reply becomes a,
    // one backslash, b, 0x01, 0xFF, LF and CR, which covers the backslash, control bytes, a byte
    // above ASCII and the CR that has its own short form.
    sim.AddFault("ZZ:raw=a\\\\b\\x01\\xFF\\n\\r");
    const ProcessResult r = RunProcess(
        {QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "--timeout", "30", "--trace", "send", "ZZ"});
    // The leading " <- " ties the match to the reply line, and the closing newline shows that
    // nothing follows the escaped CR.
    EXPECT_NE(r.err.find(" <- a\\x5Cb\\x01\\xFF\\x0A\\r\n"), std::string::npos) << r.err;
}

// The trace goes to stderr through a writer of its own, so a stderr that takes nothing (a pipe
// nobody reads, a paused terminal) never holds the line. 12000 commands all go out while the
// pipe is left unread; read afterwards, the trace has its lines in order, with a line where
// lines were dropped that says how many, and the lines and the dropped ones add up to every
// frame and reply.
TEST(QuorvctlTrace, AStderrThatTakesNothingNeverHoldsTheLine) {
    constexpr int kSends = 12000;
    Simulator sim;
    std::vector<std::string> args{"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/null", QUORVCTL_PROGRAM, "--device",
                                  sim.DevicePath(), "--timeout", "200", "--trace", "send"};
    for (int i = 1; i <= kSends; ++i) args.push_back("DI" + std::to_string(i));
    Child child(args);
    ASSERT_GT(child.ShrinkErrorPipe(), 0);
    EXPECT_TRUE(sim.WaitForFrames(kSends, std::chrono::seconds(30)))
        << sim.ReceivedFrames().size() << " frames reached the drive; stderr holds " << child.ErrorBytesWaiting();
    const ProcessResult r = child.Wait(std::chrono::seconds(30));
    ASSERT_EQ(r.exitCode, 0) << "exit " << r.exitCode << (r.timedOut ? " (timed out)" : "");
    const std::regex sent(R"(^\d\d:\d\d:\d\d\.\d\d\d port 1 -> DI(\d+)\{.*\\r$)");
    const std::regex received(R"(^\d\d:\d\d:\d\d\.\d\d\d port 1 <- %\{.*\\r$)");
    const std::regex dropped(R"(^quorvctl: (\d+) trace lines? dropped: stderr did not take them in time$)");
    long printed = 0, droppedLines = 0, last = 0;
    int notices = 0;
    for (const std::string& line : Lines(r.err)) {
        std::smatch m;
        if (std::regex_match(line, m, dropped)) {
            droppedLines += std::stol(m[1]);
            ++notices;
            continue;
        }
        if (std::regex_match(line, m, sent)) {
            ASSERT_GT(std::stol(m[1]), last) << "out of order: " << line;
            last = std::stol(m[1]);
        } else {
            ASSERT_TRUE(std::regex_match(line, received)) << line;
        }
        ++printed;
    }
    EXPECT_GE(notices, 1) << "no line was dropped: the test filled less than the queue";
    EXPECT_EQ(printed + droppedLines, 2L * kSends);
}

// A move under --trace whose stderr is full and unread: the polls go on, Ctrl-C stops the drive
// at once, and the tool ends with 130 once stderr is read.
TEST(QuorvctlTrace, CtrlCStopsAMoveWhileStderrTakesNothing) {
    Simulator sim;
    Child child({QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "--timeout", "200", "--trace", "move", "--rel",
                 "100000000", "--vel", "1"});
    const int pipe = child.ShrinkErrorPipe();
    ASSERT_GT(pipe, 0);
    ASSERT_TRUE(WaitUntilMoving(sim));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (child.ErrorBytesWaiting() < pipe - 200 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(child.ErrorBytesWaiting(), pipe - 200);
    // Some hundreds of bytes of trace more than the pipe takes.
    EXPECT_TRUE(sim.WaitForFrames(sim.ReceivedFrames().size() + 20, std::chrono::seconds(10))) << "the polls stopped";
    child.Signal(SIGINT);
    const auto stopBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Received(sim, "ST") && std::chrono::steady_clock::now() < stopBy) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(Received(sim, "ST")) << "no STOP while stderr was unread";
    EXPECT_FALSE(sim.IsMoving(1));
    const ProcessResult r = child.Wait(std::chrono::seconds(10));
    EXPECT_EQ(r.exitCode, 130) << Describe(r);
    EXPECT_NE(r.err.find(" -> ST"), std::string::npos) << "the STOP's frame in the trace";
}

// quorv-sim --echo hands every frame back; quorvctl --echo takes the echo off again. Without it,
// what was taken for the reply is the frame sent, and quorvctl says so.
TEST(QuorvctlEcho, TakesTheEchoOfAnEchoingLineOff) {
    // The simulator runs as its own process here, so its --echo option is tested along with
    // quorvctl. Its first output line is the path of the pty, which must be read before any
    // quorvctl run can be given a device.
    quorv::testing::Child sim({QUORV_SIM_PROGRAM, "--echo"});
    const std::string pty = sim.ReadLine(std::chrono::seconds(10));
    ASSERT_FALSE(pty.empty());
    const std::string hint =
        "quorvctl: hint: the line hands back every frame sent (an echo, as a two-wire RS-485 adapter gives it), "
        "and the echo was taken for the drive's reply; --echo takes the echo off each reply\n";
    const ProcessResult echoed = RunProcess({QUORVCTL_PROGRAM, "--device", pty, "--timeout", "30", "send", "VE2.5", "VE"});
    EXPECT_EQ(echoed.exitCode, 0) << Describe(echoed);
    EXPECT_EQ(echoed.out, "VE2.5\nVE\n") << "without --echo the echo passes for the reply";
    // The whole of stderr is compared: each command gets its own message followed by the hint, so
    // the hint appears twice for two commands. The exit code stays 0, since send did get a reply
    // each time.
    EXPECT_EQ(echoed.err, "quorvctl: send: the reply to VE2.5 is the command itself\n" + hint +
                              "quorvctl: send: the reply to VE is the command itself\n" + hint);
    // Unlike send, get has to read a number out of the reply. The echoed VE carries none, so the
    // same line that gave send exit code 0 fails here with error 103.
    const ProcessResult get = RunProcess({QUORVCTL_PROGRAM, "--device", pty, "--timeout", "30", "get", "VE"});
    EXPECT_EQ(get.exitCode, 1) << Describe(get);
    EXPECT_NE(get.err.find("ReadVelocity failed: error 103"), std::string::npos) << get.err;
    EXPECT_NE(get.err.find("\n" + hint), std::string::npos) << get.err;
    // The same commands on the same line, now with the echo removed: what remains is the drive's
    // own acknowledgement and value, and stderr stays empty because there is nothing to hint at.
    const ProcessResult r =
        RunProcess({QUORVCTL_PROGRAM, "--device", pty, "--timeout", "30", "--echo", "send", "VE2.5", "VE"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_EQ(r.out, "%\nVE=2.500\n");
    EXPECT_EQ(r.err, "");
}

// scan on an echoing line: the echo of MN begins with the address character, so without the
// echo recognised every node would pass for a drive whose model is that character.
TEST(QuorvctlEcho, ScanCountsNoEchoAsADrive) {
    quorv::sim::Options options;
    options.echo = true;
    Simulator sim(options);
    const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "--timeout", "30", "scan"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    EXPECT_EQ(r.out.find("answered"), std::string::npos) << r.out;
    // The spaces around the 1 match a row of the scan table for node 1, not a digit elsewhere in
    // the output.
    EXPECT_EQ(r.out.find("   1  "), std::string::npos) << "the echo counted as node 1\n" << r.out;
    // An exact comparison, so the message must come for node 1 only and the hint once, with no
    // repetition for further nodes.
    EXPECT_EQ(Lines(r.err), (std::vector<std::string>{
                                "quorvctl: scan: node 1's answer to ReadModelRevision began with the frame sent, byte "
                                "for byte: no drive counted",
                                "quorvctl: hint: the line hands back every frame sent (an echo, as a two-wire RS-485 "
                                "adapter gives it), and the echo was taken for the drive's reply; --echo takes the "
                                "echo off each reply"}));
    // The same simulator scanned with the echo taken off: now its one drive is found, which shows
    // that the failure above came from the echo and not from a missing drive.
    const ProcessResult suppressed =
        RunProcess({QUORVCTL_PROGRAM, "--device", sim.DevicePath(), "--timeout", "30", "--echo", "scan"});
    EXPECT_EQ(suppressed.exitCode, 0) << Describe(suppressed);
    EXPECT_NE(suppressed.out.find("1 node answered"), std::string::npos) << suppressed.out;
}

// ---- ports -------------------------------------------------------------------------------------

TEST(QuorvctlPorts, ListsThePortsOfTheSystemAsATable) {
    // The tree must be declared before the roots that are built from it, so that it also outlives
    // them: locals are destroyed in reverse order.
    const quorv::testing::FakeSysfs tree;
    const quorv::testing::ListingRoots roots(tree);
    const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "ports"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const std::string d = tree.DevRoot();
    // The list fixes both layout and order. ttyUSB2 comes before ttyUSB10, so numbers sort by
    // value, not by character. Details a port lacks are left out: ttyS0 has no usb or alias line,
    // ttyUSB10 no alias, and a latency appears only where the driver is ftdi_sio.
    const std::vector<std::string> expected{
        d + "/ttyACM0  Pico, Raspberry Pi",
        "    usb 2e8a:000a  serial E6605838  driver cdc_acm",
        "    alias " + d + "/serial/by-id/usb-Raspberry_Pi_Pico_E6605838-if00",
        d + "/ttyS0  (no description)",
        "    driver serial",
        d + "/ttyUSB0  FT232R USB UART, FTDI",
        "    usb 0403:6001  serial A50285BI  driver ftdi_sio  latency 1 ms",
        "    alias " + d + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
        d + "/ttyUSB2  CP2102 USB to UART Bridge Controller, Silicon Labs",
        "    usb 10c4:ea60  serial 0001  driver cp210x",
        "    alias " + d + "/serial/by-path/pci-0000:00:14.0-usb-0:3.1.2:1.0-port0",
        d + "/ttyUSB10  Quad RS232-HS C, FTDI",
        "    usb 0403:6011  serial FT4QUAD  driver ftdi_sio  latency 16 ms",
    };
    EXPECT_EQ(Lines(r.out), expected);
}

TEST(QuorvctlPorts, JsonHasOneObjectPerPortWithNullWhereUnknown) {
    const quorv::testing::FakeSysfs tree;
    const quorv::testing::ListingRoots roots(tree);
    const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "ports", "--json"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    const std::string d = tree.DevRoot();
    const std::vector<std::string> lines = Lines(r.out);
    // An opening bracket, one line for each of five ports, and a closing bracket. Ports keep the
    // order of the table, so index 2 is ttyS0 and index 3 is ttyUSB0.
    ASSERT_EQ(lines.size(), 7u) << r.out;
    EXPECT_EQ(lines.front(), "[");
    EXPECT_EQ(lines.back(), "]");
    // Unknown values are a bare null and not an empty string or a missing key, so a reader finds
    // the same keys in every object.
    EXPECT_EQ(lines[2], "  {\"device\": \"" + d + "/ttyS0\", \"alias\": null, \"description\": null, "
                        "\"manufacturer\": null, \"vid_pid\": null, \"serial_number\": null, \"driver\": \"serial\", "
                        "\"latency_ms\": null},");
    EXPECT_EQ(lines[3], "  {\"device\": \"" + d + "/ttyUSB0\", \"alias\": \"" + d +
                            "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\", \"description\": "
                            "\"FT232R USB UART\", \"manufacturer\": \"FTDI\", \"vid_pid\": \"0403:6001\", "
                            "\"serial_number\": \"A50285BI\", \"driver\": \"ftdi_sio\", \"latency_ms\": 1},");
    EXPECT_EQ(r.out.find("ttyS1"), std::string::npos) << "the legacy port without a UART";

    // An existing but empty class directory means a computer without ports: that is a success with
    // an empty array. The root that doesn't exist, further down, is a failure, so a script can
    // tell the two apart.
    std::filesystem::create_directories(tree.SysRoot() + "/empty/class/tty");  // no ttys there
    // Set in this process for the child to inherit, so it has to come before RunProcess.
    setenv("QUORV_SYSFS_ROOT", (tree.SysRoot() + "/empty").c_str(), 1);
    const ProcessResult none = RunProcess({QUORVCTL_PROGRAM, "ports", "--json"});
    EXPECT_EQ(none.exitCode, 0) << Describe(none);
    EXPECT_EQ(none.out, "[]\n");
    setenv("QUORV_SYSFS_ROOT", (tree.SysRoot() + "/missing").c_str(), 1);
    const ProcessResult unreadable = RunProcess({QUORVCTL_PROGRAM, "ports"});
    EXPECT_EQ(unreadable.exitCode, 1) << Describe(unreadable);
    EXPECT_NE(unreadable.err.find("ListSerialPorts failed"), std::string::npos) << unreadable.err;
}

// One way for Open to fail and the lines expected for it. The test turns device into a real path,
// runs quorvctl on it and compares stderr with the Open line plus these lines.
struct OpenCase {
    const char* what;
    // PTY and BUSY are not file names but select the simulator's pty, BUSY with a lock held on it.
    // An empty string is the temporary directory itself.
    std::string device;  // relative to a temporary directory unless absolute
    const char* baud;
    std::vector<std::string> lines;  // after the Open line; DEVICE stands for the path
};

// Carries no state of its own; it only gives the parameterised test its type of case.
class QuorvctlOpenFailure : public ::testing::TestWithParam<OpenCase> {};

TEST_P(QuorvctlOpenFailure, SaysWhichDeviceAndWhy) {
    const OpenCase& c = GetParam();
    TempDir dir;
    Simulator sim;
    const bool pty = c.device == "PTY" || c.device == "BUSY";
    const std::string device = pty                     ? sim.DevicePath()
                               : c.device.empty()        ? dir.Path()
                               : c.device.front() == '/' || c.device.find("://") != std::string::npos
                                   ? c.device
                                   : dir.Path() + "/" + c.device;
    // Another program holds the device (exclusive use, as every careful opener asks for it).
    const int holder = c.device == "BUSY" ? open(device.c_str(), O_RDWR | O_NOCTTY) : -1;
    if (holder >= 0) {
        ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "--device", device, "--baud", c.baud, "get", "VE"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    std::vector<std::string> expected{"quorvctl: get: Open(" + device + ", " + c.baud +
                                      ") failed: error 100: Fail to open serial port."};
    for (std::string line : c.lines) expected.push_back("quorvctl: " + std::regex_replace(line, std::regex("DEVICE"), device));
    EXPECT_EQ(Lines(r.err), expected);
    EXPECT_TRUE(sim.ReceivedFrames().empty());
    if (holder >= 0) close(holder);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, QuorvctlOpenFailure,
    ::testing::Values(
        OpenCase{"missing", "ttyUSB9", "9600",
                 {"DEVICE: No such file or directory", "hint: 'quorvctl ports' lists the serial ports of this computer"}},
        // A rate outside the standard list never reaches the device: quorvctl refuses it as a
        // usage error first (cli_test); the library's reason for a refused rate is tested on a pty.
        OpenCase{"directory", "", "9600", {"DEVICE: Is a directory"}},
        // A server path goes to the library as it is; its refusal names the forms it takes.
        OpenCase{"unknown_scheme", "tcp://127.0.0.1:4000", "9600",
                 {"DEVICE: the scheme tcp:// is none of the library's: socket://HOST:PORT (raw TCP) or "
                  "rfc2217://HOST:PORT (RFC 2217)"}},
        OpenCase{"malformed_server", "SOCKET://127.0.0.1", "9600",
                 {"DEVICE: not a server path: socket://HOST:PORT (raw TCP) or rfc2217://HOST:PORT (RFC 2217), "
                  "HOST a name, an IPv4 address or [IPv6]"}},
        OpenCase{"no_terminal", "/dev/null", "9600", {"DEVICE: not a serial device (Inappropriate ioctl for device)"}},
        OpenCase{"busy", "BUSY", "9600",
                 {"DEVICE: Device or resource busy (held by another program)",
                  "hint: 'fuser -v DEVICE' (or 'lsof DEVICE') shows the program that holds it"}}),
    [](const auto& row) { return std::string(row.param.what); });

// The forms of a server path in quorvctl's help are the rows of the library's table of
// transports, each with what it carries.
TEST(QuorvctlHelp, DeviceNamesEveryTransportOfTheLibrary) {
    const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "--help"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
    std::string device;
    for (const std::string& line : Lines(r.out)) {
        if (line.rfind("  --device PATH", 0) == 0) device = line;
    }
    ASSERT_FALSE(device.empty()) << r.out;
    int rows = 0;
#define QUORV_TRANSPORT(prefix, connectionOn, usage) \
    ++rows;                                          \
    EXPECT_NE(device.find(usage), std::string::npos) << usage << " in " << device;
#include "net/transports.def"
    EXPECT_GE(rows, 2);
}

// A server whose name does not resolve: said as such, not as a host without a route.
TEST(QuorvctlOpenFailure, AServerNameThatDoesNotResolveIsNamedAsSuch) {
    // The top-level domain .invalid is reserved never to resolve, so the test needs no network and
    // can't hit a real host.
    const std::string device = "socket://nosuchhost.invalid:4000";
    const ProcessResult r = RunProcess({QUORVCTL_PROGRAM, "--device", device, "get", "VE"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 3u) << r.err;
    // rfind with position 0 tests for a prefix. The text after the parenthesis is left open,
    // because the resolver's wording differs between systems.
    EXPECT_EQ(lines[1].rfind("quorvctl: " + device + ": the name nosuchhost.invalid does not resolve (", 0), 0u)
        << r.err;
    EXPECT_EQ(lines[2], "quorvctl: hint: check the server's name, or give its IP address");
}

// A user who may not open the device: its real owner and mode, and what to do about them. Needs
// root to make the device and to act as another user.
struct PermissionCase {
    const char* name;
    mode_t mode;
    const char* group;  // of the device
    std::string hint;   // DEVICE for its path
};

// Like the fixture above, only a carrier for the case type; the set-up stays in the test body
// because it may have to skip.
class QuorvctlPermission : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(QuorvctlPermission, NamesOwnerModeAndTheWayIn) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    // A trial run with the same options as the real one: root inside a container may lack the
    // right to change ids, and that should skip the test, not fail it. Clearing the groups
    // matters, as an inherited group could otherwise grant access.
    if (RunProcess({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/true"}).exitCode != 0) {
        GTEST_SKIP() << "this system does not let root act as another user";
    }
    const PermissionCase& c = GetParam();
    // The lookup is by name because group numbers differ between systems. The result lies in
    // storage the C library reuses, so it must be used before another group lookup.
    const struct group* group = getgrnam(c.group);
    if (group == nullptr) GTEST_SKIP() << "no group " << c.group << " here";
    TempDir dir;
    // The other user has to pass through the directory. Otherwise the directory would be the cause
    // of the refusal, and the owner and mode of the device couldn't be read for the hint.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    const std::string device = dir.Path() + "/ttyUSB0";
    // An ordinary file is enough, because permission is refused at open, before it matters whether
    // the file is a terminal.
    std::ofstream(device).put('\n');
    ASSERT_EQ(chown(device.c_str(), 0, group->gr_gid), 0);
    // Set explicitly, since the mode given at creation depends on the umask. User 65534 is neither
    // owner nor in the group, so the last octal digit decides: 0 in 0660 means no access.
    ASSERT_EQ(chmod(device.c_str(), c.mode), 0);
    const ProcessResult r = RunProcess({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                        QUORVCTL_PROGRAM, "--device", device, "get", "VE"});
    EXPECT_EQ(r.exitCode, 1) << Describe(r);
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 3u) << r.err;
    EXPECT_EQ(lines[1], "quorvctl: " + device + ": Permission denied");
    // The hint is the text searched, not the replacement format, so the $USER in it comes through
    // unchanged.
    EXPECT_EQ(lines[2], "quorvctl: " + std::regex_replace(c.hint, std::regex("DEVICE"), device));
}

// The three cases lead to different advice: a group other than root with access can be joined,
// while the root group, or a mode that shuts out every group, calls for a udev rule. Mode 0660
// reads as 6, 6, 0, hence rw-rw----.
INSTANTIATE_TEST_SUITE_P(
    Owners, QuorvctlPermission,
    ::testing::Values(
        PermissionCase{"group_dialout", 0660, "dialout",
                       "hint: DEVICE belongs to root:dialout with mode 0660 (rw-rw----): join the group dialout with "
                       "'sudo usermod -aG dialout $USER' and log in again"},
        PermissionCase{"group_root", 0660, "root",
                       "hint: DEVICE belongs to root:root with mode 0660 (rw-rw----): only root and the group root "
                       "may use it; a udev rule with GROUP=\"dialout\", MODE=\"0660\" gives it to the group dialout "
                       "(then join that group), or run as root"},
        PermissionCase{"nobody", 0000, "root",
                       "hint: DEVICE belongs to root:root with mode 0000 (---------): no group may use it; a udev "
                       "rule with GROUP=\"dialout\", MODE=\"0660\" gives it to the group dialout (then join that "
                       "group), or run as root"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace

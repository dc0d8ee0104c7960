// The simulator seen from the host's side of a real pty: frames written with plain POSIX calls,
// replies read back byte by byte.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "quorv/sim.h"

// Checks the simulator from outside: most tests send framed commands over a pseudo-terminal and
// compare the raw reply bytes with what MakeFrame builds, while calls on the Simulator object
// plant values and faults and read the drives' state back. Host is the client end, SimTest pairs
// one Host with one Simulator, and Motion adds a sped-up clock. Program instead spawns the
// standalone executable and steers it through its stdin and stdout pipes. A few tests need no line
// and call the fault-rule and recording parsers directly. Tests of absent replies wait out a fixed
// quiet time, so a simulator must be running and the host open before the first frame goes out.
extern char** environ;

namespace quorv::sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough for a busy machine. A passing test seldom spends it, because the reading loop stops
// as soon as its predicate accepts the bytes.
constexpr auto kReplyTimeout = 2000ms;  // only an upper bound: complete replies end the wait
// Spent in full by each Quiet() call, so a test that expects silence several times pays 100 ms for
// each. It must stay well below the silences and delays that tests set up, such as the 500 ms
// silence further down.
constexpr auto kQuietTimeout = 100ms;   // how long a reply that should not come is awaited

// A complete reply: CR after the checksum byte when there is a "{", else a final CR.
bool Complete(const std::string& s) {
    // The first mark is the one that counts, since the checksum byte after it may itself be a
    // mark. With the mark at index m, the checksum is at m+1 and the CR at m+2, hence the size of
    // at least m+3. For "DI14{" followed by a checksum byte equal to CR, the size is only m+2, so
    // that CR is not taken for the end of the frame.
    const std::size_t mark = s.find('{');
    if (mark != std::string::npos) return s.size() >= mark + 3 && s.back() == '\r';
    return !s.empty() && s.back() == '\r';
}

// The host end: opened as the library opens a serial device.
class Host {
public:
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_NONBLOCK makes
    // read() return instead of waiting, as Read() does its waiting in poll(). A failed open leaves
    // fd_ negative and ok() false, so a test has to check ok() before it sends.
    explicit Host(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        if (fd_ < 0) return;
        // Both locks must be had for ok() to be true. LOCK_NB makes a second opener fail at once
        // instead of hanging the test. When the lock is refused the descriptor stays open and the
        // destructor closes it.
        ok_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0 && ::ioctl(fd_, TIOCEXCL) == 0;
    }
    // The exclusive flag belongs to the tty and not to this descriptor. It is taken off before the
    // close, because the simulator keeps the pty alive and the flag would otherwise still be set
    // for the next opener.
    ~Host() {
        if (fd_ < 0) return;
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
    // The descriptor has one owner. A copy would close it a second time, perhaps after the number
    // had been given to another file.
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    bool ok() const { return ok_; }
    // The baud rate of the line, as Open sets it.
    void SetBaud(speed_t speed) {
        // The present settings are read first and then changed, so that only raw mode and the
        // speed differ. Raw mode matters to the bytes: a cooked tty could translate CR or act on
        // control characters inside a frame. An assertion that fails here returns from SetBaud
        // alone; the test is marked failed but goes on.
        termios tio{};
        ASSERT_EQ(::tcgetattr(fd_, &tio), 0);
        ::cfmakeraw(&tio);
        ASSERT_EQ(::cfsetspeed(&tio, speed), 0);
        ASSERT_EQ(::tcsetattr(fd_, TCSANOW, &tio), 0);
    }

    // write() may take only part of the bytes, so the rest is offered again until the view is
    // empty. An empty view sends nothing. A write that returns 0 or an error ends the loop with a
    // failed assertion.
    void Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
            ASSERT_GT(put, 0);
            bytes.remove_prefix(static_cast<std::size_t>(put));
        }
    }
    // Collects bytes until the predicate accepts them or the time is up, and returns what came in
    // either case, so a time-out shows as a short or empty string. The predicate sees the whole
    // text after each chunk, not after each byte; if two replies arrive together, both are in the
    // result.
    std::string Read(const std::function<bool(const std::string&)>& done,
                     std::chrono::milliseconds timeout) {
        std::string got;
        // The deadline is fixed once on the steady clock. Were the time-out restarted after each
        // chunk, a line that kept sending would hold the test for ever.
        const auto deadline = Clock::now() + timeout;
        while (!done(got)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) break;
            pollfd pfd{fd_, POLLIN, 0};
            // The cast above drops the fraction of a millisecond, and the 1 makes up for it: with
            // 99.7 ms left, count() is 99 and poll() waits up to 100. A time-out or an interrupted
            // poll() goes back to the predicate and the deadline check.
            if (::poll(&pfd, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
            char buffer[2048];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            // A read of 0 or -1 is passed over, not treated as the end. The loop then runs on
            // until the deadline, so a line that hung up yields the bytes gathered so far.
            if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    std::string Reply() { return Read(Complete, kReplyTimeout); }
    // The predicate never accepts, so the full quiet time passes and everything that came is
    // returned. That serves to prove silence, and also to collect several frames in a row where
    // Reply() would stop at the first complete one.
    std::string Quiet() {
        return Read([](const std::string&) { return false; }, kQuietTimeout);
    }
    // An address of 0 means that no address byte is put before the text. Bytes left unread from an
    // earlier command would be returned here as the reply, so tests that use a bare Send() read
    // its answer before the next exchange.
    std::string Exchange(std::string_view text, char address = 0, bool checksum = true) {
        Send(MakeFrame(text, address, checksum));
        return Reply();
    }

private:
    int fd_;
    bool ok_ = false;
};

// A command text whose checksum byte, as the library frames it, is the given byte.
std::string WithChecksumByte(char wanted) {
    // Tries DI0, DI1 and so on until the byte fits. For CR (0x0D) it stops at DI14: 0x44 + 0x49 +
    // 0x31 + 0x34 = 0xF2, whose complement is 0x0D. For "{" (0x7B) the digits must add up to 247,
    // which first happens at DI10006. The result is always a valid write of DI, so it can be sent
    // and read back.
    for (int n = 0;; ++n) {
        const std::string text = "DI" + std::to_string(n);
        // The cast lets the comparison work where plain char is signed: a wanted byte above 0x7F
        // would otherwise be negative and never equal the checksum.
        if (Checksum(text) == static_cast<unsigned char>(wanted)) return text;
    }
}

// Gives each test a fresh simulator with default options and an open host. Tests that need other
// options call Start() again, which replaces both.
class SimTest : public ::testing::Test {
protected:
    // The simulator has to exist first, because its DevicePath() is what the host opens. On a
    // second call the old host stays open on the old line until the new one has been opened. The
    // assertion returns from Start() only.
    void Start(Options options = {}) {
        sim_ = std::make_unique<Simulator>(options);
        host_ = std::make_unique<Host>(sim_->DevicePath());
        ASSERT_TRUE(host_->ok());
    }
    void SetUp() override { Start(); }

    // Declared before host_, so it is destroyed after it: the host takes off its exclusive flag
    // and closes while the simulator's end of the line is still there.
    std::unique_ptr<Simulator> sim_;
    std::unique_ptr<Host> host_;
};

// ---------------------------------------------------------------------------------------------
// Frames and checksums

TEST(Checksum, MatchesTheLibrarysFrames) {
    // The byte is the complement of the low byte of the sum: 0x61 + 0x62 + 0x63 = 0x126, and the
    // complement of 0x26 is 0xD9. The address counts too: "AC" alone adds up to 0x84 and gives
    // 0x7B, while "1AC" adds up to 0xB5 and gives 0x4A. Without a checksum both the mark and the
    // byte are left out.
    EXPECT_EQ(Checksum("abc"), 0xD9);
    EXPECT_EQ(MakeFrame("AC"), std::string("\x41\x43\x7B\x7B\x0D"));
    EXPECT_EQ(MakeFrame("AC", '1'), std::string("\x31\x41\x43\x7B\x4A\x0D"));
    EXPECT_EQ(MakeFrame("IFH", 0, false), "IFH\r");
}

// The checksum byte is taken as it comes, also when it is "{" or CR.
TEST_F(SimTest, ChecksumByteMayBeMarkOrCr) {
    for (const char special : {'{', '\r'}) {
        SCOPED_TRACE(static_cast<int>(special));
        const std::string text = WithChecksumByte(special);
        // Without this the second round would find the first round's frame at the front of the
        // log.
        sim_->ClearReceivedFrames();
        EXPECT_EQ(host_->Exchange(text), MakeFrame("%"));
        // Reading DI back proves that the whole number arrived. Had the frame been cut at the
        // special byte, the write would have been refused or the next frame misread.
        EXPECT_EQ(host_->Exchange("DI"), MakeFrame("DI=" + text.substr(2)));
        ASSERT_TRUE(sim_->WaitForFrames(2, kReplyTimeout));
        EXPECT_EQ(sim_->ReceivedFrames().front(), MakeFrame(text));
    }
    // "AC" itself has "{" as its checksum byte.
    EXPECT_EQ(host_->Exchange("AC"), MakeFrame("AC=0.000"));
}

// Two frames go out in one write and must be split at each CR. The replies still carry checksums:
// the form of the reply follows the simulator's options, not the form of the frame received.
TEST_F(SimTest, FramesWithoutChecksumEndAtTheFirstCr) {
    host_->Send("IFD\rPR77\r");
    const std::string twice = MakeFrame("%") + MakeFrame("%");
    // Waits for a byte count, because Complete() would already be content with the first of the
    // two replies.
    EXPECT_EQ(
        host_->Read([&](const std::string& s) { return s.size() >= twice.size(); }, kReplyTimeout),
        twice);
    EXPECT_EQ(host_->Exchange("IF"), MakeFrame("IF=D"));
    EXPECT_EQ(host_->Exchange("PR"), MakeFrame("PR=77"));
    EXPECT_EQ(sim_->ReceivedFrames().front(), "IFD\r");
}

TEST_F(SimTest, WrongChecksumIsRejectedAndNotExecuted) {
    std::string frame = MakeFrame("AC5.000", '1');
    // In a frame the last byte is CR and the one before it is the checksum, so size - 2 is the
    // byte to spoil. Adding 1 makes it wrong whatever its value was.
    frame[frame.size() - 2] = static_cast<char>(frame[frame.size() - 2] + 1);
    host_->Send(frame);
    EXPECT_EQ(host_->Reply(), MakeFrame("?11", '1'));
    // The byte after the mark is "x" where "1AC" needs 0x4A, so the frame is refused. The bytes
    // after it belong to the same frame up to the CR; the single "?11" shows that they are not
    // taken for a new command.
    host_->Send(std::string("1AC{x") + "junk\r");  // bytes between checksum and CR
    EXPECT_EQ(host_->Reply(), MakeFrame("?11", '1'));
    EXPECT_EQ(sim_->Value(1, "AC"), "0.000");
    ASSERT_TRUE(sim_->WaitForFrames(2, kReplyTimeout));
    EXPECT_EQ(sim_->ReceivedFrames()[0], frame);
}

// ---------------------------------------------------------------------------------------------
// Reply formats and addressing

struct FormatRow {
    // Whether replies carry a mark and a checksum byte. The command sent by the test has its own
    // checksum in either case.
    bool checksum;
    // Whether the reply begins with the address that the command carried. It has no effect on a
    // command without an address.
    bool echoAddress;
    char address;
    std::string expected;  // reply to "AC" after "AC25.000"
};
// GoogleTest calls this to name the row when a test fails. Address 0 is shown as "-", since a NUL
// character would be lost in the output.
void PrintTo(const FormatRow& row, std::ostream* os) {
    *os << (row.checksum ? "checksum" : "no checksum") << (row.echoAddress ? ", echo" : "")
        << ", address " << (row.address != 0 ? row.address : '-');
}

// Does not build on SimTest, because each row needs a simulator made with its own options.
class ReplyFormat : public ::testing::TestWithParam<FormatRow> {};

TEST_P(ReplyFormat, FramesTheReply) {
    const FormatRow& row = GetParam();
    Options options;
    options.checksum = row.checksum;
    options.echoAddress = row.echoAddress;
    Simulator sim(options);
    Host host(sim.DevicePath());
    ASSERT_TRUE(host.ok());
    host.Exchange("AC25.000", row.address);
    EXPECT_EQ(host.Exchange("AC", row.address), row.expected);
}

// With the address echo off, even a command sent to address 1 is answered without one, and the
// checksum is then that of the shorter text: it covers "AC=25.000", not "1AC=25.000".
INSTANTIATE_TEST_SUITE_P(Sim, ReplyFormat,
                         ::testing::Values(FormatRow{true, true, '1', MakeFrame("AC=25.000", '1')},
                                           FormatRow{true, true, 0, MakeFrame("AC=25.000")},
                                           FormatRow{false, true, '1', "1AC=25.000\r"},
                                           FormatRow{false, true, 0, "AC=25.000\r"},
                                           FormatRow{true, false, '1', MakeFrame("AC=25.000")},
                                           FormatRow{false, false, '1', "AC=25.000\r"}));

// A line that echoes: every frame comes back as it was sent, before any reply; the echo faults
// cut or garble only the echo.
TEST(Echo, EveryFrameComesBackBeforeTheReply) {
    Options options;
    options.drives = 2;
    options.echo = true;
    Simulator sim(options);
    Host host(sim.DevicePath());
    ASSERT_TRUE(host.ok());
    const std::string frame = MakeFrame("AC25.000", '1');
    host.Send(frame);
    // Quiet() is needed here, because Reply() would return as soon as the echo, itself a complete
    // frame, had come in.
    EXPECT_EQ(host.Quiet(), frame + MakeFrame("%", '1')) << "the echo first";
    host.Send(MakeFrame("DI5", '3'));  // no drive 3: only the echo
    EXPECT_EQ(host.Quiet(), MakeFrame("DI5", '3'));
    // The rules are spent in the order they were added, one per query. The first query has its
    // echo cut to three bytes, "1AC"; the second has the byte at index 0 complemented, 0x31
    // becoming 0xCE. The reply after each stays whole.
    sim.AddFault("1/AC$:echocut=3#1");
    sim.AddFault("1/AC$:echobad=0#1");
    const std::string query = MakeFrame("AC", '1');
    host.Send(query);
    EXPECT_EQ(host.Quiet(), query.substr(0, 3) + MakeFrame("AC=25.000", '1'));
    std::string garbled = query;
    garbled[0] = static_cast<char>(~garbled[0]);
    host.Send(query);
    EXPECT_EQ(host.Quiet(), garbled + MakeFrame("AC=25.000", '1'));
    // echocut needs a number and echobad a numeric one, so neither rule parses.
    for (const char* rule : {"AC:echocut", "AC:echobad=x"}) EXPECT_FALSE(ParseFault(rule)) << rule;
}

// Wire timing. Only lower bounds are checked: the line never delivers before the wire could
// have, however busy the machine is.
// Seconds, with a microsecond added for the line's byte time in whole nanoseconds.
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count() + 1e-6; }

// One line speed and one turnaround time. speed and baud state the same rate twice, since the
// termios constants are codes that need not equal the rate as a number; a new row must keep the
// two in step.
struct WireCase {
    speed_t speed;
    double baud;
    double turnaroundMs;
};

class Wire : public ::testing::TestWithParam<WireCase> {};

TEST_P(Wire, BytesTakeTenBitTimesEachWayAndTheDriveTurnsAround) {
    const WireCase& c = GetParam();
    Options options;
    options.wire = true;
    options.turnaroundMs = c.turnaroundMs;
    Simulator sim(options);
    Host host(sim.DevicePath());
    ASSERT_TRUE(host.ok());
    // The options hold no baud rate: the wire time follows the speed set on the tty. It must
    // therefore be set before the first frame is sent.
    host.SetBaud(c.speed);
    const std::string frame = MakeFrame("VE", '1');
    const std::string reply = MakeFrame("VE=0.000", '1');
    // A byte crosses as ten bits. At 9600 baud that is about 1.04 ms, so the 6 bytes of the frame
    // need at least 6.25 ms, and the 12 bytes of the reply with the 0.5 ms turnaround at least 13
    // ms.
    const double byteTime = 10.0 / c.baud;
    // Taken before the send, so that delays of the test itself can only lengthen the measured time
    // and the lower bounds hold on a slow machine.
    const auto sent = Clock::now();
    host.Send(frame);
    EXPECT_EQ(host.Reply(), reply);
    const auto got = Clock::now();
    const auto times = sim.ReceivedFrameTimes();
    ASSERT_EQ(times.size(), 1u);
    EXPECT_GE(Seconds(times[0].received - sent), byteTime * static_cast<double>(frame.size()));
    EXPECT_GE(Seconds(times[0].answered - times[0].received),
              byteTime * static_cast<double>(reply.size()) + c.turnaroundMs / 1000);
    // The simulator must not note an answer as finished later than the host has already read its
    // last byte.
    EXPECT_GE(got, times[0].answered);
}

// The rows vary both parts of the sum. At 1200 baud with no turnaround the bytes alone count, 50
// ms for the frame and 100 ms for the reply; at 19200 baud the 3 ms turnaround is a large share of
// the time.
INSTANTIATE_TEST_SUITE_P(Sim, Wire,
                         ::testing::Values(WireCase{B9600, 9600, 0.5}, WireCase{B115200, 115200, 0.5},
                                           WireCase{B1200, 1200, 0.0}, WireCase{B19200, 19200, 3.0}));

// A reply reaches the host byte by byte as it crosses, not in one piece at its end: at 1200
// baud its 12 bytes take 100 ms, and the first of them is there long before the last.
TEST(WireTiming, ReplyBytesArriveAsTheyCross) {
    Options options;
    options.wire = true;
    Simulator sim(options);
    Host host(sim.DevicePath());
    ASSERT_TRUE(host.ok());
    host.SetBaud(B1200);
    host.Send(MakeFrame("VE", '1'));
    const std::string reply = MakeFrame("VE=0.000", '1');
    // The predicate accepts the first byte or bytes to arrive. They must be fewer than the whole
    // reply, and the following Reply() gathers the rest, so the two parts together also prove that
    // nothing was lost or repeated.
    const std::string first = host.Read([](const std::string& s) { return !s.empty(); },
                                        kReplyTimeout);
    EXPECT_LT(first.size(), reply.size());
    EXPECT_EQ(first + host.Reply(), reply);
}

// Half duplex: a frame sent while the drive answers crosses the wire after the answer.
TEST(WireTiming, TheLineCarriesOneDirectionAtATime) {
    Options options;
    options.wire = true;
    options.drives = 2;
    Simulator sim(options);
    Host host(sim.DevicePath());
    ASSERT_TRUE(host.ok());
    host.SetBaud(B4800);
    const std::string first = MakeFrame("VE", '1');
    const std::string second = MakeFrame("AC", '2');
    // Both frames are in the host's output at once, so the second one is waiting while drive 1
    // answers the first.
    host.Send(first + second);
    EXPECT_EQ(host.Read([](const std::string& s) { return s.size() >= 2 * 12; },
                        kReplyTimeout),
              MakeFrame("VE=0.000", '1') + MakeFrame("AC=0.000", '2'));
    const auto times = sim.ReceivedFrameTimes();
    ASSERT_EQ(times.size(), 2u);
    const double byteTime = 10.0 / 4800;
    // Counted from the end of the first frame, 6 + 12 + 12 = 30 bytes must still cross. At 4800
    // baud a byte takes about 2.08 ms, so the last answer cannot end before 62.5 ms. If the
    // directions overlapped, the sum would come out shorter.
    EXPECT_GE(Seconds(times[1].answered - times[0].received),
              byteTime * static_cast<double>(second.size() + 2 * 12))
        << "the second frame, then both replies, one after the other";
    EXPECT_GE(Seconds(times[1].received - times[0].received),
              byteTime * static_cast<double>(second.size()));
}

// Nodes are numbered from 1 and the address table from 0, hence node - 1. The nodes are spread
// over the full line of 32 drives. After the writes, node 10 holds its own number while node 1
// still has its default, so no write reached a drive it was not meant for.
TEST(Addressing, EachDriveAnswersOnlyItsOwnAddress) {
    Options options;
    options.drives = 32;
    Simulator sim(options);
    Host host(sim.DevicePath());
    ASSERT_TRUE(host.ok());
    for (const int node : {2, 10, 17, 32}) {
        const char address = kDefaultAddresses[static_cast<std::size_t>(node - 1)];
        EXPECT_EQ(sim.AddressOf(node), address);
        EXPECT_EQ(host.Exchange("DI" + std::to_string(node), address), MakeFrame("%", address));
    }
    EXPECT_EQ(sim.Value(10, "DI"), "10");
    EXPECT_EQ(sim.Value(1, "DI"), "0");
    host.Send(MakeFrame("DI5"));  // no address on a line of several drives: nobody answers
    EXPECT_EQ(host.Quiet(), "");
    EXPECT_EQ(sim.Value(1, "DI"), "0");
}

// The frame for address 3 has no drive to take it, and the setting for unaddressed frames must not
// hand it to node 2 either. On the calling side an absent node is an error and throws.
TEST(Addressing, FramesForAnAbsentNodeAreIgnored) {
    Options options;
    options.drives = 2;
    options.unaddressedNode = 2;
    Simulator sim(options);
    Host host(sim.DevicePath());
    ASSERT_TRUE(host.ok());
    host.Send(MakeFrame("DI7", '3'));
    EXPECT_EQ(host.Quiet(), "");
    EXPECT_EQ(host.Exchange("DI8"), MakeFrame("%"));  // unaddressed frames go to node 2
    EXPECT_EQ(sim.Value(2, "DI"), "8");
    EXPECT_THROW(sim.Value(3, "DI"), std::out_of_range);
}

// 0 is no node's number, so it means that nobody takes frames without an address. The same drive
// still answers when it is addressed.
TEST(Addressing, LoneDriveCanIgnoreUnaddressedFrames) {
    Options options;
    options.unaddressedNode = 0;
    Simulator sim(options);
    Host host(sim.DevicePath());
    ASSERT_TRUE(host.ok());
    host.Send(MakeFrame("AC"));
    EXPECT_EQ(host.Quiet(), "");
    EXPECT_EQ(host.Exchange("AC", '1'), MakeFrame("AC=0.000", '1'));
}

// ---------------------------------------------------------------------------------------------
// Parameter store and query forms

struct StoreRow {
    const char* write;  // nullptr: nothing written first
    const char* query;
    const char* reply;
};
void PrintTo(const StoreRow& row, std::ostream* os) {
    *os << (row.write != nullptr ? row.write : "-") << " then " << row.query;
}

class Store : public SimTest, public ::testing::WithParamInterface<StoreRow> {};

// The fixture makes a new drive for each row, so a row sees the defaults plus its own write and
// the order of the rows does not matter. A write that is not accepted stops the row, since the
// query would then only test the default.
TEST_P(Store, AnswersQueries) {
    const StoreRow& row = GetParam();
    if (row.write != nullptr) {
        ASSERT_EQ(host_->Exchange(row.write), MakeFrame("%"));
    }
    EXPECT_EQ(host_->Exchange(row.query), MakeFrame(row.reply));
}

INSTANTIATE_TEST_SUITE_P(
    Sim, Store,
    ::testing::Values(StoreRow{"AC25.000", "AC", "AC=25.000"}, StoreRow{"DI-400", "DI", "DI=-400"},
                      StoreRow{"AF1000", "AF", "AF=1000"}, StoreRow{nullptr, "VE", "VE=0.000"},
                      StoreRow{nullptr, "KP", "KP=0"}, StoreRow{"AD25", "AD2", "AD2=5"},
                      StoreRow{"AD25", "AD", "AD=25"}, StoreRow{nullptr, "AD3", "AD3=0"},
                      StoreRow{"HV12.500", "HV1", "HV1=2.500"},
                      StoreRow{"HV-12.500", "HV-1", "HV-1=2.500"},
                      // reals read back in the drive's three decimals, other kinds as written
                      StoreRow{"VE12.5", "VE", "VE=12.500"}, StoreRow{"AC-0.25", "AC", "AC=-0.250"},
                      StoreRow{"DE7", "DE", "DE=7.000"}, StoreRow{"HV22", "HV2", "HV2=2.000"},
                      StoreRow{"VE0.0004", "VE", "VE=0.000"}, StoreRow{"DI007", "DI", "DI=007"},
                      StoreRow{"AV1.250", "AV", "AV=1.250"}, StoreRow{"SD1L", "SD", "SD=1L"},
                      StoreRow{"AI31", "AI", "AI=31"}, StoreRow{"PR77", "PR", "PR=77"},
                      StoreRow{nullptr, "IF", "IF=H"}, StoreRow{"IFD", "IF", "IF=D"},
                      StoreRow{nullptr, "SC", "SC=0009"}, StoreRow{nullptr, "AL", "AL=0000"},
                      StoreRow{nullptr, "AL1", "AL=0000"}, StoreRow{nullptr, "CE", "CE=0000"},
                      StoreRow{nullptr, "OP", "OP=00"}, StoreRow{nullptr, "IV0", "IV=0000"},
                      StoreRow{nullptr, "IV1", "IV=0000"}, StoreRow{nullptr, "IT2", "IT=0000"},
                      StoreRow{nullptr, "IP", "IP=00000000"}, StoreRow{"IFD", "IP", "IP=0"},
                      StoreRow{"IH2", "IO", "IO=00000010"}, StoreRow{"IOY5", "IOY", "IO=00000101"},
                      StoreRow{"RLA-12", "RLA", "RLA=-12"}, StoreRow{nullptr, "RS", "RS=RP"},
                      StoreRow{"MD", "RS", "RS=DP"}, StoreRow{"MD", "SC", "SC=0008"},
                      // a fresh drive holds valid baud rate codes (1 to 5), not 0
                      StoreRow{nullptr, "PB", "PB=1"}, StoreRow{nullptr, "BR", "BR=1"}));

// With one digit nothing tells an index from a value, so both meanings are served. The host gets
// the query's answer and not the "%" of a write, yet the plain value has changed.
TEST_F(SimTest, PlainOneDigitWriteOfAnIndexedMnemonicReadsBack) {
    EXPECT_EQ(host_->Exchange("AD3"), MakeFrame("AD3=0"));  // taken as index 3 and as value 3
    EXPECT_EQ(host_->Exchange("AD"), MakeFrame("AD=3"));
}

// Values set from the test side show up in the drive's own formats. Inputs read as binary with at
// least eight places: 0x0A gives 00001010, while 0x101 needs nine. Position -1 appears as
// FFFFFFFF, its 32-bit two's complement. The MN answer is the bare byte and a CR, with no
// checksum.
TEST_F(SimTest, TestApiSetsWhatTheDriveReports) {
    sim_->SetValue(1, "IT", "01F4");
    sim_->SetInputs(1, 0x0A);
    sim_->SetInputs(1, 0x101, true);
    sim_->SetModelNumber(1, 0x05);
    sim_->SetRevision(1, "1.07K");
    sim_->SetValue(1, "BS", "12");
    sim_->SetPosition(1, -1);
    EXPECT_EQ(host_->Exchange("IT"), MakeFrame("IT=01F4"));
    EXPECT_EQ(host_->Exchange("IS"), MakeFrame("IS=00001010"));
    EXPECT_EQ(host_->Exchange("ISX"), MakeFrame("IS=100000001"));
    EXPECT_EQ(host_->Exchange("MN"), std::string("\x05\r"));
    EXPECT_EQ(host_->Exchange("MV"), MakeFrame("1.07K"));
    EXPECT_EQ(host_->Exchange("BS"), MakeFrame("BS=12"));
    EXPECT_EQ(host_->Exchange("IP"), MakeFrame("IP=FFFFFFFF"));
    // A set value stands in for the computed status word until ClearValue() takes it away; after
    // that the word is worked out from the drive's state again.
    sim_->SetValue(1, "SC", "4000");
    EXPECT_EQ(host_->Exchange("SC"), MakeFrame("SC=4000"));
    sim_->ClearValue(1, "SC");
    EXPECT_EQ(sim_->Value(1, "SC"), "0009");
    // 12 is binary 1100, outputs 3 and 4 counted from 1. IL3 clears the third, worth 4, and leaves
    // 8.
    EXPECT_EQ(host_->Exchange("IO12"), MakeFrame("%"));
    EXPECT_EQ(sim_->Outputs(1), 12u);
    EXPECT_EQ(host_->Exchange("IL3"), MakeFrame("%"));
    EXPECT_EQ(sim_->Outputs(1), 8u);
}

// The operations work on register A in turn: 250, then 254 after adding B, 255 after the
// increment, and 255 / 4 cut to 63. The steps build on each other, so their order matters.
// Register C was never written and reads 0, which makes the last division fail with "?5".
TEST_F(SimTest, RegistersCalculate) {
    for (const char* text : {"RLA250", "RXB4", "R+AB", "RIA", "R/AB"}) {
        EXPECT_EQ(host_->Exchange(text), MakeFrame("%")) << text;
    }
    EXPECT_EQ(host_->Exchange("RLA"), MakeFrame("RLA=63"));  // (250 + 4 + 1) / 4
    EXPECT_EQ(host_->Exchange("RXC"), MakeFrame("RXC=0"));
    EXPECT_EQ(host_->Exchange("R/AC"), MakeFrame("?5"));
}

// Only the mnemonics given are answered; every other frame is heard and left unanswered, with
// no fault rule spent on it and nothing executed.
TEST_F(SimTest, AnswersOnlyTheMnemonicsItKnows) {
    Options options;
    // The match is by prefix. "IV1" does not begin with "IV0", and "S" is shorter than "ST", so
    // neither is known, whereas "STD" is.
    options.onlyMnemonics = std::vector<std::string>{"AC", "ST", "IV0"};
    Start(options);
    sim_->AddFault("*:busy#1");
    for (const char* unknown : {"DE2.500", "DE", "IV1", "S"}) {
        host_->Send(MakeFrame(unknown));
        EXPECT_EQ(host_->Quiet(), "") << unknown;
    }
    EXPECT_EQ(host_->Exchange("AC2.5"), MakeFrame("*"));  // the rule acts on a known command
    EXPECT_EQ(host_->Exchange("AC2.5"), MakeFrame("%"));
    EXPECT_EQ(host_->Exchange("AC"), MakeFrame("AC=2.500"));
    EXPECT_EQ(host_->Exchange("STD"), MakeFrame("%"));  // "ST" begins it
    EXPECT_EQ(host_->Exchange("IV0"), MakeFrame("IV=0000"));
    EXPECT_EQ(sim_->Value(1, "DE"), "0.000");  // the unknown write was not carried out
    // Four unknown frames and five known ones: the log holds what was heard, answered or not.
    EXPECT_EQ(sim_->ReceivedFrames().size(), 9u);

    // An empty entry is refused, since it would be a prefix of every command. An empty list, by
    // contrast, is valid and leaves the drive mute.
    options.onlyMnemonics = std::vector<std::string>{"AC", ""};
    EXPECT_THROW(Simulator{options}, std::invalid_argument);
    options.onlyMnemonics = std::vector<std::string>{};  // knows nothing
    Start(options);
    host_->Send(MakeFrame("AC"));
    EXPECT_EQ(host_->Quiet(), "");
}

// ---------------------------------------------------------------------------------------------
// Faults

TEST(FaultSpec, ParsesRules) {
    // A rule reads node, slash, command text, colon, kind, then an optional value and an optional
    // "#" with a count. Here the rule acts on node 2 for commands that begin with IP, delays three
    // replies, and is then used up.
    const auto fault = ParseFault("2/IP:delay=30#3");
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->node, 2);
    EXPECT_EQ(fault->match, "IP");
    EXPECT_EQ(fault->kind, FaultKind::Delay);
    EXPECT_EQ(fault->number, 30);
    EXPECT_EQ(fault->count, 3);

    // "R" is no node number, so the slash stays part of the command text. Without a node the field
    // is 0, meaning all of them, and without a count it is -1, meaning no limit. The second number
    // after split is the pause in milliseconds.
    const auto split = ParseFault("R/AB:split=4,20");
    ASSERT_TRUE(split);
    EXPECT_EQ(split->node, 0);
    EXPECT_EQ(split->match, "R/AB");
    EXPECT_EQ(split->number, 4);
    EXPECT_EQ(split->pauseMs, 20);
    EXPECT_EQ(split->count, -1);

    // "#b" is not a number, so it stays in the text and is not read as a count.
    const auto raw = ParseFault("MN:raw=\\x05a#b\\r");
    ASSERT_TRUE(raw);
    // Two literals on purpose: in a single one the compiler would read the "a" as a further hex
    // digit of the escape before it.
    EXPECT_EQ(raw->text,
              "\x05"
              "a#b\r");
    EXPECT_EQ(ParseFault("*:trail")->text, "%");
}

// The rows cover a missing or empty part, an unknown kind, a number that is missing, malformed or
// negative, a value given to a kind that takes none, and escapes that are unknown or have one hex
// digit too few. Each must also fill in the error text, not just return nothing.
TEST(FaultSpec, RejectsMalformedRules) {
    for (const char* rule :
         {"AC", ":busy", "AC:", "AC:jam", "AC:reject", "AC:reject=x", "AC:flood=-1", "AC:split=1",
          "AC:split=3,x", "AC:busy=2", "AC:raw=\\q", "AC:raw=\\x4"}) {
        std::string error;
        EXPECT_FALSE(ParseFault(rule, &error)) << rule;
        EXPECT_FALSE(error.empty()) << rule;
    }
}

// Without "$" the rule's text need only begin the command, so IV fits IV0, but a command shorter
// than the rule does not fit. With "$" the two must be equal. "*" fits any command, and a node in
// front still limits it.
TEST(FaultSpec, MatchesByPrefixExactTextAndNode) {
    const Fault prefix = *ParseFault("IV:busy");
    EXPECT_TRUE(prefix.Matches(1, "IV0"));
    EXPECT_FALSE(prefix.Matches(1, "I"));
    const Fault exact = *ParseFault("AC$:busy");
    EXPECT_TRUE(exact.Matches(3, "AC"));
    EXPECT_FALSE(exact.Matches(3, "AC25.000"));
    const Fault node = *ParseFault("2/*:silent");
    EXPECT_TRUE(node.Matches(2, "SC"));
    EXPECT_FALSE(node.Matches(1, "SC"));
}

struct FaultRow {
    const char* rule;
    std::string expected;  // bytes for the query "AC" from node 1 after "AC1.500"
};
void PrintTo(const FaultRow& row, std::ostream* os) {
    *os << row.rule;
}

class Faults : public SimTest, public ::testing::WithParamInterface<FaultRow> {};

// The rule is added after the write, so that a rule for all commands does not hit the preparation.
// Reading goes by byte count because some faulty replies have no final CR and would never count as
// complete; the quiet time afterwards catches surplus bytes.
TEST_P(Faults, ShapeTheReply) {
    const FaultRow& row = GetParam();
    ASSERT_EQ(host_->Exchange("AC1.500", '1'), MakeFrame("%", '1'));
    sim_->AddFault(row.rule);
    host_->Send(MakeFrame("AC", '1'));
    const std::size_t size = row.expected.size();
    EXPECT_EQ(host_->Read([&](const std::string& s) { return s.size() >= size; }, kReplyTimeout),
              row.expected);
    EXPECT_EQ(host_->Quiet(), "");  // nothing more follows
}

std::string Broken(std::string frame) {
    // The complement differs from the original in all eight bits, so the result can never be a
    // valid checksum by chance.
    frame[frame.size() - 2] = static_cast<char>(~frame[frame.size() - 2]);
    return frame;
}

// trail sends a good reply and adds bytes, while raw and flood put their own bytes in place of the
// reply, with no address or checksum added. delay and split change only the timing, so their bytes
// must be the same as those of a normal reply.
INSTANTIATE_TEST_SUITE_P(
    Sim, Faults,
    ::testing::Values(
        FaultRow{"AC:busy", MakeFrame("*", '1')}, FaultRow{"*:reject=4", MakeFrame("?4", '1')},
        FaultRow{"AC:badsum", Broken(MakeFrame("AC=1.500", '1'))},
        FaultRow{"AC:nocr",
                 "1AC=1.500{" + std::string(1, static_cast<char>(Checksum("1AC=1.500")))},
        FaultRow{"AC:trail=XY", MakeFrame("AC=1.500", '1') + "XY"},
        FaultRow{"AC:raw=\\x05\\r", "\x05\r"}, FaultRow{"AC:flood=1500", std::string(1500, 'X')},
        FaultRow{"AC:delay=30", MakeFrame("AC=1.500", '1')},
        FaultRow{"AC:split=3,10", MakeFrame("AC=1.500", '1')},
        FaultRow{"1/AC$:busy", MakeFrame("*", '1')}));

// Such a drive normally sends no checksum that could be spoiled, so the rule appends a mark, a
// wrong byte and CR. The size is asserted first because index 9, right after the nine characters
// "AC=0.000{", is read next.
TEST(UncheckedReplies, BadChecksumAddsATrailer) {
    Options options;
    options.checksum = false;
    Simulator sim(options);
    Host host(sim.DevicePath());
    ASSERT_TRUE(host.ok());
    sim.AddFault("AC:badsum");
    const std::string reply = host.Exchange("AC");
    ASSERT_EQ(reply.size(), std::string("AC=0.000{x\r").size());
    EXPECT_EQ(reply.substr(0, 9), "AC=0.000{");
    EXPECT_NE(static_cast<unsigned char>(reply[9]), Checksum("AC=0.000"));
}

// Rules for the same command take effect in the order added, the next one only when the first has
// run out: two busy replies, one refusal, then normal service. DI stays 0 through all three, so a
// refused write leaves no trace.
TEST_F(SimTest, RefusingFaultsDoNotExecuteAndCountsRunOut) {
    sim_->AddFault("DI:busy#2");
    sim_->AddFault("DI:reject=6#1");
    EXPECT_EQ(host_->Exchange("DI5"), MakeFrame("*"));
    EXPECT_EQ(host_->Exchange("DI6"), MakeFrame("*"));
    EXPECT_EQ(host_->Exchange("DI7"), MakeFrame("?6"));
    EXPECT_EQ(sim_->Value(1, "DI"), "0");
    EXPECT_EQ(host_->Exchange("DI8"), MakeFrame("%"));
    EXPECT_EQ(sim_->Value(1, "DI"), "8");
}

// A rule without a count never runs out and has to be cleared. Where ParseFault() reports a bad
// rule by its return value, AddFault() throws.
TEST_F(SimTest, SilentDropsTheReplyUntilCleared) {
    sim_->AddFault("*:silent");
    host_->Send(MakeFrame("AC"));
    EXPECT_EQ(host_->Quiet(), "");
    sim_->ClearFaults();
    EXPECT_EQ(host_->Exchange("AC"), MakeFrame("AC=0.000"));
    EXPECT_THROW(sim_->AddFault("AC:nonsense"), std::invalid_argument);
}

// AC2.000 passes although it begins with the rule's text, and the rule is still there for the bare
// query.
TEST_F(SimTest, ExactTextRuleLeavesOtherTextsAlone) {
    sim_->AddFault("AC$:busy");
    EXPECT_EQ(host_->Exchange("AC2.000"), MakeFrame("%"));
    EXPECT_EQ(host_->Exchange("AC"), MakeFrame("*"));
}

// ---------------------------------------------------------------------------------------------
// Received frames and the pty's life

TEST_F(SimTest, LogsFramesByteExactAndWaitsForThem) {
    // The three frames arrive in one write, one form mixed with the other. The log keeps each with
    // its own ending, including the mark and checksum where there was one.
    host_->Send(MakeFrame("IFH", 0, false) + MakeFrame("IFH") + MakeFrame("PR77", 0, false));
    ASSERT_TRUE(sim_->WaitForFrames(3, kReplyTimeout));
    EXPECT_EQ(sim_->ReceivedFrames(),
              (std::vector<std::string>{"IFH\r", MakeFrame("IFH"), "PR77\r"}));
    // A fourth frame never comes, so the wait gives up after its 20 ms and reports it by returning
    // false.
    EXPECT_FALSE(sim_->WaitForFrames(4, 20ms));
    sim_->ClearReceivedFrames();
    EXPECT_TRUE(sim_->ReceivedFrames().empty());
}

// ---------------------------------------------------------------------------------------------
// A line that fails: a silent node, the line taken away and brought back

TEST(FailingLine, SilentNodeHearsButDoesNotAnswerUntilItsTimeEnds) {
    Options options;
    options.drives = 2;
    Simulator sim(options);
    Host host(sim.DevicePath());
    ASSERT_TRUE(host.ok());
    // Meant to survive the silence: if the unanswered frame had spent this one-time rule, the last
    // exchange would get a normal reply instead of "*".
    sim.AddFault("2/AC:busy#1");
    sim.Silence(2, 60s);
    host.Send(MakeFrame("AC", '2'));
    EXPECT_EQ(host.Quiet(), "");
    EXPECT_EQ(host.Exchange("AC", '1'), MakeFrame("AC=0.000", '1')) << "the other node answers";
    // A duration of zero ends the 60 s silence at once. A fresh Silence() call thus replaces the
    // one still running.
    sim.Silence(2, 0ms);
    EXPECT_EQ(host.Exchange("AC", '2'), MakeFrame("*", '2')) << "the silence used up no rule";
    EXPECT_EQ(sim.ReceivedFrames(), (std::vector<std::string>{MakeFrame("AC", '2'), MakeFrame("AC", '1'),
                                                               MakeFrame("AC", '2')}));
    EXPECT_THROW(sim.Silence(3, 1s), std::out_of_range);
}

// The silence lasts five times the quiet time, so the first check falls well inside it. A frame
// sent during the silence gets no late answer, which is why the loop sends a new one each round;
// the 5 s bound ends the test if the node never recovers.
TEST(FailingLine, SilentNodeEndsItsSilenceByItself) {
    Simulator sim;
    Host host(sim.DevicePath());
    ASSERT_TRUE(host.ok());
    sim.Silence(1, 500ms);
    host.Send(MakeFrame("AC"));
    EXPECT_EQ(host.Quiet(), "");
    // Asked again and again: once the silence is over, the node answers.
    std::string reply;
    for (const auto deadline = Clock::now() + 5s; reply.empty() && Clock::now() < deadline;) {
        host.Send(MakeFrame("AC"));
        reply = host.Read(Complete, 100ms);
    }
    EXPECT_EQ(reply, MakeFrame("AC=0.000"));
}

// Whether poll() reports the host's end hung up.
bool HungUp(int fd) {
    // poll() reports a hang-up or an error even though only POLLIN is asked for. It waits up to a
    // second, since the other end may take a moment to go.
    pollfd pfd{fd, POLLIN, 0};
    return ::poll(&pfd, 1, 1000) == 1 && (pfd.revents & (POLLHUP | POLLERR)) != 0;
}

TEST(FailingLine, UnpluggedLineComesBackAtTheSameLinkWithItsDrives) {
    Options options;
    // The process id keeps test runs that go on at the same time from using the same link.
    options.link = ::testing::TempDir() + "quorv-sim-unplug-" + std::to_string(::getpid());
    {
        Simulator sim(options);
        sim.SetValue(1, "VE", "2.500");
        sim.AddFault("AC:busy#1");
        // Opened without Host, because the test needs the descriptor itself to watch it hang up.
        const int fd = ::open(options.link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(sim.Plugged());
        sim.Unplug();
        EXPECT_FALSE(sim.Plugged());
        EXPECT_TRUE(HungUp(fd)) << "the host's end hangs up";
        ::close(fd);
        EXPECT_NE(::access(options.link.c_str(), F_OK), 0) << "the link is gone";
        sim.Unplug();  // already away: nothing happens
        sim.Replug();
        EXPECT_TRUE(sim.Plugged());
        // readlink() does not end its result with a NUL. The zeroed array and the size less one
        // guarantee that one is there.
        char target[256] = {};
        ASSERT_GT(::readlink(options.link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(sim.DevicePath(), target);
        // The host uses the link, not the device path, since the line after Replug() is a new one
        // and only the link's name is the same.
        Host host(options.link);
        ASSERT_TRUE(host.ok());
        EXPECT_EQ(host.Exchange("VE"), MakeFrame("VE=2.500")) << "the drive kept its state";
        EXPECT_EQ(host.Exchange("AC"), MakeFrame("*")) << "and its fault rules";
        EXPECT_EQ(sim.ReceivedFrames(), (std::vector<std::string>{MakeFrame("VE"), MakeFrame("AC")}));
    }
    EXPECT_NE(::access(options.link.c_str(), F_OK), 0) << "removed at the end";
}

// The reply is held back for 150 ms and the line is taken away before it is due. After Replug()
// the test listens for 300 ms, twice the delay, so a reply that had survived would turn up. The
// host lives in an inner scope so that it closes before the new line is opened.
TEST(FailingLine, AnswerOnItsWayWhenUnpluggedIsLost) {
    Simulator sim;
    sim.AddFault("AC:delay=150#1");
    {
        Host host(sim.DevicePath());
        ASSERT_TRUE(host.ok());
        host.Send(MakeFrame("AC"));
        // Makes sure the drive has heard the command before the line goes. Otherwise the test
        // might pass only because the frame itself was lost.
        ASSERT_TRUE(sim.WaitForFrames(1, kReplyTimeout));
        sim.Unplug();
    }
    sim.Replug();
    Host host(sim.DevicePath());
    ASSERT_TRUE(host.ok());
    EXPECT_EQ(host.Read([](const std::string&) { return false; }, 300ms), "")
        << "nothing from before the unplug reaches the new line";
    EXPECT_EQ(host.Exchange("VE"), MakeFrame("VE=0.000"));
}

// Each round opens the same path again. The simulator outlives its hosts, and so does its log:
// five rounds of two frames make ten.
TEST(Pty, HostCanOpenCloseAndReopen) {
    Simulator sim;
    for (int round = 0; round < 5; ++round) {
        Host host(sim.DevicePath());
        ASSERT_TRUE(host.ok()) << round;
        EXPECT_EQ(host.Exchange("DI" + std::to_string(round)), MakeFrame("%"));
        EXPECT_EQ(host.Exchange("DI"), MakeFrame("DI=" + std::to_string(round)));
    }
    EXPECT_EQ(sim.ReceivedFrames().size(), 10u);
}

// TIOCEXCL binds only users without CAP_SYS_ADMIN: reopen as such a user, in a child process
// that uses nothing but system calls. (Without the TIOCNXCL before each close the second open
// fails with EBUSY: the pty outlives the host's close, and so does its exclusive flag.)
TEST(Pty, UnprivilegedHostCanReopen) {
    // Only root may give the pty to another user and then become that user.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    Simulator sim;
    const std::string path = sim.DevicePath();
    const uid_t nobody = 65534;
    ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
    // Built before the fork. The child shares a copy of a process whose simulator may have
    // threads, so it must not allocate memory, where a lock could have been held at the moment of
    // the fork.
    const std::string frame = MakeFrame("SC");
    const std::string expected = MakeFrame("SC=0009");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: after setuid() the process no longer has the right to change it.
        // The exit codes tell the parent what went wrong: 100 here, and below 10, 20, 30 or 40
        // plus the round for opening, writing, waiting for the reply and comparing it.
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(100);
        for (int round = 0; round < 3; ++round) {
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
                ::_exit(10 + round);
            }
            if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
                ::_exit(20 + round);
            }
            char reply[64];
            std::size_t got = 0;
            // The reply may come in pieces, so reading goes on until the expected length is there.
            // Each poll() is bounded, so that a missing reply ends the child and the parent's
            // waitpid() returns.
            while (got < expected.size()) {
                pollfd pfd{fd, POLLIN, 0};
                if (::poll(&pfd, 1, 2000) <= 0) ::_exit(30 + round);
                const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
                if (n <= 0) ::_exit(30 + round);
                got += static_cast<std::size_t>(n);
            }
            if (expected.compare(0, std::string::npos, reply, got) != 0) ::_exit(40 + round);
            ::ioctl(fd, TIOCNXCL);  // as the library's tty device does before closing
            ::close(fd);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Told apart from the exit code, because a child killed by a signal has no meaningful one.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Both opens come from one process and still conflict, because flock() ties the lock to each open
// of the file and not to the process. The first host must stay alive until the second has tried.
TEST(Pty, SecondExclusiveOpenIsRefused) {
    Simulator sim;
    Host first(sim.DevicePath());
    ASSERT_TRUE(first.ok());
    Host second(sim.DevicePath());
    EXPECT_FALSE(second.ok());  // flock() keeps the second opener out, root or not
}

// ---------------------------------------------------------------------------------------------
// Motion

class Motion : public SimTest {
protected:
    void SetUp() override {
        Options options;
        options.timeScale = 1000;  // a simulated second lasts a real millisecond
        Start(options);
        // Sets a speed of 10 revolutions per second at 20000 steps each. At this scale a move of
        // 40000 steps takes a fraction of a real millisecond at full speed.
        ASSERT_EQ(host_->Exchange("VE10.000"), MakeFrame("%"));  // 200000 steps/s
    }
    // Takes the eight hex digits after a two-letter mnemonic and "=", so it works only while
    // readings are in hex. The cast to 32 bits restores the sign: "IP=FFFF15A0" becomes -60000.
    std::int64_t Counter(const char* query) {
        const std::string reply = host_->Exchange(query);
        return static_cast<std::int32_t>(std::stoul(reply.substr(3, 8), nullptr, 16));
    }
};

// Each move starts where the last one ended. 40000 less 100000 is -60000. FP goes to an absolute
// place, so reaching 5000 is a distance of 65000, which ID shows. FS3L then travels the stored DI
// once more, to -95000, which also proves that FP left DI alone.
TEST_F(Motion, MovesEndInPosition) {
    EXPECT_EQ(host_->Exchange("FL40000"), MakeFrame("%"));
    ASSERT_TRUE(sim_->WaitForStop(1, kReplyTimeout));
    EXPECT_EQ(Counter("IP"), 40000);
    EXPECT_EQ(Counter("IE"), 40000);
    EXPECT_EQ(Counter("ID"), 40000);
    EXPECT_EQ(host_->Exchange("SC"), MakeFrame("SC=0009"));

    EXPECT_EQ(host_->Exchange("DI-100000"), MakeFrame("%"));
    EXPECT_EQ(host_->Exchange("FL"), MakeFrame("%"));  // bare FL moves by DI
    ASSERT_TRUE(sim_->WaitForStop(1, kReplyTimeout));
    EXPECT_EQ(Counter("IP"), -60000);

    EXPECT_EQ(host_->Exchange("FP5000"), MakeFrame("%"));
    ASSERT_TRUE(sim_->WaitForStop(1, kReplyTimeout));
    EXPECT_EQ(sim_->Position(1), 5000);
    EXPECT_EQ(Counter("ID"), 65000);

    EXPECT_EQ(host_->Exchange("FS3L"), MakeFrame("%"));  // feeds to a sensor travel DI
    ASSERT_TRUE(sim_->WaitForStop(1, kReplyTimeout));
    EXPECT_EQ(sim_->Position(1), -95000);
}

// 2e12 steps at 2e7 per second would take 1e5 seconds, so the move cannot end during the test
// however slow the machine is. After ST the position must no longer change between readings. It
// may lie beyond 32 bits on a slow run, hence the cast before it is compared with ID.
TEST_F(Motion, LongMoveAdvancesUntilStopped) {
    sim_->SetValue(1, "VE", "1.000");  // 20000 steps/s simulated, 2e7 steps/s real
    const std::int64_t far = 2'000'000'000'000;
    host_->Exchange("DI" + std::to_string(far));  // wider than 32 bits: days of real time
    EXPECT_EQ(host_->Exchange("FL"), MakeFrame("%"));
    // The mask looks at two bits: 0x0010 is set while moving and 0x0008 when in position.
    EXPECT_EQ(sim_->StatusCode(1) & 0x0018u, 0x0010u);  // moving, not in position
    std::this_thread::sleep_for(5ms);
    const std::int64_t partWay = sim_->Position(1);
    EXPECT_GT(partWay, 0);
    EXPECT_LT(partWay, far);
    EXPECT_EQ(host_->Exchange("IV0"), MakeFrame("IV=003C"));  // 1 rev/s times 60
    EXPECT_EQ(host_->Exchange("ST"), MakeFrame("%"));
    EXPECT_FALSE(sim_->IsMoving(1));
    const std::int64_t stopped = sim_->Position(1);
    EXPECT_GE(stopped, partWay);
    EXPECT_EQ(Counter("ID"), static_cast<std::int32_t>(stopped));
    EXPECT_EQ(sim_->Position(1), stopped);
    EXPECT_EQ(host_->Exchange("SC"), MakeFrame("SC=0009"));
}

// Current, voltage and temperature follow the motion: the holding current at rest, the running
// current while moving, none when disabled; the bus sags with the current; the motor warms while
// it runs. At this time scale the thermal time constant (30 simulated s) lasts 30 ms.
TEST_F(Motion, CurrentVoltageAndTemperatureFollowTheMotion) {
    // Reads four hex digits as a signed 16-bit number. The readings carry an implied decimal
    // point, so the callers divide by 100 for current and by 10 for voltage and temperature.
    const auto scaled = [this](const char* query) {
        const std::string reply = host_->Exchange(query);
        return static_cast<std::int16_t>(std::stoul(reply.substr(3, 4), nullptr, 16));
    };
    // At rest the model holds 0.5 A: the bus is at 48 - 0.3 = 47.7 V and the motor settles at 25 +
    // 8 x 0.25 = 27 degrees. IQ and IU are compared with a tolerance, while IC must be exact.
    EXPECT_NEAR(scaled("IQ") / 100.0, 0.5, 0.02);
    EXPECT_EQ(scaled("IC"), 50);
    EXPECT_NEAR(scaled("IU") / 10.0, 48.0 - 0.6 * 0.5, 0.3);
    const double atRest = scaled("IT") / 10.0;
    EXPECT_NEAR(atRest, 25.0 + 8.0 * 0.5 * 0.5, 0.2);

    host_->Exchange("DI2000000000000");
    ASSERT_EQ(host_->Exchange("FL"), MakeFrame("%"));
    EXPECT_NEAR(scaled("IQ") / 100.0, 1.8, 0.06);
    EXPECT_EQ(scaled("IC"), 180);
    EXPECT_NEAR(scaled("IU") / 10.0, 48.0 - 0.6 * 1.8, 0.3);
    std::this_thread::sleep_for(60ms);  // at least two thermal time constants
    const double running = scaled("IT") / 10.0;
    // Running at 1.8 A heads for 25 + 8 x 3.24, about 50.9 degrees. After two time constants some
    // 86 per cent of the rise from 27 is done, which gives about 47.7, well above the 37 asked
    // for. A longer sleep only brings it nearer to the upper bound.
    EXPECT_GT(running, atRest + 10.0);
    EXPECT_LE(running, 25.0 + 8.0 * 1.8 * 1.8 + 0.1);
    EXPECT_EQ(host_->Exchange("IT2"), MakeFrame("IT=0000")) << "the channel forms are not modelled";

    ASSERT_EQ(host_->Exchange("ST"), MakeFrame("%"));
    ASSERT_EQ(host_->Exchange("MD"), MakeFrame("%"));
    EXPECT_EQ(scaled("IQ"), 0);
    EXPECT_NEAR(scaled("IU") / 10.0, 48.0, 0.2);
    std::this_thread::sleep_for(60ms);
    EXPECT_LT(scaled("IT") / 10.0, running) << "a disabled motor cools";
}

// The slow speed gives 20000 steps per real second for a way of 1e9 steps, so homing is sure to be
// under way when the status is read: 0x0010 for moving and 0x0400 for homing. The second part
// raises the speed and starts close by, so that homing can finish and leave both counters at zero.
TEST_F(Motion, HomingShowsItsBitAndEndsAtZero) {
    sim_->SetValue(1, "VE", "0.001");  // 20 steps per simulated second
    sim_->SetPosition(1, 1'000'000'000);
    EXPECT_EQ(host_->Exchange("SH3L"), MakeFrame("%"));
    EXPECT_EQ(sim_->StatusCode(1) & 0x0410u, 0x0410u);
    EXPECT_EQ(host_->Exchange("RS"), MakeFrame("RS=RHM"));
    EXPECT_EQ(host_->Exchange("SKD"), MakeFrame("%"));  // stops homing too
    EXPECT_FALSE(sim_->IsMoving(1));

    sim_->SetValue(1, "VE", "100.000");
    sim_->SetPosition(1, 12345);
    EXPECT_EQ(host_->Exchange("HS1"), MakeFrame("%"));
    ASSERT_TRUE(sim_->WaitForStop(1, kReplyTimeout));
    EXPECT_EQ(Counter("IP"), 0);
    EXPECT_EQ(Counter("IE"), 0);
}

// 0x0020 marks jogging, next to 0x0010 for moving. A jog has no target, so waiting for a stop must
// time out until SJ comes.
TEST_F(Motion, JogRunsUntilStopJogging) {
    EXPECT_EQ(host_->Exchange("CJ"), MakeFrame("%"));
    EXPECT_EQ(sim_->StatusCode(1) & 0x0030u, 0x0030u);
    EXPECT_FALSE(sim_->WaitForStop(1, 10ms));
    EXPECT_EQ(host_->Exchange("SJ"), MakeFrame("%"));
    EXPECT_FALSE(sim_->IsMoving(1));
    EXPECT_GT(sim_->Position(1), 0);
}

// A refused FL100 must not move the motor or be kept for later: after ME, one more FL100 ends at
// exactly 100. A malformed distance gets "?5" and not "?7", so the two causes can be told apart.
TEST_F(Motion, DisabledMotorRefusesMoves) {
    EXPECT_EQ(host_->Exchange("MD"), MakeFrame("%"));
    EXPECT_EQ(host_->Exchange("FL100"), MakeFrame("?7"));
    EXPECT_EQ(host_->Exchange("CJ"), MakeFrame("?7"));
    EXPECT_EQ(host_->Exchange("ME"), MakeFrame("%"));
    EXPECT_EQ(host_->Exchange("FL100"), MakeFrame("%"));
    ASSERT_TRUE(sim_->WaitForStop(1, kReplyTimeout));
    EXPECT_EQ(sim_->Position(1), 100);
    EXPECT_EQ(host_->Exchange("FLx"), MakeFrame("?5"));
}

// The status goes from 0009 to 020D: the alarm adds 0x0200 and 0x0004 and leaves the enabled and
// in-position bits as they were. AX clears the code and both added bits.
TEST_F(Motion, AlarmsShowInStatusUntilReset) {
    sim_->SetAlarm(1, 0x0002);
    EXPECT_EQ(host_->Exchange("SC"), MakeFrame("SC=020D"));
    EXPECT_EQ(host_->Exchange("AL"), MakeFrame("AL=0002"));
    EXPECT_EQ(host_->Exchange("RS"), MakeFrame("RS=AP"));
    EXPECT_EQ(host_->Exchange("AX"), MakeFrame("%"));
    EXPECT_EQ(host_->Exchange("AL"), MakeFrame("AL=0000"));
    EXPECT_EQ(host_->Exchange("SC"), MakeFrame("SC=0009"));
}

// 0x4000 stays set while a program runs. ST ends motion only, so the bit survives it; SK ends the
// program as well.
TEST_F(Motion, StopAndKillEndsTheProgram) {
    EXPECT_EQ(host_->Exchange("QX1"), MakeFrame("%"));
    EXPECT_EQ(sim_->StatusCode(1) & 0x4000u, 0x4000u);
    EXPECT_EQ(host_->Exchange("ST"), MakeFrame("%"));
    EXPECT_EQ(sim_->StatusCode(1) & 0x4000u, 0x4000u);
    EXPECT_EQ(host_->Exchange("SK"), MakeFrame("%"));
    EXPECT_EQ(sim_->StatusCode(1) & 0x4000u, 0u);
}

// ---------------------------------------------------------------------------------------------
// The program

class Program : public ::testing::Test {
protected:
    // The program's first line of output tells where it listens, and reading it doubles as the
    // sign that it is ready. A program that ends early closes the pipe, so fgets() returns null
    // and the test fails instead of hanging.
    void Run(std::vector<std::string> args) {
        Spawn(std::move(args));
        char line[256] = {};
        ASSERT_NE(std::fgets(line, sizeof line, stdout_), nullptr);
        path_ = line;
        if (!path_.empty() && path_.back() == '\n') path_.pop_back();
    }
    void Spawn(std::vector<std::string> args) {
        int in[2], out[2];
        // The program must not inherit the pipes' original descriptors. If it held the write end
        // of its own stdin, it would never see the end of input. The copies made by adddup2 below
        // do not carry the close-on-exec flag, so just those two reach it.
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        args.insert(args.begin(), QUORV_SIM_PROGRAM);
        // The pointers lead into the strings of args, so args must be complete before this and
        // unchanged until the spawn. posix_spawn() expects a null pointer as the last entry.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid_, QUORV_SIM_PROGRAM, &actions, nullptr, argv.data(), environ),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // Only the parent's ends are kept. With the write end of the output closed here, reading
        // reports the end of file once the program is gone.
        stdin_ = in[1];
        stdout_ = ::fdopen(out[0], "r");
    }
    // The caller supplies the newlines, and one call may hold several control lines.
    void Control(const std::string& line) {
        ASSERT_EQ(::write(stdin_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // Closing stdin first is itself a way to stop the program, so that waitpid() does not wait for
    // one that is still reading. Returns the exit code, or -1 if a signal ended it. Resetting pid_
    // keeps TearDown() from killing a number that may belong to another process by then.
    int Wait() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Runs also when an assertion ended the test early. A program still alive is killed and then
    // reaped, so no process outlives its test.
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        if (stdout_ != nullptr) std::fclose(stdout_);
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    std::FILE* stdout_ = nullptr;
    std::string path_;
};

TEST_F(Program, ServesSettingsFaultsAndControlLines) {
    const std::string link = ::testing::TempDir() + "quorv-sim-link-" + std::to_string(::getpid());
    // The setting is for node 2 and the fault for node 1, so a mix-up of nodes would show in the
    // first exchanges. The host's frames still have checksums; the option changes only the
    // replies.
    Run({"--drives", "2", "--no-checksum", "--set", "2:AC=3.500", "--fault", "1/VE:busy#1",
         "--link", link, "--stdin-control"});
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(path_, target);
    {
        Host host(link);
        ASSERT_TRUE(host.ok());
        EXPECT_EQ(host.Exchange("AC", '2'), "2AC=3.500\r");
        EXPECT_EQ(host.Exchange("VE", '1'), "1*\r");
        EXPECT_EQ(host.Exchange("VE", '1'), "1VE=0.000\r");
        // Control lines arrive through a pipe and act some time after the write, so the test needs
        // a visible sign. It polls AL, which the last of the three lines changes.
        Control("set 1 VE 2.500\nfault 2/SC:reject=8\nalarm 1 0400\n");
        // The lines act in order: once the last one shows, the others have acted too.
        const auto deadline = Clock::now() + kReplyTimeout;
        std::string reply;
        while (reply != "1AL=0400\r" && Clock::now() < deadline) reply = host.Exchange("AL", '1');
        EXPECT_EQ(reply, "1AL=0400\r");
        EXPECT_EQ(host.Exchange("VE", '1'), "1VE=2.500\r");
        EXPECT_EQ(host.Exchange("SC", '2'), "2?8\r");
    }
    EXPECT_EQ(Wait(), 0);  // end of stdin stops it
    EXPECT_NE(::access(link.c_str(), F_OK), 0);
}

TEST_F(Program, ControlLinesSilenceUnplugAndReplug) {
    const std::string link = ::testing::TempDir() + "quorv-sim-replug-" + std::to_string(::getpid());
    Run({"--link", link, "--stdin-control"});
    const auto barrier = [&] {  // a line answered: every line before it has acted
        // The program answers "frames" with a count and then that many lines. All of them must be
        // read, or the next call would take a leftover line for its header.
        Control("frames\n");
        char line[256] = {};
        ASSERT_NE(std::fgets(line, sizeof line, stdout_), nullptr);
        // sizeof counts the literal's final NUL, so less one it is 7, the length of the word and
        // its blank. stoi() then stops at the newline.
        const int count = std::stoi(std::string(line).substr(sizeof "frames " - 1));
        for (int i = 0; i < count; ++i) ASSERT_NE(std::fgets(line, sizeof line, stdout_), nullptr);
    };
    {
        Host host(link);
        ASSERT_TRUE(host.ok());
        Control("silent 1 60000\n");
        barrier();
        host.Send(MakeFrame("AC", '1'));
        EXPECT_EQ(host.Quiet(), "");
        // Lifts the silence before the line goes, so that the drive answers again after the
        // replug. The barrier makes the check for the missing link certain rather than a matter of
        // timing.
        Control("silent 1 0\nunplug\n");
        barrier();
        EXPECT_NE(::access(link.c_str(), F_OK), 0);
    }
    Control("replug\n");
    barrier();
    {
        Host host(link);
        ASSERT_TRUE(host.ok());
        EXPECT_EQ(host.Exchange("AC", '1'), MakeFrame("AC=0.000", '1'));
    }
    Control("quit\n");
    EXPECT_EQ(Wait(), 0);
    EXPECT_NE(::access(link.c_str(), F_OK), 0);
}

// A TCP connection to 127.0.0.1:port; -1 when refused.
int ConnectTo(int port) {
    // The caller owns the descriptor returned and closes it. When connecting fails it is closed
    // here, so a refused attempt leaves nothing open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    return -1;
}

// The reply to a frame over a TCP connection ("" when none came within the reply time-out).
std::string ExchangeOver(int fd, std::string_view frame) {
    // With MSG_NOSIGNAL a connection the program has dropped makes send() fail, where otherwise
    // SIGPIPE would end the whole test run.
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return {};
    std::string got;
    const auto deadline = Clock::now() + kReplyTimeout;
    while (!Complete(got) && Clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        // Waits in steps of 100 ms, so the deadline is looked at regularly. A closed connection
        // ends the loop early with whatever had come.
        if (::poll(&pfd, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

TEST_F(Program, StopsAndRestartsListeningAtTheSamePort) {
    // Port 0 lets the system choose a free one, so that runs do not collide. The port actually
    // taken is read from the printed address, after its last colon.
    Run({"--listen", "127.0.0.1:0", "--stdin-control"});
    ASSERT_EQ(path_.rfind("socket://127.0.0.1:", 0), 0u) << path_;
    const int port = std::stoi(path_.substr(path_.rfind(':') + 1));
    const auto barrier = [&] {
        Control("frames\n");
        char line[256] = {};
        ASSERT_NE(std::fgets(line, sizeof line, stdout_), nullptr);
        const int count = std::stoi(std::string(line).substr(sizeof "frames " - 1));
        for (int i = 0; i < count; ++i) ASSERT_NE(std::fgets(line, sizeof line, stdout_), nullptr);
    };
    int fd = ConnectTo(port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ExchangeOver(fd, MakeFrame("AC", '1')), MakeFrame("AC=0.000", '1'));
    Control("stop-listening\n");
    barrier();
    char byte = 0;
    // A result of 0 means an orderly close by the other side. This is asked after the barrier,
    // when the stop has taken effect, so the blocking call does not wait for long.
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "the client was dropped";
    ::close(fd);
    EXPECT_EQ(ConnectTo(port), -1) << "refused while listening is stopped";
    Control("start-listening\n");
    barrier();
    fd = ConnectTo(port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ExchangeOver(fd, MakeFrame("VE", '1')), MakeFrame("VE=0.000", '1'));
    ::close(fd);
    Control("quit\n");
    EXPECT_EQ(Wait(), 0);
}

// The option takes a list separated by commas. VE is a command the drive would normally answer, so
// its silence comes from the list.
TEST_F(Program, AnswersOnlyTheMnemonicsGiven) {
    Run({"--only-mnemonics", "AC,DE", "--stdin-control"});
    {
        Host host(path_);
        ASSERT_TRUE(host.ok());
        EXPECT_EQ(host.Exchange("DE", '1'), MakeFrame("DE=0.000", '1'));
        host.Send(MakeFrame("VE", '1'));
        EXPECT_EQ(host.Quiet(), "");  // not known: no reply
    }
    Control("quit\n");
    EXPECT_EQ(Wait(), 0);
}

TEST_F(Program, TakesTheWireTimeWithWire) {
    Run({"--wire", "--turnaround", "2", "--stdin-control"});
    {
        Host host(path_);
        ASSERT_TRUE(host.ok());
        // The speed is set by the host on the tty, as the program is given none. At 2400 baud the
        // 6 bytes out and 12 back take 75 ms, and the turnaround adds 2.
        host.SetBaud(B2400);
        const auto sent = Clock::now();
        EXPECT_EQ(host.Exchange("VE", '1'), MakeFrame("VE=0.000", '1'));
        // 18 bytes at 2400 baud and the turnaround, at the least.
        EXPECT_GE(Seconds(Clock::now() - sent), 18 * 10.0 / 2400 + 0.002);
    }
    Control("quit\n");
    EXPECT_EQ(Wait(), 0);
}

TEST_F(Program, PrintsTheFramesReceived) {
    Run({"--stdin-control"});
    // Returns the header and the frame lines together, so one comparison checks the count, the
    // order and the text. If the output ends early, the lines read so far are returned and the
    // comparison fails.
    const auto frames = [&] {
        Control("frames\n");
        std::vector<std::string> lines;
        char line[256] = {};
        if (std::fgets(line, sizeof line, stdout_) == nullptr) return lines;
        lines.emplace_back(line);
        const int count = std::stoi(lines.front().substr(sizeof "frames " - 1));
        for (int i = 0; i < count && std::fgets(line, sizeof line, stdout_) != nullptr; ++i) lines.emplace_back(line);
        return lines;
    };
    EXPECT_EQ(frames(), std::vector<std::string>{"frames 0\n"});
    {
        Host host(path_);
        ASSERT_TRUE(host.ok());
        EXPECT_EQ(host.Exchange("VE", 0, false), MakeFrame("VE=0.000"));
        // Bytes that cannot be printed come out as \x and two hex digits. The backslash is written
        // that way too, so a backslash in the output always starts an escape and the original
        // bytes can be recovered.
        host.Exchange("AC\\\x01", 0, false);  // a backslash and a control byte in a frame
    }
    EXPECT_EQ(frames(), (std::vector<std::string>{"frames 2\n", "VE\\x0D\n", "AC\\x5C\\x01\\x0D\n"}));
}

TEST_F(Program, StopsOnSignalOrQuit) {
    Run({});
    // The device exists while the program runs, which shows that it is up before the signal is
    // sent.
    EXPECT_EQ(::access(path_.c_str(), F_OK), 0);
    ::kill(pid_, SIGTERM);
    EXPECT_EQ(Wait(), 0);

    Run({"--stdin-control"});
    Control("quit\n");
    EXPECT_EQ(Wait(), 0);
}

// Uses Spawn() and not Run(), because a program that refuses its arguments prints no path to read.
// Every row expects exit code 2. The rows go just past the limits, such as 0 and 33 drives, or add
// text after a number, as in "0.5ms".
TEST_F(Program, RefusesBadArguments) {
    const std::vector<std::pair<std::vector<std::string>, int>> rows = {
        {{"--drives=0"}, 2},        {{"--drives"}, 2},       {{"--drives", "33"}, 2},
        {{"--time-scale", "0"}, 2}, {{"--set", "1AC=1"}, 2}, {{"--fault", "AC:jam"}, 2},
        {{"--turnaround", "-1"}, 2}, {{"--turnaround", "0.5ms"}, 2},
        {{"--set", "3:AC=1"}, 2},   {{"drives"}, 2},
        {{"--only-mnemonics", "AC,,DE"}, 2}, {{"--only-mnemonics", ""}, 2},
    };
    for (const auto& [args, code] : rows) {
        Spawn(args);
        EXPECT_EQ(Wait(), code) << args.front();
        // The next Spawn() assigns a new stream, so the old one is closed here. The null pointer
        // keeps TearDown() from closing it again after the last row.
        std::fclose(stdout_);
        stdout_ = nullptr;
    }
}


// ---- Replay of a recording ---------------------------------------------------------------

// A recording of (frame, reply) pairs as quorvctl --record writes it, the reply 2 ms after the
// frame.
std::string RecordingText(const std::vector<std::pair<std::string, std::string>>& exchanges, int port = 1) {
    const auto json = [](const std::string& bytes) {
        std::string out = "\"";
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", b);
            if (b == '"' || b == '\\') {
                out += '\\';
                out += c;
            } else if (b >= 0x20 && b < 0x7F) {
                out += c;
            } else {
                out += hex;
            }
        }
        return out + "\"";
    };
    std::string text = "{\"quorv_recording\":1,\"started\":\"2026-01-01T00:00:00.000000Z\",\"tool\":\"test\",\"argv\":[]}\n";
    long long t = 0;
    for (const auto& [sent, received] : exchanges) {
        t += 1000;
        text += "{\"t_us\":" + std::to_string(t) + ",\"port\":" + std::to_string(port) +
                ",\"device\":\"/dev/ttyUSB0\",\"dir\":\"sent\",\"bytes\":" + json(sent) + ",\"call\":null}\n";
        text += "{\"t_us\":" + std::to_string(t + 2000) + ",\"port\":" + std::to_string(port) +
                ",\"device\":\"/dev/ttyUSB0\",\"dir\":\"received\",\"bytes\":" + json(received) + ",\"call\":\"X\"}\n";
        t += 2000;
    }
    return text + "{\"t_us\":" + std::to_string(t + 1) + ",\"end\":\"complete\",\"events\":2}\n";
}

// The line number kept with an exchange is that of its sent event, here 2, right after the header.
// A frame with an empty reply remains an exchange of its own and is not dropped.
TEST(RecordingParse, PairsEachFrameWithItsReplyAndDelay) {
    const std::string frame = MakeFrame("VE", '1');
    const std::string reply = MakeFrame("VE=7.250", '1');
    const auto recording = quorv::sim::Recording::Parse(RecordingText({{frame, reply}, {MakeFrame("ME", '2'), ""}}));
    ASSERT_EQ(recording.exchanges.size(), 2u);
    EXPECT_EQ(recording.exchanges[0].sent, frame);  // checksum bytes above 0x7F come back whole
    EXPECT_EQ(recording.exchanges[0].received, reply);
    EXPECT_EQ(recording.exchanges[0].delay, std::chrono::microseconds(2000));
    EXPECT_EQ(recording.exchanges[0].line, 2);
    EXPECT_EQ(recording.exchanges[1].received, "");
}

TEST(RecordingParse, RefusesWhatIsNoRecordingNamingTheLine) {
    struct Case {
        std::string text;
        const char* reason;
    };
    const std::string header = "{\"quorv_recording\":1}\n";
    const Case cases[] = {
        {"{\"t_us\":1,\"port\":1,\"dir\":\"sent\",\"bytes\":\"VE\\r\"}\n", "not a recording"},
        {"{\"quorv_recording\":2}\n", "format version 2"},
        {header + "{\"t_us\":1,\"port\":1,\"dir\":\"sent\",\"bytes\":\"\\u0100\"}\n", "line 2: \\u0100 is no byte"},
        {header + "{\"t_us\":1,\"port\":1,\"dir\":\"sideways\",\"bytes\":\"\"}\n", "line 2: dir is \"sideways\""},
        {header + "{\"t_us\":1,\"dir\":\"sent\",\"bytes\":\"\"}\n", "line 2: the event has no number port"},
        {header + "{\"t_us\":1,\"port\":1,\"dir\":\"sent\",\"bytes\":\"VE\n", "line 2:"},
        {RecordingText({{"A\r", "%\r"}}, 1) + RecordingText({{"B\r", "%\r"}}, 3), "ports 1, 3; choose one"},
    };
    for (const Case& c : cases) {
        try {
            quorv::sim::Recording::Parse(c.text);
            // Reached only if Parse() threw nothing, so a bad text that is accepted counts as a
            // failure too.
            ADD_FAILURE() << "taken: " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    // With a port chosen, the other port's traffic is left out.
    const auto chosen = quorv::sim::Recording::Parse(RecordingText({{"A\r", "%\r"}}, 1) + RecordingText({{"B\r", "%\r"}}, 3), 3);
    ASSERT_EQ(chosen.exchanges.size(), 1u);
    EXPECT_EQ(chosen.exchanges[0].sent, "B\r");
}

// A recording whose writer stopped inside its last line (a full disk): the whole lines before
// it are the recording, a last frame whose reply line is cut goes too, and the cut is named.
// A damaged line that is followed by a newline (anywhere, also at the end) is refused.
TEST(RecordingParse, ALastLineCutShortIsLeftOutAndNamed) {
    // With two exchanges the text has six lines: the header, a frame and a reply for VE, the same
    // for AC, and the end line. The line numbers in the cases refer to this.
    const std::string text = RecordingText({{MakeFrame("VE", '1'), MakeFrame("VE=7.250", '1')},
                                            {MakeFrame("AC", '1'), MakeFrame("AC=25.000", '1')}});
    // The offset where line n (from 1) starts, and the text cut half way into it.
    const auto start = [&](int n) {
        std::size_t at = 0;
        for (int i = 1; i < n; ++i) at = text.find('\n', at) + 1;
        return at;
    };
    // Keeps what comes before line n and half of line n itself, with no newline at its end, as a
    // writer that stopped in the middle leaves it.
    const auto cutInto = [&](int n) {
        return text.substr(0, start(n) + (text.find('\n', start(n)) - start(n)) / 2);
    };
    struct Case {
        const char* name;
        std::string text;
        std::size_t exchanges;
        // 0 means that nothing was cut. A text that merely lacks its end line also gives 0,
        // because it stops at the end of a whole line.
        int cutLine;
    } cases[] = {
        {"whole", text, 2, 0},
        {"without the end line", text.substr(0, start(6)), 2, 0},
        {"cut in the end line", cutInto(6), 2, 6},
        {"cut in a reply line", cutInto(5), 1, 5},  // the AC frame's reply may be what was cut
        {"cut in a frame line", cutInto(4), 1, 4},
        {"cut after one byte", text.substr(0, start(4) + 1), 1, 4},
        {"cut inside an escape", text.substr(0, text.find("\\u", start(4)) + 3), 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quorv::sim::Recording recording;
        ASSERT_NO_THROW(recording = quorv::sim::Recording::Parse(c.text)) << c.text;
        EXPECT_EQ(recording.exchanges.size(), c.exchanges);
        EXPECT_EQ(recording.cutLine, c.cutLine);
        EXPECT_EQ(recording.exchanges.at(0).received, MakeFrame("VE=7.250", '1'));
    }
    // The same cuts with a newline after them. The newline shows that the line was finished, so
    // the damage is not a writer that stopped, and the parser must refuse it instead of leaving
    // the line out.
    for (const std::string& damaged :
         {cutInto(4) + "\n" + text.substr(start(5)), cutInto(6) + "\n"}) {
        try {
            quorv::sim::Recording::Parse(damaged);
            ADD_FAILURE() << "taken: " << damaged;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("line "), std::string::npos) << e.what();
        }
    }
}

// The delay of a reply from the t_us of the two events, whatever numbers the file holds: never
// negative, never beyond the longest execute time-out, and no overflow at the ends of the range.
TEST(RecordingParse, ReplyDelaysStayWithinTheLongestExecuteTimeOut) {
    // Takes the times as text, because one of the values tried does not fit a long long.
    const auto recorded = [](const std::string& sent, const std::string& received) {
        return "{\"quorv_recording\":1}\n{\"t_us\":" + sent +
               ",\"port\":1,\"dir\":\"sent\",\"bytes\":\"VE\\r\"}\n" + "{\"t_us\":" + received +
               ",\"port\":1,\"dir\":\"received\",\"bytes\":\"%\\r\"}\n";
    };
    // 2^32 - 1 milliseconds, written in microseconds. The last two cases lie exactly on this limit
    // and one microsecond beyond it, and both give the limit itself.
    constexpr long long kLongestUs = 4'294'967'295LL * 1000;
    const struct {
        const char* sent;
        const char* received;
        long long delayUs;
    } cases[] = {
        {"1000", "3000", 2000},
        {"3000", "1000", 0},
        {"1", "-9223372036854775808", 0},
        {"9223372036854775807", "-9223372036854775808", 0},
        {"-9223372036854775808", "9223372036854775807", kLongestUs},
        {"0", "9223372036854775807", kLongestUs},
        {"0", "4294967295000", kLongestUs},
        {"0", "4294967295001", kLongestUs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sent) + " -> " + c.received);
        const auto recording = quorv::sim::Recording::Parse(recorded(c.sent, c.received));
        ASSERT_EQ(recording.exchanges.size(), 1u);
        EXPECT_EQ(recording.exchanges[0].delay.count(), c.delayUs);
    }
    // 2^63 is beyond the numbers of the format.
    EXPECT_THROW(quorv::sim::Recording::Parse(recorded("0", "9223372036854775808")),
                 std::runtime_error);
}

// The recording holds two frames for address 1 and one for address 2. Matching goes by address, so
// node 2 may ask first. An unexpected frame does not use up the recorded one: after AC is
// reported, VE3 still matches.
TEST_F(SimTest, ReplayAnswersMatchingFramesPerAddressAndReportsTheOthers) {
    Options options;
    options.drives = 2;
    Start(options);
    sim_->SetValue(1, "AC", "9.000");
    const std::string ve1 = MakeFrame("VE", '1'), ve2 = MakeFrame("VE", '2');
    const auto recording = quorv::sim::Recording::Parse(RecordingText({
        {ve1, MakeFrame("VE=7.250", '1')},
        {ve2, MakeFrame("VE=1.500", '2')},
        {MakeFrame("VE3", '1'), MakeFrame("%", '1')},
    }));
    std::vector<quorv::sim::ReplayMismatch> seen;
    // The handler may be called from another thread than the test's, so both sides take the lock
    // before they touch the list.
    std::mutex seenMutex;
    sim_->OnReplayMismatch([&](const quorv::sim::ReplayMismatch& m) {
        const std::lock_guard lock(seenMutex);
        seen.push_back(m);
    });
    sim_->Replay(recording, {.fast = true});
    // Node 2's frame comes first: each address has its own order.
    EXPECT_EQ(host_->Exchange("VE", '2'), MakeFrame("VE=1.500", '2'));
    EXPECT_EQ(host_->Exchange("VE", '1'), MakeFrame("VE=7.250", '1'));
    // Off the recording: reported, answered by the model; the recorded VE3 stays next.
    EXPECT_EQ(host_->Exchange("AC", '1'), MakeFrame("AC=9.000", '1'));
    EXPECT_EQ(host_->Exchange("VE3", '1'), MakeFrame("%", '1'));
    // The 7.250 of the recorded reply never entered the model, but the recorded "%" to VE3 means
    // the write was accepted, so the model carries it out and VE becomes 3.000. For the same
    // reason node 2 falls back to 0.000 and not to its recorded 1.500.
    EXPECT_EQ(sim_->Value(1, "VE"), "3.000") << "a recorded acceptance is carried out by the model";
    // After the recorded frames of its address: reported, the model answers.
    EXPECT_EQ(host_->Exchange("VE", '2'), MakeFrame("VE=0.000", '2'));
    EXPECT_EQ(sim_->ReplayMatched(), 3u);
    EXPECT_EQ(sim_->ReplayRemaining(), 0u);
    const auto mismatches = sim_->ReplayMismatches();
    ASSERT_EQ(mismatches.size(), 2u);
    EXPECT_EQ(mismatches[0].node, 1);
    EXPECT_EQ(mismatches[0].received, MakeFrame("AC", '1'));
    EXPECT_EQ(mismatches[0].expected, MakeFrame("VE3", '1'));
    EXPECT_EQ(mismatches[0].line, 6);
    EXPECT_FALSE(mismatches[0].endOfRecording);
    EXPECT_EQ(mismatches[1].node, 2);
    EXPECT_TRUE(mismatches[1].endOfRecording);
    const std::lock_guard lock(seenMutex);
    EXPECT_EQ(seen.size(), 2u) << "the handler saw each mismatch";
}

// AC is not what the recording holds next, so the replay stops there. In strict mode the model
// does not step in, and the stop is final for later frames, including those that would have
// matched.
TEST_F(SimTest, StrictReplayAnswersNothingAfterTheFirstMismatch) {
    sim_->Replay(quorv::sim::Recording::Parse(RecordingText({{MakeFrame("VE", '1'), MakeFrame("VE=7.250", '1')}})),
                 {.strict = true});
    host_->Send(MakeFrame("AC", '1'));
    EXPECT_EQ(host_->Quiet(), "");
    EXPECT_TRUE(sim_->ReplayStopped());
    host_->Send(MakeFrame("VE", '1'));
    EXPECT_EQ(host_->Quiet(), "") << "not even the recorded frame is answered now";
}

// ---------------------------------------------------------------------------------------------
// Saved settings, power cycles, models and a drive that hangs

// SA keeps the store; a power cycle brings back what was saved, not what was written last.
TEST_F(SimTest, PowerCycleBringsBackTheValuesOfTheLastSave) {
    // VE gets a second value after SA, which tells the saved one from the last one written. DI is
    // first written after SA, so it has no saved value to return to.
    EXPECT_EQ(host_->Exchange("VE2.5"), MakeFrame("%"));
    EXPECT_EQ(host_->Exchange("SA"), MakeFrame("%"));
    EXPECT_EQ(host_->Exchange("VE7"), MakeFrame("%"));
    EXPECT_EQ(host_->Exchange("DI400"), MakeFrame("%"));
    sim_->PowerCycle(1);
    EXPECT_EQ(host_->Exchange("VE"), MakeFrame("VE=2.500"));
    EXPECT_EQ(host_->Exchange("DI"), MakeFrame("DI=0"));  // never saved: its default
}

// Without an SA there is nothing to restore, and an accepted write does not count as a save.
TEST_F(SimTest, ADriveNeverSavedPowersUpWithItsDefaults) {
    EXPECT_EQ(host_->Exchange("AC25"), MakeFrame("%"));
    sim_->PowerCycle(1);
    EXPECT_EQ(host_->Exchange("AC"), MakeFrame("AC=0.000"));
}

// The model decides what a drive has: a parameter it lacks, the plain form of a channel-only
// parameter and an index it has not are refused "?7" and change nothing.
TEST_F(SimTest, ModelsHaveDifferentParameters) {
    Options three;
    three.drives = 3;
    Start(three);
    // Node 1 keeps the default model, so that each parameter can be compared across three kinds:
    // it has both KP and MR, the stepper lacks KP and the servo lacks MR.
    sim_->SetModel(2, "stepper");
    sim_->SetModel(3, "servo");
    struct Case {
        int node;
        const char* command;
        const char* reply;
    };
    // The rows run in order and some build on earlier ones: node 2 reads AD after writing it, and
    // node 3 reads AD2 before and after AD25, which puts 5 into channel 2. On the servo AD goes up
    // to index 2 and HV up to 3. On the stepper AD3 is a plain write and gives "%", where the
    // default model answers it as a query.
    const Case cases[] = {
        {1, "KP", "KP=0"},       {2, "KP", "?7"},        {3, "KP", "KP=0"},
        {1, "MR", "MR=0"},       {2, "MR", "MR=0"},      {3, "MR", "?7"},
        {3, "MR8", "?7"},        {2, "AD3", "%"},        {2, "AD", "AD=3"},  // plain on a stepper
        {3, "AD", "?7"},         {3, "AD2", "AD2=0"},    {3, "AD25", "%"},
        {3, "AD2", "AD2=5"},     {3, "AD3", "?7"},       {3, "HV3", "HV3=0.000"},
        {3, "HV4", "?7"},        {3, "HV-1", "?7"},      {2, "HV140", "%"},
        {2, "HV1", "HV1=40.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.node) + " " + c.command);
        const char address = sim_->AddressOf(c.node);
        EXPECT_EQ(host_->Exchange(c.command, address), MakeFrame(c.reply, address));
    }
    EXPECT_EQ(sim_->Value(3, "AD"), "0");  // the channel write kept no plain value
    EXPECT_EQ(sim_->Value(1, "MN"), "M");
    EXPECT_EQ(sim_->Value(2, "MN"), "S");
    EXPECT_EQ(sim_->Value(3, "MV"), "3.02Z");
    EXPECT_THROW(sim_->SetModel(1, "turbo"), std::invalid_argument);
}

// hang=N: reads go on being answered, the N-th write is the last command answered, and
// nothing at all is executed afterwards until the power cycle, which also brings the saved
// values back.
TEST_F(SimTest, HangStopsAnsweringAfterNWritesUntilAPowerCycle) {
    // The count is of writes: VE1 is the first, the VE query between them does not count, and AC5
    // is the second. That one is still answered, and the drive hangs right after it.
    sim_->AddFault("1/*:hang=2");
    EXPECT_EQ(host_->Exchange("VE1"), MakeFrame("%"));
    EXPECT_EQ(host_->Exchange("VE"), MakeFrame("VE=1.000"));
    EXPECT_EQ(host_->Exchange("AC5"), MakeFrame("%"));
    EXPECT_TRUE(sim_->Hung(1));
    host_->Send(MakeFrame("VE"));
    EXPECT_EQ(host_->Quiet(), "");
    host_->Send(MakeFrame("DE9"));
    EXPECT_EQ(host_->Quiet(), "");
    EXPECT_EQ(sim_->Value(1, "DE"), "0.000");  // not executed
    sim_->PowerCycle(1);
    EXPECT_FALSE(sim_->Hung(1));
    // AC5 was accepted before the hang but never saved, so the power cycle takes it back to its
    // default.
    EXPECT_EQ(host_->Exchange("AC"), MakeFrame("AC=0.000"));
    // A hang needs a count of at least one write, so neither zero nor a missing number is
    // accepted.
    EXPECT_FALSE(ParseFault("*:hang=0"));
    EXPECT_FALSE(ParseFault("*:hang"));
}

}  // namespace
}  // namespace quorv::sim

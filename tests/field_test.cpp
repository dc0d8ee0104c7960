// The traffic trace and the record of a failed Open, against in-memory devices: what the trace
// callback sees for every way a transaction can end, on which port, and what GetOpenFailure
// gives for refusals of the devices.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "QuorvLib.h"
#include "engine/echo.h"
#include "ports/port_listing.h"
#include "engine/transaction.h"
#include "fake_line.h"
#include "fake_sysfs.h"
#include "test_support.h"

using namespace quorv::testing;

namespace {

// The values matter below: port 3 opens the in-memory device "fake3" by default, and adding 256 to
// either number still names the same port.
constexpr int kPortA = 3;
constexpr int kPortB = 4;

// One call of the trace callback as the tests compare it: direction 0 carries a frame sent,
// direction 1 the bytes received for it.
struct TraceEvent {
    int port;
    int direction;
    std::string bytes;
    bool operator==(const TraceEvent&) const = default;
};

// GoogleTest finds this by argument lookup when a comparison fails; PrintToString escapes the
// bytes, so a CR or a control byte stays visible in the message.
void PrintTo(const TraceEvent& e, std::ostream* os) {
    *os << "{port " << e.port << ", dir " << e.direction << ", " << ::testing::PrintToString(e.bytes)
        << "}";
}

struct TraceLog {
    std::vector<TraceEvent> events;
};

// The context must be a TraceLog. The bytes are copied by length, so an empty reply or one with a
// zero byte is kept exactly. The append takes no lock, so this callback suits tests that trace
// from one thread.
void QUORV_CALL Record(void* context, int port, int direction, const char* bytes, int length) {
    static_cast<TraceLog*>(context)->events.push_back(
        {port, direction, std::string(bytes, static_cast<std::size_t>(length))});
}

class Trace : public ::testing::Test {
protected:
    // The fixture's members exist before SetUp runs, so the in-memory line is in place when the
    // ports open. The time-out of 15 ms is what each silent or incomplete reply costs a test.
    void SetUp() override {
        ASSERT_EQ(Open(kPortA, 9600), 1);
        ASSERT_EQ(Open(kPortB, 9600), 1);
        ASSERT_EQ(SetExecuteTimeOut(kPortA, 15), 1);
        ASSERT_EQ(SetExecuteTimeOut(kPortB, 15), 1);
        SetTraceCallback(Record, &log);
    }
    void TearDown() override {
        // The library holds a pointer to log, so the callback goes before the fixture and its log
        // are destroyed.
        SetTraceCallback(nullptr, nullptr);
        Close(kPortA);
        Close(kPortB);
    }
    // The two events one transaction must leave: the frame as sent, the bytes as received.
    std::vector<TraceEvent> ExpectedFor(int port) {
        // Call this straight after the transaction on that port, since a later one there replaces
        // what LastSent and LastReceived give.
        return {{port, 0, LastSent(port)}, {port, 1, LastReceived(port)}};
    }
    FakeLine line;
    TraceLog log;
};

TEST_F(Trace, EachTransactionShowsItsFrameAndEveryByteOfItsReply) {
    // "AC=1" fills positions 0 to 3 and "{" is at 4, so position 5 is the checksum character and
    // the rest of the reply stays well formed.
    const std::string badSum = DriveReply("AC=1", true).replace(5, 1, "x");
    struct Row {
        const char* what;
        std::string reply;
    } rows[] = {
        {"accepted", "%\r"},
        {"value with checksum", DriveReply("AC=25.000", true)},
        {"wrong checksum", badSum},
        {"rejected", "?4\r"},
        {"incomplete at the time-out", "AC=2"},
        {"trailing bytes", "%\rXY"},
        {"silent", ""},
    };
    // Coming back to port A after port B shows that an event takes its port from its own
    // transaction and not from the one before.
    for (const int port : {kPortA, kPortB, kPortA}) {
        for (const Row& row : rows) {
            log.events.clear();
            line.RespondAlways(row.reply);
            Execute(port, 0, "AC");
            EXPECT_EQ(log.events, ExpectedFor(port)) << row.what << " on port " << port;
            // ExpectedFor relies on the library's own record of the received bytes; this compares
            // the event with what the device was told to send, so the two cannot be wrong together
            // unnoticed.
            EXPECT_EQ(log.events.back().bytes, row.reply) << row.what;
        }
    }
}

TEST_F(Trace, PortsTakeTurnsAndEveryEventNamesItsOwn) {
    // Frames for node 0 carry no address character, so the first two characters are the command
    // and each port gets a different reply.
    line.Respond([](const std::string& frame) {
        return DriveReply(frame.substr(0, 2) == "DI" ? "DI=7" : "VE=1.5", true);
    });
    std::vector<TraceEvent> expected;
    for (int i = 0; i < 3; ++i) {
        Execute(kPortA, 0, "DI");
        for (const TraceEvent& e : ExpectedFor(kPortA)) expected.push_back(e);
        Execute(kPortB + 256, 0, "VE");  // 260 names port 4: the event says 4
        for (const TraceEvent& e : ExpectedFor(kPortB)) expected.push_back(e);
    }
    EXPECT_EQ(log.events, expected);
}

TEST_F(Trace, FramesWithoutTransactionRawRepliesAndDeviceFailures) {
    line.RespondAlways("\x05\r");
    EXPECT_EQ(SendQuorvCommand(kPortB, 1, "ME"), 1);
    ASSERT_EQ(log.events.size(), 1u) << "a frame without a transaction has no reply to trace";
    EXPECT_EQ(log.events[0], (TraceEvent{kPortB, 0, LastSent(kPortB)}));

    log.events.clear();
    unsigned char model = 0;
    EXPECT_EQ(ReadModelNumber(kPortA, 0, &model), 1);
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[1].direction, 1);
    EXPECT_EQ(log.events[1].bytes.substr(0, 1), "\x05") << "the raw bytes collected";

    // A device that fails while the reply is collected still ends with the reply's event.
    log.events.clear();
    line.RespondAlways("AC");
    // The device has "AC" ready, but the read fails before any of it is collected, so the reply
    // event below is there with empty bytes.
    line.FailNext(FakeLine::Op::Read);
    int result = -1;
    Execute(kPortA, 0, "AC", &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(LastError().code, 10);
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[1], (TraceEvent{kPortA, 1, ""}));

    // A write that fails is no frame written: nothing is traced for it.
    log.events.clear();
    line.FailNext(FakeLine::Op::Write);
    EXPECT_EQ(SendQuorvCommand(kPortA, 0, "AC"), 0);
    EXPECT_TRUE(log.events.empty());
}

TEST_F(Trace, NullUninstallsAndAnotherCallbackReplacesWithItsOwnContext) {
    line.RespondAlways("%\r");
    TraceLog other;
    // This takes the place of the fixture's log, which must stay empty from here on.
    SetTraceCallback(Record, &other);
    Execute(kPortA, 0, "ME");
    EXPECT_TRUE(log.events.empty());
    EXPECT_EQ(other.events.size(), 2u);
    // The null function alone uninstalls; the context passed with it is not used, and other keeps
    // its two events.
    SetTraceCallback(nullptr, &other);
    Execute(kPortA, 0, "ME");
    EXPECT_EQ(other.events.size(), 2u);
    EXPECT_TRUE(log.events.empty());
}

// A callback that runs a transaction of its own (on the same thread, under the lock it holds).
TraceLog nested;
void QUORV_CALL Reentrant(void* context, int port, int direction, const char* bytes, int length) {
    Record(context, port, direction, bytes, length);
    // Only the reply event of port A starts the inner transaction. The inner events name port B,
    // so they fail this test and the recursion ends after one level.
    if (direction == 1 && port == kPortA) Execute(kPortB, 0, "VE");
}

TEST_F(Trace, CallbackMayRunATransactionItself) {
    line.RespondAlways("%\r");
    SetTraceCallback(Reentrant, &nested);
    Execute(kPortA, 0, "ME");
    // The order is frame A, reply A, frame B, reply B, because Reentrant records an event before
    // it starts the inner transaction.
    ASSERT_EQ(nested.events.size(), 4u);
    EXPECT_EQ(nested.events[2].port, kPortB);
    EXPECT_EQ(nested.events[3], (TraceEvent{kPortB, 1, "%\r"}));
}

// Many threads on two ports while another thread installs and removes the trace: every event
// is one whole frame or reply of the port it names, handed to the context installed with it.
struct CountingLog {
    // The callback runs on the worker threads, so the counters are atomic and their totals do not
    // depend on how the library locks its calls.
    std::atomic<int> events{0};
    std::atomic<int> malformed{0};
};

void QUORV_CALL Count(void* context, int port, int direction, const char* bytes, int length) {
    auto* log = static_cast<CountingLog*>(context);
    const std::string text(bytes, static_cast<std::size_t>(length));
    // At node 0 a frame is just text, "{", checksum and CR, the same form DriveReply builds, so it
    // can supply the expected frame for "ME".
    const bool whole = direction == 0 ? text == DriveReply("ME", true) : text == "%\r";
    if ((port != kPortA && port != kPortB) || !whole) ++log->malformed;
    ++log->events;
}

TEST_F(Trace, ThreadsOnTwoPortsWhileTheCallbackComesAndGoes) {
    line.RespondAlways("%\r");
    // Record, installed by SetUp, appends to a plain vector, so it is taken out before several
    // threads send.
    SetTraceCallback(nullptr, nullptr);
    CountingLog counted;
    std::atomic<bool> stop{false};
    std::thread toggler([&] {
        while (!stop) {
            SetTraceCallback(Count, &counted);
            SetTraceCallback(nullptr, nullptr);
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < 100; ++i) Execute(t % 2 == 0 ? kPortA : kPortB, 0, "ME");
        });
    }
    // The workers are joined before stop is set, so the callback keeps changing for as long as
    // there is traffic.
    for (std::thread& w : workers) w.join();
    stop = true;
    toggler.join();
    // How many events the threads leave depends on scheduling and may be none. This last
    // transaction, with the callback surely installed, adds a frame and a reply, hence at least 2.
    SetTraceCallback(Count, &counted);
    Execute(kPortA, 0, "ME");
    SetTraceCallback(nullptr, nullptr);
    EXPECT_GE(counted.events, 2);
    EXPECT_EQ(counted.malformed, 0);
}

// ---- echo filter ------------------------------------------------------------------------------

TEST(EchoFilter, TakesOffOnlyACompleteCopyOfTheFrame) {
    const std::string frame = "1AC{J\r";
    struct Row {
        const char* what;
        std::vector<std::string> passes;  // bytes as they arrive, pass by pass
        std::string reply;                // what goes on to the reply
    } rows[] = {
        {"echo and reply in one pass", {"1AC{J\r1AC=5{x\r"}, "1AC=5{x\r"},
        {"echo split over passes", {"1A", "C{", "J\r1%", "\r"}, "1%\r"},
        {"no echo; the reply starts like the frame", {"1AC=5{x\r"}, "1AC=5{x\r"},
        {"partial echo, then the reply", {"1AC", "1AC=5\r"}, "1AC1AC=5\r"},
        {"corrupted echo", {"1AX{J\r%\r"}, "1AX{J\r%\r"},
        {"only the echo", {"1AC{J\r"}, ""},
        {"a start of the echo, then nothing", {"1AC{"}, "1AC{"},
        {"a second copy stays", {"1AC{J\r1AC{J\r"}, "1AC{J\r"},
    };
    // A possible echo has to be held across passes until it is complete or a byte differs. With
    // "1AC" then "1AC=5\r", the fourth byte is "1" instead of "{", so the held three go out first
    // and give "1AC1AC=5\r". Flush releases a start that was never completed.
    for (const Row& row : rows) {
        quorv::EchoFilter filter(frame);
        std::string out;
        for (const std::string& pass : row.passes) filter.Feed(pass, out);
        filter.Flush(out);
        EXPECT_EQ(out, row.reply) << row.what;
    }
    quorv::EchoFilter off;
    std::string out;
    off.Feed(frame, out);
    EXPECT_EQ(out, frame) << "a filter without frame passes everything on";
}

// ---- port listing -----------------------------------------------------------------------------

std::string Listing(int* result = nullptr) {
    char* list = nullptr;
    const int r = ListSerialPorts(&list);
    if (result != nullptr) *result = r;
    std::string text = list != nullptr ? list : "<null>";
    FreeBuffer(list);
    return text;
}

TEST(PortListing, FromSysfsAsKernelsLayItOut) {
    const FakeSysfs tree;
    const ListingRoots roots(tree);
    const Recorded mark = MarkLastError();
    int result = -1;
    EXPECT_EQ(Listing(&result), tree.Expected());
    EXPECT_EQ(result, 1);
    EXPECT_EQ(LastError(), mark) << "the listing records nothing";
}

TEST(PortListing, NoTreeNoPortsAndNoPlaceToStore) {
    const FakeSysfs tree;
    const ListingRoots roots(tree);
    setenv("QUORV_SYSFS_ROOT", (tree.SysRoot() + "/missing").c_str(), 1);
    int result = -1;
    // An empty text and not "<null>" means that the caller gets a valid empty list even when the
    // result is 0.
    EXPECT_EQ(Listing(&result), "");
    EXPECT_EQ(result, 0) << "sysfs cannot be read";
    EXPECT_EQ(ListSerialPorts(nullptr), 0);
    // The root is the same as before but now has an empty tty class, so only the result changes,
    // from 0 to 1.
    std::filesystem::create_directories(tree.SysRoot() + "/missing/class/tty");
    EXPECT_EQ(Listing(&result), "");
    EXPECT_EQ(result, 1) << "a system without serial ports";
}

TEST(PortListing, FieldsNeverBreakTheLineFormat) {
    std::vector<quorv::PortInfo> ports(2);
    ports[0].device = "/dev/ttyUSB1";
    ports[0].description = "two\tparts\nand a line";
    ports[0].latencyMs = "2";
    ports[1].device = "/dev/ttyUSB0";
    // Each line has eight fields and so seven tabs, with empty fields kept. The tab and the line
    // break inside the description become spaces, and the ports stay in the order given, USB1
    // before USB0.
    EXPECT_EQ(quorv::FormatPortList(ports),
              "/dev/ttyUSB1\t\ttwo parts and a line\t\t\t\t\t2\n/dev/ttyUSB0\t\t\t\t\t\t\t\n");
    struct Row {
        const char* a;
        const char* b;
    } ordered[] = {{"ttyUSB2", "ttyUSB10"}, {"COM9", "COM10"}, {"ttyACM0", "ttyS0"}, {"ttyS0", "ttyS00x"}};
    // Runs of digits compare as numbers: 2 comes before 10, although "1" sorts before "2" as text.
    // Checking both directions shows that the order is strict.
    for (const Row& row : ordered) {
        EXPECT_TRUE(quorv::NaturalLess(row.a, row.b)) << row.a << " < " << row.b;
        EXPECT_FALSE(quorv::NaturalLess(row.b, row.a)) << row.b << " < " << row.a;
    }
}

// ---- GetOpenFailure -------------------------------------------------------------------------

TEST(OpenFailure, RefusalsBeforeAnyDeviceIsTouchedAreExplainedToo) {
    FakeLine line;
    // The record belongs to a thread, so a new thread starts without one whatever earlier tests
    // did on this one.
    std::thread([] {
        EXPECT_EQ(LastOpenFailure(), (OpenRecord{0, "", ""})) << "a thread without a failed Open";
        EXPECT_EQ(GetOpenFailure(nullptr, nullptr), 0);
    }).join();

    SetPortDevicePath(9, "missing-adapter");
    EXPECT_EQ(Open(9, 9600), 0);
    EXPECT_EQ(LastError(), (Recorded{100, "", "Fail to open serial port."}));
    EXPECT_EQ(LastOpenFailure(), (OpenRecord{1, "missing-adapter", "error 2"}))
        << "the local devices' text of the system's error number";

    ASSERT_EQ(Open(kPortA, 9600), 1);
    // 259 wraps to port 3, and the reason names the port as 3.
    EXPECT_EQ(Open(kPortA + 256, 9600), 0);
    EXPECT_EQ(LastOpenFailure(), (OpenRecord{1, "fake3", "port 3 is open already"}));

    // Port 4 itself is free here; the refusal comes from its device, which port 3 holds.
    SetPortDevicePath(kPortB, "fake3");
    EXPECT_EQ(Open(kPortB, 9600), 0);
    EXPECT_EQ(LastOpenFailure(), (OpenRecord{1, "fake3", "the device is open already as port 3"}));

    EXPECT_EQ(Open(0, 9600), 0);
    EXPECT_EQ(LastOpenFailure(),
              (OpenRecord{1, "", "port 0 has no device (bind one with SetPortDevicePath)"}));

    // Per thread: another thread's failure is its own; a later success clears nothing.
    std::thread([] {
        EXPECT_EQ(Open(9, 9600), 0);
        EXPECT_EQ(LastOpenFailure().device, "missing-adapter");
    }).join();
    // This thread's last failure is still that of port 0, whose device is empty, and not the
    // "missing-adapter" of the other thread.
    EXPECT_EQ(LastOpenFailure().device, "");
    ASSERT_EQ(Open(kPortB + 1, 9600), 1);
    EXPECT_EQ(LastOpenFailure().result, 1);
    EXPECT_EQ(LastError().code, 100);

    // A binding outlasts the Open that used it, as port 9 showed above, and no fixture cleans up
    // here, so both are removed by hand for the tests that follow.
    Close(kPortA);
    Close(kPortB + 1);
    SetPortDevicePath(9, nullptr);
    SetPortDevicePath(kPortB, nullptr);
}

}  // namespace

// The command transaction against an in-memory device: exact frames, every way a reply can
// end, and what each leaves in the last-error record and the response text.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "QuorvLib.h"
#include "engine/transaction.h"
#include "fake_line.h"
#include "test_support.h"

using namespace quorv::testing;

namespace {

// Each test scripts what the in-memory line sends back, runs a command through the exports or the
// engine functions, and then compares the result, the response text, the last-error record and the
// bytes kept for the port. The fixture opens the port on that line before the test body and closes
// it afterwards. The error record and the two event callbacks belong to the library and not to a
// port, so tests plant a known failure before checking that the record is untouched, and callbacks
// must be unregistered before the next test.
constexpr int kPort = 3;

class Transaction : public ::testing::Test {
protected:
    // The line is a member, so it exists before Open runs and outlives the Close in TearDown. The
    // 20 ms time-out keeps silent and unterminated replies cheap, because those cases wait it out
    // in full.
    void SetUp() override {
        ASSERT_EQ(Open(kPort, 9600), 1);
        ASSERT_EQ(SetExecuteTimeOut(kPort, 20), 1);
    }
    // Callbacks are registered without a port, so one left behind would fire in later tests. They
    // go before Close.
    void TearDown() override {
        OnDataSend(nullptr);
        OnDataReceive(nullptr);
        Close(kPort);
    }
    FakeLine line;
};

// The checksum is the inverted low byte of the sum: "abc" adds up to 0x126, and inverting 0x26
// gives 0xD9. It covers the address character but not the brace. "AC" sums to 0x84 and gives 0x7B,
// which happens to be "{" itself, hence two 0x7B bytes in a row; with "1" in front the sum is 0xB5
// and the byte 0x4A. A carriage return already ending the command is not doubled.
TEST(Frame, ChecksumAndLayout) {
    EXPECT_EQ(quorv::Checksum("abc"), 0xD9);
    EXPECT_EQ(quorv::BuildFrame(0, false, "AC", true), Bytes({0x41, 0x43, 0x7B, 0x7B, 0x0D}));
    EXPECT_EQ(quorv::BuildFrame('1', true, "AC", true),
              Bytes({0x31, 0x41, 0x43, 0x7B, 0x4A, 0x0D}));
    EXPECT_EQ(quorv::BuildFrame('1', true, "AC\r", true), quorv::BuildFrame('1', true, "AC", true));
    EXPECT_EQ(quorv::BuildFrame(0, false, "IFH", false), "IFH\r");
}

// The low 8 bits of the node number count: 261 and -251 both come down to 5. Nodes 1, 10 and 17
// map to "1", ":" and "!", node 32 to "0", while 0 and 33 give a frame without an address.
TEST_F(Transaction, FramesCarryTheNodesAddressCharacter) {
    line.RespondAlways("%\r");
    struct Row {
        int node;
        std::string first;  // expected first byte(s) before "AC"
    } rows[] = {{1, "1"}, {10, ":"}, {17, "!"}, {32, "0"}, {0, ""}, {33, ""}, {261, "5"},
                {-251, "5"}};
    for (const Row& row : rows) {
        Execute(kPort, row.node, "AC");
        const std::string sent = LastSent(kPort);
        // The last four bytes are "C", the brace, the checksum and the carriage return. Cutting
        // them off leaves the address, if there is one, and the "A", so the check does not depend
        // on the checksum value.
        EXPECT_EQ(sent.substr(0, sent.size() - 4), row.first + "A") << "node " << row.node;
        EXPECT_EQ(line.Frames().back(), sent);
    }
    Execute(kPort, 1, "AC");
    EXPECT_EQ(LastSent(kPort), Bytes({0x31, 0x41, 0x43, 0x7B, 0x4A, 0x0D}));
}

// One row of the reply table. For rows with result 1 the code and message are not compared, since
// a success must leave the record alone; a code of -1 asks for the same on a failure.
struct ReplyCase {
    const char* name;
    std::string bytes;   // what the drive sends back
    int node;
    int result;
    int code;            // -1: record must stay as it was
    const char* message;
    std::string response;
    // Found by the test framework through argument-dependent lookup, so a failing row prints its
    // name instead of raw bytes with control characters.
    friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
};

class Replies : public Transaction, public ::testing::WithParamInterface<ReplyCase> {};

// The record is marked just before the command, so "unchanged" means it still holds the planted
// 101. A call that wrongly cleared it would be noticed as well.
TEST_P(Replies, JudgedAsTheTableSays) {
    const ReplyCase& c = GetParam();
    line.RespondAlways(c.bytes);
    const Recorded before = MarkLastError();
    int result = -1;
    const std::string response = Execute(kPort, c.node, "AC", &result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(response, c.response);
    const Recorded after = LastError();
    if (c.code < 0) {
        EXPECT_EQ(after, before);
    } else if (c.result == 1) {
        EXPECT_EQ(after, before) << "a success never changes the record";
    } else {
        EXPECT_EQ(after, (Recorded{c.code, "AC", c.message}));
    }
}

// The byte before the final carriage return is the checksum. The WrongChecksum row flips its
// lowest bit and leaves the rest intact, so the comparison is the one thing that can fail.
const std::string kSum1AC = DriveReply("AC=25.000", true, '1');

// Rejection numbers 1 to 13 are the range with a recorded text, sampled here by 4, 6 and 13; "?0",
// "?14" and "?a" still fail but record nothing. An address is stripped if it is the asked node's
// own: "1\r" from node 1 leaves an empty text and 103, while "2%\r" succeeds as "2%". Bytes after
// the carriage return mean the reply no longer ends in one, so "%\rXY" fails with 103 and comes
// back whole.
INSTANTIATE_TEST_SUITE_P(
    Table, Replies,
    ::testing::Values(
        ReplyCase{"Acceptance", "%\r", 0, 1, 0, "", "%"},
        ReplyCase{"ValueWithoutChecksum", "AC=25.000\r", 0, 1, 0, "", "AC=25.000"},
        ReplyCase{"ValueWithChecksumFromNode", kSum1AC, 1, 1, 0, "", "AC=25.000"},
        ReplyCase{"WrongChecksum",
                  kSum1AC.substr(0, kSum1AC.size() - 2) + static_cast<char>(kSum1AC[kSum1AC.size() - 2] ^ 1) + "\r",
                  1, 0, 104, "Check sum error.", ""},
        ReplyCase{"ForeignAddressKept", "2%\r", 1, 1, 0, "", "2%"},
        ReplyCase{"Busy", "*\r", 0, 0, 112, "Drive is busy.", "*"},
        ReplyCase{"BusyWithText", "*xyz\r", 0, 0, 112, "Drive is busy.", "*xyz"},
        ReplyCase{"BusyAddressed", DriveReply("*", true, '1'), 1, 0, 112, "Drive is busy.", "*"},
        ReplyCase{"Rejection4", "?4\r", 0, 0, 4, "Too many parameters.", "?4"},
        ReplyCase{"Rejection6", "? 6\r", 0, 0, 6, "Command buffer (queue) full.", "? 6"},
        ReplyCase{"Rejection13", "?13\r", 0, 0, 13,
                  "I/O point configured for incorrect use (i.e., input vs. output) (Omni I/O "
                  "drives only).",
                  "?13"},
        ReplyCase{"RejectionZero", "?0\r", 0, 0, -1, "", "?0"},
        ReplyCase{"Rejection14", "?14\r", 0, 0, -1, "", "?14"},
        ReplyCase{"RejectionLetter", "?a\r", 0, 0, -1, "", "?a"},
        ReplyCase{"LoneQuestionMark", "?\r", 0, 0, 103, "Incorrect response.", "?"},
        ReplyCase{"LoneOtherCharacter", "x\r", 0, 0, 103, "Incorrect response.", "x"},
        ReplyCase{"CarriageReturnOnly", "\r", 0, 0, 103, "Incorrect response.", ""},
        ReplyCase{"AddressOnly", "1\r", 1, 0, 103, "Incorrect response.", ""},
        ReplyCase{"BytesAfterAcceptance", "%\rXY", 0, 0, 103, "Incorrect response.", "%\rXY"},
        ReplyCase{"NoTerminator", "AC=1", 0, 0, 103, "Incorrect response.", "AC=1"},
        ReplyCase{"Silence", "", 0, 0, 102, "Drive did not respond.", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// The stored copy holds 1024 bytes, but the length counts what arrived. With 1500 bytes the length
// is 1500 and the text stops at 1024, so code reading the bytes must cap the length first, as
// LastReceived does.
TEST_F(Transaction, EveryReceivedByteIsKeptInOrder) {
    line.RespondAlways("%\rXY");
    Execute(kPort, 0, "AC");
    EXPECT_EQ(LastReceived(kPort), "%\rXY");
    line.RespondAlways(std::string(1500, 'A'));
    Execute(kPort, 0, "AC");
    int length = 0;
    EXPECT_EQ(LastReceived(kPort, &length), std::string(1024, 'A'));
    EXPECT_EQ(length, 1500);
}

// The receiver must not take the checksum byte for a marker or an end. The search finds "AC=1002"
// for "{" and "AC=1" for the carriage return: the latter sums to 0xF2, which inverts to 0x0D, so
// the reply ends in two carriage returns and stopping at the first would lose the real terminator.
TEST_F(Transaction, ChecksumByteMayBeABraceOrCarriageReturn) {
    // Find value texts whose checksum byte is "{" and CR, and check both complete and verify.
    for (char wanted : {'{', '\r'}) {
        std::string text;
        for (int i = 0; i < 100000; ++i) {
            text = "AC=" + std::to_string(i);
            if (quorv::Checksum(text) == static_cast<std::uint8_t>(wanted)) break;
        }
        line.RespondAlways(DriveReply(text, true));
        int result = 0;
        EXPECT_EQ(Execute(kPort, 0, "AC", &result), text);
        EXPECT_EQ(result, 1);
    }
}

// Without the purge the injected line would be read as the answer to this command, and each later
// reply would be matched to the wrong request.
TEST_F(Transaction, ReceiveBufferIsPurgedBeforeSending) {
    line.Inject("stale bytes\r");
    line.RespondAlways("%\r");
    EXPECT_EQ(Execute(kPort, 0, "AC"), "%");
    EXPECT_EQ(LastReceived(kPort), "%\r");
}

// The two entry points treat an empty command differently. Execute writes no frame but still waits
// for a reply, so it ends with 102, while SendQuorvCommand refuses at once with 105. A null
// command also returns 0 without a frame.
TEST_F(Transaction, EmptyCommandSendsNothingAndEndsAsNoResponse) {
    int result = -1;
    EXPECT_EQ(Execute(kPort, 0, "", &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(line.Frames().empty());
    EXPECT_EQ(LastError(), (Recorded{102, "", "Drive did not respond."}));

    EXPECT_EQ(SendQuorvCommand(kPort, 0, ""), 0);
    EXPECT_EQ(LastError(), (Recorded{105, "", "Command is empty."}));
    EXPECT_EQ(SendQuorvCommand(kPort, 0, nullptr), 0);
    EXPECT_TRUE(line.Frames().empty());
}

// The code is 101 on each path, but the command text differs: Execute and QueryCommand record
// "AC", SendQuorvCommand records an empty text, and WriteCommand lets its caller choose through
// the last argument. A failed query leaves the output string as it was.
TEST_F(Transaction, ClosedPortFailsWith101) {
    int result = -1;
    EXPECT_EQ(Execute(44, 0, "AC", &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(LastError(), (Recorded{101, "AC", "Port is not open."}));
    EXPECT_EQ(SendQuorvCommand(44, 0, "AC"), 0);
    EXPECT_EQ(LastError(), (Recorded{101, "", "Port is not open."}));
    EXPECT_EQ(quorv::WriteCommand(44, 0, "AC", quorv::ClosedPort::RecordsEmptyText), 0);
    EXPECT_EQ(LastError(), (Recorded{101, "", "Port is not open."}));
    EXPECT_EQ(quorv::WriteCommand(44, 0, "AC", quorv::ClosedPort::RecordsCommandText), 0);
    EXPECT_EQ(LastError(), (Recorded{101, "AC", "Port is not open."}));
    std::string value = "untouched";
    EXPECT_EQ(quorv::QueryCommand(44, 0, "AC", "AC=", value), 0);
    EXPECT_EQ(LastError(), (Recorded{101, "AC", "Port is not open."}));
    EXPECT_EQ(value, "untouched");
}

// The empty frame list shows that the argument is checked before anything is sent, so the drive
// does not carry out a command whose answer has nowhere to go.
TEST_F(Transaction, NullResponseArgumentReturnsZeroAndRecordsNothing) {
    line.RespondAlways("%\r");
    const Recorded before = MarkLastError();
    EXPECT_EQ(ExecuteQuorvCommand(kPort, 0, "AC", nullptr), 0);
    EXPECT_EQ(LastError(), before);
    EXPECT_TRUE(line.Frames().empty());
}

// The value is what follows the expected prefix, up to a "{" if there is one. "AC=" alone is a
// success with an empty value. A plain "%" is a good reply for Execute, but without the prefix the
// query fails with 103 and leaves "-" in place.
TEST_F(Transaction, QueryFrontEndCutsTheValue) {
    struct Row {
        std::string reply;
        int result;
        std::string value;
        int code;
    } rows[] = {
        {"AC=25.000\r", 1, "25.000", 0},
        {"AC=\r", 1, "", 0},
        {"%\r", 0, "-", 103},
        // A "{" first is no checksum marker: the reply is read to the time-out, kept whole,
        // and the value stops at the next "{".
        {"{AC=12{x\r", 1, "12", 0},
        {DriveReply("AC=7", true), 1, "7", 0},
    };
    for (const Row& row : rows) {
        line.RespondAlways(row.reply);
        std::string value = "-";
        EXPECT_EQ(quorv::QueryCommand(kPort, 0, "AC", "AC=", value), row.result) << row.reply;
        EXPECT_EQ(value, row.value) << row.reply;
        if (row.code != 0) {
            EXPECT_EQ(LastError(), (Recorded{row.code, "AC", "Incorrect response."}));
        }
    }
}

// A "?4" would be a rejection in a normal transaction; here its first byte is simply handed over.
// After silence the output keeps its old content, so a caller must preset it to recognise a
// missing reply.
TEST_F(Transaction, RawReplyTakesBytesWithoutJudging) {
    line.RespondAlways("?4\r");
    std::string reply = "untouched";
    quorv::QueryRawReply(kPort, 0, "MN", 1, reply);
    EXPECT_EQ(reply.substr(0, 1), "?");
    EXPECT_EQ(LastReceived(kPort), "") << "the raw-reply transaction leaves it alone";
    line.RespondAlways("");
    reply = "untouched";
    quorv::QueryRawReply(kPort, 0, "MN", 1, reply);
    EXPECT_EQ(reply, "untouched");
}

// The first exchange leaves "%\r" as the last-received bytes. A purge failure comes before the
// frame is written, so those bytes survive; a failure while waiting or reading comes after they
// were emptied. The second thread's successful exchange restores "%\r" for the next round.
TEST_F(Transaction, DeviceFailureInsideTransactionIsRecordedAndReleasesTheLock) {
    line.RespondAlways("%\r");
    EXPECT_EQ(Execute(kPort, 0, "AC"), "%");
    for (auto op : {FakeLine::Op::Purge, FakeLine::Op::Waiting, FakeLine::Op::Read}) {
        line.FailNext(op);
        int result = -1;
        Execute(kPort, 0, "AC", &result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(LastError(), (Recorded{10, "AC", "Comm port error."}));
        // The last-received bytes are emptied once the frame is written, not before.
        EXPECT_EQ(LastReceived(kPort), op == FakeLine::Op::Purge ? "%\r" : "");
        // The lock was released: another thread gets through at once.
        std::thread other([] { EXPECT_EQ(Execute(kPort, 0, "AC"), "%"); });
        // A second thread is needed because the thread that holds the lock may enter it again, so
        // a repeat on this thread would pass even with the lock still held.
        other.join();
    }
    line.FailNext(FakeLine::Op::Write);
    const Recorded before = MarkLastError();
    EXPECT_EQ(SendQuorvCommand(kPort, 0, "AC"), 0);
    EXPECT_EQ(LastError(), before) << "a failed write records nothing";
}

// A device that goes away while a transaction uses it ends the transaction at once with 10,
// wherever that happens, and the lock is free again right after. The execute time-out is long,
// so waiting it out instead would show as 102 and as hundreds of receiving calls.
TEST_F(Transaction, VanishedDeviceEndsTheTransactionAtOnceWith10) {
    ASSERT_EQ(SetExecuteTimeOut(kPort, 5000), 1);
    struct Row {
        const char* where;
        std::string reply;  // what arrives before the line goes
        void (FakeLine::*hangUp)();
    } rows[] = {
        {"after the frame", "", &FakeLine::HangUp},
        {"in the middle of a reply", "1VE=5", &FakeLine::HangUpWhenRead},
        {"during the write", "", &FakeLine::HangUpDuringNextWrite},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.where);
        line.Respond([&](const std::string&) {
            // A plain hang-up must happen after the frame has gone out, so the responder triggers
            // it. The other two kinds are armed before Execute and strike by themselves during the
            // read or the write.
            if (row.hangUp == &FakeLine::HangUp) line.HangUp();
            return row.reply;
        });
        if (row.hangUp != &FakeLine::HangUp) (line.*row.hangUp)();
        const int callsBefore = line.ReceiveCalls();
        int result = -1;
        Execute(kPort, 1, "VE", &result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(LastError(), (Recorded{10, "VE", "Comm port error."}));
        // Polling until the 5000 ms time-out would take far more receiving calls, so the small
        // bound proves an early end without measuring time.
        EXPECT_LE(line.ReceiveCalls() - callsBefore, 6);
        // The lock is free: another thread's transaction gets through to the device (and finds
        // it gone) at once.
        std::thread other([] { EXPECT_EQ(Execute(kPort, 0, "AC"), ""); });
        other.join();
        // The record is library-wide, so this thread can read what the other one recorded. The
        // join has to come first.
        EXPECT_EQ(LastError(), (Recorded{10, "AC", "Comm port error."}));
        // Closing and opening again gives a working port.
        ASSERT_EQ(Close(kPort), 1);
        ASSERT_EQ(Open(kPort, 9600), 1);
        ASSERT_EQ(SetExecuteTimeOut(kPort, 5000), 1);
    }
}

// The hang-up lasts until the port is reopened, so the first command loses the line and the two
// sends after it meet a device that is already gone. Each records 10 with its own command text,
// unlike the one-off write failure at the end.
TEST_F(Transaction, VanishedDeviceFailsRawRepliesAndPlainSendsWith10) {
    ASSERT_EQ(SetExecuteTimeOut(kPort, 5000), 1);
    line.Respond([&](const std::string&) {
        line.HangUp();
        return std::string();
    });
    std::string reply = "untouched";
    quorv::QueryRawReply(kPort, 0, "MN", 1, reply);
    EXPECT_EQ(reply, "untouched");
    EXPECT_EQ(LastError(), (Recorded{10, "MN", "Comm port error."}));
    EXPECT_EQ(SendQuorvCommand(kPort, 0, "ST"), 0);
    EXPECT_EQ(LastError(), (Recorded{10, "ST", "Comm port error."}));
    EXPECT_EQ(SetCommParam(kPort, 0, 0), 0);
    EXPECT_EQ(LastError(), (Recorded{10, "IFH", "Comm port error."}));
    // A write that fails on a device that is still there stays a quiet failure.
    ASSERT_EQ(Close(kPort), 1);
    ASSERT_EQ(Open(kPort, 9600), 1);
    line.RespondAlways("%\r");
    const Recorded before = MarkLastError();
    line.FailNext(FakeLine::Op::Write);
    EXPECT_EQ(SendQuorvCommand(kPort, 0, "ST"), 0);
    EXPECT_EQ(LastError(), before);
}

// A reply that announced a checksum but was still incomplete at the deadline cannot be
// verified: it fails with 104 and is handed over as it arrived, stripped like any reply.
TEST_F(Transaction, UnverifiableRepliesFailWithChecksumError) {
    // The address is stripped only from a reply that ends in a carriage return: "1VE=54.126{\r"
    // comes back as "VE=54.126{", while the same text cut after the brace keeps its "1". In the
    // first row the carriage return stands where the checksum belongs, so the reply is still
    // incomplete at the deadline. A code of 0 means the record must be unchanged.
    struct Row {
        const char* name;
        std::string bytes;
        int result;
        int code;
        std::string response;
    } rows[] = {
        {"checksum byte missing", "1VE=54.126{\r", 0, 104, "VE=54.126{"},
        {"cut after the brace", "1VE=54.126{", 0, 104, "1VE=54.126{"},
        {"brace then junk without CR", "1VE=54.126{xyz", 0, 104, "1VE=54.126{xyz"},
        {"cut acceptance", "1%{", 0, 104, "1%{"},
        {"brace first is no marker", "{VE=1\r", 1, 0, "{VE=1"},
        {"complete and verified", DriveReply("VE=54.126", true, '1'), 1, 0, "VE=54.126"},
    };
    for (const Row& row : rows) {
        line.RespondAlways(row.bytes);
        const Recorded before = MarkLastError();
        int result = -1;
        EXPECT_EQ(Execute(kPort, 1, "VE", &result), row.response) << row.name;
        EXPECT_EQ(result, row.result) << row.name;
        if (row.code != 0) {
            EXPECT_EQ(LastError(), (Recorded{row.code, "VE", "Check sum error."})) << row.name;
        } else {
            EXPECT_EQ(LastError(), before) << row.name;
        }
        EXPECT_EQ(LastReceived(kPort), row.bytes) << row.name;
    }
}

// --- data events ---------------------------------------------------------------------------

std::atomic<int> sends{0};
std::atomic<int> receives{0};
std::string sentAtCallback;
std::string receivedAtCallback;

// Calling an export from inside the callback shows that the frame is already stored when the event
// fires.
void QUORV_CALL CountSend() {
    ++sends;
    sentAtCallback = LastSent(kPort);
}
void QUORV_CALL CountReceive() {
    ++receives;
    receivedAtCallback = LastReceived(kPort);
}

TEST_F(Transaction, EventsFireWhenTheFrameIsWrittenAndTheReplyIsJudged) {
    OnDataSend(CountSend);
    OnDataReceive(CountReceive);
    // The receive event follows a judged reply, good or bad: busy, rejected and unterminated ones
    // fire it, silence does not. The last row breaks the checksum: in "AC=1{" the brace is at
    // index 4, so index 5 is the checksum byte, and a reply that fails this test fires no event.
    struct Row {
        std::string reply;
        int receiveEvents;
    } rows[] = {{"%\r", 1}, {"*\r", 1}, {"?4\r", 1}, {"AC=1", 1}, {"", 0},
                {DriveReply("AC=1", true).replace(5, 1, "x"), 0}};
    for (const Row& row : rows) {
        sends = receives = 0;
        line.RespondAlways(row.reply);
        Execute(kPort, 0, "AC");
        EXPECT_EQ(sends, 1) << row.reply;
        EXPECT_EQ(receives, row.receiveEvents) << row.reply;
        EXPECT_EQ(sentAtCallback, LastSent(kPort));
        if (row.receiveEvents) {
            EXPECT_EQ(receivedAtCallback, row.reply);
        }
    }
    // Frames without a transaction fire only the send event; a failed write fires nothing.
    sends = receives = 0;
    EXPECT_EQ(SendQuorvCommand(kPort, 0, "AC"), 1);
    EXPECT_EQ(sends, 1);
    line.FailNext(FakeLine::Op::Write);
    EXPECT_EQ(SendQuorvCommand(kPort, 0, "AC"), 0);
    EXPECT_EQ(sends, 1);
    line.RespondAlways("\x05");
    std::string raw;
    quorv::QueryRawReply(kPort, 0, "MN", 1, raw);
    EXPECT_EQ(raw, "\x05");
    EXPECT_EQ(receives, 0) << "the raw-reply transaction fires no receive event";
}

// The value 2 switches the event off just as 0 does. Both flags must be back at 1 when the test
// ends, because TearDown resets the callbacks but not the flags. A null callback silences the
// event even with its flag at 1.
TEST_F(Transaction, TriggerFlagsMustEqualOne) {
    OnDataSend(CountSend);
    line.RespondAlways("%\r");
    sends = 0;
    SetTriggerSendEvent(2);
    Execute(kPort, 0, "AC");
    EXPECT_EQ(sends, 0);
    SetTriggerSendEvent(1);
    Execute(kPort, 0, "AC");
    EXPECT_EQ(sends, 1);
    OnDataSend(nullptr);
    Execute(kPort, 0, "AC");
    EXPECT_EQ(sends, 1);

    OnDataReceive(CountReceive);
    receives = 0;
    SetTriggerReceiveEvent(0);
    Execute(kPort, 0, "AC");
    EXPECT_EQ(receives, 0);
    SetTriggerReceiveEvent(1);
    Execute(kPort, 0, "AC");
    EXPECT_EQ(receives, 1);
}

// --- the library lock ----------------------------------------------------------------------

std::string nestedReply;
// Unregistering has to come first: the nested command gets a reply too, and its receive event
// would otherwise enter this function again without end.
void QUORV_CALL NestedTransaction() {
    OnDataReceive(nullptr);  // once
    nestedReply = Execute(kPort, 0, "VE");
}

// The event fires while the outer transaction still holds the lock, so this passes only if the
// owning thread may take it again. The outer response must also survive the nested exchange.
TEST_F(Transaction, CallbackMayRunAnotherTransactionOnTheSameThread) {
    line.RespondAlways("%\r");
    OnDataReceive(NestedTransaction);
    nestedReply.clear();
    EXPECT_EQ(Execute(kPort, 0, "AC"), "%");
    EXPECT_EQ(nestedReply, "%");
}

std::atomic<bool> holding{false};
// The flag is set once the lock is held. Sleeping 700 ms outlasts the 500 ms wait of the other
// thread by about 200 ms, so shortening it would make the test depend on scheduling.
void QUORV_CALL HoldTheLock() {
    holding = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
}

TEST_F(Transaction, LockHeldPast500msFailsOtherThreadsWithCode1) {
    line.RespondAlways("%\r");
    holding = false;
    OnDataReceive(HoldTheLock);
    std::thread holder([] { Execute(kPort, 0, "AC"); });
    while (!holding) std::this_thread::yield();
    OnDataReceive(nullptr);
    int result = -1;
    EXPECT_EQ(Execute(kPort, 0, "VE", &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(LastError(), (Recorded{1, "VE", "Waiting for thread process time out."}));
    // Joined before the test ends, since destroying a running thread object terminates the program
    // and TearDown closes the port the holder is using.
    holder.join();
}

// Strict addressing: a reply that does not begin with the node's own character is set aside
// (kept in the last-received bytes, the receive event fired for it) and the wait goes on.
TEST_F(Transaction, StrictAddressingSetsOtherNodesRepliesAside) {
    const std::string late = DriveReply("VE=2.000", true, '2');  // node 2's late reply
    const std::string own = DriveReply("VE=1.000", true, '1');
    // With the setting on, node 1 passes over "2VE=2.000", takes "VE=1.000" and sees two receive
    // events; with it off, the first reply is accepted with its "2" still in front. A reply
    // without an address, such as "%", is set aside as well, so the command ends with 102. Node 0
    // has no character to compare and accepts what comes.
    struct Row {
        const char* name;
        int strict;
        int node;
        std::string bytes;
        int result;
        std::string response;
        int code;  // 0: record unchanged
        int receiveEvents;
    } rows[] = {
        {"own reply after the late one", 1, 1, late + own, 1, "VE=1.000", 0, 2},
        {"off: the late reply is taken", 0, 1, late + own, 1, "2VE=2.000", 0, 1},
        {"only the late reply", 1, 1, late, 0, "", 102, 1},
        {"late reply cut at the deadline", 1, 1, "2VE=2", 0, "", 102, 1},
        {"reply without address", 1, 1, "%\r", 0, "", 102, 1},
        {"own reply without checksum", 1, 1, "1VE=1\r", 1, "VE=1", 0, 1},
        {"own busy reply", 1, 1, late + "1*\r", 0, "*", 112, 2},
        {"node 0 is not addressed", 1, 0, "2%\r", 1, "2%", 0, 1},
    };
    OnDataReceive(CountReceive);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Set for each row, because the setting stays with the open port and would carry over from
        // the row before.
        ASSERT_EQ(SetStrictAddressing(kPort, row.strict), 1);
        line.RespondAlways(row.bytes);
        const Recorded before = MarkLastError();
        receives = 0;
        int result = -1;
        EXPECT_EQ(Execute(kPort, row.node, "VE", &result), row.response);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(LastReceived(kPort), row.bytes);
        EXPECT_EQ(receives, row.receiveEvents);
        if (row.code == 0) {
            EXPECT_EQ(LastError(), before);
        } else {
            EXPECT_EQ(LastError().code, row.code);
        }
    }
    OnDataReceive(nullptr);
}

// The bare "%" serves as a probe: node 1 ignores it under strict addressing and accepts it
// otherwise. Port 259 reaches port 3 because 259 - 256 = 3.
TEST_F(Transaction, StrictAddressingIsASettingOfTheOpenPort) {
    EXPECT_EQ(SetStrictAddressing(44, 1), 0);
    EXPECT_EQ(LastError(), (Recorded{101, "", "Port is not open."}));
    line.RespondAlways("%\r");
    ASSERT_EQ(SetStrictAddressing(kPort + 256, 1), 1);  // the low 8 bits name the port
    EXPECT_EQ(Execute(kPort, 1, "VE"), "");
    ASSERT_EQ(Close(kPort), 1);
    ASSERT_EQ(Open(kPort, 9600), 1);
    EXPECT_EQ(Execute(kPort, 1, "VE"), "%") << "Open starts with strict addressing off";
}

void QUORV_CALL ClosePortFromCallback() { Close(kPort); }

// Closing in the send event pulls the device away between the frame and the reply, so the running
// transaction ends with 10; the next command finds the port closed from the start and gets 101.
// Closing in the receive event comes after judgement, so the reply still counts.
TEST_F(Transaction, CallbackThatClosesThePortEndsTheTransactionCleanly) {
    line.RespondAlways("%\r");
    OnDataSend(ClosePortFromCallback);
    int result = -1;
    EXPECT_EQ(Execute(kPort, 0, "AC", &result), "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(LastError(), (Recorded{10, "AC", "Comm port error."}));
    EXPECT_EQ(IsOpen(kPort), 0);
    OnDataSend(nullptr);
    Execute(kPort, 0, "AC", &result);
    EXPECT_EQ(LastError().code, 101);

    ASSERT_EQ(Open(kPort, 9600), 1);
    OnDataReceive(ClosePortFromCallback);
    EXPECT_EQ(Execute(kPort, 0, "AC", &result), "%") << "the reply was complete before Close";
    EXPECT_EQ(result, 1);
    EXPECT_EQ(IsOpen(kPort), 0);
}

// Whatever a line delivers, the transaction ends with a consistent judgement: it keeps every
// byte, never calls a busy or rejected reply a success, and never hands back more than arrived.
TEST_F(Transaction, ArbitraryRepliesAreJudgedConsistently) {
    // With a time-out of 0 the 1500 rounds do not wait for the many replies that are incomplete.
    ASSERT_EQ(SetExecuteTimeOut(kPort, 0), 1);
    // The fixed seed repeats the same byte sequences on each run, so the round number printed by a
    // failure is enough to reproduce it.
    std::mt19937 random(20261221);
    // The carriage return is listed three times so that many texts contain an end of reply,
    // including in the middle. About one byte in eight is drawn from all 256 values instead.
    const std::string alphabet = "%*?{\r\r\r1AC=05X";
    for (int i = 0; i < 1500; ++i) {
        std::string bytes(random() % 24, '\0');
        for (char& c : bytes) {
            c = random() % 8 == 0 ? static_cast<char>(random() % 256)
                                  : alphabet[random() % alphabet.size()];
        }
        // About a third of the texts are wrapped with a checksum, with or without node 1's
        // address; purely random bytes would rarely reach the verified path.
        if (random() % 3 == 0) bytes = DriveReply(bytes, true, random() % 2 ? '1' : 0);
        line.RespondAlways(bytes);
        const int node = static_cast<int>(random() % 2);
        int result = -1;
        const std::string response = Execute(kPort, node, "AC", &result);
        ASSERT_TRUE(result == 0 || result == 1);
        EXPECT_EQ(LastReceived(kPort), bytes.substr(0, 1024));
        EXPECT_LE(response.size(), bytes.size());
        if (result == 1) {
            ASSERT_FALSE(response.empty()) << i;
            EXPECT_NE(response[0], '*') << i;
            EXPECT_NE(response[0], '?') << i;
            // Among one-character replies, the acceptance sign is the single one that may count as
            // a success.
            if (response.size() == 1) {
                EXPECT_EQ(response, "%") << i;
            }
        }
    }
}

// The deadline has to be tested after a pass over the line and not before it; otherwise a time-out
// of 0 would give up on a reply that is already waiting.
TEST_F(Transaction, ExecuteTimeOutZeroStillPollsOnce) {
    ASSERT_EQ(SetExecuteTimeOut(kPort, 0), 1);
    line.RespondAlways("%\r");  // already waiting when the first pass looks
    EXPECT_EQ(Execute(kPort, 0, "AC"), "%");
}

}  // namespace

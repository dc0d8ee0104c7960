// The drive at the far end of kPort, as the tests of the export families see it, and the fixture
// and case types they share. Two drives implement it: the in-memory device of fake_line.h (in
// command_text_test.cpp) and the simulator on a real pseudo-terminal (in parameters_test.cpp).
// The cases of family_cases.cpp are built into both test programs, so each case is written once
// and runs against both; each program defines MakeTestDrive() for its own drive.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvLib.h"
#include "drive_port.h"
#include "test_support.h"

namespace quorv::testing {

class TestDrive {
public:
    virtual ~TestDrive() = default;

    // The device path kPort is bound to; empty for the port's default device.
    virtual std::string DevicePath() const = 0;
    // The execute time-out of kPort (what a silent drive costs a test).
    virtual int TimeOutMs() const = 0;

    // The next frame that is exactly `command` is answered with `replyText`, framed as the drive
    // frames its replies (address character, text, "{" and checksum, CR) and not executed.
    virtual void Answer(std::string_view command, std::string_view replyText) = 0;
    // The same with the bytes as they stand; empty bytes: no reply at all.
    virtual void AnswerRaw(std::string_view command, std::string_view bytes) = 0;
    // The drive keeps valueText under key: a query of exactly key answers "key=valueText", and a
    // write of key with a value replaces it (a frame answered above goes first).
    virtual void Hold(std::string_view key, std::string_view valueText) = 0;

    // Command texts of the frames the drive received since the start or the last Clear().
    virtual std::vector<std::string> Received() const = 0;
    virtual void Clear() = 0;
};

// The drive of this test program, made for every test.
std::unique_ptr<TestDrive> MakeTestDrive();

// kPort open on a fresh drive; writes are answered "%" and queries as the drive holds them.
class DriveLine : public ::testing::Test {
protected:
    void SetUp() override {
        drive_ = MakeTestDrive();
        const std::string path = drive_->DevicePath();
        if (!path.empty()) {
            ASSERT_EQ(SetPortDevicePath(kPort, path.c_str()), 1);
        }
        ASSERT_EQ(Open(kPort, 9600), 1) << LastError().message;
        ASSERT_EQ(SetExecuteTimeOut(kPort, drive_->TimeOutMs()), 1);
    }
    void TearDown() override {
        Close(kPort);
        SetPortDevicePath(kPort, nullptr);
        drive_.reset();
    }

    void Answer(std::string_view command, std::string_view replyText) {
        drive_->Answer(command, replyText);
    }
    void AnswerRaw(std::string_view command, std::string_view bytes) {
        drive_->AnswerRaw(command, bytes);
    }
    void Hold(std::string_view key, std::string_view valueText) { drive_->Hold(key, valueText); }
    std::vector<std::string> Received() const { return drive_->Received(); }
    void Clear() { drive_->Clear(); }

    // Puts the drive's error 9 for the command "ZZ" into the last-error record, a record that
    // none of the library's own early returns could produce, and forgets the frame.
    Recorded MarkWithDriveError() {
        Answer("ZZ", "?9");
        Execute(kPort, kNode, "ZZ");
        const Recorded marked = LastError();
        EXPECT_EQ(marked.code, 9);
        Clear();
        return marked;
    }

private:
    std::unique_ptr<TestDrive> drive_;
};

// Test names from the rows' names.
struct ByName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return row.param.name;
    }
};

// An export call that must succeed and send exactly these texts, in this order.
struct WriteCase {
    const char* name;
    std::function<int()> call;
    std::vector<std::string> texts;
    friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
};

class CommandTexts : public DriveLine, public ::testing::WithParamInterface<WriteCase> {};

// A read that must send exactly `query`, answered with `reply`.
struct ReadCase {
    const char* name;
    std::string query;  // the one text the read must send
    std::string reply;  // the drive's reply text to it
    // Runs the read with the caller's variable preset to 77; returns the variable afterwards.
    std::function<double(int& result)> read;
    int result;
    double stored;
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

// The ReadCase::read of a read into a T.
template <class T, class Read>
std::function<double(int&)> Into(Read read) {
    return [read](int& result) {
        T value = 77;
        result = read(&value);
        return static_cast<double>(value);
    };
}

class Reads : public DriveLine, public ::testing::WithParamInterface<ReadCase> {};

}  // namespace quorv::testing

// One simulated drive on a pseudo-terminal and a library port bound to it, for the tests of the
// parameter, motion, status and action exports. The tests call the exports of the shared library
// exactly as a host does and look at what the drive received.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvLib.h"
#include "drive_port.h"
#include "quorv/sim.h"
#include "test_support.h"

namespace quorv::testing {

// The command text of a frame as the library sends it: the address character, the text, "{" and
// the checksum byte, CR. The checksum byte may itself be "{" or CR, so the trailer is taken from
// the end.
inline std::string CommandTextOf(std::string_view frame) {
    if (!frame.empty() && frame.back() == '\r') frame.remove_suffix(1);
    if (frame.size() >= 2 && frame[frame.size() - 2] == '{') frame.remove_suffix(2);
    if (!frame.empty() && static_cast<unsigned char>(frame.front()) >= 0x21 &&
        static_cast<unsigned char>(frame.front()) <= 0x40) {
        frame.remove_prefix(1);
    }
    return std::string(frame);
}

// Bytes written as \xHH escapes, for the raw= argument of a fault rule.
inline std::string Escaped(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
        out += hex;
    }
    return out;
}

// Simulated time five times faster than real time: a revolution at 1 rev/s takes 200 ms.
inline sim::Options FastDrive() {
    sim::Options options;
    options.timeScale = 5.0;
    return options;
}

// Command texts of the frames the line received since the start or its last clear.
inline std::vector<std::string> ReceivedTexts(const sim::Simulator& line) {
    std::vector<std::string> texts;
    for (const std::string& frame : line.ReceivedFrames()) texts.push_back(CommandTextOf(frame));
    return texts;
}

// The fault rule by which the drive answers the next query that is exactly `command` with
// `replyText`, framed as the drive frames its replies (address character, text, "{" and
// checksum, CR).
inline std::string ReplyOnceRule(const sim::Simulator& line, std::string_view command,
                                 std::string_view replyText) {
    return std::string(command) +
           "$:raw=" + Escaped(sim::MakeFrame(replyText, line.AddressOf(kNode))) + "#1";
}

// Replies with a checksum complete at once; only silent drives wait this long. Long enough for a
// drive answering late under a sanitizer on a busy machine.
inline constexpr int kSimulatorTimeOutMs = 100;

class SimLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SetPortDevicePath(kPort, line.DevicePath().c_str()), 1);
        ASSERT_EQ(Open(kPort, 9600), 1) << LastError().message;
        ASSERT_EQ(SetExecuteTimeOut(kPort, kSimulatorTimeOutMs), 1);
    }

    void TearDown() override {
        Close(kPort);
        SetPortDevicePath(kPort, nullptr);
    }

    // Command texts of the frames the drive received since the start or the last Clear().
    std::vector<std::string> Received() const { return ReceivedTexts(line); }

    void Clear() { line.ClearReceivedFrames(); }

    void ReplyOnceWith(std::string_view command, std::string_view replyText) {
        line.AddFault(ReplyOnceRule(line, command, replyText));
    }

    sim::Simulator line{FastDrive()};  // the simulated line with its one drive
};

}  // namespace quorv::testing

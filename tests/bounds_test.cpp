// What the library refuses before anything goes on the wire, and how much of a reply it takes:
// command texts with a CR inside, real arguments that are no number a drive can take, and a
// device that sends without end. Over the in-memory device, so every byte written is seen.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "QuorvLib.h"
#include "engine/framing.h"
#include "fake_line.h"
#include "test_support.h"

using namespace quorv::testing;

namespace {

constexpr int kPort = 5;
constexpr int kNode = 1;

class Bounds : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Open(kPort, 9600), 1);
        ASSERT_EQ(SetExecuteTimeOut(kPort, 20), 1);
        line.RespondAlways("%\r");
    }
    void TearDown() override { Close(kPort); }
    FakeLine line;
};

// ---------------------------------------------------------------------------------------------
// Command texts: one trailing CR is removed, a CR anywhere else refuses the text
// ---------------------------------------------------------------------------------------------

struct TextCase {
    const char* name;
    std::string text;
    bool refused;
    std::string sentText;  // the command text of the frame that goes out, when not refused
};

const TextCase kTexts[] = {
    {"InnerCr", "VE\rAC", true, ""},
    {"CrAtTheStart", "\rAC", true, ""},
    {"TwoTrailingCrs", "AC\r\r", true, ""},
    {"CrAlone", "\r", false, ""},
    {"OneTrailingCr", "AC\r", false, "AC"},
    {"NoCr", "AC", false, "AC"},
};

// The ways a host hands a command text to the library.
struct Route {
    const char* name;
    std::function<int(const std::string&)> call;
};

const Route kRoutes[] = {
    {"ExecuteQuorvCommand",
     [](const std::string& text) {
         int result = 0;
         const std::string response = Execute(kPort, kNode, text.c_str(), &result);
         EXPECT_TRUE(result == 1 || response.empty()) << response;
         return result;
     }},
    {"SendQuorvCommand",
     [](const std::string& text) { return SendQuorvCommand(kPort, kNode, text.c_str()); }},
};

TEST_F(Bounds, ACrInsideACommandTextIsRefusedBeforeAnythingIsSent) {
    for (const Route& route : kRoutes) {
        for (const TextCase& c : kTexts) {
            SCOPED_TRACE(std::string(route.name) + " " + c.name);
            line.ClearFrames();
            MarkLastError();
            const int result = route.call(c.text);
            if (c.refused) {
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(line.Frames().empty());
                EXPECT_EQ(LastError(), (Recorded{106, c.text, "Invalid argument."}));
            } else {
                ASSERT_EQ(line.Frames().size(), 1u);
                EXPECT_EQ(line.Frames()[0], quorv::BuildFrame('1', true, c.sentText, true));
            }
        }
    }
}

TEST_F(Bounds, ACrFromACharacterArgumentIsRefusedInsideAndRemovedAtTheEnd) {
    // "TR" register value: the CR lands inside the text.
    MarkLastError();
    EXPECT_EQ(WriteTestRegister(kPort, kNode, '\r', 5), 0);
    EXPECT_TRUE(line.Frames().empty());
    EXPECT_EQ(LastError(), (Recorded{106, "TR\r5", "Invalid argument."}));
    // "SD" number and letter: the CR is the text's last character and is removed.
    EXPECT_EQ(WriteSetDirection(kPort, kNode, 1, '\r'), 1);
    ASSERT_EQ(line.Frames().size(), 1u);
    EXPECT_EQ(line.Frames()[0], quorv::BuildFrame('1', true, "SD1", true));
}

TEST_F(Bounds, AClosedPortIsReportedBeforeARefusedText) {
    EXPECT_EQ(SendQuorvCommand(kPort + 1, kNode, "VE\rAC"), 0);
    EXPECT_EQ(LastError(), (Recorded{101, "", "Port is not open."}));
}

// ---------------------------------------------------------------------------------------------
// Real arguments: NaN, infinities and number texts longer than QUORV_MAX_NUMBER_TEXT
// ---------------------------------------------------------------------------------------------

// The largest value whose "%.3f" text has QUORV_MAX_NUMBER_TEXT (20) characters: sixteen
// digits, the point and three decimals. The next double up is 1e16, seventeen digits.
const double kLargestAccepted = std::nextafter(1e16, 0.0);
// The same bound below zero: the sign takes one character.
const double kMostNegativeAccepted = -999999999999999.875;

struct RealCase {
    const char* name;
    double value;
    bool refused;
    std::string text;  // "%.3f" as the wire carries it (accepted) or the recorded text (refused)
};

const RealCase kReals[] = {
    {"NaN", std::numeric_limits<double>::quiet_NaN(), true, "nan"},
    {"PlusInfinity", std::numeric_limits<double>::infinity(), true, "inf"},
    {"MinusInfinity", -std::numeric_limits<double>::infinity(), true, "-inf"},
    {"OneE300", 1e300, true, ""},
    {"DblMax", DBL_MAX, true, ""},
    {"TenToTheSixteen", 1e16, true, "10000000000000000.000"},
    {"MinusTenToTheFifteen", -1e15, true, "-1000000000000000.000"},
    {"LargestAccepted", kLargestAccepted, false, "9999999999999998.000"},
    {"MostNegativeAccepted", kMostNegativeAccepted, false, "-999999999999999.875"},
    {"Ordinary", 2.5, false, "2.500"},
};

// One export of each kind that takes a real: a parameter write, an indexed write, a composite
// (its first step sends the velocity) and the wait time ("%.2f", one more integer digit).
struct RealRoute {
    const char* name;
    std::function<int(double)> call;
    std::string mnemonic;
};

const RealRoute kRealRoutes[] = {
    {"WriteVelocity", [](double v) { return WriteVelocity(kPort, kNode, v); }, "VE"},
    {"WriteHomingVelocity", [](double v) { return WriteHomingVelocity(kPort, kNode, 2, v); },
     "HV"},
    {"RelMove",
     [](double v) { return RelMove(kPort, kNode, 100, &v, nullptr, nullptr); }, "VE"},
};

TEST_F(Bounds, RealArgumentsThatAreNoDriveNumberAreRefusedBeforeAnythingIsSent) {
    EXPECT_EQ(QUORV_MAX_NUMBER_TEXT, 20);
    for (const RealRoute& route : kRealRoutes) {
        for (const RealCase& c : kReals) {
            SCOPED_TRACE(std::string(route.name) + " " + c.name);
            line.ClearFrames();
            MarkLastError();
            const int result = route.call(c.value);
            if (c.refused) {
                EXPECT_EQ(result, 0);
                EXPECT_TRUE(line.Frames().empty());
                const Recorded recorded = LastError();
                EXPECT_EQ(recorded.code, 106);
                EXPECT_EQ(recorded.message, "Invalid argument.");
                EXPECT_EQ(recorded.command.rfind(route.mnemonic, 0), 0u) << recorded.command;
                if (!c.text.empty()) {
                    EXPECT_EQ(recorded.command, route.mnemonic + c.text);
                }
            } else {
                EXPECT_EQ(result, 1);
                ASSERT_FALSE(line.Frames().empty());
                EXPECT_NE(line.Frames()[0].find(c.text + "{"), std::string::npos)
                    << line.Frames()[0];
            }
        }
    }
}

TEST_F(Bounds, TheWaitTimeHasTwoDecimalsAndSoOneMoreIntegerDigit) {
    struct {
        double seconds;
        bool refused;
    } rows[] = {{1e16, false},  // "10000000000000000.00": 20 characters
                {1e17, true},    // 21
                {std::numeric_limits<double>::quiet_NaN(), true},
                {99999999999999984.0, false},  // "99999999999999984.00": 20 characters
                {0.25, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seconds);
        line.ClearFrames();
        const int result = WriteWaitTime(kPort, kNode, row.seconds);
        EXPECT_EQ(result, row.refused ? 0 : 1);
        EXPECT_EQ(line.Frames().empty(), row.refused);
        if (row.refused) {
            EXPECT_EQ(LastError().code, 106);
        }
    }
}

TEST_F(Bounds, ARefusedProfileValueEndsTheCompositeBeforeItsMove) {
    double speed = 2.0, rate = std::numeric_limits<double>::infinity();
    EXPECT_EQ(RelMove(kPort, kNode, 100, &speed, &rate, nullptr), 0);
    ASSERT_EQ(line.Frames().size(), 1u) << "the velocity went out, nothing after it";
    EXPECT_EQ(line.Frames()[0], quorv::BuildFrame('1', true, "VE2.000", true));
    EXPECT_EQ(LastError(), (Recorded{106, "ACinf", "Invalid argument."}));
}

// ---------------------------------------------------------------------------------------------
// A device that sends without end: the reply is cut at QUORV_MAX_REPLY
// ---------------------------------------------------------------------------------------------

TEST_F(Bounds, AReplyWithoutEndIsCutAtTheBoundAndFailsWith103) {
    // With a time-out of a minute: a reply that were collected until the time-out would hand
    // back all of the megabyte.
    ASSERT_EQ(SetExecuteTimeOut(kPort, 60000), 1);
    const std::string flood(1 << 20, 'x');
    struct {
        const char* name;
        std::string reply;
    } rows[] = {{"NoCr", flood}, {"ChecksumAnnouncedNeverEnded", "1AC=5{" + flood}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        line.RespondAlways(row.reply);
        int result = -1;
        const std::string response = Execute(kPort, kNode, "AC", &result);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(LastError(), (Recorded{103, "AC", "Incorrect response."}));
        ASSERT_EQ(response.size(), static_cast<std::size_t>(QUORV_MAX_REPLY));
        EXPECT_EQ(response, row.reply.substr(0, QUORV_MAX_REPLY));
        int kept = 0;
        (void)LastReceived(kPort, &kept);
        EXPECT_EQ(kept, QUORV_MAX_REPLY) << "the port's last-received bytes end at the bound";
    }
}

TEST_F(Bounds, AReplyJustUnderTheBoundIsStillJudged) {
    ASSERT_EQ(SetExecuteTimeOut(kPort, 60000), 1);  // the checksum ends the wait
    const std::string value(QUORV_MAX_REPLY - 8, '7');
    const std::string text = "1AC=" + value;
    line.RespondAlways(text + "{" + static_cast<char>(quorv::Checksum(text)) + "\r");
    char* response = nullptr;
    EXPECT_EQ(ExecuteQuorvCommand(kPort, kNode, "AC", &response), 1);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(std::string(response), "AC=" + value);
    FreeBuffer(response);
}

}  // namespace

// Sessions recorded with quorvctl --record, replayed as tests: the library's calls over a real
// pty get the replies that the drive gave when the session was recorded.
#include <gtest/gtest.h>

#include "QuorvLib.h"
#include "sim_fixture.h"

namespace quorv::testing {
namespace {

// quorvctl --node 1 --record status_in_alarm.jsonl status, on a drive that was enabled and
// stood at its clockwise limit (status 0x0201, alarm 0x0004): values the model does not have.
const std::string kStatusInAlarm = QUORV_RECORDINGS_DIR "/status_in_alarm.jsonl";

class RecordedSession : public SimLine {};

TEST_F(RecordedSession, TheCallsOfTheSessionGetTheRecordedReplies) {
    line.Replay(sim::Recording::Load(kStatusInAlarm), {.fast = true, .strict = true});
    int status = 0;
    int alarm = 0;
    ASSERT_EQ(ReadStatusCode(kPort, kNode, &status), 1) << LastError().message;
    ASSERT_EQ(ReadAlarmCode(kPort, kNode, &alarm), 1) << LastError().message;
    EXPECT_EQ(status, 0x0201);
    EXPECT_EQ(alarm, 0x0004);
    EXPECT_EQ(IsInAlarmCWLimit(kPort, kNode), 0) << "a third query is beyond the recording: strict answers nothing";
    const auto mismatches = line.ReplayMismatches();
    ASSERT_EQ(mismatches.size(), 1u);
    EXPECT_TRUE(mismatches[0].endOfRecording);
    EXPECT_EQ(line.ReplayMatched(), 2u);
}

TEST_F(RecordedSession, ACallOutOfTheRecordedOrderIsAMismatchWithBothFrames) {
    line.Replay(sim::Recording::Load(kStatusInAlarm), {.fast = true, .strict = true});
    int alarm = 0;
    EXPECT_EQ(ReadAlarmCode(kPort, kNode, &alarm), 0);
    EXPECT_EQ(LastError().code, 102);  // the strict replay stopped answering
    EXPECT_TRUE(line.ReplayStopped());
    const auto mismatches = line.ReplayMismatches();
    ASSERT_EQ(mismatches.size(), 1u);
    EXPECT_EQ(CommandTextOf(mismatches[0].received), "AL");
    EXPECT_EQ(CommandTextOf(mismatches[0].expected), "SC");
    EXPECT_EQ(mismatches[0].line, 2);
}

// Event times at the ends of the number range: a reply recorded "before" its frame is answered at
// once, as the recorded delays are replayed (not fast), whatever the difference of the numbers.
TEST_F(RecordedSession, TimesAtTheEndsOfTheRangeAreAnsweredAtOnce) {
    const struct {
        const char* sent;
        const char* received;
    } cases[] = {{"1", "-9223372036854775808"}, {"9223372036854775807", "-9223372036854775808"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sent) + " -> " + c.received);
        const std::string text = std::string("{\"quorv_recording\":1}\n") + "{\"t_us\":" + c.sent +
                                 ",\"port\":1,\"dir\":\"sent\",\"bytes\":" + "\"1SC{8\\r\"}\n" +
                                 "{\"t_us\":" + c.received +
                                 ",\"port\":1,\"dir\":\"received\",\"bytes\":\"1SC=0201{8\\r\"}\n";
        line.Replay(sim::Recording::Parse(text), {.strict = true});
        int status = 0;
        ASSERT_EQ(ReadStatusCode(kPort, kNode, &status), 1) << LastError().message;
        EXPECT_EQ(status, 0x0201);
    }
}

}  // namespace
}  // namespace quorv::testing

// The pure framing rules without a line: the byte at which a collected reply completes, which
// replies strict addressing sets aside, and verdicts on the forms of replies that the
// transaction tests over the in-memory device do not show (they see only the end result after
// the wait).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/result_codes.h"
#include "engine/framing.h"

namespace {

using quorv::NodeAddress;
using quorv::ReplyAddressing;
using quorv::ReplyCollector;

// The first member says that there is an address to compare, the second is the character a reply
// must begin with. A default NodeAddress{} has none, which is how the rows below express node 0.
constexpr NodeAddress kNode1{true, '1'};

// text, "{", its checksum, CR: a reply as a drive sends it.
std::string WithChecksum(const std::string& text) {
    // The sum covers the text alone, without the brace. It goes out as one raw byte, so it can
    // itself be '{' or CR.
    return text + '{' + static_cast<char>(quorv::Checksum(text)) + '\r';
}

// A value text from node 1 whose checksum byte is wanted.
std::string TextWithChecksumByte(char wanted) {
    // The loop has no upper limit: it ends only once some number gives the wanted byte. A change
    // to the text's form must keep that byte reachable, or the test hangs.
    for (int i = 0;; ++i) {
        const std::string text = "1AC=" + std::to_string(i);
        if (quorv::Checksum(text) == static_cast<std::uint8_t>(wanted)) return text;
    }
}

// The outcome of feeding one byte string through a collector. The collector is kept so that a test
// can also read its text or have it judged.
struct Collected {
    ReplyCollector collector;
    int completedAt = -1;  // index of the byte after which the reply first was complete
    int setAside = 0;      // replies set aside, at completion or at the end of the wait
};

// Feeds the bytes one by one, as a line would deliver them, and goes on after completion, so the
// rows also show what trailing bytes do. For "%\rXY" completedAt stays 1 although X and Y are
// still added.
Collected Collect(std::string_view bytes, ReplyAddressing addressing = {}) {
    Collected c{ReplyCollector(addressing)};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (c.collector.Add(bytes[i])) ++c.setAside;
        if (c.completedAt < 0 && c.collector.Complete()) c.completedAt = static_cast<int>(i);
    }
    // Must follow the last byte: a late reply cut short, such as "2VE=", never completes, so only
    // the end of the wait can set it aside.
    if (c.collector.EndWait()) ++c.setAside;
    return c;
}

// Indexes count from 0. "1AC=5" fills 0 to 4, the brace is 5, the checksum 6 and the CR 7, hence
// 7. With a checksum byte that is itself a CR, completion must still come one byte later, at size
// + 2.
TEST(Framing, CompletionRules) {
    const std::string brace = TextWithChecksumByte('{');
    const std::string carriageReturn = TextWithChecksumByte('\r');
    struct Row {
        const char* what;
        std::string bytes;
        int completedAt;  // -1: only the end of the wait ends it
    } rows[] = {
        {"acceptance", "%\r", 1},
        {"acceptance after an address", "1%\r", 2},
        {"a CR right after a percent sign anywhere", "AC=%\r", 4},
        {"acceptance with bytes after it", "%\rXY", 1},
        {"a value without checksum waits for the wait to end", "AC=25.000\r", -1},
        {"busy without checksum likewise", "*\r", -1},
        {"rejection without checksum likewise", "?4\r", -1},
        {"a percent sign not right before the CR", "%x\r", -1},
        {"a value with checksum", WithChecksum("1AC=5"), 7},
        {"a checksum byte that is a brace", WithChecksum(brace),
         static_cast<int>(brace.size()) + 2},
        {"a checksum byte that is a CR", WithChecksum(carriageReturn),
         static_cast<int>(carriageReturn.size()) + 2},
        {"a brace first announces no checksum", "{AC=1\r", -1},
        {"a brace first, then an acceptance", "{%\r", 2},
        {"a checksum announced, cut before its CR", "1AC=5{x", -1},
    };
    for (const Row& row : rows) {
        const Collected c = Collect(row.bytes);
        EXPECT_EQ(c.completedAt, row.completedAt) << row.what;
        EXPECT_EQ(c.collector.Text(), row.bytes) << row.what << ": every byte is kept";
    }
}

// A reply set aside leaves the collector empty for the next one, so late + late + own counts 2 and
// leaves own. Once the own reply is complete, a following "2x" is not taken for another node's
// reply.
TEST(Framing, StrictAddressingSetsOtherNodesRepliesAside) {
    const std::string late = WithChecksum("2VE=2");
    const std::string own = WithChecksum("1VE=1");
    struct Row {
        const char* what;
        ReplyAddressing addressing;
        std::string bytes;
        int setAside;
        std::string left;  // the reply collected at the end
    } rows[] = {
        {"another node's reply, then the own", {kNode1, true}, late + own, 1, own},
        {"two late replies, then the own", {kNode1, true}, late + late + own, 2, own},
        {"a late reply cut at the end of the wait", {kNode1, true}, "2VE=", 1, ""},
        {"off: the late reply is kept", {kNode1, false}, late + own, 0, late + own},
        {"node 0 has no address to compare", {NodeAddress{}, true}, late, 0, late},
        {"a node beyond a shortened mapping owns no reply", {{true, '\0'}, true}, own, 1, ""},
        {"the own reply is kept with what follows it", {kNode1, true}, own + "2x", 0, own + "2x"},
    };
    for (const Row& row : rows) {
        const Collected c = Collect(row.bytes, row.addressing);
        EXPECT_EQ(c.setAside, row.setAside) << row.what;
        EXPECT_EQ(c.collector.Text(), row.left) << row.what;
    }
}

TEST(Framing, Verdicts) {
    // This becomes "1%", brace, checksum, CR, "XY". The verified checksum marks where the reply
    // ends, so XY is dropped, then the address is stripped and "%" remains. Without a checksum,
    // "%\rXY" is judged whole and is no acceptance.
    const std::string trailing = WithChecksum("1%") + "XY";
    struct Row {
        const char* what;
        // A std::string rather than a C string, because one row begins with a NUL byte and has to
        // give its length explicitly.
        std::string bytes;
        NodeAddress own;
        // In order: result, code, whether a reply was received, and the reply text after
        // stripping.
        quorv::Verdict expected;
    } rows[] = {
        {"a rejection with a plus sign", "?+4\r", {}, {0, 4, true, "?+4"}},
        {"a rejection with a tab", "?\t7\r", {}, {0, 7, true, "?\t7"}},
        {"a rejection number followed by text", "?4abc\r", {}, {0, 4, true, "?4abc"}},
        {"a negative rejection number records nothing", "?-4\r", {}, {0, 0, true, "?-4"}},
        {"a rejection number beyond int records nothing", "?99999999999\r", {}, {0, 0, true,
                                                                                 "?99999999999"}},
        {"a lone busy sign", "*\r", {}, {0, quorv::kDriveBusy, true, "*"}},
        {"a lone acceptance", "%\r", {}, {1, 0, true, "%"}},
        {"bytes after a verified reply are dropped", trailing, kNode1, {1, 0, true, "%"}},
        {"bytes after an acceptance without checksum are not", "%\rXY", {},
         {0, quorv::kIncorrectResponse, true, "%\rXY"}},
        {"the NUL address of a shortened mapping is stripped", std::string("\0%\r", 3),
         {true, '\0'}, {1, 0, true, "%"}},
        {"another node's address stays", "2AC=1\r", kNode1, {1, 0, true, "2AC=1"}},
        {"only the first address character is stripped", "11\r", kNode1,
         {0, quorv::kIncorrectResponse, true, "1"}},
        {"nothing arrived: no reply received", "", {}, {0, quorv::kNoResponse, false, {}}},
        {"a wrong checksum: no reply received", "1AC=5{x\r", kNode1,
         {0, quorv::kChecksumError, false, {}}},
    };
    for (const Row& row : rows) {
        // Strict addressing is off, so a reply from node 2 reaches the judgement instead of being
        // set aside. The own address still matters, as it decides which first character is
        // stripped.
        const Collected c = Collect(row.bytes, {row.own, false});
        const quorv::Verdict v = quorv::JudgeReply(c.collector);
        EXPECT_EQ(v.result, row.expected.result) << row.what;
        EXPECT_EQ(v.code, row.expected.code) << row.what;
        EXPECT_EQ(v.received, row.expected.received) << row.what;
        EXPECT_EQ(v.reply, row.expected.reply) << row.what;
    }
}

// The value runs from the first occurrence of the key to a brace or the end of the text. A later
// key is part of the value, as in "1AC=2", unless a brace comes before it.
TEST(Framing, ValueAfterTheFirstKey) {
    struct Row {
        std::string_view reply;
        // An empty value and a missing key are different results: "AC=" gives "", while "AC" lacks
        // the equals sign that belongs to the key and gives nullopt.
        std::optional<std::string_view> value;
    } rows[] = {
        {"AC=25.000", "25.000"},
        {"xAC=1", "1"},
        {"AC=1AC=2", "1AC=2"},
        {"AC=1{AC=2", "1"},
        {"AC=", ""},
        {"AC", std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(quorv::ValueAfterKey(row.reply, "AC="), row.value) << row.reply;
    }
}

}  // namespace

// The traffic the commissioning page keeps for its download: the lines of the recording format,
// the newest frames kept within the bounds, and the header that says how many went.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "web/page_recording.h"

namespace {

using quorvctl::web::PageRecording;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The bytes of each event line, in order.
std::vector<std::string> BytesOf(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    const std::regex bytes(R"re("bytes":"((?:[^"\\]|\\.)*)")re");
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_search(line, m, bytes)) out.push_back(m[1].str());
    }
    return out;
}

TEST(PageRecordingText, HeaderEventsOfItsPortOnlyAndEnd) {
    PageRecording r(3, "/dev/ttyUSB0", "quorvctl 9.9", {"quorvctl", "web"});
    r.Add(3, 0, std::string("1VE{\xae\r", 6));
    r.Add(4, 0, "not this port\r");
    r.Add(3, 1, "1VE=5.000\"\\\r");
    const PageRecording::Download d = r.Take();
    const std::vector<std::string> lines = Lines(d.text);
    ASSERT_EQ(lines.size(), 4u) << d.text;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"re(\{"quorv_recording":1,"started":"[0-9T:.-]+Z","tool":"quorvctl 9.9","argv":\["quorvctl","web"\],"source":"page","dropped":0\})re")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"re(\{"t_us":[0-9]+,"port":3,"device":"/dev/ttyUSB0","dir":"sent","bytes":"1VE\{\\u00ae\\r","call":null\})re")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"re(\{"t_us":[0-9]+,"port":3,"device":"/dev/ttyUSB0","dir":"received","bytes":"1VE=5.000\\"\\\\\\r","call":null\})re")))
        << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"re(\{"t_us":[0-9]+,"end":"complete","events":2\})re"))) << lines[3];
    EXPECT_EQ(d.frames, 2u);
    EXPECT_EQ(d.dropped, 0u);
    EXPECT_TRUE(std::regex_match(d.fileName, std::regex(R"(quorv-[0-9]{8}-[0-9]{6}\.jsonl)"))) << d.fileName;
}

struct Bound {
    const char* name;
    std::size_t framesKept, perBlock, bytesKept, added;
    std::size_t kept, dropped;
};

void PrintTo(const Bound& b, std::ostream* os) { *os << b.name; }

class PageRecordingBound : public ::testing::TestWithParam<Bound> {};

TEST_P(PageRecordingBound, KeepsTheNewestFramesAndCountsTheRest) {
    const Bound& b = GetParam();
    PageRecording r(1, "/dev/pts/1", "quorvctl", {}, b.framesKept, b.perBlock, b.bytesKept);
    for (std::size_t i = 0; i < b.added; ++i) {
        // Appended piece by piece: GCC 12 at -O3 takes "F" + std::string for an overlapping copy.
        std::string frame("F");
        frame.append(std::to_string(i)).append("\r");
        r.Add(1, static_cast<int>(i % 2), frame);
    }
    const PageRecording::Download d = r.Take();
    EXPECT_EQ(d.frames, b.kept);
    EXPECT_EQ(d.dropped, b.dropped);
    EXPECT_LE(d.frames, b.framesKept);
    const std::vector<std::string> lines = Lines(d.text);
    ASSERT_EQ(lines.size(), b.kept + 2);
    const std::string droppedField = std::string(",\"dropped\":").append(std::to_string(b.dropped)).append("}");
    const std::string eventsField = std::string("\"events\":").append(std::to_string(b.kept)).append("}");
    EXPECT_NE(lines.front().find(droppedField), std::string::npos) << lines.front();
    EXPECT_NE(lines.back().find(eventsField), std::string::npos) << lines.back();
    // The newest frames, in the order they came, none twice.
    const std::vector<std::string> bytes = BytesOf(lines);
    ASSERT_EQ(bytes.size(), b.kept);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::string expected("F");
        expected.append(std::to_string(b.added - b.kept + i)).append("\\r");
        EXPECT_EQ(bytes[i], expected) << i;
    }
}

// Each frame's line here is 85 to 95 bytes: a byte bound of 1,200 holds one block of ten, not two.
INSTANTIATE_TEST_SUITE_P(
    Bounds, PageRecordingBound,
    ::testing::Values(Bound{"BelowTheBound", 100, 10, 1u << 20, 95, 95, 0},
                      Bound{"AtTheBound", 100, 10, 1u << 20, 100, 90, 10},
                      Bound{"FarBeyond", 100, 10, 1u << 20, 1005, 95, 910},
                      Bound{"ByBytes", 1000, 10, 1200, 105, 15, 90}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace

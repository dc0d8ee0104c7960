// Every export that stores through an output pointer, called with NULL there: it returns 0 and
// neither sends a frame nor changes the last-error record, on an open port whose drive answers
// everything with a value, and on a port that is not open. The rows come from the tables in
// quorv/*.def, plus the exports of their own shape; every Read... export in exports/exports.txt,
// and every function with an output parameter in the signature data, must have a row.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "QuorvLib.h"
#include "fake_line.h"
#include "test_support.h"

using namespace quorv::testing;

namespace {

constexpr int kPort = 6;
constexpr int kClosedPort = 11;  // never opened
constexpr int kNode = 1;

struct NullRow {
    std::string name;  // the export (with a note when it has several outputs)
    std::function<int(int port)> call;
};

unsigned char byteOut = 0;

std::vector<NullRow> Rows() {
    std::vector<NullRow> rows;
    auto add = [&](std::string name, std::function<int(int)> call) {
        rows.push_back({std::move(name), std::move(call)});
    };

#define QUORV_PARAM(mn, readName, writeName, kind, base, via) \
    add(#readName, [](int p) { return readName(p, kNode, nullptr); });
#define QUORV_PARAM_RO(mn, readName, kind, base) \
    add(#readName, [](int p) { return readName(p, kNode, nullptr); });
#define QUORV_PARAM_OWN_WRITE(mn, readName, writeName, kind, base) \
    add(#readName, [](int p) { return readName(p, kNode, nullptr); });
#include "quorv/parameters.def"

#define QUORV_REAL_PARAM(mn, readName, writeName) \
    add(#readName, [](int p) { return readName(p, kNode, nullptr); });
#include "quorv/real_parameters.def"

#define QUORV_INDEXED(mn, readName, writeName, index, kind, base) \
    add(#readName, [](int p) { return readName(p, kNode, 2, nullptr); });
#define QUORV_INDEXED_SHARED(mn, readName, writeName, index, kind, base) \
    QUORV_INDEXED(mn, readName, writeName, index, kind, base)
#define QUORV_OMNI(mn, readName, writeName)                                             \
    add(#readName, [](int p) { return readName(p, kNode, nullptr, nullptr); });         \
    add(#readName " first", [](int p) { return readName(p, kNode, nullptr, &byteOut); }); \
    add(#readName " second", [](int p) { return readName(p, kNode, &byteOut, nullptr); });
#define QUORV_OMNI_SHARED(mn, readName, writeName, sharedWith) QUORV_OMNI(mn, readName, writeName)
#include "quorv/indexed.def"

#define QUORV_SCALED(readName, command, key, scale) \
    add(#readName, [](int p) { return readName(p, kNode, nullptr); });
#define QUORV_SCALED_CHANNEL(readName, command, key, scale) \
    add(#readName, [](int p) { return readName(p, kNode, 1, nullptr); });
#define QUORV_COUNTER(readName, command, key) \
    add(#readName, [](int p) { return readName(p, kNode, nullptr); });
#include "quorv/immediate.def"

    // The exports of their own shape.
    add("ReadSetDirection", [](int p) { return ReadSetDirection(p, kNode, nullptr); });
    add("ReadModelNumber", [](int p) { return ReadModelNumber(p, kNode, nullptr); });
    add("ReadModelRevision", [](int p) { return ReadModelRevision(p, kNode, nullptr); });
    add("ReadOptionBoard", [](int p) { return ReadOptionBoard(p, kNode, nullptr); });
    add("ReadHexFormat", [](int p) { return ReadHexFormat(p, kNode, nullptr); });
    add("ReadRegisterLoad", [](int p) { return ReadRegisterLoad(p, kNode, 'A', nullptr, 1); });
    add("ReadOutputStatus", [](int p) { return ReadOutputStatus(p, kNode, nullptr, 0); });
    add("ReadInputStatus", [](int p) { return ReadInputStatus(p, kNode, nullptr, 1); });
    add("ReadStatusCode", [](int p) { return ReadStatusCode(p, kNode, nullptr); });
    add("ReadAlarmCode", [](int p) { return ReadAlarmCode(p, kNode, nullptr); });
    add("ReadAlarmCodeWithChannel",
        [](int p) { return ReadAlarmCodeWithChannel(p, kNode, 1, nullptr); });
    add("ReadCommunicationError", [](int p) { return ReadCommunicationError(p, kNode, nullptr); });
    add("ReadBufferStatus", [](int p) { return ReadBufferStatus(p, kNode, nullptr); });
    add("ReadRequestStatus", [](int p) { return ReadRequestStatus(p, kNode, nullptr); });
    add("ExecuteQuorvCommand", [](int p) { return ExecuteQuorvCommand(p, kNode, "VE", nullptr); });
    add("GetAllNodeIDMapping", [](int p) { return GetAllNodeIDMapping(p, nullptr); });
    add("GetOneNodeIDMapping", [](int p) { return GetOneNodeIDMapping(p, kNode, nullptr); });
    add("GetLastCommandSent", [](int p) { return GetLastCommandSent(p, nullptr); });
    add("GetLastCommandReceived", [](int p) { return GetLastCommandReceived(p, nullptr); });
    add("ListSerialPorts", [](int) { return ListSerialPorts(nullptr); });
    add("GetLibraryVersion", [](int) { return GetLibraryVersion(nullptr); });
    add("GetNodeCounters", [](int p) { return GetNodeCounters(p, kNode, nullptr); });
    add("QueryNodes", [](int p) {
        const int nodes[] = {kNode};
        return QueryNodes(p, nodes, 1, "SC", nullptr);
    });
    return rows;
}

// The command text of a frame to kNode, and a reply that carries every key a read of it looks
// for: "IV0" is answered "IV0=1 IV=1", "AL1" "AL1=1 AL=1", "IOY" "IOY=1 IO=1".
std::string AnswerWithValue(const std::string& frame) {
    if (frame.size() < 5) return "%\r";
    const std::string text = frame.substr(1, frame.size() - 4);
    std::string answer = text + "=1";
    if (text.size() > 2) answer.append(" ").append(text, 0, 2).append("=1");
    return DriveReply(answer, true, '1');
}

class NullOutput : public ::testing::TestWithParam<NullRow> {
protected:
    void SetUp() override {
        ASSERT_EQ(Open(kPort, 9600), 1);
        ASSERT_EQ(SetExecuteTimeOut(kPort, 10), 1);
        line.Respond(AnswerWithValue);
    }
    void TearDown() override { Close(kPort); }
    FakeLine line;
};

TEST_P(NullOutput, ReturnsZeroSendsNothingRecordsNothing) {
    for (const int port : {kPort, kClosedPort}) {
        SCOPED_TRACE(port == kPort ? "open port" : "closed port");
        Execute(kPort, kNode, "VE");  // something in the port's last bytes
        line.ClearFrames();
        const Recorded before = MarkLastError();
        EXPECT_EQ(GetParam().call(port), 0);
        EXPECT_TRUE(line.Frames().empty());
        EXPECT_EQ(LastError(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryOutput, NullOutput, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<NullRow>& row) {
                             std::string name = row.param.name;
                             for (char& c : name) {
                                 if (c == ' ') c = '_';
                             }
                             return name;
                         });

// The rows cover every read the library exports, so a new Read... export needs a row here.
TEST(NullOutputRows, CoverEveryReadExport) {
    std::set<std::string> covered;
    for (const NullRow& row : Rows()) covered.insert(row.name.substr(0, row.name.find(' ')));
    std::ifstream list(QUORV_EXPORT_LIST);
    ASSERT_TRUE(list.good()) << QUORV_EXPORT_LIST;
    int reads = 0;
    for (std::string name; std::getline(list, name);) {
        if (name.rfind("Read", 0) != 0) continue;
        ++reads;
        EXPECT_EQ(covered.count(name), 1u) << name << " has no row";
    }
    EXPECT_GT(reads, 100);
}

// Every function whose signature has an output ("out" or "out_block") has a row, but the three
// whose NULL rule is their own: the error records' readers (no result; below) and GetOpenFailure,
// which fills the one pointer that is not NULL.
TEST(NullOutputRows, CoverEveryOutputOfTheSignatureData) {
#ifndef QUORV_EXPORTS_JSON
    GTEST_SKIP() << "no signature data in this build";
#else
    std::ifstream file(QUORV_EXPORTS_JSON);
    if (!file.good()) GTEST_SKIP() << QUORV_EXPORTS_JSON << " is not built";
    std::stringstream json;
    json << file.rdbuf();
    const std::string text = json.str();
    std::set<std::string> covered;
    for (const NullRow& row : Rows()) covered.insert(row.name.substr(0, row.name.find(' ')));
    const std::set<std::string> ownRule = {"GetLastErrorInfo", "GetThreadErrorInfo",
                                           "GetOpenFailure"};
    const std::regex function(R"re(\{"name": "(\w+)", "returns")re");
    std::vector<std::pair<std::string, std::size_t>> starts;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), function);
         it != std::sregex_iterator(); ++it) {
        starts.emplace_back((*it)[1].str(), static_cast<std::size_t>(it->position()));
    }
    ASSERT_GT(starts.size(), 300u);
    int outputs = 0;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1].second : text.size();
        const std::string entry = text.substr(starts[i].second, end - starts[i].second);
        if (entry.find(R"("role": "out)") == std::string::npos) continue;
        ++outputs;
        const std::string& name = starts[i].first;
        EXPECT_TRUE(covered.count(name) == 1 || ownRule.count(name) == 1) << name << " has no row";
    }
    EXPECT_GT(outputs, 150);
#endif
}

// The error records' readers have no result: NULL does nothing (and does not crash).
TEST(NullOutputRows, ErrorInfoReadersIgnoreNull) {
    const Recorded before = MarkLastError();
    GetLastErrorInfo(nullptr);
    GetThreadErrorInfo(nullptr);
    EXPECT_EQ(LastError(), before);
}

}  // namespace

// The parameter exports against the drive of the test program (family_drive.h), the same cases
// over the in-memory device and over the simulator on a real pty: integer, byte and flag
// parameters, reals, the indexed, Omni I/O and direction variants, the immediate readings and
// the identity reads. For each family: the command text the drive receives, the reply key the
// read needs, the decoded value, and what the caller's variable and the last-error record hold
// after a failed read. Also the two suites the other families' tables of command_text_test.cpp
// run in: exact command texts (CommandTexts) and the decoding of one reply (Reads).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "QuorvLib.h"
#include "family_drive.h"

using namespace quorv::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// -------------------------------------------------------------------------------------------
// Exact command texts, and the decoding of one reply
// -------------------------------------------------------------------------------------------

TEST_P(CommandTexts, SendsExactlyTheseTexts) {
    const WriteCase& c = GetParam();
    // A write reports success as 1. The received texts are then compared whole and in order, so an
    // extra, missing or reordered command fails the row just as a wrong text does.
    EXPECT_EQ(c.call(), 1);
    EXPECT_EQ(Received(), c.texts);
}

TEST_P(Reads, DecodeAndStore) {
    const ReadCase& c = GetParam();
    // The reply is given word for word, key included, so a row can pair a query with a foreign
    // key: ByteFailureStoresZero asks AS, gets XX=3, and must end as a failed read.
    Answer(c.query, c.reply);
    // The rows expect 0 or 1, so the start value of -1 cannot pass for a result that the reader
    // forgot to set.
    int result = -1;
    const double stored = c.read(result);
    EXPECT_EQ(result, c.result);
    EXPECT_DOUBLE_EQ(stored, c.stored);
    // Checked for failing rows too: a bad reply must not make the library ask again, so exactly
    // one query is seen either way.
    EXPECT_EQ(Received(), std::vector<std::string>{c.query});
}

using u8 = unsigned char;

// The writes that the sweeps over the tables below do not make.
const WriteCase kParameterWrites[] = {
    {"ExecRowPowerupMode", [] { return WritePowerupMode(kPort, kNode, 3); }, {"PM3"}},
    {"ExecRowPulseType", [] { return WritePulseType(kPort, kNode, 2); }, {"PT2"}},
    {"ExecRowSecondaryGearing",
     [] { return WriteSecondaryElectronicGearing(kPort, kNode, 7); },
     {"PV7"}},
    {"RealLargeNoExponent",
     [] { return WriteMaxAcceleration(kPort, kNode, 1e9); },
     {"AM1000000000.000"}},
    {"RealLastRow", [] { return WriteVelocityRipple(kPort, kNode, 0.25); }, {"VR0.250"}},
    {"IndexedRealZSeries",
     [] { return WriteAnalogOffsetZSeries(kPort, kNode, 255, 1.5); },
     {"AV2551.500"}},
};
// The parameter name doubles as the test name, and googletest rejects a suite in which two names
// are equal, so a new row needs a name not yet used in its table.
INSTANTIATE_TEST_SUITE_P(Parameters, CommandTexts, ::testing::ValuesIn(kParameterWrites), ByName());

// The reads that the sweeps over the tables below do not make.
const ReadCase kParameterReads[] = {
    {"ByteFailureStoresZero", "AS", "XX=3",
     Into<u8>([](u8* v) { return ReadAnalogScaling(kPort, kNode, v); }), 0, 0},
    {"ReadOnlyRevision", "RV", "RV=107",
     Into<u8>([](u8* v) { return ReadRevisionLevel(kPort, kNode, v); }), 1, 107},
    {"PowerupBaudRateRead", "PB", "PB=3",
     Into<u8>([](u8* v) { return ReadPowerupBaudRate(kPort, kNode, v); }), 1, 3},
    {"IntegerNegative", "DI", "DI=-400",
     Into<int>([](int* v) { return ReadDistanceOrPosition(kPort, kNode, v); }), 1, -400},
    {"IntegerClamped", "EP", "EP=99999999999",
     Into<int>([](int* v) { return ReadEncoderPosition(kPort, kNode, v); }), 1, 2147483647},
    {"IntegerEmptyValueFails", "ZT",
     "ZT=", Into<int>([](int* v) { return ReadRegenResistorPeakTime(kPort, kNode, v); }), 0, 0},
    {"FlagOne", "RO", "RO=1",
     Into<int>([](int* v) { return ReadAntiResonanceOn(kPort, kNode, v); }), 1, 1},
    {"FlagTwoIsOff", "RO", "RO=2",
     Into<int>([](int* v) { return ReadAntiResonanceOn(kPort, kNode, v); }), 1, 0},
    {"FlagFailureIsOff", "RO", "?4",
     Into<int>([](int* v) { return ReadAntiResonanceOn(kPort, kNode, v); }), 0, 0},
    {"Real", "AC", "AC=25.000",
     Into<double>([](double* v) { return ReadAccelerationRate(kPort, kNode, v); }), 1, 25},
    {"RealExponent", "VE", "VE=1e2",
     Into<double>([](double* v) { return ReadVelocity(kPort, kNode, v); }), 1, 100},
    {"RealLettersAreZero", "VR", "VR=abc",
     Into<double>([](double* v) { return ReadVelocityRipple(kPort, kNode, v); }), 1, 0},
    {"RealFailureLeavesValue", "AC", "%",
     Into<double>([](double* v) { return ReadAccelerationRate(kPort, kNode, v); }), 0, 77},
    {"IndexedByteKeyWithIndex", "AD3", "AD3=5",
     Into<u8>([](u8* v) { return ReadAnalogDeadbandWithChannel(kPort, kNode, 3, v); }), 1, 5},
    {"IndexedByteKeyWithoutIndexFails", "AD3", "AD=5",
     Into<u8>([](u8* v) { return ReadAnalogDeadbandWithChannel(kPort, kNode, 3, v); }), 0, 0},
    {"IndexedAutoBase", "FA2", "FA2=010",
     Into<u8>([](u8* v) { return ReadFunctionofAnalogInput(kPort, kNode, 2, v); }), 1, 8},
    {"IndexedInteger", "FI4", "FI4=-9",
     Into<int>([](int* v) { return ReadFilterInput(kPort, kNode, 4, v); }), 1, -9},
    {"IndexedZSeries", "MO2", "MO2=1",
     Into<u8>([](u8* v) { return ReadMotionOutputZSeries(kPort, kNode, 2, v); }), 1, 1},
    {"IndexedRealNegativeIndex", "HL-1", "HL-1=2.5",
     Into<double>([](double* v) { return ReadHomingDeceleration(kPort, kNode, -1, v); }), 1, 2.5},
    {"IndexedRealFailureLeavesValue", "JC1", "JC=2.5",
     Into<double>([](double* v) { return ReadVelocityModeSecondSpeedZSeries(kPort, kNode, 1, v); }),
     0, 77},
};
// In the failing rows a stored 0 means the read overwrote the variable, and a stored 77 means it
// left the reader's start value alone. Byte, integer and flag rows show the first, real rows the
// second. RealLettersAreZero is no failure: a value without digits decodes to 0 with result 1.
INSTANTIATE_TEST_SUITE_P(Parameters, Reads, ::testing::ValuesIn(kParameterReads), ByName());

// -------------------------------------------------------------------------------------------
// Integer, byte and flag parameters: every row of parameters.def
// -------------------------------------------------------------------------------------------

enum class Kind { BYTE, INT, FLAG, REAL };
// How a row writes: through the write front end, straight to the transaction, not at all (read-
// only), or by an export of its own (the power-up baud rate, tested with the identity reads).
enum class Via { WRITE, EXEC, NONE, OWN };

// One row of the parameter list with its exports. Of readByte and readInt exactly one is set,
// chosen by the row's kind. The write pointers follow the same scheme, but both are null for rows
// that are read-only or have a write of their own.
struct ParamRow {
    const char* mnemonic;
    Kind kind;
    int base;
    Via via;
    int (*readByte)(int, int, unsigned char*);
    int (*readInt)(int, int, int*);  // integer and flag rows
    int (*writeByte)(int, int, unsigned char);
    int (*writeInt)(int, int, int);  // integer and flag rows

    // Reads into *value (through a byte for byte rows); *value is what the caller's variable
    // holds afterwards. The byte starts from the low 8 bits of *value.
    int Read(int port, int* value) const {
        // Flag rows come this way too, because their exports take an int.
        if (readByte == nullptr) return readInt(port, kNode, value);
        // The tests start from 0x5A, which fits in a byte, so a read that stores nothing still
        // shows as 0x5A after the trip through the byte.
        unsigned char byte = static_cast<unsigned char>(*value);
        const int result = readByte(port, kNode, &byte);
        *value = byte;
        return result;
    }
    // Takes an int for byte rows as well, so a test can pass a value outside the byte range and
    // see what is sent: 300 goes out as 44. Call it only when HasWrite() is true; with both
    // pointers null it would fall through to a null writeInt.
    int Write(int port, int value) const {
        return writeByte != nullptr ? WriteAs(writeByte, port, value) : WriteAs(writeInt, port, value);
    }
    bool HasWrite() const { return writeByte != nullptr || writeInt != nullptr; }
};

// Each of these helpers expands to two initializers, the byte pointer and then the int pointer,
// with nullptr in the slot that the kind does not use. The order must match the member order of
// ParamRow. There is no helper for REAL, so a real row in this list does not compile.
#define ROW_READ_BYTE(r) r, nullptr
#define ROW_READ_INT(r) nullptr, r
#define ROW_READ_FLAG(r) nullptr, r
#define ROW_WRITE_BYTE(w) w, nullptr
#define ROW_WRITE_INT(w) nullptr, w
#define ROW_WRITE_FLAG(w) nullptr, w
// The kind is used twice: as the enumerator name and, pasted onto ROW_READ_ and ROW_WRITE_, to
// choose the helper that fills the right pointer slot. The spelling in the list must therefore
// match both.
#define QUORV_PARAM(mn, readName, writeName, kind, base, via) \
    ParamRow{#mn, Kind::kind, base, Via::via, ROW_READ_##kind(readName), ROW_WRITE_##kind(writeName)},
// The two trailing nullptrs are what HasWrite() looks at; they keep the row out of WritableRows().
#define QUORV_PARAM_RO(mn, readName, kind, base) \
    ParamRow{#mn, Kind::kind, base, Via::NONE, ROW_READ_##kind(readName), nullptr, nullptr},
// The write name is accepted but not stored. Via::OWN keeps the row apart from the read-only ones
// in the table test, although HasWrite() is false for both.
#define QUORV_PARAM_OWN_WRITE(mn, readName, writeName, kind, base) \
    ParamRow{#mn, Kind::kind, base, Via::OWN, ROW_READ_##kind(readName), nullptr, nullptr},
// The rows are generated from the list, so a parameter added there is swept by the tests below
// without further work, apart from the counts and mnemonic lists in ParameterTables.
const std::vector<ParamRow> kParamRows = {
#include "quorv/parameters.def"
};
#undef ROW_READ_BYTE
#undef ROW_READ_INT
#undef ROW_READ_FLAG
#undef ROW_WRITE_BYTE
#undef ROW_WRITE_INT
#undef ROW_WRITE_FLAG

// What a read of the value text stores, by the row's kind, from the decoded 32-bit number.
int Stored(Kind kind, int decoded) {
    // Bytes and flags see only the low 8 bits. A decoded 300 is stored as 44 in a byte and as 0 in
    // a flag, while 257 is 1 in both. INT_MAX, where too large a number is clamped, becomes 255 in
    // a byte, and INT_MIN becomes 0.
    const int byte = decoded & 0xFF;
    if (kind == Kind::BYTE) return byte;
    if (kind == Kind::FLAG) return byte == 1 ? 1 : 0;
    return decoded;
}

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type. Without it a failure would print the raw bytes of the struct.
void PrintTo(const ParamRow& row, std::ostream* os) { *os << row.mnemonic; }

// Test names from the rows' mnemonics.
struct ByMnemonic {
    // Works for any row type with a mnemonic member. The mnemonic must be unique in its table and
    // made of letters, digits or underscores, or googletest refuses the test name.
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return row.param.mnemonic;
    }
};

// Joins the drive fixture with a table row, so each test gets both the simulated line and
// GetParam().
class IntegerParameter : public DriveLine, public ::testing::WithParamInterface<ParamRow> {};
// The rows with a write of this family (all but BR, PR, RV and PB).
class WritableParameter : public IntegerParameter {};

// The filter matters because the write tests call Write() without asking HasWrite() first.
std::vector<ParamRow> WritableRows() {
    std::vector<ParamRow> rows;
    for (const ParamRow& row : kParamRows) {
        if (row.HasWrite()) rows.push_back(row);
    }
    return rows;
}

// The table against the drives' parameter list: which mnemonics read in base 0, which have no
// write, which write straight to the transaction.
TEST(ParameterTables, MarkTheMnemonicsThatDepartFromThePattern) {
    // The set drops duplicates, so equal sizes of the table and the set prove that no mnemonic
    // occurs twice.
    std::set<std::string> mnemonics;
    std::vector<std::string> base0, readOnly, exec;
    for (const ParamRow& row : kParamRows) {
        mnemonics.insert(row.mnemonic);
        if (row.base == 0) base0.push_back(row.mnemonic);
        if (row.via == Via::NONE) readOnly.push_back(row.mnemonic);
        if (row.via == Via::EXEC) exec.push_back(row.mnemonic);
    }
    EXPECT_EQ(kParamRows.size(), 79u);
    EXPECT_EQ(mnemonics.size(), 79u);
    // ElementsAre compares in order, so these lists follow the order of the rows in the parameter
    // list. Moving rows there can fail this test even if no row changes.
    EXPECT_THAT(base0, ElementsAre("DL", "DP", "DS", "ED", "EF", "EI", "EN", "ES", "EU", "FX"));
    // PB is absent here: it has a write, only not one that the sweeps can call.
    EXPECT_THAT(readOnly, ElementsAre("BR", "PR", "RV"));
    EXPECT_THAT(exec, ElementsAre("PM", "PT", "PV"));
}

TEST_P(WritableParameter, WriteSendsDecimalValueAndReadGetsItBack) {
    const ParamRow& row = GetParam();
    // The value has to be held by the drive, since the read below must return what the write has
    // just put there rather than a canned reply.
    Hold(row.mnemonic, "0");  // the drive keeps what is written
    struct Case {
        int value;
        const char* text;  // after the mnemonic
    };
    std::vector<Case> cases;
    // Values are chosen per kind to show the conversion on the way out. A byte keeps the low 8
    // bits, so 300 is sent as 44 and -1 as 255. A flag is tested as a whole int before it is
    // narrowed: 256, whose low byte is 0, still sends 1.
    switch (row.kind) {
        case Kind::BYTE: cases = {{300, "44"}, {-1, "255"}, {0, "0"}}; break;
        case Kind::INT: cases = {{-400, "-400"}, {INT_MAX, "2147483647"}, {0, "0"}}; break;
        case Kind::FLAG: cases = {{1, "1"}, {-1, "1"}, {256, "1"}, {0, "0"}}; break;
        case Kind::REAL: break;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Empties the record of received texts, so that the check below sees just the write and
        // the read of this pass.
        Clear();
        ASSERT_EQ(row.Write(kPort, c.value), 1) << LastError().message;
        const std::string written = std::string(row.mnemonic) + c.text;
        // 0x5A is 90, which no case expects back, so a read that reports success without storing
        // is caught.
        int readBack = 0x5A;
        ASSERT_EQ(row.Read(kPort, &readBack), 1) << LastError().message;
        EXPECT_THAT(Received(), ElementsAre(written, row.mnemonic));
        // The expectation comes from the text that was sent, not from the value passed in: for a
        // byte written as 300 it is 44.
        EXPECT_EQ(readBack, Stored(row.kind, std::stoi(c.text)));
    }
}

TEST_P(IntegerParameter, ReadDecodesTheReplyInTheRowBase) {
    const ParamRow& row = GetParam();
    struct Case {
        const char* text;
        int base10;
        int base0;
    };
    // Base 0 takes the base from the prefix, so 010 is 8 and 0x1F is 31; base 10 ignores a leading
    // zero and stops at the x, which leaves 0. Decoding ends at the first character that is no
    // digit, so 12.5 gives 12 and abc gives 0, still with result 1. Numbers beyond 32 bits are
    // clamped to INT_MAX or INT_MIN before they are narrowed to the row's kind.
    const Case cases[] = {
        {"010", 10, 8},         {"0x1F", 0, 31},      {"12", 12, 12},
        {"300", 300, 300},      {"-1", -1, -1},       {"12.5", 12, 12},
        {"4294967296", INT_MAX, INT_MAX},            {"-2147483649", INT_MIN, INT_MIN},
        {"257", 257, 257},      {"abc", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Hold(row.mnemonic, c.text);
        Clear();
        int value = 0x5A;
        ASSERT_EQ(row.Read(kPort, &value), 1) << LastError().message;
        EXPECT_THAT(Received(), ElementsAre(row.mnemonic));
        // The decoded number still passes through Stored(), so the 300 case expects 300 in an
        // integer row, 44 in a byte row and 0 in a flag row.
        EXPECT_EQ(value, Stored(row.kind, row.base == 0 ? c.base0 : c.base10));
    }
}

TEST_P(IntegerParameter, FailedReadStoresZero) {
    const ParamRow& row = GetParam();
    const std::string mn = row.mnemonic;
    Hold(mn, "77");
    // The error reply wins over the held 77, so the 0 found afterwards can come from neither the
    // drive's value nor the start value. The digit after the question mark becomes the recorded
    // code.
    Answer(mn, "?5");
    int value = 0x5A;
    EXPECT_EQ(row.Read(kPort, &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(LastError(), (Recorded{5, mn, kOutOfRange}));

    Hold(mn, "");  // the reply carries the key and no value
    // Set again because the first failure has already stored 0, which would hide a second read
    // that stores nothing.
    value = 0x5A;
    EXPECT_EQ(row.Read(kPort, &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(LastError(), (Recorded{102, mn, kNoResponse}));
}

// Both calls return 0 rather than the code 101, which is found only in the last-error record.
// Reads record their mnemonic; what a write records depends on the way it takes.
TEST_P(IntegerParameter, ClosedPortReadsZeroAndRecordsTheCommandOfTheTransaction) {
    const ParamRow& row = GetParam();
    const std::string mn = row.mnemonic;
    int value = 0x5A;
    EXPECT_EQ(row.Read(kClosedPort, &value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(LastError(), (Recorded{101, mn, kPortNotOpen}));
    if (row.HasWrite()) {
        EXPECT_EQ(row.Write(kClosedPort, 5), 0);
        // The write front end records an empty command text; the writes that go straight to
        // the transaction (PM, PT, PV) record the command.
        EXPECT_EQ(LastError(), (Recorded{101, row.via == Via::EXEC ? mn + "5" : "", kPortNotOpen}));
    }
    // Proves that neither call was sent over the open line by mistake.
    EXPECT_THAT(Received(), IsEmpty());
}

// The read tests run for all rows; the write test runs only for the filtered ones.
// WritableParameter derives from IntegerParameter, but tests defined with TEST_P belong to the
// suite they name, so the read tests are not repeated for it.
INSTANTIATE_TEST_SUITE_P(EveryRow, IntegerParameter, ::testing::ValuesIn(kParamRows), ByMnemonic());
INSTANTIATE_TEST_SUITE_P(EveryRow, WritableParameter, ::testing::ValuesIn(WritableRows()),
                         ByMnemonic());

// The comparison is made on the low byte of the number: 257 is 1 and reads as on, while -1 is 255
// and reads as off. Writing differs, since any nonzero value passed in the sweep above is sent as
// 1.
TEST_F(DriveLine, AntiResonanceFlagReadsOneOnlyForOne) {
    for (const auto& [text, expected] : std::vector<std::pair<const char*, int>>{
             {"1", 1}, {"2", 0}, {"0", 0}, {"257", 1}, {"-1", 0}}) {
        SCOPED_TRACE(text);
        Hold("RO", text);
        int on = 0x5A;
        EXPECT_EQ(ReadAntiResonanceOn(kPort, kNode, &on), 1);
        EXPECT_EQ(on, expected);
    }
}

// -------------------------------------------------------------------------------------------
// Real-valued parameters: every row of real_parameters.def
// -------------------------------------------------------------------------------------------

struct RealRow {
    const char* mnemonic;
    int (*read)(int, int, double*);
    int (*write)(int, int, double);
};

// The last-error and text checks rely on the mnemonic being the literal command, which is why it
// is taken from the list by stringizing.
#define QUORV_REAL_PARAM(mn, readName, writeName) RealRow{#mn, readName, writeName},
const std::vector<RealRow> kRealRows = {
#include "quorv/real_parameters.def"
};

void PrintTo(const RealRow& row, std::ostream* os) { *os << row.mnemonic; }

class RealParameter : public DriveLine, public ::testing::WithParamInterface<RealRow> {};

// The value read back is the one rounded for sending: 1.23456 goes out as 1.235 and returns as
// 1.235. A caller must not expect the double it wrote.
TEST_P(RealParameter, WriteSendsThreeDecimalsAndReadGetsItBack) {
    const RealRow& row = GetParam();
    const std::string mn = row.mnemonic;
    Hold(mn, "0.000");  // the drive keeps what is written
    for (const auto& [value, text, readBack] : std::vector<std::tuple<double, const char*, double>>{
             {1.23456, "1.235", 1.235}, {-0.5, "-0.500", -0.5}, {2.0, "2.000", 2.0}}) {
        SCOPED_TRACE(text);
        Clear();
        ASSERT_EQ(row.write(kPort, kNode, value), 1) << LastError().message;
        // Lies outside the values of all three cases, so a read that stores nothing cannot pass.
        double read = -99.0;
        ASSERT_EQ(row.read(kPort, kNode, &read), 1) << LastError().message;
        EXPECT_THAT(Received(), ElementsAre(mn + text, mn));
        EXPECT_DOUBLE_EQ(read, readBack);
    }
}

// Real reads differ here from the integer family, which stores 0 on failure. The caller can keep a
// default in the variable, but must look at the result to know whether it is fresh.
TEST_P(RealParameter, FailedReadLeavesTheValueUntouched) {
    const RealRow& row = GetParam();
    const std::string mn = row.mnemonic;
    Answer(mn, "?5");
    double value = 42.5;
    EXPECT_EQ(row.read(kPort, kNode, &value), 0);
    EXPECT_EQ(value, 42.5);
    EXPECT_EQ(LastError(), (Recorded{5, mn, kOutOfRange}));

    // An empty value counts as no response and fails with 102, whereas a value of letters decodes
    // to 0 and succeeds.
    Hold(mn, "");
    EXPECT_EQ(row.read(kPort, kNode, &value), 0);
    EXPECT_EQ(value, 42.5);
    EXPECT_EQ(LastError(), (Recorded{102, mn, kNoResponse}));

    EXPECT_EQ(row.read(kClosedPort, kNode, &value), 0);
    EXPECT_EQ(value, 42.5);
    EXPECT_EQ(LastError(), (Recorded{101, mn, kPortNotOpen}));
    EXPECT_EQ(row.write(kClosedPort, kNode, 1.0), 0);
    // Real writes use the front end, so on a closed port the record holds an empty command text,
    // while the read before it recorded the mnemonic.
    EXPECT_EQ(LastError(), (Recorded{101, "", kPortNotOpen}));
}

INSTANTIATE_TEST_SUITE_P(EveryRow, RealParameter, ::testing::ValuesIn(kRealRows), ByMnemonic());

// Three fixed decimals set the smallest step at 0.001: 0.0004 is sent as zero and 0.0005 is
// rounded up. Large values are written out in full, so 1e15 takes 16 digits plus the point and
// three decimals, 20 characters.
TEST_F(DriveLine, RealWritesRoundToThousandthsAndNeverUseExponents) {
    ASSERT_EQ(WriteAccelerationRate(kPort, kNode, 0.0004), 1);
    ASSERT_EQ(WriteAccelerationRate(kPort, kNode, 0.0005), 1);
    ASSERT_EQ(WriteAccelerationRate(kPort, kNode, 123456789012.0), 1);
    // The largest power of ten whose text fits QUORV_MAX_NUMBER_TEXT (1e20 is refused).
    ASSERT_EQ(WriteAccelerationRate(kPort, kNode, 1e15), 1);
    EXPECT_THAT(Received(), ElementsAre("AC0.000", "AC0.001", "AC123456789012.000",
                                        "AC1000000000000000.000"));
}

// Trailing text is ignored and an exponent is understood when reading, although writes do not
// produce one. With no number at the start the result is still 1 and the variable becomes 0, so
// the 42.5 must be gone.
TEST_F(DriveLine, RealReadTakesTheNumberAtTheStartOfTheValue) {
    for (const auto& [text, expected] : std::vector<std::pair<const char*, double>>{
             {"12.5", 12.5}, {"1e2", 100.0}, {"25.000xyz", 25.0}, {"-0.25", -0.25},
             {"abc", 0.0}}) {
        SCOPED_TRACE(text);
        Hold("VE", text);
        double value = 42.5;
        EXPECT_EQ(ReadVelocity(kPort, kNode, &value), 1);
        EXPECT_DOUBLE_EQ(value, expected);
    }
}

// -------------------------------------------------------------------------------------------
// Indexed parameters: every QUORV_INDEXED row of indexed.def
// -------------------------------------------------------------------------------------------

template <class T>
T ValueAs(double value) {
    // The branch is chosen at compile time, so a real keeps its fraction and the integer casts are
    // never applied to it.
    if constexpr (std::is_floating_point_v<T>) {
        return value;
    } else {
        // The detour through int matters for bytes: converting a double outside the byte range
        // directly to unsigned char is undefined, while int to unsigned char wraps modulo 256.
        return static_cast<T>(static_cast<int>(value));
    }
}

using IndexU8 = unsigned char;
using IndexI32 = int;
using ValueBYTE = unsigned char;
using ValueINT = int;
using ValueREAL = double;

// A common shape for exports whose index and value types differ. The value travels as a double,
// which holds every byte and 32-bit integer exactly, so one set of tests can serve all kinds.
struct IndexedRow {
    const char* mnemonic;
    Kind kind;
    bool wideIndex;  // signed 32-bit index (else 8-bit)
    int base;
    // The export called with the index converted to its declared type and the value to its
    // value type; a read starts from *value converted to the value type.
    int (*write)(int port, int index, double value);
    int (*read)(int port, int index, double* value);
};

// The index and kind columns are pasted onto Index and Value to name the aliases above, so a new
// index or value type needs an alias as well. The lambdas must stay without captures, because only
// then do they convert to the plain function pointers of IndexedRow.
#define QUORV_INDEXED(mn, readName, writeName, index, kind, base)                               \
    IndexedRow{#mn, Kind::kind, std::is_same_v<Index##index, int>, base,                        \
               [](int port, int i, double v) {                                                  \
                   return writeName(port, kNode, static_cast<Index##index>(i),                   \
                                    ValueAs<Value##kind>(v));                                   \
               },                                                                               \
               [](int port, int i, double* v) {                                                 \
                   Value##kind out = ValueAs<Value##kind>(*v);                                  \
                   const int r = readName(port, kNode, static_cast<Index##index>(i), &out);      \
                   *v = static_cast<double>(out);                                               \
                   return r;                                                                    \
               }},
// The same list also holds the Omni rows; empty bodies make them vanish from this table. They are
// collected by a second inclusion further down.
#define QUORV_OMNI(mn, readName, writeName)
#define QUORV_OMNI_SHARED(mn, readName, writeName, sharedWith)
const std::vector<IndexedRow> kIndexedRows = {
#include "quorv/indexed.def"
};

void PrintTo(const IndexedRow& row, std::ostream* os) { *os << row.mnemonic; }

class IndexedParameter : public DriveLine, public ::testing::WithParamInterface<IndexedRow> {};

// Index and value are joined without a separator, so writing 5 to index 2 of AD sends AD25. With
// an 8-bit index 300 wraps to 44 and the text is AD445; with a wide index -1 keeps its sign.
TEST_P(IndexedParameter, IndexFollowsTheMnemonicAndTheValueTheIndex) {
    const IndexedRow& row = GetParam();
    const std::string mn = row.mnemonic;
    const std::string five = row.kind == Kind::REAL ? "5.000" : "5";
    Hold(mn + "2", "0");  // the drive keeps what is written to index 2
    ASSERT_EQ(row.write(kPort, 2, 5), 1) << LastError().message;
    double value = 0;
    ASSERT_EQ(row.read(kPort, 2, &value), 1) << LastError().message;
    // The value started at 0 and the drive held 0 before the write, so only a stored and returned
    // 5 satisfies this.
    EXPECT_EQ(value, 5);
    // An 8-bit index prints its low 8 bits, a 32-bit one its sign.
    ASSERT_EQ(row.write(kPort, row.wideIndex ? -1 : 300, 5), 1) << LastError().message;
    const std::string wide = row.wideIndex ? "-1" : "44";
    // No Clear() is made in this test, so all three commands must be there in order: write, read,
    // and the write with the unusual index.
    EXPECT_THAT(Received(), ElementsAre(mn + "2" + five, mn + "2", mn + wide + five));
}

TEST_P(IndexedParameter, ReadNeedsTheKeyWithTheIndex) {
    const IndexedRow& row = GetParam();
    const std::string mn = row.mnemonic;
    // A reply without the index could belong to another channel, so it is refused with 103 even
    // though the mnemonic matches.
    Answer(mn + "3", mn + "=7");  // the plain key, without the index
    // The start value has a fraction only for reals. For the other kinds it is converted to a byte
    // or int on the way in, and 42 survives that unchanged.
    const double before = row.kind == Kind::REAL ? 42.5 : 42;
    double value = before;
    EXPECT_EQ(row.read(kPort, 3, &value), 0);
    EXPECT_EQ(LastError(), (Recorded{103, mn + "3", kIncorrectResponse}));
    // A failed read stores 0 for byte and integer values and leaves a real alone.
    EXPECT_EQ(value, row.kind == Kind::REAL ? before : 0);
    EXPECT_THAT(Received(), ElementsAre(mn + "3"));
}

// The text 010 separates the three decodings: 10 as a real, 8 in base 0 because of the leading
// zero, and 10 in base 10.
TEST_P(IndexedParameter, ReadDecodesInTheRowBase) {
    const IndexedRow& row = GetParam();
    Hold(std::string(row.mnemonic) + "2", "010");
    double value = 0;
    ASSERT_EQ(row.read(kPort, 2, &value), 1) << LastError().message;
    EXPECT_EQ(value, row.kind == Kind::REAL ? 10.0 : row.base == 0 ? 8.0 : 10.0);
}

INSTANTIATE_TEST_SUITE_P(EveryRow, IndexedParameter, ::testing::ValuesIn(kIndexedRows),
                         ByMnemonic());

TEST_F(DriveLine, IndexedWritesOfTheExamples) {
    EXPECT_EQ(WriteAnalogDeadbandWithChannel(kPort, kNode, 2, 5), 1);
    EXPECT_EQ(WriteFilterInput(kPort, kNode, 2, -5), 1);
    EXPECT_EQ(WriteHomingVelocity(kPort, kNode, 1, 2.5), 1);
    EXPECT_EQ(WriteHomingVelocity(kPort, kNode, -1, 2.5), 1);
    EXPECT_EQ(WriteHomingAcceleration(kPort, kNode, 1, 25.0), 1);
    EXPECT_THAT(Received(), ElementsAre("AD25", "FI2-5", "HV12.500", "HV-12.500", "HA125.000"));
}

// The same text gives 8 for FA and 10 for AD, so the base belongs to the parameter and not to the
// indexed family as a whole.
TEST_F(DriveLine, FunctionOfAnalogInputReadsInBaseZero) {
    Hold("FA1", "010");
    unsigned char value = 0;
    ASSERT_EQ(ReadFunctionofAnalogInput(kPort, kNode, 1, &value), 1);
    EXPECT_EQ(value, 8);
    Hold("AD1", "010");
    ASSERT_EQ(ReadAnalogDeadbandWithChannel(kPort, kNode, 1, &value), 1);
    EXPECT_EQ(value, 10);
}

// -------------------------------------------------------------------------------------------
// Omni I/O pairs: every QUORV_OMNI row of indexed.def
// -------------------------------------------------------------------------------------------

struct OmniRow {
    const char* mnemonic;
    int (*read)(int, int, unsigned char*, unsigned char*);
    int (*write)(int, int, unsigned char, unsigned char);
};

// The reverse of the first inclusion: now the indexed rows expand to nothing and both sorts of
// Omni row produce an entry. The sharedWith column is not needed for the table.
#define QUORV_INDEXED(mn, readName, writeName, index, kind, base)
#define QUORV_INDEXED_SHARED(mn, readName, writeName, index, kind, base)
#define QUORV_OMNI(mn, readName, writeName) OmniRow{#mn, readName, writeName},
#define QUORV_OMNI_SHARED(mn, readName, writeName, sharedWith) OmniRow{#mn, readName, writeName},
const std::vector<OmniRow> kOmniRows = {
#include "quorv/indexed.def"
};

void PrintTo(const OmniRow& row, std::ostream* os) { *os << row.mnemonic; }

class OmniPair : public DriveLine, public ::testing::WithParamInterface<OmniRow> {};

// The numbers are joined without a separator, so 1 and 10 become 110. The cases are pairs that
// survive the way back. Not every pair does: the text 10 reads as 10 and 0, so a first number of 1
// with a second of 0 would not return.
TEST_P(OmniPair, WriteSendsBothNumbersAndReadSplitsThemAgain) {
    const OmniRow& row = GetParam();
    const std::string mn = row.mnemonic;
    Hold(mn, "0");  // the drive keeps what is written
    for (const auto& [first, second, text] : std::vector<std::tuple<int, int, const char*>>{
             {3, 1, "31"}, {1, 10, "110"}, {2, 55, "255"}}) {
        SCOPED_TRACE(text);
        Clear();
        ASSERT_EQ(row.write(kPort, kNode, static_cast<unsigned char>(first),
                            static_cast<unsigned char>(second)),
                  1);
        unsigned char a = 0xAA;
        unsigned char b = 0xAA;
        ASSERT_EQ(row.read(kPort, kNode, &a, &b), 1) << LastError().message;
        EXPECT_THAT(Received(), ElementsAre(mn + text, mn));
        EXPECT_EQ(a, first);
        EXPECT_EQ(b, second);
    }
}

// The read asks the bare mnemonic and splits the low eight bits of the value: a first digit of
// 1 takes a second digit with it when what follows is no number below 100.
TEST_P(OmniPair, ReadSplitsTheLowEightBitsOfTheValue) {
    const OmniRow& row = GetParam();
    struct Case {
        const char* text;
        int first;
        int second;
    };
    // After a leading 1, a 0 is drawn into the first number: 10 is 10 and 0, 105 is 10 and 5. Any
    // other digit starts the second number, so 110 is 1 and 10 and 199 is 1 and 99. Other leading
    // digits stand alone, as in 200, which is 2 and 0. 310 is first cut to its low 8 bits, 54, and
    // then split into 5 and 4.
    const Case cases[] = {{"31", 3, 1},   {"7", 7, 0},    {"10", 10, 0},  {"11", 1, 1},
                          {"42", 4, 2},   {"99", 9, 9},   {"105", 10, 5}, {"109", 10, 9},
                          {"110", 1, 10}, {"199", 1, 99}, {"200", 2, 0},  {"255", 2, 55},
                          {"310", 5, 4},  {"0", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Hold(row.mnemonic, c.text);
        Clear();
        unsigned char first = 0xAA;
        unsigned char second = 0xAA;
        ASSERT_EQ(row.read(kPort, kNode, &first, &second), 1) << LastError().message;
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
        EXPECT_THAT(Received(), ElementsAre(row.mnemonic));
    }
}

TEST_P(OmniPair, FailedReadStoresZeroIntoBoth) {
    const OmniRow& row = GetParam();
    // Had the held 31 been read, the outputs would be 3 and 1, so zeros show that the error reply
    // was the one used.
    Hold(row.mnemonic, "31");
    Answer(row.mnemonic, "?5");
    unsigned char a = 0xAA;
    unsigned char b = 0xAA;
    EXPECT_EQ(row.read(kPort, kNode, &a, &b), 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    // Both are filled again so that the zeros after the next call must come from the closed port
    // and not from the error reply.
    a = b = 0xAA;
    EXPECT_EQ(row.read(kClosedPort, kNode, &a, &b), 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(LastError(), (Recorded{101, row.mnemonic, kPortNotOpen}));
}

INSTANTIATE_TEST_SUITE_P(EveryRow, OmniPair, ::testing::ValuesIn(kOmniRows), ByMnemonic());

// The sweeps pass whatever number of rows they are given, so a row lost from a list would go
// unnoticed without these counts. Change them together with the lists.
TEST(ParameterTables, HoldTheRealIndexedAndOmniRows) {
    EXPECT_EQ(kRealRows.size(), 29u);
    EXPECT_EQ(kIndexedRows.size(), 9u);
    EXPECT_EQ(kOmniRows.size(), 5u);
}

// The indexed write takes index and value, the Omni write takes a pair, and both end in the same
// text. The drive cannot tell which export was called, so the two must stay in step.
TEST_F(DriveLine, MotionOutputZSeriesAndOmniWritesAreOneCommand) {
    EXPECT_EQ(WriteMotionOutputZSeries(kPort, kNode, 2, 1), 1);
    EXPECT_EQ(WriteMotionOutputOmniIO(kPort, kNode, 2, 1), 1);
    EXPECT_EQ(WriteMotionOutputZSeries(kPort, kNode, 2, 5), 1);
    EXPECT_EQ(WriteMotionOutputOmniIO(kPort, kNode, 2, 5), 1);
    EXPECT_EQ(WriteMotionOutputZSeries(kPort, kNode, 1, 10), 1);
    EXPECT_EQ(WriteMotionOutputOmniIO(kPort, kNode, 1, 10), 1);
    EXPECT_THAT(Received(), ElementsAre("MO21", "MO21", "MO25", "MO25", "MO110", "MO110"));
}

// The letter is passed on in the case it was given. The reply is decoded in base two: 1011 is 11,
// 12 stops at the 2 and gives 1, and a lone 2 holds no binary digit and gives 0. Nine ones make
// 511, of which the low 8 bits, 255, are kept.
TEST_F(DriveLine, DirectionIsWrittenAsNumberAndLetterAndReadInBaseTwo) {
    EXPECT_EQ(WriteSetDirection(kPort, kNode, 1, 'L'), 1);
    EXPECT_EQ(WriteSetDirection(kPort, kNode, 12, 'r'), 1);
    EXPECT_THAT(Received(), ElementsAre("SD1L", "SD12r"));
    for (const auto& [text, expected] : std::vector<std::pair<const char*, int>>{
             {"11", 3}, {"2", 0}, {"1011", 11}, {"12", 1}, {"111111111", 255}}) {
        SCOPED_TRACE(text);
        Hold("SD", text);
        Clear();
        unsigned char value = 0xAA;
        ASSERT_EQ(ReadSetDirection(kPort, kNode, &value), 1);
        EXPECT_THAT(Received(), ElementsAre("SD"));
        EXPECT_EQ(value, expected);
    }
}

// -------------------------------------------------------------------------------------------
// Immediate readings
// -------------------------------------------------------------------------------------------

struct ImmediateCase {
    const char* name;
    const char* sent;      // query text the drive receives
    const char* replyKey;  // the key of its reply
    const char* text;      // value text of the reply
    double expected;
    double (*read)(int port, int* result);  // through the export, *result its result
};

// The export is a template argument, so every instance is an ordinary function that fits the
// table's pointer type and can be compared by address. The -99.0 shows whether the export stored
// anything.
template <int (*F)(int, int, double*)>
double Scaled(int port, int* result) {
    double v = -99.0;
    *result = F(port, kNode, &v);
    return v;
}
// The channel is fixed at compile time too, which keeps the signature the same as for readings
// without a channel.
template <int (*F)(int, int, int, double*), int Channel>
double ScaledChannel(int port, int* result) {
    double v = -99.0;
    *result = F(port, kNode, Channel, &v);
    return v;
}
// Starts from 0x5A and returns the int as a double, which is exact for 32 bits, so counters and
// scaled readings share one expected column.
template <int (*F)(int, int, int*)>
double Counter(int port, int* result) {
    int v = 0x5A;
    *result = F(port, kNode, &v);
    return v;
}

// The rows fix each reading's divisor. 0CCC is 3276 and gives 1.0 for the analog input, and 0666
// is half of that. Currents count hundredths, so 0064 (100) is 1.0; temperature and voltage count
// tenths, so 01F4 (500) is 50.0. Velocity is divided by 60: 0E10 (3600) is 60.0. Counters are not
// scaled.
const ImmediateCase kImmediateCases[] = {
    {"AnalogOne", "IA", "IA", "0CCC", 1.0, Scaled<ReadImmediateAnalog>},
    {"AnalogHalf", "IA", "IA", "0666", 0.5, Scaled<ReadImmediateAnalog>},
    {"AnalogChannel", "IA1", "IA", "0CCC", 1.0, ScaledChannel<ReadImmediateAnalogWithChannel, 1>},
    {"AnalogNegativeChannel", "IA-1", "IA", "0CCC", 1.0,
     ScaledChannel<ReadImmediateAnalogWithChannel, -1>},
    {"CommandedCurrent", "IC", "IC", "0064", 1.0, Scaled<ReadImmediateCommandedCurrent>},
    {"CommandedCurrentMinusOne", "IC", "IC", "FF9C", -1.0, Scaled<ReadImmediateCommandedCurrent>},
    {"ActualCurrentMinusOne", "IQ", "IQ", "FFFF", -0.01, Scaled<ReadImmediateActualCurrent>},
    {"ActualCurrentMinimum", "IQ", "IQ", "8000", -327.68, Scaled<ReadImmediateActualCurrent>},
    {"ActualCurrentMaximum", "IQ", "IQ", "7FFF", 327.67, Scaled<ReadImmediateActualCurrent>},
    {"FiveDigitsWrapOnce", "IQ", "IQ", "10000", 0.0, Scaled<ReadImmediateActualCurrent>},
    {"FiveDigitsAboveRange", "IQ", "IQ", "18000", 327.68, Scaled<ReadImmediateActualCurrent>},
    {"FiveDigitsAboveRangeTemperature", "IT", "IT", "18000", 3276.8,
     Scaled<ReadImmediateTemperature>},
    {"Temperature", "IT", "IT", "01F4", 50.0, Scaled<ReadImmediateTemperature>},
    {"TemperatureChannel", "IT2", "IT", "00FA", 25.0,
     ScaledChannel<ReadImmediateTemperatureWithChannel, 2>},
    {"Voltage", "IU", "IU", "0064", 10.0, Scaled<ReadImmediateVoltage>},
    {"VoltageChannel", "IU1", "IU", "0064", 10.0, ScaledChannel<ReadImmediateVoltageWithChannel, 1>},
    {"VoltageNegativeChannel", "IU-1", "IU", "0064", 10.0,
     ScaledChannel<ReadImmediateVoltageWithChannel, -1>},
    {"ActualVelocity", "IV0", "IV", "0E10", 60.0, Scaled<ReadImmediateActualVelocity>},
    {"TargetVelocity", "IV1", "IV", "003C", 1.0, Scaled<ReadImmediateTargetVelocity>},
    {"DistanceMinusOne", "ID", "ID", "FFFFFFFF", -1, Counter<ReadImmediateDistance>},
    {"DistanceMinusHundred", "ID", "ID", "FFFFFF9C", -100, Counter<ReadImmediateDistance>},
    {"EncoderMinusHundred", "IE", "IE", "FFFFFF9C", -100, Counter<ReadImmediateEncoder>},
    {"PositionMinusOne", "IP", "IP", "FFFFFFFF", -1, Counter<ReadImmediatePosition>},
    {"PositionSixteen", "IP", "IP", "10", 16, Counter<ReadImmediatePosition>},
    {"PositionErrorMaximum", "IX", "IX", "7FFFFFFF", INT_MAX, Counter<ReadImmediatePositionError>},
};

void PrintTo(const ImmediateCase& row, std::ostream* os) { *os << row.name; }

class ImmediateReading : public DriveLine, public ::testing::WithParamInterface<ImmediateCase> {};

// Scaled readings above 7FFF have 65536 subtracted once: FF9C is 65436 and becomes -100, a current
// of -1.0. The subtraction is not repeated or masked, so 18000 (98304) becomes 32768 and reads as
// a positive 327.68. Counters use all 32 bits as two's complement, so FFFFFF9C is -100.
TEST_P(ImmediateReading, DecodesTheHexadecimalValue) {
    const ImmediateCase& c = GetParam();
    Answer(c.sent, std::string(c.replyKey) + "=" + c.text);
    int result = 0;
    EXPECT_DOUBLE_EQ(c.read(kPort, &result), c.expected);
    EXPECT_EQ(result, 1) << LastError().message;
    EXPECT_THAT(Received(), ElementsAre(c.sent));
}

TEST_P(ImmediateReading, FailureStoresZeroIntoCountersAndLeavesScaledValuesAlone) {
    const ImmediateCase& c = GetParam();
    // Counters are recognised by the address of their reader. A new counter export has to be added
    // here, or its rows would be expected to keep -99.0.
    const bool counter = c.read == Counter<ReadImmediateDistance> ||
                         c.read == Counter<ReadImmediateEncoder> ||
                         c.read == Counter<ReadImmediatePosition> ||
                         c.read == Counter<ReadImmediatePositionError>;
    // The readers start from -99.0 (scaled) and 0x5A (counter).
    const double untouched = counter ? 0.0 : -99.0;
    Answer(c.sent, "?5");
    // Starts at the success value, so the 0 below must come from the call.
    int result = 1;
    EXPECT_EQ(c.read(kPort, &result), untouched);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(LastError(), (Recorded{5, c.sent, kOutOfRange}));
    EXPECT_EQ(c.read(kClosedPort, &result), untouched);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(LastError(), (Recorded{101, c.sent, kPortNotOpen}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ImmediateReading, ::testing::ValuesIn(kImmediateCases), ByName());

// The opposite of the indexed parameters: there the key must repeat the index, here a key that
// repeats the channel is refused with 103 and the value is left alone.
TEST_F(DriveLine, ChannelReadingsExpectThePlainKey) {
    Answer("IT2", "IT2=00FA");
    double value = -99.0;
    EXPECT_EQ(ReadImmediateTemperatureWithChannel(kPort, kNode, 2, &value), 0);
    EXPECT_EQ(value, -99.0);
    EXPECT_EQ(LastError(), (Recorded{103, "IT2", kIncorrectResponse}));
    EXPECT_THAT(Received(), ElementsAre("IT2"));
}

// -------------------------------------------------------------------------------------------
// Identity and special reads
// -------------------------------------------------------------------------------------------

TEST_F(DriveLine, PowerupBaudRateSendsOnlyCodesOneToFive) {
    Hold("PB", "0");  // the drive keeps what is written
    // Leaves a known error in the record, so that a call that records nothing can be told from one
    // that records or clears something.
    const Recorded mark = MarkWithDriveError();
    // The check is made on the byte that arrives, so 256 counts as 0 and is refused. The refusal
    // is returned directly as 103 and not as the usual 0.
    for (const int code : {0, 6, 255, 256}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(WriteAs(WritePowerupBaudRate, kPort, code), 103);
    }
    EXPECT_THAT(Received(), IsEmpty());
    EXPECT_EQ(LastError(), mark) << "the refusal records nothing";
    // 257 arrives as 1 and is accepted. It comes last, so the drive holds 1 for the read below.
    for (const int code : {1, 5, 257}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(WriteAs(WritePowerupBaudRate, kPort, code), 1) << LastError().message;
    }
    EXPECT_THAT(Received(), ElementsAre("PB1", "PB5", "PB1"));
    unsigned char value = 0;
    EXPECT_EQ(ReadPowerupBaudRate(kPort, kNode, &value), 1);
    EXPECT_EQ(value, 1);
    // Straight to the transaction: a closed port records the command text.
    EXPECT_EQ(WriteAs(WritePowerupBaudRate, kClosedPort, 2), 0);
    EXPECT_EQ(LastError(), (Recorded{101, "PB2", kPortNotOpen}));
}

// Only the first character of the value decides, so Hex is accepted as H. Anything else fails and
// leaves the caller's 77, the empty value and the error reply included.
TEST_F(DriveLine, HexFormatKnowsOnlyCapitalDAndH) {
    for (const auto& [reply, result, hex] : std::vector<std::tuple<const char*, int, int>>{
             {"IF=H", 1, 1},
             {"IF=D", 1, 0},
             {"IF=Hex", 1, 1},
             {"IF=h", 0, 77},
             {"IF=1", 0, 77},
             {"IF=", 0, 77},
             {"?2", 0, 77}}) {
        SCOPED_TRACE(reply);
        Answer("IF", reply);
        Clear();
        int value = 77;
        EXPECT_EQ(ReadHexFormat(kPort, kNode, &value), result);
        EXPECT_EQ(value, hex);
        EXPECT_THAT(Received(), ElementsAre("IF"));
    }
}

// This read returns the code 101 itself, where the other reads here return 0 and put the code in
// the record. A caller that tests for nonzero would take it for success, so compare the result
// with 1.
TEST_F(DriveLine, HexFormatOnAPortNeverOpenedReturns101AndRecordsNothing) {
    const Recorded mark = MarkWithDriveError();
    int value = 77;
    EXPECT_EQ(ReadHexFormat(kClosedPort, kNode, &value), 101);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(LastError(), mark);
    EXPECT_THAT(Received(), IsEmpty());
}

// No key is expected in this reply: the whole text is the value, and only an error reply turns the
// result to 0. The caller owns the block in every case, failures included, and gives it back with
// FreeBuffer.
TEST_F(DriveLine, ModelRevisionIsTheWholeReplyTextInANewBlock) {
    // An error reply is handed back as it came.
    for (const auto& [reply, result] : std::vector<std::pair<const char*, int>>{
             {"1.07M", 1}, {"Q2.07", 1}, {"?5", 0}, {"?4", 0}}) {
        SCOPED_TRACE(reply);
        Answer("MV", reply);
        Clear();
        char* text = nullptr;
        EXPECT_EQ(ReadModelRevision(kPort, kNode, &text), result);
        // Must stop the test on null, since the comparison and the release below use the pointer.
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, reply);
        FreeBuffer(text);
        EXPECT_THAT(Received(), ElementsAre("MV"));
    }

    char* text = nullptr;
    EXPECT_EQ(ReadModelRevision(kClosedPort, kNode, &text), 0);
    ASSERT_NE(text, nullptr) << "a closed port still hands out a block";
    EXPECT_STREQ(text, "");
    FreeBuffer(text);
    EXPECT_EQ(LastError(), (Recorded{101, "MV", kPortNotOpen}));
}

// The first byte is taken without looking at key, framing or error form, so the question mark of
// an error reply is reported as model 63 with result 1. Only silence or a closed port fails, and
// then 0 is stored.
TEST_F(DriveLine, ModelNumberIsTheFirstRawByte) {
    // The drive answers with the model byte and CR; whatever comes is taken as it stands.
    for (const auto& [bytes, result, model] : std::vector<std::tuple<std::string, int, int>>{
             {Bytes({200, '\r'}), 1, 200},
             {"?5\r", 1, '?'},                        // an error reply
             {Bytes({0x3F, '{', 0x00}), 1, 0x3F},     // no CR, no valid framing
             {"", 0, 0}}) {                           // silence until the execute time-out
        SCOPED_TRACE(model);
        // Sent without added framing. Bytes() builds the strings from numbers, because a string
        // literal would end at the zero byte in the third case.
        AnswerRaw("MN", bytes);
        Clear();
        unsigned char read = 0xAA;
        EXPECT_EQ(ReadModelNumber(kPort, kNode, &read), result);
        EXPECT_EQ(read, model);
        EXPECT_THAT(Received(), ElementsAre("MN"));
    }

    unsigned char model = 0xAA;
    EXPECT_EQ(ReadModelNumber(kClosedPort, kNode, &model), 0);
    EXPECT_EQ(model, 0);
    EXPECT_EQ(LastError(), (Recorded{101, "MN", kPortNotOpen}));
}

// 1FF is 511 and keeps 255, and a 0x prefix is accepted. Text without hexadecimal digits gives 0
// with result 1, while an error reply gives 0 with result 0, so only the result tells the two
// apart.
TEST_F(DriveLine, OptionBoardIsHexadecimalCutToEightBits) {
    for (const auto& [text, expected] : std::vector<std::pair<const char*, int>>{
             {"1A", 26}, {"1FF", 255}, {"0x10", 16}, {"zz", 0}}) {
        SCOPED_TRACE(text);
        Hold("OP", text);
        Clear();
        unsigned char board = 0xAA;
        EXPECT_EQ(ReadOptionBoard(kPort, kNode, &board), 1);
        EXPECT_EQ(board, expected);
        EXPECT_THAT(Received(), ElementsAre("OP"));
    }
    Answer("OP", "?5");
    unsigned char board = 0xAA;
    EXPECT_EQ(ReadOptionBoard(kPort, kNode, &board), 0);
    EXPECT_EQ(board, 0);
}

}  // namespace

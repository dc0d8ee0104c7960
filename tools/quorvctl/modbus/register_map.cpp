/*
 * Lays the parameter catalogue, the status bits and the immediate readings out as Modbus
 * addresses, and converts values to and from 16-bit words. The constructor builds the rows block
 * by block and passes each to Add, which claims every address the row spans in a table per kind,
 * so At is a single index lookup and a collision throws. No row changes after construction.
 * ToRegisters goes through ToRegisterNumber except for floats, and FromRegisters reverses it by
 * the parameter's kind. Rows point at entries of Parameters(), which must stay in place while the
 * map is used.
 */
#include "register_map.h"

#include <QuorvLib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "base/status_bits.h"

namespace quorvctl::modbus {
namespace {

// Throws rather than returning null, so a reading in the table without a catalogue entry stops the
// construction of the map.
const Parameter* Entry(std::string_view readName) {
    for (const Parameter& p : Parameters()) {
        if (p.readName == readName) return &p;
    }
    throw std::logic_error("no catalogue entry for " + std::string(readName));
}

// The scale doubles as the row's kind, so a scaled reading must have a scale other than 0.
// Readings that take a channel expand to nothing in the table below and get no register.
struct ReadingRow {
    std::string_view readName;
    std::string_view command;
    double scale;  // 0: a 32-bit counter
};

// The immediate readings that take no channel, in the order of the table.
constexpr ReadingRow kReadings[] = {
#define QUORV_SCALED(readName, command, key, scale) {#readName, command, scale},
#define QUORV_SCALED_CHANNEL(readName, command, key, scale)
#define QUORV_COUNTER(readName, command, key) {#readName, command, 0.0},
#include "quorv/immediate.def"
};

struct BaseRow {
    std::string_view mnemonic;
    int base;
};

// The base each integer, byte and flag parameter is read in.
constexpr BaseRow kBases[] = {
#define QUORV_PARAM(mn, readName, writeName, kind, base, via) {#mn, base},
#define QUORV_PARAM_RO(mn, readName, kind, base) {#mn, base},
#define QUORV_PARAM_OWN_WRITE(mn, readName, writeName, kind, base) {#mn, base},
#include "quorv/parameters.def"
};

// A mnemonic outside parameters.def gets 10. That is harmless for the reals, whose text is decoded
// without looking at the base.
int BaseOf(std::string_view mnemonic) {
    for (const BaseRow& row : kBases) {
        if (row.mnemonic == mnemonic) return row.base;
    }
    return 10;
}

std::string ScaleText(double scale) {
    if (scale == 1.0) return "1";
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", scale);
    return text;
}

// The upper half goes into the first register: 0x00012345 becomes 0x0001, then 0x2345.
std::uint16_t High(std::uint32_t v) { return static_cast<std::uint16_t>(v >> 16); }
std::uint16_t Low(std::uint32_t v) { return static_cast<std::uint16_t>(v & 0xFFFFu); }

}  // namespace

std::string_view KindName(Kind kind) {
    switch (kind) {
        case Kind::Coil: return "coil";
        case Kind::Discrete: return "discrete";
        case Kind::Input: return "input";
        case Kind::Holding: return "holding";
    }
    return "";
}

std::string_view TypeName(Type type) {
    switch (type) {
        case Type::Bit: return "bit";
        case Type::U16: return "u16";
        case Type::I16: return "i16";
        case Type::I32: return "i32";
        case Type::F32: return "f32";
    }
    return "";
}

RegisterMap::RegisterMap(RealForm reals) : reals_(reals) {
    // Coils: the commands, each run when 1 is written.
    const struct {
        CommandId id;
        const char* name;
        const char* mnemonic;
    } commands[] = {{CommandId::Stop, "WriteStop", "ST"},
                    {CommandId::Enable, "WriteMotorEnable", "ME"},
                    {CommandId::Disable, "WriteMotorDisable", "MD"},
                    {CommandId::AlarmReset, "WriteAlarmReset", "AR"},
                    {CommandId::FeedToLength, "WriteFeedtoLength", "FL"}};
    // A coil's address is its position in the list, STOP 0 to FL 4, so a command inserted before
    // the end would shift the ones after it.
    int address = 0;
    for (const auto& c : commands) {
        Register r{Kind::Coil, address++, 1, c.name, c.mnemonic, Type::Bit, 1, Source::Command};
        r.command = c.id;
        r.writable = true;
        Add(std::move(r));
    }

    // Discrete inputs: every named bit at its place in its register.
    for (const StatusBit& b : StatusBits()) {
        // The numeric value of the register selects a block of 16: bit 3 of AL (register 1) lands
        // at 19. Places without a named bit stay unowned, and At returns null for them.
        const int reg = static_cast<int>(b.reg);
        const char* mnemonic = reg == 0 ? "SC" : reg == 1 ? "AL" : "AL1";
        Register r{Kind::Discrete, 16 * reg + b.bit, 1, std::string(b.name), mnemonic, Type::Bit, 1, Source::StatusBit};
        r.statusRegister = reg;
        r.bit = b.bit;
        Add(std::move(r));
    }

    // Input registers: the codes and the poll, then the readings, then read-only parameters.
    const char* codes[][2] = {{"ReadStatusCode", "SC"}, {"ReadAlarmCode", "AL"}, {"ReadAlarmCodeWithChannel", "AL1"}};
    for (int i = 0; i < 3; ++i) {
        Register r{Kind::Input, kStatusCodesFirst + i, 1, codes[i][0], codes[i][1], Type::U16, 1, Source::StatusCode};
        r.statusRegister = i;
        Add(std::move(r));
    }
    // The register counts milliseconds and the scale turns them into seconds: 2500 stands for 2.5.
    Add(Register{Kind::Input, kStatusCodesFirst + 3, 1, "PollAge", "", Type::U16, 0.001, Source::PollAge});
    Add(Register{Kind::Input, kStatusCodesFirst + 4, 1, "PollResult", "", Type::U16, 1, Source::PollResult});
    address = kReadingsFirst;
    for (const ReadingRow& reading : kReadings) {
        // A counter takes two registers, so with a scaled reading at 16 and a counter at 17, the
        // next row starts at 19. Its marker scale of 0 is replaced by 1 to keep "number times
        // scale" true.
        const bool counter = reading.scale == 0.0;
        Register r{Kind::Input,           address,
                   counter ? 2 : 1,       std::string(reading.readName),
                   std::string(reading.command), counter ? Type::I32 : Type::I16,
                   counter ? 1.0 : reading.scale, Source::Reading};
        r.parameter = Entry(reading.readName);
        address += r.count;
        Add(std::move(r));
    }

    // The parameters of the catalogue without index: read-only ones as input registers, the
    // others as holding registers (integers, bytes and flags; reals from their own address).
    int readOnly = kReadOnlyFirst, holding = kParametersFirst, real = kRealParametersFirst;
    for (const Parameter& p : Parameters()) {
        if (p.family != Family::Parameter || p.Indexed()) continue;
        if (p.kind != ValueKind::Byte && p.kind != ValueKind::Int && p.kind != ValueKind::Flag &&
            p.kind != ValueKind::Real) {
            continue;  // the direction setting, a number and a letter
        }
        // Starts as a one-register holding row of type U16, which bytes and flags keep. The
        // branches below change only what integers, reals and read-only parameters need.
        Register r{Kind::Holding, 0, 1, std::string(p.readName), std::string(p.mnemonic), Type::U16, 1, Source::Parameter};
        r.parameter = &p;
        r.base = BaseOf(p.mnemonic);
        if (p.kind == ValueKind::Int) {
            r.type = Type::I32;
            r.count = 2;
        } else if (p.kind == ValueKind::Real) {
            // Both forms of a real span two registers, so the choice changes type and scale but no
            // address. 12.5 is served as the integer 12500 or as the bits of the float.
            r.count = 2;
            r.type = reals == RealForm::Float ? Type::F32 : Type::I32;
            r.scale = reals == RealForm::Float ? 1.0 : 0.001;
        }
        // Read-only parameters share one input block whatever their kind; the separate block for
        // reals exists only among the holding registers.
        if (p.ReadOnly()) {
            r.kind = Kind::Input;
            r.address = readOnly;
            readOnly += r.count;
        } else {
            r.writable = true;
            // A reference, so that the step below advances whichever of the two counters gave the
            // address.
            int& next = p.kind == ValueKind::Real ? real : holding;
            r.address = next;
            next += r.count;
        }
        Add(std::move(r));
    }
    // Both counters hold the first free address, so equality is allowed: holding at 1000 means the
    // last integer parameter ended at 999. Add notices only addresses claimed twice, while this
    // also catches a block that ran past its limit into space still free.
    if (address > kReadOnlyFirst || holding > kRealParametersFirst) {
        throw std::logic_error("the blocks of the register map overlap");
    }
}

// Grows the kind's table to the row's end, with -1 in the gaps, so its size is one past the
// highest address claimed. A collision throws out of the constructor, so no partly filled map
// reaches a caller.
void RegisterMap::Add(Register row) {
    auto& owner = owner_[static_cast<int>(row.kind)];
    const auto end = static_cast<std::size_t>(row.address) + static_cast<std::size_t>(row.count);
    if (owner.size() < end) owner.resize(end, -1);
    for (int a = row.address; a < row.address + row.count; ++a) {
        if (owner[a] != -1) throw std::logic_error("two rows of the register map at one address");
        // The row is not stored yet; the current size is the index it gets from the push_back
        // below.
        owner[a] = static_cast<int>(rows_.size());
    }
    rows_.push_back(std::move(row));
}

// Every address of a two-register row gives the same row: one starting at 16 is returned for 16
// and 17. Compare with its address field to tell which word is meant. The pointer refers into
// rows_ and lives no longer than the map.
const Register* RegisterMap::At(Kind kind, int address) const {
    const auto& owner = owner_[static_cast<int>(kind)];
    if (address < 0 || static_cast<std::size_t>(address) >= owner.size() || owner[address] < 0) return nullptr;
    return &rows_[owner[address]];
}

// Discrete inputs span all 48 places even when the last bits have no name. For the other kinds the
// gaps between blocks count too.
int RegisterMap::Extent(Kind kind) const {
    if (kind == Kind::Discrete) return kDiscreteCount;
    return static_cast<int>(owner_[static_cast<int>(kind)].size());
}

std::string RegisterMap::Csv() const {
    std::string csv = "kind,address,count,name,mnemonic,type,scale\n";
    std::vector<const Register*> sorted;
    for (const Register& r : rows_) sorted.push_back(&r);
    // Rows are stored in the order they were built, which mixes input and holding parameters.
    // Kinds follow the order of the enum, and since no two rows of a kind share an address, the
    // result is fully determined.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Register* a, const Register* b) {
        return a->kind != b->kind ? a->kind < b->kind : a->address < b->address;
    });
    for (const Register* r : sorted) {
        csv += std::string(KindName(r->kind)) + "," + std::to_string(r->address) + "," + std::to_string(r->count) +
               "," + r->name + "," + r->mnemonic + "," + std::string(TypeName(r->type)) + "," + ScaleText(r->scale) +
               "\n";
    }
    return csv;
}

// A whole number passes through unscaled and unclamped. A real is divided by the scale, rounded
// and clamped to the type's range: 12.3456 at scale 0.001 gives 12346, and 4000.0 in an I16 row at
// scale 0.1 gives 32767 instead of wrapping.
std::int64_t ToRegisterNumber(const Register& row, const Value& value) {
    if (const auto* whole = std::get_if<std::int64_t>(&value)) return *whole;
    const double real = std::get<double>(value);
    const double scaled = std::round(real / row.scale);
    const double lo = row.type == Type::I16 ? -32768.0 : static_cast<double>(std::numeric_limits<std::int32_t>::min());
    const double hi = row.type == Type::I16 ? 32767.0 : static_cast<double>(std::numeric_limits<std::int32_t>::max());
    // Written as a negation because NaN fails every comparison; it ends here as the lower bound
    // and never reaches the cast, which would be undefined for it.
    if (!(scaled >= lo)) return static_cast<std::int64_t>(lo);  // NaN too
    if (scaled > hi) return static_cast<std::int64_t>(hi);
    return static_cast<std::int64_t>(scaled);
}

std::vector<std::uint16_t> ToRegisters(const Register& row, const Value& value) {
    if (row.type == Type::F32) {
        const double real = std::holds_alternative<double>(value) ? std::get<double>(value)
                                                                   : static_cast<double>(std::get<std::int64_t>(value));
        // The value is narrowed to single precision first, then its bits are split: 12.5 is
        // 0x41480000, sent as 0x4148, 0x0000.
        const auto pattern = std::bit_cast<std::uint32_t>(static_cast<float>(real));
        return {High(pattern), Low(pattern)};
    }
    const std::int64_t number = ToRegisterNumber(row, value);
    if (row.count == 2) {
        // Goes through the signed type to keep two's complement: -2 becomes 0xFFFF, 0xFFFE.
        const auto pattern = static_cast<std::uint32_t>(static_cast<std::int32_t>(number));
        return {High(pattern), Low(pattern)};
    }
    return {static_cast<std::uint16_t>(number)};
}

std::optional<Value> FromRegisters(const Register& row, std::span<const std::uint16_t> words) {
    // The word count must match exactly, so writing half of a two-register value is refused, as is
    // a row with no parameter behind it.
    if (words.size() != static_cast<std::size_t>(row.count) || row.parameter == nullptr) return std::nullopt;
    const std::uint32_t pattern =
        row.count == 2 ? (static_cast<std::uint32_t>(words[0]) << 16) | words[1] : words[0];
    // Decides by the parameter's kind and not the register type, since bytes and flags are both
    // U16 but accept different ranges.
    switch (row.parameter->kind) {
        case ValueKind::Byte:
            if (pattern > 255) return std::nullopt;
            return Value{static_cast<std::int64_t>(pattern)};
        case ValueKind::Flag:
            if (pattern > 1) return std::nullopt;
            return Value{static_cast<std::int64_t>(pattern)};
        case ValueKind::Int: return Value{static_cast<std::int64_t>(static_cast<std::int32_t>(pattern))};
        case ValueKind::Real:
            if (row.type == Type::F32) {
                const float real = std::bit_cast<float>(pattern);
                if (!std::isfinite(real)) return std::nullopt;
                return Value{static_cast<double>(real)};
            }
            // The pattern is taken as signed before scaling: 0xFFFFFC18 is -1000, which at scale
            // 0.001 gives -1.0.
            return Value{static_cast<std::int32_t>(pattern) * row.scale};
        default: return std::nullopt;
    }
}

}  // namespace quorvctl::modbus

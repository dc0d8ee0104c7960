// The Modbus register map of quorvctl modbus, made from the library's tables: the status and
// alarm bits of quorv/status.def as discrete inputs, the status and alarm codes, the poll's
// age and the immediate readings of quorv/immediate.def as input registers (with the read-only
// parameters), the writable parameters of quorv/parameters.def and quorv/real_parameters.def
// as holding registers, and STOP, enable, disable, alarm reset and a move (FL) as coils. The same map for
// every unit (node).
//
// Addresses never move: a status bit sits at 16 times its register (SC 0, AL 1, AL1 2) plus
// its bit; every other block is laid out in the order of its table from a fixed first address,
// so a row appended to a table gets the next free register of its block. The committed copy
// of the map (tests/modbus/register_map.csv) and its test keep it so.
//
// Values of two registers (32-bit integers, IEEE floats) put the high word first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/catalogue.h"

namespace quorvctl::modbus {

enum class Kind { Coil, Discrete, Input, Holding };
enum class Type { Bit, U16, I16, I32, F32 };
// How the real parameters are served: as a 32-bit integer of thousandths, or as an IEEE float.
enum class RealForm { Scaled, Float };

// What a register holds, for the poll and for the requests.
enum class Source {
    Command,     // a coil: writing 1 runs the command on the drive
    StatusBit,   // a bit of SC, AL or AL1
    StatusCode,  // SC, AL or AL1 as a whole
    PollAge,     // milliseconds since the node's last poll ended
    PollResult,  // 1: the last poll read everything; else the library's error code
    Reading,     // an immediate reading
    Parameter,   // a parameter of the catalogue
};

// FeedToLength: FL, the relative move by the distance of DI at the speeds of VE, AC and DE.
enum class CommandId { Stop, Enable, Disable, AlarmReset, FeedToLength };

struct Register {
    Kind kind;
    int address;  // 0-based, as on the wire
    int count;    // registers (or bits) it spans
    std::string name;
    std::string mnemonic;
    Type type;
    double scale;  // the value is the register's number times scale
    Source source;
    int statusRegister = 0;  // StatusBit, StatusCode: 0 SC, 1 AL, 2 AL1
    int bit = 0;             // StatusBit
    CommandId command = CommandId::Stop;           // Command
    const Parameter* parameter = nullptr;          // Reading, Parameter
    int base = 10;                                 // Parameter: the base its read is in
    bool writable = false;
};

// The first address of each block.
inline constexpr int kStatusCodesFirst = 0;      // input: SC, AL, AL1, poll age, poll result
inline constexpr int kReadingsFirst = 16;        // input: the immediate readings
inline constexpr int kReadOnlyFirst = 200;       // input: the read-only parameters
inline constexpr int kParametersFirst = 0;       // holding: integer, byte and flag parameters
inline constexpr int kRealParametersFirst = 1000;  // holding: real parameters
inline constexpr int kDiscreteCount = 48;        // SC, AL, AL1: 16 bits each

class RegisterMap {
public:
    explicit RegisterMap(RealForm reals);

    std::span<const Register> Rows() const { return rows_; }
    RealForm Reals() const { return reals_; }

    // The row that owns the address, or null.
    const Register* At(Kind kind, int address) const;
    // The registers (or bits) a kind spans, from 0: the size of a node's image.
    int Extent(Kind kind) const;

    // The map as CSV, the header row first: kind,address,count,name,mnemonic,type,scale.
    std::string Csv() const;

private:
    void Add(Register row);

    RealForm reals_;
    std::vector<Register> rows_;
    std::vector<int> owner_[4];  // per kind, per address: the index of its row, or -1
};

std::string_view KindName(Kind kind);
std::string_view TypeName(Type type);

// A value from a parameter's registers and back (high word first).
std::int64_t ToRegisterNumber(const Register& row, const Value& value);
std::vector<std::uint16_t> ToRegisters(const Register& row, const Value& value);
// The value that registers written by a client stand for; nullopt when it is out of the
// parameter's range (a byte above 255, a flag other than 0 and 1, a float that is no number).
std::optional<Value> FromRegisters(const Register& row, std::span<const std::uint16_t> words);

}  // namespace quorvctl::modbus

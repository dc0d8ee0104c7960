// A drive's configuration as a file, and a line's (one section per drive): the text that
// quorvctl config writes and reads, and the comparison of two configurations. The file is
// TOML (docs/reference/config-format.rst, schema docs/config.schema.json), so that Python's
// tomllib and any TOML reader take it as it stands:
//
//     format = 1
//     tool = "quorvctl 1.4.0"
//     saved = "2027-01-04T07:10:00Z"
//
//     [[drive]]
//     node = 1
//     model = 90  # 'Z'
//     revision = "3.02Z"
//
//     [drive.parameters]
//     AC = 25.000  # AccelerationRate
//     "HV[1]" = 2.000  # HomingVelocity, index 1
//
//     [drive.read_only]
//     BR = 1  # BaudRate
//
// One parameter a line, in the order of the library's tables, under the name that get and set
// take, with its value as the drive gives it (a real in the drive's three decimals, an Omni I/O
// pair as an array of its two numbers) and its export's name as a comment. The reader takes
// what the writer writes and what a person adds to it by hand: comments, blank lines, keys in
// any order; it refuses, with the line, anything else. Nothing here touches a line: reading a
// drive and loading one are config/drive_config.h.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/catalogue.h"

namespace quorvctl::config {

inline constexpr int kFormatVersion = 1;

// A file that is no configuration: the line (from 1; 0 for the file as a whole) and why.
class FormatError : public std::runtime_error {
public:
    FormatError(int line, const std::string& message);
    int Line() const { return line_; }
    const std::string& Reason() const { return reason_; }

private:
    int line_;
    std::string reason_;
};

// A parameter's name in the file and in what config prints: the mnemonic, an indexed
// parameter always with its index in brackets ("HV[1]"), an Omni I/O pair "MN/omni".
std::string Name(const ParameterRef& ref);

struct Entry {
    ParameterRef ref;
    Value value;
    int line = 0;  // where the file gave it; 0 when read from a drive

    std::string Label() const { return Name(ref); }
};

struct DriveConfig {
    int node = 0;                // the node it came from (0: the unaddressed drive)
    std::uint8_t model = 0;      // the model-number byte (ReadModelNumber)
    std::string revision;        // ReadModelRevision
    std::vector<Entry> parameters;  // written by a load, in the tables' order
    std::vector<Entry> readOnly;    // kept for comparison, never written
    std::vector<std::string> notes;  // comment lines written above the parameters
    int line = 0;                   // of its [[drive]] in the file
};

struct Configuration {
    std::string tool;   // "quorvctl 1.4.0"
    std::string saved;  // UTC, "2027-01-04T07:10:00Z"
    std::vector<DriveConfig> drives;
};

// The parameters a configuration holds: the writable parameters and the read-only ones of the
// tables, less the counters and the one setting whose reading is not what its write takes.
// (false for the immediate readings, SP and EP, SD.)
bool InConfiguration(const Parameter& parameter);

// The text of a configuration; the same configuration always gives the same bytes.
std::string Write(const Configuration& configuration);
// Reads a text; throws FormatError.
Configuration Parse(std::string_view text);
// Reads a file; throws FormatError (line 0 when it cannot be read).
Configuration ReadFile(const std::string& path);

// A value as the file gives it ("25.000", "-400", "[3, 1]").
std::string ValueText(const Value& value);
// Whether two values of a parameter are the same at the drive's precision (reals to three
// decimals).
bool SameValue(const Value& a, const Value& b);

// The model byte as a person reads it: "90 ('Z')".
std::string ModelText(std::uint8_t model);

// One value that two drive configurations do not share: label is a parameter's name, or
// "model" / "revision" of the header; a side is empty where that configuration has no value.
struct Difference {
    std::string label;
    std::optional<std::string> a;
    std::optional<std::string> b;
    bool readOnly = false;
};
// The differences, in the tables' order. The node is where a configuration came from, not one
// of its values, and is not compared.
std::vector<Difference> Compare(const DriveConfig& a, const DriveConfig& b);

}  // namespace quorvctl::config

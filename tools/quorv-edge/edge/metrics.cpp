/*
 * Builds the rows that describe what the edge publishes: DriveMetrics for one drive, NodeMetrics
 * for the edge node, and MetricListText, which prints both as reStructuredText tables. A row joins
 * a metric's name and datatype to a Source and to what that source needs, such as a bit, a
 * catalogue entry, a deadband or a counter reader. Edge in node.cpp keeps the drive rows and walks
 * them by Source to poll, by name to compare with the last value, and in order to fill a DBIRTH.
 * Row names are therefore keys, and must be unique and match the names node.cpp spells out.
 */
#include "metrics.h"

#include <sstream>

#include "base/status_bits.h"

namespace quorvedge {
namespace {

using sparkplug::DataType;

// "IsInAlarmOverTemp" -> "OverTemp", "IsMoving" -> "Moving".
std::string BitName(std::string_view exportName) {
    // The longer prefix must be tried first: with "Is" first, "IsInAlarmOverTemp" would become
    // "InAlarmOverTemp".
    for (std::string_view prefix : {"IsInAlarm", "Is"}) {
        // The size test keeps a name from becoming empty: "Is" alone is returned whole.
        if (exportName.starts_with(prefix) && exportName.size() > prefix.size()) {
            return std::string(exportName.substr(prefix.size()));
        }
    }
    return std::string(exportName);
}

// Must agree with FromCatalogue in node.cpp, which makes the value: a double for Real, a bool for
// Flag, an integer for Int and Byte, and text for the rest.
DataType TypeOf(const quorvctl::Parameter& p) {
    switch (p.kind) {
        case quorvctl::ValueKind::Real: return DataType::Double;
        case quorvctl::ValueKind::Int: return p.family == quorvctl::Family::Immediate ? DataType::Int64 : DataType::Int32;
        case quorvctl::ValueKind::Byte: return DataType::UInt8;
        case quorvctl::ValueKind::Flag: return DataType::Boolean;
        default: return DataType::String;
    }
}

struct ReadingRow {
    const char* name;
    const char* mnemonic;
    // A pointer to member, so that the table can be constexpr while DriveMetrics looks up the
    // configured value.
    double Deadbands::*deadband;
    const char* about;
};

// Each mnemonic must be one that the catalogue knows, because DriveMetrics uses the entry it finds
// straight away.
constexpr ReadingRow kReadings[] = {
    {"Readings/Position", "IP", &Deadbands::position, "the position in steps (IP)"},
    {"Readings/Velocity", "IV0", &Deadbands::velocity, "the actual velocity in rev/s (IV0)"},
    {"Readings/Current", "IQ", &Deadbands::current, "the actual current in A (IQ)"},
    {"Readings/Temperature", "IT", &Deadbands::temperature, "the drive's temperature in degrees C (IT)"},
    {"Readings/Voltage", "IU", &Deadbands::voltage, "the bus voltage in V (IU)"},
};

// The fields of QuorvNodeCounters, from the row of quorv/records.def that declares the record.
struct CounterRow {
    const char* name;
    DataType type;
    const char* about;
    // Widens the field to the 64-bit integer that a sparkplug value holds, whatever the field's
    // own size.
    std::int64_t (*read)(const QuorvNodeCounters&);
};

// The fields arrive expanded (commas and all): each record's macro takes them as they come.
#define QUORV_EDGE_RECORD_ErrorInfo(...)
#define QUORV_EDGE_RECORD_CommandData(...)
#define QUORV_EDGE_RECORD_QuorvNodeReply(...)
// The one record whose fields pass through; the three above expand to nothing, so the include
// below leaves only counter rows.
#define QUORV_EDGE_RECORD_QuorvNodeCounters(...) __VA_ARGS__
// Picks the macro by the record's name, so a record added to records.def needs a
// QUORV_EDGE_RECORD_ macro of its own here.
#define QUORV_RECORD(name, doc, fields) QUORV_EDGE_RECORD_##name(fields)
// One row per field, with the field's name as the metric's name: an 8-byte field becomes UInt64,
// any other size UInt32. The lambda captures nothing, so it converts to the plain function pointer
// of CounterRow.
#define QUORV_FIELD(type, name, doc)                                                               \
    {#name, sizeof(type) == 8 ? DataType::UInt64 : DataType::UInt32, doc,                          \
     [](const QuorvNodeCounters& c) { return static_cast<std::int64_t>(c.name); }},
// An array field gives no row, since a metric here holds a single value.
#define QUORV_FIELD_ARRAY(type, name, length, doc)
#define QUORV_CALLBACK_TYPE(ret, name, doc, params)
#define QUORV_ARG(type, name)
#define QUORV_VOID
constexpr CounterRow kCounters[] = {
#include "quorv/records.def"
};
#undef QUORV_EDGE_RECORD_ErrorInfo
#undef QUORV_EDGE_RECORD_CommandData
#undef QUORV_EDGE_RECORD_QuorvNodeReply
#undef QUORV_EDGE_RECORD_QuorvNodeCounters

}  // namespace

std::vector<MetricRow> DriveMetrics(const Config& config) {
    std::vector<MetricRow> rows;
    rows.push_back({"Status/Code", DataType::UInt16, Source::StatusCode, 0, nullptr, 0, "the status code (SC)"});
    for (const quorvctl::StatusBit& b : quorvctl::BitsOf(quorvctl::StatusRegister::Status)) {
        rows.push_back({"Status/" + BitName(b.name), DataType::Boolean, Source::StatusBit, b.bit, nullptr, 0,
                         "bit " + std::to_string(b.bit) + " of the status code (" + std::string(b.name) + ")"});
    }
    rows.push_back({"Alarm/Code", DataType::UInt16, Source::AlarmCode, 0, nullptr, 0, "the alarm code (AL)"});
    for (const quorvctl::StatusBit& b : quorvctl::BitsOf(quorvctl::StatusRegister::Alarm)) {
        rows.push_back({"Alarm/" + BitName(b.name), DataType::Boolean, Source::AlarmBit, b.bit, nullptr, 0,
                         "bit " + std::to_string(b.bit) + " of the alarm code (" + std::string(b.name) + ")"});
    }
    // Alarm1 has sources of its own because PollReadings fills these rows, not the faster status
    // sweep.
    rows.push_back({"Alarm1/Code", DataType::UInt16, Source::Alarm1Code, 0, nullptr, 0,
                     "the channel 1 alarm code (AL1, Z series), with the readings; null where the "
                     "drive refuses the query"});
    for (const quorvctl::StatusBit& b : quorvctl::BitsOf(quorvctl::StatusRegister::Channel1Alarm)) {
        rows.push_back({"Alarm1/" + BitName(b.name), DataType::Boolean, Source::Alarm1Bit, b.bit, nullptr, 0,
                         "bit " + std::to_string(b.bit) + " of the channel 1 alarm code (" + std::string(b.name) + ")"});
    }
    for (const ReadingRow& r : kReadings) {
        const quorvctl::Parameter* p = quorvctl::FindParameter(r.mnemonic, "edge").parameter;
        // An integer reading is compared as an integer in Edge::Note: with a deadband of 5, a
        // change from 100 to 105 is not reported and one to 106 is.
        rows.push_back({r.name, p->kind == quorvctl::ValueKind::Real ? DataType::Double : DataType::Int64,
                         Source::Reading, 0, p, config.deadbands.*r.deadband,
                         std::string(r.about) + ", " + std::string(p->readName)});
    }
    for (const CounterRow& c : kCounters) {
        MetricRow row{std::string("Counters/") + c.name, c.type, Source::Counter, 0, nullptr, 0,
                        std::string(c.about) + " (GetNodeCounters)"};
        // Set on every Counter row, because PollCounters calls the pointer without testing it.
        row.counter = c.read;
        rows.push_back(std::move(row));
    }
    // BirthRead fills both Identity rows by name; a row renamed only here would be null in the
    // DBIRTH.
    rows.push_back({"Identity/Model", DataType::UInt8, Source::Identity, 0, nullptr, 0,
                     "the model number (MN, ReadModelNumber), read at birth"});
    rows.push_back({"Identity/Revision", DataType::String, Source::Identity, 1, nullptr, 0,
                     "the firmware revision (MV, ReadModelRevision), read at birth"});
    for (const std::string& mn : config.parameters) {
        const quorvctl::Parameter* p = quorvctl::FindParameter(mn, "edge").parameter;
        // Only changes the description; OnCommand checks the permission itself when a write
        // arrives.
        const bool writable = config.commands.writes.count(mn) != 0;
        rows.push_back({"Parameters/" + mn, TypeOf(*p), Source::Parameter, 0, p, 0,
                         std::string(p->readName) + ", read at birth, after a write and every parameters_ms" +
                             (writable ? "; a host may write it (" + std::string(p->writeName) + ")" : "")});
    }
    const Commands& c = config.commands;
    struct CommandRow {
        bool allowed;
        const char* name;
        const char* about;
    };
    const CommandRow commands[] = {
        {c.stop, "Command/Stop", "true stops the drive (WriteStop), ahead of every queued poll"},
        {c.enable, "Command/Enable", "true enables the motor (DriveEnable)"},
        {c.disable, "Command/Disable", "true disables the motor (DriveEnable)"},
        {c.alarmReset, "Command/Alarm Reset", "true resets the alarm (WriteAlarmReset)"},
    };
    for (const CommandRow& row : commands) {
        // A command that is not allowed gets no row, so the DBIRTH does not offer it to the host.
        if (row.allowed) rows.push_back({row.name, DataType::Boolean, Source::Command, 0, nullptr, 0, row.about});
    }
    // Present even when no command is allowed, because a refusal is reported through these two
    // rows as well.
    rows.push_back({"Command/Result", DataType::String, Source::Answer, 0, nullptr, 0,
                     "what became of the last commands: applied, failed or refused, and why"});
    rows.push_back({"Command/Refused", DataType::UInt64, Source::Answer, 1, nullptr, 0,
                     "the commands refused or failed since the edge started"});
    return rows;
}

// Edge::Births pairs these rows with its array of values by position, so a row added, removed or
// moved here needs the same change there. For example, index 6 is "Properties/Read Only" and takes
// the seventh value, !config_.commands.Any().
std::vector<MetricRow> NodeMetrics() {
    auto m = [](const char* name, DataType t, const char* about) {
        return MetricRow{name, t, Source::Answer, 0, nullptr, 0, about};
    };
    return {
        m("bdSeq", DataType::UInt64, "the birth/death sequence number of this connection"),
        m("Node Control/Rebirth", DataType::Boolean, "true (NCMD) asks for NBIRTH and every DBIRTH again"),
        m("Node Control/Next Server", DataType::Boolean, "true (NCMD) moves the edge to its next broker"),
        m("Properties/Edge Version", DataType::String, "the version of quorv-edge"),
        m("Properties/Library Version", DataType::String, "the version of the library (GetLibraryVersion)"),
        m("Properties/Lines", DataType::String, "the lines of the edge: name, device, nodes"),
        m("Properties/Read Only", DataType::Boolean, "true when no command is allowed"),
        m("Store/Kept", DataType::UInt64, "values kept for later delivery now"),
        m("Store/Dropped", DataType::UInt64, "values dropped since the start because the store was full"),
        m("Edge/Bad Messages", DataType::UInt64, "commands and payloads refused since the start"),
    };
}

// The drive table follows the given configuration, but the sentence above it is fixed text: it
// holds only for a configuration with the default parameters and every command allowed.
std::string MetricListText(const Config& config) {
    std::ostringstream out;
    auto table = [&](const std::vector<MetricRow>& rows) {
        out << ".. list-table::\n   :header-rows: 1\n   :widths: 30 12 58\n\n"
            << "   * - metric\n     - datatype\n     - what it holds\n";
        for (const MetricRow& s : rows) {
            out << "   * - ``" << s.name << "``\n     - " << sparkplug::DataTypeName(s.type) << "\n     - "
                << s.about << "\n";
        }
        // The blank line ends the table, so that the next title is not read as part of it.
        out << "\n";
    };
    // A title's underline must be at least as long as the title, so change both together.
    out << "The edge node (NBIRTH, NDATA)\n-----------------------------\n\n";
    table(NodeMetrics());
    out << "Each drive (DBIRTH, DDATA)\n--------------------------\n\n"
        << "With the default parameters and every command allowed (``Command/...`` metrics of "
           "commands that are not allowed are left out of the birth).\n\n";
    table(DriveMetrics(config));
    return out.str();
}

}  // namespace quorvedge

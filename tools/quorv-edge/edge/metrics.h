// The metrics of the edge node and of each drive, as the births list them, made from the
// library's tables (the status and alarm bits of quorv/status.def, the parameters and readings
// of the catalogue quorvctl reads from the other tables). quorv-edge --list-metrics prints them,
// and the documentation's metric list is that output.
#pragma once

#include <QuorvLib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/catalogue.h"
#include "edge/config.h"
#include "sparkplug/payload.h"

namespace quorvedge {

enum class Source {
    StatusCode,  // "SC", the status code
    AlarmCode,   // "AL"
    StatusBit,   // one bit of the status code
    AlarmBit,    // one bit of the alarm code
    Alarm1Code,  // "AL1", the channel 1 alarm code (Z series), with the readings
    Alarm1Bit,   // one bit of it
    Reading,     // an immediate reading of the catalogue
    Identity,    // the model number and revision, read at birth
    Parameter,   // read at birth and after a write
    Counter,     // a field of the node's QuorvNodeCounters (GetNodeCounters)
    Command,     // written by a host (DCMD), reported false
    Answer,      // the edge's answer to commands
};

struct MetricRow {
    std::string name;  // "Status/Moving"
    sparkplug::DataType type;
    Source source;
    int bit = 0;                                       // StatusBit, AlarmBit
    const quorvctl::Parameter* parameter = nullptr;    // Reading, Parameter
    double deadband = 0;                               // Reading
    std::string about;                                 // one line for the metric list
    std::int64_t (*counter)(const QuorvNodeCounters&) = nullptr;  // Counter
};

// The metrics of one drive, in the order of its DBIRTH.
std::vector<MetricRow> DriveMetrics(const Config& config);

// The metrics of the edge node's NBIRTH (bdSeq first).
std::vector<MetricRow> NodeMetrics();

// The list as reStructuredText tables (the documentation's metric list).
std::string MetricListText(const Config& config);

}  // namespace quorvedge

// The counters the library keeps per node of a port (GetNodeCounters), for the page's line-health
// panel, check's report and monitor: read for every node, and written out as JSON members field
// by field from the record table, so a field added to the record reaches every reader here.
#pragma once

#include <QuorvLib.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace quorvctl {

inline constexpr int kCountedNodes = 33;  // node 0 (frames without address) and 1 to 32

// ,"transactions":N,"answered":N,... : the fields of a record of numbers, in the table's order.
template <class Record>
void AppendRecordFields(std::string& out, const Record& r) {
#define QUORV_RECORD(Name, doc, FIELDS) \
    if constexpr (std::is_same_v<Record, Name>) { FIELDS }
#define QUORV_FIELD(type, name, doc)   \
    out += ",\"" #name "\":";          \
    out += std::to_string(r.name);
#define QUORV_FIELD_ARRAY(type, name, length, doc)
#define QUORV_CALLBACK_TYPE(ret, name, doc, params)
#define QUORV_ARG(type, name)
#define QUORV_VOID
#include <quorv/records.def>
}

struct NodeHealth {
    int node = 0;
    bool quarantined = false;
    QuorvNodeCounters counters{};

    // Nothing was ever sent to the node and it is not set aside: not worth a row.
    bool Idle() const { return counters.transactions == 0 && counters.quarantined == 0 && !quarantined; }
};

// Every node's counters and state of quarantine; empty when the port is not open. Takes no lock
// of the line: a read of the counters never waits for a transaction.
inline std::vector<NodeHealth> ReadLineHealth(int port) {
    std::vector<NodeHealth> nodes;
    for (int n = 0; n < kCountedNodes; ++n) {
        NodeHealth h;
        h.node = n;
        if (GetNodeCounters(port, n, &h.counters) != 1) return {};
        h.quarantined = IsNodeQuarantined(port, n) == 1;
        nodes.push_back(h);
    }
    return nodes;
}

// {"node":N,"quarantinedNow":B,"transactions":...}
inline std::string NodeHealthJson(const NodeHealth& h) {
    std::string out = "{\"node\":";
    out += std::to_string(h.node);
    out += ",\"quarantinedNow\":";
    out += h.quarantined ? "true" : "false";
    AppendRecordFields(out, h.counters);
    out += '}';
    return out;
}

}  // namespace quorvctl

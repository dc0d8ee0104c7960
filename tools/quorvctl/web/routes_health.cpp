// The line's health for the page's panel: what the library counted per node (transactions,
// time-outs, checksum errors, retries, round trips), which node is set aside as silent, and how
// often the port's device was opened again. Answered on the server's thread without the drive
// queue: reading the counters takes no lock of the line, so the panel never waits for a
// transaction and never delays one (a STOP above all).
#include <string>

#include "base/node_counters.h"
#include "server_impl.h"

namespace quorvctl::web {

std::string Server::Impl::HealthJson() const {
    const std::vector<NodeHealth> nodes = ReadLineHealth(port);
    if (nodes.empty()) return LibraryFailure("GetNodeCounters");
    std::string out = "{\"ok\":true,\"reopens\":";
    out += std::to_string(nodes.front().counters.reopens);
    out += ",\"nodes\":[";
    bool first = true;
    for (const NodeHealth& h : nodes) {
        if (h.Idle()) continue;
        if (!first) out += ',';
        first = false;
        out += NodeHealthJson(h);
    }
    out += "]}";
    return out;
}

void Server::Impl::HealthRoutes() {
    Get("/api/health", [this](const http::Request&, const http::Answer& answer) { Reply(answer, 200, HealthJson()); });
}

}  // namespace quorvctl::web

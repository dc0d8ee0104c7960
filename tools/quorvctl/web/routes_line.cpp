// The routes of the line as a whole: the scan (which nodes answer, quickly) and the overview of
// every node (state, alarm, position), for a page on a multi-drop line. Both ask many nodes the
// same query with QueryNodes, a few nodes per job of the drive queue (as Bulk jobs): a STOP
// waits for at most one such job, and runs at the port's own time-out.
#include <QuorvLib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/json.h"
#include "server_impl.h"

namespace quorvctl::web {

namespace {

// A node that is there answers a status query within a few milliseconds (a few bytes each way,
// even at 9600 baud): the scan waits this long for each node, so that 29 missing nodes of 32
// cost less than a second, not the port's time-out each.
constexpr int kScanTimeOutMs = 30;
// Nodes per job of the scan and of the overview's sweep: what a STOP may wait behind.
constexpr std::size_t kNodesPerJob = 4;

// The port's execute time-out shortened to at most ms for the life of the guard, then set back.
class ShortTimeOut {
public:
    ShortTimeOut(int port, int ms) : port_(port), before_(GetExecuteTimeOut(port)) {
        if (before_ > 0) SetExecuteTimeOut(port_, std::min(before_, ms));
    }
    ~ShortTimeOut() {
        if (before_ > 0) SetExecuteTimeOut(port_, before_);
    }
    ShortTimeOut(const ShortTimeOut&) = delete;
    ShortTimeOut& operator=(const ShortTimeOut&) = delete;

private:
    int port_;
    int before_;
};

// The nodes cut into jobs of kNodesPerJob.
std::vector<std::vector<int>> Chunks(const std::vector<int>& nodes) {
    std::vector<std::vector<int>> out;
    for (std::size_t i = 0; i < nodes.size(); i += kNodesPerJob) {
        out.emplace_back(
            nodes.begin() + static_cast<std::ptrdiff_t>(i),
            nodes.begin() + static_cast<std::ptrdiff_t>(std::min(nodes.size(), i + kNodesPerJob)));
    }
    return out;
}

// QueryNodes over the nodes: one reply per node, in order.
std::vector<QuorvNodeReply> Query(int port, const std::vector<int>& nodes, const char* command) {
    std::vector<QuorvNodeReply> replies(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        replies[i].node = nodes[i];
        replies[i].code = 101;  // as a port closed before the query
        replies[i].value[0] = '\0';
    }
    QueryNodes(port, nodes.data(), static_cast<int>(nodes.size()), command, replies.data());
    return replies;
}

// The value of a reply read as the hex pattern that SC, AL and IP give; false when it is none.
bool Hex(const QuorvNodeReply& r, std::uint32_t& out) {
    if (r.code != 0 || r.value[0] == '\0') return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(r.value, &end, 16);
    if (end == r.value || *end != '\0' || v > 0xFFFFFFFFUL) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

// "1,2,3" as nodes 0 to 32, each once, at most every node of the line; nullopt when it is not.
std::optional<std::vector<int>> NodeList(const std::string& text) {
    std::vector<int> nodes;
    std::size_t at = 0;
    while (at <= text.size() && !text.empty()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        try {
            const int n =
                static_cast<int>(ParseInteger(text.substr(at, comma - at), 0, kLastNode, "node"));
            if (std::find(nodes.begin(), nodes.end(), n) != nodes.end()) return std::nullopt;
            nodes.push_back(n);
        } catch (const UsageError&) {
            return std::nullopt;
        }
        at = comma + 1;
    }
    if (nodes.empty()) return std::nullopt;
    return nodes;
}

}  // namespace

// Runs on the drive thread: the nodes of the chunk that answer a status query at the short
// time-out, each with its identity (at the port's own time-out), as JSON objects joined by
// commas; "" when none answers.
std::string Server::Impl::ScanChunk(const std::vector<int>& nodes) const {
    std::vector<QuorvNodeReply> replies;
    {
        const ShortTimeOut quick(port, kScanTimeOutMs);
        replies = Query(port, nodes, "SC");
    }
    std::string out;
    for (const QuorvNodeReply& r : replies) {
        if (r.code != 0) continue;
        std::string found = Identify(r.node);
        if (found.empty()) found = "{\"ok\":true,\"node\":" + std::to_string(r.node) + "}";
        out += (out.empty() ? "" : ",") + found;
    }
    return out;
}

// Runs on the drive thread: status code, alarm code and position of each node of the chunk.
std::string Server::Impl::SweepChunk(const std::vector<int>& nodes) const {
    const auto status = Query(port, nodes, "SC");
    const auto alarm = Query(port, nodes, "AL");
    const auto position = Query(port, nodes, "IP");
    std::string out;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        std::uint32_t sc = 0, al = 0, ip = 0;
        std::string o = "{\"node\":" + std::to_string(nodes[i]);
        if (!Hex(status[i], sc)) {
            o += ",\"ok\":false,\"error\":" +
                 JsonString(status[i].code == 102 ? "did not answer"
                                                  : "error " + std::to_string(status[i].code)) +
                 "}";
        } else {
            o += ",\"ok\":true,\"status\":" + std::to_string(sc);
            o += ",\"alarm\":" + (Hex(alarm[i], al) ? std::to_string(al) : std::string("null"));
            o += ",\"position\":" + (Hex(position[i], ip)
                                         ? std::to_string(static_cast<std::int32_t>(ip))
                                         : std::string("null"));
            o += "}";
        }
        out += (out.empty() ? "" : ",") + o;
    }
    return out;
}

void Server::Impl::LineRoutes() {
    // Which nodes answer, with model and revision: node (when given, 0 allowed) first, then 1 to
    // 32. One status query per node at a short time-out; only the nodes that answer are asked
    // for their identity.
    Post("/api/scan", [this](const http::Request& req, const http::Answer& answer) {
        std::vector<int> nodes;
        if (req.Param("node") != nullptr) {
            const auto first = NodeOf(req);
            if (!first) return Reply(answer, 400, Failure(kNodeRefused));
            nodes.push_back(*first);
        }
        for (int n = 1; n <= kLastNode; ++n) {
            if (nodes.empty() || nodes.front() != n) nodes.push_back(n);
        }
        const auto chunks = Chunks(nodes);
        RunAll(
            static_cast<int>(chunks.size()),
            [this, chunks](int i) -> std::optional<std::pair<int, DriveQueue::Job>> {
                const auto& chunk = chunks[static_cast<std::size_t>(i)];
                return std::pair<int, DriveQueue::Job>{chunk.front(),
                                                       [this, chunk] { return ScanChunk(chunk); }};
            },
            answer, true);
    });

    // One sweep of the overview: state, alarm and position of each node named (nodes=1,2,3).
    Get("/api/overview", [this](const http::Request& req, const http::Answer& answer) {
        const auto nodes = NodeList(req.ParamOr("nodes"));
        if (!nodes)
            return Reply(answer, 400, Failure("nodes must be a list of nodes 0 to 32, as 1,2,3"));
        const auto chunks = Chunks(*nodes);
        RunAll(
            static_cast<int>(chunks.size()),
            [this, chunks](int i) -> std::optional<std::pair<int, DriveQueue::Job>> {
                const auto& chunk = chunks[static_cast<std::size_t>(i)];
                return std::pair<int, DriveQueue::Job>{chunk.front(),
                                                       [this, chunk] { return SweepChunk(chunk); }};
            },
            answer, true);
    });
}

}  // namespace quorvctl::web

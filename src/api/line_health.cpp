// The health of a line: the counters of each node, read retries, the quarantine of nodes that
// stopped answering, and one query to many nodes. The counters and the quarantine live in each
// port's slot (core/line_health); the transaction keeps them (engine/transaction).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "QuorvLib.h"
#include "core/guard.h"
#include "core/library_object.h"
#include "core/line_health.h"
#include "core/result_codes.h"
#include "engine/query_texts.h"
#include "engine/transaction.h"

using namespace quorv;

namespace {

constexpr int kMaxReadRetries = 5;

// A node of the counters' calls: 0..32. Records 113 for any other.
bool CounterNode(int node) {
    if (node >= 0 && node <= 32) return true;
    RecordErrorText(kInvalidNodeId, {}, "Invalid Node ID: [" + std::to_string(node) + "].");
    return false;
}

// One node of QueryNodes: its own transaction, and what it recorded (or 0) as its code.
void QueryOne(int port, int node, std::string_view command, std::string_view key,
              QuorvNodeReply& reply) {
    std::string value;
    RecordHold held;  // the node's own code; then recorded as its query would record it
    const int result = QueryStep(port, node, command, key, value);
    const int code = result != 0 ? 0 : held.Code() != 0 ? held.Code() : kNoResponse;
    held.Commit();
    reply.node = node;
    reply.code = code;
    const std::size_t n = result != 0 ? std::min(value.size(), sizeof reply.value - 1) : 0;
    std::memcpy(reply.value, value.data(), n);
    reply.value[n] = '\0';
}

}  // namespace

extern "C" {

QUORV_API int QUORV_CALL GetNodeCounters(int port, int node, QuorvNodeCounters* out) {
    return Guard([&] {
        if (out == nullptr) return 0;
        const SlotPtr slot = SlotOrRecord(port);
        if (!slot || !CounterNode(node)) return 0;
        *out = slot->health.Counters(node);
        return 1;
    });
}

QUORV_API int QUORV_CALL ResetNodeCounters(int port, int node) {
    return Guard([&] {
        const SlotPtr slot = SlotOrRecord(port);
        if (!slot || (node != -1 && !CounterNode(node))) return 0;
        slot->health.Reset(node);
        return 1;
    });
}

QUORV_API int QUORV_CALL SetReadRetries(int port, int count) {
    return Guard([&] {
        const SlotPtr slot = SlotOrRecord(port);
        if (!slot) return 0;
        if (count < 0 || count > kMaxReadRetries) {
            RecordError(kInvalidArgument, {});
            return 0;
        }
        std::lock_guard guard(slot->mutex);
        slot->readRetries = count;
        return 1;
    });
}

QUORV_API int QUORV_CALL SetNodeQuarantine(int port, int afterTimeouts, int probeIntervalMs) {
    return Guard([&] {
        const SlotPtr slot = SlotOrRecord(port);
        if (!slot) return 0;
        if (afterTimeouts < 0 || (afterTimeouts > 0 && probeIntervalMs < 1)) {
            RecordError(kInvalidArgument, {});
            return 0;
        }
        slot->health.SetQuarantine(afterTimeouts, std::chrono::milliseconds(probeIntervalMs));
        return 1;
    });
}

QUORV_API int QUORV_CALL IsNodeQuarantined(int port, int node) {
    return Guard([&] {
        const SlotPtr slot = SlotOrRecord(port);
        if (!slot || !CounterNode(node)) return 0;
        return slot->health.Quarantined(node) ? 1 : 0;
    });
}

QUORV_API int QUORV_CALL QueryNodes(int port, const int* nodes, int count, const char* command,
                                    QuorvNodeReply* replies) {
    const std::string text = command != nullptr ? command : "";
    return Guard(
        [&] {
            // Without a place for the replies there is nothing sensible to hand back.
            if (count > 0 && (nodes == nullptr || replies == nullptr)) return 0;
            if (!App().Slot(port)) {
                RecordError(kPortNotOpen, text);
                return 0;
            }
            const auto key = QueryReplyKey(text);
            if (!key || count < 0 || count > 255) {
                RecordError(kInvalidArgument, text);
                return 0;
            }
            for (int i = 0; i < count; ++i) {
                if (nodes[i] < 0 || nodes[i] > 255) {
                    RecordErrorText(kInvalidNodeId, text,
                                    "Invalid Node ID: [" + std::to_string(nodes[i]) + "].");
                    return 0;
                }
            }
            int answered = 0;
            for (int i = 0; i < count; ++i) {
                QueryOne(port, nodes[i], text, *key, replies[i]);
                if (replies[i].code == 0) ++answered;
            }
            return answered;
        },
        text);
}

}  // extern "C"

// Replay of a recording: the line answers each frame with the reply recorded for the next
// frame of the same address, as long as the frames match.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "protocol.h"
#include "quorv/sim.h"

namespace quorv::sim::detail {

struct Chunk;

class Replayer {
public:
    Replayer(const Recording& recording, ReplayOptions options);

    // The answer to a frame: the recorded reply when the frame matches the next recorded frame
    // of its address; nullopt when the model is to answer. A mismatch is kept (TakeFresh) and,
    // under strict, stops the line: every later frame is answered with nothing.
    std::optional<std::vector<Chunk>> Answer(const ReceivedFrame& frame, bool& feedModel);

    std::vector<ReplayMismatch> TakeFresh();
    const std::vector<ReplayMismatch>& Mismatches() const { return all_; }
    bool Stopped() const { return stopped_; }
    std::size_t Remaining() const;
    std::size_t Matched() const { return matched_; }

private:
    ReplayOptions options_;
    std::map<char, std::deque<RecordedExchange>> byAddress_;  // 0: frames without address
    std::vector<ReplayMismatch> all_;
    std::vector<ReplayMismatch> fresh_;
    std::size_t matched_ = 0;
    bool stopped_ = false;
};

}  // namespace quorv::sim::detail

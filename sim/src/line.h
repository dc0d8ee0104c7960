// A line of drives: addressing, reply framing and the fault rules.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "drive.h"
#include "protocol.h"
#include "quorv/sim.h"
#include "replay.h"

namespace quorv::sim::detail {

// Bytes to write after a pause counted from the arrival of the frame.
struct Chunk {
    std::chrono::milliseconds after{0};
    std::string bytes;
    bool echo = false;  // the line's copy of the frame, heard while the frame itself is sent
};

class Line {
public:
    explicit Line(const Options& options);

    // The answer of the line to one frame: nothing when no drive answers.
    std::vector<Chunk> Handle(const ReceivedFrame& frame, Clock::time_point now);

    Drive& At(int node);  // throws std::out_of_range
    const Drive& At(int node) const;
    void AddFault(const Fault& fault) { faults_.push_back(fault); }
    void ClearFaults() { faults_.clear(); }
    const Options& options() const { return options_; }
    void Replay(const Recording& recording, ReplayOptions options) {
        replay_ = std::make_unique<Replayer>(recording, options);
    }
    Replayer* replayer() { return replay_.get(); }
    const Replayer* replayer() const { return replay_.get(); }
    // The node hears its frames but answers none of them until `until` (throws
    // std::out_of_range for a node outside the line).
    void Silence(int node, Clock::time_point until);

private:
    int NodeFor(const ReceivedFrame& frame) const;
    bool Knows(std::string_view command) const;  // Options::onlyMnemonics
    Fault* TakeFault(int node, std::string_view command);
    std::vector<Chunk> Answer(const ReceivedFrame& frame, int node, const Fault* fault,
                              Clock::time_point now);
    std::string Framed(char address, const Reply& reply) const;

    Options options_;
    std::vector<Drive> drives_;
    std::vector<Fault> faults_;
    std::vector<Clock::time_point> silentUntil_;  // per node, see Silence
    std::unique_ptr<Replayer> replay_;  // answers from a recording first, when set
    int hangAfter_ = 0;                 // the node that hangs once this frame is answered
};

}  // namespace quorv::sim::detail

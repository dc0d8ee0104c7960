// The health of one port's line, node by node: what its transactions with each node came to (the
// counters of GetNodeCounters) and which nodes are set aside after time-outs in a row
// (SetNodeQuarantine). Each port slot has one store under a mutex of its own, taken for a few
// stores at the end of a transaction and never while anything waits on the line, so keeping the
// figures costs a transaction next to nothing and never holds up the slot's other users.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "QuorvLib.h"

namespace quorv {

// Node 0, which holds the frames sent without address character, and the nodes 1..32.
inline constexpr int kHealthNodes = 33;

// The record that a node's frames count in: 1..32 their own (the low 8 bits of node, as the
// address character is found), every other node the record of node 0.
int HealthIndex(int node) noexcept;

// How one attempt of a transaction ended, as the counters tell the endings apart.
enum class Ending {
    NotSent,   // no frame went out (the device failed before, an empty command): nothing counts
    Answered,  // a verified reply: the drive's acceptance or a value
    Rejected,  // a verified "?N" reply (1..13)
    Busy,      // a verified "*" reply (112)
    TimedOut,  // 102: nothing came, or only what strict addressing set aside
    Damaged,   // 104, or 103 for the reply itself: bytes came that could not be verified
    Failed,    // the frame went out, then the device failed (10)
};

// Whether a transaction may go out to a node now.
enum class Admission {
    Send,    // not set aside
    Probe,   // set aside, and this is the probe of the interval
    Refuse,  // set aside: fail at once with 107 (counted)
};

class LineHealth {
public:
    using Clock = std::chrono::steady_clock;

    // The admission of a transaction to node now. Takes the probe of the interval when it is
    // due (the next is due a probe interval later) and counts a refusal. Reads the clock only
    // for a node that is set aside.
    Admission Admit(int node);

    // Counts one attempt that ended as ending; retry says it was sent again after a failed
    // attempt, roundTrip how long an answered one took. True when the node is set aside after
    // it.
    bool Note(int node, Ending ending, bool retry, Clock::duration roundTrip,
              Clock::time_point now);

    // Counts a frame written without a transaction (it awaits no reply).
    void NoteSentBeside(int node);

    // Counts a reopening of the port's device after it had gone: the figure of the port, which
    // every node's record shows. Called by whatever reopens the slot's device.
    void NoteReopen();

    QuorvNodeCounters Counters(int node) const;
    // node -1: every node and the count of reopens; else the node's record.
    void Reset(int node);

    bool Quarantined(int node) const;
    // afterTimeouts 0 switches quarantine off and lifts every node; any change restarts the
    // rows of time-outs.
    void SetQuarantine(int afterTimeouts, std::chrono::milliseconds probeInterval);

private:
    struct Node {
        QuorvNodeCounters counters{};
        int timeoutsInRow = 0;
        bool quarantined = false;
        Clock::time_point lastProbe{};  // when set aside, then when each probe went out
    };

    mutable std::mutex mutex_;
    std::array<Node, kHealthNodes> nodes_{};
    std::uint64_t reopens_ = 0;
    int afterTimeouts_ = 0;
    Clock::duration probeInterval_{};
};

}  // namespace quorv

/*
 * Turns the endings of a port's transactions into per-node counters and a quarantine decision.
 * Note sets a node aside after enough time-outs in a row and lifts that on a verified reply; Admit
 * reads the state and lets one probe through per interval. Each LineHealth method locks the
 * non-recursive mutex_ itself, so none may call another while holding it.
 */
#include "core/line_health.h"

#include <algorithm>

namespace quorv {

namespace {

// Clamps instead of wrapping: a negative duration gives 0, and anything above about 71 minutes
// gives UINT32_MAX.
std::uint32_t Microseconds(LineHealth::Clock::duration d) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    if (us <= 0) return 0;
    return static_cast<std::uint32_t>(std::min<long long>(us, UINT32_MAX));
}

}  // namespace

// 0x105 gives 5, while 33 and -1 (255 after the mask) give 0, so the result is a valid index for
// any int.
int HealthIndex(int node) noexcept {
    const int k = node & 0xFF;
    return k >= 1 && k <= 32 ? k : 0;
}

Admission LineHealth::Admit(int node) {
    std::lock_guard guard(mutex_);
    Node& n = nodes_[static_cast<std::size_t>(HealthIndex(node))];
    if (!n.quarantined) return Admission::Send;
    const Clock::time_point now = Clock::now();
    if (now - n.lastProbe >= probeInterval_) {
        // Stamped before the probe's outcome is known, so other callers are refused meanwhile.
        n.lastProbe = now;
        return Admission::Probe;
    }
    ++n.counters.quarantined;
    return Admission::Refuse;
}

bool LineHealth::Note(int node, Ending ending, bool retry, Clock::duration roundTrip,
                      Clock::time_point now) {
    std::lock_guard guard(mutex_);
    Node& n = nodes_[static_cast<std::size_t>(HealthIndex(node))];
    QuorvNodeCounters& c = n.counters;
    if (ending == Ending::NotSent) return n.quarantined;
    ++c.transactions;
    if (retry) ++c.retries;
    switch (ending) {
        case Ending::Rejected:
        case Ending::Busy:
        case Ending::Answered: {
            // A rejection and busy are verified replies as well: answered counts them too.
            if (ending == Ending::Rejected) ++c.rejected;
            if (ending == Ending::Busy) ++c.busy;
            ++c.answered;
            const std::uint32_t us = Microseconds(roundTrip);
            c.lastRoundTripUs = us;
            // answered is already incremented, so 1 marks the first sample, when the minimum is
            // still its initial 0.
            if (c.answered == 1 || us < c.minRoundTripUs) c.minRoundTripUs = us;
            if (us > c.maxRoundTripUs) c.maxRoundTripUs = us;
            c.roundTripSumUs += us;
            n.timeoutsInRow = 0;
            n.quarantined = false;
            break;
        }
        case Ending::TimedOut:
            ++c.timeouts;
            // With a limit of 3, the third time-out sets the node aside, and the first probe falls
            // due a full interval later.
            if (afterTimeouts_ > 0 && ++n.timeoutsInRow >= afterTimeouts_ && !n.quarantined) {
                n.quarantined = true;
                n.lastProbe = now;
            }
            break;
        case Ending::Damaged:
            ++c.checksumErrors;
            // Breaks the row but does not lift a quarantine.
            n.timeoutsInRow = 0;
            break;
        case Ending::Failed:
        case Ending::NotSent: break;
    }
    return n.quarantined;
}

void LineHealth::NoteSentBeside(int node) {
    std::lock_guard guard(mutex_);
    ++nodes_[static_cast<std::size_t>(HealthIndex(node))].counters.transactions;
}

void LineHealth::NoteReopen() {
    std::lock_guard guard(mutex_);
    ++reopens_;
}

QuorvNodeCounters LineHealth::Counters(int node) const {
    std::lock_guard guard(mutex_);
    QuorvNodeCounters c = nodes_[static_cast<std::size_t>(HealthIndex(node))].counters;
    c.reopens = reopens_;
    return c;
}

void LineHealth::Reset(int node) {
    std::lock_guard guard(mutex_);
    // Tested first because HealthIndex would map -1 to record 0. Quarantine and time-out rows
    // survive either reset.
    if (node == -1) {
        for (Node& n : nodes_) n.counters = {};
        reopens_ = 0;
        return;
    }
    nodes_[static_cast<std::size_t>(HealthIndex(node))].counters = {};
}

bool LineHealth::Quarantined(int node) const {
    std::lock_guard guard(mutex_);
    return nodes_[static_cast<std::size_t>(HealthIndex(node))].quarantined;
}

void LineHealth::SetQuarantine(int afterTimeouts, std::chrono::milliseconds probeInterval) {
    std::lock_guard guard(mutex_);
    afterTimeouts_ = afterTimeouts;
    probeInterval_ = probeInterval;
    for (Node& n : nodes_) {
        n.timeoutsInRow = 0;
        // With a nonzero limit, nodes already set aside stay so.
        if (afterTimeouts == 0) n.quarantined = false;
    }
}

}  // namespace quorv

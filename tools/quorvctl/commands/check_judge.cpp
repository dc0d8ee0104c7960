// check: the faults and warnings of the report, judged from what was measured.
#include <QuorvLib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "check.h"

namespace quorvctl::check {

// Adds to the lists that the measuring steps have already begun. A fault makes the verdict fail; a
// warning is printed and leaves the verdict alone.
void Checker::Judge() {
    const bool suppression = ctx_.invocation.connection.echo;
    // A missing echo means something only once replies have come, so the second branch also asks
    // for an answered round trip.
    if (lineReport_.echoDetected && !suppression) {
        Fault("line", "the line echoes every frame (a two-wire RS-485 adapter): replies are misread; give --echo");
    } else if (!lineReport_.echoDetected && suppression && lineReport_.answered > 0) {
        Warn("line", "--echo was given, but the line does not echo");
    }
    // An empty optional means that no reply could be judged and gives no warning.
    if (lineReport_.checksums && !*lineReport_.checksums) {
        Warn("line", "replies carry no checksum: every value reply waits for the execute time-out");
    }
    static const std::map<int, const char*> kMeaning = {
        {1, "the library lock was not obtained in time"},
        {102, "no reply within the execute time-out"},
        {103, "replies the library could not read"},
        {104, "replies with a wrong checksum"},
        {112, "the drive answered busy"},
    };
    // A node that does not answer has a fault of its own: its one unanswered ReadModelNumber
    // says nothing of the line.
    const auto silentNodes = static_cast<int>(std::count_if(
        nodes_.begin(), nodes_.end(), [](const NodeReport& n) { return !n.answers; }));
    for (const auto& [code, count] : lineReport_.errors) {
        const auto meaning = kMeaning.find(code);
        // Example: 3 calls without a reply and 2 silent nodes leave 1 for the line; 2 and 2 leave
        // 0 and raise nothing.
        const int onTheLine = code == QUORV_RESULT_NO_RESPONSE ? count - silentNodes : count;
        // A code outside the table raises no fault here, yet it stays in the printed error counts.
        if (meaning != kMeaning.end() && onTheLine > 0) {
            Fault("line", std::to_string(onTheLine) + " x error " + std::to_string(code) + ": " +
                              meaning->second);
        }
    }
    // The comparison is strict: with the default limit a median of exactly 20 ms passes.
    if (lineReport_.answered > 0 && lineReport_.medianMs > options_.slowMs) {
        char text[160];
        std::snprintf(text, sizeof text, "slow replies: the median round trip is %.1f ms (above %.1f ms, --slow)",
                      lineReport_.medianMs, options_.slowMs);
        Fault("line", text);
    }
    if (lineReport_.latencyMs && *lineReport_.latencyMs > 1) {
        Warn("line", "the adapter's latency timer is " + std::to_string(*lineReport_.latencyMs) +
                         " ms: replies wait that long in the adapter (the library's low-latency setting did not take)");
    }
}

}  // namespace quorvctl::check

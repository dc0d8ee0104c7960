// Operations that several commands share (the demo runs them too).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands.h"

namespace quorvctl {

// Prints the status code and the alarm code with the names of their set bits (every bit of the
// tables with all); channel1 adds the channel 1 alarm code.
void PrintStatus(Context& ctx, bool all, bool channel1);

struct Profile {
    std::optional<double> velocity;
    std::optional<double> acceleration;
    std::optional<double> deceleration;
};

struct MoveRequest {
    bool relative = true;
    std::int64_t amount = 0;  // distance or position
    Profile profile;
    bool wait = true;
};

// Starts the move (RelMove/AbsMove) and follows it with a progress bar; 128 + the signal after
// Ctrl-C or another signal that ends the tool (the drive stopped first; InterruptScope), throws
// DriveFailure when a call fails or the move ends off target.
int RunMove(Context& ctx, const MoveRequest& request);

}  // namespace quorvctl

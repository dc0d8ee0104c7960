// What a simulated drive was sent, for the tests that run quorvctl against it: the command
// texts of the frames received, and waiting until the drive moves.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "quorv/sim.h"

namespace quorv::testing {

// The command texts the drive received (no address character, checksum trailer or CR).
inline std::vector<std::string> Frames(const quorv::sim::Simulator& sim) {
    std::vector<std::string> texts;
    for (std::string frame : sim.ReceivedFrames()) {
        if (const auto mark = frame.find('{'); mark != std::string::npos) frame.resize(mark);
        if (!frame.empty() && frame.back() == '\r') frame.pop_back();
        if (!frame.empty() && static_cast<unsigned char>(frame[0]) <= 0x40) frame.erase(0, 1);
        texts.push_back(frame);
    }
    return texts;
}

inline bool Received(const quorv::sim::Simulator& sim, const std::string& text) {
    const auto frames = Frames(sim);
    return std::find(frames.begin(), frames.end(), text) != frames.end();
}

// True once node 1 moves, false when it has not started within timeout.
inline bool WaitUntilMoving(const quorv::sim::Simulator& sim,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!sim.IsMoving(1) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return sim.IsMoving(1);
}

}  // namespace quorv::testing

// The simulator on a real pseudo-terminal as the drive of the export family tests
// (family_drive.h): the parameter family's cases of family_cases.cpp run through the shared
// library, as a host calls it, against a simulated drive.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "family_drive.h"
#include "quorv/sim.h"
#include "sim_fixture.h"

namespace quorv::testing {
namespace {

// A simulated drive: a parameter store that keeps what is written; a scripted answer is a fault
// rule for the next frame of exactly that text.
class SimulatedDrive final : public TestDrive {
public:
    std::string DevicePath() const override { return line_.DevicePath(); }
    int TimeOutMs() const override { return kSimulatorTimeOutMs; }

    void Answer(std::string_view command, std::string_view replyText) override {
        line_.AddFault(ReplyOnceRule(line_, command, replyText));
    }
    void AnswerRaw(std::string_view command, std::string_view bytes) override {
        line_.AddFault(std::string(command) +
                       (bytes.empty() ? "$:silent#1" : "$:raw=" + Escaped(bytes) + "#1"));
    }
    void Hold(std::string_view key, std::string_view valueText) override {
        line_.SetValue(kNode, key, valueText);
    }

    std::vector<std::string> Received() const override { return ReceivedTexts(line_); }
    void Clear() override { line_.ClearReceivedFrames(); }

private:
    sim::Simulator line_{FastDrive()};
};

}  // namespace

std::unique_ptr<TestDrive> MakeTestDrive() {
    return std::make_unique<SimulatedDrive>();
}

}  // namespace quorv::testing

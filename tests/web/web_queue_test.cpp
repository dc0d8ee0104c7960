// The queue of the commissioning page: the order in which the drive calls of all pages run, what
// a STOP does to the commands still waiting, and the jog that stops when its page goes quiet.
#include <gtest/gtest.h>
#include <quorv/sim.h>

#include <QuorvLib.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "web/drive_queue.h"

namespace {

using namespace std::chrono_literals;
using quorvctl::web::DriveQueue;
using quorvctl::web::Priority;

TEST(WebQueue, StopOvertakesWaitingWorkAndDropsTheNodesCommands) {
    DriveQueue queue(9, nullptr, nullptr);  // a port that is never opened: these jobs call nothing
    std::vector<std::string> ran;           // written on the drive thread only
    std::promise<void> started, release;
    auto hold = queue.Submit(Priority::Command, 3, [&] {
        started.set_value();
        release.get_future().wait();
        return std::string("held");
    });
    started.get_future().wait();  // the drive thread is busy: everything below waits

    auto job = [&](const char* name) {
        return [&ran, name] {
            ran.emplace_back(name);
            return std::string(name);
        };
    };
    auto bulk = queue.Submit(Priority::Bulk, 1, job("bulk node 1"));
    auto other = queue.Submit(Priority::Command, 2, job("command node 2"));
    auto dropped = queue.Submit(Priority::Command, 1, job("command node 1 before STOP"));
    auto stop = queue.Submit(Priority::Stop, 1, job("STOP node 1"));
    auto after = queue.Submit(Priority::Command, 1, job("command node 1 after STOP"));
    EXPECT_EQ(dropped.get(), DriveQueue::kCancelledByStop);  // answered at once, never run
    release.set_value();

    EXPECT_EQ(hold.get(), "held");
    EXPECT_EQ(stop.get(), "STOP node 1");
    EXPECT_EQ(after.get(), "command node 1 after STOP");
    EXPECT_EQ(other.get(), "command node 2");
    EXPECT_EQ(bulk.get(), "bulk node 1");
    EXPECT_EQ(ran, (std::vector<std::string>{"STOP node 1", "command node 2", "command node 1 after STOP",
                                             "bulk node 1"}));
}

TEST(WebQueue, JobsAfterShutdownAreAnsweredAtOnceAndNeverRun) {
    DriveQueue queue(9, nullptr, nullptr);
    queue.Shutdown();
    bool ran = false;
    std::string answer;
    queue.Submit(Priority::Stop, 1, [&] {
        ran = true;
        return std::string("ran");
    }, [&](std::string text) { answer = std::move(text); });
    EXPECT_EQ(answer, DriveQueue::kShuttingDown);  // on this thread, before Submit returned
    EXPECT_EQ(queue.Submit(Priority::Command, 1, [] { return std::string("ran"); }).get(), DriveQueue::kShuttingDown);
    EXPECT_FALSE(ran);
}

TEST(WebQueue, JogStopsWhenItsPageGoesQuiet) {
    quorv::sim::Simulator sim;
    constexpr int kPort = 9;
    SetPortDevicePath(kPort, sim.DevicePath().c_str());
    ASSERT_EQ(Open(kPort, 9600), 1);
    {
        DriveQueue queue(kPort, nullptr, nullptr);
        queue.JogStarted(0);
        EXPECT_TRUE(queue.KeepJogAlive(0));
        ASSERT_TRUE(sim.WaitForFrames(1, 5s)) << "the quiet jog was not stopped";
        const auto frames = sim.ReceivedFrames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].substr(0, 3), "SJ{");
        EXPECT_FALSE(queue.KeepJogAlive(0)) << "the jog still counts as running";
        EXPECT_FALSE(queue.KeepJogAlive(1)) << "no jog was started on node 1";
    }
    Close(kPort);
}

}  // namespace

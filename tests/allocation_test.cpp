// A transaction that succeeds takes no memory from the heap: its command text, frame, reply and
// value live in buffers of their own size or in the port's buffers, which keep their capacity
// from one transaction to the next. (The drive in memory answers into a buffer that also keeps
// its capacity, so every allocation counted here is the library's.)
//
// This file replaces the global operator new for its own executable, to count.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "QuorvLib.h"
#include "fake_line.h"
#include "memory_line.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kPort = 1;

struct Case {
    const char* name;
    std::string reply;  // what the drive answers every frame with
    std::function<int()> call;
};

using quorv::testing::DriveReply;

double g_value = 0;
int g_integer = 0;

const Case kCases[] = {
    {"real write", DriveReply("%"), [] { return WriteVelocity(kPort, 0, 12.5); }},
    {"real write, addressed", DriveReply("%", true, '1'),
     [] { return WriteVelocity(kPort, 1, 12.5); }},
    {"integer write", DriveReply("%"), [] { return WriteEncoderPosition(kPort, 0, -2000000); }},
    {"real read", DriveReply("VE=12.500", true), [] { return ReadVelocity(kPort, 0, &g_value); }},
    {"real read, addressed", DriveReply("VE=12.500", true, '1'),
     [] { return ReadVelocity(kPort, 1, &g_value); }},
    {"integer read", DriveReply("EP=-2000000", true),
     [] { return ReadEncoderPosition(kPort, 0, &g_integer); }},
    {"move with its profile", DriveReply("%"),
     [] {
         double velocity = 2, acceleration = 10, deceleration = 10;
         return RelMove(kPort, 0, 8000, &velocity, &acceleration, &deceleration);
     }},
};

TEST(Allocations, NoneInATransactionThatSucceeds) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const quorv::bench::MemoryLine line(c.reply);
        ASSERT_EQ(Open(kPort, 115200), 1);
        // The first calls give the port's buffers their capacity.
        ASSERT_EQ(c.call(), 1);
        ASSERT_EQ(c.call(), 1);
        const long before = g_allocations.load();
        int succeeded = 0;
        for (int i = 0; i < 100; ++i) succeeded += c.call();
        const long allocations = g_allocations.load() - before;
        EXPECT_EQ(succeeded, 100);
        EXPECT_EQ(allocations, 0) << "allocations in 100 transactions";
        Close(kPort);
    }
}

}  // namespace

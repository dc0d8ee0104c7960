// What quorvctl modbus serves, apart from the network: the last poll of every node, the
// requests of the Modbus protocol data unit answered from it, and the writes and commands
// handed to a queue of the line (web/drive_queue: the page's queue, with its order: STOP
// before everything, then the writes, one transaction at a time).
//
// The poll runs on a thread of its own at a set rate: each cycle reads, for every node, the
// status and alarm codes and the immediate readings, and one parameter in turn (every
// parameter in the first cycle and after a write of it), each as a sweep over the nodes, one
// QueryNodes transaction per node. STOP and the writes run on the queue's thread, and the two
// threads take turns on the line: the poll starts no transaction while a write or a command
// waits or runs, and a job starts once the poll's transaction in hand has ended. So the poll
// never waits for the line behind a job, and a STOP waits for one transaction: the one on the
// line when it came (a write's included, but then no poll transaction). However fast a client scans, the
// line carries only the poll: a read request is answered from what the poll last read, at
// once, and the poll's age is a register of its own. A node that stops answering is set aside
// by the library (SetNodeQuarantine: after 2 time-outs in a row, a probe a second), so that it
// costs the line no time-out in every cycle.
//
// Every refusal is an exception code, and nothing is sent for one: 01 a function that is not
// served (and every write but STOP while writes are off), 02 an address outside the map (or a
// write that covers part of a value, or a read-only register), 03 a count or a value that the
// function or the parameter does not take, 04 a drive that refused, 0A a unit that is not
// served, 0B a node that did not answer its last poll or is set aside (and a write or a
// command to it, STOP excepted: STOP is always sent, to a node set aside as a frame without a
// transaction, and answered 0B).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include <QuorvLib.h>

#include "register_map.h"
#include "web/drive_queue.h"

namespace quorvctl::modbus {

inline constexpr std::uint8_t kIllegalFunction = 0x01;
inline constexpr std::uint8_t kIllegalAddress = 0x02;
inline constexpr std::uint8_t kIllegalValue = 0x03;
inline constexpr std::uint8_t kDeviceFailure = 0x04;
inline constexpr std::uint8_t kPathUnavailable = 0x0A;
inline constexpr std::uint8_t kTargetFailed = 0x0B;

struct GatewayOptions {
    std::vector<int> nodes;  // the nodes served: unit N is node N, units 0 and 255 node 0
    std::chrono::milliseconds pollInterval{100};
    bool allowWrites = false;
    bool trace = false;  // --trace: every frame on stderr
};

class Gateway {
public:
    using Reply = std::function<void(std::vector<std::uint8_t> pdu)>;

    // Takes the line's queue on the open port; polls nothing until Start.
    Gateway(int port, const RegisterMap& map, GatewayOptions options);
    // Ends the poll, then the queue, which stops every node served (WriteStop; a node set aside
    // gets its ST as a frame beside any transaction).
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    // Reads everything of every node once (the first poll), then polls at the set rate.
    void Start();

    // Answers one request: the response PDU goes to reply, at once for a read or a refusal,
    // from the line's thread when a write or a command has run.
    void Handle(std::uint8_t unit, std::span<const std::uint8_t> pdu, Reply reply);

    // Whether the node answered its last poll (false also before the first).
    bool Answering(int node) const;

private:
    struct Image {
        std::vector<std::uint16_t> input, holding;
        std::uint16_t codes[3] = {0, 0, 0};  // SC, AL, AL1
        bool polled = false;
        bool silent = false;      // the last poll had no answer
        int result = 0;           // PollResult
        std::chrono::steady_clock::time_point at{};
        bool noChannel1 = false;  // the drive refused AL1 once: not asked again
        std::vector<bool> stale;  // per parameter row: read again in the next cycle
    };
    static void QUORV_CALL OnTrace(void* context, int port, int direction, const char* bytes, int length);
    void PollLoop();
    // One cycle of every node; all: every parameter.
    void PollCycle(bool all);
    bool Stopping() const;
    void Store(int node, const Register& row, const Value& value);

    std::vector<std::uint8_t> Read(int node, std::uint8_t function, int address, int count);
    void Write(int node, std::span<const std::uint8_t> pdu, Reply reply);
    void Commands(int node, std::vector<CommandId> commands, std::vector<std::uint8_t> response, Reply reply);

    const int port_;
    const RegisterMap& map_;
    const GatewayOptions options_;
    std::vector<const Register*> parameters_;  // the rows the poll reads one in turn
    std::vector<const Register*> readings_;

    // The turns on the line (above): the poll's side, false when the gateway ends.
    bool PollTurn();
    void PollTurnEnded();
    // The jobs' side: Submitted when a job is queued, Start when it runs, Ended once it has run
    // or been dropped.
    void JobSubmitted();
    void JobStart();
    void JobEnded();

    std::mutex lineMutex_;
    std::condition_variable lineTurn_;
    int jobs_ = 0;            // queued or running
    bool polling_ = false;    // a poll transaction in hand
    bool lineEnding_ = false; // the poll takes no more turns

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<int, Image> images_;
    std::size_t nextParameter_ = 0;  // the parameter read in turn in the next cycle

    std::unique_ptr<web::DriveQueue> queue_;
    std::thread poll_;
};

// A response that refuses: the function code with its high bit, and the exception code.
std::vector<std::uint8_t> Exception(std::uint8_t function, std::uint8_t code);

}  // namespace quorvctl::modbus

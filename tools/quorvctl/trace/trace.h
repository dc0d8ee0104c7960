// --trace: the library's traffic of the line printed on stderr, one line per frame written and
// per reply collected, with a time stamp and the port.
//
// The library calls the trace callback inside the transaction, with the line held: a stderr
// that takes nothing (a paused terminal, a pipe nobody reads) must not hold up the line, and
// with it a STOP. So the lines are only queued where they are made, and a writer thread of
// their own prints them, in order. The queue is bounded (kTraceQueueBytes): while it is full
// the new lines are dropped, and once there is room again a line says how many were.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvctl {

// The most text of --trace kept waiting for stderr (a line longer than this still goes in when
// nothing else waits).
inline constexpr std::size_t kTraceQueueBytes = 256 * 1024;

// Installs the library's trace callback that prints every event (PrintTraceEvent).
void InstallTracePrinter();
// Queues one line of --trace for the event, time-stamped now; never waits for stderr.
void PrintTraceEvent(int port, int direction, std::string_view bytes);
// Queues a line of the traffic made elsewhere (with its newline), in order with the events.
void PrintTraceLine(std::string line);
// Waits until every line queued so far has been printed (or dropped), so that what the tool
// prints on stderr next comes after them. At the end of a line's session and of the program.
void DrainTrace();
// The bytes as escaped text: printable ASCII as it is, CR as \r, every other byte as \xNN.
std::string EscapedBytes(std::string_view bytes);

}  // namespace quorvctl

// What quorvctl says beside a failure of the drive or the library: the hints that fit the
// case, found while the line is still open (an echoing line, a drive that does not answer
// without address, a silent line and the execute time-out in force).
#pragma once

#include "base/arguments.h"
#include "session.h"

namespace quorvctl {

// The bytes received in the port's last transaction begin with the frame it sent, byte for
// byte: the line hands back what is sent (a two-wire RS-485 adapter), and without echo
// suppression the library takes that copy for the reply.
bool ReplyWasEcho(int port);

// The note that says so, with the option that takes the echo off.
std::string EchoNote();

// Adds the hints of the case to a failure that the command is about to report.
void AddHints(const Session& line, const Invocation& invocation, DriveFailure& failure);

}  // namespace quorvctl

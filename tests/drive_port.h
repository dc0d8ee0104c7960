// The port and node that the tests of the export families talk to, the texts the last-error
// record carries for the failures they provoke, and a write called as a host calls it. Shared
// by the simulator's fixture (sim_fixture.h) and by the drives of family_drive.h.
#pragma once

namespace quorv::testing {

inline constexpr int kPort = 7;        // bound to the drive under test in every test
inline constexpr int kClosedPort = 8;  // never opened
inline constexpr int kNode = 1;        // the one drive of the line (address character '1')

inline constexpr const char* kPortNotOpen = "Port is not open.";
inline constexpr const char* kNoResponse = "Drive did not respond.";
inline constexpr const char* kIncorrectResponse = "Incorrect response.";
inline constexpr const char* kOutOfRange = "Parameter out of range.";

// Calls a one-value write export the way a host passes the value in a 32-bit argument slot: the
// value is converted to the export's declared argument type, so an 8-bit argument keeps only its
// low 8 bits and a 32-bit one keeps all of them.
template <class A>
int WriteAs(int (*write)(int, int, A), int port, int value) {
    return write(port, kNode, static_cast<A>(value));
}

}  // namespace quorv::testing

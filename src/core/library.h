// The library object: the port registry, the library lock, the data events.
#pragma once

namespace quorv {

// Open query: 1 when the port (low 8 bits) has a slot in the registry, else 0.
int OpenQuery(int port) noexcept;

}  // namespace quorv

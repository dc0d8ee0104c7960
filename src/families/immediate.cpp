// The immediate readings: one export per row of quorv/immediate.def. Scaled readings decode a
// signed 16-bit hexadecimal value and multiply it by the row's scale; counters take the 32-bit
// hexadecimal pattern.
#include "QuorvLib.h"
#include "engine/readers.h"
#include "families/parameter_mechanisms.h"

using namespace quorv::exports;

#define QUORV_SCALED(readName, command, key, scale)             \
    QUORV_EXPORT(readName, (int port, int node, double* value), \
                 ::quorv::QueryScaledValue(port, node, command, key, value, scale))
#define QUORV_SCALED_CHANNEL(readName, command, key, scale)                  \
    QUORV_EXPORT(readName, (int port, int node, int channel, double* value), \
                 ReadScaledChannel(port, node, command, key, channel, value, scale))
#define QUORV_COUNTER(readName, command, key)                \
    QUORV_EXPORT(readName, (int port, int node, int* value), \
                 ::quorv::QueryHexIntValue(port, node, command, key, value))
#include "quorv/immediate.def"

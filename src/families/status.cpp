// Status and alarm queries: the raw codes, the request status text, the buffer status, and one
// export per status and alarm bit of quorv/status.def.
#include "QuorvLib.h"
#include "core/host_memory.h"
#include "engine/readers.h"
#include "engine/transaction.h"
#include "families/motion_mechanisms.h"

#include <string>

using namespace quorv::exports;

namespace {

// The value of the reply to "RS" as a new host block, an empty text after a failure.
int ReadRequestStatusText(int port, int node, char** text) {
    if (text == nullptr) return 0;
    std::string value;
    const int result = quorv::QueryCommand(port, node, "RS", "RS=", value);
    *text = quorv::AllocateHostText(value);
    return result;
}

}  // namespace

QUORV_EXPORT(ReadStatusCode, (int port, int node, int* code),
             ReadIntParam(port, node, "SC", code, 16))
QUORV_EXPORT(ReadAlarmCode, (int port, int node, int* code),
             ReadIntParam(port, node, "AL", code, 16))
QUORV_EXPORT(ReadAlarmCodeWithChannel, (int port, int node, unsigned char channel, int* code),
             ::quorv::QueryIntValue(port, node, CommandText("AL", "%d", channel), "AL=", code, 16))
QUORV_EXPORT(ReadCommunicationError, (int port, int node, int* code),
             ReadIntParam(port, node, "CE", code, 16))
QUORV_EXPORT(ReadBufferStatus, (int port, int node, unsigned char* value),
             ReadByteParam(port, node, "BS", value, 10))
QUORV_EXPORT(ReadRequestStatus, (int port, int node, char** text),
             ReadRequestStatusText(port, node, text))

#define QUORV_BIT_MASK(bit) (std::uint32_t{1} << (bit))
#define QUORV_STATUS_BIT(name, bit) \
    QUORV_EXPORT(name, (int port, int node), IsStatusBitSet(port, node, QUORV_BIT_MASK(bit)))
#define QUORV_ALARM_BIT(name, bit) \
    QUORV_EXPORT(name, (int port, int node), IsAlarmBitSet(port, node, QUORV_BIT_MASK(bit)))
#define QUORV_ALARM1_BIT(name, bit) \
    QUORV_EXPORT(name, (int port, int node), IsChannel1AlarmBitSet(port, node, QUORV_BIT_MASK(bit)))
#include "quorv/status.def"

// Identity and special reads: model number and revision, option board, reply format, and the
// power-up baud-rate write. Each departs from the plain parameter pattern in one point.
#include "QuorvLib.h"
#include "core/host_memory.h"
#include "core/library_object.h"
#include "engine/readers.h"
#include "core/result_codes.h"
#include "engine/transaction.h"
#include "families/parameter_mechanisms.h"

#include <string>

using namespace quorv::exports;

namespace {

// The first raw byte that comes back to "MN", before any framing is judged.
int ReadModelNumberByte(int port, int node, unsigned char* model) {
    if (model == nullptr) return 0;
    std::string reply;
    quorv::QueryRawReply(port, node, "MN", 1, reply);
    if (reply.empty()) {
        *model = 0;
        return 0;
    }
    *model = static_cast<unsigned char>(reply.front());
    return 1;
}

// The reply to "MV" as a new host block, whatever the transaction's result.
int ReadModelRevisionText(int port, int node, char** revision) {
    if (revision == nullptr) return 0;
    std::string reply;
    const int result = quorv::ExecuteQuery(port, node, "MV", reply);
    *revision = quorv::AllocateHostText(reply);
    return result;
}

// "IF=D" gives 0, "IF=H" gives 1; anything else leaves *hex alone. A port without a slot
// returns kPortNotOpen at once, sending and recording nothing. A null hex returns 0 (first).
int ReadHexFormatLetter(int port, int node, int* hex) {
    if (hex == nullptr) return 0;
    if (quorv::OpenQuery(port) == 0) return quorv::kPortNotOpen;
    std::string value;
    quorv::QueryCommand(port, node, "IF", "IF=", value);
    if (value.empty()) return 0;
    switch (value.front()) {
        case 'D':
            *hex = 0;
            return 1;
        case 'H':
            *hex = 1;
            return 1;
        default:
            return 0;
    }
}

// Codes 1..5 only; any other code returns kIncorrectResponse at once, sending and recording
// nothing.
int WritePowerupBaudRateCode(int port, int node, unsigned char code) {
    if (code < 1 || code > 5) return quorv::kIncorrectResponse;
    return quorv::WriteCommand(port, node, CommandText("PB", "%d", code),
                               quorv::ClosedPort::RecordsCommandText);
}

}  // namespace

QUORV_EXPORT(ReadModelNumber, (int port, int node, unsigned char* model),
             ReadModelNumberByte(port, node, model))
QUORV_EXPORT(ReadModelRevision, (int port, int node, char** revision),
             ReadModelRevisionText(port, node, revision))
QUORV_EXPORT(ReadOptionBoard, (int port, int node, unsigned char* board),
             ::quorv::QueryHexByteValue(port, node, "OP", "OP=", board))
QUORV_EXPORT(ReadHexFormat, (int port, int node, int* hex), ReadHexFormatLetter(port, node, hex))
QUORV_EXPORT(WritePowerupBaudRate, (int port, int node, unsigned char code),
             WritePowerupBaudRateCode(port, node, code))

// Any command text, sent as it is, with or without waiting for the reply.
#include <string>

#include "QuorvLib.h"
#include "core/guard.h"
#include "core/host_memory.h"
#include "engine/transaction.h"

using namespace quorv;

extern "C" {

QUORV_API int QUORV_CALL SendQuorvCommand(int port, int node, const char* command) {
    const std::string text = command != nullptr ? command : "";
    return Guard([&] { return SendCommand(port, node, text, true); }, text);
}

QUORV_API int QUORV_CALL ExecuteQuorvCommand(int port, int node, const char* command,
                                             char** response) {
    const std::string text = command != nullptr ? command : "";
    return Guard(
        [&] {
            // Without a place for the reply there is nothing sensible to hand back.
            if (response == nullptr) return 0;
            std::string reply;
            const int result = ExecuteCommand(port, node, text, reply);
            *response = AllocateHostText(reply);
            return result;
        },
        text);
}

}  // extern "C"

// Looking into the library's state: last error, last bytes, time-outs, data events.
// None of these records anything, so asking never disturbs the answer.
#include <algorithm>
#include <cstring>

#include "QuorvLib.h"
#include "core/guard.h"
#include "core/host_memory.h"
#include "core/library_object.h"

using namespace quorv;

namespace {

constexpr std::size_t kErrorTextBlock = 255;

template <class Field>
int CopyBytes(int port, CommandData* data, Field field) {
    if (data == nullptr) return 0;
    const SlotPtr slot = App().Slot(port);
    if (!slot) return 0;
    std::lock_guard guard(slot->mutex);
    const std::string& bytes = (*slot).*field;
    data->length = static_cast<int>(bytes.size());
    std::memcpy(data->bytes, bytes.data(), std::min(bytes.size(), sizeof data->bytes));
    return 1;
}

// The code and two new blocks with the texts; NULL: no effect.
void FillErrorInfo(ErrorInfo* info, const LastError& error) {
    if (info == nullptr) return;
    info->code = error.code;
    info->command = AllocateHostBlock(kErrorTextBlock, error.command);
    info->message = AllocateHostBlock(kErrorTextBlock, error.message);
}

}  // namespace

extern "C" {

QUORV_API void QUORV_CALL GetLastErrorInfo(ErrorInfo* info) {
    QuietGuard([&] { FillErrorInfo(info, ReadLastError()); });
}

// Not an export call of its own for the thread's record: it reads that record, so it neither
// clears nor changes it.
QUORV_API void QUORV_CALL GetThreadErrorInfo(ErrorInfo* info) {
    QuietBody([&] { FillErrorInfo(info, ReadThreadError()); });
}

QUORV_API int QUORV_CALL GetLastCommandSent(int port, CommandData* data) {
    return QuietGuard([&] { return CopyBytes(port, data, &PortSlot::lastSent); });
}

QUORV_API int QUORV_CALL GetLastCommandReceived(int port, CommandData* data) {
    return QuietGuard([&] { return CopyBytes(port, data, &PortSlot::lastReceived); });
}

QUORV_API int QUORV_CALL SetExecuteTimeOut(int port, int milliseconds) {
    return QuietGuard([&] {
        const SlotPtr slot = App().Slot(port);
        if (!slot) return 0;
        std::lock_guard guard(slot->mutex);
        slot->executeTimeOut = milliseconds;
        return 1;
    });
}

QUORV_API int QUORV_CALL GetExecuteTimeOut(int port) {
    return QuietGuard([&] {
        const SlotPtr slot = App().Slot(port);
        if (!slot) return 0;
        std::lock_guard guard(slot->mutex);
        return static_cast<int>(slot->executeTimeOut);
    });
}

QUORV_API void QUORV_CALL OnDataSend(QuorvDataEvent callback) {
    QuietGuard([&] { g_sendCallback.store(callback); });
}

QUORV_API void QUORV_CALL OnDataReceive(QuorvDataEvent callback) {
    QuietGuard([&] { g_receiveCallback.store(callback); });
}

QUORV_API void QUORV_CALL SetTriggerSendEvent(int flag) {
    QuietGuard([&] { App().sendTrigger.store(flag); });
}

QUORV_API void QUORV_CALL SetTriggerReceiveEvent(int flag) {
    QuietGuard([&] { App().receiveTrigger.store(flag); });
}

QUORV_API int QUORV_CALL GetSocketErrorCode(void) {
    return QuietGuard([&] { return static_cast<int>(App().socketErrorCode.load()); });
}

QUORV_API void QUORV_CALL FreeBuffer(void* block) {
    QuietGuard([&] { FreeHostBlock(block); });
}

}  // extern "C"

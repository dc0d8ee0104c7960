// The record of the calling thread's last failed Open, and the reason text of a failure.
#include "serial/open_failure.h"

#include <cerrno>
#include <string>

#include "core/per_thread.h"
#include "serial/serial_port.h"

namespace quorv {

namespace {

// Not a thread_local, which has a destructor: core/per_thread.h says why.
OpenFailure& ThreadRecord() {
    static PerThread<OpenFailure> records;
    return records.Get();
}

#if defined(_WIN32)
constexpr std::uint32_t kAccessDenied = 5;       // ERROR_ACCESS_DENIED
constexpr std::uint32_t kSharingViolation = 32;  // ERROR_SHARING_VIOLATION
constexpr std::uint32_t kInvalidParameter = 87;  // ERROR_INVALID_PARAMETER
#endif

// The system's text without the line end and full stop that some systems append.
std::string SystemText(std::uint32_t error) {
    std::string text;
    try {
        text = ActiveLocalDevices().ErrorText(error);
    } catch (...) {
        text.clear();
    }
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    if (text.empty()) text = "system error " + std::to_string(error);
    return text;
}

bool HeldByAnother(const CSerialException& failure, OpenStep step) {
#if defined(_WIN32)
    // A COM port that another program has open refuses CreateFile with one of these.
    return step == OpenStep::Device &&
           (failure.m_dwError == kAccessDenied || failure.m_dwError == kSharingViolation);
#else
    return (step == OpenStep::Lock || step == OpenStep::Device) && failure.m_dwError == EBUSY;
#endif
}

}  // namespace

void NoteOpenFailure(std::string_view device, std::string_view reason) noexcept {
    try {
        OpenFailure& record = ThreadRecord();
        record.device.assign(device);
        record.reason.assign(reason);
        record.failed = true;
    } catch (...) {
        // Memory ran out: the previous record stays; code 100 is recorded all the same.
    }
}

std::string OpenFailureReason(const CSerialException& failure, int baudRate) {
    const std::string text = SystemText(failure.m_dwError);
    if (const auto* described = dynamic_cast<const CSerialOpenDescribed*>(&failure)) {
        if (described->Whole()) return described->Description();
        return std::string(described->Description()) + " (" + text + ")";
    }
    const auto* open = dynamic_cast<const CSerialOpenException*>(&failure);
    if (open == nullptr) return text;  // a step other than opening and configuring
    const OpenStep step = open->m_step;
    const std::string rate = "baud rate " + std::to_string(baudRate) + " refused by the device";
    if (HeldByAnother(failure, step)) return text + " (held by another program)";
    switch (step) {
        case OpenStep::BaudRate: return rate + " (" + text + ")";
#if defined(_WIN32)
        case OpenStep::Settings:
            if (failure.m_dwError == kInvalidParameter) return rate + " (" + text + ")";
            return "line settings refused by the device (" + text + ")";
#else
        case OpenStep::ReadSettings:
            if (failure.m_dwError == ENOTTY) return "not a serial device (" + text + ")";
            return text;
        case OpenStep::Settings: return "line settings refused by the device (" + text + ")";
#endif
        default: return text;
    }
}

const OpenFailure& ThreadOpenFailure() { return ThreadRecord(); }

}  // namespace quorv

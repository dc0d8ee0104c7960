// The text of a device's failure.
#include "core/device.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/platform.h"

namespace quorv {

// Turns the stored error number into text, emptying the buffer first so that a failed lookup still
// leaves a terminated string.
bool CSerialException::GetErrorText(char* buffer, unsigned capacity, unsigned* helpContext) const {
    if (helpContext != nullptr) *helpContext = 0;
    if (buffer == nullptr || capacity == 0) return false;
    buffer[0] = '\0';
    std::string text;
    try {
        text = SystemErrorText(m_dwError);
    } catch (...) {
        return false;
    }
    if (text.empty()) return false;
    // One byte stays free for the terminator: with capacity 8, a 20-character text is cut to 7.
    const std::size_t n = std::min<std::size_t>(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return true;
}

}  // namespace quorv

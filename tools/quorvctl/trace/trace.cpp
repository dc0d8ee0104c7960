// --trace: the library's trace callback, printing the traffic of the line on stderr.
#include "trace.h"

#include <QuorvLib.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "base/calendar.h"

namespace quorvctl {
namespace {

std::string TimeStamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm local = CalendarTime(seconds, Zone::Local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms));
    return text;
}

void QUORV_CALL PrintTrace(void*, int port, int direction, const char* bytes, int length) {
    PrintTraceEvent(port, direction, std::string_view(bytes, static_cast<std::size_t>(length)));
}

}  // namespace

void PrintTraceEvent(int port, int direction, std::string_view bytes) {
    const std::string text = EscapedBytes(bytes);
    std::fprintf(stderr, "%s port %d %s %s\n", TimeStamp().c_str(), port, direction == 0 ? "->" : "<-",
                 bytes.empty() ? "(nothing)" : text.c_str());
}

std::string EscapedBytes(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\r') {
            out += "\\r";
        } else if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += c;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        }
    }
    return out;
}

void InstallTracePrinter() { SetTraceCallback(PrintTrace, nullptr); }

}  // namespace quorvctl

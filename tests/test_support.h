// Small helpers shared by the tests: the last-error record as values, raw byte texts.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <string>

#include "QuorvLib.h"

namespace quorv::testing {

struct Recorded {
    int code = 0;
    std::string command;
    std::string message;
    bool operator==(const Recorded&) const = default;
};

inline Recorded LastError() {
    ErrorInfo info{};
    GetLastErrorInfo(&info);
    Recorded r{info.code, info.command ? info.command : "", info.message ? info.message : ""};
    FreeBuffer(info.command);
    FreeBuffer(info.message);
    return r;
}

// Puts a known failure into the record, so a test can see that a call leaves it alone.
inline Recorded MarkLastError() {
    SetAllNodeIDMapping(250, "1");  // port 250 is never opened: 101 with an empty command
    return LastError();
}

inline std::string Execute(int port, int node, const char* command, int* result = nullptr) {
    char* response = nullptr;
    const int r = ExecuteQuorvCommand(port, node, command, &response);
    if (result != nullptr) *result = r;
    std::string text = response != nullptr ? response : "<null>";
    FreeBuffer(response);
    return text;
}

inline std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

inline std::string LastSent(int port) {
    CommandData data{};
    if (!GetLastCommandSent(port, &data)) return "<not open>";
    return std::string(reinterpret_cast<const char*>(data.bytes),
                       static_cast<std::size_t>(std::min(data.length, 1024)));
}

inline std::string LastReceived(int port, int* length = nullptr) {
    CommandData data{};
    if (!GetLastCommandReceived(port, &data)) return "<not open>";
    if (length != nullptr) *length = data.length;
    return std::string(reinterpret_cast<const char*>(data.bytes),
                       static_cast<std::size_t>(std::min(data.length, 1024)));
}

// The calling thread's last failed Open (GetOpenFailure) as values; "<null>" where a text is
// missing.
struct OpenRecord {
    int result;
    std::string device;
    std::string reason;
    bool operator==(const OpenRecord&) const = default;
};

inline void PrintTo(const OpenRecord& r, std::ostream* os) {
    *os << "{" << r.result << ", \"" << r.device << "\", \"" << r.reason << "\"}";
}

inline OpenRecord LastOpenFailure() {
    char* device = nullptr;
    char* reason = nullptr;
    const int result = GetOpenFailure(&device, &reason);
    OpenRecord r{result, device != nullptr ? device : "<null>", reason != nullptr ? reason : "<null>"};
    FreeBuffer(device);
    FreeBuffer(reason);
    return r;
}

}  // namespace quorv::testing

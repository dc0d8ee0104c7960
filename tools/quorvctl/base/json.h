// Writing the small JSON texts of quorvctl (the page's calls and events, the lines of a recording,
// check's report): strings escaped, numbers with a point whatever the locale, non-finite numbers
// as null.
#pragma once

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace quorvctl {

// A JSON string appended to out: printable ASCII as it is, \" \\ \n \r \t escaped, every other
// byte as \u00xx. Bytes of the line are not text: each one stands for itself (U+0000..U+00FF).
// In place, since every event of a recording passes through here.
inline void AppendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20 || byte >= 0x7f) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

inline std::string JsonString(std::string_view text) {
    std::string out;
    AppendJsonString(out, text);
    return out;
}

inline std::string JsonNumber(double value) {
    if (!std::isfinite(value)) return "null";
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

inline std::string JsonNumber(long long value) { return std::to_string(value); }
inline std::string JsonNumber(int value) { return std::to_string(value); }

inline std::string JsonBool(bool value) { return value ? "true" : "false"; }

}  // namespace quorvctl

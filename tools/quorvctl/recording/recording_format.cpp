#include "recording_format.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "base/calendar.h"
#include "base/json.h"

namespace quorvctl {


std::string WallClockText(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count() % 1'000'000;
    const std::tm utc = CalendarTime(seconds, Zone::Utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(micros));
    return text;
}

std::string RecordingHeader(std::string_view started, std::string_view tool, const std::vector<std::string>& argv,
                            std::string_view extra) {
    std::string header = "{\"quorv_recording\":1,\"started\":" + JsonString(started) +
                         ",\"tool\":" + JsonString(tool) + ",\"argv\":[";
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) header += ',';
        header += JsonString(argv[i]);
    }
    header += "]";
    header += extra;
    header += "}\n";
    return header;
}

void AppendEventLine(std::string& out, long long tUs, int port, std::string_view deviceJson, int direction,
                     std::string_view bytes, std::string_view callJson) {
    char number[24];
    out += "{\"t_us\":";
    out.append(number, std::to_chars(number, number + sizeof number, tUs).ptr);
    out += ",\"port\":";
    out.append(number, std::to_chars(number, number + sizeof number, port).ptr);
    out += ",\"device\":";
    out += deviceJson;
    out += direction == 0 ? ",\"dir\":\"sent\",\"bytes\":" : ",\"dir\":\"received\",\"bytes\":";
    AppendJsonString(out, bytes);
    out += ",\"call\":";
    out += callJson;
    out += "}\n";
}

std::string RecordingEnd(long long tUs, long long events) {
    return "{\"t_us\":" + std::to_string(tUs) + ",\"end\":\"complete\",\"events\":" + std::to_string(events) +
           "}\n";
}

}  // namespace quorvctl

// The lines of a recording (docs/recording-format.md), written here only: --record's Recorder
// and the commissioning page's download both use these.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace quorvctl {

// The wall-clock time as the header gives it: UTC, ISO 8601 with microseconds.
std::string WallClockText(std::chrono::system_clock::time_point at);
// The header line with its newline; extra: more fields, each with its leading comma.
std::string RecordingHeader(std::string_view started, std::string_view tool, const std::vector<std::string>& argv,
                            std::string_view extra = {});
// One event line appended to out. deviceJson and callJson are JSON texts already ("null" for
// a call nobody named); direction 0: sent, 1: received.
void AppendEventLine(std::string& out, long long tUs, int port, std::string_view deviceJson, int direction,
                     std::string_view bytes, std::string_view callJson);
// The last line, with its newline.
std::string RecordingEnd(long long tUs, long long events);

}  // namespace quorvctl

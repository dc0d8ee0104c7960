/*
 * Turns one port's frames into recording text as they pass and builds a downloadable file from it
 * on request. Add appends each frame to a filling block; a full block becomes immutable and joins
 * a queue that loses its oldest blocks once a bound is passed. Take snapshots both under the same
 * mutex, then joins the text without holding it.
 */
#include "page_recording.h"

#include <ctime>

#include "base/calendar.h"
#include "base/json.h"
#include "recording/recording_format.h"

namespace quorvctl::web {

// A block size of 0 becomes 1: Add counts a frame before comparing, so 0 would never match and no
// block would ever fill.
PageRecording::PageRecording(int port, std::string device, std::string tool, std::vector<std::string> argv,
                             std::size_t framesKept, std::size_t framesPerBlock, std::size_t bytesKept)
    : port_(port),
      framesKept_(framesKept),
      framesPerBlock_(framesPerBlock == 0 ? 1 : framesPerBlock),
      bytesKept_(bytesKept),
      deviceJson_(JsonString(device)),
      tool_(std::move(tool)),
      argv_(std::move(argv)),
      start_(std::chrono::steady_clock::now()),
      wallStart_(std::chrono::system_clock::now()) {}

void PageRecording::Add(int port, int direction, std::string_view bytes) {
    if (port != port_) return;
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count();
    const std::lock_guard lock(mutex_);
    AppendEventLine(filling_.lines, static_cast<long long>(micros), port, deviceJson_, direction, bytes, "null");
    ++filling_.frames;
    ++keptFrames_;
    if (filling_.frames == framesPerBlock_) {
        // The size is read before the move empties the text. With the default bounds, the 100th
        // full block gives 100000 + 999 > 100000, so one block goes and 99000 frames stay.
        fullBytes_ += filling_.lines.size();
        full_.push_back(std::make_shared<const Block>(std::move(filling_)));
        filling_ = Block{};
        // Room for the next block as it fills, so that never more than framesKept are kept.
        while (!full_.empty() && (keptFrames_ + framesPerBlock_ - 1 > framesKept_ || fullBytes_ > bytesKept_)) {
            keptFrames_ -= full_.front()->frames;
            dropped_ += full_.front()->frames;
            fullBytes_ -= full_.front()->lines.size();
            // This releases only the queue's reference; a download already holding the block keeps
            // it alive.
            full_.pop_front();
        }
    }
}

PageRecording::Download PageRecording::Take() const {
    std::vector<std::shared_ptr<const Block>> blocks;
    std::string last;
    Download d;
    {
        const std::lock_guard lock(mutex_);
        blocks.assign(full_.begin(), full_.end());
        last = filling_.lines;
        d.frames = keptFrames_;
        d.dropped = dropped_;
    }
    // Read after the snapshot, so the end time is not earlier than any frame included.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count();
    std::size_t size = last.size() + 512;
    for (const auto& b : blocks) size += b->lines.size();
    const std::string header = RecordingHeader(WallClockText(wallStart_), tool_, argv_,
                                               ",\"source\":\"page\",\"dropped\":" + std::to_string(d.dropped));
    d.text.reserve(size + header.size());
    d.text = header;
    for (const auto& b : blocks) d.text += b->lines;
    d.text += last;
    d.text += RecordingEnd(static_cast<long long>(micros), static_cast<long long>(d.frames));

    const std::time_t seconds = std::chrono::system_clock::to_time_t(wallStart_);
    const std::tm utc = CalendarTime(seconds, Zone::Utc);
    char name[64];
    std::strftime(name, sizeof name, "quorv-%Y%m%d-%H%M%S.jsonl", &utc);
    d.fileName = name;
    return d;
}

}  // namespace quorvctl::web

// The line's traffic since the page's server started, kept for the page's download as a
// recording in the format of --record (docs/recording-format.md). The lines are written when
// the frames pass (on the drive thread, as the trace reports them) into blocks of
// kFramesPerBlock. At most kFramesKept frames and about kBytesKept bytes of text are kept: when a
// block is full and the next one would not fit, the oldest full blocks go, and the header of a
// download says how many frames went that way. A download copies the references to the full
// blocks and the text of the block being filled, so taking it holds the drive thread for no
// longer than the copy of one block; the text is put together off the server's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvctl::web {

class PageRecording {
public:
    static constexpr std::size_t kFramesPerBlock = 1000;
    static constexpr std::size_t kFramesKept = 100'000;
    static constexpr std::size_t kBytesKept = 64u << 20;

    // port: the library's port whose frames are kept; device: its device path; tool and argv
    // as the header names them; framesKept and framesPerBlock: the bounds (smaller in tests).
    PageRecording(int port, std::string device, std::string tool, std::vector<std::string> argv,
                  std::size_t framesKept = kFramesKept, std::size_t framesPerBlock = kFramesPerBlock,
                  std::size_t bytesKept = kBytesKept);

    // A frame written (direction 0) or the bytes collected for a reply (1). Other ports' frames
    // are left out.
    void Add(int port, int direction, std::string_view bytes);

    // The recording as a file: the header, every frame kept, the end line.
    struct Download {
        std::string text;
        std::string fileName;  // quorv-20261221-203000.jsonl, from the wall-clock start
        std::size_t frames = 0;
        std::size_t dropped = 0;
    };
    Download Take() const;

private:
    const int port_;
    const std::size_t framesKept_;
    const std::size_t framesPerBlock_;
    const std::size_t bytesKept_;
    const std::string deviceJson_;
    const std::string tool_;
    const std::vector<std::string> argv_;
    const std::chrono::steady_clock::time_point start_;
    const std::chrono::system_clock::time_point wallStart_;

    struct Block {
        std::string lines;
        std::size_t frames = 0;
    };
    mutable std::mutex mutex_;
    std::deque<std::shared_ptr<const Block>> full_;
    Block filling_;
    std::size_t keptFrames_ = 0;  // in full_ and filling_
    std::size_t fullBytes_ = 0;   // the text of full_
    std::size_t dropped_ = 0;
};

}  // namespace quorvctl::web

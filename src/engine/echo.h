// Echo suppression: some two-wire RS-485 adapters hand back every byte the host sends, so the
// bytes that arrive after a frame begin with a copy of it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorv {

// Takes the copy of the frame just written off the front of what arrives. Bytes are held back
// while they match the frame; once the whole frame has come back it is dropped. At the first
// byte that differs from the frame, the held bytes and that byte go on as reply bytes, and so
// does everything after: an echo that is partial, corrupted or missing loses no byte.
class EchoFilter {
public:
    EchoFilter() = default;  // passes everything on
    explicit EchoFilter(std::string frame) : frame_(std::move(frame)), done_(frame_.empty()) {}

    // Appends the reply bytes among bytes to out.
    void Feed(std::string_view bytes, std::string& out);
    // The collection has ended: whatever is still held back counts as reply bytes.
    void Flush(std::string& out);

private:
    std::string frame_;
    std::size_t matched_ = 0;
    bool done_ = true;
};

}  // namespace quorv

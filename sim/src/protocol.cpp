/*
 * Builds and takes apart the frames on the line: optional address, text, optional "{" with a
 * checksum byte, then CR. FrameParser keeps its buffer and state between calls to Feed, so a frame
 * may come in several reads, and Finish checks and splits each completed one.
 */
#include "protocol.h"

#include "quorv/sim.h"

namespace quorv::sim {

// The inverted low byte of the sum: 0x50 and 0x55 add up to 0xA5, which gives 0x5A.
std::uint8_t Checksum(std::string_view bytes) {
    unsigned sum = 0;
    for (const char c : bytes) sum += static_cast<unsigned char>(c);
    return static_cast<std::uint8_t>(~sum & 0xFFu);
}

std::string MakeFrame(std::string_view text, char address, bool withChecksum) {
    std::string frame;
    if (address != 0) frame += address;
    frame += text;
    if (withChecksum) {
        const std::uint8_t sum = Checksum(frame);
        frame += detail::kChecksumMark;
        frame += static_cast<char>(sum);
    }
    frame += detail::kCr;
    return frame;
}

namespace detail {

bool IsAddressChar(unsigned char c) {
    return c >= 0x21 && c <= 0x40;
}

void FrameParser::Feed(std::string_view bytes, std::vector<ReceivedFrame>& frames) {
    for (const char c : bytes) {
        buffer_ += c;
        switch (state_) {
            case State::Text:
                if (c == kCr) {
                    Finish(frames);
                } else if (c == kChecksumMark) {
                    state_ = State::Checksum;
                }
                break;
            // The checksum may itself equal CR or "{", so this byte is taken without a look at its
            // value.
            case State::Checksum: state_ = State::AfterChecksum; break;
            case State::AfterChecksum:
                if (c == kCr) {
                    Finish(frames);
                } else {
                    state_ = State::Garbled;
                }
                break;
            case State::Garbled:
                if (c == kCr) Finish(frames);
                break;
        }
        // After a drop, the rest of the run is read as the start of a new frame.
        if (buffer_.size() > kMaxFrame) {
            buffer_.clear();
            state_ = State::Text;
        }
    }
}

void FrameParser::Finish(std::vector<ReceivedFrame>& frames) {
    ReceivedFrame frame;
    frame.raw = std::move(buffer_);
    buffer_.clear();
    std::string_view body = frame.raw;
    body.remove_suffix(1);  // CR
    if (state_ != State::Text) {
        // The first mark starts the trailer; a second "{" could be the checksum byte.
        // AfterChecksum guarantees that a byte follows the mark.
        const std::size_t mark = body.find(kChecksumMark);
        frame.hasChecksum = true;
        frame.valid = state_ == State::AfterChecksum &&
                      Checksum(body.substr(0, mark)) == static_cast<unsigned char>(body[mark + 1]);
        body = body.substr(0, mark);
    }
    if (!body.empty() && IsAddressChar(static_cast<unsigned char>(body.front()))) {
        frame.address = body.front();
        body.remove_prefix(1);
    }
    frame.text = body;
    frames.push_back(std::move(frame));
    state_ = State::Text;
}

}  // namespace detail
}  // namespace quorv::sim

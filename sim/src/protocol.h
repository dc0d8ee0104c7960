// Frames as they arrive on the drives' side of the line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorv::sim::detail {

inline constexpr char kCr = '\r';
inline constexpr char kChecksumMark = '{';

// Address characters are the bytes 0x21 to 0x40; a mnemonic starts with a letter.
bool IsAddressChar(unsigned char c);

struct ReceivedFrame {
    std::string raw;           // every byte, CR included
    char address = 0;          // 0 when the frame has none
    std::string text;          // command text: no address, trailer or CR
    bool hasChecksum = false;  // a "{" trailer was present
    bool valid = true;         // false for a wrong checksum or bytes between checksum and CR
};

// Splits a byte stream into frames. Without "{" a frame ends at the first CR; after "{" the
// next byte is the checksum, whatever it is, and the frame ends at the CR after it.
class FrameParser {
public:
    void Feed(std::string_view bytes, std::vector<ReceivedFrame>& frames);

private:
    enum class State { Text, Checksum, AfterChecksum, Garbled };
    void Finish(std::vector<ReceivedFrame>& frames);

    static constexpr std::size_t kMaxFrame = 4096;  // longer runs without CR are dropped
    std::string buffer_;
    State state_ = State::Text;
};

}  // namespace quorv::sim::detail

// The end of each frame in the byte stream a benchmark drive receives: a CR, unless it is the
// checksum byte right after the "{".
#pragma once

namespace quorv::bench {

class FrameEnd {
public:
    // true when c ends a frame.
    bool Feed(char c) {
        if (afterBrace_ && !sawSum_) {
            sawSum_ = true;  // the checksum byte, whatever it is
        } else if (c == '{') {
            afterBrace_ = true;
        } else if (c == '\r') {
            afterBrace_ = sawSum_ = false;
            return true;
        }
        return false;
    }

private:
    bool afterBrace_ = false;
    bool sawSum_ = false;
};

}  // namespace quorv::bench

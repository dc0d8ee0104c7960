// Framing and judging replies: frames, checksums, when a collected reply is complete, and what
// a reply says. Pure: no lock, no I/O, no library object, so that the tests and the fuzz
// targets reach every rule directly. The transaction (engine/transaction) does the I/O around
// it and records what the verdict says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorv {

// Checksum of a frame: bitwise NOT of the low 8 bits of the byte sum.
std::uint8_t Checksum(std::string_view bytes) noexcept;

// Whether a command text holds a CR anywhere but at its very end (where BuildFrame removes one):
// such a text would go out as two commands, and the transaction refuses it.
bool HoldsInnerCr(std::string_view command) noexcept;

// Builds the frame for one command: address character (nodes 1..32), the text without one
// trailing CR, optionally "{" and the checksum, CR.
std::string BuildFrame(char address, bool addressed, std::string_view command, bool withChecksum);

// The address position of the frames to one node. Nodes 1..32 have one: the character of the
// port's node-ID mapping, or NUL for a node beyond a shortened mapping (no drive takes it for
// its address). Node 0 and nodes beyond 32 have none.
struct NodeAddress {
    bool addressed = false;
    char character = 0;
};

// Strict addressing of one exchange: whether replies that begin with another node's character
// are set aside, and the addressed node's own address.
struct ReplyAddressing {
    NodeAddress own;
    bool strict = false;
};

// The most bytes one reply collects (QUORV_MAX_REPLY of the public header), well above any
// drive's reply: a device that sends without completing a reply fills no more memory than this.
inline constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// Collects the bytes of one reply and applies the completion rules after every byte:
//   - a reply that announces a checksum (a "{" after its first byte) is complete at the first
//     CR from the second byte after that "{" on (the checksum byte itself may be "{" or CR);
//   - any other reply is complete at a CR right after a "%", anywhere in it;
//   - anything else (a value reply without checksum among them) ends only with the wait.
// Bytes added after the reply completed are kept as they come. At kMaxReplyBytes the reply is
// full: further bytes are dropped, and the wait ends.
//
// With strict addressing, a reply of a node 1..32 that began with another character belongs to
// another node (a late answer of a slow drive): it is set aside once complete, or at the end
// of the wait, and collecting starts afresh. The caller fires the receive event for it.
class ReplyCollector {
public:
    ReplyCollector() = default;
    explicit ReplyCollector(ReplyAddressing addressing) : addressing_(addressing) {}

    // Adds one byte. True when it completed another node's reply, which has been set aside.
    bool Add(char byte);
    // The wait has ended: what is left of another node's reply is set aside as well (the
    // node's own reply has not come). True when something was set aside.
    bool EndWait();

    bool Complete() const noexcept { return complete_; }
    // kMaxReplyBytes were collected (and the bytes after them dropped).
    bool Full() const noexcept { return full_; }
    // Nothing more is to be waited for: the reply is complete or full.
    bool Done() const noexcept { return complete_ || full_; }
    // Index of the reply's first "{", or -1.
    std::ptrdiff_t ChecksumPos() const noexcept { return checksumPos_; }
    const std::string& Text() const noexcept { return text_; }
    const ReplyAddressing& Addressing() const noexcept { return addressing_; }

private:
    bool SetAsideIfForeign();

    ReplyAddressing addressing_;
    std::string text_;
    std::ptrdiff_t checksumPos_ = -1;
    bool complete_ = false;
    bool full_ = false;
};

// What a collected reply says.
struct Verdict {
    int result = 0;          // 1: accepted ("%") or a value reply; 0: a failure
    int code = 0;            // the code to record; 0 records nothing
    bool received = false;   // a reply came: the receive event fires, reply is handed back
    std::string_view reply;  // the stripped reply text (a view into the collector's text)
};

// Verifies the checksum of a complete reply that announced one, strips the final CR (or the
// checksum trailer) and the node's own address character, and judges the rest:
//   nothing arrived                     102, nothing received
//   full (kMaxReplyBytes) and not       103, handed back as it arrived (cut at the bound)
//   complete
//   complete with a wrong checksum      104, nothing received
//   no final CR                         103, handed back as it arrived (104 when the reply
//                                       announced a checksum)
//   announced a checksum, not complete  104, handed back stripped
//   empty after stripping               103
//   "%..."                              accepted
//   "*..."                              112 "Drive is busy."
//   one character other than "%", "*"   103
//   "?" and a number                    the drive's error code 1..13; other numbers record nothing
//   anything else                       a value reply
Verdict JudgeReply(const ReplyCollector& collected);

// The value text of a value reply: what follows the first occurrence of key, up to the next
// "{"; nothing when the reply does not hold the key.
std::optional<std::string_view> ValueAfterKey(std::string_view reply, std::string_view key);

}  // namespace quorv

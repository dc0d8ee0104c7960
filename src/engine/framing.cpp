// Frames, the completion rules and the judgement of replies.
#include "engine/framing.h"

#include <algorithm>
#include <climits>

#include "core/result_codes.h"

namespace quorv {

namespace {

// The drive's error number after "?": white space, sign, decimal digits; no digits give 0.
long RejectionNumber(std::string_view rest) {
    std::size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || (rest[i] >= '\t' && rest[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) negative = rest[i++] == '-';
    long value = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
        value = std::min<long>(value * 10 + (rest[i] - '0'), INT_MAX);
    }
    return negative ? -value : value;
}

}  // namespace

std::uint8_t Checksum(std::string_view bytes) noexcept {
    unsigned sum = 0;
    for (char c : bytes) sum += static_cast<unsigned char>(c);
    return static_cast<std::uint8_t>(~sum & 0xFFu);
}

bool HoldsInnerCr(std::string_view command) noexcept {
    const std::size_t cr = command.find('\r');
    return cr != std::string_view::npos && cr + 1 < command.size();
}

std::string BuildFrame(char address, bool addressed, std::string_view command, bool withChecksum) {
    if (!command.empty() && command.back() == '\r') command.remove_suffix(1);
    std::string frame;
    frame.reserve(command.size() + 4);
    if (addressed) frame.push_back(address);  // NUL beyond a shortened mapping
    frame.append(command);
    if (withChecksum) {
        const std::uint8_t sum = Checksum(frame);
        frame.push_back('{');
        frame.push_back(static_cast<char>(sum));
    }
    frame.push_back('\r');
    return frame;
}

bool ReplyCollector::Add(char byte) {
    if (text_.size() >= kMaxReplyBytes) {
        full_ = true;
        return false;
    }
    if (checksumPos_ < 0 && byte == '{') checksumPos_ = static_cast<std::ptrdiff_t>(text_.size());
    text_.push_back(byte);
    if (complete_) return false;
    if (checksumPos_ >= 1) {
        complete_ = byte == '\r' && static_cast<std::ptrdiff_t>(text_.size()) >= checksumPos_ + 3;
    } else {
        // "%" followed by CR anywhere: it first appears when such a CR arrives.
        complete_ = byte == '\r' && text_.size() >= 2 && text_[text_.size() - 2] == '%';
    }
    if (!complete_ && text_.size() >= kMaxReplyBytes) full_ = true;
    // Another node's complete reply: the bytes after it start the next one.
    return complete_ && SetAsideIfForeign();
}

bool ReplyCollector::EndWait() {
    return SetAsideIfForeign();
}

bool ReplyCollector::SetAsideIfForeign() {
    const NodeAddress& own = addressing_.own;
    if (!addressing_.strict || !own.addressed || text_.empty() || text_.front() == own.character) {
        return false;
    }
    text_.clear();
    checksumPos_ = -1;
    complete_ = false;
    full_ = false;
    return true;
}

Verdict JudgeReply(const ReplyCollector& collected) {
    std::string_view text = collected.Text();
    const std::ptrdiff_t mark = collected.ChecksumPos();
    // A device that sent the bound's worth without completing a reply: no drive's reply.
    if (collected.Full() && !collected.Complete()) return {0, kIncorrectResponse, true, text};
    // A reply that announced a checksum but did not complete by the deadline cannot be
    // verified: it is handed over as any other reply, but never a success.
    const bool unverified = mark >= 1 && !collected.Complete();
    if (mark >= 1 && collected.Complete()) {
        const auto pos = static_cast<std::size_t>(mark);
        if (static_cast<std::uint8_t>(text[pos + 1]) != Checksum(text.substr(0, pos))) {
            return {0, kChecksumError, false, {}};
        }
        text = text.substr(0, pos);  // the trailer stands for the final CR
    } else {
        if (text.empty()) return {0, kNoResponse, false, {}};
        if (text.back() != '\r') {
            return {0, unverified ? kChecksumError : kIncorrectResponse, true, text};
        }
        text.remove_suffix(1);
    }
    const NodeAddress& own = collected.Addressing().own;
    if (own.addressed && !text.empty() && text.front() == own.character) text.remove_prefix(1);

    Verdict verdict{0, 0, true, text};
    if (unverified) {
        verdict.code = kChecksumError;
    } else if (text.empty()) {
        verdict.code = kIncorrectResponse;
    } else if (text.front() == '%') {
        verdict.result = 1;
    } else if (text.front() == '*') {
        verdict.code = kDriveBusy;
    } else if (text.size() == 1) {
        verdict.code = kIncorrectResponse;
    } else if (text.front() == '?') {
        const long number = RejectionNumber(text.substr(1));
        if (number >= 1 && number <= 13) verdict.code = static_cast<int>(number);
    } else {
        verdict.result = 1;  // a value reply
    }
    return verdict;
}

std::optional<std::string_view> ValueAfterKey(std::string_view reply, std::string_view key) {
    const std::size_t found = reply.find(key);
    if (found == std::string_view::npos) return std::nullopt;
    const std::size_t start = found + key.size();
    const std::size_t end = reply.find('{', start);
    return reply.substr(start,
                        end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace quorv

#include "net/telnet_codec.h"

namespace quorv::telnet {

namespace {

// What this client takes on: for itself (it WILL) and from the server (it answers DO).
bool LocalAccepted(unsigned char option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
}
bool RemoteAccepted(unsigned char option) {
    // A server that echoes would hand our frames back as if they were replies: refused.
    return option == kBinary || option == kSuppressGoAhead;
}

}  // namespace

std::string ClientCodec::Greeting() {
    std::string out;
    for (const unsigned char option : {kComPortOption, kBinary, kSuppressGoAhead}) {
        if (local_[option] == State::No) {
            local_[option] = State::Asked;
            out += {static_cast<char>(kIac), static_cast<char>(kWill), static_cast<char>(option)};
        }
    }
    for (const unsigned char option : {kBinary, kSuppressGoAhead}) {
        if (remote_[option] == State::No) {
            remote_[option] = State::Asked;
            out += {static_cast<char>(kIac), static_cast<char>(kDo), static_cast<char>(option)};
        }
    }
    return out;
}

void ClientCodec::Decode(const unsigned char* bytes, std::size_t count, std::string& line) {
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char b = bytes[i];
        switch (parse_) {
            case Parse::Data:
                if (b == kIac) {
                    parse_ = Parse::Iac;
                    break;
                }
                // Without binary transmission a bare CR comes as CR NUL.
                if (!(afterCr_ && b == 0 && remote_[kBinary] != State::Yes)) {
                    line.push_back(static_cast<char>(b));
                }
                afterCr_ = b == '\r';
                break;
            case Parse::Iac:
                if (b == kIac) {
                    line.push_back(static_cast<char>(b));
                    afterCr_ = false;
                    parse_ = Parse::Data;
                } else if (b >= kWill) {
                    verb_ = b;
                    parse_ = Parse::Verb;
                } else if (b == kSb) {
                    sub_.clear();
                    parse_ = Parse::Sub;
                } else {
                    parse_ = Parse::Data;  // NOP, GA, DM and the like: nothing for the line
                }
                break;
            case Parse::Verb:
                Negotiate(verb_, b);
                parse_ = Parse::Data;
                break;
            case Parse::Sub:
                if (b == kIac) {
                    parse_ = Parse::SubIac;
                } else if (sub_.size() < kMaxSub) {
                    sub_.push_back(static_cast<char>(b));
                }
                break;
            case Parse::SubIac:
                if (b == kIac) {
                    if (sub_.size() < kMaxSub) sub_.push_back(static_cast<char>(b));
                    parse_ = Parse::Sub;
                } else {
                    // SE ends it; anything else is a server's mistake, taken as the end too.
                    Subnegotiation();
                    parse_ = Parse::Data;
                    if (b != kSe) {
                        parse_ = Parse::Iac;
                        --i;  // the byte is read again as a command after IAC
                    }
                }
                break;
        }
    }
}

std::string ClientCodec::TakeAnswers() {
    std::string out;
    out.swap(answers_);
    return out;
}

void ClientCodec::Encode(const void* bytes, std::size_t count, std::string& wire) const {
    const auto* p = static_cast<const unsigned char*>(bytes);
    const bool binary = local_[kBinary] == State::Yes;
    wire.reserve(wire.size() + count + 2);
    // In runs up to each byte that needs a second one, so that a long text is copied, not
    // appended byte by byte.
    std::size_t start = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char b = p[i];
        if (b != kIac && (binary || b != '\r')) continue;
        wire.append(reinterpret_cast<const char*>(p + start), i + 1 - start);
        wire.push_back(b == kIac ? static_cast<char>(kIac) : '\0');
        start = i + 1;
    }
    wire.append(reinterpret_cast<const char*>(p + start), count - start);
}

std::string ClientCodec::ComPortCommand(unsigned char command, std::string_view value) {
    std::string out{static_cast<char>(kIac), static_cast<char>(kSb),
                    static_cast<char>(kComPortOption), static_cast<char>(command)};
    for (const char c : value) {
        out.push_back(c);
        if (static_cast<unsigned char>(c) == kIac) out.push_back(c);
    }
    out += {static_cast<char>(kIac), static_cast<char>(kSe)};
    return out;
}

std::optional<std::string> ClientCodec::Answer(unsigned char command) const {
    if (command >= comPortAnswers_.size()) return std::nullopt;
    return comPortAnswers_[command];
}

void ClientCodec::ForgetAnswer(unsigned char command) {
    if (command < comPortAnswers_.size()) comPortAnswers_[command].reset();
}

void ClientCodec::Send(unsigned char verb, unsigned char option) {
    answers_ += {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

// Each side of an option changes state only on a request that changes it, and answers only a
// request it did not make itself, so that two ends never loop.
void ClientCodec::Negotiate(unsigned char verb, unsigned char option) {
    const bool local = verb == kDo || verb == kDont;
    const bool enable = verb == kWill || verb == kDo;
    State& state = local ? local_[option] : remote_[option];
    const bool accepted = local ? LocalAccepted(option) : RemoteAccepted(option);
    const unsigned char yes = local ? kWill : kDo;
    const unsigned char no = local ? kWont : kDont;
    if (enable) {
        if (state == State::Asked) {
            state = State::Yes;
        } else if (state == State::No) {
            if (accepted) state = State::Yes;
            Send(accepted ? yes : no, option);
        }
    } else {
        if (state == State::Yes) Send(no, option);
        state = State::No;
    }
}

void ClientCodec::Subnegotiation() {
    if (sub_.size() < 2 || static_cast<unsigned char>(sub_[0]) != kComPortOption) return;
    const std::size_t code = static_cast<unsigned char>(sub_[1]);
    // Notifications (line and modem state) and the signature carry nothing the line needs.
    if (code > kServerOffset && code - kServerOffset < comPortAnswers_.size()) {
        comPortAnswers_[code - kServerOffset] = sub_.substr(2);
    }
}

}  // namespace quorv::telnet

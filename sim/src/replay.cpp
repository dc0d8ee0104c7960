// Reading a recording (JSON lines, docs/recording-format.md) and answering from it.
#include "replay.h"

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <variant>

#include "line.h"

namespace quorv::sim {
namespace {

// ---- The part of JSON a recording uses: one object per line of strings, numbers, null,
// booleans and arrays (read and skipped). ----------------------------------------------------

struct JsonField {
    // Other also covers numbers that are no whole long long, so a caller that needs a Number
    // rejects them.
    enum class Kind { String, Number, Other } kind = Kind::Other;
    std::string text;       // a string's bytes (\u00XX as the byte XX)
    long long number = 0;
};

// Reads one line from left to right, with at_ as the only position. Object is the entry point, and
// errors leave as std::invalid_argument with a column counted from 1. The text is only viewed, so
// it must outlive the parser.
class LineParser {
public:
    explicit LineParser(std::string_view text) : text_(text) {}

    std::map<std::string, JsonField> Object() {
        std::map<std::string, JsonField> fields;
        Expect('{');
        Space();
        if (Peek() == '}') {
            ++at_;
            return fields;
        }
        for (;;) {
            Space();
            std::string key = String();
            Space();
            Expect(':');
            Space();
            // When a key comes twice, the last value stays.
            fields[key] = Value();
            Space();
            if (Peek() == ',') {
                ++at_;
                // The next round demands a string, so a comma before the closing brace is an
                // error.
                continue;
            }
            Expect('}');
            break;
        }
        Space();
        if (at_ != text_.size()) Fail("text after the object");
        return fields;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const {
        throw std::invalid_argument(what + " at column " + std::to_string(at_ + 1));
    }
    // The NUL returned at the end matches nothing the grammar expects, so callers need no bounds
    // check of their own.
    char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    void Space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) ++at_;
    }
    void Expect(char c) {
        if (Peek() != c) Fail(std::string("'") + c + "' expected");
        ++at_;
    }
    std::string String() {
        Expect('"');
        std::string out;
        while (at_ < text_.size() && text_[at_] != '"') {
            char c = text_[at_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) Fail("an escape cut off");
            c = text_[at_++];
            switch (c) {
                case 'r': out += '\r'; break;
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case '/': out += '/'; break;
                case '\\': out += '\\'; break;
                case '"': out += '"'; break;
                case 'u': {
                    unsigned code = 0;
                    // The range is clipped to the line, and the test of the end pointer rejects
                    // fewer than four digits. The digits 000D give a CR; 0100 is above 0xFF and
                    // fails, since a string here holds bytes, not characters.
                    const auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + std::min(at_ + 4, text_.size()), code, 16);
                    if (error != std::errc{} || end != text_.data() + at_ + 4) Fail("\\u needs four hex digits");
                    if (code > 0xFF) Fail("\\u" + std::string(text_.substr(at_, 4)) + " is no byte (the bytes are \\u0000 to \\u00ff)");
                    out += static_cast<char>(code);
                    at_ += 4;
                    break;
                }
                default: Fail(std::string("unknown escape \\") + c);
            }
        }
        Expect('"');
        return out;
    }
    JsonField Value() {
        JsonField field;
        const char c = Peek();
        if (c == '"') {
            field.kind = JsonField::Kind::String;
            field.text = String();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const std::size_t start = at_;
            while (at_ < text_.size() && std::string_view("+-.0123456789eE").find(text_[at_]) != std::string_view::npos) ++at_;
            // The whole run must be one integer: 12 is a Number, while 1.5 and 1e3 stop early and
            // become Other, as does a value out of range. That is no error unless the field is
            // needed later.
            const auto [end, error] = std::from_chars(text_.data() + start, text_.data() + at_, field.number);
            field.kind = error == std::errc{} && end == text_.data() + at_ ? JsonField::Kind::Number : JsonField::Kind::Other;
        } else if (c == '[' || c == '{') {
            Skip();
        } else {
            // Only the start is compared; in a word such as nullx the x is left over, and Object
            // fails on it.
            for (const std::string_view word : {"null", "true", "false"}) {
                if (text_.substr(at_, word.size()) == word) {
                    at_ += word.size();
                    return field;
                }
            }
            Fail("a value expected");
        }
        return field;
    }
    void Skip() {  // an array or object, nested, strings respected
        int depth = 0;
        do {
            const char c = Peek();
            if (c == '\0') Fail("an array or object cut off");
            if (c == '"') {
                // Moves past the whole string, so brackets inside it do not change the depth.
                String();
                continue;
            }
            if (c == '[' || c == '{') ++depth;
            if (c == ']' || c == '}') --depth;
            ++at_;
        } while (depth > 0);
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// The address key of a frame: its first byte when that is an address character, else 0.
char AddressOf(std::string_view frame) {
    // The same test as in FrameParser::Finish, so recorded frames are filed under the address that
    // arriving ones will carry.
    return !frame.empty() && detail::IsAddressChar(static_cast<unsigned char>(frame.front())) ? frame.front() : 0;
}

// A reply that ends the library's wait by itself (the checksum trailer and CR, or "%" CR): its
// recorded time is when its last byte came. Any other reply was collected until the execute
// time-out, so its recorded time says nothing of the drive.
bool EndsWaitByItself(std::string_view reply) {
    if (reply.size() < 2 || reply.back() != '\r') return false;
    // The size test keeps the index from wrapping below zero for a two-byte reply such as "%" CR.
    if (reply.size() >= 3 && reply[reply.size() - 3] == detail::kChecksumMark) return true;
    return reply[reply.size() - 2] == '%';
}

// The time from a frame's write to the end of its reply's collection, from their t_us: 0 for
// a reply recorded before its frame, and no longer than the longest execute time-out (the
// port's time-out is compared unsigned: 2^32 - 1 ms), whatever the numbers of the file.
std::chrono::microseconds RecordedDelay(long long sentUs, long long receivedUs) {
    constexpr long long kLongestUs = 4'294'967'295LL * 1000;
    if (receivedUs <= sentUs) return std::chrono::microseconds(0);
    // The difference of two long longs fits an unsigned long long once it is positive.
    const unsigned long long after =
        static_cast<unsigned long long>(receivedUs) - static_cast<unsigned long long>(sentUs);
    return std::chrono::microseconds(after > static_cast<unsigned long long>(kLongestUs)
                                         ? kLongestUs
                                         : static_cast<long long>(after));
}

}  // namespace

// A backslash is written as its hex code, so each backslash in the result starts an escape. The
// bytes "{", 0xBE, CR become {\xBE\r in the text.
std::string Printable(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\r') {
            out += "\\r";
        } else if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += c;
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

Recording Recording::Parse(std::string_view text, int port) {
    struct Event {
        int line;
        int port;  // kRunStart: the header of a run after the first
        bool sent;
        std::string bytes;
        long long micros;
    };
    constexpr int kRunStart = -1;
    std::vector<Event> events;
    std::set<int> ports;
    int lineNumber = 0;
    int runs = 0;
    int cutLine = 0;
    // Whether the next line that is not blank is a header: a run added after one that was cut.
    const auto headerFollows = [](std::string_view rest) {
        while (!rest.empty()) {
            const std::size_t newline = rest.find('\n');
            const std::string_view next = rest.substr(0, newline);
            rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
            if (next.find_first_not_of(" \t\r") == std::string_view::npos) continue;
            try {
                return LineParser(next).Object().contains("quorv_recording");
            } catch (const std::invalid_argument&) {
                return false;
            }
        }
        return false;
    };
    while (!text.empty()) {
        // Only the last line can lack its newline.
        const std::size_t newline = text.find('\n');
        const bool whole = newline != std::string_view::npos;
        const std::string_view line = text.substr(0, whole ? newline : text.size());
        text.remove_prefix(whole ? newline + 1 : text.size());
        ++lineNumber;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        std::map<std::string, JsonField> fields;
        try {
            fields = LineParser(line).Object();
        } catch (const std::invalid_argument& e) {
            if (!whole) {
                // The writer stopped inside its last line: the lines before it are whole.
                if (cutLine == 0) cutLine = lineNumber;
                break;
            }
            if (runs > 0 && headerFollows(text)) {
                // The same within a file of several runs: the run was cut in its last line, and
                // quorvctl --append began the next run on a line of its own.
                if (cutLine == 0) cutLine = lineNumber;
                continue;
            }
            throw std::runtime_error("line " + std::to_string(lineNumber) + ": " + e.what());
        }
        if (fields.contains("quorv_recording")) {
            const JsonField& version = fields["quorv_recording"];
            if (version.kind != JsonField::Kind::Number || version.number != 1) {
                throw std::runtime_error("line " + std::to_string(lineNumber) + ": a recording of format version " +
                                         (version.kind == JsonField::Kind::Number ? std::to_string(version.number) : "?") +
                                         ", this simulator reads version 1");
            }
            if (++runs > 1) events.push_back({lineNumber, kRunStart, false, {}, 0});
            continue;
        }
        if (!fields.contains("dir")) continue;  // the end line, or a kind of line added later
        const auto need = [&](const char* name, JsonField::Kind kind) -> const JsonField& {
            const auto it = fields.find(name);
            if (it == fields.end() || it->second.kind != kind) {
                throw std::runtime_error("line " + std::to_string(lineNumber) + ": the event has no " +
                                         (kind == JsonField::Kind::Number ? "number " : "text ") + name);
            }
            return it->second;
        };
        const std::string& dir = need("dir", JsonField::Kind::String).text;
        if (dir != "sent" && dir != "received") {
            throw std::runtime_error("line " + std::to_string(lineNumber) + ": dir is \"" + dir + "\", not sent or received");
        }
        Event e{lineNumber, static_cast<int>(need("port", JsonField::Kind::Number).number), dir == "sent",
                need("bytes", JsonField::Kind::String).text, need("t_us", JsonField::Kind::Number).number};
        ports.insert(e.port);
        events.push_back(std::move(e));
    }
    if (runs == 0) throw std::runtime_error("no header line {\"quorv_recording\":1,...}: not a recording");
    if (port < 0) {
        if (ports.size() > 1) {
            std::string list;
            for (const int p : ports) list += (list.empty() ? "" : ", ") + std::to_string(p);
            throw std::runtime_error("the recording holds the traffic of ports " + list + "; choose one");
        }
        port = ports.empty() ? 0 : *ports.begin();
    } else if (!ports.empty() && !ports.contains(port)) {
        throw std::runtime_error("the recording holds no traffic of port " + std::to_string(port));
    }
    Recording recording;
    recording.cutLine = cutLine;
    recording.runs = runs;
    long long sentAt = 0;
    bool open = false;  // the last exchange still waits for its reply
    for (const Event& e : events) {
        if (e.port == kRunStart) {
            // The runs follow each other as one. A run whose last frame has no reply line was
            // cut (a run that ends writes every reply, also an empty one): that frame is left
            // out, as at the end of a file cut short, and the model answers it.
            if (open) recording.exchanges.pop_back();
            open = false;
            continue;
        }
        if (e.port != port) continue;
        if (e.sent) {
            recording.exchanges.push_back({e.bytes, {}, {}, e.line});
            sentAt = e.micros;
            open = true;
        } else if (open) {
            RecordedExchange& x = recording.exchanges.back();
            x.received = e.bytes;
            x.delay = RecordedDelay(sentAt, e.micros);
            open = false;
        }
    }
    // Every frame is followed by the line of its reply: in a recording cut short, a last frame
    // without one may have lost it to the cut, and the model answers it instead.
    if (cutLine != 0 && open) recording.exchanges.pop_back();
    return recording;
}

// Binary mode keeps the bytes as they are in the file. Parse knows no file name, so its errors get
// the path in front here.
Recording Recording::Load(const std::string& path, int port) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    try {
        return Parse(text.str(), port);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

namespace detail {

// Order is kept within each address only; frames to different addresses may come in another order
// than recorded.
Replayer::Replayer(const Recording& recording, ReplayOptions options) : options_(options) {
    for (const RecordedExchange& x : recording.exchanges) byAddress_[AddressOf(x.sent)].push_back(x);
}

std::size_t Replayer::Remaining() const {
    std::size_t n = 0;
    for (const auto& [address, queue] : byAddress_) n += queue.size();
    return n;
}

std::optional<std::vector<Chunk>> Replayer::Answer(const ReceivedFrame& frame, bool& feedModel) {
    feedModel = false;
    // An empty vector is still an answer, so the line stays silent and the model is not asked,
    // unlike with nullopt.
    if (stopped_) return std::vector<Chunk>{};
    std::deque<RecordedExchange>& queue = byAddress_[frame.address];
    // The raw bytes are compared, so a different checksum or address is a mismatch even when the
    // text is the same.
    if (!queue.empty() && queue.front().sent == frame.raw) {
        const RecordedExchange x = std::move(queue.front());
        queue.pop_front();
        ++matched_;
        // A recorded acceptance changed the drive: the model follows, for answers after a
        // mismatch. (The echo of an echoing line comes first in the recorded bytes.)
        std::string_view reply = x.received;
        // The echo must go before the address. For sent "1AB" CR and received "1AB" CR "1%" CR,
        // the first step leaves "1%" CR and the second "%" CR, so the model is fed.
        if (reply.substr(0, x.sent.size()) == x.sent) reply.remove_prefix(x.sent.size());
        if (!reply.empty() && reply.front() == frame.address && frame.address != 0) reply.remove_prefix(1);
        feedModel = !reply.empty() && reply.front() == '%';
        std::vector<Chunk> chunks;
        if (!x.received.empty()) {
            // A reply that ended by time-out goes out at once, as its recorded time measures the
            // wait of the host. The cast drops fractions: 2500 us becomes 2 ms.
            const auto delay = options_.fast || !EndsWaitByItself(x.received)
                                   ? std::chrono::milliseconds(0)
                                   : std::chrono::duration_cast<std::chrono::milliseconds>(x.delay);
            chunks.push_back({delay, x.received});
        }
        return chunks;
    }
    // The expected exchange stays at the front of its queue, so a later frame can still match it.
    ReplayMismatch m;
    const std::size_t at = frame.address == 0 ? std::string_view::npos : kDefaultAddresses.find(frame.address);
    m.node = at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
    m.received = frame.raw;
    // Also true for an address the recording never used, as the lookup above made an empty queue
    // for it. Then expected and line keep their defaults.
    m.endOfRecording = queue.empty();
    if (!queue.empty()) {
        m.expected = queue.front().sent;
        m.line = queue.front().line;
    }
    all_.push_back(m);
    // Kept twice: all_ is the full list for Mismatches, fresh_ holds what TakeFresh has not handed
    // out yet.
    fresh_.push_back(m);
    if (options_.strict) {
        stopped_ = true;
        return std::vector<Chunk>{};
    }
    return std::nullopt;
}

// The swap leaves fresh_ empty, so each mismatch is handed out once.
std::vector<ReplayMismatch> Replayer::TakeFresh() {
    std::vector<ReplayMismatch> out;
    out.swap(fresh_);
    return out;
}

}  // namespace detail
}  // namespace quorv::sim

/*
 * Turns one received frame into the timed chunks of bytes that a line of simulated drives sends
 * back. Handle takes the frame through fixed stages: a silenced node stops it, a recording may
 * answer it, a fault rule is picked, the echo is written, and Answer runs the command and spoils
 * the reply as the rule says. Using a rule can change it, so results depend on the order of
 * frames. Nodes count from 1, the vectors from 0; node 0 means no drive.
 */
#include "line.h"

#include <stdexcept>

namespace quorv::sim::detail {
namespace {

// With a trailer the frame ends in mark, checksum, CR, so the checksum is the second byte from the
// end; with all its bits inverted it cannot stay right. Without one, a mark and an inverted
// checksum go in before the CR.
void BreakChecksum(std::string& bytes, bool hasTrailer) {
    const bool endsInCr = !bytes.empty() && bytes.back() == kCr;
    if (hasTrailer) {
        bytes[bytes.size() - 2] = static_cast<char>(~bytes[bytes.size() - 2]);
        return;
    }
    const std::size_t end = bytes.size() - (endsInCr ? 1 : 0);
    const std::string trailer{kChecksumMark,
                              static_cast<char>(~Checksum(std::string_view(bytes).substr(0, end)))};
    bytes.insert(end, trailer);
}

std::vector<Chunk> Split(const std::string& bytes, const Fault& fault,
                         std::chrono::milliseconds after) {
    std::vector<Chunk> chunks;
    const std::size_t pieces = static_cast<std::size_t>(fault.number);
    // Rounds up, so there may be fewer pieces than asked for: 10 bytes in 4 pieces give 3, 3, 3
    // and 1, but 5 bytes give 2, 2 and 1.
    const std::size_t size = (bytes.size() + pieces - 1) / pieces;
    for (std::size_t at = 0; at < bytes.size(); at += size) {
        chunks.push_back({after, bytes.substr(at, size)});
        // Chunk times count from the frame's arrival, so the pauses add up: 20 ms gives 0, 20, 40.
        after += std::chrono::milliseconds(fault.pauseMs);
    }
    return chunks;
}

}  // namespace

Line::Line(const Options& options) : options_(options) {
    if (options_.drives < 1 || options_.drives > kMaxDrives) {
        throw std::invalid_argument("a line has 1 to 32 drives");
    }
    if (!(options_.timeScale > 0) || !(options_.stepsPerRev > 0)) {
        throw std::invalid_argument("time scale and steps per revolution must be positive");
    }
    if (!(options_.turnaroundMs >= 0)) throw std::invalid_argument("turnaround must not be negative");
    if (options_.onlyMnemonics) {
        for (const std::string& mn : *options_.onlyMnemonics) {
            // Knows compares by prefix, and an empty prefix would match every command.
            if (mn.empty()) throw std::invalid_argument("a known mnemonic cannot be empty");
        }
    }
    // A negative value asks for the default: a lone drive takes frames without an address, several
    // drives leave them unanswered. This is settled before the drives are built from options_.
    if (options_.unaddressedNode < 0) options_.unaddressedNode = options_.drives == 1 ? 1 : 0;
    if (options_.unaddressedNode > options_.drives) {
        throw std::invalid_argument("the node for unaddressed frames is not on the line");
    }
    drives_.assign(static_cast<std::size_t>(options_.drives), Drive(options_));
    silentUntil_.assign(drives_.size(), Clock::time_point{});
}

// At is called for its range check, which must come before the index. A time already past ends the
// silence.
void Line::Silence(int node, Clock::time_point until) {
    (void)At(node);
    silentUntil_[static_cast<std::size_t>(node - 1)] = until;
}

Drive& Line::At(int node) {
    return const_cast<Drive&>(static_cast<const Line&>(*this).At(node));
}

const Drive& Line::At(int node) const {
    if (node < 1 || node > options_.drives) throw std::out_of_range("no such node on the line");
    return drives_[static_cast<std::size_t>(node - 1)];
}

// The position in kDefaultAddresses gives the node: the third character is node 3, or 0 on a line
// of two drives.
int Line::NodeFor(const ReceivedFrame& frame) const {
    if (frame.address == 0) return options_.unaddressedNode;
    const std::size_t at = kDefaultAddresses.find(frame.address);
    const int node = static_cast<int>(at) + 1;
    return at != std::string_view::npos && node <= options_.drives ? node : 0;
}

bool Line::Knows(std::string_view command) const {
    if (!options_.onlyMnemonics) return true;
    for (const std::string& mn : *options_.onlyMnemonics) {
        if (command.starts_with(mn)) return true;
    }
    return false;
}

// The first matching rule in the order added wins; only a positive count goes down. The pointer
// leads into faults_, so it must not be kept across AddFault or ClearFaults.
Fault* Line::TakeFault(int node, std::string_view command) {
    for (Fault& fault : faults_) {
        if (!fault.Matches(node, command)) continue;
        if (fault.count > 0) --fault.count;
        return &fault;
    }
    return nullptr;
}

std::string Line::Framed(char address, const Reply& reply) const {
    if (reply.raw) return reply.text;
    return MakeFrame(reply.text, options_.echoAddress ? address : 0, options_.checksum);
}

std::vector<Chunk> Line::Handle(const ReceivedFrame& frame, Clock::time_point now) {
    const int node = NodeFor(frame);
    // A silent node answers nothing, takes no fault rule and no recorded reply; the adapter's
    // echo still comes back.
    if (node != 0 && now < silentUntil_[static_cast<std::size_t>(node - 1)]) {
        if (!options_.echo) return {};
        return {{{}, frame.raw, true}};
    }
    if (replay_) {
        bool feedModel = false;
        if (auto answer = replay_->Answer(frame, feedModel)) {
            // The recorded reply goes out; the model runs the command only to keep its state in
            // step, and its own reply is dropped.
            if (feedModel && node != 0 && frame.valid && !frame.text.empty()) (void)At(node).Execute(frame.text, now);
            return std::move(*answer);
        }
    }
    // A command the drives do not know is heard (and echoed) but not answered; so is every
    // command of a drive that hangs.
    const bool known = Knows(frame.text) && (node == 0 || !At(node).hung);
    Fault* fault = node != 0 && !frame.text.empty() && known ? TakeFault(node, frame.text) : nullptr;
    if (fault != nullptr && fault->kind == FaultKind::Hang) {
        // Answered as usual; the write that uses up the rule's count is the drive's last.
        Drive& drive = At(node);
        // With number 2, the second valid write sets hangAfter_. The countdown changes the stored
        // rule, which at 0 sets off no further hang.
        if (frame.valid && !drive.Query(frame.text, now) && fault->number > 0 && --fault->number == 0) {
            hangAfter_ = node;
        }
        fault = nullptr;
    }
    std::vector<Chunk> chunks;
    const bool echoFault = fault != nullptr && (fault->kind == FaultKind::EchoCut ||
                                                fault->kind == FaultKind::EchoBad);
    if (options_.echo) {
        std::string echo = frame.raw;
        // For echo faults, number is a byte position: 3 cuts the echo to three bytes or inverts
        // the fourth. A position past the end leaves the echo whole.
        const auto at = static_cast<std::size_t>(echoFault ? fault->number : 0);
        if (echoFault && fault->kind == FaultKind::EchoCut && at < echo.size()) echo.resize(at);
        if (echoFault && fault->kind == FaultKind::EchoBad && at < echo.size()) {
            echo[at] = static_cast<char>(~echo[at]);
        }
        chunks.push_back({{}, std::move(echo), true});
    }
    if (echoFault) fault = nullptr;  // the reply itself goes out as it would
    if (node == 0 || frame.text.empty() || !known) return chunks;
    for (Chunk& chunk : Answer(frame, node, fault, now)) chunks.push_back(std::move(chunk));
    // Set only after Answer, so the drive still replies to its last write; from the next frame on,
    // known is false for it.
    if (hangAfter_ != 0) {
        At(hangAfter_).hung = true;
        hangAfter_ = 0;
    }
    return chunks;
}

std::vector<Chunk> Line::Answer(const ReceivedFrame& frame, int node, const Fault* fault,
                                Clock::time_point now) {
    const FaultKind kind = fault != nullptr ? fault->kind : FaultKind::Delay;

    Reply reply;
    if (fault != nullptr && kind == FaultKind::Silent) return {};
    if (fault != nullptr && kind == FaultKind::Raw) return {{{}, fault->text}};
    if (fault != nullptr && kind == FaultKind::Flood) {
        return {{{}, std::string(static_cast<std::size_t>(fault->number), 'X')}};
    }
    // A damaged frame gets ?11 even under Busy or Reject. In these three cases Execute is not
    // called, so the command does not reach the drive.
    if (!frame.valid) {
        reply.text = "?11";
    } else if (fault != nullptr && kind == FaultKind::Busy) {
        reply.text = "*";
    } else if (fault != nullptr && kind == FaultKind::Reject) {
        reply.text = '?';
        reply.text += std::to_string(fault->number);
    } else {
        reply = At(node).Execute(frame.text, now);
    }

    std::string bytes = Framed(frame.address, reply);
    std::chrono::milliseconds after{0};
    if (fault != nullptr) {
        switch (kind) {
            case FaultKind::BadChecksum:
                // Framed adds no trailer to a raw reply, whatever the checksum option says.
                BreakChecksum(bytes, options_.checksum && !reply.raw);
                break;
            case FaultKind::NoCr:
                if (!bytes.empty() && bytes.back() == kCr) bytes.pop_back();
                break;
            case FaultKind::Trail: bytes += fault->text; break;
            case FaultKind::Delay: after = std::chrono::milliseconds(fault->number); break;
            case FaultKind::Split: return Split(bytes, *fault, after);
            default: break;
        }
    }
    return {{after, std::move(bytes)}};
}

}  // namespace quorv::sim::detail

// The port listing's text: the platform's ports as lines of tab-separated fields.
#include "ports/port_listing.h"

namespace quorv {

namespace {

// Field text has its tabs and line breaks turned into spaces as it is copied, so the only
// separators in the listing are those FormatPortList adds. FormatPortList keeps the order it is
// given and does not call NaturalLess.
void AppendField(std::string& out, const std::string& field) {
    for (const char c : field) out.push_back(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
}

}  // namespace

// ttyUSB2 before ttyUSB10: names compared with their digits taken as numbers.
bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = a[i] >= '0' && a[i] <= '9';
        const bool db = b[j] >= '0' && b[j] <= '9';
        if (da && db) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && a[ei] >= '0' && a[ei] <= '9') ++ei;
            while (ej < b.size() && b[ej] >= '0' && b[ej] <= '9') ++ej;
            const std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            const auto sa = na.find_first_not_of('0'), sb = nb.find_first_not_of('0');
            const std::string ta = sa == std::string::npos ? "" : na.substr(sa);
            const std::string tb = sb == std::string::npos ? "" : nb.substr(sb);
            // Without leading zeros the longer run is the larger number, so 2 sorts before 10, and
            // no conversion can overflow however long the run.
            if (ta.size() != tb.size()) return ta.size() < tb.size();
            if (ta != tb) return ta < tb;
            // Equal values may differ in length (007 and 7), so each index moves past its own run.
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // Compares what is left, not whole lengths: tty01 and tty1 are equivalent, neither less.
    return a.size() - i < b.size() - j;
}

std::string FormatPortList(const std::vector<PortInfo>& ports) {
    std::string out;
    for (const PortInfo& p : ports) {
        const std::string* fields[] = {&p.device,       &p.alias,  &p.description, &p.manufacturer,
                                       &p.vidPid,       &p.serialNumber, &p.driver, &p.latencyMs};
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            // An empty field still gets its tab, so columns keep their positions.
            if (i > 0) out.push_back('\t');
            AppendField(out, *fields[i]);
        }
        out.push_back('\n');
    }
    return out;
}

}  // namespace quorv

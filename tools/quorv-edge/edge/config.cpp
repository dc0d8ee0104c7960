/*
 * Turns the text of an INI-like file into a Config, or throws one ConfigError that carries the
 * problems found along the way. Parse walks the lines, tracks the current section and repeated
 * keys, and hands each accepted pair to Key, which converts the value and stores it. Problems go
 * through Error into one shared string instead of stopping the walk, so a single run can report
 * several. Finish must come after the last line, since it checks rules that span keys and fills in
 * defaults. The Config is returned only if that string is still empty.
 */
#include "config.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "base/catalogue.h"
#include "base/arguments.h"

namespace quorvedge {

std::vector<std::string> DefaultParameters() { return {"AC", "DE", "VE", "DI", "JS", "JA", "CC"}; }

// Returns the reason an id is refused, worded to follow the key's name in a message, or nullopt if
// the id will do. In MQTT topics '/' separates levels and '+' and '#' are wildcards.
std::optional<std::string> BadId(const std::string& id) {
    if (id.empty()) return "is empty";
    if (id.find_first_of("/+#") != std::string::npos) return "'" + id + "' holds '/', '+' or '#'";
    return std::nullopt;
}

namespace {

// Blank text gives an empty string. '\r' counts as a blank, so lines ending in CRLF read the same
// as lines ending in LF.
std::string Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return std::string(s.substr(first, last - first + 1));
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::string item;
    // The added comma flushes the last item, so no extra step is needed after the loop. Empty
    // items are dropped: "1, 2,,3" gives 1, 2 and 3, and "," gives an empty list.
    for (char c : text + ",") {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!item.empty()) items.push_back(item);
            item.clear();
        } else {
            item.push_back(c);
        }
    }
    return items;
}

// Holds the state of one parse: the Config being built, the errors so far, and the lines where
// some keys stood, which Finish needs later. Nothing resets it, so each text needs a Parser of its
// own.
class Parser {
public:
    // The parameter has been moved from by the time the body runs, so config_.source must be
    // copied from the member.
    explicit Parser(std::string source) : source_(std::move(source)) { config_.source = source_; }

    void Error(int line, const std::string& what) {
        errors_ += source_ + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + what + "\n";
    }

    std::optional<long long> Whole(int line, const std::string& key, const std::string& v, long long lo,
                                   long long hi) {
        long long x = 0;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
        // Requiring end to reach the end of v refuses "10ms", where from_chars would stop after
        // 10. A number too big for long long shows up in ec. Both bounds are inclusive.
        if (ec != std::errc() || end != v.data() + v.size() || x < lo || x > hi) {
            Error(line, key + " = " + v + ": not a whole number from " + std::to_string(lo) + " to " +
                            std::to_string(hi));
            return std::nullopt;
        }
        return x;
    }

    std::optional<double> Decimal(int line, const std::string& key, const std::string& v) {
        double x = 0;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
        if (ec != std::errc() || end != v.data() + v.size() || x < 0) {
            Error(line, key + " = " + v + ": not a number of 0 or more");
            return std::nullopt;
        }
        return x;
    }

    // The words are matched exactly, so "Yes" or "1" is an error.
    std::optional<bool> Flag(int line, const std::string& key, const std::string& v) {
        if (v == "yes" || v == "true" || v == "on") return true;
        if (v == "no" || v == "false" || v == "off") return false;
        Error(line, key + " = " + v + ": not yes or no");
        return std::nullopt;
    }

    void Nodes(int line, const std::string& v, LineConfig& l) {
        // The written list replaces what is there, including the nodes a "sim:" device filled in
        // earlier in the same section.
        l.nodes.clear();
        for (const std::string& item : SplitList(v)) {
            // "7" has no dash, so from and to are both "7"; "3-5" gives 3 and 5. "3-5-7" leaves
            // "5-7" as the upper end, which Whole refuses. SplitList also cuts at blanks, so a
            // range has to be written without them: "1 - 3" fails on the lone dash.
            const auto dash = item.find('-');
            const std::string from = item.substr(0, dash);
            const std::string to = dash == std::string::npos ? from : item.substr(dash + 1);
            auto a = Whole(line, "nodes", from, 1, 32);
            auto b = Whole(line, "nodes", to, 1, 32);
            // Leaving early may keep a half-filled list, but the recorded error makes Parse throw,
            // so the list is not returned.
            if (!a || !b) return;
            if (*b < *a) {
                Error(line, "nodes = " + v + ": the range " + item + " runs backwards");
                return;
            }
            for (long long n = *a; n <= *b; ++n) {
                if (std::find(l.nodes.begin(), l.nodes.end(), n) != l.nodes.end()) {
                    Error(line, "nodes = " + v + ": node " + std::to_string(n) + " twice");
                    return;
                }
                l.nodes.push_back(static_cast<int>(n));
            }
        }
        // Reached with an empty list when the value holds nothing but separators, such as ",".
        if (l.nodes.empty()) Error(line, "nodes is empty");
    }

    // Stores one pair in config_. Parse has already made sure that v is not empty, that the
    // section is known or the top, and that the key is no repeat, broker aside.
    void Key(int line, const std::string& section, const std::string& key, const std::string& v) {
        Config& c = config_;
        // Opening the file is just a test; the caller stores the path, not the contents.
        auto readable = [&](const std::string& path) {
            std::ifstream f(path);
            if (!f) Error(line, key + " = " + path + ": cannot be read");
        };
        // On a bad value the target keeps what it had, and the error is already recorded. The
        // upper bounds passed in must fit an int, because of the cast.
        auto whole = [&](int& into, long long lo, long long hi) {
            if (auto x = Whole(line, key, v, lo, hi)) into = static_cast<int>(*x);
        };
        auto decimal = [&](double& into) {
            if (auto x = Decimal(line, key, v)) into = *x;
        };
        if (section.empty()) {
            if (key == "group") {
                c.group = v;
            } else if (key == "node") {
                c.edgeNode = v;
            } else if (key == "broker") {
                std::string why;
                if (auto url = mqtt::ParseBrokerUrl(v, &why)) {
                    // broker may be repeated; the entries keep the order of the text.
                    c.brokers.push_back(*url);
                } else {
                    Error(line, why);
                }
            } else if (key == "keepalive") {
                whole(c.keepAlive, 5, 3600);
            } else if (key == "client_id") {
                c.clientId = v;
            } else if (key == "state_file") {
                c.stateFile = v;
            } else {
                Unknown(line, section, key);
            }
        } else if (section == "tls") {
            if (key == "ca") {
                readable(v);
                c.tls.caFile = v;
            } else if (key == "cert") {
                readable(v);
                c.tls.certFile = v;
            } else if (key == "key") {
                readable(v);
                c.tls.keyFile = v;
            } else if (key == "verify") {
                if (auto f = Flag(line, key, v)) c.tls.verify = *f;
            } else {
                Unknown(line, section, key);
            }
        } else if (section == "auth") {
            if (key == "username") {
                c.username = v;
            } else if (key == "password_file") {
                std::ifstream f(v);
                if (!f) {
                    Error(line, "password_file = " + v + ": cannot be read");
                    return;
                }
                // The password is the first line of the file. It does not go through Trim, so
                // blanks around it are part of it; just one trailing '\r' is removed.
                std::getline(f, c.password);
                if (!c.password.empty() && c.password.back() == '\r') c.password.pop_back();
                passwordAt_ = line;
            } else if (key == "password_env") {
                // Read once at the start, before any thread of the edge exists.
                const char* value = std::getenv(v.c_str());  // NOLINT(concurrency-mt-unsafe)
                if (!value) {
                    Error(line, "password_env = " + v + ": the variable is not set");
                    return;
                }
                c.password = value;
                passwordAt_ = line;
            } else if (key == "password") {
                // The message leaves the value out, so a password written here is not echoed in
                // the error text.
                Error(line, "password: a password is never written here; use password_file or "
                            "password_env");
            } else {
                Unknown(line, section, key);
            }
        } else if (section == "host") {
            if (key == "primary") {
                c.primaryHost = v;
                if (auto bad = BadId(v)) Error(line, "primary " + *bad);
            } else if (key == "store_limit") {
                // whole writes to an int, so the limit passes through a local before it becomes a
                // size_t.
                int limit = 0;
                whole(limit, 0, 10000000);
                c.storeLimit = static_cast<std::size_t>(limit);
            } else {
                Unknown(line, section, key);
            }
        } else if (section == "poll") {
            if (key == "status_ms") {
                whole(c.statusMs, 10, 60000);
            } else if (key == "readings_ms") {
                whole(c.readingsMs, 10, 3600000);
            } else if (key == "probe_ms") {
                whole(c.probeMs, 100, 3600000);
            } else if (key == "silent_after") {
                whole(c.silentAfter, 1, 100);
            } else if (key == "parameters_ms") {
                whole(c.parametersMs, 100, 86400000);
            } else if (key == "counters_ms") {
                whole(c.countersMs, 100, 3600000);
            } else if (key == "retries") {
                whole(c.retries, 0, 5);
            } else {
                Unknown(line, section, key);
            }
        } else if (section == "deadband") {
            if (key == "position") decimal(c.deadbands.position);
            else if (key == "velocity") decimal(c.deadbands.velocity);
            else if (key == "current") decimal(c.deadbands.current);
            else if (key == "temperature") decimal(c.deadbands.temperature);
            else if (key == "voltage") decimal(c.deadbands.voltage);
            else Unknown(line, section, key);
        } else if (section == "parameters") {
            if (key == "report") {
                c.parameters.clear();
                for (const std::string& mn : SplitList(v)) {
                    if (auto name = Mnemonic(line, mn, false)) c.parameters.push_back(*name);
                }
                // Set even if the list came out empty, which tells Finish that report was given
                // and the defaults must not be used.
                parametersAt_ = line;
            } else {
                Unknown(line, section, key);
            }
        } else if (section == "commands") {
            if (key == "allow") {
                for (const std::string& word : SplitList(v)) {
                    if (word == "stop") c.commands.stop = true;
                    else if (word == "enable") c.commands.enable = true;
                    else if (word == "disable") c.commands.disable = true;
                    else if (word == "alarm-reset") c.commands.alarmReset = true;
                    else Error(line, "allow: '" + word + "' is none of stop, enable, disable, alarm-reset");
                }
            } else if (key == "write") {
                for (const std::string& mn : SplitList(v)) {
                    if (auto name = Mnemonic(line, mn, true)) c.commands.writes.insert(*name);
                }
                writesAt_ = line;
            } else {
                Unknown(line, section, key);
            }
        } else if (section == "line") {
            // back() has an element here: Parse appends a LineConfig before it makes "line" the
            // current section, so keys go to the latest [line].
            LineConfig& l = c.lines.back();
            if (key == "name") {
                l.name = v;
                if (auto bad = BadId(v)) Error(line, "name " + *bad);
            } else if (key == "device") {
                // "sim:4" sets simDrives to 4 and, if no nodes are set yet, fills in nodes 1 to 4.
                // A nodes key wins whether it stands before or after device: before, the list is
                // not empty here; after, Nodes clears this one.
                if (v.rfind("sim:", 0) == 0) {
                    if (auto n = Whole(line, key, v.substr(4), 1, 32)) {
                        l.simDrives = static_cast<int>(*n);
                        if (l.nodes.empty()) {
                            for (int i = 1; i <= l.simDrives; ++i) l.nodes.push_back(i);
                        }
                    }
                } else {
                    l.device = v;
                }
            } else if (key == "baud") {
                whole(l.baud, 300, 921600);
            } else if (key == "nodes") {
                Nodes(line, v, l);
            } else if (key == "timeout_ms") {
                whole(l.timeoutMs, 1, 10000);
            } else {
                Unknown(line, section, key);
            }
        }
    }

    // A parameter's mnemonic as the catalogue knows it; for writes, one that can be written.
    std::optional<std::string> Mnemonic(int line, const std::string& text, bool write) {
        // FindParameter reports a bad name by throwing; catching it here turns it into one more
        // recorded error, so parsing goes on.
        try {
            const quorvctl::ParameterRef ref = quorvctl::FindParameter(text, "config");
            const quorvctl::Parameter& p = *ref.parameter;
            if (p.Indexed() || p.family != quorvctl::Family::Parameter) {
                Error(line, "'" + text + "' is an indexed parameter or a reading, not a parameter of its own");
                return std::nullopt;
            }
            if (write && p.ReadOnly()) {
                Error(line, "'" + text + "' cannot be written");
                return std::nullopt;
            }
            // Returns the catalogue's spelling rather than the text's. Names for both report and
            // write come from here, so Finish can compare them as plain strings.
            return std::string(p.mnemonic);
        } catch (const quorvctl::UsageError& e) {
            Error(line, "'" + text + "': " + e.what());
            return std::nullopt;
        }
    }

    void Unknown(int line, const std::string& section, const std::string& key) {
        Error(line, "'" + key + "' is no key of " + (section.empty() ? "the top" : "[" + section + "]"));
    }

    Config Parse(const std::string& text) {
        static const std::set<std::string> kSections = {"tls", "auth", "host", "poll", "deadband",
                                                         "parameters", "commands", "line"};
        std::istringstream in(text);
        std::string raw;
        int line = 0;
        std::string section;
        // Top-level keys have an empty section, so group is kept as "/group". Section headers are
        // kept here too, as "[tls".
        std::map<std::string, int> seen;  // section/key -> line, for keys given twice
        while (std::getline(in, raw)) {
            ++line;
            // A '#' after a blank starts a comment to the end of the line.
            std::string_view content = raw;
            // Starts at 1 because each '#' is judged by the character before it, so "a#b" stays
            // whole. A '#' that opens the line is caught by the check after Trim.
            for (std::size_t i = 1; i < content.size(); ++i) {
                if (content[i] == '#' && (content[i - 1] == ' ' || content[i - 1] == '\t')) {
                    content = content.substr(0, i);
                    break;
                }
            }
            const std::string s = Trim(content);
            if (s.empty() || s[0] == '#' || s[0] == ';') continue;
            if (s.front() == '[') {
                // A lone "[" fails here as well, so s has at least two characters when the
                // brackets are cut off below.
                if (s.back() != ']') {
                    Error(line, "a section is written [NAME]");
                    continue;
                }
                section = Trim(s.substr(1, s.size() - 2));
                if (!kSections.count(section)) {
                    Error(line, "[" + section + "] is no section (tls, auth, host, poll, deadband, "
                                "parameters, commands, line)");
                    // Marks an unknown section, so that its keys are skipped further down and it
                    // yields one error instead of one per key.
                    section = "?";
                    continue;
                }
                if (section == "line") {
                    config_.lines.push_back({});
                    config_.lines.back().definedAt = line;
                    // Forgets the keys of the previous [line], so each one can have its own name,
                    // device and so on. '0' directly follows '/' in ASCII, so the range from
                    // "line/" up to "line0" covers exactly the keys that begin with "line/".
                    seen.erase(seen.lower_bound("line/"), seen.lower_bound("line0"));
                } else if (seen.count("[" + section)) {
                    Error(line, "[" + section + "] twice (first at line " +
                                    std::to_string(seen["[" + section]) + ")");
                } else {
                    seen["[" + section] = line;
                }
                continue;
            }
            if (section == "?") continue;
            // Splits at the first '=', so a value may contain more of them.
            const auto eq = s.find('=');
            if (eq == std::string::npos) {
                Error(line, "not KEY = VALUE");
                continue;
            }
            const std::string key = Trim(s.substr(0, eq));
            const std::string value = Trim(s.substr(eq + 1));
            if (value.empty()) {
                Error(line, key + " has no value");
                continue;
            }
            const std::string id = section + "/" + key;
            // The first value stands and the repeat is dropped. A key counts as seen even if its
            // value is then refused by Key.
            if (key != "broker" && seen.count(id)) {
                Error(line, key + " twice (first at line " + std::to_string(seen[id]) + ")");
                continue;
            }
            seen[id] = line;
            Key(line, section, key, value);
        }
        // Runs even after errors, so missing keys and clashes are reported in the same go as bad
        // lines.
        Finish(seen);
        if (!errors_.empty()) throw ConfigError(errors_);
        return config_;
    }

    void Finish(std::map<std::string, int>& seen) {
        Config& c = config_;
        // An empty group has no line to point at, hence 0; a non-empty one came through Parse, so
        // its line is in seen.
        if (c.group.empty()) Error(0, "group is missing");
        else if (auto bad = BadId(c.group)) Error(seen["/group"], "group " + *bad);
        if (c.edgeNode.empty()) Error(0, "node is missing");
        else if (auto bad = BadId(c.edgeNode)) Error(seen["/node"], "node " + *bad);
        if (c.brokers.empty()) Error(0, "broker is missing (mqtt://HOST:PORT or mqtts://HOST:PORT)");
        if (c.lines.empty()) Error(0, "no [line]");
        // True when exactly one of the two is set; the error points at the one that was given.
        if (c.tls.certFile.empty() != c.tls.keyFile.empty()) {
            Error(seen.count("tls/cert") ? seen["tls/cert"] : seen["tls/key"],
                  "cert and key go together");
        }
        if (!c.password.empty() && c.username.empty()) Error(passwordAt_, "a password without username");
        // Must come before the check of writes: with no report key, a write of "AC" passes because
        // the defaults contain it.
        if (c.parameters.empty() && !parametersAt_) c.parameters = DefaultParameters();
        for (const std::string& mn : c.commands.writes) {
            if (std::find(c.parameters.begin(), c.parameters.end(), mn) == c.parameters.end()) {
                Error(writesAt_, "write: " + mn + " is not among the reported parameters ([parameters] report)");
            }
        }
        std::set<std::string> names;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            LineConfig& l = c.lines[i];
            // Numbered by position among the lines, so an unnamed second one becomes "line2".
            // Naming comes before the duplicate check, so it clashes with a first line explicitly
            // called "line2".
            if (l.name.empty()) l.name = "line" + std::to_string(i + 1);
            if (!names.insert(l.name).second) Error(l.definedAt, "a second line named " + l.name);
            // A simulated line needs no device; a non-zero simDrives stands in for it.
            if (l.device.empty() && !l.simDrives) Error(l.definedAt, "[line] without device");
            if (l.nodes.empty() && !l.simDrives) Error(l.definedAt, "[line] without nodes");
            for (int n : l.nodes) {
                // Simulated drives are numbered from 1, so "sim:4" with nodes 1-6 gives an error
                // for 5 and another for 6.
                if (l.simDrives && n > l.simDrives) {
                    Error(l.definedAt, "node " + std::to_string(n) + " is not on the simulated line of " +
                                           std::to_string(l.simDrives));
                }
            }
        }
        // Built from both names, so it stays the same from run to run: group "a" and node "b" give
        // "quorv-edge-a-b".
        if (c.clientId.empty()) c.clientId = "quorv-edge-" + c.group + "-" + c.edgeNode;
    }

private:
    std::string source_;
    Config config_;
    // One line per problem, each ending in a newline. Empty means the parse succeeded.
    std::string errors_;
    // These three hold line numbers for errors raised in Finish; 0 means the key has not been
    // taken in.
    int passwordAt_ = 0;
    int parametersAt_ = 0;
    int writesAt_ = 0;
};

}  // namespace

Config ParseConfig(const std::string& text, const std::string& source) { return Parser(source).Parse(text); }

// The path also serves as the source name, so messages begin with it. An empty file is not an
// error here; Finish then reports the required keys as missing.
Config LoadConfig(const std::string& path) {
    std::ifstream f(path);
    if (!f) throw ConfigError(path + ": cannot be read\n");
    std::stringstream text;
    text << f.rdbuf();
    return ParseConfig(text.str(), path);
}

}  // namespace quorvedge

#include "config_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>
#include <utility>

#include "base/arguments.h"

namespace quorvctl::config {
namespace {

// ---- Names and order ----------------------------------------------------------------------------

std::string_view BareName(std::string_view exportName) {
    for (std::string_view prefix : {"Read", "Write"}) {
        if (exportName.starts_with(prefix)) return exportName.substr(prefix.size());
    }
    return exportName;
}

// The key of a parameter in the file: the mnemonic as it stands, an indexed parameter always
// with its index in brackets and, like an Omni I/O pair's "MN/omni", in quotes (a TOML bare key
// takes letters, digits, "_" and "-" only).
std::string Key(const ParameterRef& ref) {
    const std::string name = Name(ref);
    if (name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") != std::string::npos) {
        return "\"" + name + "\"";
    }
    return name;
}

// Position in the tables, then the index.
std::pair<std::ptrdiff_t, std::int64_t> Order(const ParameterRef& ref) {
    return {ref.parameter - Parameters().data(), ref.index.value_or(0)};
}

void SortEntries(std::vector<Entry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return Order(a.ref) < Order(b.ref); });
}

// A TOML basic string: the quote, the backslash and every byte outside printable ASCII escaped
// (a byte from 0x80 as the code point of the same number, so that any reply stays valid UTF-8
// and reads back as the same bytes).
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// ---- Reading ------------------------------------------------------------------------------------

// A value as the file writes it, before it is given a meaning by its key.
struct Raw {
    enum class Type { Integer, Real, Text, Array } type = Type::Integer;
    std::string text;                // the number's text, the string's bytes
    std::vector<std::string> items;  // an array's integers
};

class LineReader {
public:
    LineReader(std::string_view text, int line) : text_(text), line_(line) {}

    [[noreturn]] void Fail(const std::string& why) const { throw FormatError(line_, why); }
    void SkipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
    }
    bool AtEnd() {
        SkipSpace();
        return at_ == text_.size() || text_[at_] == '#';
    }
    void ExpectEnd(std::string_view after) {
        if (!AtEnd()) Fail("unexpected '" + std::string(text_.substr(at_)) + "' after " + std::string(after));
    }
    bool Take(char c) {
        SkipSpace();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    std::string_view Rest() const { return text_.substr(at_); }

    std::string Key() {
        SkipSpace();
        if (at_ < text_.size() && text_[at_] == '"') return String();
        const std::size_t start = at_;
        while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) != 0 ||
                                      text_[at_] == '_' || text_[at_] == '-')) {
            ++at_;
        }
        if (at_ == start) Fail("expected NAME = VALUE, found '" + std::string(text_) + "'");
        return std::string(text_.substr(start, at_ - start));
    }

    Raw Value() {
        SkipSpace();
        if (at_ == text_.size() || text_[at_] == '#') Fail("a key without a value");
        Raw raw;
        if (text_[at_] == '"') {
            raw.type = Raw::Type::Text;
            raw.text = String();
            return raw;
        }
        if (text_[at_] == '[') {
            ++at_;
            raw.type = Raw::Type::Array;
            while (!Take(']')) {
                if (!raw.items.empty() && !Take(',')) Fail("expected ',' or ']' in an array");
                if (Take(']')) break;  // a trailing comma
                const Raw item = Number();
                if (item.type != Raw::Type::Integer) Fail("an array of this format holds whole numbers only");
                raw.items.push_back(item.text);
            }
            return raw;
        }
        return Number();
    }

private:
    Raw Number() {
        SkipSpace();
        const std::size_t start = at_;
        while (at_ < text_.size() && std::string_view("+-0123456789.").find(text_[at_]) != std::string_view::npos) ++at_;
        const std::string_view token = text_.substr(start, at_ - start);
        // TOML's decimal numbers: an optional sign, no leading zeros, a point with digits on
        // both sides for a real.
        std::string_view digits = token;
        if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
        const std::size_t point = digits.find('.');
        const std::string_view whole = digits.substr(0, point);
        const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : digits.substr(point + 1);
        const auto allDigits = [](std::string_view s) {
            return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
        };
        const bool wholeOk = allDigits(whole) && (whole.size() == 1 || whole[0] != '0');
        const bool fractionOk = point == std::string_view::npos || allDigits(fraction);
        if (token.empty() || !wholeOk || !fractionOk || (at_ < text_.size() && !IsDelimiter(text_[at_]))) {
            std::size_t end = at_;
            while (end < text_.size() && !IsDelimiter(text_[end])) ++end;
            std::string what = "'";
            what += text_.substr(start, std::max(end, start + 1) - start);
            what += "' is no value of this format (a whole number, a decimal number as 2.500, a \"text\" or [A, B])";
            Fail(what);
        }
        return Raw{point == std::string_view::npos ? Raw::Type::Integer : Raw::Type::Real, std::string(token), {}};
    }

    static bool IsDelimiter(char c) { return c == ' ' || c == '\t' || c == '#' || c == ',' || c == ']'; }

    std::string String() {
        ++at_;  // the opening quote
        std::string out;
        while (at_ < text_.size() && text_[at_] != '"') {
            const char c = text_[at_++];
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') Fail("a control character in a \"text\"");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ == text_.size()) break;
            const char e = text_[at_++];
            if (e == '"' || e == '\\') {
                out += e;
            } else if (e == 'u' && at_ + 4 <= text_.size()) {
                unsigned code = 0;
                for (int i = 0; i < 4; ++i) {
                    const char h = text_[at_++];
                    const int v = std::isdigit(static_cast<unsigned char>(h)) != 0 ? h - '0'
                                  : (h >= 'A' && h <= 'F')                    ? h - 'A' + 10
                                  : (h >= 'a' && h <= 'f')                    ? h - 'a' + 10
                                                                              : -1;
                    if (v < 0) Fail("a \\u escape takes four hexadecimal digits");
                    code = code * 16 + static_cast<unsigned>(v);
                }
                if (code > 0xff) Fail("a \\u escape of this format is at most \\u00FF (one byte of the drive's text)");
                out += static_cast<char>(code);
            } else {
                Fail(std::string("the escape \\") + e + " is not one this format writes (\\\", \\\\, \\u00XX)");
            }
        }
        if (at_ == text_.size()) Fail("a \"text\" without its closing quote");
        ++at_;
        return out;
    }

    std::string_view text_;
    int line_;
    std::size_t at_ = 0;
};

// What TOML takes in any line, comments included: UTF-8, and no control character but the tab.
void CheckBytes(std::string_view line, int lineNumber) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
            throw FormatError(lineNumber, "a control character (byte " + std::to_string(byte) + ") in the line");
        }
        if (byte < 0x80) continue;
        // The length of the sequence from its first byte, then its continuation bytes; overlong
        // forms, surrogates and code points past U+10FFFF are no UTF-8.
        const std::size_t length = byte >= 0xc2 && byte <= 0xdf ? 2 : byte >= 0xe0 && byte <= 0xef ? 3
                                   : byte >= 0xf0 && byte <= 0xf4                                  ? 4
                                                                                                   : 0;
        bool valid = length != 0 && i + length <= line.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(line[i + k]) & 0xc0) == 0x80;
        }
        if (valid && length > 2) {
            const auto second = static_cast<unsigned char>(line[i + 1]);
            valid = !(byte == 0xe0 && second < 0xa0) && !(byte == 0xed && second >= 0xa0) &&
                    !(byte == 0xf0 && second < 0x90) && !(byte == 0xf4 && second >= 0x90);
        }
        if (!valid) throw FormatError(lineNumber, "a byte that is no UTF-8 (the file must be UTF-8 text)");
        i += length - 1;
    }
}

const char* TypeName(Raw::Type type) {
    switch (type) {
        case Raw::Type::Integer: return "a whole number";
        case Raw::Type::Real: return "a decimal number";
        case Raw::Type::Text: return "a text";
        case Raw::Type::Array: return "an array";
    }
    return "";
}

std::int64_t WholeValue(const LineReader& reader, const std::string& key, const Raw& raw, std::int64_t min, std::int64_t max) {
    if (raw.type != Raw::Type::Integer) reader.Fail(key + " takes a whole number, not " + TypeName(raw.type));
    try {
        return ParseInteger(raw.text.starts_with('+') ? raw.text.substr(1) : raw.text, min, max, key);
    } catch (const UsageError& e) {
        reader.Fail(e.what());
    }
}

std::string TextValue(const LineReader& reader, const std::string& key, const Raw& raw) {
    if (raw.type != Raw::Type::Text) reader.Fail(key + " takes a \"text\", not " + TypeName(raw.type));
    return raw.text;
}

// A parameter's value from the file, checked against the parameter's kind and range.
Value ParameterValue(const LineReader& reader, const ParameterRef& ref, const Raw& raw) {
    const std::string label = Name(ref);
    std::string text;
    switch (ref.parameter->kind) {
        case ValueKind::Real:
            if (raw.type != Raw::Type::Real && raw.type != Raw::Type::Integer) {
                reader.Fail(label + " takes a number, not " + TypeName(raw.type));
            }
            text = raw.text;
            break;
        case ValueKind::Pair:
            if (raw.type != Raw::Type::Array || raw.items.size() != 2) {
                reader.Fail(label + " takes two whole numbers [FIRST, SECOND], not " +
                            (raw.type == Raw::Type::Array ? std::to_string(raw.items.size()) + " of them"
                                                          : std::string(TypeName(raw.type))));
            }
            text = raw.items[0] + "," + raw.items[1];
            break;
        default:
            if (raw.type != Raw::Type::Integer) reader.Fail(label + " takes a whole number, not " + TypeName(raw.type));
            text = raw.text;
            break;
    }
    if (text.starts_with('+')) text.erase(0, 1);
    try {
        return ParseValue(ref, text, {});
    } catch (const UsageError& e) {
        reader.Fail(e.what());
    }
}

}  // namespace

std::string Name(const ParameterRef& ref) {
    std::string name(ref.parameter->mnemonic);
    if (ref.index) {
        name += '[';
        name += std::to_string(*ref.index);
        name += ']';
    }
    return name;
}

FormatError::FormatError(int line, const std::string& message)
    : std::runtime_error(line > 0 ? "line " + std::to_string(line) + ": " + message : message),
      line_(line),
      reason_(message) {}

bool InConfiguration(const Parameter& p) {
    if (p.family == Family::Immediate) return false;
    // The position counters are where the motor stands, not how the drive is set up; SD reads
    // as a byte but is written as a number and a letter, so its reading cannot be loaded.
    return p.mnemonic != "SP" && p.mnemonic != "EP" && p.kind != ValueKind::Direction;
}

std::string ValueText(const Value& value) {
    if (const auto* pair = std::get_if<PairValue>(&value)) {
        std::string text = "[";
        text += std::to_string(pair->first);
        text += ", ";
        text += std::to_string(pair->second);
        text += ']';
        return text;
    }
    return FormatValue(value);
}

bool SameValue(const Value& a, const Value& b) { return ValueText(a) == ValueText(b); }

std::string ModelText(std::uint8_t model) {
    std::string text = std::to_string(model);
    if (model > 0x20 && model < 0x7f) text += std::string(" ('") + static_cast<char>(model) + "')";
    return text;
}

std::string Write(const Configuration& configuration) {
    std::ostringstream out;
    out << "# A drive configuration of QuorvLib, written by quorvctl config save (TOML).\n"
           "# One parameter a line, as the drive gives it; quorvctl config load writes only the\n"
           "# values that differ from the drive's and reads each one back.\n"
        << "format = " << kFormatVersion << "\n"
        << "tool = " << Quoted(configuration.tool) << "\n"
        << "saved = " << Quoted(configuration.saved) << "\n";
    for (const DriveConfig& drive : configuration.drives) {
        out << "\n[[drive]]\n"
            << "node = " << drive.node << "\n"
            << "model = " << static_cast<int>(drive.model);
        if (drive.model > 0x20 && drive.model < 0x7f) out << "  # '" << static_cast<char>(drive.model) << "'";
        out << "\nrevision = " << Quoted(drive.revision) << "\n";
        const auto section = [&out](const char* name, std::vector<Entry> entries, const std::vector<std::string>& notes) {
            out << "\n[drive." << name << "]\n";
            for (const std::string& note : notes) out << "# " << note << "\n";
            SortEntries(entries);
            for (const Entry& e : entries) {
                out << Key(e.ref) << " = " << ValueText(e.value) << "  # " << BareName(e.ref.parameter->readName) << "\n";
            }
        };
        section("parameters", drive.parameters, drive.notes);
        section("read_only", drive.readOnly, {});
    }
    return out.str();
}

Configuration Parse(std::string_view text) {
    Configuration configuration;
    enum class Section { Top, Drive, Parameters, ReadOnly } section = Section::Top;
    std::optional<int> format;
    bool toolGiven = false;
    bool savedGiven = false;
    std::map<std::string, int, std::less<>> seen;  // keys of the current table, with their line
    bool modelGiven = false;
    bool parametersSeen = false;
    bool readOnlySeen = false;

    const auto endDrive = [&] {
        if (section != Section::Top && !modelGiven) {
            throw FormatError(configuration.drives.back().line, "the [[drive]] has no model");
        }
    };

    int lineNumber = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (line.ends_with('\r')) line.remove_suffix(1);
        CheckBytes(line, lineNumber);
        LineReader reader(line, lineNumber);
        if (reader.AtEnd()) continue;

        if (reader.Take('[')) {
            const bool array = reader.Take('[');
            const std::string name = reader.Key();
            std::string sub;
            if (reader.Take('.')) sub = reader.Key();
            if (!reader.Take(']') || (array && !reader.Take(']'))) reader.Fail("a table header without its closing ']'");
            reader.ExpectEnd("the table header");
            if (array) {
                if (name != "drive" || !sub.empty()) reader.Fail("unknown array of tables; this format has [[drive]]");
                if (!format) reader.Fail("no 'format = " + std::to_string(kFormatVersion) + "' before the first [[drive]]");
                if (!toolGiven || !savedGiven) reader.Fail("the header lacks 'tool' or 'saved' before the first [[drive]]");
                endDrive();
                configuration.drives.emplace_back();
                configuration.drives.back().line = lineNumber;
                section = Section::Drive;
                seen.clear();
                modelGiven = parametersSeen = readOnlySeen = false;
                continue;
            }
            if (name != "drive" || (sub != "parameters" && sub != "read_only")) {
                reader.Fail("unknown table '" + name + (sub.empty() ? "" : "." + sub) +
                            "'; this format has [[drive]], [drive.parameters] and [drive.read_only]");
            }
            if (configuration.drives.empty()) reader.Fail("[drive." + sub + "] before the first [[drive]]");
            bool& once = sub == "parameters" ? parametersSeen : readOnlySeen;
            if (once) reader.Fail("[drive." + sub + "] given twice for one drive");
            once = true;
            section = sub == "parameters" ? Section::Parameters : Section::ReadOnly;
            continue;
        }

        const std::string key = reader.Key();
        if (!reader.Take('=')) reader.Fail("expected NAME = VALUE, found '" + std::string(line) + "'");
        const Raw raw = reader.Value();
        reader.ExpectEnd("the value of " + key);

        // The header's keys and a drive's; the parameters of a drive's two sections share one
        // name space of their own below.
        const std::string seenKey = (section == Section::Top ? "top." : "drive.") + key;
        if (const auto earlier = seen.find(seenKey); earlier != seen.end()) {
            reader.Fail(key + " is given twice (first on line " + std::to_string(earlier->second) + ")");
        }

        switch (section) {
            case Section::Top:
                if (key == "format") {
                    format = static_cast<int>(WholeValue(reader, key, raw, 0, 1'000'000));
                    if (*format != kFormatVersion) {
                        reader.Fail("format " + std::to_string(*format) + " is not one this quorvctl reads (" +
                                    std::to_string(kFormatVersion) + ")");
                    }
                } else if (key == "tool") {
                    configuration.tool = TextValue(reader, key, raw);
                    toolGiven = true;
                } else if (key == "saved") {
                    configuration.saved = TextValue(reader, key, raw);
                    savedGiven = true;
                } else {
                    reader.Fail("unknown key '" + key + "' in the header (format, tool, saved)");
                }
                break;
            case Section::Drive: {
                DriveConfig& drive = configuration.drives.back();
                if (key == "node") {
                    drive.node = static_cast<int>(WholeValue(reader, key, raw, 0, 255));
                } else if (key == "model") {
                    drive.model = static_cast<std::uint8_t>(WholeValue(reader, key, raw, 0, 255));
                    modelGiven = true;
                } else if (key == "revision") {
                    drive.revision = TextValue(reader, key, raw);
                } else {
                    reader.Fail("unknown key '" + key + "' of a [[drive]] (node, model, revision); parameters go under "
                                "[drive.parameters]");
                }
                break;
            }
            case Section::Parameters:
            case Section::ReadOnly: {
                ParameterRef ref;
                try {
                    ref = FindParameter(key, {});
                } catch (const UsageError& e) {
                    // Without the close matches of the command line's message.
                    const std::string why = e.what();
                    reader.Fail(why.substr(0, std::min(why.find(';'), why.find('\n'))));
                }
                if (!InConfiguration(*ref.parameter)) {
                    reader.Fail(Name(ref) + " (" + std::string(ref.parameter->readName) +
                                ") is no part of a configuration");
                }
                const bool readOnly = section == Section::ReadOnly;
                if (ref.parameter->ReadOnly() != readOnly) {
                    reader.Fail(readOnly ? Name(ref) + " can be written: it belongs under [drive.parameters]"
                                         : Name(ref) + " is read-only: it belongs under [drive.read_only]");
                }
                const std::string label = "param." + Name(ref);
                if (const auto earlier = seen.find(label); earlier != seen.end()) {
                    reader.Fail(Name(ref) + " is given twice (first on line " + std::to_string(earlier->second) + ")");
                }
                seen.emplace(label, lineNumber);
                Entry entry{ref, ParameterValue(reader, ref, raw), lineNumber};
                DriveConfig& drive = configuration.drives.back();
                (readOnly ? drive.readOnly : drive.parameters).push_back(entry);
                break;
            }
        }
        seen.emplace(seenKey, lineNumber);
    }
    if (!format) throw FormatError(0, "no 'format = " + std::to_string(kFormatVersion) + "': not a drive configuration");
    if (configuration.drives.empty()) throw FormatError(0, "no [[drive]] section: the file holds no drive");
    endDrive();
    for (DriveConfig& drive : configuration.drives) {
        SortEntries(drive.parameters);
        SortEntries(drive.readOnly);
    }
    return configuration;
}

Configuration ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw FormatError(0, "cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str());
}

std::vector<Difference> Compare(const DriveConfig& a, const DriveConfig& b) {
    std::vector<Difference> differences;
    if (a.model != b.model) differences.push_back({"model", ModelText(a.model), ModelText(b.model)});
    if (a.revision != b.revision) differences.push_back({"revision", a.revision, b.revision});

    struct Side {
        const Entry* a = nullptr;
        const Entry* b = nullptr;
    };
    std::map<std::tuple<std::ptrdiff_t, std::int64_t>, Side> all;
    for (const auto* list : {&a.parameters, &a.readOnly}) {
        for (const Entry& e : *list) all[Order(e.ref)].a = &e;
    }
    for (const auto* list : {&b.parameters, &b.readOnly}) {
        for (const Entry& e : *list) all[Order(e.ref)].b = &e;
    }
    for (const auto& [order, side] : all) {
        if (side.a != nullptr && side.b != nullptr && SameValue(side.a->value, side.b->value)) continue;
        const Entry& any = side.a != nullptr ? *side.a : *side.b;
        Difference d{any.Label(), std::nullopt, std::nullopt, any.ref.parameter->ReadOnly()};
        if (side.a != nullptr) d.a = ValueText(side.a->value);
        if (side.b != nullptr) d.b = ValueText(side.b->value);
        differences.push_back(std::move(d));
    }
    return differences;
}

}  // namespace quorvctl::config

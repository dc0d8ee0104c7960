// Writes the signature data of every export, from the same tables that generate the exports:
//
//   quorv_signatures VERSION HEADER OUT_JSON OUT_HEADER
//
// OUT_JSON is the description that bindings read (functions with their C types and the role
// of each parameter, the drive parameters with their kinds, the immediate readings, the status
// and alarm bits, the result codes with their messages and exception classes, the records and
// callback types field by field). OUT_HEADER is HEADER with the expansions of the result, record
// and function tables replaced by the constants, typedefs and declarations written out, each
// with its description: the header that is installed.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Parameter of an exported function or of a callback type. The type holds the spelling from the
// table until Check rewrites it with NormalType; the role is the word given by the macro the row
// used, such as "in_opt" for QUORV_IN_OPT.
struct Param {
    std::string type;
    std::string name;
    std::string role;
};

// Row of an exported function. The section is an index into Tables::sections, not a number written
// in the table, so it holds only as long as the sections keep their order.
struct Function {
    std::string returns;
    std::string name;
    std::string result;
    std::string doc;
    std::size_t section;
    std::vector<Param> params;
};

struct Section {
    std::string title;
    std::string text;
};

// Drive parameter tied to the exports that read and write it: read and write hold function names,
// which Check looks up among the function rows. An empty write or index means there is none and
// becomes null in the JSON.
struct Parameter {
    std::string mnemonic, read, write, kind, index;
    int base;
};

// Immediate reading, filled in two steps: functions.def gives the name, command, kind and channel,
// then immediate.def adds the key and scale to the row of the same name.
struct Immediate {
    std::string name, command, kind;
    int channel;
    std::string key;    // the reply's key ("IP="), from immediate.def
    double scale = 0.0; // a scaled reading's factor; 0 for a counter
};

// The query of one table of status bits: its command and the key of its reply.
struct StatusQuery {
    std::string table, command, key;
};

// The table name ties a bit to the StatusQuery of the same table; Check lowers both spellings, so
// they can be matched as plain text.
struct StatusBit {
    std::string name;
    int bit;
    std::string table;
};

// The constant is held without its QUORV_RESULT_ prefix, which the writers add. An empty message
// is allowed: ResultConstants then describes the code in other words.
struct Result {
    int code;
    std::string name, constant, message, cls;
};

// A fixed text recorded with a code in place of its row's message.
struct ResultText {
    std::string name;
    int code;
    std::string message, cls;
};

struct Field {
    std::string type, name;
    int arrayLength;  // 0 for a field that is not an array
    std::string doc;
};

struct Record {
    std::string name, doc;
    std::vector<Field> fields;
};

// The parameters reuse Param, but their role is a fixed "in" from QUORV_ARG, and JsonText leaves
// it out.
struct CallbackType {
    std::string returns, name, doc;
    std::vector<Param> params;
};

// Everything read from the tables, with the rows in table order. That order carries meaning:
// Function::section counts sections, and CheckResults compares each result with the row before it.
struct Tables {
    std::vector<Result> results;
    std::vector<ResultText> resultTexts;
    std::vector<Record> records;
    std::vector<CallbackType> callbacks;
    std::vector<Section> sections;
    std::vector<Function> functions;
    std::vector<Parameter> parameters;
    std::vector<Immediate> immediate;
    std::vector<StatusBit> statusBits;
    std::vector<StatusQuery> statusQueries;
};

// Two levels, so that an argument that is itself a macro is expanded before it is turned into
// text; a lone # would record the macro's name.
#define QUORV_STR_(x) #x
#define QUORV_STR(x) QUORV_STR_(x)
// Turns a parenthesised parameter list into a braced one: written in front of (a, b), it takes
// those parentheses as its own call and gives {a, b}. It is variadic because the commas inside
// each expanded Param{...} also separate macro arguments. An empty list gives {}, an empty vector.
#define QUORV_BRACES(...) {__VA_ARGS__}
#define QUORV_PARAM_ROW(type, name, role) Param{QUORV_STR(type), #name, role}
#define QUORV_IN(type, name) QUORV_PARAM_ROW(type, name, "in")
#define QUORV_IN_OPT(type, name) QUORV_PARAM_ROW(type, name, "in_opt")
#define QUORV_OUT(type, name) QUORV_PARAM_ROW(type, name, "out")
#define QUORV_OUT_BLOCK(type, name) QUORV_PARAM_ROW(type, name, "out_block")
#define QUORV_CALLBACK(type, name) QUORV_PARAM_ROW(type, name, "callback")
#define QUORV_CONTEXT(type, name) QUORV_PARAM_ROW(type, name, "context")
#define QUORV_IN_ARRAY(type, name) QUORV_PARAM_ROW(type, name, "in_array")
#define QUORV_OUT_ARRAY(type, name) QUORV_PARAM_ROW(type, name, "out_array")

Tables Collect() {
    Tables t;
#define QUORV_RESULT(code, name, constant, cls, message) \
    t.results.push_back(Result{code, #name, #constant, message, #cls});
#define QUORV_RESULT_TEXT(name, code, cls, message) \
    t.resultTexts.push_back(ResultText{#name, code, message, #cls});
#include "quorv/results.def"

// The braces give each record its own r. The fields argument expands to a run of push_back
// statements on that r, and the finished record is copied into the table after them.
#define QUORV_RECORD(name, doc, fields) \
    {                                   \
        Record r{#name, doc, {}};       \
        fields t.records.push_back(r);  \
    }
// Length 0 marks a field that is not an array, so both field macros can fill the same struct.
#define QUORV_FIELD(type, name, doc) r.fields.push_back(Field{QUORV_STR(type), #name, 0, doc});
#define QUORV_FIELD_ARRAY(type, name, length, doc) \
    r.fields.push_back(Field{QUORV_STR(type), #name, length, doc});
#define QUORV_CALLBACK_TYPE(ret, name, doc, params) \
    t.callbacks.push_back(CallbackType{#ret, #name, doc, std::vector<Param> QUORV_BRACES params});
#define QUORV_ARG(type, name) QUORV_PARAM_ROW(type, name, "in")
#define QUORV_VOID
#include "quorv/records.def"

#define QUORV_VOID
#define QUORV_SECTION(title, text) t.sections.push_back(Section{title, text});
// The section is the index of the latest QUORV_SECTION row: after the third section row, functions
// get 3 - 1 = 2. A section row must therefore precede the first function, since 0 - 1 would wrap
// around to the largest size_t.
#define QUORV_FUNCTION(ret, name, result, doc, params)                                     \
    t.functions.push_back(Function{#ret, #name, #result, doc, t.sections.size() - 1,        \
                                   std::vector<Param> QUORV_BRACES params});
#define QUORV_PARAMETER(mn, readName, writeName, kind, idx, base) \
    t.parameters.push_back(Parameter{#mn, #readName, #writeName, #kind, #idx, base});
// The key and scale start empty here and are filled from immediate.def further down, so
// functions.def has to be included first.
#define QUORV_IMMEDIATE(readName, command, kind, channel) \
    t.immediate.push_back(Immediate{#readName, command, #kind, channel, "", 0.0});
#define QUORV_STATUS_ROW(name, bit, table) t.statusBits.push_back(StatusBit{#name, bit, #table});
#define QUORV_STATUS_QUERY(table, command, key) \
    t.statusQueries.push_back(StatusQuery{#table, command, key});
#include "quorv/functions.def"

    // The reply key and scale of each immediate reading, for the bindings that decode the value
    // texts of QueryNodes themselves.
    auto immediateRow = [&t](const char* name) -> Immediate* {
        // Gives a pointer into t.immediate, which stays valid because no row is added after this
        // point. A name without a row gives null, and the macros below then skip their assignment.
        for (Immediate& m : t.immediate)
            if (m.name == name) return &m;
        return nullptr;
    };
// The command argument is not used: the row already has its command from functions.def.
#define QUORV_SCALED(readName, command, replyKey, factor)          \
    if (Immediate* m = immediateRow(#readName)) {                 \
        m->key = replyKey;                                        \
        m->scale = factor;                                        \
    }
#define QUORV_SCALED_CHANNEL(readName, command, replyKey, factor) \
    QUORV_SCALED(readName, command, replyKey, factor)
// Sets the key alone; the scale stays at 0.0, which is how a counter is told from a scaled
// reading.
#define QUORV_COUNTER(readName, command, replyKey) \
    if (Immediate* m = immediateRow(#readName)) m->key = replyKey;
#include "quorv/immediate.def"
    return t;
}

// The C spelling of a type as the header writes it: single spaces, "*" right after the type.
std::string NormalType(const std::string& raw) {
    // Check compares types as text, so spellings that mean the same must become equal: "const
    // char *" gives "const char*", and "char * *" gives "char**".
    std::string out;
    for (char c : raw) {
        if (c == ' ' || c == '\t' || c == '\n') {
            // Drops leading blanks and shrinks a run of blanks to one space.
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
        } else if (c == '*') {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out.push_back('*');
        } else {
            out.push_back(c);
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The C types a function parameter, a field or a callback parameter may have, besides a
// pointer to a record and a callback type of records.def.
// A constant table built before main; the generator that cannot allocate it cannot start at all.
// NOLINTNEXTLINE(cert-err58-cpp)
const std::set<std::string> kScalarTypes = {
    "int",   "unsigned char", "char",   "double",      "void",     "int*",    "unsigned char*",
    "char*", "double*",       "char**", "const char*", "void*",    "uint64_t", "uint32_t",
    "const int*"};

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

// Quotes and escapes a text as a JSON string. The loop goes over unsigned char so that bytes from
// 0x80 up are not taken for negative values below 0x20; they pass through unchanged, which keeps
// UTF-8 text whole.
std::string Json(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "\"";
}

// A double as JSON, with the digits that give back the same double (1.0 / 3276.0 stays exact).
std::string JsonNumber(double v) {
    // The longest finite result takes 24 characters (sign, 17 digits, point, and an exponent such
    // as e-308) plus the terminator. A counter's 0.0 is written as 0.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Adds up the argument bytes as 32-bit stdcall counts them on the stack, 8 for a double and 4 for
// anything else: parameters int, double, char* give 4 + 8 + 4 = 16.
int StdcallBytes(const Function& f) {
    int bytes = 0;
    for (const Param& p : f.params) bytes += p.type == "double" ? 8 : 4;
    return bytes;
}

// NO_RESPONSE for NoResponse, IO_POINT_IN_USE for IoPointInUse.
std::string Constant(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // Each capital after the first character starts a new word, so an abbreviation in capitals
        // falls apart: IOPoint would give I_O_POINT, where IoPoint gives IO_POINT. Digits are
        // copied without an underscore.
        if (c >= 'A' && c <= 'Z' && i != 0) out.push_back('_');
        out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return out;
}

// Tests for a C identifier in ASCII: not empty, not starting with a digit, and made of letters,
// digits and underscores. CheckResults uses it to refuse a placeholder in the class column.
bool Identifier(const std::string& s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (char c : s) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

// The result codes: in ascending order, one row per code and name, the constant spelled from
// the name, a class for each, and every text for a code of a row.
bool CheckResults(const Tables& t) {
    bool ok = true;
    // Reports a problem and goes on, so one run lists the faults of all rows instead of stopping
    // at the first.
    auto fail = [&ok](const std::string& what) {
        std::cerr << "quorv_signatures: " << what << "\n";
        ok = false;
    };
    std::set<std::string> names;
    for (std::size_t i = 0; i < t.results.size(); ++i) {
        const Result& r = t.results[i];
        const std::string row = "result " + std::to_string(r.code) + " " + r.name;
        // Comparing with <= also catches a code that is used twice in a row. Each row is held
        // against its direct predecessor: in 3, 7, 5, 6 only the 5 is reported, because 6 does
        // follow 5.
        if (i != 0 && r.code <= t.results[i - 1].code) fail(row + ": not after the code before it");
        if (!names.insert(r.name).second) fail(row + ": a second row of that name");
        // The constant is typed by hand in the table, so it is compared with the one derived from
        // the name; a row NoResponse has to say NO_RESPONSE.
        if (r.constant != Constant(r.name))
            fail(row + ": the constant is QUORV_RESULT_" + r.constant + ", the name gives " +
                 Constant(r.name));
        if (!Identifier(r.cls)) fail(row + ": no exception class");
    }
    std::set<std::string> textNames;
    for (const ResultText& x : t.resultTexts) {
        const std::string row = "result text " + x.name;
        if (!textNames.insert(x.name).second) fail(row + ": a second text of that name");
        // ResultConstants finds texts by the code of a result row, so a text whose code has no row
        // would silently drop out of the header.
        bool found = false;
        for (const Result& r : t.results) found = found || r.code == x.code;
        if (!found) fail(row + ": code " + std::to_string(x.code) + " has no row");
        // Unlike a result's own message, which may be empty, an additional text has no meaning
        // without words.
        if (x.message.empty()) fail(row + ": an empty text");
        if (!Identifier(x.cls)) fail(row + ": no exception class");
    }
    return ok;
}

// Checks what the preprocessor cannot: known types, one row per name, roles that fit types.
bool Check(Tables& t) {
    // Besides checking, this rewrites the tables into their final form: normalised types,
    // lower-case kinds and table names, empty strings for absent entries. The writers rely on that
    // form, so it has to run before them. Problems are collected in ok, and the checks carry on.
    bool ok = CheckResults(t);
    // The set of known types grows while records and callback types are read, so both loops must
    // come before the one over the functions. typeNames is shared by the two, so a callback type
    // cannot take the name of a record either.
    std::set<std::string> types = kScalarTypes, typeNames;
    for (Record& r : t.records) {
        // Only the pointer form is added, so a function that takes a record by value is refused.
        types.insert(r.name + "*");
        if (!typeNames.insert(r.name).second) {
            std::cerr << "quorv_signatures: record " << r.name << " has two rows\n";
            ok = false;
        }
        for (Field& f : r.fields) {
            f.type = NormalType(f.type);
            // Fields are held against the scalar list, not the grown set, so a field cannot be a
            // record pointer or a callback type. Plain void is in that list but cannot be the type
            // of a field, hence the separate test.
            if (kScalarTypes.count(f.type) == 0 || f.type == "void" || f.arrayLength < 0) {
                std::cerr << "quorv_signatures: " << r.name << "." << f.name << ": unknown type '"
                          << f.type << "'\n";
                ok = false;
            }
        }
    }
    for (CallbackType& c : t.callbacks) {
        types.insert(c.name);
        if (!typeNames.insert(c.name).second) {
            std::cerr << "quorv_signatures: callback type " << c.name << " has two rows\n";
            ok = false;
        }
        for (Param& p : c.params) {
            p.type = NormalType(p.type);
            // As for fields, only the scalar list counts here, without plain void.
            if (kScalarTypes.count(p.type) == 0 || p.type == "void") {
                std::cerr << "quorv_signatures: " << c.name << "(" << p.name << "): unknown type '"
                          << p.type << "'\n";
                ok = false;
            }
        }
    }
    // Filled with the function names here and used again below to look up the functions that the
    // drive parameters name.
    std::set<std::string> names;
    for (Function& f : t.functions) {
        if (!names.insert(f.name).second) {
            std::cerr << "quorv_signatures: " << f.name << " has two rows\n";
            ok = false;
        }
        for (Param& p : f.params) {
            p.type = NormalType(p.type);
            if (types.count(p.type) == 0) {
                std::cerr << "quorv_signatures: " << f.name << "(" << p.name << "): unknown type '"
                          << p.type << "'\n";
                ok = false;
            }
            const bool pointer = p.type.back() == '*';
            // These roles pass data through an address or let the caller give null, so a value
            // type cannot carry them. The roles in, callback and context are not tested, as their
            // types need not end in a star.
            if ((p.role == "out" || p.role == "in_opt" || p.role == "out_block" ||
                 p.role == "in_array" || p.role == "out_array") &&
                !pointer) {
                std::cerr << "quorv_signatures: " << f.name << "(" << p.name << "): role "
                          << p.role << " needs a pointer\n";
                ok = false;
            }
        }
    }
    for (Parameter& p : t.parameters) {
        p.kind = Lower(p.kind);
        p.index = p.index == "NONE" ? "" : Lower(p.index);
        // Must come before the lookup below: a "-" left in place would be searched for as a
        // function name and reported.
        if (p.write == "-") p.write.clear();
        // Both names must belong to a function row. An empty one is passed over, so a parameter
        // without a write function is accepted.
        for (const std::string* n : {&p.read, &p.write}) {
            if (!n->empty() && names.count(*n) == 0) {
                std::cerr << "quorv_signatures: parameter " << p.mnemonic << " names " << *n
                          << ", which has no row\n";
                ok = false;
            }
        }
    }
    // The tables spell these words as macro arguments; the JSON carries them in lower case.
    for (Immediate& i : t.immediate) i.kind = Lower(i.kind);
    for (StatusBit& b : t.statusBits) b.table = Lower(b.table);
    for (StatusQuery& q : t.statusQueries) q.table = Lower(q.table);
    return ok;
}

std::string Prototype(const Function& f) {
    std::string s = "QUORV_API " + f.returns + " QUORV_CALL " + f.name + "(";
    // In C before C23, empty parentheses declare a function with unspecified parameters; void
    // makes it a real prototype without any.
    if (f.params.empty()) s += "void";
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        if (i != 0) s += ", ";
        s += f.params[i].type + " " + f.params[i].name;
    }
    return s + ");";
}

// A C comment holding text, wrapped to the header's width.
std::string Comment(const std::string& text, bool banner, const std::string& title = {}) {
    constexpr std::size_t kWidth = 96;
    std::vector<std::string> lines;
    // The title takes a line of its own and is not wrapped.
    if (banner) lines.push_back(title);
    // Reading word by word drops the line breaks and repeated blanks of the source text, so the
    // wrapping depends on the words alone.
    std::istringstream words(text);
    std::string word, line;
    while (words >> word) {
        // The 1 is the space before the word. A word longer than the limit is not split: it goes
        // on a line by itself, since an empty line accepts a word of any length.
        if (!line.empty() && line.size() + 1 + word.size() > kWidth - 3) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(line);
    std::string out;
    if (banner) {
        out += "/* " + std::string(kWidth - 3, '-') + "\n";
        for (const std::string& l : lines) out += " * " + l + "\n";
        out += " * " + std::string(kWidth - 5, '-') + " */\n";
        return out;
    }
    // With an empty text there are no lines and the result is an empty string, so no empty comment
    // appears in the header.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += (i == 0 ? "/* " : " * ") + lines[i];
        out += i + 1 == lines.size() ? " */\n" : "\n";
    }
    return out;
}

std::string Declarations(const Tables& t) {
    std::string out;
    // Walks the sections in order and picks out the functions of each, keeping their table order
    // inside the section.
    for (std::size_t s = 0; s < t.sections.size(); ++s) {
        bool any = false;
        for (const Function& f : t.functions) {
            if (f.section != s) continue;
            // The banner waits for the first function of the section, so a section without
            // functions leaves nothing in the header.
            if (!any) {
                out += '\n';
                out += Comment(t.sections[s].text, true, t.sections[s].title);
                out += '\n';
            }
            any = true;
            out += Comment(f.doc, false);
            out += Prototype(f) + "\n";
        }
    }
    return out;
}

// A comment holding text after the start of a line (lead), wrapped to the header's width with
// its continuation lines under the comment's first character.
std::string TrailingComment(const std::string& lead, const std::string& text) {
    constexpr std::size_t kWidth = 96;
    const std::string indent(lead.size(), ' ');
    std::istringstream words(text);
    std::string word, line = lead + "/*", out;
    bool empty = true;
    while (words >> word) {
        // The flag keeps the first word on the line of the declaration, however long the lead is;
        // otherwise a wide lead would be followed by a bare comment opening.
        if (!empty && line.size() + 1 + word.size() > kWidth - 3) {
            out += line + "\n";
            line = indent + " *";
        }
        line += " " + word;
        empty = false;
    }
    return out + line + " */\n";
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string ResultConstants(const Tables& t) {
    // Longest constant and code digits taken together, so that the comments of all rows start in
    // one column.
    std::size_t width = 0;
    for (const Result& r : t.results) {
        width = std::max(width, r.constant.size() + std::to_string(r.code).size());
    }
    std::string out = "enum {\n";
    for (std::size_t i = 0; i < t.results.size(); ++i) {
        const Result& r = t.results[i];
        // The last enumerator gets no comma, because C90 does not allow one before the closing
        // brace.
        std::string lead = "    QUORV_RESULT_" + r.constant + " = " + std::to_string(r.code) +
                           (i + 1 == t.results.size() ? "" : ",");
        // Pads to the comment column: 4 for the indent, 13 for QUORV_RESULT_, the shared width, 4
        // for " = " and the comma, and 2 more as a gap. With a width of 14 the longest lead has 35
        // characters and is padded to 37, so resize never cuts one off.
        lead.resize(4 + 13 + width + 4 + 1 + 1, ' ');
        // Gathers the row's message and the additional texts of its code: message A and a text B
        // named X give "A"; or "B" (X). Without a message, the first text starts the line and gets
        // no "or".
        std::string text = r.message.empty() ? "" : Quoted(r.message);
        for (const ResultText& x : t.resultTexts) {
            if (x.code != r.code) continue;
            text += (text.empty() ? "" : "; or ") + Quoted(x.message) + " (" + x.name + ")";
        }
        if (text.empty()) text = "a message of its own at each place that records it";
        out += TrailingComment(lead, text);
    }
    return out + "};\n";
}

// Type followed by name is enough for pointers, as NormalType has put the star on the type. An
// array length goes after the name and is added by the caller.
std::string Declaration(const std::string& type, const std::string& name) {
    return type + " " + name;
}

std::string RecordTypedefs(const Tables& t) {
    std::string out;
    for (const Record& r : t.records) {
        out += "\n" + Comment(r.doc, false) + "typedef struct " + r.name + " {\n";
        // Two passes: the declarations are built first to find the widest, then each is padded to
        // that width plus one space, so the field comments line up.
        std::vector<std::string> declared;
        std::size_t width = 0;
        for (const Field& f : r.fields) {
            std::string d = "    " + Declaration(f.type, f.name);
            if (f.arrayLength != 0) d.append("[").append(std::to_string(f.arrayLength)).append("]");
            declared.push_back(d + ";");
            width = std::max(width, declared.back().size());
        }
        for (std::size_t i = 0; i < r.fields.size(); ++i) {
            std::string lead = declared[i];
            lead.resize(width + 1, ' ');
            out += TrailingComment(lead, r.fields[i].doc);
        }
        out += "} " + r.name + ";\n";
    }
    constexpr std::size_t kWidth = 96;
    for (const CallbackType& c : t.callbacks) {
        // The parameters on as few lines as the width allows, each line after the first under
        // the first parameter.
        std::string line = "typedef " + c.returns + "(QUORV_CALL* " + c.name + ")(";
        const std::string indent(line.size(), ' ');
        std::string text;
        if (c.params.empty()) line += "void";
        // Each item carries its own ending, a comma or the closing ");", so the width test below
        // counts those characters too. The first parameter stays on the opening line whatever its
        // length.
        for (std::size_t i = 0; i < c.params.size(); ++i) {
            const std::string item = Declaration(c.params[i].type, c.params[i].name) +
                                     (i + 1 == c.params.size() ? ");" : ",");
            if (i != 0 && line.size() + 1 + item.size() > kWidth) {
                text += line + "\n";
                line = indent + item;
            } else {
                line += (i != 0 ? " " : "") + item;
            }
        }
        // The loop did not run here, so nothing has closed the list yet; the line ends as (void);.
        if (c.params.empty()) line += ");";
        out += "\n" + Comment(c.doc, false) + text + line + "\n";
    }
    return out;
}

// Writes the tables as JSON by hand, one array per table. The last element of each array ends
// without a comma, as JSON requires, and an empty table gives an empty array. It expects tables
// that Check has completed, since empty strings stand for null here.
std::string JsonText(const Tables& t, const std::string& version) {
    std::ostringstream o;
    o << "{\n  \"library\": \"quorv\",\n  \"version\": " << Json(version) << ",\n";
    o << "  \"functions\": [\n";
    for (std::size_t i = 0; i < t.functions.size(); ++i) {
        const Function& f = t.functions[i];
        o << "    {\"name\": " << Json(f.name) << ", \"returns\": " << Json(f.returns)
          << ", \"result\": " << Json(f.result) << ",\n     \"params\": [";
        for (std::size_t k = 0; k < f.params.size(); ++k) {
            const Param& p = f.params[k];
            o << (k == 0 ? "" : ", ") << "{\"name\": " << Json(p.name)
              << ", \"type\": " << Json(p.type) << ", \"role\": " << Json(p.role) << "}";
        }
        // The section index refers to the "sections" array written next, which keeps the same
        // order.
        o << "],\n     \"stdcall_bytes\": " << StdcallBytes(f) << ", \"section\": " << f.section
          << ", \"doc\": " << Json(f.doc) << "}" << (i + 1 == t.functions.size() ? "\n" : ",\n");
    }
    // The sections of functions.def in order: a function's "section" is its index here.
    o << "  ],\n  \"sections\": [\n";
    for (std::size_t i = 0; i < t.sections.size(); ++i) {
        o << "    {\"title\": " << Json(t.sections[i].title) << ", \"text\": "
          << Json(t.sections[i].text) << "}" << (i + 1 == t.sections.size() ? "\n" : ",\n");
    }
    o << "  ],\n  \"parameters\": [\n";
    for (std::size_t i = 0; i < t.parameters.size(); ++i) {
        const Parameter& p = t.parameters[i];
        o << "    {\"mnemonic\": " << Json(p.mnemonic) << ", \"read\": " << Json(p.read)
          << ", \"write\": " << (p.write.empty() ? "null" : Json(p.write))
          << ", \"kind\": " << Json(p.kind)
          << ", \"index\": " << (p.index.empty() ? "null" : Json(p.index))
          << ", \"base\": " << p.base << "}" << (i + 1 == t.parameters.size() ? "\n" : ",\n");
    }
    o << "  ],\n  \"immediate\": [\n";
    for (std::size_t i = 0; i < t.immediate.size(); ++i) {
        const Immediate& m = t.immediate[i];
        // The channel column is a number in the table but becomes true or false here; any value
        // other than 0 counts as true.
        o << "    {\"name\": " << Json(m.name) << ", \"command\": " << Json(m.command)
          << ", \"kind\": " << Json(m.kind) << ", \"channel\": "
          << (m.channel != 0 ? "true" : "false") << ", \"key\": " << Json(m.key)
          << ", \"scale\": " << JsonNumber(m.scale) << "}"
          << (i + 1 == t.immediate.size() ? "\n" : ",\n");
    }
    o << "  ],\n  \"status_bits\": [\n";
    for (std::size_t i = 0; i < t.statusBits.size(); ++i) {
        const StatusBit& b = t.statusBits[i];
        o << "    {\"name\": " << Json(b.name) << ", \"bit\": " << b.bit
          << ", \"table\": " << Json(b.table) << "}"
          << (i + 1 == t.statusBits.size() ? "\n" : ",\n");
    }
    o << "  ],\n  \"status_queries\": [\n";
    for (std::size_t i = 0; i < t.statusQueries.size(); ++i) {
        const StatusQuery& q = t.statusQueries[i];
        o << "    {\"table\": " << Json(q.table) << ", \"command\": " << Json(q.command)
          << ", \"key\": " << Json(q.key) << "}"
          << (i + 1 == t.statusQueries.size() ? "\n" : ",\n");
    }
    o << "  ],\n  \"results\": [\n";
    for (std::size_t i = 0; i < t.results.size(); ++i) {
        const Result& r = t.results[i];
        // The constant is given in full, with the prefix, so a binding can use it as the C header
        // spells it.
        o << "    {\"code\": " << r.code << ", \"name\": " << Json(r.name)
          << ", \"constant\": " << Json("QUORV_RESULT_" + r.constant)
          << ", \"message\": " << Json(r.message) << ", \"class\": " << Json(r.cls) << "}"
          << (i + 1 == t.results.size() ? "\n" : ",\n");
    }
    o << "  ],\n  \"result_texts\": [\n";
    for (std::size_t i = 0; i < t.resultTexts.size(); ++i) {
        const ResultText& x = t.resultTexts[i];
        o << "    {\"code\": " << x.code << ", \"name\": " << Json(x.name)
          << ", \"message\": " << Json(x.message) << ", \"class\": " << Json(x.cls) << "}"
          << (i + 1 == t.resultTexts.size() ? "\n" : ",\n");
    }
    o << "  ],\n  \"records\": [\n";
    for (std::size_t i = 0; i < t.records.size(); ++i) {
        const Record& r = t.records[i];
        o << "    {\"name\": " << Json(r.name) << ", \"doc\": " << Json(r.doc)
          << ",\n     \"fields\": [";
        for (std::size_t k = 0; k < r.fields.size(); ++k) {
            const Field& f = r.fields[k];
            // A field that is not an array has null as its length, not 0.
            o << (k == 0 ? "" : ",\n                ") << "{\"name\": " << Json(f.name)
              << ", \"type\": " << Json(f.type) << ", \"array_length\": "
              << (f.arrayLength != 0 ? std::to_string(f.arrayLength) : "null")
              << ", \"doc\": " << Json(f.doc) << "}";
        }
        o << "]}" << (i + 1 == t.records.size() ? "\n" : ",\n");
    }
    o << "  ],\n  \"callbacks\": [\n";
    for (std::size_t i = 0; i < t.callbacks.size(); ++i) {
        const CallbackType& c = t.callbacks[i];
        o << "    {\"name\": " << Json(c.name) << ", \"returns\": " << Json(c.returns)
          << ",\n     \"params\": [";
        for (std::size_t k = 0; k < c.params.size(); ++k) {
            const Param& p = c.params[k];
            o << (k == 0 ? "" : ", ") << "{\"name\": " << Json(p.name)
              << ", \"type\": " << Json(p.type) << "}";
        }
        o << "],\n     \"doc\": " << Json(c.doc) << "}"
          << (i + 1 == t.callbacks.size() ? "\n" : ",\n");
    }
    o << "  ]\n}\n";
    return o.str();
}

// Binary mode keeps "\n" as written on Windows as well, so the output is the same on each
// platform.
bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closing before the test flushes the buffer, so a failure that shows up only then, such as a
    // full disk, is still reported. A path that could not be opened ends up in the same message.
    out.close();
    if (!out) std::cerr << "quorv_signatures: cannot write " << path << "\n";
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    // The program name and four arguments. Wrong usage exits with 2, a failed check, read or write
    // with 1.
    if (argc != 5) {
        std::cerr << "usage: quorv_signatures VERSION HEADER OUT_JSON OUT_HEADER\n";
        return 2;
    }
    Tables tables = Collect();
    // Has to come before any text is generated, because it also brings the tables into the form
    // the writers expect. A failure ends the run before either output file is touched.
    if (!Check(tables)) return 1;

    // Read as binary, so the marker lines have to match byte for byte, including a plain "\n" at
    // their end.
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::cerr << "quorv_signatures: cannot read " << argv[2] << "\n";
        return 1;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string plain = buffer.str();
    // Each table's expansion in the reference header, between its two marker lines, and what
    // replaces it in the installed header.
    const struct {
        const char* table;
        const char* file;
        std::string text;
    } expansions[] = {
        {"RESULT", "result", ResultConstants(tables)},
        {"RECORD", "record", RecordTypedefs(tables)},
        {"FUNCTION", "function", Declarations(tables)},
    };
    // Each round searches the text left by the round before it, so the positions are found anew
    // after every replacement.
    for (const auto& x : expansions) {
        const std::string begin = std::string("/* BEGIN ") + x.table + " TABLE */\n";
        const std::string end = std::string("/* END ") + x.table + " TABLE */\n";
        const std::size_t from = plain.find(begin), to = plain.find(end);
        // Both markers must be there and in this order; a header that lacks one stops the run
        // instead of being installed with a table left unexpanded.
        if (from == std::string::npos || to == std::string::npos || to < from) {
            std::cerr << "quorv_signatures: " << argv[2] << " has no " << x.file
                      << " table to expand\n";
            return 1;
        }
        // Replaces the stretch from the first character of the BEGIN line through the end of the
        // END line, so the markers themselves do not reach the installed header. The file name is
        // built from the singular: "result" gives results.def.
        plain = plain.substr(0, from) + "/* Written out from the " + x.file + " table quorv/" +
                x.file + "s.def when the library is built. */\n" + x.text +
                plain.substr(to + end.size());
    }

    // The header is written only after the JSON has succeeded; if either write fails, the exit
    // code is 1.
    return WriteFile(argv[3], JsonText(tables, argv[1])) && WriteFile(argv[4], plain) ? 0 : 1;
}

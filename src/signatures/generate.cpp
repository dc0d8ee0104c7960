// Writes the signature data of every export, from the same tables that generate the exports:
//
//   quorv_signatures VERSION HEADER OUT_JSON OUT_HEADER
//
// OUT_JSON is the description that bindings read (functions with their C types and the role
// of each parameter, the drive parameters with their kinds, the immediate readings, the status
// and alarm bits). OUT_HEADER is HEADER with the expansion of the function table replaced by the
// declarations written out, each with its description: the header that is installed.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Param {
    std::string type;
    std::string name;
    std::string role;
};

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

struct Parameter {
    std::string mnemonic, read, write, kind, index;
    int base;
};

struct Immediate {
    std::string name, command, kind;
    int channel;
};

struct StatusBit {
    std::string name;
    int bit;
    std::string table;
};

struct Tables {
    std::vector<Section> sections;
    std::vector<Function> functions;
    std::vector<Parameter> parameters;
    std::vector<Immediate> immediate;
    std::vector<StatusBit> statusBits;
};

#define QUORV_STR_(x) #x
#define QUORV_STR(x) QUORV_STR_(x)
#define QUORV_BRACES(...) {__VA_ARGS__}
#define QUORV_PARAM_ROW(type, name, role) Param{QUORV_STR(type), #name, role}
#define QUORV_IN(type, name) QUORV_PARAM_ROW(type, name, "in")
#define QUORV_IN_OPT(type, name) QUORV_PARAM_ROW(type, name, "in_opt")
#define QUORV_OUT(type, name) QUORV_PARAM_ROW(type, name, "out")
#define QUORV_OUT_BLOCK(type, name) QUORV_PARAM_ROW(type, name, "out_block")
#define QUORV_CALLBACK(type, name) QUORV_PARAM_ROW(type, name, "callback")
#define QUORV_CONTEXT(type, name) QUORV_PARAM_ROW(type, name, "context")
#define QUORV_VOID

Tables Collect() {
    Tables t;
#define QUORV_SECTION(title, text) t.sections.push_back(Section{title, text});
#define QUORV_FUNCTION(ret, name, result, doc, params)                                     \
    t.functions.push_back(Function{#ret, #name, #result, doc, t.sections.size() - 1,        \
                                   std::vector<Param> QUORV_BRACES params});
#define QUORV_PARAMETER(mn, readName, writeName, kind, idx, base) \
    t.parameters.push_back(Parameter{#mn, #readName, #writeName, #kind, #idx, base});
#define QUORV_IMMEDIATE(readName, command, kind, channel) \
    t.immediate.push_back(Immediate{#readName, command, #kind, channel});
#define QUORV_STATUS_ROW(name, bit, table) t.statusBits.push_back(StatusBit{#name, bit, #table});
#include "quorv/functions.def"
    return t;
}

// The C spelling of a type as the header writes it: single spaces, "*" right after the type.
std::string NormalType(const std::string& raw) {
    std::string out;
    for (char c : raw) {
        if (c == ' ' || c == '\t' || c == '\n') {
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

const std::set<std::string> kTypes = {
    "int",         "unsigned char", "char",       "double",        "void",
    "int*",        "unsigned char*", "char*",     "double*",       "const char*",
    "char**",      "void*",         "ErrorInfo*", "CommandData*",  "QuorvDataEvent",
    "QuorvTraceCallback"};

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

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

int StdcallBytes(const Function& f) {
    int bytes = 0;
    for (const Param& p : f.params) bytes += p.type == "double" ? 8 : 4;
    return bytes;
}

// Checks what the preprocessor cannot: known types, one row per name, roles that fit types.
bool Check(Tables& t) {
    bool ok = true;
    std::set<std::string> names;
    for (Function& f : t.functions) {
        if (!names.insert(f.name).second) {
            std::cerr << "quorv_signatures: " << f.name << " has two rows\n";
            ok = false;
        }
        for (Param& p : f.params) {
            p.type = NormalType(p.type);
            if (kTypes.count(p.type) == 0) {
                std::cerr << "quorv_signatures: " << f.name << "(" << p.name << "): unknown type '"
                          << p.type << "'\n";
                ok = false;
            }
            const bool pointer = p.type.back() == '*';
            if ((p.role == "out" || p.role == "in_opt" || p.role == "out_block") && !pointer) {
                std::cerr << "quorv_signatures: " << f.name << "(" << p.name << "): role "
                          << p.role << " needs a pointer\n";
                ok = false;
            }
        }
    }
    for (Parameter& p : t.parameters) {
        p.kind = Lower(p.kind);
        p.index = p.index == "NONE" ? "" : Lower(p.index);
        if (p.write == "-") p.write.clear();
        for (const std::string* n : {&p.read, &p.write}) {
            if (!n->empty() && names.count(*n) == 0) {
                std::cerr << "quorv_signatures: parameter " << p.mnemonic << " names " << *n
                          << ", which has no row\n";
                ok = false;
            }
        }
    }
    for (Immediate& i : t.immediate) i.kind = Lower(i.kind);
    for (StatusBit& b : t.statusBits) b.table = Lower(b.table);
    return ok;
}

std::string Prototype(const Function& f) {
    std::string s = "QUORV_API " + f.returns + " QUORV_CALL " + f.name + "(";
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
    if (banner) lines.push_back(title);
    std::istringstream words(text);
    std::string word, line;
    while (words >> word) {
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
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += (i == 0 ? "/* " : " * ") + lines[i];
        out += i + 1 == lines.size() ? " */\n" : "\n";
    }
    return out;
}

std::string Declarations(const Tables& t) {
    std::string out;
    for (std::size_t s = 0; s < t.sections.size(); ++s) {
        bool any = false;
        for (const Function& f : t.functions) {
            if (f.section != s) continue;
            if (!any) out += "\n" + Comment(t.sections[s].text, true, t.sections[s].title) + "\n";
            any = true;
            out += Comment(f.doc, false);
            out += Prototype(f) + "\n";
        }
    }
    return out;
}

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
        o << "],\n     \"stdcall_bytes\": " << StdcallBytes(f) << ", \"doc\": " << Json(f.doc)
          << "}" << (i + 1 == t.functions.size() ? "\n" : ",\n");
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
        o << "    {\"name\": " << Json(m.name) << ", \"command\": " << Json(m.command)
          << ", \"kind\": " << Json(m.kind) << ", \"channel\": "
          << (m.channel != 0 ? "true" : "false") << "}"
          << (i + 1 == t.immediate.size() ? "\n" : ",\n");
    }
    o << "  ],\n  \"status_bits\": [\n";
    for (std::size_t i = 0; i < t.statusBits.size(); ++i) {
        const StatusBit& b = t.statusBits[i];
        o << "    {\"name\": " << Json(b.name) << ", \"bit\": " << b.bit
          << ", \"table\": " << Json(b.table) << "}"
          << (i + 1 == t.statusBits.size() ? "\n" : ",\n");
    }
    o << "  ]\n}\n";
    return o.str();
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) std::cerr << "quorv_signatures: cannot write " << path << "\n";
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: quorv_signatures VERSION HEADER OUT_JSON OUT_HEADER\n";
        return 2;
    }
    Tables tables = Collect();
    if (!Check(tables)) return 1;

    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::cerr << "quorv_signatures: cannot read " << argv[2] << "\n";
        return 1;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string header = buffer.str();
    const std::string begin = "/* BEGIN FUNCTION TABLE */\n", end = "/* END FUNCTION TABLE */\n";
    const std::size_t from = header.find(begin), to = header.find(end);
    if (from == std::string::npos || to == std::string::npos || to < from) {
        std::cerr << "quorv_signatures: " << argv[2] << " has no function table to expand\n";
        return 1;
    }
    const std::string plain =
        header.substr(0, from) +
        "/* The declarations below are written out from the function table quorv/functions.def\n"
        " * when the library is built. */\n" +
        Declarations(tables) + header.substr(to + end.size());

    return WriteFile(argv[3], JsonText(tables, argv[1])) && WriteFile(argv[4], plain) ? 0 : 1;
}

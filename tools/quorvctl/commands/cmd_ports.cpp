// ports: the serial ports of the system, from ListSerialPorts, as a table or as JSON.
#include <QuorvLib.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "port_names.h"

namespace quorvctl {
namespace {

// The fields of one line of the listing, in the order the library gives them.
constexpr const char* kFieldNames[] = {"device", "alias",  "description", "manufacturer",
                                       "vid_pid", "serial_number", "driver", "latency_ms"};
// The length follows the name table, and ReadPorts cuts or pads each row to it, so one index
// serves both a row and its JSON key. A field added by the library needs its name here, in the
// same position.
constexpr std::size_t kFields = std::size(kFieldNames);

// Gives one row per line of the library's text, the tab-separated fields in the order of
// kFieldNames. A system without ports gives an empty list, while a failed call throws, so the two
// stay apart for the printing functions.
std::vector<std::vector<std::string>> ReadPorts() {
    char* block = nullptr;
    const int result = ListSerialPorts(&block);
    // The text is copied and the buffer released before the result is tested, so the throw below
    // leaks nothing. A null block becomes empty text, as std::string must not be built from a null
    // pointer.
    const std::string text = block != nullptr ? block : "";
    FreeBuffer(block);
    if (result != 1) throw DriveFailure("ListSerialPorts failed: the system's list of serial ports cannot be read");
    std::vector<std::vector<std::string>> ports;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        // Empty fields are kept, because the position of a field is its meaning: "a\t\tb" gives
        // "a", "" and "b". Skipping the empty one would move every later value under a wrong name.
        for (;;) {
            const std::size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        // A short line is filled up with empty strings and a long one loses its extra fields, so
        // the fixed indexes up to port[7] in the printing code stay in range.
        fields.resize(kFields);
        ports.push_back(std::move(fields));
    }
    return ports;
}

// Quotes a text for JSON. Bytes from 0x20 up, other than the quote and the backslash, pass
// unchanged, which keeps multi-byte UTF-8 characters whole.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a byte such as 0xC3 is negative and would count as a control
        // character below 0x20 without this cast.
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", b);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void PrintJson(const std::vector<std::vector<std::string>>& ports) {
    std::printf("[");
    for (std::size_t p = 0; p < ports.size(); ++p) {
        std::printf("%s\n  {", p == 0 ? "" : ",");
        for (std::size_t f = 0; f < kFields; ++f) {
            const std::string& value = ports[p][f];
            // The latency timer is a number (or null).
            const bool number = f == kFields - 1 && value.find_first_not_of("0123456789") == std::string::npos;
            // The test for empty must come first: a search in an empty string finds no non-digit
            // either, so an unknown latency also counts as a number and would print nothing after
            // the colon. "16" prints as a bare 16, "" as null.
            const std::string json = value.empty() ? "null" : number ? value : JsonString(value);
            std::printf("%s\"%s\": %s", f == 0 ? "" : ", ", kFieldNames[f], json.c_str());
        }
        std::printf("}");
    }
    std::printf("%s]\n", ports.empty() ? "" : "\n");
}

void PrintTable(const std::vector<std::vector<std::string>>& ports, const Terminal& t) {
    if (ports.empty()) {
        std::printf("no serial ports found\n");
        return;
    }
    const std::map<std::string, std::string> friendly = FriendlyPortNames();
    for (const auto& port : ports) {
        // The name the system's own tools show, where it keeps one (Windows: Device Manager's).
        const auto named = friendly.find(port[1]);
        // The system's friendly name, looked up by alias, wins over the library's description; the
        // placeholder stands in when both are missing.
        std::string what = named != friendly.end() ? named->second : port[2].empty() ? "(no description)" : port[2];
        if (!port[3].empty()) what += ", " + port[3];
        std::printf("%s  %s\n", t.Paint(port[0], Colour::Bold).c_str(), what.c_str());
        std::string details;
        // Appends to details and leaves out unknown values with their labels, so a port with only
        // a driver and a latency of 16 shows "driver NAME  latency 16 ms", without a gap at the
        // front.
        const auto add = [&](const char* label, const std::string& value, const char* unit = "") {
            if (value.empty()) return;
            details += (details.empty() ? "" : "  ") + std::string(label) + " " + value + unit;
        };
        add("usb", port[4]);
        add("serial", port[5]);
        add("driver", port[6]);
        add("latency", port[7], " ms");
        if (!details.empty()) std::printf("    %s\n", details.c_str());
        if (!port[1].empty()) std::printf("    alias %s\n", port[1].c_str());
    }
}

}  // namespace

static Action PreparePorts(const Invocation& inv) {
    const bool json = inv.Has("json");
    return [json](Context& ctx) {
        const auto ports = ReadPorts();
        if (json) {
            PrintJson(ports);
        } else {
            PrintTable(ports, ctx.terminal);
        }
        return kExitOk;
    };
}

// The entry of the table of commands (commands.def): the name, the usage, the help page, the
// options and the operands.
constexpr std::array kPortsOptions{
    OptionSpec{"json", ArgumentKind::None, "", "print the list as JSON, one object per port"},
};

// With Needs::Nothing the context may hold no session, so the action must keep to ctx.terminal and
// not call ctx.Line().
const CommandSpec kPortsCommand{
    "ports", "ports [--json]", "list the serial ports of this computer",
    "Lists the serial ports that the system has (ListSerialPorts), without opening any: the\n"
    "device path to give --device, a stable alias (/dev/serial/by-id/... on Linux), the\n"
    "product and manufacturer, the USB vendor and product id, the serial number, the driver\n"
    "and the adapter's latency timer where the system shows it. --json prints the same\n"
    "fields as JSON (device, alias, description, manufacturer, vid_pid, serial_number,\n"
    "driver, latency_ms; null where unknown).\n"
    "\n"
    "  quorvctl ports\n",
    kPortsOptions, 0, 0, Needs::Nothing, &PreparePorts};

}  // namespace quorvctl

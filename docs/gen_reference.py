#!/usr/bin/env python3
"""Writes the reference pages of the documentation from the signature data (exports.json).

    gen_reference.py EXPORTS_JSON OUT_DIR

OUT_DIR receives functions.rst and functions/*.rst (one entry per export, a page for each
section of the function table), parameters.rst (every drive parameter and immediate reading), results.rst (every result
code). Nothing here names an export: every entry comes from a row
of the data, and the texts that describe a family are said once per family below.
"""
import json
import os
import re
import sys

# What each result code means for a host, and what to look at first. Keyed by the code's name
# in the result table; a code of the table without a row here still gets its entry (message and
# class), and the test of the reference reports it.
RESULT_NOTES = {
    "CommandTimedOut": ("The drive answered ?1: the command did not complete in the drive.",
                        "The drive's own state (a move that cannot finish, a wait that never "
                        "ends). The library's lock time-out is code 1 as well, with the text "
                        "\"Waiting for thread process time out.\": see below."),
    "ParameterTooLong": ("The drive answered ?2.", "The value written: too many digits."),
    "TooFewParameters": ("The drive answered ?3.", "The command needs more arguments."),
    "TooManyParameters": ("The drive answered ?4.", "The command takes fewer arguments."),
    "ParameterOutOfRange": ("The drive answered ?5.",
                            "The value against the range the drive allows for the parameter."),
    "QueueFull": ("The drive answered ?6: its command buffer is full.",
                  "Wait until buffered commands have run (ReadBufferStatus)."),
    "CannotProcess": ("The drive answered ?7.", "Whether the command is allowed in the drive's "
                      "present mode (enabled, moving, in alarm)."),
    "ProgramRunning": ("The drive answered ?8: a stored program is running.",
                       "Stop the program before sending the command."),
    "BadPassword": ("The drive answered ?9.", "The password of the drive."),
    "CommPortError": ("The drive answered ?10 (a communication error in the drive), or the line "
                      "itself failed: the device has gone (an unplugged USB adapter, a closed "
                      "pty) or the serial server's connection was lost.",
                      "The cable and adapter; for a serial server, the network and the server. "
                      "Close and Open the port again after a lost device."),
    "BadCharacter": ("The drive answered ?11: it received a character it does not take.",
                     "Baud rate and framing (8N1) of both sides, noise on the line, the "
                     "command text."),
    "IoPointInUse": ("The drive answered ?12 (Omni I/O drives).",
                     "The I/O point's use by the present command mode."),
    "IoPointWrongUse": ("The drive answered ?13 (Omni I/O drives).",
                        "Whether the point is configured as input or output."),
    "OpenFailed": ("Open could not open the device: missing, in use, the rate refused, already "
                   "open in this library, or 255 ports open.",
                   "GetOpenFailure (quorvctl prints it): the device path tried and the system's "
                   "reason. Permissions (the dialout group), another program holding the port, "
                   "the device path bound with SetPortDevicePath."),
    "PortNotOpen": ("A drive operation on a port number that is not open.",
                    "Open's result; the port number used."),
    "NoResponse": ("No reply byte arrived within the execute time-out.",
                   "Baud rate, wiring (TX/RX, A/B on RS-485), the node's address character, "
                   "the drive's power, the execute time-out (SetExecuteTimeOut); on a two-wire "
                   "line with an echoing adapter, SetEchoSuppression."),
    "IncorrectResponse": ("A reply arrived that is not the one the command awaits (no CR at the "
                          "end, a single character, no value after the reply key), or "
                          "WritePowerupBaudRate was given a code outside 1..5.",
                          "Another node answering on a multi-drop line (SetStrictAddressing), "
                          "echo bytes (SetEchoSuppression), the drive's protocol setting "
                          "(SetCommParam)."),
    "ChecksumError": ("The reply's checksum did not match, or a reply that announced a checksum "
                      "did not complete.", "Noise on the line, the baud rate, the execute "
                      "time-out (too short for the reply)."),
    "CommandEmpty": ("A command text was empty.", "The text passed to the raw commands."),
    "InvalidArgument": ("An argument refused before anything was sent: a command text with a CR "
                        "anywhere but at its very end, or a real value that is NaN, infinite or "
                        "whose number text is longer than QUORV_MAX_NUMBER_TEXT (20) characters.",
                        "The text passed to the raw commands or a character argument; the real "
                        "value (the command text recorded shows it as printed)."),
    "DriveBusy": ("The drive answered \"*\": it took the command into its buffer but is busy.",
                  "Retry after the running command; ReadBufferStatus."),
    "NodeQuarantined": ("The node had timed out as many times in a row as SetNodeQuarantine "
                        "allows, so the call was refused at once, without touching the line; "
                        "one call per probe interval still goes to the drive, and any verified "
                        "answer lifts the quarantine.",
                        "The node's power and wiring (GetNodeCounters: its time-outs), "
                        "IsNodeQuarantined, the probe interval of SetNodeQuarantine."),
    "InvalidNodeId": ("A node number outside 1..32 where a mapping is asked or set; the "
                      "message names the node.", "The node number."),
    "InvalidNodeMapping": ("An address character that is not allowed or already taken; the "
                           "message names the character.", "The mapping text: 1..32 distinct "
                           "characters of the allowed set."),
    "UnknownException": ("A failure that escaped the library's own handling (out of memory, "
                         "for one); recorded with the text \"Unknown exception.\".",
                         "The host's memory; report it with the trace of the call."),
}

# Sections whose exports run transactions on the line, keyed by the section's title.
TRANSACTION_SECTIONS = {
    "Parameter exports", "Indexed, Omni I/O and ZSeries variants", "Immediate readings",
    "Identity and special reads", "Motion command builders", "Composite motion operations",
    "Program, register, I/O and wait commands beyond the table above",
    "Status and alarm queries", "Action commands",
}
TRANSACTION_EXPORTS = {"SetCommParam", "SendQuorvCommand", "ExecuteQuorvCommand"}


def snake(name):
    s = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1_\2", name)
    s = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", s)
    return s.lower()


def strip(prefix, name):
    return name[len(prefix):] if name.startswith(prefix) else name


def prototype(f):
    params = ", ".join(p["type"] + " " + p["name"] for p in f["params"]) or "void"
    return "%s %s(%s)" % (f["returns"], f["name"], params)


def text(s):
    """A description of the tables as reStructuredText: its characters stand as they are."""
    return re.sub(r"([\\*`|_])", r"\\\1", s)


def param_anchor(p):
    """The label of a parameter's entry (an Omni I/O pair shares its mnemonic with a plain
    parameter, an indexed one may too)."""
    return "param-" + p["mnemonic"] + ("-" + p["index"] if p["index"] else "") + \
        ("-omni" if p["kind"] == "omni" else "")


def literal(text):
    return "``%s``" % text if text else '""'


KIND_TEXT = {
    "byte": "unsigned 8-bit", "int": "signed 32-bit", "flag": "flag (written 1/0, read as 1 "
    "only for 1)", "real": "real (written with three decimals)", "omni": "Omni I/O pair",
    "direction": "direction (a number and a letter)",
}
WRITE_FORMAT = {
    "byte": "<value>", "int": "<value>", "flag": "1 or 0", "real": "<value with three decimals>",
    "omni": "<first><second>", "direction": "<number><letter>",
}
STATUS_TABLES = {
    # table: (query, Python flags class and member prefix, .NET enum)
    "status": ("SC", "StatusFlags", "Is", "Status"),
    "alarm": ("AL", "AlarmFlags", "IsInAlarm", "Alarm"),
    "alarm1": ("AL1", "Alarm1Flags", "IsInAlarm", "ChannelAlarm"),
}


def describe(data):
    """The wire text, reply and binding names of each export that a family row describes."""
    info = {}
    for p in data["parameters"]:
        idx = "<index>" if p["index"] else ""
        attr = snake(strip("Read", p["read"]))
        member = strip("Read", p["read"])
        py = "``Drive.%s``%s" % (attr, " (``drive.%s[index]``)" % attr if p["index"] else "")
        net = "``Drive.%s``%s" % (member, " (``drive.%s[index]``)" % member if p["index"] else "")
        base = {0: "automatic (0x.. hexadecimal, 0.. octal)", 10: "decimal", 2: "binary",
                16: "hexadecimal"}.get(p["base"], str(p["base"]))
        info[p["read"]] = {
            "sends": literal(p["mnemonic"] + idx),
            "reply": "%s and the value (%s)" % (literal(p["mnemonic"] + idx + "="), base),
            "py": py, "net": net, "param": p}
        if p["write"]:
            info[p["write"]] = {
                "sends": literal(p["mnemonic"] + idx + WRITE_FORMAT[p["kind"]]),
                "reply": "``%`` (accepted)", "py": py + " (assignment)",
                "net": net + " (setter)", "param": p}
    for m in data["immediate"]:
        cmd = m["command"] + ("<channel>" if m["channel"] else "")
        attr = snake(strip("Read", m["name"]))
        info[m["name"]] = {
            "sends": literal(cmd),
            "reply": "%s and the value (hexadecimal%s)" % (
                literal(m["command"][:2] + "="),
                ", scaled to the reading's unit" if m["kind"] == "real" else ", 32-bit counter"),
            "py": "``Drive.%s``" % attr, "net": "``Drive.%s``" % strip("Read", m["name"])}
    for b in data["status_bits"]:
        query, pycls, prefix, netenum = STATUS_TABLES[b["table"]]
        info[b["name"]] = {
            "sends": literal(query),
            "reply": "%s and the code (hexadecimal); the result is bit %d" % (
                literal("AL=" if query.startswith("AL") else query + "="), b["bit"]),
            "py": "``quorv.%s.%s``" % (pycls, snake(strip(prefix, b["name"])).upper()),
            "net": "``Quorv.%s.%s``" % (netenum, strip(prefix, b["name"]))}
    return info


def failures(f, section, results):
    """What a failed call records, from the kind of export."""
    by_name = {r["name"]: r for r in results}

    def ref(name):
        r = by_name[name]
        return ":ref:`%d <result-%d>`" % (r["code"], r["code"])
    if section in TRANSACTION_SECTIONS or f["name"] in TRANSACTION_EXPORTS:
        if f["name"] in ("SendQuorvCommand", "SetCommParam"):
            return ("%s when the port is not open, code 1 when the library lock was not free "
                    "within 500 ms, %s when a frame cannot be written (the device has gone). "
                    "No reply is read." % (ref("PortNotOpen"), ref("CommPortError")))
        reads = any(p["role"] in ("out", "out_block") for p in f["params"])
        parts = ["%s when the port is not open" % ref("PortNotOpen"),
                 "code 1 (\"Waiting for thread process time out.\") when the library lock was "
                 "not free within 500 ms",
                 "%s when no reply came within the execute time-out" % ref("NoResponse"),
                 "%s for a reply whose checksum is wrong" % ref("ChecksumError"),
                 "%s when the drive answers ``*``" % ref("DriveBusy"),
                 "%s at once, nothing sent, when the node is set aside (SetNodeQuarantine)"
                 % ref("NodeQuarantined"),
                 "the drive's code 1..13 when it answers ``?N``",
                 "%s when the line fails" % ref("CommPortError")]
        parts.insert(4, "%s for a reply that is not the one awaited%s" % (
            ref("IncorrectResponse"), " (no value after the reply key)" if reads else ""))
        text = "; ".join(parts) + "."
        if section == "Composite motion operations":
            text += " The series stops at the first failed step, whose command text is recorded."
        else:
            text += (" The code is recorded with the command text (101 of some writes with an "
                     "empty text).")
        return text
    return ("As its description says (it runs no transaction on the line; see the description "
            "for what it records).")


def lock_note(f, section):
    if section in TRANSACTION_SECTIONS or f["name"] in TRANSACTION_EXPORTS:
        return ("Takes the library lock for its transaction (waits at most 500 ms); safe to call "
                "from any thread. The error goes into the library-wide record and the calling "
                "thread's own (GetThreadErrorInfo).")
    return "Runs no transaction; see the description."


def heading(text, char):
    return "%s\n%s\n\n" % (text, char * len(text))


def indent(text, n=3):
    return "\n".join((" " * n + line) if line else "" for line in text.splitlines())


def write_functions(data, out):
    info = describe(data)
    sections = data["sections"]
    head = [".. This file is generated from exports.json by docs/gen_reference.py.\n\n",
             ".. _reference-functions:\n\n", heading("Functions", "="),
             "Every export of the library, grouped as the function table groups them. Each "
             "entry gives the C prototype, the command text it builds and the reply it awaits "
             "(for the exports of a drive parameter, a reading or a status bit), what it records "
             "when it fails, the lock, and its names in Python (``quorv.lib`` holds every export "
             "as a ctypes function) and .NET (``Quorv.Interop.NativeMethods`` holds every "
             "export).\n\n", ".. toctree::\n   :maxdepth: 1\n\n"]
    os.makedirs(os.path.join(out, "functions"), exist_ok=True)
    # One page per section, in table order; an index into "sections" per function.
    for si, sec in enumerate(sections):
        funcs = [f for f in data["functions"] if f["section"] == si]
        if not funcs:
            continue
        page = "%02d-%s" % (si, re.sub(r"[^a-z0-9]+", "-", sec["title"].lower()).strip("-"))
        head.append("   functions/%s\n" % page)
        lines = [".. This file is generated from exports.json by docs/gen_reference.py.\n\n",
                 heading(sec["title"], "=")]
        if sec["text"]:
            lines.append(text(sec["text"]) + "\n\n")
        for f in funcs:
            d = info.get(f["name"], {})
            lines.append(".. _export-%s:\n\n" % f["name"])
            lines.append(heading(f["name"], "-"))
            lines.append(".. code-block:: c\n\n   %s;\n\n" % prototype(f))
            lines.append(text(f["doc"]) + "\n\n")
            rows = []
            if "sends" in d:
                rows.append(("Sends", d["sends"] + " (with the node's address character, "
                             "checksum and CR)"))
                rows.append(("Awaits", d["reply"]))
            if "param" in d:
                p = d["param"]
                rows.append(("Parameter", ":ref:`%s <%s>`, %s%s" % (
                    p["mnemonic"], param_anchor(p),
                    KIND_TEXT[p["kind"]], ", read-only" if not p["write"] else "")))
            rows.append(("Result", {"status": "1 for success, 0 for failure (or no)",
                                    "code": "1 for success, 0 or a result code",
                                    "value": "a value", "void": "none"}[f["result"]]))
            rows.append(("On failure", failures(f, sec["title"], data["results"])))
            rows.append(("Threads", lock_note(f, sec["title"])))
            py = "``quorv.lib.%s``" % f["name"]
            if "py" in d:
                py += "; " + d["py"]
            net = "``NativeMethods.%s``" % f["name"]
            if "net" in d:
                net += "; " + d["net"]
            rows.append(("Python", py))
            rows.append((".NET", net))
            lines.append(".. list-table::\n   :widths: 15 85\n\n")
            for k, v in rows:
                lines.append("   * - %s\n     - %s\n" % (k, v))
            lines.append("\n")
            params = [p for p in f["params"]]
            if params:
                lines.append("Parameters: " + ", ".join(
                    "``%s`` (%s, %s)" % (p["name"], p["type"], p["role"].replace("_", " "))
                    for p in params) + ".\n\n")
        with open(os.path.join(out, "functions", page + ".rst"), "w") as fh:
            fh.write("".join(lines))
    with open(os.path.join(out, "functions.rst"), "w") as fh:
        fh.write("".join(head))


def write_parameters(data, out):
    lines = [".. This file is generated from exports.json by docs/gen_reference.py.\n\n",
             ".. _reference-parameters:\n\n", heading("Drive parameters and readings", "="),
             "Every drive parameter of the parameter tables, by mnemonic: its kind, whether it "
             "can be written, its read and write exports and its names in the bindings "
             "(``Drive.read(\"MN\")`` and ``Drive.Read(\"MN\")`` take the mnemonic too). The "
             "tables do not carry the drive's units; the drive's manual gives them.\n\n"]
    lines.append(heading("Parameters", "-"))
    for p in data["parameters"]:
        lines.append(".. _%s:\n\n" % param_anchor(p))
        title = p["mnemonic"] + (" (indexed)" if p["index"] else "") + \
            (" (Omni I/O)" if p["kind"] == "omni" else "")
        lines.append(heading(title, "~"))
        attr = snake(strip("Read", p["read"]))
        lines.append("- kind: %s%s\n" % (KIND_TEXT[p["kind"]],
                                         ", index %s" % p["index"] if p["index"] else ""))
        lines.append("- access: %s\n" % ("read and write" if p["write"] else "read-only"))
        lines.append("- read: :ref:`%s <export-%s>`\n" % (p["read"], p["read"]))
        if p["write"]:
            lines.append("- write: :ref:`%s <export-%s>`\n" % (p["write"], p["write"]))
        lines.append("- Python: ``drive.%s``; .NET: ``drive.%s``\n\n" %
                     (attr, strip("Read", p["read"])))
    lines.append(heading("Immediate readings", "-"))
    lines.append(".. list-table::\n   :header-rows: 1\n\n   * - command\n     - export\n"
                 "     - kind\n     - Python / .NET\n")
    for m in data["immediate"]:
        lines.append("   * - ``%s%s``\n     - :ref:`%s <export-%s>`\n     - %s\n"
                     "     - ``drive.%s`` / ``drive.%s``\n" % (
                         m["command"], "<channel>" if m["channel"] else "", m["name"],
                         m["name"], "scaled real" if m["kind"] == "real" else "32-bit counter",
                         snake(strip("Read", m["name"])), strip("Read", m["name"])))
    lines.append("\n")
    with open(os.path.join(out, "parameters.rst"), "w") as fh:
        fh.write("".join(lines))


def write_results(data, out):
    texts = {}
    for t in data["result_texts"]:
        texts.setdefault(t["code"], []).append(t)
    lines = [".. This file is generated from exports.json by docs/gen_reference.py.\n\n",
             ".. _reference-results:\n\n", heading("Result codes", "="),
             "The code of ``ErrorInfo.code`` (GetLastErrorInfo, GetThreadErrorInfo): 1..13 the "
             "number of the drive's ``?N`` reply, 100 and above the library's own codes. Each "
             "has a constant ``QUORV_RESULT_...`` in QuorvLib.h and an exception class in the "
             "bindings (Python ``<Class>Error``, .NET ``<Class>Exception``).\n\n"]
    for r in data["results"]:
        lines.append(".. _result-%d:\n\n" % r["code"])
        lines.append(heading("%d %s" % (r["code"], r["name"]), "-"))
        when, check = RESULT_NOTES.get(r["name"], ("", ""))
        rows = [("Message", literal(r["message"]) if r["message"] else
                 "none of its own: the place that records it gives the message"),
                ("Constant", "``%s``" % r["constant"]),
                ("Python", "``quorv.%sError``" % r["class"]),
                (".NET", "``Quorv.%sException``" % r["class"])]
        if when:
            rows.append(("When", when))
        if check:
            rows.append(("What to check", check))
        for t in texts.get(r["code"], []):
            rows.append(("Also", "recorded with the text %s (%s): Python ``%sError``, .NET "
                         "``%sException``" % (literal(t["message"]), t["name"], t["class"],
                                               t["class"])))
        lines.append(".. list-table::\n   :widths: 20 80\n\n")
        for k, v in rows:
            lines.append("   * - %s\n     - %s\n" % (k, v))
        lines.append("\n")
    with open(os.path.join(out, "results.rst"), "w") as fh:
        fh.write("".join(lines))


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: gen_reference.py EXPORTS_JSON OUT_DIR")
    with open(sys.argv[1]) as fh:
        data = json.load(fh)
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)
    missing = [r["name"] for r in data["results"] if r["name"] not in RESULT_NOTES]
    if missing:
        sys.exit("gen_reference.py: no note for the result codes " + ", ".join(missing))
    write_functions(data, out)
    write_parameters(data, out)
    write_results(data, out)


if __name__ == "__main__":
    main()

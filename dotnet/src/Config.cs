// A drive's configuration as a file: Drive.SaveConfig, Drive.LoadConfig and Configuration.Diff,
// in the TOML text that quorvctl config writes and reads, byte for byte
// (docs/reference/config-format.rst). The parameters are the rows of the tables (Drive.Parameters);
// a load compares first, writes only what differs, reads each value back and sends SA only when
// every value arrived.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;
using System.Threading;

namespace Quorv
{
    /// <summary>One parameter of a configuration: its row, the index of an indexed one, the value
    /// (long for a byte, integer or flag parameter, double for a real, OmniPair for a pair).</summary>
    public sealed class ConfigEntry
    {
        /// <summary>The parameter's row of the tables.</summary>
        public ParameterInfo Parameter { get; private set; }
        /// <summary>The index of an indexed parameter; null otherwise.</summary>
        public int? Index { get; private set; }
        /// <summary>The value: long, double or OmniPair.</summary>
        public object Value { get; private set; }

        /// <summary>An entry of <paramref name="parameter"/> (at <paramref name="index"/>) with <paramref name="value"/>.</summary>
        public ConfigEntry(ParameterInfo parameter, int? index, object value)
        {
            if (parameter == null) throw new ArgumentNullException("parameter");
            Parameter = parameter;
            Index = index;
            Value = Configuration.Normalize(parameter, value);
        }

        /// <summary>The name in the file: "VE", "HV[1]", "AI/omni".</summary>
        public string Label { get { return Configuration.LabelOf(Parameter, Index); } }

        /// <summary>The value as the file writes it ("2.500", "-400", "[3, 1]").</summary>
        public string ValueText { get { return Configuration.TextOf(Value); } }

        /// <summary>"VE = 2.500".</summary>
        public override string ToString() { return Label + " = " + ValueText; }
    }

    /// <summary>One drive's configuration: where it came from, its identity, the parameters a load
    /// writes (in the tables' order) and the read-only ones (compared, never written).</summary>
    public sealed class DriveConfiguration
    {
        /// <summary>The node it was saved from (0: the drive without address).</summary>
        public int Node { get; set; }
        /// <summary>The model byte (ReadModelNumber).</summary>
        public byte Model { get; set; }
        /// <summary>The revision (ReadModelRevision).</summary>
        public string Revision { get; set; }
        /// <summary>The parameters a load writes.</summary>
        public List<ConfigEntry> Parameters { get; private set; }
        /// <summary>The read-only parameters.</summary>
        public List<ConfigEntry> ReadOnly { get; private set; }
        /// <summary>Comment lines written above the parameters.</summary>
        public List<string> Notes { get; private set; }

        /// <summary>An empty configuration.</summary>
        public DriveConfiguration()
        {
            Revision = "";
            Parameters = new List<ConfigEntry>();
            ReadOnly = new List<ConfigEntry>();
            Notes = new List<string>();
        }

        /// <summary>The value of a label ("VE", "HV[1]"); KeyNotFoundException without it.</summary>
        public object this[string label]
        {
            get
            {
                foreach (var e in Parameters.Concat(ReadOnly))
                    if (e.Label == label) return e.Value;
                throw new KeyNotFoundException("the configuration has no " + label);
            }
        }
    }

    /// <summary>One value two configurations do not share: the label ("model", "revision" or a
    /// parameter's), each side's value as the file writes it (null where that side has none).</summary>
    public sealed class ConfigDifference
    {
        /// <summary>The parameter's label, or "model" or "revision".</summary>
        public string Label { get; private set; }
        /// <summary>The first side's value; null when it has none.</summary>
        public string A { get; private set; }
        /// <summary>The second side's value; null when it has none.</summary>
        public string B { get; private set; }
        /// <summary>Whether the parameter is read-only.</summary>
        public bool ReadOnly { get; private set; }

        internal ConfigDifference(string label, string a, string b, bool readOnly)
        {
            Label = label;
            A = a;
            B = b;
            ReadOnly = readOnly;
        }

        /// <summary>"VE: 2.500 / 7.250".</summary>
        public override string ToString() { return Label + ": " + (A ?? "-") + " / " + (B ?? "-"); }
    }

    /// <summary>A text that is no drive configuration: the line (from 1; 0 for the text as a whole) and why.</summary>
    public sealed class ConfigFormatException : FormatException
    {
        /// <summary>The line, from 1; 0 for the text as a whole.</summary>
        public int Line { get; private set; }

        internal ConfigFormatException(int line, string message)
            : base(line > 0 ? "line " + line + ": " + message : message)
        {
            Line = line;
        }
    }

    /// <summary>A configuration file: the tool that wrote it, when (UTC), one section per drive.</summary>
    public sealed class Configuration
    {
        /// <summary>The version of the format read and written.</summary>
        public const int FormatVersion = 1;

        /// <summary>The program and its version that wrote it.</summary>
        public string Tool { get; set; }
        /// <summary>When, UTC ("2027-01-04T07:10:00Z").</summary>
        public string Saved { get; set; }
        /// <summary>The drives, one section each.</summary>
        public List<DriveConfiguration> Drives { get; private set; }

        /// <summary>An empty configuration.</summary>
        public Configuration()
        {
            Tool = "";
            Saved = "";
            Drives = new List<DriveConfiguration>();
        }

        /// <summary>The drive of a one-drive file, or the section of a line's file for the node.</summary>
        public DriveConfiguration SectionFor(int node)
        {
            if (Drives.Count == 1) return Drives[0];
            foreach (var d in Drives)
                if (d.Node == node) return d;
            throw new KeyNotFoundException("the configuration has no section of node " + node);
        }

        // ---- Rows, names, values --------------------------------------------------------------

        internal static bool InConfiguration(ParameterInfo p)
        {
            // The position counters are where the motor stands, not how the drive is set up; SD
            // reads as a byte but is written as a number and a letter.
            return p.Kind != ValueKind.Direction && p.Mnemonic != "SP" && p.Mnemonic != "EP";
        }

        internal static string LabelOf(ParameterInfo p, int? index)
        {
            string name = p.Kind == ValueKind.Omni ? p.Mnemonic + "/omni" : p.Mnemonic;
            return index.HasValue ? name + "[" + index.Value.ToString(CultureInfo.InvariantCulture) + "]" : name;
        }

        internal static object Normalize(ParameterInfo p, object value)
        {
            if (value == null) throw new ArgumentNullException("value");
            switch (p.Kind)
            {
                case ValueKind.Real: return Convert.ToDouble(value, CultureInfo.InvariantCulture);
                case ValueKind.Omni:
                    if (!(value is OmniPair)) throw new ArgumentException(p + " takes an OmniPair", "value");
                    return value;
                case ValueKind.Flag:
                    if (value is bool) return (bool)value ? 1L : 0L;
                    return Convert.ToInt64(value, CultureInfo.InvariantCulture);
                default: return Convert.ToInt64(value, CultureInfo.InvariantCulture);
            }
        }

        internal static string TextOf(object value)
        {
            if (value is OmniPair)
            {
                var pair = (OmniPair)value;
                return "[" + pair.First.ToString(CultureInfo.InvariantCulture) + ", " + pair.Second.ToString(CultureInfo.InvariantCulture) + "]";
            }
            if (value is double) return ((double)value).ToString("F3", CultureInfo.InvariantCulture);
            return Convert.ToInt64(value, CultureInfo.InvariantCulture).ToString(CultureInfo.InvariantCulture);
        }

        static int Order(ConfigEntry e) { return e.Parameter.Row; }

        static List<ConfigEntry> Sorted(IEnumerable<ConfigEntry> entries)
        {
            return entries.OrderBy(e => e.Parameter.Row).ThenBy(e => e.Index.GetValueOrDefault()).ToList();
        }

        static string ModelText(byte model)
        {
            string text = model.ToString(CultureInfo.InvariantCulture);
            return model > 0x20 && model < 0x7f ? text + " ('" + (char)model + "')" : text;
        }

        // ---- Writing --------------------------------------------------------------------------

        // A TOML basic string as quorvctl writes it: the quote and backslash escaped, every
        // character outside printable ASCII as \u00XX of the drive's byte.
        static string Quoted(string text)
        {
            var out_ = new StringBuilder("\"");
            foreach (char c in text ?? "")
            {
                int b = c & 0xff;
                if (c == '"' || c == '\\') out_.Append('\\').Append(c);
                else if (b < 0x20 || b >= 0x7f) out_.Append("\\u").Append(b.ToString("X4", CultureInfo.InvariantCulture));
                else out_.Append(c);
            }
            return out_.Append('"').ToString();
        }

        static string Key(string label)
        {
            foreach (char c in label)
                if (!(c >= 'A' && c <= 'Z' || c >= 'a' && c <= 'z' || c >= '0' && c <= '9' || c == '_' || c == '-'))
                    return "\"" + label + "\"";
            return label;
        }

        static string Bare(string export)
        {
            foreach (var prefix in new[] { "Read", "Write" })
                if (export.StartsWith(prefix, StringComparison.Ordinal)) return export.Substring(prefix.Length);
            return export;
        }

        /// <summary>The file's text, the bytes quorvctl config save writes; the same configuration
        /// always gives the same text.</summary>
        public string ToText()
        {
            var s = new StringBuilder();
            s.Append("# A drive configuration of QuorvLib, written by quorvctl config save (TOML).\n")
             .Append("# One parameter a line, as the drive gives it; quorvctl config load writes only the\n")
             .Append("# values that differ from the drive's and reads each one back.\n")
             .Append("format = ").Append(FormatVersion).Append('\n')
             .Append("tool = ").Append(Quoted(Tool)).Append('\n')
             .Append("saved = ").Append(Quoted(Saved)).Append('\n');
            foreach (var d in Drives)
            {
                s.Append("\n[[drive]]\nnode = ").Append(d.Node.ToString(CultureInfo.InvariantCulture))
                 .Append("\nmodel = ").Append(d.Model.ToString(CultureInfo.InvariantCulture));
                if (d.Model > 0x20 && d.Model < 0x7f) s.Append("  # '").Append((char)d.Model).Append('\'');
                s.Append("\nrevision = ").Append(Quoted(d.Revision)).Append('\n');
                Section(s, "parameters", d.Parameters, d.Notes);
                Section(s, "read_only", d.ReadOnly, new List<string>());
            }
            return s.ToString();
        }

        static void Section(StringBuilder s, string name, List<ConfigEntry> entries, List<string> notes)
        {
            s.Append("\n[drive.").Append(name).Append("]\n");
            foreach (var note in notes) s.Append("# ").Append(note).Append('\n');
            foreach (var e in Sorted(entries))
                s.Append(Key(e.Label)).Append(" = ").Append(e.ValueText).Append("  # ").Append(Bare(e.Parameter.ReadExport)).Append('\n');
        }

        /// <summary>Writes the file whole or not at all (PATH.part, then renamed), as quorvctl does.</summary>
        public void Save(string path)
        {
            string temporary = path + ".part";
            try
            {
                File.WriteAllBytes(temporary, Encoding.ASCII.GetBytes(ToText()));
                if (File.Exists(path)) File.Delete(path);
                File.Move(temporary, path);
            }
            catch
            {
                try { File.Delete(temporary); } catch (IOException) { }
                throw;
            }
        }

        // ---- Reading --------------------------------------------------------------------------

        /// <summary>Reads a file; ConfigFormatException (with the line) for one that is no configuration.</summary>
        public static Configuration Load(string path)
        {
            return Parse(Encoding.UTF8.GetString(File.ReadAllBytes(path)));
        }

        /// <summary>Reads a configuration's text: what quorvctl writes, and comments, blank lines
        /// and keys in any order added to it; ConfigFormatException with the line for anything else.</summary>
        public static Configuration Parse(string text)
        {
            if (text == null) throw new ArgumentNullException("text");
            var config = new Configuration();
            string section = "top";
            bool format = false, tool = false, saved = false, model = false;
            var seen = new Dictionary<string, int>();
            string[] lines = text.Split('\n');
            for (int n = 0; n < lines.Length; n++)
            {
                var r = new LineReader(lines[n].TrimEnd('\r'), n + 1);
                if (r.AtEnd()) continue;
                if (r.Take('['))
                {
                    bool array = r.Take('[');
                    string name = r.Key();
                    string sub = r.Take('.') ? r.Key() : "";
                    if (!r.Take(']') || array && !r.Take(']')) r.Fail("a table header without its closing ']'");
                    r.ExpectEnd("the table header");
                    if (array)
                    {
                        if (name != "drive" || sub != "") r.Fail("unknown array of tables; this format has [[drive]]");
                        if (!format) r.Fail("no 'format = 1' before the first [[drive]]");
                        if (!tool || !saved) r.Fail("the header lacks 'tool' or 'saved' before the first [[drive]]");
                        if (section != "top" && !model) r.Fail("the [[drive]] before has no model");
                        config.Drives.Add(new DriveConfiguration());
                        section = "drive";
                        model = false;
                        seen.Clear();
                        continue;
                    }
                    if (name != "drive" || sub != "parameters" && sub != "read_only")
                        r.Fail("unknown table '" + name + (sub == "" ? "" : "." + sub) + "'; this format has [[drive]], [drive.parameters] and [drive.read_only]");
                    if (config.Drives.Count == 0) r.Fail("[drive." + sub + "] before the first [[drive]]");
                    if (seen.ContainsKey("[" + sub)) r.Fail("[drive." + sub + "] given twice for one drive");
                    seen["[" + sub] = n + 1;
                    section = sub;
                    continue;
                }
                string key = r.Key();
                if (!r.Take('=')) r.Fail("expected NAME = VALUE");
                object value = r.Value();
                r.ExpectEnd("the value of " + key);
                string seenKey = (section == "top" ? "top." : section == "drive" ? "drive." : "param.") + key;
                switch (section)
                {
                    case "top":
                        if (key == "format")
                        {
                            if (!(value is long) || (long)value != FormatVersion) r.Fail("format " + value + " is not one this library reads (1)");
                            format = true;
                        }
                        else if (key == "tool") { config.Tool = r.TextOf(key, value); tool = true; }
                        else if (key == "saved") { config.Saved = r.TextOf(key, value); saved = true; }
                        else r.Fail("unknown key '" + key + "' in the header (format, tool, saved)");
                        break;
                    case "drive":
                        var d = config.Drives[config.Drives.Count - 1];
                        if (key == "node") d.Node = (int)r.WholeOf(key, value, 0, 255);
                        else if (key == "model") { d.Model = (byte)r.WholeOf(key, value, 0, 255); model = true; }
                        else if (key == "revision") d.Revision = r.TextOf(key, value);
                        else r.Fail("unknown key '" + key + "' of a [[drive]] (node, model, revision)");
                        break;
                    default:
                        var entry = r.EntryOf(key, value, section == "read_only");
                        seenKey = "param." + entry.Label;
                        if (seen.ContainsKey(seenKey)) r.Fail(entry.Label + " is given twice (first on line " + seen[seenKey] + ")");
                        var drive = config.Drives[config.Drives.Count - 1];
                        (section == "read_only" ? drive.ReadOnly : drive.Parameters).Add(entry);
                        break;
                }
                if (seen.ContainsKey(seenKey)) r.Fail(key + " is given twice (first on line " + seen[seenKey] + ")");
                seen[seenKey] = n + 1;
            }
            if (!format) throw new ConfigFormatException(0, "no 'format = 1': not a drive configuration");
            if (config.Drives.Count == 0) throw new ConfigFormatException(0, "no [[drive]] section: the file holds no drive");
            if (!model) throw new ConfigFormatException(0, "the last [[drive]] has no model");
            foreach (var d in config.Drives)
            {
                var p = Sorted(d.Parameters);
                var ro = Sorted(d.ReadOnly);
                d.Parameters.Clear();
                d.Parameters.AddRange(p);
                d.ReadOnly.Clear();
                d.ReadOnly.AddRange(ro);
            }
            return config;
        }

        sealed class LineReader
        {
            readonly string text;
            readonly int line;
            int at;

            public LineReader(string text, int line)
            {
                this.text = text;
                this.line = line;
            }

            public void Fail(string why) { throw new ConfigFormatException(line, why); }

            void SkipSpace()
            {
                while (at < text.Length && (text[at] == ' ' || text[at] == '\t')) at++;
            }

            public bool AtEnd()
            {
                SkipSpace();
                return at == text.Length || text[at] == '#';
            }

            public void ExpectEnd(string after)
            {
                if (!AtEnd()) Fail("unexpected '" + text.Substring(at) + "' after " + after);
            }

            public bool Take(char c)
            {
                SkipSpace();
                if (at < text.Length && text[at] == c)
                {
                    at++;
                    return true;
                }
                return false;
            }

            public string Key()
            {
                SkipSpace();
                if (at < text.Length && text[at] == '"') return String();
                int start = at;
                while (at < text.Length && (char.IsLetterOrDigit(text[at]) && text[at] < 0x80 || text[at] == '_' || text[at] == '-')) at++;
                if (at == start) Fail("expected NAME = VALUE, found '" + text + "'");
                return text.Substring(start, at - start);
            }

            string String()
            {
                at++;  // the opening quote
                var s = new StringBuilder();
                while (true)
                {
                    if (at >= text.Length) Fail("a text without its closing quote");
                    char c = text[at++];
                    if (c == '"') return s.ToString();
                    if (c < 0x20 && c != '\t' || c == 0x7f) Fail("a control character in a text (write it as \\u00XX)");
                    if (c != '\\')
                    {
                        s.Append(c);
                        continue;
                    }
                    if (at >= text.Length) Fail("a text without its closing quote");
                    char e = text[at++];
                    switch (e)
                    {
                        case '"': s.Append('"'); break;
                        case '\\': s.Append('\\'); break;
                        case 'n': s.Append('\n'); break;
                        case 't': s.Append('\t'); break;
                        case 'r': s.Append('\r'); break;
                        case 'b': s.Append('\b'); break;
                        case 'f': s.Append('\f'); break;
                        case 'u':
                            int code = 0;
                            if (at + 4 > text.Length || !int.TryParse(text.Substring(at, 4), NumberStyles.AllowHexSpecifier, CultureInfo.InvariantCulture, out code))
                                Fail("a \\u escape without four hexadecimal digits");
                            s.Append((char)code);
                            at += 4;
                            break;
                        default: Fail("an unknown escape '\\" + e + "' in a text"); break;
                    }
                }
            }

            public object Value()
            {
                SkipSpace();
                if (at == text.Length || text[at] == '#') Fail("a key without a value");
                if (text[at] == '"') return String();
                if (text[at] == '[')
                {
                    at++;
                    var items = new List<long>();
                    while (!Take(']'))
                    {
                        if (items.Count > 0 && !Take(',')) Fail("expected ',' or ']' in an array");
                        if (Take(']')) break;
                        object item = Number();
                        if (!(item is long)) Fail("an array of this format holds whole numbers only");
                        items.Add((long)item);
                    }
                    return items;
                }
                return Number();
            }

            object Number()
            {
                SkipSpace();
                int start = at;
                while (at < text.Length && "+-0123456789.".IndexOf(text[at]) >= 0) at++;
                string token = text.Substring(start, at - start);
                string digits = token.TrimStart('+', '-');
                bool signOk = token.Length - digits.Length <= 1;
                int point = digits.IndexOf('.');
                string whole = point < 0 ? digits : digits.Substring(0, point);
                string fraction = point < 0 ? "" : digits.Substring(point + 1);
                bool wholeOk = whole.Length > 0 && whole.All(char.IsDigit) && (whole.Length == 1 || whole[0] != '0');
                bool fractionOk = point < 0 || fraction.Length > 0 && fraction.All(char.IsDigit);
                bool delimited = at == text.Length || " \t#,]".IndexOf(text[at]) >= 0;
                if (!signOk || !wholeOk || !fractionOk || !delimited)
                    Fail("'" + token + (delimited ? "" : text.Substring(at, 1)) + "' is no value of this format (a whole number, a decimal number as 2.500, a \"text\" or [A, B])");
                if (point >= 0) return double.Parse(token, NumberStyles.Float, CultureInfo.InvariantCulture);
                long number;
                if (!long.TryParse(token, NumberStyles.AllowLeadingSign, CultureInfo.InvariantCulture, out number)) Fail("'" + token + "' is out of range");
                return number;
            }

            public string TextOf(string key, object value)
            {
                if (!(value is string)) Fail(key + " takes a \"text\"");
                return (string)value;
            }

            public long WholeOf(string key, object value, long min, long max)
            {
                if (!(value is long) || (long)value < min || (long)value > max) Fail(key + " takes a whole number of " + min + " to " + max);
                return (long)value;
            }

            public ConfigEntry EntryOf(string key, object value, bool readOnly)
            {
                string name = key;
                int? index = null;
                int open = key.IndexOf('[');
                if (open >= 0)
                {
                    int i;
                    if (!key.EndsWith("]", StringComparison.Ordinal) ||
                        !int.TryParse(key.Substring(open + 1, key.Length - open - 2), NumberStyles.AllowLeadingSign, CultureInfo.InvariantCulture, out i))
                        Fail("'" + key + "' is no parameter name (as VE, \"HV[1]\", \"AI/omni\")");
                    else index = i;
                    name = key.Substring(0, open);
                }
                var p = Drive.FindParameter(name.ToUpperInvariant().Replace("/OMNI", "/omni"), index.HasValue);
                if (p == null || p.Mnemonic != name.ToUpperInvariant().Replace("/OMNI", ""))
                    Fail("no drive parameter '" + key + "'" + (index.HasValue ? " with an index" : ""));
                if (!InConfiguration(p)) Fail(LabelOf(p, index) + " (" + p.ReadExport + ") is no part of a configuration");
                if (index.HasValue && p.Index == IndexKind.Byte && (index < 0 || index > 255)) Fail(key + ": the index is 0 to 255");
                string label = LabelOf(p, index);
                if ((p.WriteExport == null) != readOnly)
                    Fail(readOnly ? label + " can be written: it belongs under [drive.parameters]" : label + " is read-only: it belongs under [drive.read_only]");
                object v = null;
                switch (p.Kind)
                {
                    case ValueKind.Real:
                        if (!(value is double) && !(value is long)) Fail(label + " takes a number");
                        v = Convert.ToDouble(value, CultureInfo.InvariantCulture);
                        break;
                    case ValueKind.Omni:
                        var items = value as List<long>;
                        if (items == null || items.Count != 2 || items.Any(x => x < 0 || x > 255)) Fail(label + " takes two whole numbers [FIRST, SECOND] of 0 to 255");
                        else v = new OmniPair((byte)items[0], (byte)items[1]);
                        break;
                    default:
                        if (!(value is long)) Fail(label + " takes a whole number");
                        long low = p.Kind == ValueKind.Int ? int.MinValue : 0;
                        long high = p.Kind == ValueKind.Int ? int.MaxValue : p.Kind == ValueKind.Flag ? 1 : 255;
                        if ((long)value < low || (long)value > high) Fail(label + ": " + value + " is out of range (" + low + " to " + high + ")");
                        v = value;
                        break;
                }
                return new ConfigEntry(p, index, v);
            }
        }

        // ---- Comparing ------------------------------------------------------------------------

        /// <summary>The values two drive configurations do not share, in the tables' order. The
        /// node and the time say where and when a file was made and are not compared; reals are
        /// compared at the drive's three decimals.</summary>
        public static List<ConfigDifference> Diff(DriveConfiguration a, DriveConfiguration b)
        {
            if (a == null) throw new ArgumentNullException("a");
            if (b == null) throw new ArgumentNullException("b");
            var differences = new List<ConfigDifference>();
            if (a.Model != b.Model) differences.Add(new ConfigDifference("model", ModelText(a.Model), ModelText(b.Model), false));
            if (a.Revision != b.Revision) differences.Add(new ConfigDifference("revision", a.Revision, b.Revision, false));
            var all = new SortedDictionary<long, ConfigEntry[]>();
            foreach (var side in new[] { 0, 1 })
            {
                var d = side == 0 ? a : b;
                foreach (var e in d.Parameters.Concat(d.ReadOnly))
                {
                    long order = (long)e.Parameter.Row << 32 | (uint)e.Index.GetValueOrDefault();
                    ConfigEntry[] pair;
                    if (!all.TryGetValue(order, out pair)) all[order] = pair = new ConfigEntry[2];
                    pair[side] = e;
                }
            }
            foreach (var pair in all.Values)
            {
                if (pair[0] != null && pair[1] != null && pair[0].ValueText == pair[1].ValueText) continue;
                var any = pair[0] ?? pair[1];
                differences.Add(new ConfigDifference(any.Label, pair[0] == null ? null : pair[0].ValueText,
                                                     pair[1] == null ? null : pair[1].ValueText, any.Parameter.WriteExport == null));
            }
            return differences;
        }

        /// <summary>Diff of two one-drive configurations (or of a line's the first sections).</summary>
        public static List<ConfigDifference> Diff(Configuration a, Configuration b)
        {
            if (a == null) throw new ArgumentNullException("a");
            if (b == null) throw new ArgumentNullException("b");
            if (a.Drives.Count == 0 || b.Drives.Count == 0) throw new ArgumentException("a configuration without a drive");
            return Diff(a.Drives[0], b.Drives[0]);
        }
    }

    /// <summary>A value a load writes: its label, the drive's value before, the file's value.</summary>
    public sealed class ConfigChange
    {
        /// <summary>The parameter's label ("VE", "HV[1]").</summary>
        public string Label { get { return Entry.Label; } }
        /// <summary>The file's entry.</summary>
        public ConfigEntry Entry { get; private set; }
        /// <summary>The drive's value before the load, as the file writes it.</summary>
        public string Before { get; private set; }

        internal ConfigChange(ConfigEntry entry, string before)
        {
            Entry = entry;
            Before = before;
        }

        /// <summary>"VE 0.000 -> 2.500".</summary>
        public override string ToString() { return Label + " " + Before + " -> " + Entry.ValueText; }
    }

    /// <summary>Why a load stopped.</summary>
    public enum ConfigStop
    {
        /// <summary>It did not: every value was written and read back equal.</summary>
        None,
        /// <summary>The drive refused the value.</summary>
        Refused,
        /// <summary>The drive did not answer the write.</summary>
        NoAnswer,
        /// <summary>The write was taken, its read-back failed.</summary>
        ReadBackFailed,
        /// <summary>The value read back is not the one written.</summary>
        ReadBackDiffers,
    }

    /// <summary>What a load did: the values that differed, those written and read back equal, the
    /// one it stopped at and why, those never sent after it, and whether SA was sent.</summary>
    public sealed class ConfigLoadResult
    {
        /// <summary>The node loaded.</summary>
        public int Node { get; internal set; }
        /// <summary>The values that differed (what a dry run would write).</summary>
        public List<ConfigChange> Changes { get; private set; }
        /// <summary>How many values were already as the file has them.</summary>
        public int Unchanged { get; internal set; }
        /// <summary>The file's parameters the drive refuses to read (not on it).</summary>
        public List<string> Missing { get; private set; }
        /// <summary>Read-only values that differ (never written).</summary>
        public List<ConfigDifference> ReadOnlyDifferences { get; private set; }
        /// <summary>Whether only reads were sent.</summary>
        public bool DryRun { get; internal set; }
        /// <summary>The values written and read back equal.</summary>
        public List<ConfigChange> Written { get; private set; }
        /// <summary>The value being written when the load stopped; null when it did not.</summary>
        public ConfigChange Stopped { get; internal set; }
        /// <summary>Why it stopped.</summary>
        public ConfigStop Why { get; internal set; }
        /// <summary>The library's error, or the value read back.</summary>
        public string Failure { get; internal set; }
        /// <summary>The values never sent after the stop.</summary>
        public List<ConfigChange> NotWritten { get; private set; }
        /// <summary>SA sent and accepted.</summary>
        public bool SavedOnDrive { get; internal set; }
        /// <summary>SA refused or unanswered ("" when not).</summary>
        public string SaveFailure { get; internal set; }

        internal ConfigLoadResult()
        {
            Changes = new List<ConfigChange>();
            Missing = new List<string>();
            ReadOnlyDifferences = new List<ConfigDifference>();
            Written = new List<ConfigChange>();
            NotWritten = new List<ConfigChange>();
            Failure = "";
            SaveFailure = "";
        }

        /// <summary>Every value that differed was written and read back equal.</summary>
        public bool Complete { get { return Why == ConfigStop.None; } }

        /// <summary>Whether the stopped value is (or may be) on the drive now.</summary>
        public bool StoppedValueSent
        {
            get { return Why == ConfigStop.NoAnswer || Why == ConfigStop.ReadBackFailed || Why == ConfigStop.ReadBackDiffers; }
        }

        /// <summary>What happened, in words.</summary>
        public override string ToString()
        {
            var s = new StringBuilder();
            s.AppendFormat(CultureInfo.InvariantCulture, "node {0}: {1} of {2} values differ\n", Node, Changes.Count, Changes.Count + Unchanged);
            foreach (var c in Written) s.Append("  written ").Append(c).Append('\n');
            if (Stopped != null)
                s.Append("  stopped at ").Append(Stopped).Append(" (").Append(Why).Append(": ").Append(Failure)
                 .Append(StoppedValueSent ? "; sent, may be on the drive)\n" : "; not on the drive)\n");
            foreach (var c in NotWritten) s.Append("  not written ").Append(c.Label).Append(" (stays ").Append(c.Before).Append(")\n");
            if (!Complete) s.Append("  no SA was sent: the drive's saved settings are as they were, a power cycle brings them back\n");
            else if (SavedOnDrive) s.Append("  saved (SA)\n");
            else if (SaveFailure != "") s.Append("  SA failed: ").Append(SaveFailure).Append('\n');
            return s.ToString();
        }
    }

    /// <summary>A load that stopped halfway, or whose SA failed: <see cref="Result"/> says which
    /// values were written and which not; the drive's error is the InnerException.</summary>
    public sealed class ConfigLoadException : Exception
    {
        /// <summary>What the load did.</summary>
        public ConfigLoadResult Result { get; private set; }

        internal ConfigLoadException(ConfigLoadResult result, Exception cause)
            : base(result.ToString(), cause)
        {
            Result = result;
        }
    }

    public sealed partial class Drive
    {
        // The indexes of the indexed parameters of the models that are known (the model byte),
        // and the plain parameters their channels stand in place of: the same as quorvctl's.
        static readonly Dictionary<byte, KeyValuePair<Dictionary<string, int[]>, string[]>> knownModels =
            new Dictionary<byte, KeyValuePair<Dictionary<string, int[]>, string[]>>
            {
                { (byte)'S', new KeyValuePair<Dictionary<string, int[]>, string[]>(
                      new Dictionary<string, int[]> { { "HA", new[] { 1, 3 } }, { "HL", new[] { 1, 3 } }, { "HV", new[] { 1, 3 } } },
                      new string[0]) },
                { (byte)'Z', new KeyValuePair<Dictionary<string, int[]>, string[]>(
                      new Dictionary<string, int[]>
                      {
                          { "AD", new[] { 1, 2 } }, { "FA", new[] { 1, 2 } }, { "FI", new[] { 1, 4 } }, { "MO", new[] { 1, 3 } },
                          { "AV", new[] { 1, 2 } }, { "JC", new[] { 1, 3 } }, { "HA", new[] { 1, 3 } }, { "HL", new[] { 1, 3 } },
                          { "HV", new[] { 1, 3 } },
                      },
                      new[] { "AD", "FA", "FI", "MO", "AV", "JC" }) },
            };

        // Whether a drive of the model, where its indexes are known, has no such value: an
        // indexed entry at an index the model has not, or a plain one its channels replace. It
        // is never sent, not even as a read: to a drive without the channels "AD1" is the write
        // of AD = 1. false for a model whose indexes are not known.
        static bool NotOnModel(byte model, ParameterInfo p, int? index)
        {
            KeyValuePair<Dictionary<string, int[]>, string[]> known;
            if (!knownModels.TryGetValue(model, out known)) return false;
            if (!index.HasValue) return known.Value.Contains(p.Mnemonic);
            int[] range;
            return !known.Key.TryGetValue(p.Mnemonic, out range) || index.Value < range[0] || index.Value > range[1];
        }

        // The value a load compares with: none (null) for an entry a drive of the model has not.
        object CurrentValue(byte model, ConfigEntry e)
        {
            return NotOnModel(model, e.Parameter, e.Index) ? null : ReadConfigValue(e.Parameter, e.Index);
        }

        // "?N" from the drive: not on it, or a value it does not take. Code 10 is also the
        // library's for a line that failed, so it is no refusal.
        static bool Refused(QuorvException e) { return e.Code >= 1 && e.Code <= 13 && e.Code != 10; }

        // The value, or null when the drive refuses to read it.
        object ReadConfigValue(ParameterInfo p, int? index)
        {
            try
            {
                return Configuration.Normalize(p, ReadRow(p.Row, index.GetValueOrDefault()));
            }
            catch (QuorvException e)
            {
                if (Refused(e)) return null;
                throw;
            }
        }

        void ReadIdentity(out byte model, out string revision)
        {
            revision = ModelRevision;
            model = ModelNumber;
            // ReadModelNumber ends at the model byte; the CR after it may still be on a slow line
            // and would come in front of the next reply. Its time at 1200 baud lets it arrive.
            Thread.Sleep(20);
        }

        /// <summary>Reads the drive's configuration: its identity and every parameter of a
        /// configuration that it has (one it refuses to read is left out); the indexed ones at the
        /// model's indexes or, for a model whose indexes are not known, at those that
        /// <paramref name="asked"/> names (a file being saved again).</summary>
        public DriveConfiguration ReadConfig(DriveConfiguration asked = null)
        {
            var d = new DriveConfiguration { Node = Node };
            byte model;
            string revision;
            ReadIdentity(out model, out revision);
            d.Model = model;
            d.Revision = revision;
            KeyValuePair<Dictionary<string, int[]>, string[]> known;
            bool isKnown = knownModels.TryGetValue(model, out known);
            var refs = new List<KeyValuePair<ParameterInfo, int?>>();
            foreach (var p in parameterRows)
            {
                if (!Configuration.InConfiguration(p) || p.Index != IndexKind.None || p.Kind == ValueKind.Omni) continue;
                if (isKnown && known.Value.Contains(p.Mnemonic)) continue;
                refs.Add(new KeyValuePair<ParameterInfo, int?>(p, null));
            }
            if (isKnown)
            {
                foreach (var p in parameterRows)
                {
                    int[] range;
                    if (p.Index == IndexKind.None || !Configuration.InConfiguration(p) || !known.Key.TryGetValue(p.Mnemonic, out range)) continue;
                    for (int i = range[0]; i <= range[1]; i++) refs.Add(new KeyValuePair<ParameterInfo, int?>(p, i));
                }
            }
            else
            {
                if (asked != null)
                {
                    foreach (var e in asked.Parameters)
                        if (e.Index.HasValue || e.Parameter.Kind == ValueKind.Omni) refs.Add(new KeyValuePair<ParameterInfo, int?>(e.Parameter, e.Index));
                }
                string modelText = model > 0x20 && model < 0x7f ? model + " ('" + (char)model + "')" : model.ToString(CultureInfo.InvariantCulture);
                d.Notes.Add("The indexes of model " + modelText + " are not known: its indexed parameters and Omni I/O pairs");
                d.Notes.Add("are those this file names (as \"HV[1]\" = 0.000): add them and save again into it.");
            }
            foreach (var r in refs)
            {
                object value = ReadConfigValue(r.Key, r.Value);
                if (value != null) (r.Key.WriteExport == null ? d.ReadOnly : d.Parameters).Add(new ConfigEntry(r.Key, r.Value, value));
            }
            return d;
        }

        /// <summary>The drive's configuration, read now; with <paramref name="path"/> also written
        /// into that file (a file already there gives the indexes of a model whose indexes are
        /// not known).</summary>
        public Configuration SaveConfig(string path = null)
        {
            DriveConfiguration asked = null;
            if (path != null && File.Exists(path))
            {
                try { asked = Configuration.Load(path).SectionFor(Node); }
                catch (FormatException) { }
                catch (KeyNotFoundException) { }
            }
            var config = new Configuration
            {
                Tool = "Quorv.NET " + QuorvLibrary.Version,
                Saved = DateTime.UtcNow.ToString("yyyy-MM-dd'T'HH:mm:ss'Z'", CultureInfo.InvariantCulture),
            };
            config.Drives.Add(ReadConfig(asked));
            if (path != null) config.Save(path);
            return config;
        }

        /// <summary>LoadConfig of a file.</summary>
        public ConfigLoadResult LoadConfig(string path, bool dryRun = false, bool save = false, bool anyModel = false)
        {
            return LoadConfig(Configuration.Load(path), dryRun, save, anyModel);
        }

        /// <summary>LoadConfig of a configuration: the section of this drive's node in a line's file.</summary>
        public ConfigLoadResult LoadConfig(Configuration config, bool dryRun = false, bool save = false, bool anyModel = false)
        {
            if (config == null) throw new ArgumentNullException("config");
            return LoadConfig(config.SectionFor(Node), dryRun, save, anyModel);
        }

        /// <summary>Loads a configuration onto the drive: reads every value of the file first (but
        /// those a drive of its model has not, such as a channel of a model without channels:
        /// missing, never sent), writes only those that differ (in the tables' order), reads each back and compares it
        /// at the drive's precision; with <paramref name="save"/> sends SA once every value
        /// matched. <paramref name="dryRun"/> sends only reads. A file of another model throws
        /// InvalidOperationException before anything is written (unless
        /// <paramref name="anyModel"/>). A value refused, unanswered or read back otherwise stops
        /// the load there: no SA, and ConfigLoadException with the result.</summary>
        public ConfigLoadResult LoadConfig(DriveConfiguration file, bool dryRun = false, bool save = false, bool anyModel = false)
        {
            if (file == null) throw new ArgumentNullException("file");
            byte model;
            string revision;
            ReadIdentity(out model, out revision);
            if (model != file.Model && !anyModel)
                throw new InvalidOperationException(string.Format(CultureInfo.InvariantCulture,
                    "the file's drive is model {0} (revision {1}), node {2} is model {3} (revision {4}); anyModel loads it all the same",
                    ModelName(file.Model), file.Revision, Node, ModelName(model), revision));
            var result = new ConfigLoadResult { Node = Node, DryRun = dryRun };
            foreach (var e in file.Parameters)
            {
                object current = CurrentValue(model, e);
                if (current == null) result.Missing.Add(e.Label);
                else if (Configuration.TextOf(current) == e.ValueText) result.Unchanged++;
                else result.Changes.Add(new ConfigChange(e, Configuration.TextOf(current)));
            }
            foreach (var e in file.ReadOnly)
            {
                object current = CurrentValue(model, e);
                if (current != null && Configuration.TextOf(current) != e.ValueText)
                    result.ReadOnlyDifferences.Add(new ConfigDifference(e.Label, e.ValueText, Configuration.TextOf(current), true));
            }
            if (dryRun) return result;

            Exception cause = null;
            for (int i = 0; i < result.Changes.Count; i++)
            {
                var change = result.Changes[i];
                var e = change.Entry;
                try
                {
                    WriteRow(e.Parameter.Row, e.Index.GetValueOrDefault(), WriteForm(e));
                }
                catch (QuorvException error)
                {
                    result.Why = Refused(error) ? ConfigStop.Refused : ConfigStop.NoAnswer;
                    result.Failure = error.Message;
                    cause = error;
                }
                if (result.Why == ConfigStop.None)
                {
                    object back = null;
                    try
                    {
                        back = ReadConfigValue(e.Parameter, e.Index);
                        if (back == null) result.Failure = "the drive refused to read it back";
                    }
                    catch (QuorvException error)
                    {
                        result.Failure = error.Message;
                        cause = error;
                    }
                    if (back == null) result.Why = ConfigStop.ReadBackFailed;
                    else if (Configuration.TextOf(back) != e.ValueText)
                    {
                        result.Why = ConfigStop.ReadBackDiffers;
                        result.Failure = "read back " + Configuration.TextOf(back);
                    }
                }
                if (result.Why != ConfigStop.None)
                {
                    result.Stopped = change;
                    result.NotWritten.AddRange(result.Changes.Skip(i + 1));
                    break;
                }
                result.Written.Add(change);
            }
            if (result.Complete && save)
            {
                try
                {
                    SaveParameters();
                    result.SavedOnDrive = true;
                }
                catch (QuorvException error)
                {
                    result.SaveFailure = error.Message;
                    cause = error;
                }
            }
            if (!result.Complete || result.SaveFailure != "") throw new ConfigLoadException(result, cause);
            return result;
        }

        static string ModelName(byte model)
        {
            string text = model.ToString(CultureInfo.InvariantCulture);
            return model > 0x20 && model < 0x7f ? text + " ('" + (char)model + "')" : text;
        }

        // The value in the type WriteRow takes for the row's kind.
        static object WriteForm(ConfigEntry e)
        {
            switch (e.Parameter.Kind)
            {
                case ValueKind.Byte: return (byte)(long)e.Value;
                case ValueKind.Int: return (int)(long)e.Value;
                case ValueKind.Flag: return (long)e.Value != 0;
                default: return e.Value;
            }
        }

        void SaveParameters()
        {
            Check(Interop.NativeMethods.WriteSaveParameters(Port, Node), "WriteSaveParameters");
        }
    }
}

// QuorvGen: writes the C# side of the library's signatures from its signature data.
//
//   mono QuorvGen.exe EXPORTS_JSON OUTPUT_DIR
//
// Writes into OUTPUT_DIR
//   NativeMethods.g.cs  every export as a P/Invoke declaration (one per native library flavour:
//                       "quorv" on POSIX, "QuorvLib" on 64-bit and 32-bit Windows, the latter by
//                       its decorated stdcall name) behind one public method that picks the
//                       flavour, plus overloads taking nullable values for the optional pointers;
//                       and the records and callback types of the header as structs and
//                       delegates;
//   Errors.g.cs         the exception class of each result code (the class column of the result
//                       table; the classes themselves are written in src/Errors.cs) and the fixed
//                       texts recorded in place of a code's message;
//   Drive.g.cs          a property per parameter and immediate reading of the tables, the table
//                       rows behind Drive.Read/Write, and the status and alarm bits as flag enums;
//   features.rsp        a compiler define QUORV_HAS_<NAME> for each export, for the parts of the
//                       assembly that use an export only where the library has it.
// Exits 1 with a message on data it cannot map (and then writes nothing).
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Text;

namespace Quorv.Generator
{
    sealed class Param
    {
        public string Name, Type, Role;
    }

    sealed class Function
    {
        public string Name, Returns, Result, Doc;
        public int StdcallBytes;
        public List<Param> Params = new List<Param>();
    }

    sealed class ParameterRow
    {
        public string Mnemonic, Read, Write, Kind, Index;
        public int Base;
    }

    sealed class ImmediateRow
    {
        public string Name, Command, Kind;
        public bool Channel;
        public double Scale;  // a scaled reading's factor; 0 for a counter
    }

    // The query of one table of status bits ("SC" for the status code).
    sealed class StatusQuery
    {
        public string Table, Command;
    }

    sealed class StatusBit
    {
        public string Name, Table;
        public int Bit;
    }

    sealed class ResultRow
    {
        public int Code;
        public string Name, Message, Class;
    }

    sealed class FieldRow
    {
        public string Name, Type, Doc;
        public int ArrayLength;
    }

    sealed class RecordRow
    {
        public string Name, Doc;
        public List<FieldRow> Fields = new List<FieldRow>();
    }

    sealed class CallbackRow
    {
        public string Name, Returns, Doc;
        public List<Param> Params = new List<Param>();
    }

    sealed class DataError : Exception
    {
        public DataError(string message) : base(message) { }
    }

    static class Program
    {
        static int Main(string[] args)
        {
            if (args.Length != 2)
            {
                Console.Error.WriteLine("usage: QuorvGen EXPORTS_JSON OUTPUT_DIR");
                return 2;
            }
            try
            {
                var data = Json.Parse(File.ReadAllText(args[0], Encoding.UTF8)) as Dictionary<string, object>;
                if (data == null) throw new DataError("the top level is not an object");
                var model = Model.Load(data);
                var files = new Dictionary<string, string>
                {
                    { "NativeMethods.g.cs", Emit.NativeMethods(model) },
                    { "Drive.g.cs", Emit.Drive(model) },
                    { "Errors.g.cs", Emit.Errors(model) },
                    { "features.rsp", Emit.Features(model) },
                };
                Directory.CreateDirectory(args[1]);
                foreach (var f in files) File.WriteAllText(Path.Combine(args[1], f.Key), f.Value, new UTF8Encoding(false));
                return 0;
            }
            catch (Exception e) when (e is DataError || e is JsonException || e is IOException)
            {
                Console.Error.WriteLine("QuorvGen: {0}: {1}", args[0], e.Message);
                return 1;
            }
        }
    }

    sealed class Model
    {
        public string Library, Version;
        public List<Function> Functions = new List<Function>();
        public Dictionary<string, Function> ByName = new Dictionary<string, Function>();
        public List<ParameterRow> Parameters = new List<ParameterRow>();
        public List<ImmediateRow> Immediate = new List<ImmediateRow>();
        public List<StatusBit> StatusBits = new List<StatusBit>();
        public List<StatusQuery> StatusQueries = new List<StatusQuery>();
        public List<ResultRow> Results = new List<ResultRow>();
        public List<ResultRow> ResultTexts = new List<ResultRow>();
        public List<RecordRow> Records = new List<RecordRow>();
        public List<CallbackRow> Callbacks = new List<CallbackRow>();

        static T Get<T>(Dictionary<string, object> o, string key, string where, bool optional = false)
        {
            object v;
            if (!o.TryGetValue(key, out v) || v == null)
            {
                if (optional) return default(T);
                throw new DataError(where + ": '" + key + "' missing");
            }
            if (!(v is T)) throw new DataError(where + ": '" + key + "' has the wrong JSON type");
            return (T)v;
        }

        static IEnumerable<Dictionary<string, object>> Rows(Dictionary<string, object> data, string key)
        {
            foreach (var row in Get<List<object>>(data, key, "top level"))
            {
                var o = row as Dictionary<string, object>;
                if (o == null) throw new DataError(key + ": a row is not an object");
                yield return o;
            }
        }

        public static Model Load(Dictionary<string, object> data)
        {
            var m = new Model();
            m.Library = Get<string>(data, "library", "top level");
            m.Version = Get<string>(data, "version", "top level");
            // Records and callback types first: the functions' parameters name them.
            foreach (var o in Rows(data, "records"))
            {
                var r = new RecordRow { Name = Get<string>(o, "name", "records"), Doc = Get<string>(o, "doc", "records", true) ?? "" };
                string where = "record " + r.Name;
                foreach (var fo in Get<List<object>>(o, "fields", where))
                {
                    var fd = fo as Dictionary<string, object>;
                    if (fd == null) throw new DataError(where + ": a field is not an object");
                    var f = new FieldRow
                    {
                        Name = Get<string>(fd, "name", where),
                        Type = Get<string>(fd, "type", where),
                        ArrayLength = (int)Get<double>(fd, "array_length", where, true),
                        Doc = Get<string>(fd, "doc", where, true) ?? "",
                    };
                    Types.CheckField(r, f);
                    r.Fields.Add(f);
                }
                if (r.Fields.Count == 0) throw new DataError(where + ": no fields");
                Types.AddRecord(r.Name, where);
                m.Records.Add(r);
            }
            foreach (var o in Rows(data, "callbacks"))
            {
                var c = new CallbackRow
                {
                    Name = Get<string>(o, "name", "callbacks"),
                    Returns = Get<string>(o, "returns", "callbacks"),
                    Doc = Get<string>(o, "doc", "callbacks", true) ?? "",
                };
                string where = "callback type " + c.Name;
                if (c.Returns != "void") throw new DataError(where + ": returns '" + c.Returns + "', which has no .NET form");
                foreach (var po in Get<List<object>>(o, "params", where))
                {
                    var pd = po as Dictionary<string, object>;
                    if (pd == null) throw new DataError(where + ": a parameter is not an object");
                    var p = new Param { Name = Get<string>(pd, "name", where), Type = Get<string>(pd, "type", where), Role = "in" };
                    if (Types.Value(p.Type) == null)
                        throw new DataError(string.Format("{0}: parameter {1}: type '{2}' has no .NET form", where, p.Name, p.Type));
                    c.Params.Add(p);
                }
                Types.AddCallback(c.Name, where);
                m.Callbacks.Add(c);
            }
            foreach (var o in Rows(data, "functions"))
            {
                var f = new Function();
                f.Name = Get<string>(o, "name", "functions");
                string where = "function " + f.Name;
                f.Returns = Get<string>(o, "returns", where);
                f.Result = Get<string>(o, "result", where);
                f.Doc = Get<string>(o, "doc", where, true) ?? "";
                f.StdcallBytes = (int)Get<double>(o, "stdcall_bytes", where);
                foreach (var po in Get<List<object>>(o, "params", where))
                {
                    var pd = po as Dictionary<string, object>;
                    if (pd == null) throw new DataError(where + ": a parameter is not an object");
                    var p = new Param
                    {
                        Name = Get<string>(pd, "name", where),
                        Type = Get<string>(pd, "type", where),
                        Role = Get<string>(pd, "role", where),
                    };
                    Types.Check(f, p);
                    f.Params.Add(p);
                }
                Types.CheckResult(f);
                if (m.ByName.ContainsKey(f.Name)) throw new DataError(where + ": listed twice");
                m.ByName[f.Name] = f;
                m.Functions.Add(f);
            }
            foreach (var o in Rows(data, "parameters"))
            {
                var r = new ParameterRow
                {
                    Mnemonic = Get<string>(o, "mnemonic", "parameters"),
                    Read = Get<string>(o, "read", "parameters"),
                    Write = Get<string>(o, "write", "parameters", true),
                    Kind = Get<string>(o, "kind", "parameters"),
                    Index = Get<string>(o, "index", "parameters", true),
                    Base = (int)Get<double>(o, "base", "parameters", true),
                };
                m.Parameters.Add(r);
            }
            foreach (var o in Rows(data, "immediate"))
            {
                m.Immediate.Add(new ImmediateRow
                {
                    Name = Get<string>(o, "name", "immediate"),
                    Command = Get<string>(o, "command", "immediate"),
                    Kind = Get<string>(o, "kind", "immediate"),
                    Channel = Get<bool>(o, "channel", "immediate"),
                    Scale = Get<double>(o, "scale", "immediate", true),
                });
            }
            if (data.ContainsKey("status_queries"))
            {
                foreach (var o in Rows(data, "status_queries"))
                {
                    m.StatusQueries.Add(new StatusQuery
                    {
                        Table = Get<string>(o, "table", "status_queries"),
                        Command = Get<string>(o, "command", "status_queries"),
                    });
                }
            }
            foreach (var o in Rows(data, "status_bits"))
            {
                m.StatusBits.Add(new StatusBit
                {
                    Name = Get<string>(o, "name", "status_bits"),
                    Bit = (int)Get<double>(o, "bit", "status_bits"),
                    Table = Get<string>(o, "table", "status_bits"),
                });
            }
            var codes = new HashSet<int>();
            foreach (var o in Rows(data, "results"))
            {
                var r = Result(o, "results");
                if (!codes.Add(r.Code)) throw new DataError("result " + r.Code + ": listed twice");
                m.Results.Add(r);
            }
            foreach (var o in Rows(data, "result_texts"))
            {
                var r = Result(o, "result_texts");
                if (!codes.Contains(r.Code)) throw new DataError("result text " + r.Name + ": code " + r.Code + " has no result row");
                m.ResultTexts.Add(r);
            }
            return m;
        }

        static ResultRow Result(Dictionary<string, object> o, string key)
        {
            var r = new ResultRow
            {
                Code = (int)Get<double>(o, "code", key),
                Name = Get<string>(o, "name", key),
                Message = Get<string>(o, "message", key),
                Class = Get<string>(o, "class", key),
            };
            if (!Types.IsName(r.Name) || !Types.IsName(r.Class))
                throw new DataError(string.Format("{0} {1}: name '{2}' or class '{3}' is not a name", key, r.Code, r.Name, r.Class));
            return r;
        }

        public Function Require(string name, string where)
        {
            Function f;
            if (name == null || !ByName.TryGetValue(name, out f))
                throw new DataError(where + ": no function '" + name + "'");
            return f;
        }
    }

    // The C types of the header and their P/Invoke forms.
    static class Types
    {
        static readonly HashSet<string> Keywords = new HashSet<string>
        {
            "abstract", "as", "base", "bool", "break", "byte", "case", "catch", "char", "checked",
            "class", "const", "continue", "decimal", "default", "delegate", "do", "double", "else",
            "enum", "event", "explicit", "extern", "false", "finally", "fixed", "float", "for",
            "foreach", "goto", "if", "implicit", "in", "int", "interface", "internal", "is", "lock",
            "long", "namespace", "new", "null", "object", "operator", "out", "override", "params",
            "private", "protected", "public", "readonly", "ref", "return", "sbyte", "sealed",
            "short", "sizeof", "stackalloc", "static", "string", "struct", "switch", "this",
            "throw", "true", "try", "typeof", "uint", "ulong", "unchecked", "unsafe", "ushort",
            "using", "virtual", "void", "volatile", "while",
        };

        public static string Identifier(string name)
        {
            return Keywords.Contains(name) ? "@" + name : name;
        }

        public static bool IsName(string s)
        {
            return !string.IsNullOrEmpty(s) && (char.IsLetter(s[0]) || s[0] == '_') && s.All(c => char.IsLetterOrDigit(c) || c == '_') && !Keywords.Contains(s);
        }

        // The records and callback types of the data, which parameters may name.
        static readonly HashSet<string> Records = new HashSet<string>();
        static readonly HashSet<string> Callbacks = new HashSet<string>();

        public static void AddRecord(string name, string where)
        {
            if (!IsName(name) || Records.Contains(name) || Callbacks.Contains(name)) throw new DataError(where + ": not a name, or listed twice");
            Records.Add(name);
        }

        public static void AddCallback(string name, string where)
        {
            if (!IsName(name) || Records.Contains(name) || Callbacks.Contains(name)) throw new DataError(where + ": not a name, or listed twice");
            Callbacks.Add(name);
        }

        // The .NET form of a C value of a field or a callback parameter: texts and other pointers
        // stay addresses (IntPtr).
        public static string Value(string type)
        {
            string s;
            if (Scalars.TryGetValue(type, out s)) return s;
            if (type == "char*" || type == "const char*" || type == "void*") return "IntPtr";
            return null;
        }

        public static void CheckField(RecordRow r, FieldRow f)
        {
            string v = Value(f.Type);
            if (v == null || (f.ArrayLength != 0 && (f.ArrayLength < 0 || v == "IntPtr")))
                throw new DataError(string.Format("record {0}: field {1}: type '{2}'{3} has no .NET form", r.Name, f.Name, f.Type,
                                                  f.ArrayLength != 0 ? "[" + f.ArrayLength + "]" : ""));
        }

        // Code -> Code, the .NET name of a field.
        public static string Member(string name)
        {
            return char.ToUpperInvariant(name[0]) + name.Substring(1);
        }

        // The value types behind "T" and "T*".
        static readonly Dictionary<string, string> Scalars = new Dictionary<string, string>
        {
            { "int", "int" }, { "unsigned char", "byte" }, { "char", "byte" }, { "double", "double" },
            { "uint32_t", "uint" }, { "uint64_t", "ulong" },
        };

        public static string Pointee(string type)
        {
            string s;
            return type.EndsWith("*", StringComparison.Ordinal) && Scalars.TryGetValue(type.Substring(0, type.Length - 1), out s) ? s : null;
        }

        // The declaration of one parameter in the P/Invoke form ("out double value").
        public static string Declare(Param p)
        {
            return Form(p) + " " + Identifier(p.Name);
        }

        // The argument that passes the parameter on ("out value").
        public static string Pass(Param p)
        {
            string f = Form(p);
            string name = Identifier(p.Name);
            if (f.StartsWith("out ", StringComparison.Ordinal)) return "out " + name;
            if (f.StartsWith("ref ", StringComparison.Ordinal)) return "ref " + name;
            return name;
        }

        public static string Form(Param p)
        {
            string s;
            switch (p.Role)
            {
                case "in":
                    if (Scalars.TryGetValue(p.Type, out s)) return s;
                    if (p.Type == "const char*") return "string";
                    if (p.Type == "void*") return "IntPtr";
                    break;
                case "out":
                    s = Pointee(p.Type);
                    if (s != null) return "out " + s;
                    if (p.Type.EndsWith("*", StringComparison.Ordinal) && Records.Contains(p.Type.Substring(0, p.Type.Length - 1)))
                        return "out " + p.Type.Substring(0, p.Type.Length - 1);
                    break;
                case "in_opt":
                    if (Pointee(p.Type) != null) return "IntPtr";
                    if (p.Type == "const char*") return "string";
                    break;
                case "out_block":
                    if (p.Type == "char**") return "out IntPtr";
                    break;
                case "in_array":
                    // An array the library reads; its length is the count parameter beside it.
                    if (p.Type.StartsWith("const ", StringComparison.Ordinal) && Pointee(p.Type.Substring(6)) != null)
                        return Pointee(p.Type.Substring(6)) + "[]";
                    break;
                case "out_array":
                    // An array the library fills, copied back after the call.
                    if (p.Type.EndsWith("*", StringComparison.Ordinal) && Records.Contains(p.Type.Substring(0, p.Type.Length - 1)))
                        return "[In, Out] " + p.Type.Substring(0, p.Type.Length - 1) + "[]";
                    break;
                case "callback":
                    if (Callbacks.Contains(p.Type)) return p.Type;
                    break;
                case "context":
                    if (p.Type == "void*") return "IntPtr";
                    break;
            }
            return null;
        }

        // The nullable form of an optional pointer ("double?"), or null for any other parameter.
        public static string Nullable(Param p)
        {
            if (p.Role != "in_opt") return null;
            string s = Pointee(p.Type);
            return s == null ? null : s + "?";
        }

        public static void Check(Function f, Param p)
        {
            if (Form(p) == null)
                throw new DataError(string.Format("function {0}: parameter {1}: type '{2}' with role '{3}' has no .NET form", f.Name, p.Name, p.Type, p.Role));
        }

        public static void CheckResult(Function f)
        {
            bool ok = (f.Returns == "int" && (f.Result == "status" || f.Result == "code" || f.Result == "value"))
                   || (f.Returns == "void" && f.Result == "void");
            if (!ok)
                throw new DataError(string.Format("function {0}: returns '{1}' with result '{2}' has no .NET form", f.Name, f.Returns, f.Result));
        }

        // Plain 1/0 results become bool; results that carry other values stay int.
        public static string Result(Function f)
        {
            switch (f.Result)
            {
                case "status": return "bool";
                case "void": return "void";
                default: return "int";
            }
        }
    }

    static class Emit
    {
        static string Xml(string text)
        {
            return text.Replace("&", "&amp;").Replace("<", "&lt;").Replace(">", "&gt;");
        }

        static string Header(Model m)
        {
            return "// Generated by QuorvGen from the signature data of " + m.Library + " " + m.Version + ". Do not edit.\n";
        }

        static string Quote(string s)
        {
            var sb = new StringBuilder("\"");
            foreach (char c in s)
            {
                if (c == '"' || c == '\\') sb.Append('\\');
                sb.Append(c);
            }
            return sb.Append('"').ToString();
        }

        public static string Features(Model m)
        {
            var sb = new StringBuilder();
            foreach (var f in m.Functions) sb.Append("-define:QUORV_HAS_").Append(f.Name.ToUpperInvariant()).Append('\n');
            return sb.ToString();
        }

        // ------------------------------------------------------------------------------------
        public static string NativeMethods(Model m)
        {
            var sb = new StringBuilder();
            sb.Append(Header(m));
            sb.Append("using System;\nusing System.Runtime.InteropServices;\n\nnamespace Quorv.Interop\n{\n");
            sb.Append("    public static partial class NativeMethods\n    {\n");
            sb.Append("        // Held while an export that takes a callback is called and its delegate stored.\n");
            sb.Append("        static readonly object callbacksLock = new object();\n");
            sb.Append("        // The delegate that each export taking a callback last handed to the library.\n");
            sb.Append("        static readonly System.Collections.Generic.Dictionary<string, Delegate> keptCallbacks = new System.Collections.Generic.Dictionary<string, Delegate>();\n\n");
            foreach (var f in m.Functions) EmitDispatch(sb, f);
            foreach (var f in m.Functions) EmitNullableOverload(sb, f);
            EmitFlavour(sb, m, "Posix", "PosixLibrary", f => f.Name);
            EmitFlavour(sb, m, "Windows64", "WindowsLibrary", f => f.Name);
            EmitFlavour(sb, m, "Windows32", "WindowsLibrary",
                        f => "_" + f.Name + "@" + f.StdcallBytes.ToString(CultureInfo.InvariantCulture));
            sb.Append("    }\n");
            EmitRecords(sb, m);
            sb.Append("}\n");
            return sb.ToString();
        }

        // The records as sequential structs (their fields named as members: code -> Code), the
        // callback types as delegates in the library's calling convention.
        static void EmitRecords(StringBuilder sb, Model m)
        {
            foreach (var r in m.Records)
            {
                sb.AppendFormat("\n    /// <summary>{0}</summary>\n    [StructLayout(LayoutKind.Sequential)]\n    public struct {1}\n    {{\n", Xml(r.Doc), r.Name);
                foreach (var f in r.Fields)
                {
                    sb.AppendFormat("        /// <summary>{0}</summary>\n", Xml(f.Doc));
                    if (f.ArrayLength != 0)
                        sb.AppendFormat("        [MarshalAs(UnmanagedType.ByValArray, SizeConst = {0})]\n        public {1}[] {2};\n",
                                        f.ArrayLength.ToString(CultureInfo.InvariantCulture), Types.Value(f.Type), Types.Member(f.Name));
                    else
                        sb.AppendFormat("        public {0} {1};\n", Types.Value(f.Type), Types.Member(f.Name));
                }
                sb.Append("    }\n");
            }
            foreach (var c in m.Callbacks)
            {
                sb.AppendFormat("\n    /// <summary>{0} The native library keeps only the function pointer; the NativeMethods export that takes the delegate keeps it alive until the next call of that export replaces it (null uninstalls).</summary>\n", Xml(c.Doc));
                sb.AppendFormat("    [UnmanagedFunctionPointer(CallingConvention.Winapi)]\n    public delegate void {0}({1});\n",
                                c.Name, string.Join(", ", c.Params.Select(p => Types.Value(p.Type) + " " + Types.Identifier(p.Name))));
            }
        }

        // ------------------------------------------------------------------------------------
        // The exception class of each result code, and the fixed texts.

        public static string Errors(Model m)
        {
            var sb = new StringBuilder();
            sb.Append(Header(m));
            sb.Append("namespace Quorv\n{\n    public partial class QuorvException\n    {\n");
            foreach (var t in m.ResultTexts)
            {
                sb.AppendFormat("        /// <summary>The text {0}: recorded with code {1} in place of the code's message.</summary>\n", t.Name, t.Code);
                sb.AppendFormat("        internal const string {0}Message = {1};\n\n", t.Name, Quote(t.Message));
            }
            sb.Append("        // The exception of the class that the result table gives the code, or a text row the code\n");
            sb.Append("        // with exactly its text; the base class for a code without a row.\n");
            sb.Append("        static QuorvException OfResult(int code, string message, string command, string export)\n        {\n");
            foreach (var t in m.ResultTexts)
                sb.AppendFormat("            if (code == {0} && message == {1}Message) return new {2}(code, message, command, export);\n", t.Code, t.Name, ClassName(t.Class));
            sb.Append("            switch (code)\n            {\n");
            foreach (var r in m.Results)
                sb.AppendFormat("                case {0}: return new {1}(code, message, command, export);\n", r.Code, ClassName(r.Class));
            sb.Append("                default: return new QuorvException(code, message, command, export);\n");
            sb.Append("            }\n        }\n\n");
            sb.Append("        /// <summary>The fixed message of a result code (\"\" for a code without a row).</summary>\n");
            sb.Append("        public static string MessageOf(int code)\n        {\n            switch (code)\n            {\n");
            foreach (var r in m.Results)
                sb.AppendFormat("                case {0}: return {1};\n", r.Code, Quote(r.Message));
            sb.Append("                default: return \"\";\n            }\n        }\n    }\n}\n");
            return sb.ToString();
        }

        static string ClassName(string stem)
        {
            return stem + "Exception";
        }

        static string Signature(Function f)
        {
            return string.Join(", ", f.Params.Select(Types.Declare));
        }

        static string Arguments(Function f)
        {
            return string.Join(", ", f.Params.Select(Types.Pass));
        }

        static void EmitDispatch(StringBuilder sb, Function f)
        {
            string result = Types.Result(f);
            var callbacks = f.Params.Where(p => p.Role == "callback").ToList();
            if (callbacks.Count > 0)
            {
                EmitKeepingDispatch(sb, f, callbacks);
                return;
            }
            string ret = result == "void" ? "" : "return ";
            string tail = result == "void" ? " return;" : "";
            sb.AppendFormat("        /// <summary>{0}</summary>\n", Xml(f.Doc));
            sb.AppendFormat("        public static {0} {1}({2})\n        {{\n", result, f.Name, Signature(f));
            sb.Append("            try\n            {\n");
            sb.Append("            switch (Flavour)\n            {\n");
            sb.AppendFormat("                case LibraryFlavour.Windows32: {0}Windows32.{1}({2});{3}\n", ret, f.Name, Arguments(f), tail);
            sb.AppendFormat("                case LibraryFlavour.Windows64: {0}Windows64.{1}({2});{3}\n", ret, f.Name, Arguments(f), tail);
            sb.AppendFormat("                default: {0}Posix.{1}({2});{3}\n", ret, f.Name, Arguments(f), tail);
            sb.Append("            }\n");
            sb.Append("            }\n            catch (DllNotFoundException e)\n            {\n");
            sb.Append("                throw NativeLoader.NotFound(e);\n            }\n        }\n\n");
        }

        // An export that takes a callback: the library keeps only the function pointer, so the
        // delegate of the last call is held (one entry per export and callback parameter) until
        // the next call replaces it; null passes NULL, which uninstalls. The call and the store
        // happen under one lock, so the entry always holds what the library holds.
        static void EmitKeepingDispatch(StringBuilder sb, Function f, List<Param> callbacks)
        {
            string result = Types.Result(f);
            sb.AppendFormat("        /// <summary>{0} The delegate is kept alive here while the library holds it (until the next call of {1} replaces it; null uninstalls).</summary>\n", Xml(f.Doc), f.Name);
            sb.AppendFormat("        public static {0} {1}({2})\n        {{\n", result, f.Name, Signature(f));
            if (result != "void") sb.AppendFormat("            {0} result;\n", result);
            sb.Append("            lock (callbacksLock)\n            {\n");
            string assign = result == "void" ? "" : "result = ";
            sb.Append("                try\n                {\n");
            sb.Append("                switch (Flavour)\n                {\n");
            sb.AppendFormat("                    case LibraryFlavour.Windows32: {0}Windows32.{1}({2}); break;\n", assign, f.Name, Arguments(f));
            sb.AppendFormat("                    case LibraryFlavour.Windows64: {0}Windows64.{1}({2}); break;\n", assign, f.Name, Arguments(f));
            sb.AppendFormat("                    default: {0}Posix.{1}({2}); break;\n", assign, f.Name, Arguments(f));
            sb.Append("                }\n");
            sb.Append("                }\n                catch (DllNotFoundException e)\n                {\n");
            sb.Append("                    throw NativeLoader.NotFound(e);\n                }\n");
            foreach (var p in callbacks)
                sb.AppendFormat("                keptCallbacks[\"{0}.{1}\"] = {2};\n", f.Name, p.Name, Types.Identifier(p.Name));
            sb.Append("            }\n");
            if (result != "void") sb.Append("            return result;\n");
            sb.Append("        }\n\n");
        }

        // RelMove(port, node, distance, double? velocity, ...): the values live in locals of this
        // frame for the duration of the call; null passes a null pointer.
        static void EmitNullableOverload(StringBuilder sb, Function f)
        {
            if (!f.Params.Any(p => Types.Nullable(p) != null)) return;
            string result = Types.Result(f);
            var decl = f.Params.Select(p => Types.Nullable(p) != null ? Types.Nullable(p) + " " + Types.Identifier(p.Name) : Types.Declare(p));
            sb.AppendFormat("        /// <summary>{0} A null value passes a null pointer.</summary>\n", Xml(f.Doc));
            sb.AppendFormat("        public static unsafe {0} {1}({2})\n        {{\n", result, f.Name, string.Join(", ", decl));
            var args = new List<string>();
            foreach (var p in f.Params)
            {
                if (Types.Nullable(p) == null) { args.Add(Types.Pass(p)); continue; }
                string id = Types.Identifier(p.Name);
                string local = p.Name + "Value";
                sb.AppendFormat("            {0} {1} = {2}.GetValueOrDefault();\n", Types.Pointee(p.Type), local, id);
                args.Add(string.Format("{0}.HasValue ? (IntPtr)(&{1}) : IntPtr.Zero", id, local));
            }
            sb.AppendFormat("            {0}{1}({2});\n        }}\n\n", result == "void" ? "" : "return ", f.Name, string.Join(", ", args));
        }

        static void EmitFlavour(StringBuilder sb, Model m, string cls, string library, Func<Function, string> entryPoint)
        {
            sb.AppendFormat("        static class {0}\n        {{\n", cls);
            foreach (var f in m.Functions)
            {
                sb.AppendFormat("            [DllImport({0}, EntryPoint = {1}, CallingConvention = CallingConvention.Winapi, CharSet = CharSet.Ansi, ExactSpelling = true)]\n",
                                library, Quote(entryPoint(f)));
                if (f.Result == "status") sb.Append("            [return: MarshalAs(UnmanagedType.Bool)]\n");
                sb.AppendFormat("            internal static extern {0} {1}({2});\n", Types.Result(f), f.Name, Signature(f));
            }
            sb.Append("        }\n\n");
        }

        // ------------------------------------------------------------------------------------
        // Drive members.

        static readonly Dictionary<string, string> KindTypes = new Dictionary<string, string>
        {
            { "byte", "byte" }, { "int", "int" }, { "flag", "bool" }, { "real", "double" },
            { "omni", "OmniPair" }, { "direction", "byte" },
        };

        static readonly Dictionary<string, string> KindEnum = new Dictionary<string, string>
        {
            { "byte", "Byte" }, { "int", "Int" }, { "flag", "Flag" }, { "real", "Real" },
            { "omni", "Omni" }, { "direction", "Direction" },
        };

        static string MemberName(string export, string where)
        {
            if (!export.StartsWith("Read", StringComparison.Ordinal) || export.Length <= 4)
                throw new DataError(where + ": read export '" + export + "' does not start with Read");
            return export.Substring(4);
        }

        static string CheckCall(Function f, string call)
        {
            return string.Format("{0}({1}, \"{2}\")", f.Result == "status" ? "Check" : "CheckCode", call, f.Name);
        }

        // The value parameters of a read after port, node and (for indexed rows) the index.
        static List<Param> Outputs(Function f, int skip, string where)
        {
            var outs = f.Params.Skip(skip).ToList();
            if (f.Params.Count < skip || outs.Any(p => p.Role != "out" || Types.Pointee(p.Type) == null))
                throw new DataError(where + ": " + f.Name + " is not a read of values");
            return outs;
        }

        static void Expect(bool condition, string where, string what)
        {
            if (!condition) throw new DataError(where + ": " + what);
        }

        // Code that reads the row into 'value' (the statements) and the expression of the result.
        static string ReadBody(Function read, string kind, int skip, string indexArg, string where)
        {
            var outs = Outputs(read, skip, where);
            var args = new List<string> { "Port", "Node" };
            if (indexArg != null) args.Add(indexArg);
            var sb = new StringBuilder();
            for (int i = 0; i < outs.Count; i++)
            {
                sb.AppendFormat("{0} v{1}; ", Types.Pointee(outs[i].Type), i);
                args.Add("out v" + i);
            }
            sb.Append(CheckCall(read, "NativeMethods." + read.Name + "(" + string.Join(", ", args) + ")")).Append("; ");
            string expected = kind == "real" ? "double" : kind == "int" || kind == "flag" ? "int" : "byte";
            Expect(outs.All(o => Types.Pointee(o.Type) == expected), where, read.Name + " does not read the kind '" + kind + "'");
            Expect(outs.Count == (kind == "omni" ? 2 : 1), where, read.Name + " reads " + outs.Count + " values for the kind '" + kind + "'");
            switch (kind)
            {
                case "flag": sb.Append("return v0 != 0;"); break;
                case "omni": sb.Append("return new OmniPair(v0, v1);"); break;
                default: sb.Append("return v0;"); break;
            }
            return sb.ToString();
        }

        static string WriteBody(Function write, string kind, int skip, string indexArg, string where)
        {
            var ins = write.Params.Skip(skip).ToList();
            Expect(ins.All(p => p.Role == "in"), where, write.Name + " is not a write of values");
            var args = new List<string> { "Port", "Node" };
            if (indexArg != null) args.Add(indexArg);
            string expected = kind == "real" ? "double" : kind == "int" || kind == "flag" ? "int" : kind == "direction" ? null : "byte";
            if (expected != null) Expect(ins.All(p => p.Type == (expected == "byte" ? "unsigned char" : expected)), where, write.Name + " does not write the kind '" + kind + "'");
            switch (kind)
            {
                case "flag": Expect(ins.Count == 1, where, "flag write"); args.Add("value ? 1 : 0"); break;
                case "omni": Expect(ins.Count == 2, where, "omni write"); args.Add("value.First"); args.Add("value.Second"); break;
                case "direction":
                    Expect(ins.Count == 2 && ins[0].Type == "unsigned char" && ins[1].Type == "char", where, write.Name + " does not write a number and a letter");
                    args.Add("value.Number"); args.Add("Values.Letter(value.Letter, \"" + write.Name + "\")"); break;
                case "real": Expect(ins.Count == 1, where, "one value"); args.Add("Values.Real(value, \"" + write.Name + "\")"); break;
                default: Expect(ins.Count == 1, where, "one value"); args.Add("value"); break;
            }
            return CheckCall(write, "NativeMethods." + write.Name + "(" + string.Join(", ", args) + ")") + ";";
        }

        public static string Drive(Model m)
        {
            var sb = new StringBuilder();
            sb.Append(Header(m));
            sb.Append("using System;\nusing Quorv.Interop;\n\nnamespace Quorv\n{\n");
            EmitEnums(sb, m);
            sb.Append("    public sealed partial class Drive\n    {\n");
            var names = new HashSet<string>();
            var rows = new StringBuilder();
            var readCases = new StringBuilder();
            var writeCases = new StringBuilder();
            for (int i = 0; i < m.Parameters.Count; i++)
            {
                var r = m.Parameters[i];
                string where = "parameter " + r.Mnemonic + " (" + r.Read + ")";
                Expect(KindTypes.ContainsKey(r.Kind), where, "unknown kind '" + r.Kind + "'");
                Expect(r.Index == null || r.Index == "u8" || r.Index == "i32", where, "unknown index '" + r.Index + "'");
                Expect(r.Index == null || r.Kind == "byte" || r.Kind == "int" || r.Kind == "real", where, "an indexed row of kind '" + r.Kind + "'");
                var read = m.Require(r.Read, where);
                var write = r.Write == null ? null : m.Require(r.Write, where);
                string name = MemberName(r.Read, where);
                Expect(names.Add(name), where, "a second member '" + name + "'");
                string type = KindTypes[r.Kind];
                string readDoc = Xml(r.Mnemonic + ": " + read.Doc);
                rows.AppendFormat("            new ParameterInfo({0}, \"{1}\", \"{2}\", \"{3}\", {4}, ValueKind.{5}, IndexKind.{6}, {7}),\n",
                                  i, r.Mnemonic, name, r.Read, write == null ? "null" : "\"" + write.Name + "\"", KindEnum[r.Kind],
                                  r.Index == null ? "None" : r.Index == "u8" ? "Byte" : "Int", r.Base);
                if (r.Index != null)
                {
                    string indexArg = r.Index == "u8" ? "(byte)index" : "index";
                    Expect(read.Params.Count > 2 && read.Params[2].Type == (r.Index == "u8" ? "unsigned char" : "int"), where, read.Name + " does not take the index");
                    sb.AppendFormat("        /// <summary>{0}</summary>\n", readDoc);
                    sb.AppendFormat("        public Indexed<{0}> {1}\n        {{\n            get\n            {{\n", type, name);
                    sb.AppendFormat("                return new Indexed<{0}>(IndexKind.{1},\n", type, r.Index == "u8" ? "Byte" : "Int");
                    sb.AppendFormat("                    index => {{ {0} }},\n", ReadBody(read, r.Kind, 3, indexArg, where));
                    if (write == null) sb.Append("                    null);\n");
                    else sb.AppendFormat("                    (index, value) => {{ {0} }});\n", WriteBody(write, r.Kind, 3, indexArg, where));
                    sb.Append("            }\n        }\n\n");
                    readCases.AppendFormat("                case {0}: return {1}[index];\n", i, name);
                    if (write != null)
                        writeCases.AppendFormat("                case {0}: {1}[index] = Values.To{2}(value, \"{3}\"); return;\n", i, name, KindEnum[r.Kind], r.Mnemonic);
                }
                else
                {
                    sb.AppendFormat("        /// <summary>{0}</summary>\n", readDoc);
                    sb.AppendFormat("        public {0} {1}\n        {{\n", type, name);
                    sb.AppendFormat("            get {{ {0} }}\n", ReadBody(read, r.Kind == "direction" ? "byte" : r.Kind, 2, null, where));
                    if (write != null && r.Kind != "direction")
                        sb.AppendFormat("            set {{ {0} }}\n", WriteBody(write, r.Kind, 2, null, where));
                    sb.Append("        }\n\n");
                    readCases.AppendFormat("                case {0}: return {1};\n", i, name);
                    if (write != null && r.Kind == "direction")
                    {
                        sb.AppendFormat("        /// <summary>{0}</summary>\n", Xml(r.Mnemonic + ": " + write.Doc));
                        sb.AppendFormat("        public void {0}(Direction value)\n        {{\n            {1}\n        }}\n\n", write.Name, WriteBody(write, r.Kind, 2, null, where));
                        writeCases.AppendFormat("                case {0}: {1}(Values.ToDirection(value, \"{2}\")); return;\n", i, write.Name, r.Mnemonic);
                    }
                    else if (write != null)
                    {
                        writeCases.AppendFormat("                case {0}: {1} = Values.To{2}(value, \"{3}\"); return;\n", i, name, KindEnum[r.Kind], r.Mnemonic);
                    }
                }
            }

            var immRows = new StringBuilder();
            var immCases = new StringBuilder();
            for (int i = 0; i < m.Immediate.Count; i++)
            {
                var r = m.Immediate[i];
                string where = "immediate " + r.Name;
                Expect(r.Kind == "int" || r.Kind == "real", where, "unknown kind '" + r.Kind + "'");
                var read = m.Require(r.Name, where);
                string name = MemberName(r.Name, where);
                Expect(names.Add(name), where, "a second member '" + name + "'");
                string type = KindTypes[r.Kind];
                immRows.AppendFormat("            new ImmediateInfo({0}, \"{1}\", \"{2}\", \"{3}\", ValueKind.{4}, {5}, {6}),\n",
                                     i, r.Command, name, r.Name, KindEnum[r.Kind], r.Channel ? "true" : "false",
                                     r.Scale.ToString("R", CultureInfo.InvariantCulture));
                sb.AppendFormat("        /// <summary>{0}</summary>\n", Xml(r.Command + ": " + read.Doc));
                if (r.Channel)
                {
                    Expect(read.Params.Count > 2 && read.Params[2].Type == "int" && read.Params[2].Role == "in", where, read.Name + " does not take a channel");
                    sb.AppendFormat("        public {0} {1}(int channel)\n        {{\n            {2}\n        }}\n\n", type, name, ReadBody(read, r.Kind, 3, "channel", where));
                    immCases.AppendFormat("                case {0}: return {1}(channel);\n", i, name);
                }
                else
                {
                    sb.AppendFormat("        public {0} {1}\n        {{\n            get {{ {2} }}\n        }}\n\n", type, name, ReadBody(read, r.Kind, 2, null, where));
                    immCases.AppendFormat("                case {0}: return {1};\n", i, name);
                }
            }

            sb.Append("        static readonly ParameterInfo[] parameterRows =\n        {\n").Append(rows).Append("        };\n\n");
            sb.Append("        static readonly ImmediateInfo[] immediateRows =\n        {\n").Append(immRows).Append("        };\n\n");
            sb.Append("        object ReadRow(int row, int index)\n        {\n            switch (row)\n            {\n").Append(readCases);
            sb.Append("                default: throw new ArgumentOutOfRangeException(\"row\");\n            }\n        }\n\n");
            sb.Append("        void WriteRow(int row, int index, object value)\n        {\n            switch (row)\n            {\n").Append(writeCases);
            sb.Append("                default: throw new InvalidOperationException(parameterRows[row].Mnemonic + \" is read-only\");\n            }\n        }\n\n");
            sb.Append("        object ReadImmediateRow(int row, int channel)\n        {\n            switch (row)\n            {\n").Append(immCases);
            sb.Append("                default: throw new ArgumentOutOfRangeException(\"row\");\n            }\n        }\n");
            EmitStatusQueries(sb, m);
            sb.Append("    }\n}\n");
            return sb.ToString();
        }

        static readonly string[][] StatusTables =
        {
            new[] { "status", "Status", "Is", "Bits of the status code (ReadStatusCode)." },
            new[] { "alarm", "Alarm", "IsInAlarm", "Bits of the alarm code (ReadAlarmCode)." },
            new[] { "alarm1", "ChannelAlarm", "IsInAlarm", "Bits of the channel 1 alarm code (ReadAlarmCodeWithChannel, channel 1)." },
        };

        // The flags of a status query's reply, by its command ("SC" gives Status), for the value
        // texts of QueryNodes; null for any other command.
        static void EmitStatusQueries(StringBuilder sb, Model m)
        {
            sb.Append("\n        internal static object StatusOfQuery(string command, uint code)\n        {\n            switch (command)\n            {\n");
            foreach (var q in m.StatusQueries)
            {
                var table = StatusTables.FirstOrDefault(t => t[0] == q.Table);
                Expect(table != null, "status query " + q.Command, "unknown table '" + q.Table + "'");
                sb.AppendFormat("                case \"{0}\": return ({1})code;\n", q.Command, table[1]);
            }
            sb.Append("                default: return null;\n            }\n        }\n");
        }

        static void EmitEnums(StringBuilder sb, Model m)
        {
            foreach (var bit in m.StatusBits)
                Expect(StatusTables.Any(t => t[0] == bit.Table) && bit.Bit >= 0 && bit.Bit < 32, "status bit " + bit.Name, "unknown table '" + bit.Table + "' or bit " + bit.Bit);
            foreach (var t in StatusTables)
            {
                sb.AppendFormat("    /// <summary>{0}</summary>\n    [Flags]\n    public enum {1} : uint\n    {{\n        /// <summary>No bit set.</summary>\n        None = 0,\n", t[3], t[1]);
                var seen = new HashSet<string>();
                foreach (var bit in m.StatusBits.Where(b => b.Table == t[0]))
                {
                    string where = "status bit " + bit.Name;
                    Expect(bit.Name.StartsWith(t[2], StringComparison.Ordinal) && bit.Name.Length > t[2].Length, where, "does not start with " + t[2]);
                    string member = bit.Name.Substring(t[2].Length);
                    Expect(seen.Add(member), where, "a second bit named " + member);
                    sb.AppendFormat("        /// <summary>{0}</summary>\n        {1} = 1u << {2},\n", bit.Name, member, bit.Bit);
                }
                sb.Append("    }\n\n");
            }
        }
    }
}

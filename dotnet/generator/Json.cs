// A small JSON reader for the signature data: objects become Dictionary<string, object>,
// arrays List<object>, strings string, numbers double, true/false bool, null null.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Text;

namespace Quorv.Generator
{
    public sealed class JsonException : Exception
    {
        public JsonException(string message) : base(message) { }
    }

    public static class Json
    {
        public static object Parse(string text)
        {
            int at = 0;
            object value = ReadValue(text, ref at);
            SkipSpace(text, ref at);
            if (at != text.Length) throw Error(text, at, "text after the value");
            return value;
        }

        static JsonException Error(string text, int at, string what)
        {
            int line = 1;
            for (int i = 0; i < at && i < text.Length; i++)
                if (text[i] == '\n') line++;
            return new JsonException(string.Format("line {0}: {1}", line, what));
        }

        static void SkipSpace(string text, ref int at)
        {
            while (at < text.Length && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
                at++;
        }

        static object ReadValue(string text, ref int at)
        {
            SkipSpace(text, ref at);
            if (at >= text.Length) throw Error(text, at, "value expected");
            char c = text[at];
            if (c == '{') return ReadObject(text, ref at);
            if (c == '[') return ReadArray(text, ref at);
            if (c == '"') return ReadString(text, ref at);
            if (c == '-' || (c >= '0' && c <= '9')) return ReadNumber(text, ref at);
            if (Word(text, ref at, "true")) return true;
            if (Word(text, ref at, "false")) return false;
            if (Word(text, ref at, "null")) return null;
            throw Error(text, at, "unexpected character '" + c + "'");
        }

        static bool Word(string text, ref int at, string word)
        {
            if (string.CompareOrdinal(text, at, word, 0, word.Length) != 0) return false;
            at += word.Length;
            return true;
        }

        static Dictionary<string, object> ReadObject(string text, ref int at)
        {
            var result = new Dictionary<string, object>();
            at++;
            SkipSpace(text, ref at);
            if (at < text.Length && text[at] == '}') { at++; return result; }
            for (;;)
            {
                SkipSpace(text, ref at);
                if (at >= text.Length || text[at] != '"') throw Error(text, at, "member name expected");
                string name = ReadString(text, ref at);
                SkipSpace(text, ref at);
                if (at >= text.Length || text[at] != ':') throw Error(text, at, "':' expected");
                at++;
                if (result.ContainsKey(name)) throw Error(text, at, "member '" + name + "' twice");
                result[name] = ReadValue(text, ref at);
                SkipSpace(text, ref at);
                if (at < text.Length && text[at] == ',') { at++; continue; }
                if (at < text.Length && text[at] == '}') { at++; return result; }
                throw Error(text, at, "',' or '}' expected");
            }
        }

        static List<object> ReadArray(string text, ref int at)
        {
            var result = new List<object>();
            at++;
            SkipSpace(text, ref at);
            if (at < text.Length && text[at] == ']') { at++; return result; }
            for (;;)
            {
                result.Add(ReadValue(text, ref at));
                SkipSpace(text, ref at);
                if (at < text.Length && text[at] == ',') { at++; continue; }
                if (at < text.Length && text[at] == ']') { at++; return result; }
                throw Error(text, at, "',' or ']' expected");
            }
        }

        static string ReadString(string text, ref int at)
        {
            var sb = new StringBuilder();
            at++;
            while (at < text.Length)
            {
                char c = text[at++];
                if (c == '"') return sb.ToString();
                if (c != '\\') { sb.Append(c); continue; }
                if (at >= text.Length) break;
                char e = text[at++];
                switch (e)
                {
                    case '"': sb.Append('"'); break;
                    case '\\': sb.Append('\\'); break;
                    case '/': sb.Append('/'); break;
                    case 'b': sb.Append('\b'); break;
                    case 'f': sb.Append('\f'); break;
                    case 'n': sb.Append('\n'); break;
                    case 'r': sb.Append('\r'); break;
                    case 't': sb.Append('\t'); break;
                    case 'u':
                        if (at + 4 > text.Length) throw Error(text, at, "short \\u escape");
                        sb.Append((char)int.Parse(text.Substring(at, 4), NumberStyles.HexNumber, CultureInfo.InvariantCulture));
                        at += 4;
                        break;
                    default: throw Error(text, at, "bad escape");
                }
            }
            throw Error(text, at, "unterminated string");
        }

        static double ReadNumber(string text, ref int at)
        {
            int start = at;
            while (at < text.Length && "+-0123456789.eE".IndexOf(text[at]) >= 0) at++;
            double value;
            if (!double.TryParse(text.Substring(start, at - start), NumberStyles.Float, CultureInfo.InvariantCulture, out value))
                throw Error(text, start, "bad number");
            return value;
        }
    }
}

// The value kinds of the parameter tables and their .NET forms.
using System;
using System.Globalization;

namespace Quorv
{
    /// <summary>How a parameter's value travels: the kind column of the tables.</summary>
    public enum ValueKind
    {
        /// <summary>An unsigned 8-bit number (byte).</summary>
        Byte,
        /// <summary>A signed 32-bit number (int).</summary>
        Int,
        /// <summary>On or off (bool).</summary>
        Flag,
        /// <summary>A real number, written with three decimals (double).</summary>
        Real,
        /// <summary>An Omni I/O pair of two 8-bit numbers (OmniPair).</summary>
        Omni,
        /// <summary>The direction setting: read as a byte, written as a number and a letter (Direction).</summary>
        Direction,
    }

    /// <summary>The index of an indexed parameter.</summary>
    public enum IndexKind
    {
        /// <summary>Not indexed.</summary>
        None,
        /// <summary>0 to 255.</summary>
        Byte,
        /// <summary>Any 32-bit number.</summary>
        Int,
    }

    /// <summary>One row of the parameter tables.</summary>
    public sealed class ParameterInfo
    {
        internal readonly int Row;
        /// <summary>The drive's mnemonic ("VE").</summary>
        public string Mnemonic { get; private set; }
        /// <summary>The name of the Drive property (the read export without "Read").</summary>
        public string Name { get; private set; }
        /// <summary>The export that reads it ("ReadVelocity").</summary>
        public string ReadExport { get; private set; }
        /// <summary>The export that writes it; null for a read-only parameter.</summary>
        public string WriteExport { get; private set; }
        /// <summary>The kind of its value.</summary>
        public ValueKind Kind { get; private set; }
        /// <summary>The kind of its index (None when it has none).</summary>
        public IndexKind Index { get; private set; }
        /// <summary>Number base of the read (10, 2, or 0 for automatic).</summary>
        public int Base { get; private set; }

        internal ParameterInfo(int row, string mnemonic, string name, string readExport, string writeExport, ValueKind kind, IndexKind index, int numberBase)
        {
            Row = row;
            Mnemonic = mnemonic;
            Name = name;
            ReadExport = readExport;
            WriteExport = writeExport;
            Kind = kind;
            Index = index;
            Base = numberBase;
        }

        /// <summary>"VE (Velocity)".</summary>
        public override string ToString() { return Mnemonic + " (" + Name + ")"; }
    }

    /// <summary>One immediate reading of the tables.</summary>
    public sealed class ImmediateInfo
    {
        internal readonly int Row;
        /// <summary>The command it sends ("IP", "IV0").</summary>
        public string Command { get; private set; }
        /// <summary>The name of the Drive property ("ImmediatePosition").</summary>
        public string Name { get; private set; }
        /// <summary>The export that reads it ("ReadImmediatePosition").</summary>
        public string ReadExport { get; private set; }
        /// <summary>Int or Real.</summary>
        public ValueKind Kind { get; private set; }
        /// <summary>True when the reading takes a channel number.</summary>
        public bool Channel { get; private set; }

        /// <summary>A scaled reading's factor: its value is the signed 16-bit number of the reply
        /// times Scale. 0 for a counter (Int), a 32-bit pattern.</summary>
        public double Scale { get; private set; }

        internal ImmediateInfo(int row, string command, string name, string readExport, ValueKind kind, bool channel, double scale)
        {
            Row = row;
            Command = command;
            Name = name;
            ReadExport = readExport;
            Kind = kind;
            Channel = channel;
            Scale = scale;
        }

        /// <summary>"IP (ImmediatePosition)".</summary>
        public override string ToString() { return Command + " (" + Name + ")"; }
    }

    /// <summary>An Omni I/O setting: two 8-bit numbers.</summary>
    public struct OmniPair : IEquatable<OmniPair>
    {
        /// <summary>The first number (written first, "MN&lt;first&gt;&lt;second&gt;").</summary>
        public readonly byte First;
        /// <summary>The second number.</summary>
        public readonly byte Second;

        /// <summary>The pair <paramref name="first"/>, <paramref name="second"/>.</summary>
        public OmniPair(byte first, byte second)
        {
            First = first;
            Second = second;
        }

        /// <summary>True when both numbers are equal.</summary>
        public bool Equals(OmniPair other) { return First == other.First && Second == other.Second; }
        /// <summary>True for an OmniPair with both numbers equal.</summary>
        public override bool Equals(object obj) { return obj is OmniPair && Equals((OmniPair)obj); }
        /// <summary>The two numbers in one int.</summary>
        public override int GetHashCode() { return First << 8 | Second; }
        /// <summary>"first second".</summary>
        public override string ToString() { return First + " " + Second; }
    }

    /// <summary>What the direction setting writes: a number and a letter ("SD1L").</summary>
    public struct Direction
    {
        /// <summary>The number written before the letter.</summary>
        public readonly byte Number;
        /// <summary>The letter written after the number.</summary>
        public readonly char Letter;

        /// <summary>The setting <paramref name="number"/> and <paramref name="letter"/>.</summary>
        public Direction(byte number, char letter)
        {
            Number = number;
            Letter = letter;
        }

        /// <summary>The text as written after the mnemonic ("1L").</summary>
        public override string ToString() { return Number.ToString(CultureInfo.InvariantCulture) + Letter; }
    }

    /// <summary>An indexed parameter: drive.HomingVelocity[2] reads or writes index 2.</summary>
    public sealed class Indexed<T>
    {
        readonly IndexKind kind;
        readonly Func<int, T> read;
        readonly Action<int, T> write;

        internal Indexed(IndexKind kind, Func<int, T> read, Action<int, T> write)
        {
            this.kind = kind;
            this.read = read;
            this.write = write;
        }

        /// <summary>The value at <paramref name="index"/>: a get reads it from the drive, a set
        /// writes it (the index checked against the parameter's index kind first).</summary>
        public T this[int index]
        {
            get { return read(CheckIndex(index)); }
            set
            {
                if (write == null) throw new InvalidOperationException("the parameter is read-only");
                write(CheckIndex(index), value);
            }
        }

        int CheckIndex(int index)
        {
            if (kind == IndexKind.Byte && (index < 0 || index > 255))
                throw new ArgumentOutOfRangeException("index", index, "the index is an 8-bit number");
            return index;
        }
    }

    // Values for Drive.Write, checked against the parameter's kind before anything is sent.
    static class Values
    {
        static long Integer(object value, string mnemonic)
        {
            if (value is byte || value is sbyte || value is short || value is ushort || value is int || value is uint || value is long)
                return Convert.ToInt64(value, CultureInfo.InvariantCulture);
            if (value is ulong && (ulong)value <= long.MaxValue) return (long)(ulong)value;
            throw new ArgumentException(string.Format("{0} takes an integer, not {1}", mnemonic, Describe(value)), "value");
        }

        static string Describe(object value)
        {
            return value == null ? "null" : value.GetType().Name + " " + Convert.ToString(value, CultureInfo.InvariantCulture);
        }

        public static byte ToByte(object value, string mnemonic)
        {
            long v = Integer(value, mnemonic);
            if (v < 0 || v > 255) throw new ArgumentOutOfRangeException("value", v, mnemonic + " takes 0 to 255");
            return (byte)v;
        }

        public static int ToInt(object value, string mnemonic)
        {
            long v = Integer(value, mnemonic);
            if (v < int.MinValue || v > int.MaxValue) throw new ArgumentOutOfRangeException("value", v, mnemonic + " takes a 32-bit number");
            return (int)v;
        }

        public static bool ToFlag(object value, string mnemonic)
        {
            if (value is bool) return (bool)value;
            long v = Integer(value, mnemonic);
            if (v != 0 && v != 1) throw new ArgumentOutOfRangeException("value", v, mnemonic + " takes true or false (1 or 0)");
            return v == 1;
        }

        public static double ToReal(object value, string mnemonic)
        {
            if (value is double || value is float || value is decimal) return Convert.ToDouble(value, CultureInfo.InvariantCulture);
            return Integer(value, mnemonic);
        }

        public static OmniPair ToOmni(object value, string mnemonic)
        {
            if (value is OmniPair) return (OmniPair)value;
            throw new ArgumentException(string.Format("{0} takes an OmniPair, not {1}", mnemonic, Describe(value)), "value");
        }

        public static Direction ToDirection(object value, string mnemonic)
        {
            if (value is Direction) return (Direction)value;
            throw new ArgumentException(string.Format("{0} takes a Direction, not {1}", mnemonic, Describe(value)), "value");
        }

        // The longest number text of a real argument that the library sends ("%.3f" with sign
        // and point; the library's QUORV_MAX_NUMBER_TEXT): a longer one it refuses with 106.
        public const int MaxNumberText = 20;

        // A real argument as the library takes it: finite, and with a number text of at most
        // MaxNumberText characters. Anything else throws, before anything is sent, the class of
        // the library's own refusal of an argument (106).
        public static double Real(double value, string export)
        {
            string why = null;
            if (double.IsNaN(value) || double.IsInfinity(value))
                why = value.ToString(CultureInfo.InvariantCulture) + " is not a finite number";
            else
            {
                int length = value.ToString("F3", CultureInfo.InvariantCulture).Length;
                if (length > MaxNumberText)
                    why = string.Format(CultureInfo.InvariantCulture, "{0:G} needs {1} characters as a number text ({2} at most)", value, length, MaxNumberText);
            }
            if (why != null) throw QuorvException.Create(106, (QuorvException.MessageOf(106) + " " + export + ": " + why).TrimStart(), export, export);
            return value;
        }

        // An optional real argument (a profile value): null passes.
        public static double? Real(double? value, string export)
        {
            return value.HasValue ? Real(value.Value, export) : value;
        }

        // A character argument (condition, register, letter): one ASCII character.
        public static byte Letter(char c, string what)
        {
            if (c == '\0' || c == '\r' || c > '\x7f')
                throw new ArgumentException(string.Format("{0}: character U+{1:X4} cannot be sent", what, (int)c), what);
            return (byte)c;
        }
    }
}

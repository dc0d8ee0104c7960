// Lines that run unattended: read retries, quarantine of silent nodes, reopening after a drop,
// counters per node, and one query to many nodes (QueryNodes) with its value texts decoded as
// the tables say. Everything runs on the caller's thread, inside the library's calls.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Threading;
using System.Threading.Tasks;
using Quorv.Interop;

namespace Quorv
{
    /// <summary>The quarantine of silent nodes (SetNodeQuarantine): a node is set aside after
    /// AfterTimeouts time-outs in a row; its calls then fail at once with
    /// NodeQuarantinedException, except one every ProbeIntervalMs milliseconds, the probe. Any
    /// verified answer lifts it.</summary>
    public struct QuarantineSetting : IEquatable<QuarantineSetting>
    {
        /// <summary>Time-outs in a row that set a node aside (1 or more).</summary>
        public readonly int AfterTimeouts;
        /// <summary>Milliseconds between two probes of a node set aside (1 or more).</summary>
        public readonly int ProbeIntervalMs;

        /// <summary>A node set aside after afterTimeouts time-outs in a row, probed every
        /// probeIntervalMs milliseconds.</summary>
        public QuarantineSetting(int afterTimeouts, int probeIntervalMs)
        {
            AfterTimeouts = afterTimeouts;
            ProbeIntervalMs = probeIntervalMs;
        }

        /// <summary>True for the same two numbers.</summary>
        public bool Equals(QuarantineSetting other) { return AfterTimeouts == other.AfterTimeouts && ProbeIntervalMs == other.ProbeIntervalMs; }
        /// <summary>True for a QuarantineSetting with the same two numbers.</summary>
        public override bool Equals(object obj) { return obj is QuarantineSetting && Equals((QuarantineSetting)obj); }
        /// <summary>A hash of the two numbers.</summary>
        public override int GetHashCode() { return AfterTimeouts * 397 ^ ProbeIntervalMs; }
        /// <summary>"2 time-outs, probe every 5000 ms".</summary>
        public override string ToString() { return AfterTimeouts + " time-outs, probe every " + ProbeIntervalMs + " ms"; }
    }

    /// <summary>One node's part of QuorvLine.QueryNodes.</summary>
    public sealed class NodeReply
    {
        /// <summary>The node asked.</summary>
        public int Node { get; private set; }
        /// <summary>0 when the node answered with a value; else the code its transaction ended
        /// with (102: silent, 107: quarantined, a drive's 1 to 13, ...).</summary>
        public int Code { get; private set; }
        /// <summary>The value text after the reply key ("" when the node did not answer).</summary>
        public string Value { get; private set; }
        /// <summary>The value decoded from the tables: Status, Alarm or ChannelAlarm for a status
        /// query, an int for a counter (32-bit two's complement) or an integer parameter, a double
        /// for a scaled reading (signed 16 bits times its scale) or a real parameter, a bool for a
        /// flag, the text itself otherwise; null when the node did not answer.</summary>
        public object Decoded { get; private set; }
        /// <summary>True when the node answered with a value (Code 0).</summary>
        public bool Answered { get { return Code == 0; } }

        internal NodeReply(int node, int code, string value, object decoded)
        {
            Node = node;
            Code = code;
            Value = value;
            Decoded = decoded;
        }

        /// <summary>"node 3: SC=0009" or "node 3: error 102".</summary>
        public override string ToString() { return "node " + Node + ": " + (Answered ? Value : "error " + Code); }
    }

    public sealed partial class Drive
    {
        /// <summary>What the line's transactions with this drive came to (GetNodeCounters):
        /// frames sent, answered, time-outs, checksum errors, retries, calls refused by the
        /// quarantine, round trips. Reading them sends nothing.</summary>
        public QuorvNodeCounters Counters { get { return Line.Counters(Node); } }

        /// <summary>Sets this drive's counters back to 0 (ResetNodeCounters).</summary>
        public void ResetCounters() { Line.ResetCounters(Node); }

        /// <summary>True while the line's quarantine sets this drive aside (IsNodeQuarantined).</summary>
        public bool Quarantined { get { return Line.IsQuarantined(Node); } }

        /// <summary>The value text of a reply to command (a read of the tables, as QueryNodes
        /// takes it) decoded as the tables say (see NodeReply.Decoded); the text itself for a
        /// command the tables give no number for, or a text that is no such number.</summary>
        public static object DecodeValue(string command, string text)
        {
            if (command == null) throw new ArgumentNullException("command");
            if (text == null) throw new ArgumentNullException("text");
            string cmd = command.ToUpperInvariant();
            uint bits;
            object status = StatusOfQuery(cmd, 0);
            if (status != null)
                return Hex(text, out bits) ? StatusOfQuery(cmd, bits) : text;
            foreach (var r in immediateRows)
            {
                bool match = r.Channel ? cmd.Length > r.Command.Length && cmd.StartsWith(r.Command, StringComparison.Ordinal) && AllDigits(cmd.Substring(r.Command.Length))
                                       : cmd == r.Command;
                if (!match) continue;
                if (!Hex(text, out bits)) return text;
                if (r.Kind == ValueKind.Int) return unchecked((int)bits);
                return unchecked((short)(ushort)bits) * r.Scale;
            }
            foreach (var p in parameterRows)
            {
                if (p.Mnemonic != cmd || p.Index != IndexKind.None || p.Kind == ValueKind.Omni) continue;
                try
                {
                    switch (p.Kind)
                    {
                        case ValueKind.Byte:
                        case ValueKind.Int:
                        case ValueKind.Direction:
                            return Integer(text, p.Base);
                        case ValueKind.Flag:
                            return Integer(text, p.Base) != 0;
                        case ValueKind.Real:
                            return double.Parse(text, NumberStyles.Float, CultureInfo.InvariantCulture);
                    }
                }
                catch (FormatException) { }
                catch (OverflowException) { }
                catch (ArgumentException) { }
                return text;
            }
            return text;
        }

        // An integer as the library reads it (strtol): base 0 takes 0x.. as hexadecimal and 0..
        // as octal.
        static int Integer(string text, int numberBase)
        {
            string digits = text.Trim();
            bool negative = digits.StartsWith("-", StringComparison.Ordinal);
            if (negative || digits.StartsWith("+", StringComparison.Ordinal)) digits = digits.Substring(1);
            if (numberBase == 0)
            {
                if (digits.StartsWith("0x", StringComparison.OrdinalIgnoreCase))
                {
                    numberBase = 16;
                    digits = digits.Substring(2);
                }
                else
                {
                    numberBase = digits.Length > 1 && digits[0] == '0' ? 8 : 10;
                }
            }
            if (digits.Length == 0 || digits[0] == '-' || digits[0] == '+') throw new FormatException(text);
            int value = Convert.ToInt32(digits, numberBase);
            return negative ? -value : value;
        }

        static bool Hex(string text, out uint bits)
        {
            return uint.TryParse(text, NumberStyles.AllowHexSpecifier, CultureInfo.InvariantCulture, out bits);
        }

        static bool AllDigits(string text)
        {
            foreach (char c in text)
                if (c < '0' || c > '9') return false;
            return true;
        }
    }

    public sealed partial class QuorvLine
    {
        int readRetries;
        QuarantineSetting? quarantine;
        volatile bool autoReopen;

        /// <summary>How many times a read that ended in a time-out or a bad reply is sent again
        /// (SetReadRetries, 0 to 5; 0, the start, sends it once). A write, a motion command or an
        /// action is never sent twice. Reads what the line last set.</summary>
        /// <exception cref="InvalidArgumentException">A count outside 0 to 5 (106).</exception>
        public int ReadRetries
        {
            get { ThrowIfDisposed(); return Volatile.Read(ref readRetries); }
            set
            {
                ThrowIfDisposed();
                if (!NativeMethods.SetReadRetries(Port, value)) throw QuorvException.FromThread("SetReadRetries");
                Volatile.Write(ref readRetries, value);
            }
        }

        /// <summary>The quarantine of silent nodes (SetNodeQuarantine); null, the start, is off.
        /// Setting null lifts every quarantine of the port:
        /// <c>new QuorvLine(path) { Quarantine = new QuarantineSetting(2, 5000) }</c>.</summary>
        /// <exception cref="InvalidArgumentException">A negative count, or an interval below 1 (106).</exception>
        public QuarantineSetting? Quarantine
        {
            get { ThrowIfDisposed(); lock (portsLock) return quarantine; }
            set
            {
                ThrowIfDisposed();
                int after = value.HasValue ? value.Value.AfterTimeouts : 0;
                int interval = value.HasValue ? value.Value.ProbeIntervalMs : 0;
                if (!NativeMethods.SetNodeQuarantine(Port, after, interval)) throw QuorvException.FromThread("SetNodeQuarantine");
                lock (portsLock) quarantine = after == 0 ? (QuarantineSetting?)null : value;
            }
        }

        /// <summary>Reopening after a drop (SetAutoReopen; off at the start): the port opens its
        /// device again by itself after it has gone (an unplugged adapter, a restarted serial
        /// server), keeping its settings and counters; meanwhile calls fail at once with
        /// LineException (10).</summary>
        public bool AutoReopen
        {
            get { ThrowIfDisposed(); return autoReopen; }
            set
            {
                ThrowIfDisposed();
                if (!NativeMethods.SetAutoReopen(Port, value ? 1 : 0)) throw QuorvException.FromThread("SetAutoReopen");
                autoReopen = value;
            }
        }

        /// <summary>The counters of one node, 1 to 32 (0: the frames sent without address)
        /// (GetNodeCounters). Reading them sends nothing.</summary>
        /// <exception cref="NodeAddressException">A node outside 0 to 32 (113).</exception>
        public QuorvNodeCounters Counters(int node)
        {
            ThrowIfDisposed();
            QuorvNodeCounters counters;
            if (!NativeMethods.GetNodeCounters(Port, node, out counters)) throw QuorvException.FromThread("GetNodeCounters");
            return counters;
        }

        /// <summary>Sets the counters of one node back to 0; -1 (the default) resets every node
        /// of the line and its count of reopens (ResetNodeCounters).</summary>
        public void ResetCounters(int node = -1)
        {
            ThrowIfDisposed();
            if (!NativeMethods.ResetNodeCounters(Port, node)) throw QuorvException.FromThread("ResetNodeCounters");
        }

        /// <summary>True while the node is set aside by the quarantine (IsNodeQuarantined).</summary>
        public bool IsQuarantined(int node)
        {
            ThrowIfDisposed();
            if (NativeMethods.IsNodeQuarantined(Port, node)) return true;
            // 0 is also the answer of a failed call: the thread's record tells them apart.
            var e = QuorvException.FromThread("IsNodeQuarantined");
            if (e.Code != 0) throw e;
            return false;
        }

        /// <summary>The same query to each node in turn (QueryNodes), one NodeReply per node in
        /// the order given, its value decoded from the tables (see NodeReply.Decoded). command is
        /// a read of the tables ("SC", "AL", "IP", "IA1", "VE"). Each node is a transaction of its
        /// own, so a stop from another thread waits for one node at most; a node that fails
        /// throws nothing, its Code says why.</summary>
        /// <exception cref="InvalidArgumentException">command is no read of the tables, or more than 255 nodes (106).</exception>
        /// <exception cref="NodeAddressException">A node outside 0 to 255 (113).</exception>
        public IList<NodeReply> QueryNodes(string command, IEnumerable<int> nodes)
        {
            ThrowIfDisposed();
            if (nodes == null) throw new ArgumentNullException("nodes");
            CheckCommand(command, "QueryNodes");
            var wanted = new List<int>(nodes).ToArray();
            var result = new List<NodeReply>(wanted.Length);
            if (wanted.Length == 0) return result;
            var replies = new QuorvNodeReply[wanted.Length];
            for (int i = 0; i < replies.Length; i++)
            {
                replies[i].Code = Untouched;
                replies[i].Value = new byte[32];
            }
            int answered = NativeMethods.QueryNodes(Port, wanted, wanted.Length, command, replies);
            // Refused before anything was sent: the replies are as they were, the record says why.
            if (answered == 0 && replies[0].Code == Untouched) throw QuorvException.FromThread("QueryNodes");
            foreach (var r in replies)
            {
                string value = r.Value == null ? "" : ValueText(r.Value);
                result.Add(new NodeReply(r.Node, r.Code, value, r.Code == 0 ? Quorv.Drive.DecodeValue(command, value) : null));
            }
            return result;
        }

        // A code that no transaction records: a reply that still holds it was not filled in.
        const int Untouched = -1;

        static string ValueText(byte[] bytes)
        {
            int n = Array.IndexOf(bytes, (byte)0);
            var chars = new char[n < 0 ? bytes.Length : n];
            for (int i = 0; i < chars.Length; i++) chars[i] = (char)bytes[i];
            return new string(chars);
        }

        /// <summary>The status code of each node (QueryNodes "SC"); null for a node that did not answer.</summary>
        public IDictionary<int, Status?> QueryStatus(IEnumerable<int> nodes)
        {
            var found = new Dictionary<int, Status?>();
            foreach (var r in QueryNodes("SC", nodes)) found[r.Node] = r.Decoded is Status ? (Status)r.Decoded : (Status?)null;
            return found;
        }

        /// <summary>The alarm code of each node (QueryNodes "AL"); null for a node that did not answer.</summary>
        public IDictionary<int, Alarm?> QueryAlarms(IEnumerable<int> nodes)
        {
            var found = new Dictionary<int, Alarm?>();
            foreach (var r in QueryNodes("AL", nodes)) found[r.Node] = r.Decoded is Alarm ? (Alarm)r.Decoded : (Alarm?)null;
            return found;
        }

        /// <summary>The immediate position of each node (QueryNodes "IP", a signed 32-bit count);
        /// null for a node that did not answer.</summary>
        public IDictionary<int, int?> QueryPositions(IEnumerable<int> nodes)
        {
            var found = new Dictionary<int, int?>();
            foreach (var r in QueryNodes("IP", nodes)) found[r.Node] = r.Decoded is int ? (int)r.Decoded : (int?)null;
            return found;
        }

        /// <summary>QueryNodes on the line's worker.</summary>
        public Task<IList<NodeReply>> QueryNodesAsync(string command, IEnumerable<int> nodes, CancellationToken cancellation = default(CancellationToken))
        {
            var list = nodes == null ? null : new List<int>(nodes);
            return RunAsync(() => QueryNodes(command, list), cancellation);
        }

        /// <summary>QueryStatus on the line's worker.</summary>
        public Task<IDictionary<int, Status?>> QueryStatusAsync(IEnumerable<int> nodes, CancellationToken cancellation = default(CancellationToken))
        {
            var list = nodes == null ? null : new List<int>(nodes);
            return RunAsync(() => QueryStatus(list), cancellation);
        }

        /// <summary>QueryPositions on the line's worker.</summary>
        public Task<IDictionary<int, int?>> QueryPositionsAsync(IEnumerable<int> nodes, CancellationToken cancellation = default(CancellationToken))
        {
            var list = nodes == null ? null : new List<int>(nodes);
            return RunAsync(() => QueryPositions(list), cancellation);
        }
    }
}

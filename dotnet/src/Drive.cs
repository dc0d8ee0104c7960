// One drive on a line: parameters (generated from the tables in Drive.g.cs), motion, status.
using System;
using System.Collections.Generic;
using System.Collections.ObjectModel;
using System.Threading;
using Quorv.Interop;

namespace Quorv
{
    /// <summary>A drive at one node of a line. Every member is one or more transactions with the
    /// drive; a failure raises the QuorvException of its code.</summary>
    public sealed partial class Drive
    {
        /// <summary>The line the drive hangs on.</summary>
        public QuorvLine Line { get; private set; }
        /// <summary>The node number (1 to 32; 0 sends without address).</summary>
        public int Node { get; private set; }

        internal Drive(QuorvLine line, int node)
        {
            Line = line;
            Node = node;
        }

        int Port
        {
            get
            {
                Line.ThrowIfDisposed();
                return Line.Port;
            }
        }

        static void Check(bool ok, string export)
        {
            if (!ok) throw QuorvException.FromThread(export);
        }

        // Exports whose result may be another code than 1 and 0.
        static void CheckCode(int result, string export)
        {
            if (result != 1) throw QuorvException.FromThread(export, result);
        }

        // ------------------------------------------------------------------------------------
        // Parameters by mnemonic or name.

        /// <summary>Every parameter row of the tables.</summary>
        public static ReadOnlyCollection<ParameterInfo> Parameters
        {
            get { return Array.AsReadOnly(parameterRows); }
        }

        /// <summary>Every immediate reading of the tables.</summary>
        public static ReadOnlyCollection<ImmediateInfo> ImmediateReadings
        {
            get { return Array.AsReadOnly(immediateRows); }
        }

        /// <summary>The parameter that name stands for: a mnemonic ("VE"; with an index the
        /// indexed row of it; "AI/omni" for the Omni I/O pair), the property name ("Velocity") or
        /// the read or write export ("ReadVelocity").</summary>
        public static ParameterInfo FindParameter(string name, bool indexed = false)
        {
            if (name == null) throw new ArgumentNullException("name");
            bool omni = name.EndsWith("/omni", StringComparison.Ordinal);
            string key = omni ? name.Substring(0, name.Length - 5) : name;
            foreach (var p in parameterRows)
            {
                if (p.Mnemonic == key && (p.Kind == ValueKind.Omni) == omni && (p.Index != IndexKind.None) == indexed)
                    return p;
            }
            if (!omni)
            {
                foreach (var p in parameterRows)
                    if (p.Name == name || p.ReadExport == name || p.WriteExport == name) return p;
            }
            return null;
        }

        static ParameterInfo Require(string name, int? index)
        {
            var p = FindParameter(name, index.HasValue);
            if (p == null)
                throw new ArgumentException("no parameter or reading '" + name + "'" + (index.HasValue ? " with an index" : "") +
                                            CloseNames.DidYouMean(name, parameterRows, immediateRows), "name");
            if ((p.Index != IndexKind.None) != index.HasValue)
                throw new ArgumentException(p + (index.HasValue ? " takes no index" : " needs an index"), "index");
            return p;
        }

        /// <summary>Reads a parameter; the value's type follows the table's kind: byte, int,
        /// bool (flag), double (real), OmniPair, byte (direction). Without a parameter of that
        /// name, the immediate reading of that command or name ("IP", index = channel).</summary>
        public object Read(string name, int? index = null)
        {
            var p = FindParameter(name, index.HasValue);
            if (p == null)
            {
                foreach (var r in immediateRows)
                {
                    if ((r.Command == name || r.Name == name || r.ReadExport == name) && r.Channel == index.HasValue)
                        return ReadImmediateRow(r.Row, index.GetValueOrDefault());
                }
            }
            p = Require(name, index);
            return ReadRow(p.Row, index.GetValueOrDefault());
        }

        /// <summary>Writes a parameter. The value must suit the table's kind (an integer in the
        /// range of a byte or int, bool or 1/0 for a flag, any number for a real, an OmniPair, a
        /// Direction); anything else is refused before anything is sent.</summary>
        public void Write(string name, object value, int? index = null)
        {
            var p = Require(name, index);
            if (p.WriteExport == null) throw new InvalidOperationException(p + " is read-only");
            WriteRow(p.Row, index.GetValueOrDefault(), value);
        }

        // ------------------------------------------------------------------------------------
        // Status.

        /// <summary>The status code (ReadStatusCode) as its bits.</summary>
        public Status Status
        {
            get
            {
                int code;
                Check(NativeMethods.ReadStatusCode(Port, Node, out code), "ReadStatusCode");
                return (Status)(uint)code;
            }
        }

        /// <summary>The alarm code (ReadAlarmCode) as its bits.</summary>
        public Alarm Alarms
        {
            get
            {
                int code;
                Check(NativeMethods.ReadAlarmCode(Port, Node, out code), "ReadAlarmCode");
                return (Alarm)(uint)code;
            }
        }

        /// <summary>The channel 1 alarm code (ReadAlarmCodeWithChannel, channel 1) as its bits.</summary>
        public ChannelAlarm ChannelAlarms
        {
            get
            {
                int code;
                Check(NativeMethods.ReadAlarmCodeWithChannel(Port, Node, 1, out code), "ReadAlarmCodeWithChannel");
                return (ChannelAlarm)(uint)code;
            }
        }

        /// <summary>The bits that show the drive under way: moving, homing, jogging, stopping.</summary>
        public const Status Underway = Status.Moving | Status.Homing | Status.Jogging | Status.Stopping;

        /// <summary>Polls the status every pollMs (default 10) until none of the Underway bits is
        /// set. Between polls the thread sleeps; each poll is one transaction.</summary>
        /// <exception cref="TimeoutException">The drive still moves after timeout.</exception>
        public void WaitUntilStopped(TimeSpan timeout, int pollMs = 10)
        {
            if (pollMs < 1) throw new ArgumentOutOfRangeException("pollMs", pollMs, "at least 1");
            var started = System.Diagnostics.Stopwatch.StartNew();
            for (;;)
            {
                if ((Status & Underway) == 0) return;
                var left = timeout - started.Elapsed;
                if (left <= TimeSpan.Zero)
                    throw new TimeoutException(string.Format("node {0} still under way after {1} ms", Node, (long)timeout.TotalMilliseconds));
                Thread.Sleep(TimeSpan.FromMilliseconds(Math.Min(pollMs, Math.Max(1.0, left.TotalMilliseconds))));
            }
        }

        /// <summary>WaitUntilStopped with the time-out in milliseconds.</summary>
        public void WaitUntilStopped(int timeoutMs)
        {
            WaitUntilStopped(TimeSpan.FromMilliseconds(timeoutMs));
        }

        // ------------------------------------------------------------------------------------
        // Motion.

        /// <summary>Sets the profile values given (VE, AC, DE; null leaves one out) and moves by distance steps.</summary>
        public void RelMove(int distance, double? velocity = null, double? acceleration = null, double? deceleration = null)
        {
            Check(NativeMethods.RelMove(Port, Node, distance, Values.Real(velocity, "RelMove"), Values.Real(acceleration, "RelMove"), Values.Real(deceleration, "RelMove")), "RelMove");
        }

        /// <summary>Sets the profile values given and moves to position.</summary>
        public void AbsMove(int position, double? velocity = null, double? acceleration = null, double? deceleration = null)
        {
            Check(NativeMethods.AbsMove(Port, Node, position, Values.Real(velocity, "AbsMove"), Values.Real(acceleration, "AbsMove"), Values.Real(deceleration, "AbsMove")), "AbsMove");
        }

        /// <summary>Sets VE, AC, DE where given, without moving.</summary>
        public void SetProfile(double? velocity = null, double? acceleration = null, double? deceleration = null)
        {
            Check(NativeMethods.SetP2PProfile(Port, Node, Values.Real(velocity, "SetP2PProfile"), Values.Real(acceleration, "SetP2PProfile"), Values.Real(deceleration, "SetP2PProfile")), "SetP2PProfile");
        }

        /// <summary>Homes to input (condition 'L' low, 'H' high, 'F' falling, 'R' rising).</summary>
        public void SeekHome(byte input = 1, char condition = 'L', double? velocity = null, double? acceleration = null, double? deceleration = null)
        {
            Check(NativeMethods.SeekHome(Port, Node, input, Values.Letter(condition, "condition"), Values.Real(velocity, "SeekHome"), Values.Real(acceleration, "SeekHome"), Values.Real(deceleration, "SeekHome")), "SeekHome");
        }

        /// <summary>Feeds until the input meets the condition, by distance at most (null: DI).</summary>
        public void FeedToSensor(byte input, char condition, int? distance = null, double? velocity = null, double? acceleration = null, double? deceleration = null)
        {
            Check(NativeMethods.FeedtoSensor(Port, Node, distance, input, Values.Letter(condition, "condition"), Values.Real(velocity, "FeedtoSensor"), Values.Real(acceleration, "FeedtoSensor"), Values.Real(deceleration, "FeedtoSensor")), "FeedtoSensor");
        }

        /// <summary>Stops the motion: at once ("ST"), or with the deceleration ("STD").</summary>
        public void Stop(bool decelerate = false)
        {
            Check(NativeMethods.WriteStop(Port, Node, decelerate ? 1 : 0), "WriteStop");
        }

        /// <summary>Enables the motor ("ME").</summary>
        public void Enable()
        {
            Check(NativeMethods.DriveEnable(Port, Node, 1), "DriveEnable");
        }

        /// <summary>Disables the motor ("MD").</summary>
        public void Disable()
        {
            Check(NativeMethods.DriveEnable(Port, Node, 0), "DriveEnable");
        }

        /// <summary>Makes the drive keep its parameters over a power cycle ("SA",
        /// WriteSaveParameters): the values written since it was switched on go into its flash.
        /// Without it a drive starts with the values it saved last.</summary>
        public void Save()
        {
            Check(NativeMethods.WriteSaveParameters(Port, Node), "WriteSaveParameters");
        }

        /// <summary>Clears the alarm ("AR").</summary>
        public void ResetAlarm()
        {
            Check(NativeMethods.WriteAlarmReset(Port, Node, 1), "WriteAlarmReset");
        }

        // ------------------------------------------------------------------------------------
        // Identity and raw commands.

        /// <summary>The model number byte (the first byte the drive sends to "MN").</summary>
        public byte ModelNumber
        {
            get
            {
                byte model;
                Check(NativeMethods.ReadModelNumber(Port, Node, out model), "ReadModelNumber");
                return model;
            }
        }

        /// <summary>The reply to "MV".</summary>
        public string ModelRevision
        {
            get
            {
                IntPtr block;
                bool ok = NativeMethods.ReadModelRevision(Port, Node, out block);
                var error = ok ? null : QuorvException.FromThread("ReadModelRevision");
                string text = Text.Take(block);
                if (error != null) throw error;
                return text;
            }
        }

        /// <summary>The status letters of "RS".</summary>
        public string RequestStatus
        {
            get
            {
                IntPtr block;
                bool ok = NativeMethods.ReadRequestStatus(Port, Node, out block);
                var error = ok ? null : QuorvException.FromThread("ReadRequestStatus");
                string text = Text.Take(block);
                if (error != null) throw error;
                return text;
            }
        }

        /// <summary>True for the hexadecimal immediate format ("IF=H"), false for decimal.</summary>
        public bool HexFormat
        {
            get
            {
                int hex;
                CheckCode(NativeMethods.ReadHexFormat(Port, Node, out hex), "ReadHexFormat");
                return hex != 0;
            }
        }

        /// <summary>Sends one command to this drive and returns the reply text.</summary>
        public string Execute(string command)
        {
            Line.ThrowIfDisposed();
            return Line.Execute(command, Node);
        }

        /// <summary>"node N on port P".</summary>
        public override string ToString() { return "node " + Node + " on port " + Line.Port; }
    }
}

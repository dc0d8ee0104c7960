// Exceptions carrying the library's result code, built from the calling thread's own error record.
// Which class a code gets is the class column of the result table (Errors.g.cs, generated from
// the signature data: NoResponse for NoResponseException); the classes are written here.
using System;
using Quorv.Interop;

#if !QUORV_HAS_GETTHREADERRORINFO
#error "The signature data has no GetThreadErrorInfo: the exceptions need the per-thread error record."
#endif

namespace Quorv
{
    /// <summary>A failed library call: the code, message and command text the call recorded.</summary>
    public partial class QuorvException : Exception
    {
        /// <summary>The result code: 1..13 the drive's codes, 100..106 and 112..115 the
        /// library's; 0 when the call failed without recording a cause.</summary>
        public int Code { get; private set; }
        /// <summary>The command text the failure concerns (may be empty).</summary>
        public string Command { get; private set; }
        /// <summary>The export that failed.</summary>
        public string Export { get; private set; }

        /// <summary>A failure with the result code <paramref name="code"/>, the library's
        /// <paramref name="message"/>, the <paramref name="command"/> text it concerns and the
        /// <paramref name="export"/> that failed.</summary>
        public QuorvException(int code, string message, string command, string export = null)
            : base(message)
        {
            Code = code;
            Command = command ?? "";
            Export = export ?? "";
        }

        /// <summary>Code, message, command and export in one line.</summary>
        public override string ToString()
        {
            string s = string.Format("{0}: error {1}: {2}", GetType().FullName, Code, Message);
            if (Command.Length > 0) s += " [command \"" + Command + "\"]";
            if (Export.Length > 0) s += " in " + Export;
            return s + Environment.NewLine + StackTrace;
        }

        /// <summary>The exception of the class that a code calls for.</summary>
        public static QuorvException Create(int code, string message, string command, string export = null, string device = null)
        {
            var e = OfResult(code, message, command, export);
            var open = e as PortOpenException;
            return open != null && device != null ? open.WithReason(device, null) : e;
        }

        // Reads (and releases) what the call just made on this thread recorded. A result other
        // than 0 and 1 from an export whose result is a code stands for the code when the call
        // recorded nothing (ReadHexFormat returns 101 on a closed port, WritePowerupBaudRate 103
        // for a code it refuses). A failure that recorded nothing at all has code 0 and the
        // export's name as its command.
        internal static QuorvException FromThread(string export, int result = 0, string device = null)
        {
            ErrorInfo info;
            NativeMethods.GetThreadErrorInfo(out info);
            string command = Text.Take(info.Command);
            string message = Text.Take(info.Message);
            int code = info.Code;
            if (code == 0 && result != 0 && result != 1)
            {
                code = result;
                message = string.Format("{0} returned {1}.", export, result);
            }
            else if (code == 0)
            {
                message = export + " failed without recording a cause.";
                command = export;
            }
            return Create(code, message, command, export, device);
        }
    }

    /// <summary>Code 100: the port could not be opened.</summary>
    public class PortOpenException : QuorvException
    {
        /// <summary>The device path the line was to open (null for a COM number).</summary>
        public string Device { get; private set; }
        /// <summary>The system's reason, where the library reports it (else null).</summary>
        public string Reason { get; private set; }

        /// <summary>A failed Open (code 100) of <paramref name="device"/>, with the system's
        /// <paramref name="reason"/> (GetOpenFailure).</summary>
        public PortOpenException(int code, string message, string command, string export, string device, string reason)
            : base(code, message, command, export)
        {
            Device = device;
            Reason = reason;
        }

        // Without device and reason yet (the result table's form of every class).
        internal PortOpenException(int code, string message, string command, string export)
            : this(code, message, command, export, null, null) { }

        internal PortOpenException WithReason(string device, string reason)
        {
            return new PortOpenException(Code, Message, Command, Export, Device ?? device, reason);
        }
    }

    /// <summary>Code 101: the port is not open in the library.</summary>
    public class PortNotOpenException : QuorvException
    {
        /// <summary>A failure of the export <paramref name="export"/> with the result code <paramref name="code"/>, the library's <paramref name="message"/> and the <paramref name="command"/> text it concerns (as the bindings build it from the thread's error record).</summary>
        public PortNotOpenException(int code, string message, string command, string export) : base(code, message, command, export) { }
    }

    /// <summary>Code 102: the drive did not answer within the port's execute time-out.</summary>
    public class NoResponseException : QuorvException
    {
        /// <summary>A failure of the export <paramref name="export"/> with the result code <paramref name="code"/>, the library's <paramref name="message"/> and the <paramref name="command"/> text it concerns (as the bindings build it from the thread's error record).</summary>
        public NoResponseException(int code, string message, string command, string export) : base(code, message, command, export) { }
    }

    /// <summary>Code 104: the reply's checksum was wrong.</summary>
    public class ChecksumException : QuorvException
    {
        /// <summary>A failure of the export <paramref name="export"/> with the result code <paramref name="code"/>, the library's <paramref name="message"/> and the <paramref name="command"/> text it concerns (as the bindings build it from the thread's error record).</summary>
        public ChecksumException(int code, string message, string command, string export) : base(code, message, command, export) { }
    }

    /// <summary>Code 112: the drive answered busy ("*").</summary>
    public class DriveBusyException : QuorvException
    {
        /// <summary>A failure of the export <paramref name="export"/> with the result code <paramref name="code"/>, the library's <paramref name="message"/> and the <paramref name="command"/> text it concerns (as the bindings build it from the thread's error record).</summary>
        public DriveBusyException(int code, string message, string command, string export) : base(code, message, command, export) { }
    }

    /// <summary>Code 103: the reply was not what the command expects.</summary>
    public class IncorrectResponseException : QuorvException
    {
        /// <summary>A failure of the export <paramref name="export"/> with the result code <paramref name="code"/>, the library's <paramref name="message"/> and the <paramref name="command"/> text it concerns (as the bindings build it from the thread's error record).</summary>
        public IncorrectResponseException(int code, string message, string command, string export) : base(code, message, command, export) { }
    }

    /// <summary>Code 105: an empty command text.</summary>
    public class CommandEmptyException : QuorvException
    {
        /// <summary>A failure of the export <paramref name="export"/> with the result code <paramref name="code"/>, the library's <paramref name="message"/> and the <paramref name="command"/> text it concerns (as the bindings build it from the thread's error record).</summary>
        public CommandEmptyException(int code, string message, string command, string export) : base(code, message, command, export) { }
    }

    /// <summary>Code 106: the library refused an argument before sending anything (a command
    /// text with a CR inside, a real value that is NaN, infinite or has too long a number
    /// text). A QuorvException like every failure the library records, so it is not also an
    /// ArgumentException (the binding's own argument checks throw those).</summary>
    public class InvalidArgumentException : QuorvException
    {
        /// <summary>A failure of the export <paramref name="export"/> with the result code <paramref name="code"/>, the library's <paramref name="message"/> and the <paramref name="command"/> text it concerns (as the bindings build it from the thread's error record).</summary>
        public InvalidArgumentException(int code, string message, string command, string export) : base(code, message, command, export) { }
    }

    /// <summary>Code 107: the node is set aside after time-outs in a row (SetNodeQuarantine); the call was refused at once, nothing was sent.</summary>
    public class NodeQuarantinedException : QuorvException
    {
        /// <summary>A failure of the export <paramref name="export"/> with the result code <paramref name="code"/>, the library's <paramref name="message"/> and the <paramref name="command"/> text it concerns (as the bindings build it from the thread's error record).</summary>
        public NodeQuarantinedException(int code, string message, string command, string export) : base(code, message, command, export) { }
    }

    /// <summary>Codes 113 and 114: a node number or node-ID mapping was refused.</summary>
    public class NodeAddressException : QuorvException
    {
        /// <summary>A failure of the export <paramref name="export"/> with the result code <paramref name="code"/>, the library's <paramref name="message"/> and the <paramref name="command"/> text it concerns (as the bindings build it from the thread's error record).</summary>
        public NodeAddressException(int code, string message, string command, string export) : base(code, message, command, export) { }
    }

    /// <summary>Code 1 with "Waiting for thread process time out.": another thread held the
    /// library's transaction lock for longer than 500 ms.</summary>
    public class LockTimeoutException : QuorvException
    {
        /// <summary>A failure of the export <paramref name="export"/> with the result code <paramref name="code"/>, the library's <paramref name="message"/> and the <paramref name="command"/> text it concerns (as the bindings build it from the thread's error record).</summary>
        public LockTimeoutException(int code, string message, string command, string export) : base(code, message, command, export) { }
    }

    /// <summary>Codes 1 to 13: the drive rejected the command ("?N").</summary>
    public class DriveRejectedException : QuorvException
    {
        /// <summary>The drive's error number.</summary>
        public int Number { get { return Code; } }

        /// <summary>A failure of the export <paramref name="export"/> with the result code <paramref name="code"/>, the library's <paramref name="message"/> and the <paramref name="command"/> text it concerns (as the bindings build it from the thread's error record).</summary>

        public DriveRejectedException(int code, string message, string command, string export) : base(code, message, command, export) { }
    }

    /// <summary>Code 10 "Comm port error.": the line failed (a device that has gone), or the drive
    /// reported a communication error.</summary>
    public class LineException : DriveRejectedException
    {
        /// <summary>A failure of the export <paramref name="export"/> with the result code <paramref name="code"/>, the library's <paramref name="message"/> and the <paramref name="command"/> text it concerns (as the bindings build it from the thread's error record).</summary>
        public LineException(int code, string message, string command, string export) : base(code, message, command, export) { }
    }
}

// The choice of the native library.
//
// NativeMethods.g.cs (generated from the signature data) declares every export three times:
// for the POSIX library "quorv" (libquorv.so), for the 64-bit Windows "QuorvLib" (QuorvLib.dll)
// and for the 32-bit Windows "QuorvLib" under its decorated stdcall name (_RelMove@24; a few
// exports exist only in that form there). Each public method calls the declaration of the
// flavour this process runs with, so one assembly serves every platform. The calling convention
// is Winapi throughout: stdcall on Windows, which on x64 is the one native convention and on x86
// is the library's; the C default everywhere else. The runtime binds a declaration at its first
// call, so the declarations of the other flavours are never looked up. It also holds the records
// (ErrorInfo, CommandData) and the callback types (QuorvDataEvent, QuorvTraceCallback) of the
// header, each field and parameter as the signature data gives it. A library that cannot be
// bound raises QuorvLibraryNotFoundException (NativeLoader) in place of DllNotFoundException.
using System;

namespace Quorv.Interop
{
    /// <summary>Which build of the native library the declarations call.</summary>
    public enum LibraryFlavour
    {
        /// <summary>libquorv.so ("quorv"), the C calling convention.</summary>
        Posix,
        /// <summary>64-bit QuorvLib.dll, plain export names.</summary>
        Windows64,
        /// <summary>32-bit QuorvLib.dll, stdcall, decorated export names.</summary>
        Windows32,
    }

    /// <summary>Every export of the library, declared from the signature data: bool where the
    /// result is 1/0, int where it carries a code or a value, optional pointers as IntPtr with
    /// overloads for nullable values, returned blocks as out IntPtr (release with FreeBuffer).
    /// The calling convention is Winapi, so one assembly serves libquorv.so and both DLLs.</summary>
    public static partial class NativeMethods
    {
        /// <summary>The library name of the POSIX build: its SONAME, libquorv.so.1 (the
        /// runtime's library packages carry it under that name; NativeLoader loads a
        /// libquorv.so found beside the assembly first, which the name then binds to).</summary>
        public const string PosixLibrary = "libquorv.so.1";
        /// <summary>The library name of the Windows builds ("QuorvLib": QuorvLib.dll).</summary>
        public const string WindowsLibrary = "QuorvLib";

        /// <summary>The flavour of this process: from the OS and the pointer size.</summary>
        public static readonly LibraryFlavour Flavour =
            Environment.OSVersion.Platform == PlatformID.Win32NT
                ? (IntPtr.Size == 4 ? LibraryFlavour.Windows32 : LibraryFlavour.Windows64)
                : LibraryFlavour.Posix;

        // Before the first declaration binds: the library loaded from where a project has it.
        static NativeMethods()
        {
            NativeLoader.Preload();
        }
    }
}

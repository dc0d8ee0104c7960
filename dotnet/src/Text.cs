// Text across the boundary: what the host sends is plain ASCII, what the library hands out is
// released here.
using System;
using System.Runtime.InteropServices;
using Quorv.Interop;

namespace Quorv
{
    static class Text
    {
        // Refuses, before anything is sent, text the drives cannot take: non-ASCII characters,
        // CR (it ends a frame) and NUL (it ends the C text).
        public static string Check(string text, string what)
        {
            if (text == null) throw new ArgumentNullException(what);
            for (int i = 0; i < text.Length; i++)
            {
                char c = text[i];
                if (c == '\0' || c == '\r' || c > '\x7f')
                    throw new ArgumentException(string.Format("{0}: character U+{1:X4} at {2} cannot be sent", what, (int)c, i), what);
            }
            return text;
        }

        // The text of a block the library handed out, one character per byte (so that a reply byte
        // above 0x7F survives as U+0080..U+00FF); the block is released.
        public static string Take(IntPtr block)
        {
            if (block == IntPtr.Zero) return "";
            try
            {
                return FromBytes(block, -1);
            }
            finally
            {
                NativeMethods.FreeBuffer(block);
            }
        }

        // length -1: up to the first NUL.
        public static string FromBytes(IntPtr bytes, int length)
        {
            if (length < 0)
            {
                length = 0;
                while (Marshal.ReadByte(bytes, length) != 0) length++;
            }
            var buffer = new byte[length];
            Marshal.Copy(bytes, buffer, 0, length);
            var chars = new char[length];
            for (int i = 0; i < length; i++) chars[i] = (char)buffer[i];
            return new string(chars);
        }
    }
}

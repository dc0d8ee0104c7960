"""The base of quorv.lib's class that holds the exports of the library.

quorv._native.Library sets each export of the signature data on the instance when the package
is imported. Their typed form, ``_exports.pyi``, is generated from the same data by the build
(python/gen_typing.py): a method per export with the types its ctypes declaration takes (int
for int and unsigned char, bytes for char and const char*, float for double; Any for pointers,
which take ctypes.byref(...) or None, and for callbacks).
"""


class Exports:
    """Every export of the library, as a ctypes function (see quorv._native.Library)."""

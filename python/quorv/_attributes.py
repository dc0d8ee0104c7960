"""The base of Drive that holds one property per drive parameter and reading of the tables.

The properties are set on DriveParameters by quorv.drive when the package is imported, one per
row of the signature data (ReadVelocity -> ``velocity``). Their typed form, ``_attributes.pyi``,
is generated from the same rows by the build (python/gen_typing.py): the value type of each
property is that of its read export's output, the type it takes that of its write export's
inputs, and a read-only parameter has no setter.
"""


class DriveParameters:
    """The drive parameters and immediate readings of the tables, as properties (see Drive)."""

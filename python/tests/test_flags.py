"""The status and alarm values as a user prints and reads them: str() names the bits that are
set, each bit is also a property named as its export, and the typed forms that the build
generates (quorv/_flags.pyi, quorv/_attributes.pyi, quorv/_exports.pyi) name exactly what the
package builds from the tables."""
import ast
import os
from pathlib import Path

import pytest

import quorv
from quorv import Alarm1Flags, AlarmFlags, StatusFlags
from quorv._tables import PARAMETERS


@pytest.mark.parametrize("value,text", [
    (StatusFlags.MOTOR_ENABLED | StatusFlags.IN_POSITION, "MOTOR_ENABLED|IN_POSITION"),
    (StatusFlags(0), "0"),
    (StatusFlags(1 << 4), "MOVING"),
    (AlarmFlags.OVER_TEMP | AlarmFlags.CCW_LIMIT, "CCW_LIMIT|OVER_TEMP"),
    (AlarmFlags(1 << 4), "0x10"),  # bit 4 of the alarm code has no row in the table
    (AlarmFlags(AlarmFlags.CW_LIMIT | 1 << 4), "CW_LIMIT|0x10"),
])
def test_str_names_the_bits_that_are_set(value, text):
    assert str(value) == text
    assert f"{value}" == text
    assert f"{value:04x}" == format(int(value), "04x")


def test_a_status_read_prints_its_bit_names_and_has_a_property_per_bit(drive):
    drive.enable()
    status = drive.status()
    assert "MOTOR_ENABLED" in str(status).split("|")
    assert status.IsMotorEnabled is True and status.IsMoving is False
    assert int(status) & StatusFlags.MOTOR_ENABLED
    drive.disable()
    assert drive.status().IsMotorEnabled is False


@pytest.mark.parametrize("cls,table", [(StatusFlags, "status"), (AlarmFlags, "alarm"),
                                       (Alarm1Flags, "alarm1")])
def test_every_bit_of_its_table_is_a_property(cls, table):
    for row in quorv.lib.data["status_bits"]:
        if row["table"] == table:
            assert getattr(cls(1 << row["bit"]), row["name"]) is True, row["name"]
            assert getattr(cls(0), row["name"]) is False, row["name"]


def _stub(name):
    folder = os.environ.get("QUORV_TYPING_STUBS")
    if not folder:
        pytest.skip("QUORV_TYPING_STUBS names no folder of generated stubs")
    return ast.parse(Path(folder, name).read_text())


def _classes(tree):
    return {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}


def test_the_flag_stubs_name_every_member_and_property_the_package_builds():
    classes = _classes(_stub("_flags.pyi"))
    for cls in (StatusFlags, AlarmFlags, Alarm1Flags):
        body = classes[cls.__name__].body
        members = {t.id: ast.literal_eval(n.value) for n in body if isinstance(n, ast.Assign)
                   for t in n.targets}
        assert members == {m.name: m.value for m in cls}
        properties = {n.name for n in body if isinstance(n, ast.FunctionDef)}
        assert properties == {name for name, v in vars(cls).items() if isinstance(v, property)}


def test_the_attribute_stubs_name_every_parameter_and_only_writable_ones_have_setters():
    body = _classes(_stub("_attributes.pyi"))["DriveParameters"].body
    getters = {n.name for n in body if isinstance(n, ast.FunctionDef)
               and any(isinstance(d, ast.Name) and d.id == "property" for d in n.decorator_list)}
    setters = {n.name for n in body if isinstance(n, ast.FunctionDef)
               and any(isinstance(d, ast.Attribute) and d.attr == "setter"
                       for d in n.decorator_list)}
    assert getters == {p.attribute for p in PARAMETERS}
    assert setters == {p.attribute for p in PARAMETERS if p.write and p.index is None}
    for p in PARAMETERS:
        assert isinstance(getattr(quorv.Drive, p.attribute), property)


def test_the_export_stubs_have_every_export_with_its_inputs():
    body = _classes(_stub("_exports.pyi"))["Exports"].body
    methods = {n.name: n for n in body if isinstance(n, ast.FunctionDef)}
    assert set(methods) == set(quorv.lib.signatures)
    for name, sig in quorv.lib.signatures.items():
        # self, then one positional-only parameter per parameter of the C signature.
        taken = [a.arg for a in methods[name].args.posonlyargs][1:]
        assert [t.rstrip("_") for t in taken] == [p["name"] for p in sig.params], name

"""Every public name of the package has a docstring: the modules, the names of __all__, the
public methods and properties of its classes (the Drive attributes made from the tables too),
and the simulator and plugin that tests of one's own use."""
import inspect

import pytest

import quorv
import quorv.aio
import quorv.pytest_plugin
import quorv.sim


def _public(module):
    names = getattr(module, "__all__", None) or [n for n in vars(module) if not n.startswith("_")]
    for name in names:
        obj = getattr(module, name)
        if inspect.ismodule(obj) or not getattr(obj, "__module__", "").startswith("quorv"):
            continue
        yield "%s.%s" % (module.__name__, name), obj
        if inspect.isclass(obj):
            # The class's own members and those of the package's classes it is built on (Drive
            # takes the attributes of the tables from DriveParameters).
            members = {}
            for cls in reversed(obj.__mro__):
                if cls.__module__.startswith("quorv"):
                    members.update(vars(cls))
            for member, value in members.items():
                if member.startswith("_"):
                    continue
                if isinstance(value, (property, staticmethod, classmethod)) or callable(value):
                    yield "%s.%s.%s" % (module.__name__, name, member), value


MODULES = [quorv, quorv.aio, quorv.sim, quorv.pytest_plugin]
NAMES = [item for module in MODULES for item in _public(module)]


@pytest.mark.parametrize("module", MODULES, ids=lambda m: m.__name__)
def test_module_has_a_docstring(module):
    assert inspect.getdoc(module)


def test_every_public_name_has_a_docstring():
    missing = [name for name, obj in NAMES if not (getattr(obj, "__doc__", None) or "").strip()]
    assert not missing, "no docstring: " + ", ".join(missing)


def test_the_table_attributes_are_among_the_names_checked():
    # The check reaches the attributes made from the tables, not only the hand-written ones.
    names = {name for name, _ in NAMES}
    assert "quorv.Drive.velocity" in names and "quorv.Drive.immediate_position" in names

"""Names the tables do not have: Drive refuses an attribute it lacks (a mistyped parameter would
otherwise become a new attribute and send nothing), and read() and write() offer the close
matches of the tables, as quorvctl does."""
import pytest


def test_a_mistyped_attribute_is_refused_and_nothing_is_sent(drive, line):
    drive.velocity = 2.0
    with pytest.raises(AttributeError, match=r"no attribute 'velocty' \(nothing was sent\); did you mean velocity\?"):
        drive.velocty = 3
    assert line.execute("VE") == "VE=2.000"
    with pytest.raises(AttributeError, match=r"no attribute 'velocty'; did you mean velocity\?"):
        drive.velocty  # noqa: B018
    assert not hasattr(drive, "velocty")


def test_the_drives_own_attributes_still_assign(drive):
    drive.node = drive.node
    drive.velocity = 1.5
    assert drive.velocity == 1.5
    drive._scratch = 1  # private names are the program's own


@pytest.mark.parametrize("name,offered", [
    ("VEL", "VE (ReadVelocity)"),
    ("Velocty", "VE (ReadVelocity)"),
    ("ReadVelocty", "VE (ReadVelocity)"),
    ("WriteAccelerationRat", "AC (ReadAccelerationRate)"),
    ("IPP", "IP (ReadImmediatePosition)"),
])
def test_unknown_parameter_names_offer_close_matches(drive, name, offered):
    for attempt in (lambda: drive.read(name), lambda: drive.write(name, 1)):
        with pytest.raises(KeyError) as raised:
            attempt()
        text = raised.value.args[0]
        assert text.startswith(f"no drive parameter or reading {name!r}; did you mean "), text
        assert offered in text, text


def test_a_name_without_close_matches_says_only_that(drive):
    with pytest.raises(KeyError) as raised:
        drive.read("XQZZY")
    assert raised.value.args[0] == "no drive parameter or reading 'XQZZY'"

"""Text in and out is str; what the line cannot carry is refused before anything is sent."""
import pytest

from test_values import last_sent


@pytest.mark.parametrize("text", ["VÉ", "VE\r", "V\0E", "AC→"])
def test_refused_text_sends_nothing(line, text):
    assert line.execute("DE") == "DE=0.000"
    before = last_sent(line)
    with pytest.raises(ValueError):
        line.execute(text)
    with pytest.raises(ValueError):
        line.send(text)
    assert last_sent(line) == before


def test_text_must_be_str(line):
    with pytest.raises(TypeError):
        line.execute(b"VE")


def test_reply_text_is_str(line):
    line.execute("VE3.5")
    reply = line.execute("VE")
    assert reply == "VE=3.500" and isinstance(reply, str)

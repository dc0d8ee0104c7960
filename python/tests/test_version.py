"""One version number: the project's, in the package, its signature data and the library."""
import os

import quorv
from quorv._core import caller


def test_package_and_library_carry_the_projects_version():
    expected = os.environ["QUORV_VERSION"]
    assert quorv.__version__ == expected
    assert caller("GetLibraryVersion")() == expected

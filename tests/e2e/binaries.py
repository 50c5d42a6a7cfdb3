"""Where the end-to-end tests find the programs: KESTARA_BIN_DIR, set by ctest for each test."""

import os
import sys


def program(name):
    """The path of the built program `name`; ends the test with a clear message when the
    variable is unset (run the tests through ctest)."""
    bin_dir = os.environ.get("KESTARA_BIN_DIR")
    if not bin_dir:
        sys.exit("KESTARA_BIN_DIR is not set: run the end-to-end tests through ctest")
    return os.path.join(bin_dir, name)

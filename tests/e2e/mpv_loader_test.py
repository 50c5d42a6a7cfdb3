"""End-to-end test of the libmpv loader's search: a small probe program, copied (never linked:
the loader reads /proc/self/exe, which resolves links) into temporary layouts, prints what the
loader found."""
import os
import shutil
import subprocess
import tempfile
import unittest

from binaries import program

SYSTEM_LIBMPV = "/usr/lib/x86_64-linux-gnu/libmpv.so.2"
FAKE_LIB_DIR = os.path.join(os.path.dirname(program("")), "..", "fake-mpv", "lib")


def fake_library(name):
    return os.path.join(FAKE_LIB_DIR, name)


class LoaderSearchTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="mpv-loader-")
        self.addCleanup(shutil.rmtree, self.root)

    def layout(self, exe_dir, library=None):
        """The probe copied to root/exe_dir/probe, with `library` (a file path, or text for a
        text file) as root/exe_dir/../lib/libmpv.so.2; returns the probe's answer as a dict."""
        exe_dir = os.path.join(self.root, exe_dir)
        os.makedirs(exe_dir)
        probe = os.path.join(exe_dir, "probe")
        shutil.copy(program("mpv-loader-probe"), probe)
        lib_dir = os.path.normpath(os.path.join(exe_dir, "..", "lib"))
        if library is not None:
            os.makedirs(lib_dir, exist_ok=True)
            target = os.path.join(lib_dir, "libmpv.so.2")
            if os.path.exists(library):
                shutil.copy(library, target)
            else:
                with open(target, "w") as f:
                    f.write(library)
        out = subprocess.run([probe], capture_output=True, text=True, timeout=30, check=True).stdout
        return dict(line.split(" ", 1) for line in out.splitlines()), exe_dir

    def assert_unavailable(self, answer):
        self.assertEqual(answer["available"], "0")
        self.assertEqual(answer["mpv_error_string"], "libmpv unavailable")
        self.assertEqual(answer["mpv_initialize"], "-1")
        self.assertEqual(answer["mpv_create"], "null")

    def test_inside_a_bundle_only_the_bundles_library_is_tried(self):
        bundle = "Corvane.app/Contents/MacOS"
        with self.subTest("a text file"):
            answer, exe_dir = self.layout("text/" + bundle, "not a library\n")
            self.assert_unavailable(answer)
            candidate = exe_dir + "/../lib/libmpv.so.2"
            self.assertTrue(answer["reason"].startswith(candidate + ": "), answer["reason"])
        with self.subTest("a library without mpv_create"):
            answer, _ = self.layout("nocreate/" + bundle, fake_library("libmpv-without-create.so"))
            self.assert_unavailable(answer)
            self.assertEqual(answer["reason"], "mpv_create symbol missing in libmpv")
        with self.subTest("no library"):
            answer, _ = self.layout("none/" + bundle)
            self.assert_unavailable(answer)
            self.assertIn("$ORIGIN/../lib/libmpv.so.2", answer["reason"])
        with self.subTest("the bundle's own libmpv"):
            answer, _ = self.layout("own/" + bundle, fake_library("libmpv.so.2"))
            self.assertEqual((answer["available"], answer["reason"]), ("1", ""))

    @unittest.skipUnless(os.access(SYSTEM_LIBMPV, os.R_OK), "libmpv is not installed")
    def test_outside_a_bundle_the_system_library_loads(self):
        with self.subTest("nothing beside the probe"):
            answer, _ = self.layout("plain/bin")
            self.assertEqual((answer["available"], answer["reason"]), ("1", ""))
        with self.subTest("a broken library beside the probe is passed over"):
            answer, _ = self.layout("broken/bin", "not a library\n")
            self.assertEqual((answer["available"], answer["reason"]), ("1", ""))


if __name__ == "__main__":
    unittest.main()

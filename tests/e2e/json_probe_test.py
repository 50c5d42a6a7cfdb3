"""End-to-end test of json-probe: the JSON reader and writer through a real process."""
import os
import subprocess
import unittest

import binaries

PROBE = binaries.program("json-probe")


def probe(stdin, *args):
    done = subprocess.run([PROBE, *args], input=stdin, capture_output=True, timeout=30)
    return done.returncode, done.stdout.decode("utf-8", "replace")


class JsonProbeTest(unittest.TestCase):
    def test_prints_the_value_compactly_with_sorted_keys(self):
        text = b'{"b": [1, 2.50, -0.0, 1e16], "a": {"y": "\\u00e9\\n", "x": null}}'
        self.assertEqual(probe(text), (0, '{"a":{"x":null,"y":"\u00e9\\n"},"b":[1,2.5,-0.0,1e16]}\n'))
        self.assertEqual(probe(text, "--lenient"), probe(text, "--strict"))

    def test_pretty_form(self):
        self.assertEqual(probe(b'{"b":[],"a":[1,{}]}', "--pretty"),
                         (0, '{\n  "a": [\n    1,\n    {}\n  ],\n  "b": []\n}\n'))
        self.assertEqual(probe(b'"x"', "--lenient", "--pretty"), (0, '"x"\n'))

    def test_duplicate_keys_strict_by_default_last_wins_when_lenient(self):
        text = b'{"a": 1,\n "a": 2}'
        expected = (1, "duplicate field `a` at line 2 column 4\n")
        self.assertEqual(probe(text), expected)
        self.assertEqual(probe(text, "--strict"), expected)
        self.assertEqual(probe(text, "--lenient"), (0, '{"a":2}\n'))

    def test_errors_exit_1_with_the_readers_message(self):
        cases = [
            (b"", "EOF while parsing a value at line 1 column 0"),
            (b"{} x", "trailing characters at line 1 column 4"),
            (b"\xef\xbb\xbf{}", "byte order mark is not allowed at line 1 column 1"),
            (b'["\xff"]', "invalid unicode code point at line 1 column 3"),
            (b"[" * 200 + b"]" * 200, "recursion limit exceeded at line 1 column 128"),
        ]
        for text, message in cases:
            with self.subTest(text=text[:20]):
                self.assertEqual(probe(text, "--lenient"), (1, message + "\n"))

    def test_usage_errors_exit_2(self):
        for args in (["--strict", "--lenient"], ["--compact"], ["file.json"]):
            with self.subTest(args=args):
                done = subprocess.run([PROBE, *args], input=b"1", capture_output=True, timeout=30)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stdout, b"")
                self.assertIn(b"usage: json-probe", done.stderr)


if __name__ == "__main__":
    unittest.main()

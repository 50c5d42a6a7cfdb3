"""End-to-end test of proto-probe: one client connection's framing and request parsing
through a real process, fed in whole streams and in single-byte writes."""
import os
import subprocess
import unittest

import binaries

PROBE = binaries.program("proto-probe")
MAX_TAIL = 1_048_576


def probe(stdin):
    done = subprocess.run([PROBE], input=stdin, capture_output=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return done.stdout.decode("utf-8")


def unrecognized(id_text):
    return '{"id":%s,"ok":false,"error":"unrecognized request frame"}\n' % id_text


def probe_trickled(stdin, tail_bytes=64):
    """Writes the stream in one piece except its last bytes, which go one byte per write."""
    proc = subprocess.Popen([PROBE], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        os.write(proc.stdin.fileno(), stdin[:-tail_bytes])
        for i in range(len(stdin) - tail_bytes, len(stdin)):
            os.write(proc.stdin.fileno(), stdin[i:i + 1])
    except BrokenPipeError:  # the probe stopped reading after "closed"
        pass
    proc.stdin.close()
    out = proc.stdout.read().decode("utf-8")
    proc.stdout.close()
    assert proc.wait(timeout=60) == 0
    return out


class ProtoProbeTest(unittest.TestCase):
    def test_misspelled_method_gets_the_error_reply(self):
        self.assertEqual(probe(b'{"id":7,"method":"nxt"}\n'), unrecognized("7"))

    def test_one_line_per_frame(self):
        stream = (b'{"id":1,"method":"next"}\n'
                  b'{"id":2,"method":"set_speed","params":{"rate":2}}\r\n'
                  b'plain words\n'
                  b'\n'
                  b'{"id":3,"method":"set_shuffle","params":{"on":1}}\n'
                  b'{"id":-1,"method":"next"}\n'
                  b'{"id":"7","method":"next"}\n'
                  b'{"id":1.5,"method":"next"}\n'
                  b'{"method":"next"}\n'
                  b'[1,2]\n'
                  b'"next"\n'
                  b'\xef\xbb\xbf{"id":4,"method":"next"}\n'
                  b'{"id":18446744073709551615,"method":"Next"}\n'
                  b'{"id":5,"method":"apply","params":{"item":{"path":"/m/\xff.mp4","kind":"Video"},"screens":[]}}\n'
                  b'{"id":6,"method":"pause"}')  # unterminated: discarded at end of input
        self.assertEqual(probe(stream), "".join([
            "request next\n",
            "request set_speed\n",
            unrecognized("3"),
            "none\n", "none\n", "none\n", "none\n", "none\n", "none\n",
            unrecognized("18446744073709551615"),
            "request apply\n",
        ]))

    def test_tail_limit(self):
        at_limit = b"x" * MAX_TAIL
        self.assertEqual(probe(at_limit), "")
        self.assertEqual(probe(at_limit + b"x"), "closed\n")
        # A newline starts the count again, and the frames before the limit are answered.
        alive = b'{"id":1,"method":"next"}\n' + at_limit + b'\n{"id":2,"method":"resume"}\n' + at_limit
        self.assertEqual(probe(alive), "request next\nrequest resume\n")
        # Nothing after the end is read: no read of at most 8192 bytes reaches the newline.
        closed = (b'{"id":1,"method":"next"}\n' + at_limit + b"x" * 8192 +
                  b'\n{"id":2,"method":"resume"}\n')
        self.assertEqual(probe(closed), "request next\nclosed\n")

    def test_tail_limit_over_single_byte_writes(self):
        head = b'{"id":1,"method":"restart"}\n'
        padded = b"1" + b" " * (MAX_TAIL - 1)  # a bare number: parses, gets no reply
        self.assertEqual(probe_trickled(head + padded + b"\n"), "request restart\nnone\n")
        self.assertEqual(probe_trickled(head + padded), "request restart\n")
        self.assertEqual(probe_trickled(head + padded + b" "), "request restart\nclosed\n")


if __name__ == "__main__":
    unittest.main()

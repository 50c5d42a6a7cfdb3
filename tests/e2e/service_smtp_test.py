"""End-to-end test of sign-in mail over SMTP: a standard-library SMTP sink with STARTTLS and a
test certificate receives the code mail over TLS; a sink without STARTTLS gets nothing, and an
address carrying CRLF never reaches the SMTP dialogue."""
import os
import re
import socket
import ssl
import threading
import time
import unittest

import peers
from servicelib import Service, temp_dir


class SmtpSink:
    """One-connection-at-a-time SMTP server that records each command and message."""

    def __init__(self, cert=None, key=None):
        self.tls = None
        if cert:
            self.tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            self.tls.load_cert_chain(cert, key)
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.commands = []  # (command line, over TLS)
        self.messages = []  # (recipients, text, over TLS)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def close(self):
        self.sock.close()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            try:
                self._session(conn)
            except (OSError, ssl.SSLError):
                pass
            finally:
                conn.close()

    def _session(self, conn):
        conn.settimeout(10)
        f = conn.makefile("rb")
        secure = False
        rcpts = []
        conn.sendall(b"220 sink ESMTP\r\n")
        while True:
            line = f.readline()
            if not line:
                return
            cmd = line.decode(errors="replace").rstrip("\r\n")
            self.commands.append((cmd, secure))
            verb = cmd.split(" ", 1)[0].upper()
            if verb in ("EHLO", "HELO"):
                ext = b"250-STARTTLS\r\n" if self.tls and not secure else b""
                conn.sendall(b"250-sink\r\n" + ext + b"250 8BITMIME\r\n")
            elif verb == "STARTTLS" and self.tls and not secure:
                conn.sendall(b"220 go ahead\r\n")
                conn = self.tls.wrap_socket(conn, server_side=True)
                f = conn.makefile("rb")
                secure = True
            elif verb == "MAIL":
                rcpts = []
                conn.sendall(b"250 ok\r\n")
            elif verb == "RCPT":
                rcpts.append(cmd)
                conn.sendall(b"250 ok\r\n")
            elif verb == "DATA":
                conn.sendall(b"354 go\r\n")
                data = b""
                while not data.endswith(b"\r\n.\r\n"):
                    chunk = f.readline()
                    if not chunk:
                        return
                    data += chunk
                self.messages.append((rcpts, data.decode(errors="replace"), secure))
                conn.sendall(b"250 queued\r\n")
            elif verb == "QUIT":
                conn.sendall(b"221 bye\r\n")
                return
            else:
                conn.sendall(b"502 no\r\n")


def wait_for(predicate, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return False


class Smtp(unittest.TestCase):
    def test_code_mail_over_starttls(self):
        with temp_dir() as tmp:
            cert, key = peers.make_certificate(tmp)
            sink = SmtpSink(cert, key)
            plain = SmtpSink()
            try:
                svc = Service(os.path.join(tmp, "data"), "--mail", "smtp://127.0.0.1:%d" % sink.port,
                              "--mail-ca", cert, "--mail-from", "login@corvane.test").start()
                try:
                    status, _, _ = svc.json("POST", "/v1/account/request-code", {"email": "bo@example.org"},
                                            {"X-Corvane-Locale": "ja"})
                    self.assertEqual(status, 202)
                    self.assertTrue(wait_for(lambda: sink.messages), svc.log())
                    rcpts, text, secure = sink.messages[0]
                    self.assertTrue(secure)
                    self.assertEqual(rcpts, ["RCPT TO:<bo@example.org>"])
                    self.assertIn("From: Corvane <login@corvane.test>", text)
                    self.assertIn("Content-Language: ja", text)
                    self.assertRegex(text, r"\r\n\d{6}\r\n")
                    # Nothing but the greeting, EHLO and STARTTLS before the channel is encrypted.
                    clear = [c for c, s in sink.commands if not s]
                    self.assertEqual([c.split(" ")[0] for c in clear], ["EHLO", "STARTTLS"])

                    status, body, _ = svc.json("POST", "/v1/account/request-code",
                                               {"email": "x@example.org>\r\nRCPT TO:<evil@example.org"})
                    self.assertEqual((status, body["error"]), (400, "invalid_email"))
                    time.sleep(0.5)
                    self.assertFalse(any("evil" in c for c, _ in sink.commands))
                finally:
                    svc.stop()

                # A server that cannot encrypt gets no mail.
                svc = Service(os.path.join(tmp, "data2"), "--mail", "smtp://127.0.0.1:%d" % plain.port).start()
                try:
                    self.assertEqual(svc.json("POST", "/v1/account/request-code", {"email": "c@example.org"})[0], 202)
                    self.assertTrue(wait_for(lambda: "smtp delivery failed" in svc.log()), svc.log())
                    self.assertEqual(plain.messages, [])
                    self.assertNotIn("c@example.org", svc.log())
                finally:
                    svc.stop()
            finally:
                sink.close()
                plain.close()


if __name__ == "__main__":
    unittest.main()

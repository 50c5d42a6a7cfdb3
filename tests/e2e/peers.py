"""Real network peers for the download tests, each on a free loopback port and stopped afterwards.

- `Nginx`: the system's nginx serving a folder, one process (`master_process off`) so that a
  test can kill it hard and start it again on the same port, with an access log of
  `$request "$http_range" $status`, an optional `limit_rate` and optional TLS.
- `make_certificate`: a self-signed certificate for 127.0.0.1 made with openssl at test time.
- `ScriptedServer`: a Python server that logs request heads and answers each path with a
  script, to play misbehaving peers; optionally under TLS.

Every wait is bounded.
"""
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time

TIMEOUT = 15.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc=None):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError("server ended at start: %s" % proc.stderr.read().decode(errors="replace"))
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.02)
    raise TimeoutError("nothing listens on port %d" % port)


def make_certificate(directory):
    """Writes cert.pem and key.pem for IP 127.0.0.1 into `directory`; returns (cert, key)."""
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1"],
        check=True, capture_output=True, timeout=TIMEOUT)
    return cert, key


class Nginx:
    """nginx serving `root`. `tls` is (cert, key) or None."""

    def __init__(self, root, tls=None, limit_rate=None, port=None):
        self.root = root
        self.tls = tls
        self.limit_rate = limit_rate
        self.port = port or free_port()
        self.prefix = tempfile.mkdtemp(prefix="kestara-nginx-")
        self.access_log = os.path.join(self.prefix, "access.log")
        self.proc = None
        self._write_conf()
        self.start()

    def _write_conf(self):
        listen = "127.0.0.1:%d%s" % (self.port, " ssl" if self.tls else "")
        tls = ""
        if self.tls:
            tls = "ssl_certificate %s;\n    ssl_certificate_key %s;" % self.tls
        rate = "limit_rate %s;" % self.limit_rate if self.limit_rate else ""
        temp = "".join("%s_temp_path %s/%s;\n  " % (name, self.prefix, name)
                       for name in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        conf = """
daemon off;
master_process off;
pid %(prefix)s/nginx.pid;
error_log stderr warn;
events { worker_connections 64; }
http {
  %(temp)s
  default_type application/octet-stream;
  log_format probe '$request "$http_range" $status';
  access_log %(log)s probe;
  server {
    listen %(listen)s;
    root %(root)s;
    %(rate)s
    %(tls)s
  }
}
""" % {"prefix": self.prefix, "temp": temp, "log": self.access_log, "listen": listen,
       "root": self.root, "rate": rate, "tls": tls}
        self.conf = os.path.join(self.prefix, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write(conf)

    def start(self):
        self.proc = subprocess.Popen(
            [shutil.which("nginx") or "/usr/sbin/nginx", "-p", self.prefix, "-c", self.conf,
             "-e", "stderr"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_for_port(self.port, self.proc)

    def kill(self):
        """Ends nginx at once, mid-transfer if one runs."""
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait(timeout=TIMEOUT)
            self.proc.stderr.close()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                self.kill()
        if self.proc:
            self.proc.stderr.close()
        shutil.rmtree(self.prefix, ignore_errors=True)

    def url(self, path):
        return "%s://127.0.0.1:%d%s" % ("https" if self.tls else "http", self.port, path)

    def log_lines(self):
        try:
            with open(self.access_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


class ScriptedServer:
    """Answers each request with `routes[path](conn, head)`; the path is the request target
    without its query. Unknown paths get 404. `heads` lists every request head received."""

    def __init__(self, routes, tls=None):
        self.routes = routes
        self.heads = []
        self.stopping = threading.Event()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.listener.settimeout(0.1)
        self.port = self.listener.getsockname()[1]
        self.context = None
        if tls:
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.load_cert_chain(*tls)
        self.threads = []
        self.acceptor = threading.Thread(target=self._accept, daemon=True)
        self.acceptor.start()

    def url(self, path):
        return "%s://127.0.0.1:%d%s" % ("https" if self.context else "http", self.port, path)

    def _accept(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except (socket.timeout, OSError):
                continue
            t = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            self.threads.append(t)
            t.start()

    def _serve(self, conn):
        try:
            conn.settimeout(TIMEOUT)
            if self.context:
                conn = self.context.wrap_socket(conn, server_side=True)
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                head += chunk
            head = head.split(b"\r\n\r\n")[0].decode("latin-1")
            self.heads.append(head)
            target = head.split(" ")[1] if " " in head else ""
            route = self.routes.get(target.split("?")[0])
            if route is None:
                conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            else:
                route(conn, head, self)
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def hold(self, seconds=TIMEOUT):
        """Waits in a route until the server stops or `seconds` pass."""
        self.stopping.wait(seconds)

    def stop(self):
        self.stopping.set()
        self.listener.close()
        for t in self.threads:
            t.join(timeout=TIMEOUT)


def raw(data):
    """A route that sends `data` and closes."""
    return lambda conn, head, server: conn.sendall(data)


def response(body, status="200 OK", headers=()):
    lines = ["HTTP/1.1 %s" % status, "Content-Length: %d" % len(body)] + list(headers)
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body

"""The programs relayprober talks to in the scenarios, all on 127.0.0.1:

- Origin: a small HTTP server of the suite's own that records every byte each
  connection brings and answers with a fixed reply, then closes; GetOnlyOrigin
  answers GET alone;
- Tinyproxy: Debian's tinyproxy in the foreground, listening on 127.0.0.1 only and
  allowed to forward to 127.0.0.1 and localhost only;
- SoapEcho: PHP's built-in web server with its SOAP extension, serving one echo
  operation (soap_echo.php) and logging each request it handles;
- Squid: Debian's squid in the foreground, CONNECT allowed to the ports a scenario
  names;
- TlsOrigin: the origin behind TLS, with a certificate from a test CA made for the
  run (TestCertificates);
- Dante: Debian's danted, SOCKS4 and SOCKS5 without authentication, connecting to
  127.0.0.1 only;
- Microsocks: Debian's microsocks, SOCKS5 with a user name and password.
"""
import json
import os
import re
import socket
import ssl
import subprocess
import threading
import time
import warnings

from desktop import StepFailed, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
LOOPBACK = "127.0.0.1"


def free_port(preferred=None):
    """A port on 127.0.0.1 that nobody listens on right now; `preferred` when free."""
    for port in ([preferred] if preferred else []) + [0]:
        probe = socket.socket()
        try:
            probe.bind((LOOPBACK, port))
            return probe.getsockname()[1]
        except OSError:
            continue
        finally:
            probe.close()
    raise StepFailed("no free port on 127.0.0.1")


def wait_listening(port, timeout, what, process=None):
    def accepting():
        if process is not None and process.poll() is not None:
            raise StepFailed(f"{what} ended with status {process.returncode} while starting")
        try:
            socket.create_connection((LOOPBACK, port), timeout=1).close()
            return True
        except OSError:
            return False
    wait_until(accepting, timeout, f"{what} to listen on {LOOPBACK}:{port}")


def header_end(data):
    """Index just past the blank line that ends the header block, or -1. Accepts
    LF-only line ends as well as CR LF."""
    ends = [(m.end()) for m in re.finditer(rb"\r?\n\r?\n", data)]
    return ends[0] if ends else -1


def content_length(head):
    match = re.search(rb"(?im)^content-length:[ \t]*(\d+)", head)
    return int(match.group(1)) if match else 0


class Exchange:
    """What one accepted connection brought, and when it ended."""

    def __init__(self):
        self.data = b""
        self.answered = False
        self.closed = False

    @property
    def head(self):
        end = header_end(self.data)
        return self.data[:end] if end >= 0 else self.data

    @property
    def body(self):
        end = header_end(self.data)
        return self.data[end:end + content_length(self.head)] if end >= 0 else b""


class Origin:
    REPLY_BODY = b"origin says: form received\n"

    def __init__(self, preferred_port=None):
        self.port = free_port(preferred_port)
        self.exchanges = []
        self.lock = threading.Lock()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((LOOPBACK, self.port))
        self.listener.listen(8)
        self.listener.settimeout(0.2)
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)

    @property
    def reply(self):
        return (b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n"
                b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(self.REPLY_BODY)
                + self.REPLY_BODY)

    def reply_for(self, request):
        """The reply to a request's bytes: the same one to every request."""
        return self.reply

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self.stopping = True
        self.thread.join(10)
        self.listener.close()

    def _serve(self):
        workers = []
        while not self.stopping:
            try:
                client, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            exchange = Exchange()
            with self.lock:
                self.exchanges.append(exchange)
            worker = threading.Thread(target=self._handle, args=(client, exchange), daemon=True)
            worker.start()
            workers.append(worker)
        for worker in workers:
            worker.join(10)

    def _handle(self, client, exchange):
        client.settimeout(0.2)
        deadline = time.monotonic() + 30
        try:
            # Read the request: the header block and Content-Length bytes of body.
            while not self.stopping and time.monotonic() < deadline:
                try:
                    chunk = client.recv(65536)
                except socket.timeout:
                    continue
                if not chunk:
                    break
                with self.lock:
                    exchange.data += chunk
                end = header_end(exchange.data)
                if end >= 0 and len(exchange.data) - end >= content_length(exchange.data[:end]):
                    break
            if header_end(exchange.data) >= 0:
                client.sendall(self.reply_for(exchange.data))
                exchange.answered = True
                client.shutdown(socket.SHUT_WR)
            # Keep recording whatever else arrives until the peer closes.
            linger = time.monotonic() + 5
            while not self.stopping and time.monotonic() < linger:
                try:
                    chunk = client.recv(65536)
                except socket.timeout:
                    continue
                if not chunk:
                    break
                with self.lock:
                    exchange.data += chunk
        except OSError:
            pass
        finally:
            client.close()
            exchange.closed = True

    def snapshot(self):
        with self.lock:
            return list(self.exchanges)

    def wait_requests(self, count, timeout=15):
        return wait_until(lambda: (len([e for e in self.snapshot() if e.answered]) >= count)
                          and self.snapshot(), timeout,
                          f"{count} request(s) at the origin server")


class GetOnlyOrigin(Origin):
    """An origin that serves GET (and HEAD, its head alone) and answers every other
    method as Python's http.server does one it has no handler for."""

    def reply_for(self, request):
        method = request.split(b" ", 1)[0]
        if method == b"GET":
            return self.reply
        if method == b"HEAD":
            return self.reply[:header_end(self.reply)]
        body = b"Unsupported method ('%s')\n" % method
        return (b"HTTP/1.0 501 Unsupported method ('%s')\r\nContent-Type: text/plain\r\n"
                b"Content-Length: %d\r\nConnection: close\r\n\r\n" % (method, len(body)) + body)

    def request_lines(self):
        return [e.data.split(b"\r\n", 1)[0].split(b"\n", 1)[0].decode(errors="replace") for e in self.snapshot()]


class TestCertificates:
    """A test CA and a certificate for localhost / 127.0.0.1 signed by it, made with
    the openssl command for this run only; the program is pointed at the CA through
    RELAYPROBER_CA_FILE, the system's store is never touched."""

    def __init__(self, workdir):
        self.dir = os.path.join(workdir, "pki")
        os.makedirs(self.dir, exist_ok=True)
        self.ca = os.path.join(self.dir, "ca.pem")
        self.cert = os.path.join(self.dir, "localhost.pem")
        self.key = os.path.join(self.dir, "localhost.key")
        ca_key = os.path.join(self.dir, "ca.key")
        request = os.path.join(self.dir, "localhost.csr")
        extensions = os.path.join(self.dir, "localhost.ext")
        with open(extensions, "w") as out:
            out.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
        run = lambda *argv: subprocess.run(["openssl", *argv], check=True, capture_output=True)
        run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", ca_key, "-out", self.ca, "-days", "2", "-subj", "/CN=relayprober test CA")
        run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", self.key, "-out", request, "-subj", "/CN=localhost")
        run("x509", "-req", "-in", request, "-CA", self.ca, "-CAkey", ca_key, "-CAcreateserial",
            "-out", self.cert, "-days", "2", "-extfile", extensions)


class TlsOrigin(Origin):
    """The origin server behind TLS: the same recording and reply, over TLS 1.2 or 1.3;
    with tls10_only, a server from before TLS 1.2 that answers every hello in TLS 1.0
    (at OpenSSL's security level 0, without which TLS 1.0 cannot sign its handshake)."""

    def __init__(self, certificates, preferred_port=None, tls10_only=False):
        super().__init__(preferred_port)
        if tls10_only:
            # The one-version method, deprecated but kept for just this: the flexible one
            # would refuse a hello that offers only newer versions with an alert.
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                self.context = ssl.SSLContext(ssl.PROTOCOL_TLSv1)
            self.context.set_ciphers("DEFAULT:@SECLEVEL=0")
        else:
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(certificates.cert, certificates.key)

    def _handle(self, client, exchange):
        client.settimeout(10)
        try:
            client = self.context.wrap_socket(client, server_side=True)
        except (OSError, ssl.SSLError):
            client.close()
            exchange.closed = True
            return
        super()._handle(client, exchange)


class Tinyproxy:
    """tinyproxy in the foreground (-d), with a configuration written for the run."""

    def __init__(self, desktop, workdir, preferred_port=None, basic_auth=None):
        self.desktop = desktop
        self.port = free_port(preferred_port)
        self.dir = os.path.join(workdir, "tinyproxy" if basic_auth is None else f"tinyproxy-{self.port}")
        os.makedirs(self.dir, exist_ok=True)
        self.config = os.path.join(self.dir, "tinyproxy.conf")
        self.log = os.path.join(self.dir, "tinyproxy.log")
        filter_file = os.path.join(self.dir, "allowed-hosts")
        with open(filter_file, "w") as out:
            out.write("^127\\.0\\.0\\.1$\n^localhost$\n")
        with open(self.config, "w") as out:
            out.write(f"""# Written by the end-to-end suite: loopback only, in both directions.
Port {self.port}
Listen {LOOPBACK}
Timeout 30
MaxClients 20
Allow {LOOPBACK}
LogFile "{self.log}"
LogLevel Info
FilterDefaultDeny Yes
Filter "{filter_file}"
XTinyproxy No
""")
            if basic_auth is not None:
                # Every request must carry Proxy-Authorization: Basic for this user.
                out.write(f"BasicAuth {basic_auth[0]} {basic_auth[1]}\n")
        self.process = None

    def start(self):
        self.process = self.desktop.spawn(["tinyproxy", "-d", "-c", self.config], name="tinyproxy")
        wait_listening(self.port, 20, "tinyproxy", self.process)
        return self

    def relay(self, request, timeout=15):
        """Sends `request` through the proxy as one write and returns the whole reply."""
        with socket.create_connection((LOOPBACK, self.port), timeout=timeout) as conn:
            conn.sendall(request)
            reply = b""
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    return reply
                reply += chunk


class Squid:
    """Debian's squid in the foreground (-N), listening on 127.0.0.1 only, caching
    nothing, and allowing CONNECT to the ports given (as a site adds its TLS ports to
    SSL_ports) and to no other."""

    def __init__(self, desktop, workdir, connect_ports):
        self.desktop = desktop
        self.port = free_port()
        self.dir = os.path.join(workdir, "squid")
        os.makedirs(self.dir, exist_ok=True)
        self.config = os.path.join(self.dir, "squid.conf")
        allowed = "\n".join(f"acl SSL_ports port {port}" for port in connect_ports)
        with open(self.config, "w") as out:
            out.write(f"""# Written by the end-to-end suite: loopback only.
http_port {LOOPBACK}:{self.port}
acl loopback src {LOOPBACK}/32
{allowed}
acl CONNECT method CONNECT
http_access deny CONNECT !SSL_ports
http_access allow loopback
http_access deny all
cache deny all
cache_mem 8 MB
pinger_enable off
# squid leaves root for its own user, which may not write here: no files at all.
pid_filename none
access_log none
cache_log /dev/null
cache_store_log none
coredump_dir none
shutdown_lifetime 0 seconds
""")
        self.process = None

    def start(self):
        self.process = self.desktop.spawn(["squid", "-N", "-f", self.config], name="squid")
        wait_listening(self.port, 30, "squid", self.process)
        return self


class Dante:
    """danted in the foreground with one child, SOCKS4 and SOCKS5 without
    authentication, taking clients from 127.0.0.1 and connecting only to 127.0.0.1."""

    def __init__(self, desktop, workdir):
        self.desktop = desktop
        self.port = free_port()
        self.dir = os.path.join(workdir, "dante")
        os.makedirs(self.dir, exist_ok=True)
        self.config = os.path.join(self.dir, "danted.conf")
        self.log = os.path.join(self.dir, "danted.log")
        unprivileged = "nobody" if os.geteuid() == 0 else None
        with open(self.config, "w") as out:
            out.write(f"""# Written by the end-to-end suite: loopback only, in both directions.
logoutput: {self.log}
internal: {LOOPBACK} port = {self.port}
external: {LOOPBACK}
clientmethod: none
socksmethod: none
""" + (f"user.privileged: root\nuser.unprivileged: {unprivileged}\n" if unprivileged else "") + f"""client pass {{
    from: {LOOPBACK}/32 to: 0.0.0.0/0
}}
socks pass {{
    from: {LOOPBACK}/32 to: {LOOPBACK}/32
    command: connect
}}
socks block {{
    from: 0.0.0.0/0 to: 0.0.0.0/0
}}
""")
        self.process = None

    def start(self):
        self.process = self.desktop.spawn(["danted", "-f", self.config, "-N", "1",
                                           "-p", os.path.join(self.dir, "danted.pid")], name="danted")
        wait_listening(self.port, 20, "danted", self.process)
        return self


class Microsocks:
    """microsocks on 127.0.0.1, SOCKS5 with the user name and password given."""

    def __init__(self, desktop, user, password):
        self.desktop = desktop
        self.port = free_port()
        self.user = user
        self.password = password
        self.process = None

    def start(self):
        self.process = self.desktop.spawn(["microsocks", "-i", LOOPBACK, "-p", str(self.port),
                                           "-u", self.user, "-P", self.password], name="microsocks")
        wait_listening(self.port, 20, "microsocks", self.process)
        return self


class SoapEcho:
    def __init__(self, desktop, workdir, preferred_port=None):
        self.desktop = desktop
        self.port = free_port(preferred_port)
        self.log = os.path.join(workdir, "soap-requests.jsonl")
        self.process = None

    def start(self):
        env = dict(self.desktop.env, RELAYPROBER_SOAP_LOG=self.log)
        self.process = self.desktop.spawn(
            ["php", "-S", f"{LOOPBACK}:{self.port}", os.path.join(HERE, "soap_echo.php")],
            name="php-soap", env=env, cwd=HERE)
        wait_listening(self.port, 20, "the PHP SOAP server", self.process)
        return self

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as log:
            return [json.loads(line) for line in log if line.strip()]

    def wait_requests(self, count, timeout=15):
        return wait_until(lambda: len(self.requests()) >= count and self.requests(), timeout,
                          f"{count} request(s) at the SOAP server")

#!/usr/bin/env python3
"""Fake Zevrin web service for tests: the six desktop requests, served from fixture accounts.

Command line:
    fake-library-service.py --fixture FIXTURE.json [--log LOG.jsonl] [--lifetime SECONDS]
                            [--tls-cert CERT.pem --tls-key KEY.pem]

    Listens on 127.0.0.1 only, on an ephemeral port, and prints that port as the first line of
    standard output ("PORT 40123"), flushed. It stops by itself after --lifetime seconds (default
    300), as soon as its parent process has gone, or on SIGTERM/SIGINT.

    --fixture  JSON file, read again whenever it changes (write it whole, e.g. to a temporary file
               and rename), so a test can change accounts, pairing state and faults between
               requests without restarting the service.
    --log      every request is appended as one JSON line, in arrival order:
               {"method", "path" (with query), "headers": {name: value}, "body", "fault",
                "connection"}. "fault" names the fault applied ("" for none); "connection" numbers
               the TCP connection the request came on (1, 2, ... in the order they were accepted),
               so a test sees which requests shared a kept-alive connection. The file is truncated
               on start.

    --tls-cert, --tls-key  serve HTTPS with this certificate and key instead of plain HTTP.

    Connections are HTTP/1.1 and kept alive (every reply has a Content-Length) until the client
    closes them, asks to close, a fault ends them, or they stay idle for 60 seconds.

Fixture:
{
  "accounts": [
    {"token": "zdt_...", "accountId": "<uuid>", "email": "a@example.com",
     "listing": {...}              optional: extra members for the listing object (they replace
                                   generated ones, e.g. "accountId": "<other>", "creations": {})
     "creations": [
       {"id": "<uuid>", "revision": 1, "kind": "effect", "name": "Echo", "installed": false,
        "document": "<creation document text>",     the document inside the delivered file
        "file": "<whole delivered file text>",      optional: served instead of the wrapped document
        "checksum": "<64 hex>",                     optional: default sha256 of "document"
        "entry": {...}                               optional: members that replace or add to this
                                                     listing entry only (e.g. "revision": 2.9)
       }
     ]}
  ],
  "pairing": {"deviceCode": "<64 chars>", "userCode": "ABCD-EFGH",
              "verificationUrl": "<link>",          optional: default origin + "/#connect=" + userCode
              "state": "pending" | "confirmed" | "denied" | "expired",
              "account": "<token of the account a confirmed pairing hands out>",
              "reply": "<whole token reply body>"}  optional: replaces the generated reply
  "faults": [
    {"match": "GET /api/desktop/library",   method and path prefix (query ignored); "*" matches all
     "times": 1,                            optional: only the first N matching requests
     "fault": KIND, ...parameters}
  ]
}

Fault kinds (the first matching fault that still has uses applies):
    "status"        reply with "status" (401, 403, 410, 500, ...) and "body" (default {"error":..})
    "drop"          the real reply, announced as kept alive, then the connection is closed without
                    notice (the close arrives with the reply), as a server does with an idle
                    connection: the client's next request finds it gone
    "hang"          read the request, answer nothing for "seconds" (default 30), then close
    "drip"          the real reply, "bytesPerSecond" (default 20) bytes at a time each second;
                    "bytes" pads/replaces the body size like "size" when given
    "truncate"      announce the real body's length, send only "keep" bytes (default half), close
    "endless"       200 with no length, body bytes until the client goes (at most 64 MB)
    "size"          the real reply padded with spaces (or filled with "x" when it is not JSON
                    or longer) to exactly "bytes" bytes
    "redirect"      "status" (default 302) with Location "location" (default /redirected) and a body
    "wrongChecksum" listing: the entry with "id" (default: first) lists a checksum that does not
                    match its document
    "kind"          listing: that entry lists "value" (default the other kind) as its kind
    "name"          listing: that entry lists "value" (default the name in upper case) as its name
    "duplicate"     listing: that entry is listed twice
Listing faults apply to the listing only; use them with "match": "GET /api/desktop/library".

Requests: the bearer token must name an account (else 401). Documents are found by id and
revision (else 404). "installed" reports mark the version installed for later listings unless the
fixture gives "installed" for that creation. Paths outside /api/desktop/ answer 404 (but are logged,
which is how tests see that a redirect target was never requested).
"""

import argparse
import functools
import hashlib
import json
import os
import signal
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class State:
    def __init__(self, fixture_path, log_path):
        self.fixture_path = fixture_path
        self.log_path = log_path
        self.lock = threading.Lock()
        self.stamp = None
        self.fixture = {}
        self.uses = {}
        self.installed = set()
        self.origin = ""
        self.connections = 0
        if log_path:
            open(log_path, "w").close()

    def current(self):
        """The fixture, re-read when the file changed; fault use counts restart with it."""
        with self.lock:
            try:
                st = os.stat(self.fixture_path)
                stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
            except OSError:
                stamp = None
            if stamp != self.stamp:
                try:
                    with open(self.fixture_path, encoding="utf-8") as f:
                        self.fixture = json.load(f)
                except (OSError, ValueError):
                    self.fixture = {}
                self.stamp = stamp
                self.uses = {}
                self.installed = set()
            return self.fixture

    def take_fault(self, method, path):
        fixture = self.current()
        bare = path.split("?", 1)[0]
        with self.lock:
            for index, fault in enumerate(fixture.get("faults", [])):
                match = fault.get("match", "*")
                if match != "*":
                    m_method, _, m_path = match.partition(" ")
                    if m_method != method or not bare.startswith(m_path):
                        continue
                used = self.uses.get(index, 0)
                if "times" in fault and used >= fault["times"]:
                    continue
                self.uses[index] = used + 1
                return fault
        return None

    def next_connection(self):
        with self.lock:
            self.connections += 1
            return self.connections

    def log(self, record):
        if not self.log_path:
            return
        with self.lock:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(record) + "\n")


@functools.lru_cache(maxsize=8192)
def sha256(text):
    # Cached: every listing names the checksum of every document, which rarely changes.
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def delivered_file(creation):
    if "file" in creation:
        return creation["file"]
    return json.dumps({"format": "zevrin-licensed-v1", "id": creation.get("id"),
                       "revision": creation.get("revision"), "document": creation.get("document", "")},
                      indent=2)


def make_handler(state):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "FakeZevrin/1"
        # Idle kept-alive connections are closed after this many seconds.
        timeout = 60
        # Headers and body go out as written; small replies must not wait for the client's ACK.
        disable_nagle_algorithm = True

        def setup(self):
            super().setup()
            self.connection_id = state.next_connection()

        def log_message(self, *args):
            pass

        def do_GET(self):
            self.handle_request("GET")

        def do_POST(self):
            self.handle_request("POST")

        def do_PUT(self):
            self.handle_request("PUT")

        def do_DELETE(self):
            self.handle_request("DELETE")

        # --- replies -------------------------------------------------------------------------
        def send_body(self, status, body, content_type="application/json", extra=None):
            data = body.encode("utf-8") if isinstance(body, str) else body
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            for name, value in (extra or {}).items():
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()

        def account(self, fixture):
            auth = self.headers.get("Authorization", "")
            if not auth.startswith("Bearer "):
                return None
            token = auth[len("Bearer "):]
            for account in fixture.get("accounts", []):
                if account.get("token") == token:
                    return account
            return None

        def listing(self, fixture, account, fault):
            entries = []
            for creation in account.get("creations", []):
                document = creation.get("document", "")
                key = (account.get("token"), creation.get("id"), str(creation.get("revision")))
                entry = {
                    "id": creation.get("id"),
                    "revision": creation.get("revision"),
                    "kind": creation.get("kind"),
                    "name": creation.get("name"),
                    "checksum": creation.get("checksum", sha256(document)),
                    "installed": creation.get("installed", key in state.installed),
                }
                entry.update(creation.get("entry", {}))
                entries.append(entry)
            if fault and fault.get("fault") in ("wrongChecksum", "kind", "name", "duplicate") and entries:
                target = fault.get("id")
                at = next((i for i, e in enumerate(entries) if target is None or e.get("id") == target), None)
                if at is not None:
                    e = entries[at]
                    kind = fault["fault"]
                    if kind == "wrongChecksum":
                        e["checksum"] = sha256("not the document " + str(e.get("checksum")))
                    elif kind == "kind":
                        e["kind"] = fault.get("value", "effect" if e.get("kind") == "instrument" else "instrument")
                    elif kind == "name":
                        e["name"] = fault.get("value", str(e.get("name")).upper())
                    elif kind == "duplicate":
                        entries.insert(at + 1, dict(e))
            body = {"accountId": account.get("accountId"), "email": account.get("email"), "creations": entries}
            body.update(account.get("listing", {}))
            return json.dumps(body, indent=2)

        def real_reply(self, method, path, body, fixture, fault):
            """(status, body) the service gives without transport faults."""
            bare, _, query = path.partition("?")
            if not bare.startswith("/api/desktop/"):
                return 404, json.dumps({"error": "not found"})
            if bare == "/api/desktop/pair/start" and method == "POST":
                pairing = fixture.get("pairing", {})
                user_code = pairing.get("userCode", "ABCD-EFGH")
                return 200, json.dumps({
                    "deviceCode": pairing.get("deviceCode", "d" * 64),
                    "userCode": user_code,
                    "verificationUrl": pairing.get("verificationUrl", state.origin + "/#connect=" + user_code),
                    "expiresIn": 600, "interval": 5})
            if bare == "/api/desktop/pair/token" and method == "POST":
                pairing = fixture.get("pairing", {})
                try:
                    sent = json.loads(body or "null")
                except ValueError:
                    sent = None
                code = sent.get("deviceCode") if isinstance(sent, dict) else None
                if code != pairing.get("deviceCode", "d" * 64):
                    return 400, json.dumps({"error": "unknown device code"})
                st = pairing.get("state", "pending")
                if st == "denied":
                    return 401, json.dumps({"error": "denied"})
                if st == "expired":
                    return 410, json.dumps({"error": "expired"})
                if st != "confirmed":
                    return 428, json.dumps({"error": "authorization pending"})
                if "reply" in pairing:
                    return 200, pairing["reply"]
                for account in fixture.get("accounts", []):
                    if account.get("token") == pairing.get("account"):
                        return 200, json.dumps({"token": account.get("token"), "accountId": account.get("accountId"),
                                                "email": account.get("email")})
                return 500, json.dumps({"error": "no such account"})
            account = self.account(fixture)
            if account is None:
                return 401, json.dumps({"error": "unauthorised"})
            if bare == "/api/desktop/disconnect" and method == "POST":
                return 200, "{}"
            if bare == "/api/desktop/library" and method == "GET":
                return 200, self.listing(fixture, account, fault)
            if bare.startswith("/api/desktop/document/") and method == "GET":
                creation_id = bare[len("/api/desktop/document/"):]
                revision = ""
                for part in query.split("&"):
                    if part.startswith("revision="):
                        revision = part[len("revision="):]
                for creation in account.get("creations", []):
                    if creation.get("id") == creation_id and str(creation.get("revision")) == revision:
                        return 200, delivered_file(creation)
                return 404, json.dumps({"error": "no such creation"})
            if bare == "/api/desktop/installed" and method == "POST":
                try:
                    sent = json.loads(body or "null")
                    with state.lock:
                        state.installed.add((account.get("token"), sent.get("creationId"), str(sent.get("revision"))))
                except (ValueError, AttributeError):
                    return 400, json.dumps({"error": "bad report"})
                return 200, "{}"
            return 404, json.dumps({"error": "not found"})

        def handle_request(self, method):
            length = int(self.headers.get("Content-Length", "0") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace") if length > 0 else ""
            path = self.path
            fault = state.take_fault(method, path)
            kind = fault.get("fault", "") if fault else ""
            state.log({"method": method, "path": path, "headers": dict(self.headers.items()),
                       "body": body, "fault": kind, "connection": self.connection_id})
            fixture = state.current()
            try:
                self.reply(method, path, body, fixture, fault, kind)
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True
            # Every fault but a plain status, a redirect, a padded size or a drop leaves the
            # connection unusable (nothing sent, or a body that did not match its length).
            if kind not in ("", "status", "redirect", "size", "drop"):
                self.close_connection = True

        def reply(self, method, path, body, fixture, fault, kind):
            if kind == "status":
                status = int(fault.get("status", 500))
                return self.send_body(status, fault.get("body", json.dumps({"error": "status %d" % status})))
            if kind == "hang":
                time.sleep(float(fault.get("seconds", 30)))
                return
            if kind == "redirect":
                status = int(fault.get("status", 302))
                return self.send_body(status, fault.get("body", json.dumps({"moved": True})),
                                      extra={"Location": fault.get("location", "/redirected")})
            if kind == "endless":
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Connection", "close")
                self.end_headers()
                chunk = b"x" * 65536
                for _ in range(1024):
                    self.wfile.write(chunk)
                return

            status, text = self.real_reply(method, path, body, fixture, fault)
            data = text.encode("utf-8")
            if kind in ("size", "drip") and "bytes" in fault:
                size = int(fault["bytes"])
                if len(data) <= size and (text.strip().startswith("{") or text.strip().startswith("[")):
                    data = data + b" " * (size - len(data))
                else:
                    data = b"x" * size
            if kind == "truncate":
                keep = int(fault.get("keep", len(data) // 2))
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data[:keep])
                self.wfile.flush()
                return
            if kind == "drop":
                # Closed at once, without "Connection: close": the client believes it kept alive.
                # The reply and the close leave in one segment (corked), so the client sees the
                # connection gone before it sends its next request.
                self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
                self.send_body(status, data)
                try:
                    self.connection.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                self.close_connection = True
                return
            if kind == "drip":
                rate = max(1, int(fault.get("bytesPerSecond", 20)))
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.flush()
                for start in range(0, len(data), rate):
                    self.wfile.write(data[start:start + rate])
                    self.wfile.flush()
                    time.sleep(1.0)
                return
            self.send_body(status, data)

    return Handler


def main():
    parser = argparse.ArgumentParser(description="Fake Zevrin web service for tests (127.0.0.1 only).")
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--log", default="")
    parser.add_argument("--lifetime", type=float, default=300.0)
    parser.add_argument("--tls-cert", default="")
    parser.add_argument("--tls-key", default="")
    args = parser.parse_args()

    state = State(args.fixture, args.log)
    # Read now, so that the first request does not pay for parsing a large fixture.
    state.current()
    server = ThreadingHTTPServer(("127.0.0.1", 0), make_handler(state))
    server.daemon_threads = True
    port = server.server_address[1]
    state.origin = "http://127.0.0.1:%d" % port
    if args.tls_cert:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        state.origin = "https://127.0.0.1:%d" % port

    parent = os.getppid()
    deadline = time.monotonic() + args.lifetime

    def watchdog():
        while time.monotonic() < deadline and os.getppid() == parent:
            time.sleep(0.2)
        server.shutdown()

    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    threading.Thread(target=watchdog, daemon=True).start()

    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()
    server.serve_forever(poll_interval=0.2)
    server.server_close()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A fake file host and Hugging Face hub on 127.0.0.1 for the download tests.

Bodies are made from a size and a seed (the same bytes as FakeHub::body in fake_hub.cpp), or
read from a file ("file").
A spec with "hub": {"commit": C, "lfs": true|false} answers as the hub does for a repository
file: a large (LFS) file with X-Repo-Commit, X-Linked-Etag (the body's SHA-256) and
X-Linked-Size on the first answer, a small file kept in git with X-Repo-Commit and an ETag that
is the body's git blob hash (SHA-1 of "blob <size>", NUL, the bytes).
Files and their faults are set through POST /_control/files; GET /_control/log lists the
requests (method, path, Range, Authorization) and the peak of data requests in flight.
The fault "hold_after": N (or a list of offsets) sends N bytes of a body and holds the rest
until POST /_control/release {"path": P}; the k-th offset of a list waits for the k-th release
of P. A released offset holds no later transfer of P. A test so sees a transfer's intermediate
states for as long as it needs, however fast the machine.
The port is printed as "PORT <n>" on the first line of standard output.
"""
import hashlib
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit, parse_qs

PERIOD = 65521
_patterns = {}
_lock = threading.Lock()
files = {}
log = []
counts = {}
releases = {}  # path -> how many times the test let its held transfers go on
_released = threading.Condition(_lock)
in_flight = 0
peak = 0


def release(path):
    with _released:
        releases[path] = releases.get(path, 0) + 1
        _released.notify_all()


def wait_released(path, times):
    with _released:
        _released.wait_for(lambda: releases.get(path, 0) >= times)


def pattern(seed):
    with _lock:
        if seed in _patterns:
            return _patterns[seed]
    out = bytearray(PERIOD)
    x = (seed * 2654435761 + 12345) & 0xFFFFFFFF
    for i in range(PERIOD):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (x >> 16) & 0xFF
    pat = bytes(out)
    with _lock:
        _patterns[seed] = pat
    return pat


def whole_body(spec):
    if "file" in spec:
        with open(spec["file"], "rb") as f:
            return f.read()
    pat = pattern(spec.get("seed", 0))
    size = spec["size"]
    return (pat * (size // PERIOD + 1))[:size]


def with_hub_headers(spec):
    hub = spec.get("hub")
    if not hub:
        return spec
    body = whole_body(spec)
    spec["size"] = len(body)
    headers = dict(spec.get("headers", {}))
    headers["X-Repo-Commit"] = hub["commit"]
    if hub.get("lfs"):
        headers["X-Linked-Etag"] = '"%s"' % hashlib.sha256(body).hexdigest()
        headers["X-Linked-Size"] = str(len(body))
    else:
        blob = hashlib.sha1(b"blob %d\0" % len(body) + body).hexdigest()
        headers["ETag"] = hub.get("etag_form", '"%s"') % blob
    spec["headers"] = headers
    return spec


def pieces(pat, start, end, piece=65536):
    pos = start
    while pos < end:
        off = pos % PERIOD
        n = min(PERIOD - off, end - pos, piece)
        yield pos, pat[off:off + n]
        pos += n


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _record(self, hop):
        with _lock:
            log.append({"method": self.command, "path": urlsplit(self.path).path, "hop": hop,
                        "range": self.headers.get("Range"), "authorization": self.headers.get("Authorization")})

    def _plain(self, status, body=b"", extra=None, close=False):
        self.send_response(status)
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command != "HEAD" and body:
            self.wfile.write(body)

    def do_POST(self):
        global peak
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length)
        path = urlsplit(self.path).path
        if path == "/_control/files":
            specs = json.loads(data)
            if isinstance(specs, dict):
                specs = [specs]
            specs = [with_hub_headers(s) for s in specs]
            with _lock:
                for s in specs:
                    files[s["path"]] = s
                    counts[s["path"]] = 0
            self._plain(200, b"ok")
        elif path == "/_control/release":
            release(json.loads(data)["path"])
            self._plain(200, b"ok")
        elif path == "/_control/reset_log":
            with _lock:
                log.clear()
                peak = 0
            self._plain(200, b"ok")
        else:
            self._plain(404)

    def do_HEAD(self):
        self._serve()

    def do_GET(self):
        global in_flight, peak
        if urlsplit(self.path).path == "/_control/log":
            with _lock:
                body = json.dumps({"requests": log, "peak_in_flight": peak}).encode()
            self._plain(200, body, {"Content-Type": "application/json"})
            return
        with _lock:
            in_flight += 1
            peak = max(peak, in_flight)
        try:
            self._serve()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        finally:
            with _lock:
                in_flight -= 1

    def _serve(self):
        parts = urlsplit(self.path)
        hop = int(parse_qs(parts.query).get("hop", ["0"])[0])
        self._record(hop)
        spec = files.get(parts.path)
        if spec is None:
            self._plain(404, b"not found")
            return
        size = spec["size"]
        faults = spec.get("faults", {})
        redirects = spec.get("redirects", 0)
        first_headers = spec.get("headers", {}) if hop == 0 else {}
        if hop < redirects:
            extra = dict(first_headers)
            extra["Location"] = "%s?hop=%d" % (parts.path, hop + 1)
            self._plain(302, b"", extra)
            return
        data_request = self.command == "GET"
        with _lock:
            if data_request:
                counts[parts.path] += 1
            n = counts[parts.path]
        limit = faults.get("fault_requests")
        if data_request:
            active = limit is None or n <= limit
        else:
            active = spec.get("faults_on_head", False)
        if not active:
            faults = {}
        if faults.get("stall_before_head"):
            time.sleep(faults["stall_before_head"])
        if data_request and n <= spec.get("fail_first", 0):
            self._plain(503, b"busy")
            return
        headers = dict(first_headers)
        for k, v in spec.get("final_headers", {}).items():
            headers[k] = v
        rng = self.headers.get("Range")
        if rng and faults.get("status_on_range"):
            self._plain(faults["status_on_range"], b"", headers)
            return
        status = faults.get("status", 200)
        if status >= 300:
            self._plain(status, b"failure", headers)
            return
        start, end = 0, size
        if rng and not faults.get("ignore_range") and rng.startswith("bytes="):
            a, _, b = rng[6:].partition("-")
            start = int(a)
            end = int(b) + 1 if b else size
            end = min(end, size)
            if start >= size:
                headers["Content-Range"] = "bytes */%d" % size
                self._plain(416, b"", headers)
                return
            shown = faults.get("range_start", start)
            headers["Content-Range"] = "bytes %d-%d/%d" % (shown, end - 1, size)
            status = 206 if status == 200 else status
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Accept-Ranges", "bytes")
        to_send = end - start
        no_length = faults.get("no_length", False)
        if no_length:
            to_send = faults.get("send_bytes", to_send)
            if faults.get("extra_byte"):
                to_send += 1
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(faults.get("declared_length", end - start)))
        self.end_headers()
        if self.command == "HEAD":
            return
        self._body(spec, faults, start, to_send)

    def _body(self, spec, faults, start, count):
        if "file" in spec and not faults:
            # Straight from the file to the socket, as a plain file server does.
            self.wfile.flush()
            with open(spec["file"], "rb") as f:
                self.connection.sendfile(f, start, count)
            return
        if "file" in spec:
            with open(spec["file"], "rb") as f:
                data = f.read()
            chunks = ((p, data[p:p + 65536]) for p in range(start, min(start + count, len(data)), 65536))
        else:
            chunks = pieces(pattern(spec.get("seed", 0)), start, start + count, 16384 if faults.get("rate") else 65536)
        self._send(chunks, faults, spec["path"])

    def _send(self, chunks, faults, path):
        stall_after = faults.get("stall_after")
        holds = faults.get("hold_after", [])
        holds = sorted(holds if isinstance(holds, list) else [holds])
        disconnect_after = faults.get("disconnect_after")
        corrupt = faults.get("corrupt_at")
        rate = faults.get("rate")
        began = time.monotonic()
        sent = 0
        # Past the end of the file (one byte too many) the pattern simply goes on.
        for pos, piece in chunks:
            if corrupt is not None and pos <= corrupt < pos + len(piece):
                b = bytearray(piece)
                b[corrupt - pos] ^= 0xFF
                piece = bytes(b)
            if stall_after is not None and sent <= stall_after < sent + len(piece):
                cut = stall_after - sent
                self.wfile.write(piece[:cut])
                self.wfile.flush()
                time.sleep(faults.get("stall_seconds", 3600))
                piece = piece[cut:]
                sent += cut
            for k, at in enumerate(holds, 1):
                if sent <= at < sent + len(piece):
                    cut = at - sent
                    self.wfile.write(piece[:cut])
                    self.wfile.flush()
                    wait_released(path, k)
                    piece = piece[cut:]
                    sent += cut
                    if rate:  # the rate holds again from here, not made up for the hold
                        began = time.monotonic() - sent / rate
            if disconnect_after is not None and sent + len(piece) > disconnect_after:
                self.wfile.write(piece[:disconnect_after - sent])
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(2)
                return
            self.wfile.write(piece)
            sent += len(piece)
            if rate:
                ahead = sent / rate - (time.monotonic() - began)
                if ahead > 0:
                    time.sleep(ahead)
            if faults.get("slow_pieces"):
                self.wfile.flush()
                time.sleep(faults["slow_pieces"])
        self.wfile.flush()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

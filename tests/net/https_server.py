#!/usr/bin/python3
"""A stand-in telemetry service for tests.

Listens on one address, records each request's target (path and query) as a
JSON line in --log, and answers as --mode says:
  answer  TLS, then the --status with the --body
  stall   TLS, the request is read and recorded, no answer ever comes
  cut     TLS, a status line and one header, then the connection closes
  silent  a bare TCP listener that never says a word (no TLS handshake)
Writes --ready once it listens.
"""
import argparse
import http.server
import json
import socket
import ssl
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("--bind", required=True)
parser.add_argument("--port", type=int, default=443)
parser.add_argument("--cert")
parser.add_argument("--key")
parser.add_argument("--log", required=True)
parser.add_argument("--ready", required=True)
parser.add_argument("--mode", choices=["answer", "stall", "cut", "silent"], default="answer")
parser.add_argument("--status", type=int, default=200)
parser.add_argument("--body", default="0")
args = parser.parse_args()

log_lock = threading.Lock()


def record(entry):
    with log_lock, open(args.log, "a") as log:
        log.write(json.dumps(entry) + "\n")


def ready():
    with open(args.ready, "w") as f:
        f.write("ready\n")


if args.mode == "silent":
    listener = socket.create_server((args.bind, args.port))
    ready()
    held = []
    while True:
        conn, _ = listener.accept()
        held.append(conn)  # keep it open, say nothing


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        record({"target": self.path})
        if args.mode == "stall":
            time.sleep(3600)
            return
        if args.mode == "cut":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nX-Cut: here\r\n")
            self.wfile.flush()
            self.close_connection = True
            return
        body = args.body.encode()
        self.send_response(args.status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *log_args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def get_request(self):
        conn, addr = super().get_request()
        return context.wrap_socket(conn, server_side=True), addr

    def handle_error(self, request, client_address):
        pass  # a client that refuses our certificate is part of the test


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(args.cert, args.key)
server = Server((args.bind, args.port), Handler)
ready()
server.serve_forever()

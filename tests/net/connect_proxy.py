#!/usr/bin/python3
"""A stand-in HTTP proxy for tests: answers CONNECT only, records each
tunnel's target as a JSON line in --log, and relays bytes both ways.
Writes --ready once it listens."""
import argparse
import json
import select
import socket
import socketserver
import threading

parser = argparse.ArgumentParser()
parser.add_argument("--bind", default="127.0.0.1")
parser.add_argument("--port", type=int, default=3128)
parser.add_argument("--log", required=True)
parser.add_argument("--ready", required=True)
args = parser.parse_args()

log_lock = threading.Lock()


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        request_line = self.rfile.readline().decode("latin-1").strip()
        while self.rfile.readline() not in (b"\r\n", b"\n", b""):
            pass
        method, _, rest = request_line.partition(" ")
        target = rest.partition(" ")[0]
        with log_lock, open(args.log, "a") as log:
            log.write(json.dumps({"method": method, "target": target}) + "\n")
        if method != "CONNECT":
            self.wfile.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        host, _, port = target.rpartition(":")
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
        except OSError:
            self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        self.wfile.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
        self.wfile.flush()
        peers = {self.connection: upstream, upstream: self.connection}
        with upstream:
            while True:
                readable, _, _ = select.select(list(peers), [], [], 60)
                if not readable:
                    return
                for conn in readable:
                    data = conn.recv(65536)
                    if not data:
                        return
                    peers[conn].sendall(data)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server((args.bind, args.port), Handler)
with open(args.ready, "w") as f:
    f.write("ready\n")
server.serve_forever()

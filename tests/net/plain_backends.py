#!/usr/bin/python3
"""Plain local services for tests of the NGINX front, on 127.0.0.1.

--http PORT (repeatable): answers every GET with status 200 and the body
  "PORT PATH", PATH being the request target as it arrived.
--echo PORT: a TCP server that sends back every byte it receives.
Writes --ready once every port listens.
"""
import argparse
import http.server
import socketserver
import threading

parser = argparse.ArgumentParser()
parser.add_argument("--http", type=int, action="append", default=[])
parser.add_argument("--echo", type=int)
parser.add_argument("--ready", required=True)
args = parser.parse_args()


def handler_for(port):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = f"{port} {self.path}".encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, format, *log_args):
            pass

    return Handler


class Echo(socketserver.BaseRequestHandler):
    def handle(self):
        while data := self.request.recv(4096):
            self.request.sendall(data)


class ThreadingTCPServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


servers = [http.server.ThreadingHTTPServer(("127.0.0.1", port), handler_for(port)) for port in args.http]
if args.echo:
    servers.append(ThreadingTCPServer(("127.0.0.1", args.echo), Echo))
for server in servers:
    threading.Thread(target=server.serve_forever, daemon=True).start()
with open(args.ready, "w") as f:
    f.write("ready\n")
threading.Event().wait()

#!/usr/bin/env python3
"""A loopback HTTPS server for the status check's tests.

https_server.py CERT KEY MODE [BODY_FILE]

Listens on 127.0.0.1 at a free port and prints "port N" first. Every request prints
"GET <path>" as it arrives. MODE says how it answers:
  file      200 with the bytes of BODY_FILE
  redirect  301 to https://127.0.0.1:<port>/elsewhere
  silent    accepts, completes the TLS handshake and never answers
"""
import http.server
import ssl
import sys
import time

cert, key, mode = sys.argv[1], sys.argv[2], sys.argv[3]
body = open(sys.argv[4], "rb").read() if mode == "file" else b""


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        print("GET " + self.path, flush=True)
        if mode == "silent":
            time.sleep(3600)
            return
        if mode == "redirect":
            self.send_response(301)
            self.send_header("Location", "https://127.0.0.1:%d/elsewhere" % port)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
port = server.server_address[1]
print("port %d" % port, flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass

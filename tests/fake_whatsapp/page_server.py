#!/usr/bin/python3
"""The fake WhatsApp Web page over HTTPS on loopback.

Usage: page_server.py FOLDER CERT KEY

Serves page.html for every GET (its query picks the scenario) and page.js,
and appends every POST /log body (one JSON object) to FOLDER/log.jsonl, or
to FOLDER/log-N.jsonl when the page's query (which it repeats in the POST's)
holds visit=N.
Writes FOLDER/port once it listens on 127.0.0.1.
"""
import http.server
import os
import ssl
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
FOLDER, CERT, KEY = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        name = "page.js" if self.path.startswith("/page.js") else "page.html"
        with open(os.path.join(HERE, name), "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "text/javascript" if name == "page.js" else "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        path, _, query = self.path.partition("?")
        if path == "/log":
            visit = urllib.parse.parse_qs(query).get("visit", [""])[0]
            name = "log-%d.jsonl" % int(visit) if visit.isdigit() else "log.jsonl"
            with open(os.path.join(FOLDER, name), "ab") as f:
                f.write(body.replace(b"\n", b" ") + b"\n")
        self.send_response(204)
        self.end_headers()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(CERT, KEY)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(FOLDER, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(FOLDER, "port.tmp"), os.path.join(FOLDER, "port"))
server.serve_forever()

#!/usr/bin/env python3
"""Serves the files of a folder on 127.0.0.1 at a free port for the download helper's tests.

Usage: clip_server.py FOLDER PORTFILE
Writes the port to PORTFILE once listening. GET /hold/NAME answers only after the file
FOLDER/NAME.release exists (so a test can see what happens while a download runs) and marks
the request by creating FOLDER/NAME.requested first.
"""
import http.server
import os
import sys
import time

folder, portfile = sys.argv[1], sys.argv[2]


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *a, **kw):
        super().__init__(*a, directory=folder, **kw)

    def do_GET(self):
        if self.path.startswith("/hold/"):
            name = self.path[len("/hold/"):]
            open(os.path.join(folder, name + ".requested"), "w").close()
            deadline = time.time() + 60
            while not os.path.exists(os.path.join(folder, name + ".release")) and time.time() < deadline:
                time.sleep(0.05)
            self.path = "/" + name
        super().do_GET()

    def log_message(self, *a):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(portfile + ".tmp", portfile)
server.serve_forever()

#!/usr/bin/env python3
"""A development machine for remote hot reload on 127.0.0.1:9001.

argv[1]: JSON file read on every request:
  {"boot": [[status, text], ...], "changes": [[status, text], ...],
   "files": {"<name>": [[status, text], ...]}}
Each list is answered in order, its last entry from then on. An entry
[status, text, n] answers text n times over, and [status, text, n, false]
does so without a Content-Length (the end of the answer is the close).
argv[2]: every request path is appended to this file, one per line; for
repeated answers, "<path> <bytes>" is appended to argv[2] + ".sent" once the
answer ended (complete, or the client went away), with the bytes sent.
Waits (up to 60 s) for the port to be free, prints it, and serves until
standard input closes.
"""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

counts = {}
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        with lock:
            with open(sys.argv[2], "a") as log:
                log.write(self.path + "\n")
            config = json.load(open(sys.argv[1]))
            if self.path == "/ostrel/boot/":
                answers = config["boot"]
            elif self.path == "/ostrel/changes/":
                answers = config["changes"]
            else:
                answers = config["files"].get(self.path[len("/ostrel/"):], [[404, "not found"]])
            n = counts.get(self.path, 0)
            counts[self.path] = n + 1
            entry = answers[min(n, len(answers) - 1)]
        status, text = entry[0], entry[1]
        data = text.encode()
        if len(entry) < 3:
            self.send_response(status)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        repeat = entry[2]
        self.send_response(status)
        if len(entry) < 4 or entry[3]:
            self.send_header("Content-Length", str(len(data) * repeat))
        self.end_headers()
        chunk = data * max(1, 65536 // max(1, len(data)))
        per_chunk = len(chunk) // len(data)
        sent = 0
        try:
            while repeat > 0:
                piece = chunk if repeat >= per_chunk else data * repeat
                self.wfile.write(piece)
                sent += len(piece)
                repeat -= len(piece) // len(data)
            self.wfile.flush()
        except OSError:
            pass
        with lock:
            with open(sys.argv[2] + ".sent", "a") as log:
                log.write("%s %d\n" % (self.path, sent))
        self.close_connection = True


def main():
    server = None
    for _ in range(600):
        try:
            server = ThreadingHTTPServer(("127.0.0.1", 9001), Handler)
            break
        except OSError:
            time.sleep(0.1)
    if server is None:
        print(0, flush=True)
        return
    server.daemon_threads = True
    print(9001, flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()


main()

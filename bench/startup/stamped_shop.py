#!/usr/bin/python3
"""stamped_shop.py FIXTURE ARG... -- runs the tests' shop stand-in (FIXTURE, i.e.
tests/fixtures/shop_server.py, with its own arguments and --log -) unchanged, with every log
line prefixed by CLOCK_MONOTONIC in ns and a tab, the clock the benchmark's other stamps use.
Two lines of its own per connection and request, for timing a round trip at the server:
  {"event": "accept", "port": P}       when the listening thread hands the connection over
  {"event": "answered", "port": P, "path", "user_agent"}   once an answer has been written
The stamp is taken when the line is written, in the thread that writes it."""
import http.server
import json
import os
import runpy
import socketserver
import sys
import threading
import time


class StampedLines:
    """A text stream that stamps each complete line as it is written."""

    def __init__(self, out):
        self.out = out
        self.lock = threading.Lock()
        self.partial = ""

    def write(self, text):
        now = time.monotonic_ns()
        with self.lock:
            self.partial += text
            *lines, self.partial = self.partial.split("\n")
            for line in lines:
                self.out.write(f"{now}\t{line}\n")
            self.out.flush()
        return len(text)

    def flush(self):
        self.out.flush()


OUT = StampedLines(sys.stdout)


def note(**record):
    OUT.write(json.dumps(record) + "\n")


original_process_request = socketserver.ThreadingMixIn.process_request


def process_request(self, request, client_address):
    note(event="accept", port=client_address[1])
    return original_process_request(self, request, client_address)


original_handle_one_request = http.server.BaseHTTPRequestHandler.handle_one_request


def handle_one_request(self):
    original_handle_one_request(self)
    headers = getattr(self, "headers", None)
    if headers is not None and getattr(self, "command", None):
        note(event="answered", port=self.client_address[1], path=self.path,
             user_agent=headers.get("User-Agent"))
        self.headers = None  # a connection closed before its next request is not answered twice


socketserver.ThreadingMixIn.process_request = process_request
http.server.BaseHTTPRequestHandler.handle_one_request = handle_one_request

fixture = sys.argv[1]
# As when it runs as a script: the modules beside it are found.
sys.path.insert(0, os.path.dirname(os.path.abspath(fixture)))
sys.argv = [fixture] + sys.argv[2:] + ["--log", "-"]
sys.stdout = OUT
runpy.run_path(fixture, run_name="__main__")

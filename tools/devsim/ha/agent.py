"""Message agent of a simulated HA node: the part of the cluster engine that
receives what a peer sends with crm_node.

    agent.py --name host1 [--map FILE] [--pidfile PATH ...] [--ready PATH]

It listens on the node's address and port from the node map ("name address
port" per line) and takes one request per connection, a JSON line:

    {"kind": "mesg", "text": TEXT}   a cluster message: the text goes to a
        message file of its own under /tmp/ha, and the message handler
        /tmp/ha/handle_ais.sh runs with that file as $1; the answer comes once
        the handler's own process has ended (what it leaves in the background
        runs on).
    {"kind": "file", "path": PATH, "data": BASE64}   a file message: the
        content is written at PATH on this node (through a temporary file and
        a rename, so a reader never sees half of it).

The answer is a JSON line {"ok": true|false, ...}. Every request is appended
to /tmp/ha/sim/received as a JSON line. The pid files name the agent itself,
so the cluster daemons count as alive while it runs. Standard library only.
"""
import argparse
import base64
import itertools
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading

HANDLER = "/tmp/ha/handle_ais.sh"
MAP = "/etc/ha-sim/nodes"
SIM_DIR = "/tmp/ha/sim"
HANDLER_TIMEOUT = 30


def read_map(path):
    nodes = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and not parts[0].startswith("#"):
                nodes[parts[0]] = (parts[1], int(parts[2]))
    return nodes


class Agent:
    def __init__(self, name):
        self.name = name
        self.seq = itertools.count(1)
        self.lock = threading.Lock()

    def record(self, entry):
        with self.lock, open(os.path.join(SIM_DIR, "received"), "a") as f:
            f.write(json.dumps(entry) + "\n")

    def message(self, text):
        with self.lock:
            n = next(self.seq)
        path = f"/tmp/ha/.ais.msg.{os.getpid()}.{n}"
        with open(path, "w") as f:
            f.write(text)
        self.record({"kind": "mesg", "text": text, "file": path})
        with open(os.path.join(SIM_DIR, "handler.out"), "ab") as out:
            try:
                p = subprocess.run([HANDLER, path], stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=out, timeout=HANDLER_TIMEOUT)
            except subprocess.TimeoutExpired:
                return {"ok": False, "error": "handler timed out"}
            except OSError as e:
                return {"ok": False, "error": f"handler: {e.strerror}"}
        return {"ok": True, "rc": p.returncode}

    def file(self, path, data):
        if not path.startswith("/"):
            return {"ok": False, "error": "relative path"}
        self.record({"kind": "file", "path": path, "size": len(data)})
        d = os.path.dirname(path)
        os.makedirs(d, exist_ok=True)
        fd, tmp = tempfile.mkstemp(dir=d, prefix=".agent.")
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(data)
            os.chmod(tmp, 0o644)
            os.rename(tmp, path)
        except BaseException:
            os.unlink(tmp)
            raise
        return {"ok": True}

    def serve_one(self, conn):
        with conn:
            try:
                conn.settimeout(10)
                line = conn.makefile("rb").readline()
                req = json.loads(line)
                if req.get("kind") == "mesg":
                    answer = self.message(str(req["text"]))
                elif req.get("kind") == "file":
                    answer = self.file(str(req["path"]), base64.b64decode(req["data"]))
                else:
                    answer = {"ok": False, "error": "unknown request"}
            except (OSError, ValueError, KeyError) as e:
                answer = {"ok": False, "error": str(e)}
            try:
                conn.sendall(json.dumps(answer).encode() + b"\n")
            except OSError:
                pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--name", required=True)
    ap.add_argument("--map", default=MAP)
    ap.add_argument("--pidfile", action="append", default=[])
    ap.add_argument("--ready")
    opts = ap.parse_args()

    addr, port = read_map(opts.map)[opts.name]
    os.makedirs(SIM_DIR, exist_ok=True)
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((addr, port))
    srv.listen(16)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    for p in opts.pidfile:
        with open(p, "w") as f:
            f.write(f"{os.getpid()}\n")
    if opts.ready:
        with open(opts.ready, "w") as f:
            f.write(f"{addr} {port}\n")
    agent = Agent(opts.name)
    # One thread per request: a handler that messages the other node must
    # never wait on an agent that waits on it.
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=agent.serve_one, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())

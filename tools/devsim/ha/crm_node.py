"""crm_node of a simulated HA node: sends one cluster message to a node.

    crm_node --node=NAME --mesg=TEXT
    crm_node --node NAME --mesg TEXT

The node's address comes from the node map (see agent.py). A text
"-fIlE-:PATH" is a file message: PATH's content goes to the node, which
writes it at the same PATH. Exit status 0 once the node's agent has taken the
message (for a text message: once its handler has run), 1 otherwise, 2 for a
bad command line. Standard library only.
"""
import base64
import json
import socket
import sys

MAP = "/etc/ha-sim/nodes"
FILE_PREFIX = "-fIlE-:"
TIMEOUT = 40


def parse(args):
    opts = {}
    i = 0
    while i < len(args):
        a = args[i]
        for name in ("--node", "--mesg"):
            if a.startswith(name + "="):
                opts[name] = a[len(name) + 1:]
                break
            if a == name and i + 1 < len(args):
                opts[name] = args[i + 1]
                i += 1
                break
        else:
            raise ValueError(f"unknown argument {a!r}")
        i += 1
    if "--node" not in opts or "--mesg" not in opts:
        raise ValueError("--node and --mesg are required")
    return opts["--node"], opts["--mesg"]


def lookup(name):
    with open(MAP) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[0] == name:
                return parts[1], int(parts[2])
    return None


def main(args):
    try:
        node, text = parse(args)
    except ValueError as e:
        print(f"crm_node: {e}", file=sys.stderr)
        return 2
    where = lookup(node)
    if where is None:
        print(f"crm_node: unknown node {node!r}", file=sys.stderr)
        return 1
    if text.startswith(FILE_PREFIX):
        path = text[len(FILE_PREFIX):]
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            print(f"crm_node: {path}: {e.strerror}", file=sys.stderr)
            return 1
        req = {"kind": "file", "path": path, "data": base64.b64encode(data).decode()}
    else:
        req = {"kind": "mesg", "text": text}
    try:
        with socket.create_connection(where, timeout=TIMEOUT) as s:
            s.sendall(json.dumps(req).encode() + b"\n")
            answer = json.loads(s.makefile("rb").readline() or b"{}")
    except (OSError, ValueError) as e:
        print(f"crm_node: {node}: {e}", file=sys.stderr)
        return 1
    if not answer.get("ok"):
        print(f"crm_node: {node}: {answer.get('error', 'refused')}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/python3
"""Checks the dependency graph of the built objects.

Every object the build compiled from our own sources (compile_commands.json
names them) is read with nm: a symbol one object defines and another uses is
an edge from the user's source file to the definer's. Inline functions and
template instances (weak symbols) belong to no file and make no edge.

Fails (exit 1) on
  - a cycle of files (a strongly connected set of more than one file), and
  - an edge that goes up or sideways in LAYERS: a file may call into its own
    layer and into layers of a lower rank only.

  tools/depcheck.py [--graph] [BUILD_DIR]

--graph prints every file's edges (who calls whom, with the symbols), for a
newcomer's map of the code.
"""
import json
import os
import shlex
import subprocess
import sys

# (layer, rank, path prefixes). The first prefix that matches a source path
# decides its layer; a file that matches none is outside the check.
LAYERS = [
    ("platform", 0, ("lib/", "ha/")),
    ("ccc", 1, ("ccc/",)),
    ("driver", 2, ("updater/",)),
    ("status", 3, ("status/",)),
]


def layer_of(rel):
    for name, rank, prefixes in LAYERS:
        if rel.startswith(prefixes):
            return name, rank
    return None, None


def object_of(command):
    """The -o argument of a compile command line."""
    words = shlex.split(command)
    for i, w in enumerate(words[:-1]):
        if w == "-o":
            return words[i + 1]
    return None


def objects(build):
    """(source path relative to the tree, object path) of our own sources."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    seen = {}
    for e in entries:
        src = os.path.realpath(os.path.join(e["directory"], e["file"]))
        rel = os.path.relpath(src, ROOT)
        if layer_of(rel)[0] is None:
            continue
        out = e.get("output") or object_of(e.get("command", ""))
        if not out:
            continue
        out = os.path.join(e["directory"], out)
        # A source built into more than one target is one file of the graph.
        if os.path.exists(out) and rel not in seen:
            seen[rel] = out
    return seen


def symbols(obj):
    """(strong definitions, undefined uses) of one object file."""
    out = subprocess.run(["nm", "-P", obj], check=True, capture_output=True, text=True).stdout
    defined, used = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2:
            continue
        name, kind = parts[0], parts[1]
        if kind == "U":
            used.add(name)
        elif kind in "TDBRG" and kind.isupper():
            defined.add(name)
    return defined, used


def demangle(names):
    if not names:
        return []
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True).stdout
    return out.splitlines()


def sccs(nodes, edges):
    """Tarjan's strongly connected components, iterative."""
    index, low, stack, on, result = {}, {}, [], set(), []
    counter = [0]
    for root in sorted(nodes):
        if root in index:
            continue
        work = [(root, iter(sorted(edges.get(root, ()))))]
        index[root] = low[root] = counter[0]
        counter[0] += 1
        stack.append(root)
        on.add(root)
        while work:
            v, it = work[-1]
            advanced = False
            for w in it:
                if w not in index:
                    index[w] = low[w] = counter[0]
                    counter[0] += 1
                    stack.append(w)
                    on.add(w)
                    work.append((w, iter(sorted(edges.get(w, ())))))
                    advanced = True
                    break
                if w in on:
                    low[v] = min(low[v], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[v])
            if low[v] == index[v]:
                comp = []
                while True:
                    w = stack.pop()
                    on.discard(w)
                    comp.append(w)
                    if w == v:
                        break
                result.append(sorted(comp))
    return result


def main(argv):
    graph = "--graph" in argv
    args = [a for a in argv if a != "--graph"]
    build = os.path.abspath(args[0] if args else os.path.join(ROOT, "build"))
    if not os.path.exists(os.path.join(build, "compile_commands.json")):
        print(f"depcheck: no compile_commands.json in {build}: build first", file=sys.stderr)
        return 2
    objs = objects(build)
    definer, uses = {}, {}
    for rel, obj in objs.items():
        defined, used = symbols(obj)
        uses[rel] = used
        for s in defined:
            definer.setdefault(s, rel)
    edges, why = {}, {}
    for rel, used in uses.items():
        for s in used:
            d = definer.get(s)
            if d is None or d == rel:
                continue
            edges.setdefault(rel, set()).add(d)
            why.setdefault((rel, d), []).append(s)

    def because(a, b):
        names = demangle(sorted(why[(a, b)])[:3])
        more = len(why[(a, b)]) - len(names)
        return ", ".join(names) + (f" (+{more})" if more > 0 else "")

    if graph:
        for a in sorted(edges):
            for b in sorted(edges[a]):
                print(f"{a} -> {b}: {because(a, b)}")
    bad = 0
    for comp in sccs(set(objs), edges):
        if len(comp) < 2:
            continue
        bad += 1
        print(f"cycle of {len(comp)} files:")
        members = set(comp)
        for a in comp:
            for b in sorted(edges.get(a, ())):
                if b in members:
                    print(f"  {a} -> {b}: {because(a, b)}")
    for a in sorted(edges):
        la, ra = layer_of(a)
        for b in sorted(edges[a]):
            lb, rb = layer_of(b)
            if la != lb and rb >= ra:
                bad += 1
                print(f"{a} ({la}) -> {b} ({lb}) goes against the layers: {because(a, b)}")
    nedges = sum(len(v) for v in edges.values())
    if bad:
        sys.stdout.flush()
        print(f"depcheck: {bad} problem(s) in {len(objs)} files, {nedges} edges", file=sys.stderr)
        return 1
    print(f"depcheck: {len(objs)} files, {nedges} edges, no cycle, every call goes down the layers")
    return 0


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

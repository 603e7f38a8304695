#!/usr/bin/env python3
"""Keeps the layers of the C++ tree honest.

Fails (exit 1, one line a finding) when a file includes a header of a layer
above its own, or when project headers include each other in a cycle.

Layers, lowest first: nupr's runtime, values, codec, transport, text, system,
then start-up (nupr/init.h), the server client (dsx) and the binding
(src/_tovralib). src/nupr/unix/ holds the operating-system side of the runtime
and may include any nupr header below start-up; only nupr sources include it.
Tests, benchmarks and fuzz targets may include anything, but take part in the
cycle check.
"""
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
RANKS = {"runtime": 0, "values": 1, "codec": 2, "transport": 3, "text": 4, "system": 5,
         "init": 6, "unix": 6, "dsx": 7, "binding": 8}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCES = ("include", "src", "tests", "bench")


def layer_of(path):
    """The layer of a project file, or None for files outside the layers."""
    parts = path.relative_to(ROOT).parts
    if parts[0] in ("include", "src") and len(parts) > 2 and parts[1] == "nupr":
        if len(parts) == 3:
            return "init"
        return parts[2] if parts[2] in RANKS else None
    if parts[0] in ("include", "src") and len(parts) > 1 and parts[1] == "dsx":
        return "dsx"
    if parts[:2] == ("src", "_tovralib"):
        return "binding"
    return None


def resolve(path, name):
    """The project file an include names, or None for a system header."""
    for base in (path.parent, ROOT / "include", ROOT / "src" / "_tovralib", ROOT / "tests" / "cpp"):
        candidate = (base / name).resolve()
        if candidate.is_file() and ROOT in candidate.parents:
            return candidate
    return None


def main():
    files = [p for top in SOURCES for p in (ROOT / top).rglob("*")
             if p.suffix in (".h", ".cpp") and p.is_file()]
    graph, findings = {}, []
    for path in files:
        own = layer_of(path)
        targets = []
        for name in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            target = resolve(path, name)
            if target is None:
                continue
            targets.append(target)
            theirs = layer_of(target)
            if own is None or theirs is None:
                continue
            if theirs == "unix":
                if path.relative_to(ROOT).parts[:2] != ("src", "nupr"):
                    findings.append(f"{path.relative_to(ROOT)}: includes {name}, a private OS header")
            elif RANKS[theirs] > RANKS[own]:
                findings.append(f"{path.relative_to(ROOT)} ({own}): includes {name} ({theirs}), a layer above")
        graph[path] = targets

    # Cycles among project files: a depth-first walk that reports each back edge once.
    state = {}
    def walk(node, stack):
        state[node] = "open"
        stack.append(node)
        for nxt in graph.get(node, ()):
            if state.get(nxt) == "open":
                cycle = stack[stack.index(nxt):] + [nxt]
                findings.append("include cycle: " + " -> ".join(str(p.relative_to(ROOT)) for p in cycle))
            elif nxt not in state:
                walk(nxt, stack)
        stack.pop()
        state[node] = "done"
    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in state:
            walk(node, [])

    for line in findings:
        print(line)
    if findings:
        print(f"check-layers: {len(findings)} finding(s)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

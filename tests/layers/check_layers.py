#!/usr/bin/env python3
"""Checks that the library's rooms depend on each other one way.

Source/ is split into rooms (subfolders) with a rank each. A file may include files of its own
room and of rooms of lower rank; two rooms of one rank stay apart. Within the library no two
files (a header with its implementation counted as one) include each other in a loop, and the
platform layers include nothing of the library. Prints every breach and exits 1 when there is one.
"""
import os
import re
import sys

RANKS = {"projection": 1, "resample": 1, "render": 2, "orient": 3, "view": 4}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)


def units(source_root):
    """Maps each bare header name of the library to its room, and each unit to the names it includes."""
    rooms, includes = {}, {}
    for room in RANKS:
        folder = os.path.join(source_root, room)
        for name in sorted(os.listdir(folder)):
            stem, ext = os.path.splitext(name)
            if ext not in (".h", ".cpp"):
                continue
            if ext == ".h":
                rooms[name] = room
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                found = set(INCLUDE.findall(f.read()))
            includes.setdefault((room, stem), set()).update(found)
    return rooms, includes


def main(project_root):
    source_root = os.path.join(project_root, "Source")
    rooms, includes = units(source_root)
    breaches = []
    graph = {}
    for (room, stem), names in sorted(includes.items()):
        edges = set()
        for name in names:
            target_room = rooms.get(name)
            if target_room is None:
                continue
            target = (target_room, os.path.splitext(name)[0])
            if target == (room, stem):
                continue
            edges.add(target)
            if target_room != room and RANKS[target_room] >= RANKS[room]:
                breaches.append(f"{room}/{stem} includes {target_room}/{name}, which is not below it")
        graph[(room, stem)] = edges

    # Loops between units: a depth-first search that reports each back edge's cycle once.
    state, stack, seen_cycles = {}, [], set()

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                cycle = stack[stack.index(nxt):]
                key = frozenset(cycle)
                if key not in seen_cycles:
                    seen_cycles.add(key)
                    breaches.append("include loop: " + " -> ".join(f"{r}/{s}" for r, s in cycle + [nxt]))
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node)

    platform_root = os.path.join(project_root, "platform")
    for folder, _, files in os.walk(platform_root):
        for name in files:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                for included in INCLUDE.findall(f.read()):
                    if included in rooms:
                        breaches.append(f"{os.path.relpath(path, project_root)} includes the library's {included}")

    for breach in breaches:
        print(breach)
    print(f"{len(graph)} units in {len(RANKS)} rooms, {len(breaches)} breaches")
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")))

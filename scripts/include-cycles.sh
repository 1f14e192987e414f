#!/usr/bin/env bash
# Finds include cycles between the program's files and exits 1 when there is one.
#
# A header and its .cpp count as one unit, so a .cpp that includes a header whose .cpp
# includes the first one's header is a cycle, even though no header includes itself:
# the two units can then be neither understood nor built one without the other.
#
# Usage: include-cycles.sh [source folder]   (default: the folder above this script)
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
exec python3 - "$root" <<'PY'
import os, re, sys

root = sys.argv[1]
folders = ["admin", "app", "cli", "config", "platform", "setup", "tools", "winhelper"]
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

files = []
for folder in folders:
    for dirpath, _, names in os.walk(os.path.join(root, folder)):
        files += [os.path.join(dirpath, n) for n in names if n.endswith((".cpp", ".h"))]

def unit(path):
    return os.path.splitext(os.path.relpath(path, root))[0]

edges = {}
for path in files:
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for name in include.findall(text):
        for base in (os.path.dirname(path), root):
            target = os.path.normpath(os.path.join(base, name))
            if os.path.isfile(target):
                break
        else:
            continue  # a generated or outside header
        if unit(target) != unit(path):
            edges.setdefault(unit(path), set()).add(unit(target))

# Tarjan's strongly connected components, without recursion.
index, low, on_stack, stack, cycles = {}, {}, set(), [], []
counter = 0
for start in sorted(edges):
    if start in index:
        continue
    work = [(start, iter(sorted(edges.get(start, ()))))]
    index[start] = low[start] = counter; counter += 1
    stack.append(start); on_stack.add(start)
    while work:
        node, children = work[-1]
        child = next(children, None)
        if child is not None:
            if child not in index:
                index[child] = low[child] = counter; counter += 1
                stack.append(child); on_stack.add(child)
                work.append((child, iter(sorted(edges.get(child, ())))))
            elif child in on_stack:
                low[node] = min(low[node], index[child])
            continue
        work.pop()
        if work:
            low[work[-1][0]] = min(low[work[-1][0]], low[node])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop(); on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                cycles.append(sorted(component))

for component in sorted(cycles):
    members = set(component)
    print("include cycle between: " + ", ".join(component))
    for a in component:
        for b in sorted(edges.get(a, ())):
            if b in members:
                print(f"  {a} -> {b}")
sys.exit(1 if cycles else 0)
PY

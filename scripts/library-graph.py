"""The project's library graph, read from `cmake --graphviz` output.

Usage: library-graph.py DOT [--readme FILE | --folders FILE]

Fails (exit 1) when the project's own targets depend on each other in a
circle, naming every circle. Otherwise prints the graph one target a line,
each with the project's targets it links, the targets that link others
first; with --readme, fails unless FILE shows exactly that between its
"library graph" markers. With --folders (the build's
library-graph/target-folders.txt: each target and the source folder that
defines it), fails when a target that is not test code links test code
(test code is what a folder named tests, or one below it, defines, or what
is named *_testing), or when a target that is neither test code nor a
benchmark (bench/) links the harness (what harness/ defines outside its
tests: the child processes and process figures that the tests and the
benchmarks share). The product links only the product and the platform's
stand-ins; the benchmarks those, the harness and their own.

Own targets are every node but the libraries CMake does not know as targets
(system libraries such as rpcrt4, drawn as septagons) and GoogleTest's.
"""
import re
import sys

NODE = re.compile(r'^\s*"(node\d+)" \[ label = "([^"]*)", shape = (\w+) \];')
EDGE = re.compile(r'^\s*"(node\d+)" -> "(node\d+)"')
FOREIGN = re.compile(r'^(gtest|gmock)(_main)?(\\n|$)')
BEGIN = "<!-- library graph: begin -->"
END = "<!-- library graph: end -->"


def read_graph(path):
    names, links = {}, {}
    with open(path, encoding="utf-8") as dot:
        for line in dot:
            node = NODE.match(line)
            if node:
                ident, label, shape = node.groups()
                if shape != "septagon" and not FOREIGN.match(label):
                    names[ident] = label
                continue
            edge = EDGE.match(line)
            if edge:
                links.setdefault(edge.group(1), set()).add(edge.group(2))
    graph = {name: set() for name in names.values()}
    for source, targets in links.items():
        if source in names:
            # CMake draws a target's build step that names its own file
            # ($<TARGET_FILE:x> in a POST_BUILD command, as the stand-ins
            # have) as an edge to itself: no link, so not a circle.
            graph[names[source]] |= {names[t] for t in targets if t in names and t != source}
    return graph


def circles(graph):
    """Every strongly connected group of more than one target (Tarjan's
    algorithm, without recursion)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for root in sorted(graph):
        if root in index:
            continue
        work = [(root, iter(sorted(graph[root])))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, successors = work[-1]
            advanced = False
            for successor in successors:
                if successor not in index:
                    index[successor] = low[successor] = counter
                    counter += 1
                    stack.append(successor)
                    on_stack.add(successor)
                    work.append((successor, iter(sorted(graph[successor]))))
                    advanced = True
                    break
                if successor in on_stack:
                    low[node] = min(low[node], index[successor])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    found.append(sorted(group))
    return found


def layered(graph):
    """One line per target, highest layer first: a target's layer is one more
    than the highest layer it links."""
    layer = {}

    def layer_of(name):
        if name not in layer:
            layer[name] = 1 + max((layer_of(d) for d in graph[name]), default=-1)
        return layer[name]

    width = max(len(name) for name in graph)
    lines = []
    for name in sorted(graph, key=lambda n: (-layer_of(n), n)):
        links = " ".join(sorted(graph[name]))
        lines.append(f"{name:<{width}}  {links}".rstrip())
    return lines


def read_folders(path):
    folders = {}
    with open(path, encoding="utf-8") as listing:
        for line in listing:
            name, _, folder = line.rstrip("\n").partition("\t")
            folders[name] = folder
    return folders


def top_folder(name, folders):
    return folders.get(name, "").split("/")[0]


def is_test_code(name, folders):
    return name.endswith("_testing") or "tests" in folders.get(name, "").split("/")


def is_harness(name, folders):
    return top_folder(name, folders) == "harness" and not is_test_code(name, folders)


def may_link_harness(name, folders):
    return is_test_code(name, folders) or top_folder(name, folders) in ("harness", "bench")


def links_out_of_bounds(graph, folders):
    """Every link from a target that is not test code to one that is, and
    from one that is neither test code nor a benchmark to the harness, each
    as (target, linked, what the linked one is)."""
    wrong = []
    for name in sorted(graph):
        for linked in sorted(graph[name]):
            if is_test_code(linked, folders) and not is_test_code(name, folders):
                wrong.append((name, linked, "test code"))
            elif is_harness(linked, folders) and not may_link_harness(name, folders):
                wrong.append((name, linked, "the tests' and the benchmarks' harness"))
    return wrong


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] not in ("--readme", "--folders")):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    graph = read_graph(argv[1])
    if not graph:
        print(f"{argv[1]}: no targets of the project", file=sys.stderr)
        return 1
    found = circles(graph)
    if found:
        for group in found:
            print("these targets link each other in a circle: " + ", ".join(group))
        return 1
    lines = layered(graph)
    if len(argv) == 2:
        print("\n".join(lines))
        return 0
    if argv[2] == "--folders":
        wrong = links_out_of_bounds(graph, read_folders(argv[3]))
        for name, linked, what in wrong:
            print(f"{name} links {linked}, which is {what}")
        return 1 if wrong else 0
    with open(argv[3], encoding="utf-8") as readme:
        text = readme.read()
    if BEGIN not in text or END not in text:
        print(f"{argv[3]}: no {BEGIN} ... {END}")
        return 1
    shown = text.split(BEGIN, 1)[1].split(END, 1)[0].strip().splitlines()
    shown = [line for line in shown if not line.startswith("```")]
    if shown != lines:
        print(f"{argv[3]} shows another library graph than the build has; the build's is:")
        print("\n".join(lines))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""The floors of the product and the check that holds them.

The product folders are read as floors, lowest first: a folder may include the headers of its own
floor and of the floors below, never of one above. Where a lower floor must reach up, the higher
module installs a hook or a table at start-up and the lower one calls through it.

The check reads two things:
  - the #include lines of every file of the product folders (--source): an include of a higher
    floor's header is named with its file and line;
  - the symbols of the runtime library's objects (--objects, a file naming one object per line):
    every object may leave undefined only what an object of its own floor or of a floor below
    defines (or what no object of the library defines: the C++ library, SDL, ...), so that a local
    declaration cannot walk around the include rule. A use is named with the object's source and,
    where the debug information says, the line.

exceptions.txt beside this script is the one list of the files that may use one module of a higher
floor, each with its reason (at most five, none from the lowest floor, none into app/). An entry
names a file and a module as "FROM -> TO: reason", where FROM is a source or header path of a
product folder and TO a module path without its extension (render_gl/gl_context stands for the
header render_gl/gl_context.h and the object of render_gl/gl_context.cpp). Every other reach up
fails the check.

Exit status: 0 when nothing reaches up outside the list, 1 when something does or the list breaks
its rules, 2 on a usage error.
"""

import argparse
import os
import re
import subprocess
import sys

FLOORS = [
    ("core", "translated"),
    ("devices", "cdrom", "gpu", "config"),
    ("overlay", "render_gl", "framegen", "content", "mods", "debug"),
    ("app",),
]
FLOOR_OF = {folder: n for n, folders in enumerate(FLOORS) for folder in folders}
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")
MAX_EXCEPTIONS = 5

INCLUDE_RE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
# An object's source path: what follows the target's folder in CMake's object tree.
OBJECT_RE = re.compile(r"\.dir/(.+?)\.o(bj)?$")
# Kinds nm gives symbols an object defines for the linker (lower-case ones are local).
DEFINED_KINDS = set("ABCDGIRSTVWiuv")


def floor_name(n):
    return "floor %d (%s)" % (n + 1, " ".join(f + "/" for f in FLOORS[n]))


def floors_apart(upper, lower):
    up, low = folder_of(upper), folder_of(lower)
    return "%s/ is on floor %d, %s/ on floor %d" % (up, FLOOR_OF[up] + 1, low, FLOOR_OF[low] + 1)


def folder_of(path):
    return path.split("/", 1)[0]


def module_of(path):
    return os.path.splitext(path)[0]


class Rules:
    """The exception list."""

    def __init__(self):
        self.exceptions = {}  # (from, to) -> reason
        self.errors = []
        self.used = set()

    def read(self, path):
        if not path or not os.path.exists(path):
            return
        with open(path, encoding="utf-8") as f:
            for number, raw in enumerate(f, 1):
                line = raw.split("#", 1)[0].strip()
                if not line:
                    continue
                where = "%s:%d" % (path, number)
                pair, sep, reason = line.partition(":")
                reason = reason.strip()
                if not sep or not reason:
                    self.errors.append("%s: an exception needs its reason after a colon" % where)
                    continue
                line = pair
                src, sep, dst = line.partition("->")
                src, dst = src.strip(), dst.strip()
                if not sep or not src or not dst or " " in src or " " in dst:
                    self.errors.append("%s: expected FROM -> TO" % where)
                    continue
                if folder_of(src) not in FLOOR_OF or folder_of(dst) not in FLOOR_OF:
                    self.errors.append("%s: %s -> %s names a folder that is not a product folder" % (where, src, dst))
                    continue
                if FLOOR_OF[folder_of(dst)] <= FLOOR_OF[folder_of(src)]:
                    self.errors.append("%s: %s -> %s does not reach up; nothing to list" % (where, src, dst))
                    continue
                if FLOOR_OF[folder_of(src)] == 0:
                    self.errors.append("%s: no exception may start in %s" % (where, floor_name(0)))
                elif folder_of(dst) == "app":
                    self.errors.append("%s: no exception may reach into app/" % where)
                else:
                    self.exceptions[(src, dst)] = reason
        if len(self.exceptions) > MAX_EXCEPTIONS:
            self.errors.append("%s: %d exceptions; at most %d are allowed" % (path, len(self.exceptions), MAX_EXCEPTIONS))

    def allows(self, src, dst_module):
        key = (src, dst_module)
        if key in self.exceptions:
            self.used.add(key)
            return True
        return False


def product_files(root):
    for folder in FLOOR_OF:
        top = os.path.join(root, folder)
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    full = os.path.join(dirpath, name)
                    yield os.path.relpath(full, root).replace(os.sep, "/"), full


def check_includes(root, rules):
    problems = []
    for rel, full in product_files(root):
        floor = FLOOR_OF[folder_of(rel)]
        with open(full, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE_RE.match(line)
                if not m:
                    continue
                header = m.group(1)
                target = folder_of(header)
                if target not in FLOOR_OF or "/" not in header or FLOOR_OF[target] <= floor:
                    continue
                if rules.allows(rel, module_of(header)):
                    continue
                problems.append(('%s:%d: includes "%s" (%s)' % (rel, number, header, floors_apart(target, rel)),
                                 (rel, module_of(header))))
    return problems


def object_source(path):
    m = OBJECT_RE.search(path.replace(os.sep, "/"))
    # CMake may name an object's path from the target's folder with a leading "./".
    return os.path.normpath(m.group(1)).replace(os.sep, "/") if m else None


def run_nm(nm, args):
    out = subprocess.run([nm] + args, capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError("%s %s failed: %s" % (nm, " ".join(args[:3]), out.stderr.strip()))
    return out.stdout


def read_symbols(nm, objects):
    """defined[symbol] -> set of sources defining it; undefined[source] -> set of symbols."""
    defined, undefined = {}, {}
    by_path = {}
    for path, src in objects:
        by_path[path] = src
        undefined.setdefault(src, set())
    paths = [p for p, _ in objects]
    for start in range(0, len(paths), 200):
        chunk = paths[start:start + 200]
        # -A names the object on each line even when only one is given.
        for line in run_nm(nm, ["-A", "-P"] + chunk).splitlines():
            head, sep, rest = line.rpartition(": ")
            fields = rest.split()
            if not sep or len(fields) < 2 or head not in by_path:
                continue
            name, kind = fields[0], fields[1]
            src = by_path[head]
            if kind == "U":
                undefined[src].add(name)
            elif kind in DEFINED_KINDS and (kind not in "vw" or len(fields) > 2):
                defined.setdefault(name, set()).add(src)
    return defined, undefined


def use_lines(nm, path):
    """symbol -> "file:line" of a use, from the object's debug information."""
    lines = {}
    for line in run_nm(nm, ["-l", "-P", "--undefined-only", path]).splitlines():
        fields = line.split()
        if len(fields) >= 3 and fields[1] == "U":
            lines[fields[0]] = fields[-1]
    return lines


def short_location(location, fallback):
    path, sep, number = location.rpartition(":")
    if not sep or not number.isdigit():
        return fallback
    parts = os.path.normpath(path).replace(os.sep, "/").split("/")
    for i, part in enumerate(parts):
        if part in FLOOR_OF:
            return "/".join(parts[i:]) + ":" + number
    return fallback + ":" + number


def demangle(names):
    try:
        out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True)
        shown = out.stdout.splitlines()
        if out.returncode == 0 and len(shown) == len(names):
            return dict(zip(names, shown))
    except OSError:
        pass
    return {n: n for n in names}


def check_symbols(nm, object_list, rules):
    objects = []
    for path in object_list:
        src = object_source(path)
        if src and folder_of(src) in FLOOR_OF:
            objects.append((path, src))
    defined, undefined = read_symbols(nm, objects)
    found = []  # (source, symbol, defining source)
    for src, names in sorted(undefined.items()):
        floor = FLOOR_OF[folder_of(src)]
        for name in sorted(names):
            owners = defined.get(name)
            if not owners or any(FLOOR_OF[folder_of(o)] <= floor for o in owners):
                continue
            for owner in sorted(owners):
                if not rules.allows(src, module_of(owner)):
                    found.append((src, name, owner))
    if not found:
        return []
    shown = demangle(sorted({name for _, name, _ in found}))
    path_of = {src: path for path, src in objects}
    lines = {}
    problems = []
    for src, name, owner in found:
        if src not in lines:
            lines[src] = use_lines(nm, path_of[src])
        where = short_location(lines[src].get(name, ""), src)
        problems.append(("%s: uses %s of %s (%s)" % (where, shown[name], owner, floors_apart(owner, src)),
                         (src, module_of(owner))))
    return problems


def read_object_list(path):
    with open(path, encoding="utf-8") as f:
        return [p for p in re.split(r"[;\n]", f.read()) if p.strip()]


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description="Checks that the product's floors only call down.")
    parser.add_argument("--source", required=True, help="the source tree's root")
    parser.add_argument("--objects", help="a file naming the runtime library's objects, one per line")
    parser.add_argument("--exceptions", default=os.path.join(here, "exceptions.txt"))
    parser.add_argument("--nm", default=os.environ.get("NM", "nm"))
    parser.add_argument("--print-pairs", action="store_true",
                        help="print each reach as a FROM -> TO line of the exception list instead")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.source):
        print("check_layers: %s is not a folder" % args.source, file=sys.stderr)
        return 2

    rules = Rules()
    rules.read(args.exceptions)
    problems = check_includes(args.source, rules)
    if args.objects:
        try:
            problems += check_symbols(args.nm, read_object_list(args.objects), rules)
        except (OSError, RuntimeError) as e:
            print("check_layers: %s" % e, file=sys.stderr)
            return 2

    # Without the objects only the includes were read, so an entry for a use alone looks unused.
    for src, dst in sorted(set(rules.exceptions) - rules.used if args.objects else ()):
        print("note: %s -> %s no longer reaches up; remove it from exceptions.txt" % (src, dst))
    if args.print_pairs:
        for pair in sorted({pair for _, pair in problems}):
            print("%s -> %s" % pair)
        return 0
    for line in rules.errors:
        print(line)
    for line, _ in problems:
        print(line)
    if problems:
        print("check_layers: %d reach(es) up a floor; the floors, lowest first: %s" %
              (len(problems), "; ".join(floor_name(n) for n in range(len(FLOORS)))))
        print("check_layers: a lower floor calls up only through a hook or table the higher module installs")
    return 1 if problems or rules.errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

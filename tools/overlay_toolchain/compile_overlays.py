#!/usr/bin/env python3
"""The overlay compile job: turns the windows of an overlay capture into native shard libraries.

The runtime runs it in the background (overlay/autocompile.h) as

    python3 compile_overlays.py --captures FILE --game-toml FILE --recompiler PROGRAM
        --runtime-include DIR --project-root DIR --out-dir CACHE_ROOT [--cps]
        --compiler gcc|tcc [--gcc COMPILER] [--tcc COMPILER]

with PSX_OVERLAY_CACHE_TAG_DIR naming the cache directory libraries are published into. For every
window of the capture that has dispatch entries it writes the window's bytes to a raw image, runs
the recompiler's overlay flavour on it with the entries as seeds and the running title's profile
(--game-toml), whose widescreen site tables the library compiles in (the library's C source, its
range manifest and its cache file name), compiles the source into a shared library with the host C
compiler, and publishes library and manifest into the cache: the manifest first, then the library,
each through a temporary file, fsync and rename, so both are complete when the line

    PSX_SHARD_PUBLISHED <path of the library>

is printed. A window whose library is in the cache already, with the same manifest and with its
digest on the runtime's trusted-library list (PSX_OVERLAY_TRUSTED_LIST), is not built again: the
runtime has it. The last line is "PSX_SHARD_RESULT ok=N failed=N skipped=N" (windows built, windows
that failed, windows skipped: without entries or already in the cache); the exit code is 0 when
none failed. Everything a step prints on
failure (the recompiler's or the compiler's messages) goes to standard output, which the runtime
keeps for its report.
"""

import argparse
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

SCHEMA = "vandoriel overlay capture v3"
# The flags the build uses for shard libraries (translated/translate.cmake): position-independent,
# only the ABI's exports visible, linked against libc alone with every symbol resolved.
GCC_FLAGS = ["-std=c99", "-O2", "-fPIC", "-fvisibility=hidden", "-w", "-shared", "-Wl,-z,defs", "-nodefaultlibs"]


def say(text):
    print(text, flush=True)


def parse_args(argv):
    p = argparse.ArgumentParser(description="Compile captured overlays into shard libraries.")
    p.add_argument("--captures", required=True)
    p.add_argument("--game-toml")
    p.add_argument("--recompiler", required=True)
    p.add_argument("--runtime-include", required=True)
    p.add_argument("--project-root")
    p.add_argument("--out-dir", required=True)
    p.add_argument("--cps", action="store_true")  # our recompiler writes one template for both
    p.add_argument("--compiler", choices=["gcc", "tcc"], default="gcc")
    p.add_argument("--gcc", default="gcc")
    p.add_argument("--tcc")
    return p.parse_args(argv)


def read_windows(path):
    with open(path, "rb") as f:
        data = json.load(f)
    if not isinstance(data, list):
        raise ValueError("the capture is not a list of windows")
    windows = []
    for w in data:
        if not isinstance(w, dict) or w.get("schema") != SCHEMA:
            raise ValueError("a window of another schema than %r" % SCHEMA)
        load = int(w["load_addr"], 16)
        raw = base64.b64decode(w["bytes_b64"], validate=True)
        if len(raw) != int(w["size"]):
            raise ValueError("window 0x%08X: %d bytes, its size says %d" % (load, len(raw), int(w["size"])))
        seeds = sorted({int(s, 16) for s in w.get("seeds", [])})
        windows.append((load, raw, seeds))
    return windows


def read_trusted(path):
    """The digests on the runtime's trusted-library list (lower-case hex); empty without one."""
    digests = set()
    if not path:
        return digests
    try:
        with open(path) as f:
            for line in f:
                line = line.strip().lower()
                if len(line) == 64 and all(c in "0123456789abcdef" for c in line):
                    digests.add(line)
    except OSError:
        pass
    return digests


def same_bytes(a, b):
    try:
        with open(a, "rb") as x, open(b, "rb") as y:
            return x.read() == y.read()
    except OSError:
        return False


def sha256_of(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except OSError:
        return ""


def run(cmd, cwd=None):
    """Runs a step; its output goes to ours. True when it succeeded."""
    result = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    text = result.stdout.decode("utf-8", "replace").strip()
    if result.returncode != 0:
        say("compile_overlays: %s failed (exit %d)" % (os.path.basename(cmd[0]), result.returncode))
        if text:
            say(text)
        return False
    return True


def write_durably(src, dest):
    """Copies src onto dest through a temporary file in dest's folder, fsync and rename."""
    folder = os.path.dirname(dest)
    os.makedirs(folder, exist_ok=True)
    fd, tmp = tempfile.mkstemp(prefix=".publish-", dir=folder)
    try:
        with os.fdopen(fd, "wb") as out, open(src, "rb") as inp:
            shutil.copyfileobj(inp, out, 65536)
            out.flush()
            os.fsync(out.fileno())
        os.replace(tmp, dest)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def build_window(args, work, index, load, raw, seeds, tag_dir, trusted):
    """Builds and publishes one window: the published library's path, "" when the cache has it
    already, or None when it failed."""
    base = "ovl_%08x_%d" % (load, index)
    image = os.path.join(work, base + ".bin")
    seed_file = os.path.join(work, base + ".seeds")
    out = os.path.join(work, base)
    os.makedirs(out)
    with open(image, "wb") as f:
        f.write(raw)
    with open(seed_file, "w") as f:
        f.write("".join("0x%08X\n" % s for s in seeds))
    cmd = [args.recompiler, "--flavour", "overlay", "--out", out, "--base", base, "--raw", image,
           "--load", "0x%08X" % load, "--seeds", seed_file]
    if args.game_toml:
        cmd += ["--profile", args.game_toml]
    if not run(cmd):
        return None
    with open(os.path.join(out, base + ".libname")) as f:
        name = f.read().strip()
    if not name or ".." in name.split("/") or name.startswith("/"):
        say("compile_overlays: the recompiler named the library %r" % name)
        return None
    dest = os.path.join(tag_dir, name)
    manifest = os.path.join(out, base + ".ranges")
    dest_manifest = os.path.splitext(dest)[0] + ".ranges"
    if same_bytes(manifest, dest_manifest) and sha256_of(dest) in trusted:
        return ""
    sources = sorted(os.path.join(out, n) for n in os.listdir(out) if n.endswith(".c"))
    library = os.path.join(out, base + ".so")
    if args.compiler == "gcc":
        cmd = [args.gcc] + GCC_FLAGS + ["-I" + args.runtime_include, "-I" + out, "-o", library] + sources + ["-lc"]
    else:
        cmd = [args.tcc or "tcc", "-shared", "-I" + args.runtime_include, "-I" + out, "-o", library] + sources
    if not run(cmd):
        return None
    write_durably(manifest, dest_manifest)
    write_durably(library, dest)
    return dest


def main(argv):
    args = parse_args(argv)
    tag_dir = os.environ.get("PSX_OVERLAY_CACHE_TAG_DIR", "")
    ok = failed = skipped = 0
    if args.game_toml and not os.path.isfile(args.game_toml):
        # Libraries built without the title's sites would be published where the runtime looks for
        # ones built with them (the cache is keyed by a hash of the profile's tables).
        say("compile_overlays: the title profile %s does not exist; nothing is built" % args.game_toml)
        say("PSX_SHARD_RESULT ok=0 failed=1 skipped=0")
        return 1
    try:
        if not tag_dir:
            raise ValueError("PSX_OVERLAY_CACHE_TAG_DIR is not set: no cache directory to publish into")
        windows = read_windows(args.captures)
    except (OSError, ValueError, KeyError, TypeError) as e:
        say("compile_overlays: cannot read %s: %s" % (args.captures, e))
        say("PSX_SHARD_RESULT ok=0 failed=1 skipped=0")
        return 1
    trusted = read_trusted(os.environ.get("PSX_OVERLAY_TRUSTED_LIST", ""))
    os.makedirs(tag_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix=".build-", dir=tag_dir) as work:
        for index, (load, raw, seeds) in enumerate(windows):
            if not seeds:
                skipped += 1
                continue
            try:
                published = build_window(args, work, index, load, raw, seeds, tag_dir, trusted)
            except OSError as e:
                say("compile_overlays: window 0x%08X: %s" % (load, e))
                published = None
            if published is None:
                failed += 1
                continue
            if published == "":
                skipped += 1
                say("compile_overlays: window 0x%08X is in the cache already" % load)
                continue
            ok += 1
            say("compile_overlays: window 0x%08X (%d bytes, %d entries) -> %s" % (load, len(raw), len(seeds),
                                                                                 os.path.basename(published)))
            say("PSX_SHARD_PUBLISHED " + os.path.abspath(published))
    say("PSX_SHARD_RESULT ok=%d failed=%d skipped=%d" % (ok, failed, skipped))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

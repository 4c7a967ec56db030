#!/usr/bin/env python3
"""Builds a BIOS module: a shared library translated from a player's 512 KiB BIOS dump.

The runtime starts it with an argument vector:

    bios_module_build.py --dump FILE --toolchain DIR --stem ID --out MODULE --flavor 2
                         --arch-abi linux-x64 --compiler gcc|tcc [--gcc PATH | --tcc PATH]

It reads the dump, has the recompiler beside it ("vandoriel-bios", BIOS flavour) find the dump's
layout and translate it, compiles the C with the toolchain's runtime headers into a library, checks
the library's exports, and moves it into place as MODULE. Every line it prints starts with the
stage it belongs to ("dump:", "emit:", "compile:", "self-check:"), which the runtime turns into
progress; the last line of a good build is "PSX_BIOS_MODULE_PUBLISHED MODULE". Exit code 0 on
success, 1 with an "error:" line otherwise. Nothing is left behind but the module.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROM_SIZE = 0x80000
UNITS = 8
EXPORTS = ("psx_bios_module_abi", "psx_bios_module_codegen_hash", "psx_bios_module_emitter",
           "psx_bios_module_init", "psx_bios_module_backend")


class BuildError(Exception):
    pass


def say(stage, text):
    print(f"{stage}: {text}", flush=True)


def run(stage, argv):
    """Runs a tool, relaying its output under the stage's name."""
    proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    for line in proc.stdout.splitlines():
        say(stage, line)
    if proc.returncode != 0:
        raise BuildError(f"{os.path.basename(argv[0])} exited {proc.returncode}")


def label_of(stem):
    """The name the module's image goes by: console model ids read SCPH-nnnn."""
    m = re.fullmatch(r"SCPH(\d+)", stem)
    return f"SCPH-{m.group(1)}" if m else stem


def elf_exports(path):
    """The names a 64-bit little-endian ELF shared object defines in its dynamic symbol table."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise BuildError("the library is not a 64-bit little-endian ELF file")
    e_type, e_machine = struct.unpack_from("<HH", data, 16)
    if e_type != 3 or e_machine != 62:
        raise BuildError("the library is not an x86-64 shared object")
    shoff, = struct.unpack_from("<Q", data, 40)
    shentsize, shnum = struct.unpack_from("<HH", data, 58)
    sections = []
    for i in range(shnum):
        name, stype, _flags, _addr, off, size, link, _info, _align, entsize = struct.unpack_from(
            "<IIQQQQIIQQ", data, shoff + i * shentsize)
        sections.append((stype, off, size, link, entsize))
    names = set()
    for stype, off, size, link, entsize in sections:
        if stype != 11 or not entsize:  # SHT_DYNSYM
            continue
        str_off = sections[link][1]
        for at in range(off, off + size, entsize):
            st_name, st_info, _other, st_shndx = struct.unpack_from("<IBBH", data, at)
            if st_shndx == 0 or (st_info >> 4) not in (1, 2):  # defined, global or weak
                continue
            end = data.index(b"\0", str_off + st_name)
            names.add(data[str_off + st_name:end].decode("ascii", "replace"))
    return names


def compile_units(compiler, kind, include, work, units):
    flags = ["-O2", "-fPIC", "-DPSX_BIOS_MODULE", "-I" + include, "-I" + work]
    if kind == "gcc":
        flags += ["-std=gnu99", "-fvisibility=hidden", "-Wno-unused-label"]
    jobs = max(1, min(4, (os.cpu_count() or 2) // 2))
    pending = list(units)
    running = []
    objects = []
    done = 0
    while pending or running:
        while pending and len(running) < jobs:
            src = pending.pop(0)
            obj = src[:-2] + ".o"
            argv = [compiler] + flags + ["-c", src, "-o", obj]
            running.append((subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True),
                            src))
            objects.append(obj)
        proc, src = running.pop(0)
        out, _ = proc.communicate()
        for line in out.splitlines():
            say("compile", line)
        if proc.returncode != 0:
            for p, _ in running:
                p.kill()
            raise BuildError(f"the compiler failed on {os.path.basename(src)}")
        done += 1
        say("compile", f"{done} of {len(units)} files compiled")
    return objects


def build(args):
    toolchain = os.path.abspath(args.toolchain)
    recompiler = os.path.join(toolchain, "vandoriel-bios")
    include = os.path.join(toolchain, "include")
    if args.compiler == "gcc":
        compiler = args.gcc or shutil.which("gcc") or shutil.which("cc") or shutil.which("clang")
    else:
        compiler = args.tcc
    if not compiler:
        raise BuildError("no C compiler")
    if not re.fullmatch(r"[A-Za-z0-9_]+", args.stem):
        raise BuildError("the stem must be letters, digits and underscores")
    if args.flavor != "2":
        raise BuildError(f"this toolchain builds flavour 2 modules, not {args.flavor}")
    if args.arch_abi != "linux-x64":
        raise BuildError(f"this toolchain builds linux-x64 modules, not {args.arch_abi}")

    say("dump", f"reading {args.dump}")
    with open(args.dump, "rb") as f:
        rom = f.read(ROM_SIZE + 1)
    if len(rom) != ROM_SIZE:
        raise BuildError(f"a BIOS dump is {ROM_SIZE} bytes, this one has {len(rom)}")
    say("dump", f"{len(rom)} bytes, CRC-32 {zlib.crc32(rom):08X}")

    out = os.path.abspath(args.out)
    out_dir = os.path.dirname(out)
    work = tempfile.mkdtemp(prefix=".build-", dir=out_dir)
    try:
        # The recompiler gets the very bytes read above.
        dump = os.path.join(work, "dump.bin")
        with open(dump, "wb") as f:
            f.write(rom)
        base = "bios_" + args.stem.lower()
        say("emit", "finding the layout and translating the dump")
        run("emit", [recompiler, "--flavour", "bios", "--raw-rom", dump, "--out", work, "--base", base,
                     "--prefix", args.stem, "--name", label_of(args.stem), "--units", str(UNITS)])
        units = [os.path.join(work, f"{base}_{u:03d}.c") for u in range(UNITS)]
        units.append(os.path.join(work, f"{base}_tables.c"))
        say("compile", f"compiling {len(units)} files with {compiler}")
        objects = compile_units(compiler, args.compiler, include, work, units)
        library = os.path.join(work, "module.so")
        link = [compiler, "-shared", "-o", library] + objects
        if args.compiler == "gcc":
            link.insert(2, "-Wl,-z,now")
        run("compile", link)

        say("self-check", "checking the library's exports")
        names = elf_exports(library)
        missing = [n for n in EXPORTS if n not in names]
        if missing:
            raise BuildError("the library does not export " + ", ".join(missing))
        extra = sorted(n for n in names if n not in EXPORTS and not n.startswith("_"))
        if extra:
            raise BuildError("the library exports more than the module ABI: " + ", ".join(extra[:5]))
        staged = os.path.join(out_dir, "." + os.path.basename(out) + ".tmp")
        shutil.copyfile(library, staged)
        with open(staged, "rb") as f:
            os.fsync(f.fileno())
        os.replace(staged, out)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"PSX_BIOS_MODULE_PUBLISHED {out}", flush=True)


def main():
    parser = argparse.ArgumentParser(description="Builds a BIOS module from a BIOS dump.")
    parser.add_argument("--dump", required=True)
    parser.add_argument("--toolchain", required=True)
    parser.add_argument("--stem", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--flavor", required=True)
    parser.add_argument("--arch-abi", required=True)
    parser.add_argument("--compiler", required=True, choices=("gcc", "tcc"))
    parser.add_argument("--gcc")
    parser.add_argument("--tcc")
    args = parser.parse_args()
    try:
        build(args)
    except (BuildError, OSError) as e:
        print(f"error: {e}", flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

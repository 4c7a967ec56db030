#!/usr/bin/env python3
"""What translated code costs to build: for the demo title, our BIOS and the generated stand-in for
a full title (scripts/big-title, about 1 MB of guest code), the guest instructions translated, the
bytes of C, the CPU time and wall time of compiling the units, and the peak resident size of all
the compile jobs together; then bench_recompiler's translated/native ratio in the same run.

    scripts/build-cost.py [--build DIR] [--jobs N] [--work DIR] [--skip-big] [--keep]

DIR is a configured and built tree (default build/). Each image is translated again by that
tree's recompiler, with the arguments and unit count the build uses, into a scratch folder
(--work, default DIR/build-cost), and its units are compiled with the build's own command for
translated units, N at a time (default: the number of processors). The demo and the BIOS are
compiled together, as the build compiles them, and then each alone. The stand-in is translated
from its PS-X EXE without symbols, as a title built from a player's disc is. Besides the measured
wall time at N jobs, the wall time at as many jobs as the machine has cores is estimated from the
units' CPU times (each unit given a core, in the order they were compiled), with a bound on the
peak resident size (the largest sum of the peaks of units that would run together), for when the
machine is shared and N is kept low. The scratch folder is removed at the end unless --keep is given. Nothing here is a test: the figures are printed, not checked;
measure on a quiet machine (the load average is printed with them)."""

import argparse
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def fail(why):
    print("build-cost: " + why, file=sys.stderr)
    sys.exit(1)


def unit_command(build):
    """The build's compile command of a translated unit, as a template over {src} {obj} {inc}."""
    try:
        with open(os.path.join(build, "compile_commands.json")) as f:
            entries = json.load(f)
    except OSError:
        fail("no compile_commands.json in " + build + ": configure and build the tree first")
    for e in entries:
        if re.search(r"/generated/translated/demo_image/demo_image_\d+\.c$", e["file"]):
            args = e["command"].split()
            break
    else:
        fail("the build compiles no demo_image unit")
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-c", "-MF", "-MT"):
            skip = True
            continue
        if a in ("-MD",) or a == e["file"] or a.startswith("-I") and "generated/translated" in a:
            continue
        if a.endswith("ccache"):
            continue
        out.append(a)
    return out


def rss_of(pids):
    """Resident bytes of the processes in pids and of their children (the compiler proper, the
    assembler)."""
    total = 0
    try:
        names = os.listdir("/proc")
    except OSError:
        return 0
    for n in names:
        if not n.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % n) as f:
                st = f.read()
            fields = st[st.rindex(")") + 2:].split()
            pid, ppid, rss = int(n), int(fields[1]), int(fields[21])
        except (OSError, ValueError, IndexError):
            continue
        if pid in pids or ppid in pids:
            total += rss * os.sysconf("SC_PAGE_SIZE")
    return total


def compile_all(units, cmd, jobs):
    """Compiles the units N at a time: wall seconds, CPU seconds, peak total resident bytes, and the
    CPU seconds and peak resident bytes of each unit (its largest process)."""
    pending = list(units)
    running = {}
    start = time.monotonic()
    peak = 0
    cpu = 0.0
    each = []
    while pending or running:
        while pending and len(running) < jobs:
            src, inc = pending.pop(0)
            argv = cmd + ["-I" + inc, "-c", src, "-o", src[:-2] + ".o"]
            running[os.posix_spawnp(argv[0], argv, os.environ)] = src
        peak = max(peak, rss_of(set(running)))
        for pid in list(running):
            done, status, usage = os.wait4(pid, os.WNOHANG)
            if done:
                src = running.pop(pid)
                if os.waitstatus_to_exitcode(status) != 0:
                    fail("compiling %s failed" % src)
                each.append((usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024))
                cpu += each[-1][0]
        time.sleep(0.05)
    return time.monotonic() - start, cpu, peak, each


def estimate_at(each, jobs):
    """The wall time the units would take N at a time, each given a whole core, from their CPU
    times (taken in the order they were compiled), and a bound on the peak total resident size:
    the largest sum of the peaks of units that would run at the same time."""
    free = [0.0] * jobs
    spans = []
    for t, rss in each:
        i = free.index(min(free))
        spans.append((free[i], free[i] + t, rss))
        free[i] += t
    peak = max((sum(r for s, e, r in spans if s <= at < e) for at, _, _ in spans), default=0)
    return (max(free) if each else 0.0), peak


def translate(build, work, name, args):
    out = os.path.join(work, name)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    t = time.monotonic()
    r = subprocess.run([os.path.join(build, "tools", "vandoriel-recomp"), "--out", out, "--base", name, "--stats"] + args,
                       capture_output=True, text=True)
    if r.returncode != 0:
        fail("translating %s failed: %s" % (name, r.stderr.strip()))
    m = re.search(r"(\d+) guest instructions, (\d+) functions, (\d+) bytes of C in (\d+) units", r.stdout)
    if not m:
        fail("the recompiler printed no figures for " + name)
    units = [(os.path.join(out, f), out) for f in sorted(os.listdir(out)) if f.endswith(".c")]
    return {"name": name, "insns": int(m.group(1)), "funcs": int(m.group(2)), "c_bytes": int(m.group(3)),
            "units": int(m.group(4)), "translate_s": time.monotonic() - t, "files": units}


def units_of(build, target):
    d = os.path.join(build, "generated", "translated", target)
    n = len([f for f in os.listdir(d) if re.match(re.escape(target) + r"_\d+\.c$", f)]) if os.path.isdir(d) else 0
    if not n:
        fail("the build has no translation of " + target)
    return str(n)


def line(img, wall, cpu, peak, each):
    print("  %-8s %9d guest instructions %11d bytes of C (%5.0f per instruction) %4d units   translate %5.1f s   "
          "compile: %7.1f s CPU %6.1f s wall, peak %6.2f GiB, largest unit %5.1f s CPU %5.2f GiB" %
          (img["name"], img["insns"], img["c_bytes"], img["c_bytes"] / max(1, img["insns"]), img["units"],
           img["translate_s"], cpu, wall, peak / 2**30, max((t for t, _ in each), default=0.0),
           max((r for _, r in each), default=0) / 2**30))


def bench_ratio(build):
    exe = os.path.join(build, "bench", "bench_recompiler")
    if not os.path.exists(exe):
        return None
    r = subprocess.run([exe, "--benchmark_filter=CpuBound", "--benchmark_repetitions=5",
                        "--benchmark_report_aggregates_only=true"], capture_output=True, text=True)
    m = re.search(r"BM_TranslatedCpuBound\S*_median.*?x_native=([\d.]+)", r.stdout)
    return float(m.group(1)) if m else None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--jobs", type=int, default=int(os.environ.get("VANDORIEL_JOBS", os.cpu_count() or 1)))
    ap.add_argument("--work")
    ap.add_argument("--skip-big", action="store_true", help="leave out the 1 MB stand-in")
    ap.add_argument("--keep", action="store_true", help="keep the scratch folder")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    work = os.path.abspath(a.work or os.path.join(build, "build-cost"))
    cmd = unit_command(build)
    bin_dir = os.path.join(build, "bin")
    os.makedirs(work, exist_ok=True)
    print("build-cost: %d compile jobs at a time; load average %s" % (a.jobs, " ".join("%.1f" % x for x in os.getloadavg())))

    demo = translate(build, work, "demo_image",
                     ["--flavour", "title", "--units", units_of(build, "demo_image"),
                      "--elf", os.path.join(build, "demo", "demo.elf"), "--seeds", os.path.join(bin_dir, "demo.seeds"),
                      "--profile", os.path.join(bin_dir, "game.toml"), "--name", "DEMO"])
    bios = translate(build, work, "openbios_image",
                     ["--flavour", "bios", "--units", units_of(build, "openbios_image"),
                      "--elf", os.path.join(build, "bios", "openbios.elf"),
                      "--rom", os.path.join(bin_dir, "bios", "openbios.bin"), "--prefix", "OpenBIOS", "--name", "OPENBIOS"])
    both = compile_all(demo["files"] + bios["files"], cmd, a.jobs)
    # The wall time at as many jobs as the machine has cores, from the units' CPU times in the order
    # they were compiled (the build's order), for a machine shared while measuring.
    estimate_jobs = os.cpu_count() or 1
    results = []
    for img in (demo, bios):
        results.append((img, compile_all(img["files"], cmd, a.jobs)))

    big = None
    if not a.skip_big:
        big_dir = os.path.join(work, "big")
        r = subprocess.run([os.path.join(ROOT, "scripts", "big-title", "build.sh"), big_dir, build], capture_output=True,
                           text=True)
        if r.returncode != 0:
            fail("building the stand-in failed: " + r.stderr.strip())
        print("build-cost: " + r.stdout.strip().splitlines()[-1])
        t = time.monotonic()
        # As a title built from a player's disc is: the PS-X EXE without symbols, its functions
        # found by the recompiler.
        big = translate(build, work, "big_image",
                        ["--flavour", "title", "--units", "auto", "--exe", os.path.join(big_dir, "big.exe"), "--name", "BIG",
                         "--no-title-constants"])
        compiled = compile_all(big["files"], cmd, a.jobs)
        results.append((big, compiled))
        big_total = time.monotonic() - t

    ratio = bench_ratio(build)
    print("build-cost: translated units compiled by %s" % " ".join(cmd))
    for img, (wall, cpu, peak, each) in results:
        line(img, wall, cpu, peak, each)
    wall, cpu, peak, each = both
    est_wall, est_peak = estimate_at(each, estimate_jobs)
    print("  demo and BIOS together: %.1f s CPU, %.1f s wall, peak %.2f GiB; estimated at %d jobs: %.1f s wall, "
          "peak at most %.2f GiB" % (cpu, wall, peak / 2**30, estimate_jobs, est_wall, est_peak / 2**30))
    if big:
        est_wall, est_peak = estimate_at(results[-1][1][3], estimate_jobs)
        print("  1 MB stand-in translated and compiled in %.1f s wall at %d jobs (translation %.1f s); estimated at %d "
              "jobs from the units' CPU times and peaks: compile %.1f s wall, peak at most %.2f GiB" %
              (big_total, a.jobs, big["translate_s"], estimate_jobs, est_wall, est_peak / 2**30))
    print("  bench_recompiler: translated/native %s" % ("%.2f" % ratio if ratio else "(not built)"))
    if not a.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Total bytes and time of tersify's default level, tersify -smallest and,
when installed, pngcrush's default, over every PNG file under a directory.

    bench/smallest_bench.py DIR [--repeats N] [--build build] [--jobs N] [--reference BINARY]...

--reference adds another build's -smallest as a row (for instance the
binary before a change to -smallest, to see what that change gained and
cost); it may be given more than once. --jobs passes -jN to tersify (by
default it uses every processor). bench/everyday_icons.sh makes a folder of
1,212 everyday icons.

Each file is copied once into a scratch directory; each program writes its
outputs to a directory of its own, all files in one process. A file's size
is the smaller of its input and its output (keep-if-smaller), so a program
that leaves a file alone counts its input. Every output is decoded and
compared pixel by pixel with its input (bench/same_pixels); an output that
does not decode to the input's pixels counts as the input (pngcrush leaves
an empty file when libpng refuses an input) and is reported. The programs
run in turn, `repeats` rounds; the table gives each one's fastest round,
in wall-clock seconds and in processor seconds (user and system time of the
process and its threads), each also as a ratio to tersify's default level.
"""
import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time


def collect(root):
    seen, files = set(), []
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            path = os.path.join(folder, name)
            real = os.path.realpath(path)
            if name.lower().endswith(".png") and os.path.isfile(real) and real not in seen:
                seen.add(real)
                files.append(real)
    return sorted(files)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("directory")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("--jobs", type=int, help="tersify's -j (default: every processor)")
    parser.add_argument("--reference", action="append", default=[],
                        help="another tersify binary whose -smallest is measured too (may be repeated)")
    args = parser.parse_args()
    tersify = os.path.join(args.build, "tersify")
    same_pixels = os.path.join(args.build, "bench", "same_pixels")

    scratch = tempfile.mkdtemp(prefix="smallest-bench-")
    try:
        inputs = os.path.join(scratch, "in")
        os.mkdir(inputs)
        names = []
        for i, path in enumerate(collect(args.directory)):
            name = "%05d.png" % i
            shutil.copyfile(path, os.path.join(inputs, name))
            names.append(name)
        files = [os.path.join(inputs, n) for n in names]

        jobs = ["-j%d" % args.jobs] if args.jobs else []
        programs = [
            ("tersify", lambda out: [tersify, "-quiet"] + jobs + ["-dir", out] + files),
            ("tersify -smallest", lambda out: [tersify, "-quiet", "-smallest"] + jobs + ["-dir", out] + files),
        ]
        for i, binary in enumerate(args.reference):
            label = "reference -smallest" + (" %d" % (i + 1) if len(args.reference) > 1 else "")
            programs.append((label, lambda out, binary=os.path.realpath(binary):
                             [binary, "-quiet", "-smallest"] + jobs + ["-dir", out] + files))
        if shutil.which("pngcrush"):
            programs.append(("pngcrush", lambda out: ["pngcrush", "-q", "-d", out] + files))

        best_time, best_cpu = {}, {}
        for _ in range(args.repeats):
            for label, command in programs:
                out = os.path.join(scratch, label.replace(" ", "_"))
                shutil.rmtree(out, ignore_errors=True)
                os.mkdir(out)
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                start = time.perf_counter()
                subprocess.run(command(out), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                elapsed = time.perf_counter() - start
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
                best_time[label] = min(best_time.get(label, elapsed), elapsed)
                best_cpu[label] = min(best_cpu.get(label, cpu), cpu)

        sizes, broken = {}, {}
        for label, _ in programs:
            out = os.path.join(scratch, label.replace(" ", "_"))
            total, broken[label] = [], 0
            for name in names:
                source, result = os.path.join(inputs, name), os.path.join(out, name)
                size = os.path.getsize(source)
                if os.path.exists(result):
                    if subprocess.run([same_pixels, source, result], stderr=subprocess.DEVNULL).returncode == 0:
                        size = min(size, os.path.getsize(result))
                    else:
                        broken[label] += 1
                total.append(size)
            sizes[label] = total
        inputs_size = [os.path.getsize(f) for f in files]

        print("%d files, %d bytes, %d processors" % (len(names), sum(inputs_size), os.cpu_count()))
        print("| program | bytes | vs pngcrush | files under 2 KiB | vs pngcrush | seconds | vs tersify "
              "| processor seconds | vs tersify |")
        print("|---|---|---|---|---|---|---|---|---|")
        small = [i for i, size in enumerate(inputs_size) if size < 2048]
        crush = sum(sizes["pngcrush"]) if "pngcrush" in sizes else None
        crush_small = sum(sizes["pngcrush"][i] for i in small) if crush else None
        for label, _ in programs:
            total = sum(sizes[label])
            total_small = sum(sizes[label][i] for i in small)
            print("| %s | %d | %s | %d | %s | %.2f | %.2f | %.2f | %.2f |" % (
                label, total, "%.3f" % (total / crush) if crush else "-", total_small,
                "%.3f" % (total_small / crush_small) if crush_small else "-", best_time[label],
                best_time[label] / best_time["tersify"], best_cpu[label], best_cpu[label] / best_cpu["tersify"]))
        print("(%d files under 2 KiB)" % len(small))
        larger = sum(1 for a, b in zip(sizes["tersify"], sizes["tersify -smallest"]) if b > a)
        print("files where -smallest is larger than the default: %d" % larger)
        if "pngcrush" in sizes:
            for label in ("tersify", "tersify -smallest"):
                beaten = sum(1 for a, b in zip(sizes[label], sizes["pngcrush"]) if a > b)
                both = sum(min(a, b) for a, b in zip(sizes[label], sizes["pngcrush"]))
                print("files where %s is larger than pngcrush: %d; the smaller of the two per file: %.3f of "
                      "pngcrush's bytes" % (label, beaten, both / crush))
        for label, _ in programs:
            print("%s: outputs that do not decode to their input's pixels: %d" % (label, broken[label]))
        return 1 if broken["tersify"] or broken["tersify -smallest"] or larger else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

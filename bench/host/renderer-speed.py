#!/usr/bin/env python3
# renderer-speed.py -- processor time per page and peak memory of `inkband
# print` on real PDFs with each renderer (the gs program, its pages on a
# pipe; Ghostscript in process; MuPDF in process), against Ghostscript
# rendering and halftoning the same pages itself (2-bit CMYK, or 1-bit gray
# for the black-only presets), as a ratio.
#
# Usage: bench/host/renderer-speed.py [--rounds N] [--preset P]...
# Environment: INKBAND (default build/programs/inkband/inkband), OUT (scratch
# folder, default build/bench-renderer).
# Runs are interleaved (every command once per round, rounds in a row) and
# each cell is the median over the rounds. Processor time is the command's
# own and its children's (gs included), user + system. Peak memory: the
# largest single process (ru_maxrss), and the sum of the command and its
# children sampled every 20 ms (the gs program and inkband run side by side).
import argparse
import gzip
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOCS = [  # (label, file, package, first page, last page): text, colour figures, text with gray boxes
    ("libtasn1 manual", "/usr/share/doc/libtasn1-doc/libtasn1.pdf", "libtasn1-doc", 1, 5),
    ("Ghostscript colour guide", "/usr/share/doc/ghostscript/GS9_Color_Management.pdf", "ghostscript-doc", 15, 20),
    ("valgrind manual", "/usr/share/doc/valgrind/valgrind_manual.pdf.gz", "valgrind", 20, 25),
]
RENDERERS = [("gs program", "gs"), ("libgs", "libgs"), ("MuPDF", "mupdf")]


def resident_kb(pid):
    """VmRSS of pid and every descendant, in KiB (0 once gone)."""
    total, stack = 0, [pid]
    while stack:
        p = stack.pop()
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
            with open(f"/proc/{p}/task/{p}/children") as f:
                stack += [int(c) for c in f.read().split()]
        except (OSError, ValueError):
            pass
    return total


def run(command):
    """(processor seconds, largest process MiB, summed resident MiB) of one run."""
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(command, stdout=null, stderr=subprocess.PIPE)
    peak = [0]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], resident_kb(child.pid))
            done.wait(0.02)

    sampler = threading.Thread(target=sample)
    sampler.start()
    _, status, usage = os.wait4(child.pid, 0)
    done.set()
    sampler.join()
    err = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"renderer-speed: {' '.join(command)} failed ({child.returncode}):\n{err}")
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024, peak[0] / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--preset", action="append", help="a preset to run (repeatable; default color-normal)")
    args = parser.parse_args()
    presets = args.preset or ["color-normal"]
    inkband = os.environ.get("INKBAND", os.path.join(ROOT, "build/programs/inkband/inkband"))
    out = os.environ.get("OUT", os.path.join(ROOT, "build/bench-renderer"))
    os.makedirs(out, exist_ok=True)
    if not os.access(inkband, os.X_OK):
        sys.exit(f"renderer-speed: {inkband} is missing; build it first")
    if not shutil.which("gs"):
        sys.exit("renderer-speed: gs is missing (package ghostscript)")

    docs = []
    for label, path, package, first, last in DOCS:
        if not os.path.exists(path):
            print(f"renderer-speed: {path} is missing (package {package}); skipped", file=sys.stderr)
            continue
        if path.endswith(".gz"):
            plain = os.path.join(out, os.path.basename(path)[:-3])
            if not os.path.exists(plain):
                with gzip.open(path) as src, open(plain, "wb") as dst:
                    shutil.copyfileobj(src, dst)
            path = plain
        docs.append((label, path, first, last))

    stream = os.path.join(out, "out.prn")

    def reference(preset, pdf, first, last):
        """Ghostscript's own halftoned rendering of the pages."""
        device = ["-sDEVICE=pbmraw"] if preset.startswith("mono") else ["-sDEVICE=bitcmyk", "-dGrayValues=4"]
        return ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-r600", *device, f"-dFirstPage={first}",
                f"-dLastPage={last}", "-sOutputFile=/dev/null", pdf]

    def runs(preset):  # (name, command for a document)
        own = [(f"inkband, {name}", lambda pdf, f, l, r=renderer: [
            inkband, "print", "-q", "--renderer", r, "-p", preset, "--resolution", "600", "--pages", f"{f}-{l}",
            "-o", stream, pdf]) for name, renderer in RENDERERS]
        return [("gs own halftoning", lambda pdf, f, l: reference(preset, pdf, f, l))] + own

    results = {}
    for round_ in range(args.rounds):  # interleaved: a busy spell hits every run alike
        for preset in presets:
            for label, pdf, first, last in docs:
                for name, command in runs(preset):
                    results.setdefault((preset, label, name), []).append(run(command(pdf, first, last)))
        print(f"round {round_ + 1} of {args.rounds} done", file=sys.stderr)

    print(f"600 dpi, medians (and minima) of {args.rounds} interleaved rounds; ratio: processor time over "
          f"Ghostscript's own halftoned rendering of the same pages in the same round\n")
    print("| preset | document | run | processor s per page | min | ratio | largest process MB | resident sum MB |")
    print("|---|---|---|---|---|---|---|---|")
    for preset in presets:
        for label, _, first, last in docs:
            pages = last - first + 1
            base = results[(preset, label, "gs own halftoning")]
            for name, _ in runs(preset):
                cells = results[(preset, label, name)]
                cpu = statistics.median(c[0] for c in cells) / pages
                low = min(c[0] for c in cells) / pages
                ratio = statistics.median(c[0] / b[0] for c, b in zip(cells, base))
                largest = statistics.median(c[1] for c in cells)
                summed = statistics.median(c[2] for c in cells)
                print(f"| {preset} | {label} | {name} | {cpu:.3f} | {low:.3f} | {ratio:.2f} | {largest:.0f} | "
                      f"{summed:.0f} |")


if __name__ == "__main__":
    main()

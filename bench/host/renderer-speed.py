#!/usr/bin/env python3
# renderer-speed.py -- processor time per additional 600-dpi page of `inkband
# print` with MuPDF against Ghostscript rendering and halftoning the same pages
# itself and against MuPDF's own rendering alone, as ratios.
#
# Usage: bench/host/renderer-speed.py [--rounds N] [--preset P]... [--renderer R]
#                                     [--base PATH] [--jobs N] [--scaling S]
# Environment: INKBAND (default build/programs/inkband/inkband), OUT (scratch
# folder, default build/bench-renderer).
# Each document's pages are copied once and five times over into two PDFs
# (mutool merge); a command's cost per page is the difference of its two
# runs over the 4n pages the longer one adds, so start-up (fonts, tables,
# Ghostscript's initialisation) drops out. Runs are interleaved (every
# command on both lengths once per round) and each ratio is taken within a
# round; cells are medians with the range over the rounds. Processor time is
# the command's own and its children's, user + system; every stream goes to
# /dev/null, and inkband prints on Letter, the documents' size. References: gs
# `bitcmyk -dGrayValues=4` (2 bits per ink) for colour presets, `pbmraw`
# for black-only ones; `mutool draw -A0` to RGB, gray for black-only ones,
# in bands of 256 rows as inkband draws (a whole 600-dpi page at once costs
# it more in page faults than drawing the page does).
# --base adds a second inkband (an older build) to the same rounds. --jobs
# gives the inkband under test its page threads (default 1, as the
# references run; processor time counts every thread either way). --scaling
# gives it the placement (default none: the page at its own size, as the
# references and older builds draw it; auto, the program's default, fits a
# Letter page into Letter's printable area, which scales every row).
import argparse
import gzip
import os
import shutil
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOCS = [  # (label, file, package, first page, last page): text, colour figures, text with gray boxes
    ("text", "/usr/share/doc/libtasn1-doc/libtasn1.pdf", "libtasn1-doc", 1, 5),
    ("colour", "/usr/share/doc/ghostscript/GS9_Color_Management.pdf", "ghostscript-doc", 15, 20),
    ("gray box", "/usr/share/doc/valgrind/valgrind_manual.pdf.gz", "valgrind", 20, 25),
]
REPEAT = 5  # the longer PDF holds the pages this many times


def run(command):
    """(processor seconds, largest process MiB) of one run."""
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(command, stdout=null, stderr=subprocess.PIPE)
    err = child.stderr.read().decode(errors="replace")
    _, status, usage = os.wait4(child.pid, 0)
    child.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"renderer-speed: {' '.join(command)} failed ({code}):\n{err}")
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def load():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--preset", action="append", help="a preset (repeatable; default color-normal, "
                        "mono-fine, photo)")
    parser.add_argument("--renderer", default="mupdf", help="inkband's renderer (default mupdf)")
    parser.add_argument("--base", help="another inkband program to run in the same rounds")
    parser.add_argument("--jobs", type=int, default=1, help="page threads of the inkband under test (default 1)")
    parser.add_argument("--scaling", default="none", help="--scaling of the inkband under test (default none)")
    args = parser.parse_args()
    presets = args.preset or ["color-normal", "mono-fine", "photo"]
    inkband = os.environ.get("INKBAND", os.path.join(ROOT, "build/programs/inkband/inkband"))
    out = os.environ.get("OUT", os.path.join(ROOT, "build/bench-renderer"))
    os.makedirs(out, exist_ok=True)
    for program, package in ((inkband, None), (args.base, None), ("gs", "ghostscript"), ("mutool", "mupdf-tools")):
        if program and not shutil.which(program):
            sys.exit(f"renderer-speed: {program} is missing" + (f" (package {package})" if package else
                                                                "; build it first"))

    docs = []  # (label, pages, once.pdf, five-times.pdf)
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
        stem = os.path.join(out, label.replace(" ", "-"))
        lengths = []
        for times in (1, REPEAT):
            pdf = f"{stem}-{times}.pdf"
            subprocess.run(["mutool", "merge", "-o", pdf] + [path, f"{first}-{last}"] * times, check=True)
            lengths.append(pdf)
        docs.append((label, last - first + 1, *lengths))

    def commands(preset):  # (name, command for a PDF); the first two are the references
        mono = preset.startswith("mono")
        device = ["-sDEVICE=pbmraw"] if mono else ["-sDEVICE=bitcmyk", "-dGrayValues=4"]
        own = [("inkband", inkband, ["--jobs", str(args.jobs), "--scaling", args.scaling])] + \
            ([("inkband base", args.base, [])] if args.base else [])
        return [
            ("gs", lambda pdf: ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-r600", *device,
                                "-sOutputFile=/dev/null", pdf]),
            ("mutool", lambda pdf: ["mutool", "draw", "-q", "-A0", "-r600", "-c", "gray" if mono else "rgb", "-B",
                                    "256", "-F", "pam", "-o", "/dev/null", pdf]),
        ] + [(name, lambda pdf, p=program, j=jobs: [p, "print", "-q", "--renderer", args.renderer, "-p", preset,
                                                    "--resolution", "600", "--paper", "Letter", *j, "-o", "-", pdf])
             for name, program, jobs in own]

    loads = [load()]
    cost = {}  # (preset, document, name) -> [(ms per added page, peak MiB of the long run)] per round
    for round_ in range(args.rounds):  # interleaved: a busy spell hits every run alike
        for preset in presets:
            for label, pages, once, five in docs:
                for name, command in commands(preset):
                    short, _ = run(command(once))
                    long_, peak = run(command(five))
                    cost.setdefault((preset, label, name), []).append(
                        ((long_ - short) * 1000 / ((REPEAT - 1) * pages), peak))
        print(f"round {round_ + 1} of {args.rounds} done", file=sys.stderr)
    loads.append(load())

    def cell(values, digits=2):
        return f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}–{max(values):.{digits}f})"

    print(f"600 dpi, per added page (the pages once and {REPEAT} times over), medians (min–max) of "
          f"{args.rounds} interleaved rounds, renderer {args.renderer}")
    print(f"load before: {loads[0]}\nload after:  {loads[1]}\n")
    labels = [d[0] for d in docs]
    print("| per page | " + " | ".join(labels) + " |")
    print("|---|" + "---|" * len(labels))
    for preset in presets:
        mono = preset.startswith("mono")
        names = [n for n, _ in commands(preset)][2:]
        for name in names:
            for ref, what in (("gs", "gs pbmraw" if mono else "gs bitcmyk -dGrayValues=4"),
                              ("mutool", "mutool draw -A0 " + ("gray" if mono else "RGB"))):
                ratios = [cell([a[0] / b[0] for a, b in zip(cost[(preset, l, name)], cost[(preset, l, ref)])])
                          for l in labels]
                print(f"| {preset}, {name} ÷ {what} | " + " | ".join(ratios) + " |")
            print(f"| {preset}, {name} ms | " +
                  " | ".join(cell([c[0] for c in cost[(preset, l, name)]], 1) for l in labels) + " |")
            print(f"| {preset}, {name} peak MB | " +
                  " | ".join(f"{statistics.median(c[1] for c in cost[(preset, l, name)]):.0f}" for l in labels) +
                  " |")
        for ref in ("gs", "mutool"):
            print(f"| {preset}, {ref} ms | " +
                  " | ".join(cell([c[0] for c in cost[(preset, l, ref)]], 1) for l in labels) + " |")


if __name__ == "__main__":
    main()

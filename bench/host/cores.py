#!/usr/bin/env python3
# cores.py -- `inkband print` on page threads: wall time of a 200-page
# document at --jobs 1, 2, 4 and 8 (speed-up, efficiency, peak memory, the
# streams byte for byte the same), a one-page job's exit time against
# `mutool draw` rendering the same page, and with --app one-page jobs per
# minute through the printer application.
#
# Usage: bench/host/cores.py [--rounds N] [--pages N] [--jobs 1,2,4,8]
#                            [--preset P] [--resolution DPI] [--app APP [--app-jobs N]]
#                            [--parts cores,one-page,app]
# Environment: INKBAND (default build/programs/inkband/inkband), OUT (scratch
# folder, default build/bench-cores).
# The document is valgrind's manual (package valgrind). Runs are
# interleaved: every command once per round, in a random order each round;
# cells are medians with min-max over the rounds. Peak memory is the
# process's ru_maxrss. The machine's load (1-minute average) is printed
# before and after: other work on the machine takes cores from the threads.
# Not part of make check.
import argparse
import gzip
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MANUAL = "/usr/share/doc/valgrind/valgrind_manual.pdf.gz"


def timed(command):
    """(wall seconds, processor seconds, peak MiB) of one run that must succeed."""
    start = time.monotonic()
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(command, stdout=null, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    err = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"cores: {' '.join(command)} failed:\n{err}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def cell(values, digits=2):
    return f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}-{max(values):.{digits}f})"


def load():
    return f"{os.getloadavg()[0]:.1f} on {len(os.sched_getaffinity(0))} cores"


def cores_table(args, inkband, pdf, out):
    jobs = [int(n) for n in args.jobs.split(",")]
    runs = {n: [] for n in jobs}
    command = lambda n: [inkband, "print", "-q", "-p", args.preset, "--resolution", str(args.resolution),
                         "--pages", f"1-{args.pages}", "-j", str(n),
                         "-o", os.path.join(out, f"cores-{n}.prn"), pdf]
    print(f"load before: {load()}")
    for _ in range(args.rounds):
        for n in random.sample(jobs, len(jobs)):
            runs[n].append(timed(command(n)))
    print(f"load after: {load()}")
    with open(os.path.join(out, f"cores-{jobs[0]}.prn"), "rb") as f:
        first = f.read()
    for n in jobs[1:]:
        with open(os.path.join(out, f"cores-{n}.prn"), "rb") as f:
            if f.read() != first:
                sys.exit(f"cores: the stream of --jobs {n} differs from --jobs {jobs[0]}'s")
    for n in jobs:  # a 200-page stream is large
        os.remove(os.path.join(out, f"cores-{n}.prn"))
    base = statistics.median(w for w, _, _ in runs[jobs[0]])
    print(f"\n{args.pages} pages of {os.path.basename(pdf)}, preset {args.preset}, {args.rounds} rounds; "
          f"streams byte for byte the same ({len(first)} bytes)")
    print(f"{'--jobs':>6} | {'wall s':>18} | {'pages/s':>7} | {'speed-up':>8} | {'efficiency':>10} | "
          f"{'processor s':>11} | {'peak MiB':>14} | {'limit MiB':>9}")
    for n in jobs:
        wall = [w for w, _, _ in runs[n]]
        speed = base / statistics.median(wall)
        print(f"{n:>6} | {cell(wall):>18} | {args.pages / statistics.median(wall):>7.1f} | {speed:>8.2f} | "
              f"{speed / n:>10.2f} | {statistics.median(c for _, c, _ in runs[n]):>11.2f} | "
              f"{cell([m for _, _, m in runs[n]], 0):>14} | {64 + 40 * (n - 1):>9}")


def one_page(args, inkband, pdf, out):
    dpi = str(args.resolution)
    commands = {
        "inkband print, 1 page": [inkband, "print", "-q", "-p", args.preset, "--resolution", dpi, "--pages", "1",
                                  "-o", os.path.join(out, "one.prn"), pdf],
        f"mutool draw, RGB {dpi} dpi": ["mutool", "draw", "-q", "-A", "0", "-r", dpi, "-c", "rgb", "-F", "pnm",
                                        "-o", os.devnull, pdf, "1"],
    }
    runs = {name: [] for name in commands}
    for _ in range(args.rounds * 5):
        for name in random.sample(list(commands), len(commands)):
            runs[name].append(timed(commands[name]))
    print(f"\none page, {args.rounds * 5} rounds (exit time, ms; load {load()})")
    for name, values in runs.items():
        print(f"  {name:<26} {cell([w * 1000 for w, _, _ in values], 0)} ms, "
              f"processor {statistics.median(c * 1000 for _, c, _ in values):.0f} ms")
    ratio = statistics.median(w for w, _, _ in runs["inkband print, 1 page"]) / statistics.median(
        w for w, _, _ in runs[f"mutool draw, RGB {dpi} dpi"])
    print(f"  ratio {ratio:.2f} (goal <= 0.8)")


def server_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def printer_app(args, inkband, out):
    """One-page PDF jobs to one printer, all submitted at once: jobs per
    minute from the first submission to the last stream written, and the
    server's processor time per job."""
    sys.path.insert(0, os.path.join(ROOT, "tests", "printer-app"))
    import printer_app_test as t  # the end-to-end test's server and IPP helpers

    work = tempfile.mkdtemp(prefix="cores-app-")  # short: the control socket path is bounded
    pdf = t.make_small_pdf(work)
    server = t.Server(args.app, work, {"p": "inkband-color"})
    try:
        body = "".join(f"""{{
  OPERATION Print-Job
{t.OPERATION_HEADER}  ATTR name job-name one{i}
  ATTR mimeMediaType document-format application/pdf
  FILE {pdf}
  STATUS successful-ok
}}
""" for i in range(args.app_jobs))
        before = server_seconds(server.proc.pid)
        start = time.monotonic()
        ok, _, text = t.ipptool(server, "p", body, timeout=600)
        if not ok:
            sys.exit(f"cores: Print-Job failed:\n{text}")
        deadline = start + 600
        while time.monotonic() < deadline:
            done = [n for n in os.listdir(server.out["p"]) if n.endswith(".prn")]
            if len(done) >= args.app_jobs:
                break
            time.sleep(0.02)
        wall = time.monotonic() - start
        spent = server_seconds(server.proc.pid) - before
        print(f"\nprinter application: {len(done)} one-page PDF jobs in {wall:.2f} s: "
              f"{60 * len(done) / wall:.0f} jobs per minute, server processor {1000 * spent / len(done):.0f} ms "
              f"per job (load {load()})")
    finally:
        server.stop(False)
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--pages", type=int, default=200)
    parser.add_argument("--jobs", default="1,2,4,8")
    parser.add_argument("--preset", default="color-normal")
    parser.add_argument("--resolution", type=int, default=600)
    parser.add_argument("--app", help="inkband-printer-app, for one-page jobs per minute")
    parser.add_argument("--app-jobs", type=int, default=60)
    parser.add_argument("--parts", default="cores,one-page,app", help="which of cores, one-page and app to run")
    args = parser.parse_args()
    inkband = os.environ.get("INKBAND", os.path.join(ROOT, "build/programs/inkband/inkband"))
    out = os.environ.get("OUT", os.path.join(ROOT, "build/bench-cores"))
    for need, package in ((inkband, "build the tree"), (MANUAL, "install valgrind")):
        if not os.path.exists(need):
            sys.exit(f"cores: {need} is missing ({package})")
    if not shutil.which("mutool"):
        sys.exit("cores: mutool is missing (install mupdf-tools)")
    os.makedirs(out, exist_ok=True)
    pdf = os.path.join(out, "valgrind_manual.pdf")
    if not os.path.exists(pdf):
        with gzip.open(MANUAL) as src, open(pdf, "wb") as dst:
            shutil.copyfileobj(src, dst)
    parts = args.parts.split(",")
    if "cores" in parts:
        cores_table(args, inkband, pdf, out)
    if "one-page" in parts:
        one_page(args, inkband, pdf, out)
    if args.app and "app" in parts:
        printer_app(args, inkband, out)


if __name__ == "__main__":
    main()

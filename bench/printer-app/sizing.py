#!/usr/bin/env python3
"""sizing.py -- what one printer-application instance costs, for sizing a
site that puts several behind a CUPS class: resident memory against the
number of printers it serves, and one-page jobs per minute per core of the
server's processor time. Medians with min-max over rounds; the machine's
load is printed with the results. Never part of make check.

  python3 bench/printer-app/sizing.py --app build/programs/printer-app/inkband-printer-app
"""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ipp  # noqa: E402

PDF = "/usr/share/doc/ghostscript/GS9_Color_Management.pdf"  # package ghostscript
TICKS = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    """Processor seconds of a process and its waited-for children (user + system)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return sum(int(x) for x in fields[11:15]) / TICKS


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


class Instance:
    def __init__(self, app, workdir, printers):
        self.dir = tempfile.mkdtemp(prefix="sizing-", dir=workdir)
        self.port = free_port()
        out = os.path.join(self.dir, "out")
        entries = []
        for i in range(printers):
            os.makedirs(os.path.join(out, f"p{i}"))
            entries.append(f"p{i},inkband-color,file://{out}/p{i}")
        self.out = out
        self.stderr = open(os.path.join(self.dir, "stderr"), "w")
        self.proc = subprocess.Popen(
            [app, "server", "-o", f"server-port={self.port}", "-o", "listen-hostname=localhost",
             "-o", f"state-directory={self.dir}/state", "-o", f"log-file={self.dir}/log", "-o", "log-level=warn",
             "-o", f"allowed-devices=file:{out}", "-o", "printer='" + " ".join(entries) + "'"],
            stdout=self.stderr, stderr=subprocess.STDOUT)
        deadline = time.time() + 60
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise SystemExit(f"server exited: see {self.stderr.name}")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.1)
        raise SystemExit("server did not listen within 60 s")

    def print_job(self, printer, document):
        uri = f"ipp://localhost:{self.port}/ipp/print/{printer}"
        answer = ipp.request(self.port, f"/ipp/print/{printer}", "Print-Job", [
            (ipp.OPERATION, ipp.CHARSET, "attributes-charset", "utf-8"),
            (ipp.OPERATION, ipp.LANGUAGE, "attributes-natural-language", "en"),
            (ipp.OPERATION, ipp.URI, "printer-uri", uri),
            (ipp.OPERATION, ipp.NAME, "requesting-user-name", "sizing"),
            (ipp.OPERATION, ipp.MIME, "document-format", "application/pdf"),
            (ipp.JOB, ipp.RANGE, "page-ranges", (1, 1))], document=document, timeout=120)
        if not answer.ok:
            raise SystemExit(f"Print-Job refused: status 0x{answer.status:04x}")

    def outputs(self):
        return sum(len([n for n in os.listdir(os.path.join(self.out, d)) if n.endswith(".prn")])
                   for d in os.listdir(self.out))

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)
        self.stderr.close()


def memory_round(app, workdir, counts):
    """Resident MiB after start-up, and after one job per printer (all at
    once, so the jobs' pages were in memory together), per printer count."""
    with open(PDF, "rb") as f:
        document = f.read()
    rss = {}
    for n in counts:
        inst = Instance(app, workdir, n)
        try:
            idle = rss_mib(inst.proc.pid)
            for i in range(n):
                inst.print_job(f"p{i}", document)
            deadline = time.time() + 600
            while inst.outputs() < n and time.time() < deadline:
                time.sleep(0.1)
            rss[n] = (idle, rss_mib(inst.proc.pid))
        finally:
            inst.stop()
    return rss


def throughput_round(app, workdir, jobs):
    """One-page jobs per minute per core of the server's processor time, and per minute of wall time."""
    with open(PDF, "rb") as f:
        document = f.read()
    inst = Instance(app, workdir, 1)
    try:
        inst.print_job("p0", document)  # the first job loads fonts and builds tables: not counted
        while inst.outputs() < 1:
            time.sleep(0.05)
        cpu0, wall0 = cpu_seconds(inst.proc.pid), time.monotonic()
        for _ in range(jobs):
            inst.print_job("p0", document)
        deadline = time.time() + 600
        while inst.outputs() < jobs + 1 and time.time() < deadline:
            time.sleep(0.05)
        cpu, wall = cpu_seconds(inst.proc.pid) - cpu0, time.monotonic() - wall0
    finally:
        inst.stop()
    return jobs / cpu * 60, jobs / wall * 60


def spread(values):
    return f"{statistics.median(values):.1f} ({min(values):.1f}-{max(values):.1f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--app", required=True, help="inkband-printer-app")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=20, help="one-page jobs per throughput round")
    parser.add_argument("--workdir", default=tempfile.gettempdir())
    args = parser.parse_args()
    counts = (1, 8, 32)
    idle = {n: [] for n in counts}
    memory = {n: [] for n in counts}
    per_core, per_wall = [], []
    for _ in range(args.rounds):
        for n, (before, after) in memory_round(args.app, args.workdir, counts).items():
            idle[n].append(before)
            memory[n].append(after)
        c, w = throughput_round(args.app, args.workdir, args.jobs)
        per_core.append(c)
        per_wall.append(w)
    load = os.getloadavg()
    print(f"machine: {os.cpu_count()} cores, load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}; "
          f"{args.rounds} rounds, medians (min-max)")
    print("\n| printers | resident MiB, started | after a job on each printer at once |\n|---|---|---|")
    for n in counts:
        print(f"| {n} | {spread(idle[n])} | {spread(memory[n])} |")
    for name, values in (("started", idle), ("after the jobs", memory)):
        slopes = [(b - a) / (counts[-1] - counts[0]) for a, b in zip(values[counts[0]], values[counts[-1]])]
        print(f"\nper extra printer, {name}: {statistics.median(slopes):.2f} ({min(slopes):.2f}-{max(slopes):.2f}) MiB")
    print(f"\n| one-page PDF jobs ({PDF.rsplit('/', 1)[1]}, page 1, inkband-color) | per minute |\n|---|---|")
    print(f"| per core of server processor time | {spread(per_core)} |")
    print(f"| wall time, one printer | {spread(per_wall)} |")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""chaos.py -- the printer application as an operator meets it: JOBS jobs of
mixed formats from CLIENTS clients to one printer per driver family, with
cancels, holds, pauses, printer deletions and re-creations, hostile documents
and SIGKILL restarts on the same state folder, all interleaved. Checks that
every accepted job ends with a reason, that completed jobs decode with their
page count, that no job runs twice, that the server dies only when killed and
that its threads and memory stay bounded. Prints a summary and writes JSON.
Loopback only; bounded in jobs and time; stops and removes its server itself.
Not part of make check (make chaos, make chaos-san).

usage: chaos.py [--build DIR] [--app APP] [--inkband INKBAND] [--jobs N]
                [--clients N] [--kills N] [--seed N] [--time-limit S] [--json FILE]
Exit status: 0 no violation, 1 violations found, 2 the run could not start.
"""
import argparse
import calendar
import collections
import json
import os
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
from concurrent.futures import ThreadPoolExecutor

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ipp  # noqa: E402  the benches' IPP client

PRINTERS = {"mono": "inkband-mono", "color": "inkband-color", "photo": "inkband-photo"}
TERMINAL = {"canceled", "aborted", "completed"}
# Document kinds by weight in the mix; hostile ones by whether they never end by themselves.
KINDS = {"pdf": 20, "ps": 14, "jpeg": 14, "png": 14, "pwg": 14, "inkband": 12}
HOSTILE = {"ps-loop": True, "pdf-forms": True, "jpeg-cut": False, "garbage": False}
# What a client does with its job once accepted, by weight.
ACTIONS = {"none": 70, "cancel-pending": 6, "cancel-processing": 8, "hold": 10}
CANCEL_LIMIT = 2.0       # seconds a cancelled job may take to end
CANCEL_GIVE_UP = 10.0    # then the job counts as uncancellable and the server is restarted
DELETE_LIMIT = 20.0      # seconds a deleted printer may stay listed (it finishes its job first)


class Job:
    """One planned job and everything the run learnt about it."""

    def __init__(self, index, kind, fmt, path, pages, copies, action, via, printer):
        self.index = index            # position in the plan
        self.name = f"c{index:04d}-{kind}"  # job-name; unique in the run, so it names the output file
        self.kind = kind              # document kind (KINDS or HOSTILE)
        self.fmt = fmt                # document-format sent
        self.path = path              # the document file
        self.pages = pages            # pages a completed job's stream must hold (None: any)
        self.copies = copies          # copies asked for
        self.action = action          # ACTIONS key
        self.via = via                # "print" (Print-Job) or "create" (Create-Job + Send-Document)
        self.printer = printer        # printer name
        self.job_id = None            # job-id once accepted
        self.life = None              # server life it was accepted in
        self.instance = None          # the printer's incarnation that accepted it (job-ids start anew in each)
        self.accepted_at = None       # time.time() of the answer with the job-id (Print-Job's or Create-Job's)
        self.state = None             # last job-state seen
        self.reasons = []             # last job-state-reasons seen
        self.message = ""             # last job-state-message seen
        self.started_at = None        # the server's date-time-at-processing, seconds since the epoch
        self.wrote_at = None          # when the log says its job file was opened, to the millisecond
        self.held = False             # it was pending-held at some point
        self.outcome = None           # final: a terminal state, refused, lost, deleted or unfinished
        self.ended_at = None          # time.time() the outcome was known
        self.cancel_took = None       # seconds from Cancel-Job to a terminal state
        self.notes = []               # what happened on the way
        self.done = threading.Event()  # set with the outcome


class Run:
    """One chaos run: its folder, the server's successive lives, and what was seen."""

    def __init__(self, args):
        self.args = args                                     # the command line
        self.dir = tempfile.mkdtemp(prefix="inkband-chaos-", dir=args.workdir)  # everything of the run
        self.state_dir = os.path.join(self.dir, "state")     # the server's state folder, kept across lives
        self.out = os.path.join(self.dir, "out")             # the printers' device folders, one each
        self.log = os.path.join(self.dir, "server.log")      # the server's log file
        self.whole_log = os.path.join(self.dir, "server-all.log")  # every life's log, rotations joined
        self.log_done = threading.Event()                    # set when the log follower may stop
        self.port = free_port()                              # the server's port, the same in every life
        self.lock = threading.RLock()                        # guards jobs and the lists below
        self.restart_lock = threading.Lock()                 # one kill or restart at a time
        self.up = threading.Event()                          # set while a server life listens
        self.stop = threading.Event()                        # set when the clients must stop
        self.accepted = threading.Condition(self.lock)       # notified on each submission and acceptance
        self.proc = None                                     # the server of the current life
        self.life = 0                                        # how many times the server was started
        self.refusals = 0                                    # probes in a row refused on 127.0.0.1
        self.stderr_from = 0                                 # where this life's output starts in server.stderr
        self.started = time.time()                           # the run's start
        self.present = {name: True for name in PRINTERS}     # printers that should exist now
        self.deleted_at = {}                                 # printer -> when it was last deleted
        self.instances = {name: 0 for name in PRINTERS}      # printer -> deletions so far: its incarnation
        self.ended_at = {}                                   # life -> when its server was killed or seen dead
        self.renumbered = set()                              # (printer, life) that gave a job-id again
        self.pauses = []                                     # (printer, instance, paused, resuming, ids printing)
        self.violations = []                                 # every fault seen, as dicts
        self.events = []                                     # (seconds into the run, what)
        self.samples = []                                    # (seconds into the run, life, threads, VmRSS kB)
        self.kills = self.deaths = self.recoveries = 0       # planned kills, deaths by itself, rescue restarts
        self.submitted = 0                                   # jobs the clients have taken up
        self.jobs = []                                       # those jobs, in submission order
        self.clients = []                                    # the client threads
        self.stderr = open(os.path.join(self.dir, "server.stderr"), "a")  # every life's standard output and error
        self.env = dict(os.environ, TMPDIR=self.dir, HOME=self.dir, XDG_RUNTIME_DIR=self.dir)
        self.env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        for name in PRINTERS:
            os.makedirs(os.path.join(self.out, name))

    # ---- bookkeeping ----

    def note(self, what):
        with self.lock:
            self.events.append((round(time.time() - self.started, 2), what))

    def violation(self, kind, detail, job=None):
        with self.lock:
            entry = {"kind": kind, "detail": detail, "at": round(time.time() - self.started, 1)}
            if job:
                entry.update(job=job.name, job_id=job.job_id, printer=job.printer)
            self.violations.append(entry)

    def finish(self, job, outcome, note=None):
        with self.lock:
            if job.outcome is None:
                job.outcome = outcome
                job.ended_at = time.time()
                if note:
                    job.notes.append(note)
        job.done.set()

    # ---- the server ----

    def start_server(self):
        """Starts a server on the run's state folder and port and waits until
        it listens; then every printer that should exist does."""
        command = [self.args.app, "server", "-o", f"server-port={self.port}", "-o", f"state-directory={self.state_dir}",
                   "-o", f"log-file={self.log}", "-o", "log-level=info", "-o", "listen-hostname=localhost",
                   "-o", f"allowed-devices=file:{self.out}"]
        self.stderr.flush()
        self.stderr_from = os.path.getsize(self.stderr.name)
        # A session of its own: what it starts (the gs program) stays in its group.
        self.proc = subprocess.Popen(command, stdout=self.stderr, stderr=subprocess.STDOUT, env=self.env,
                                     start_new_session=True)
        self.life += 1
        self.refusals = 0
        deadline = time.time() + 60
        while True:
            if self.proc.poll() is not None:
                raise RuntimeError(f"the server exited with status {self.proc.returncode} at start")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    break
            except OSError:
                if time.time() > deadline:
                    raise RuntimeError("the server did not listen within 60 s")
                time.sleep(0.1)
        have = self.printer_names()
        for name, present in self.present.items():
            if present and name not in have:
                if self.life > 1:
                    self.violation("printer-lost", f"printer {name} missing after restart {self.life - 1}")
                self.create_printer(name)
        self.note(f"server life {self.life} (pid {self.proc.pid}) up")

    def restart(self, why):
        """Kills the server (unless dead already), starts it again on the same
        state folder, and settles every job the restart may have lost."""
        self.up.clear()
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.ended_at[self.life] = time.time()
        self.note(f"server life {self.life} ended: {why} (status {self.proc.returncode})")
        self.end_orphans()
        for attempt in range(3):
            try:
                self.start_server()
                break
            except (RuntimeError, ipp.Error) as e:
                self.violation("start-failed", f"restart after {why}: {e}")
                if self.proc.poll() is None:
                    self.proc.kill()
                self.proc.wait()
        else:
            raise RuntimeError("the server does not start again")
        self.settle_after_restart()
        self.up.set()

    def settle_after_restart(self):
        """Every accepted job not yet ended must be listed again after a restart."""
        with self.lock:
            active = [j for j in self.jobs if j.job_id is not None and j.outcome is None]
        for printer in PRINTERS:
            mine = [j for j in active if j.printer == printer]
            if not mine:
                continue
            listed = self.get_jobs(printer)
            for job in mine:
                entry = listed.get(job.job_id) if listed is not None else None
                if entry is None or entry.get("job-name", [""])[0] != job.name:
                    self.violation("lost-on-restart", f"accepted in life {job.life}, last seen {job.state}; "
                                   f"not listed after restart {self.life - 1}", job)
                    self.finish(job, "lost")

    def planned_kill(self, moment):
        with self.restart_lock:
            self.kills += 1
            self.note(f"SIGKILL {self.kills} {moment}")
            self.restart(f"planned SIGKILL {self.kills}")

    def recover(self, why):
        """A restart to free a printer the server cannot free itself."""
        with self.restart_lock:
            self.recoveries += 1
            self.restart(f"recovery: {why}")

    def watch(self):
        """The server's end when nobody killed it: a violation, then a restart."""
        dead = self.proc
        if dead.poll() is None:
            return
        with self.restart_lock:
            if self.proc is not dead:
                return
            self.deaths += 1
            with self.lock:
                recent = [f"{what} ({time.time() - self.started - at:.1f} s before)" for at, what in self.events
                          if time.time() - self.started - at < 5]
            self.violation("server-died", f"life {self.life} ended by itself with status {dead.returncode}"
                           + (f" after: {'; '.join(recent[-2:])}" if recent else "") + ": "
                           + death_report(self.stderr.name, self.stderr_from))
            self.restart("died")

    def end_orphans(self):
        """Processes of the server's group still running 2 s after it died (a
        killed process takes that long at most to end; zombies have ended):
        a violation; then ended."""
        group = self.proc.pid
        deadline = time.monotonic() + 2
        while True:
            orphans = []
            for entry in os.listdir("/proc"):
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                    if entry.isdigit() and int(fields[2]) == group and fields[0] not in ("Z", "X"):
                        with open(f"/proc/{entry}/cmdline", "rb") as f:
                            orphans.append((int(entry), f.read().replace(b"\0", b" ").decode(errors="replace")[:120]))
                except (OSError, IndexError, ValueError):
                    continue
            if not orphans or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        if orphans:
            self.violation("orphan-processes", f"{len(orphans)} process(es) of life {self.life} outlived it: "
                           + "; ".join(f"{pid} {cmd}" for pid, cmd in orphans[:3]))
            for pid, _ in orphans:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass

    def probe(self):
        """A live server that refuses loopback IPv4 for three probes in a row
        is as good as dead: a violation, then a restart."""
        if not self.up.is_set() or self.proc.poll() is not None:
            return
        answers = {}
        for family, address in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            try:
                with socket.socket(family) as s:
                    s.settimeout(2)
                    s.connect((address, self.port))
                answers[address] = "answers"
            except OSError as e:
                answers[address] = type(e).__name__
        if answers["127.0.0.1"] == "answers":
            self.refusals = 0
            return
        self.refusals += 1
        if self.refusals >= 3:
            self.violation("not-listening", f"life {self.life} runs but 127.0.0.1:{self.port} gives "
                           f"{answers['127.0.0.1']} three times in a row (::1: {answers['::1']})")
            self.recover("not listening on 127.0.0.1")

    def sample(self):
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            threads = int(fields["Threads"].split()[0])
            rss = int(fields["VmRSS"].split()[0])
        except (OSError, KeyError, ValueError, IndexError):
            return
        with self.lock:
            self.samples.append((round(time.time() - self.started, 1), self.life, threads, rss))

    def stop_server(self):
        """SIGTERM, as a service manager stops it: it must end within 5 s."""
        with self.restart_lock:
            return self._stop_server()

    def _stop_server(self):
        self.up.clear()
        if self.proc.poll() is not None:
            return None
        started = time.time()
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        took = time.time() - started
        if took > 5:
            self.violation("sigterm-slow", f"SIGTERM took {took:.1f} s to stop the server (killed after 15 s)")
        self.end_orphans()
        if self.proc.returncode not in (0, -signal.SIGTERM):
            self.violation("bad-exit", f"exit status {self.proc.returncode} after SIGTERM: "
                           + death_report(self.stderr.name, self.stderr_from))
        return took

    # ---- IPP ----

    def call(self, path, operation, attributes, document=None, timeout=60):
        return ipp.request(self.port, path, operation, attributes, document, timeout=timeout)

    def printer_uri(self, printer):
        return f"ipp://localhost:{self.port}/ipp/print/{printer}"

    def job_call(self, printer, operation, job_id, extra=()):
        return self.call(f"/ipp/print/{printer}", operation,
                         [(ipp.OPERATION, ipp.URI, "printer-uri", self.printer_uri(printer)),
                          (ipp.OPERATION, ipp.INTEGER, "job-id", job_id),
                          (ipp.OPERATION, ipp.NAME, "requesting-user-name", "chaos"), *extra])

    def get_jobs(self, printer):
        """{job-id: attributes} of every job the printer lists; None when it does not answer."""
        try:
            r = self.call(f"/ipp/print/{printer}", "Get-Jobs", [
                (ipp.OPERATION, ipp.URI, "printer-uri", self.printer_uri(printer)),
                (ipp.OPERATION, ipp.KEYWORD, "which-jobs", "all"),
                (ipp.OPERATION, ipp.KEYWORD, "requested-attributes",
                 ["job-id", "job-name", "job-state", "job-state-reasons", "job-state-message",
                  "date-time-at-processing"])])
        except ipp.Error:
            return None
        if not r.ok:
            return None
        return {attrs["job-id"][0]: attrs for attrs in r.all(ipp.JOB) if "job-id" in attrs}

    def printer_names(self):
        r = self.call("/ipp/system", "Get-Printers", [
            (ipp.OPERATION, ipp.URI, "system-uri", f"ipp://localhost:{self.port}/ipp/system"),
            (ipp.OPERATION, ipp.KEYWORD, "requested-attributes", ["printer-name", "printer-id"])])
        return {attrs["printer-name"][0]: attrs.get("printer-id", [0])[0] for attrs in r.all(ipp.PRINTER)
                if "printer-name" in attrs}

    def create_printer(self, name):
        r = self.call("/ipp/system", "Create-Printer", [
            (ipp.OPERATION, ipp.URI, "system-uri", f"ipp://localhost:{self.port}/ipp/system"),
            (ipp.OPERATION, ipp.NAME, "requesting-user-name", "chaos"),
            (ipp.OPERATION, ipp.KEYWORD, "printer-service-type", "print"),
            (ipp.OPERATION, ipp.KEYWORD, "smi55357-driver", PRINTERS[name]),
            (ipp.OPERATION, ipp.URI, "smi55357-device-uri", f"file://{self.out}/{name}"),
            (ipp.PRINTER, ipp.NAME, "printer-name", name)])
        if not r.ok:
            raise ipp.Error(f"Create-Printer {name}: status 0x{r.status:04x} {r.first('status-message', '')}")

    def delete_printer(self, name):
        """Delete-Printer by its printer-id; when the server refuses, its web form."""
        ids = self.printer_names()
        r = self.call("/ipp/system", "Delete-Printer", [
            (ipp.OPERATION, ipp.URI, "system-uri", f"ipp://localhost:{self.port}/ipp/system"),
            (ipp.OPERATION, ipp.NAME, "requesting-user-name", "chaos"),
            (ipp.OPERATION, ipp.INTEGER, "printer-id", ids.get(name, 0))])
        if r.ok:
            return "IPP"
        self.violation("delete-refused", f"Delete-Printer of {name} (printer-id {ids.get(name)}): status "
                       f"0x{r.status:04x} {r.first('status-message', '')}; deleted with the web form")
        url = f"http://127.0.0.1:{self.port}/{name}/delete"
        with urllib.request.urlopen(urllib.request.Request(url, headers={"Host": f"localhost:{self.port}"}),
                                    timeout=30) as page:
            session = re.search(r'name="session" value="([0-9a-f]+)"', page.read().decode(errors="replace"))
        if not session:
            raise ipp.Error("the delete form has no session field")
        body = urllib.parse.urlencode({"session": session.group(1)}).encode()
        request = urllib.request.Request(url, data=body, headers={"Host": f"localhost:{self.port}"})
        try:
            urllib.request.urlopen(request, timeout=30).close()
        except urllib.error.HTTPError as e:
            if e.code >= 400:
                raise ipp.Error(f"web delete: HTTP {e.code}") from None
        return "web"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


SANITIZER = re.compile(r"ERROR: \w+Sanitizer|SUMMARY: |runtime error:|corrupted|double free|free\(\): |"
                       r"Segmentation|Aborted|^\s+#[0-4] ")


def death_report(path, offset):
    """What a server wrote since offset about its end: sanitizer and libc
    reports with their first frames, else its last lines."""
    try:
        with open(path, errors="replace") as f:
            f.seek(offset)
            lines = [line.rstrip() for line in f]
    except OSError:
        return ""
    marked = [line.strip() for line in lines if SANITIZER.search(line)]
    return " | ".join(marked[:10] or [line.strip() for line in lines[-6:]])


# ---- documents ----

def gs(*args):
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sPAPERSIZE=letter", "-dFIXEDMEDIA", *args],
                   check=True, capture_output=True, timeout=120)


def nested_forms_pdf(path, depth=30):
    """A page whose drawing never ends: each of depth forms draws the next twice."""
    objects = ["<< /Type /Catalog /Pages 2 0 R >>",
               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /F 5 0 R >> >> "
               "/Contents 4 0 R >>"]
    stream = lambda head, body: f"<< {head} /Length {len(body)} >>\nstream\n{body}\nendstream"
    objects.append(stream("", "/F Do"))
    for level in range(depth):
        last = level == depth - 1
        body = "0 0 1 rg 0 0 612 792 re f" if last else "/F Do /F Do"
        resources = "" if last else f"/Resources << /XObject << /F {6 + level} 0 R >> >>"
        objects.append(stream(f"/Type /XObject /Subtype /Form /BBox [0 0 612 792] {resources}", body))
    data, offsets = b"%PDF-1.7\n", []
    for number, text in enumerate(objects, 1):
        offsets.append(len(data))
        data += f"{number} 0 obj\n{text}\nendobj\n".encode()
    xref = len(data)
    data += f"xref\n0 {len(objects) + 1}\n0000000000 65535 f \n".encode()
    data += b"".join(f"{o:010d} 00000 n \n".encode() for o in offsets)
    data += f"trailer\n<< /Size {len(objects) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    with open(path, "wb") as f:
        f.write(data)


def make_documents(folder, inkband):
    """{kind: (path, document-format, pages)}; pages None where any outcome goes."""
    os.makedirs(folder)
    p = lambda name: os.path.join(folder, name)
    page = "/Helvetica findfont 24 scalefont setfont 72 700 moveto (inkband %s) show " \
           "0 0.4 1 setrgbcolor 72 72 216 216 rectfill showpage "
    with open(p("two.ps"), "w") as f:
        f.write("%!PS\n" + page % "one" + page % "two")
    gs("-sDEVICE=pdfwrite", f"-sOutputFile={p('two.pdf')}", p("two.ps"))
    for name, space in (("two.pwg", 19), ("two-gray.pwg", 18)):  # sRGB, and sGray for the mono family
        gs("-sDEVICE=pwgraster", "-r300", f"-dcupsColorSpace={space}", "-dcupsBitsPerColor=8",
           f"-sOutputFile={p(name)}", p("two.pdf"))
    gs("-sDEVICE=jpeg", "-r50", "-dLastPage=1", f"-sOutputFile={p('one.jpg')}", p("two.pdf"))
    gs("-sDEVICE=png16m", "-r50", "-dLastPage=1", f"-sOutputFile={p('one.png')}", p("two.pdf"))
    subprocess.run([inkband, "print", "-q", "-p", "color-draft", "-o", p("two.prn"), p("two.pdf")], check=True,
                   capture_output=True, timeout=120)
    with open(p("loop.ps"), "w") as f:
        f.write("%!PS\n{} loop\n")
    nested_forms_pdf(p("forms.pdf"))
    with open(p("one.jpg"), "rb") as f:
        jpeg = f.read()
    with open(p("cut.jpg"), "wb") as f:
        f.write(jpeg[:len(jpeg) // 2])
    with open(p("garbage.pdf"), "wb") as f:
        f.write(random.Random(7).randbytes(64 << 10))
    return {"pdf": (p("two.pdf"), "application/pdf", 2), "ps": (p("two.ps"), "application/postscript", 2),
            "jpeg": (p("one.jpg"), "image/jpeg", 1), "png": (p("one.png"), "image/png", 1),
            "pwg": (p("two.pwg"), "image/pwg-raster", 2), "pwg-gray": (p("two-gray.pwg"), "image/pwg-raster", 2),
            "inkband": (p("two.prn"), "application/vnd.inkband", 2),
            "ps-loop": (p("loop.ps"), "application/postscript", None),
            "pdf-forms": (p("forms.pdf"), "application/pdf", None),
            "jpeg-cut": (p("cut.jpg"), "image/jpeg", None), "garbage": (p("garbage.pdf"), "application/pdf", None)}


def plan(args, docs):
    rng = random.Random(args.seed)
    kinds, weights = list(KINDS), list(KINDS.values())
    actions, action_weights = list(ACTIONS), list(ACTIONS.values())
    jobs = []
    for i in range(1, args.jobs + 1):
        if rng.random() < args.hostile:
            kind = rng.choice(list(HOSTILE))
            action = "cancel-processing" if HOSTILE[kind] else "none"
        else:
            kind = rng.choices(kinds, weights)[0]
            action = rng.choices(actions, action_weights)[0]
        printer = rng.choice(list(PRINTERS))
        path, fmt, pages = docs["pwg-gray" if kind == "pwg" and printer == "mono" else kind]
        copies = 2 if kind in ("pdf", "ps") and rng.random() < 0.1 else 1
        via = "create" if rng.random() < 0.15 else "print"
        jobs.append(Job(i, kind, fmt, path, pages and pages * copies, copies, action, via, printer))
    # The operator's events, each when the clients have submitted so many jobs.
    events = []
    for k in range(args.kills):
        events.append((int(args.jobs * (k + 0.5 + rng.uniform(-0.3, 0.3)) / max(args.kills, 1)), "kill"))
    for k in range(args.pauses):
        events.append((int(args.jobs * (k + rng.random()) / args.pauses), "pause"))
    for k in range(args.deletions):
        events.append((int(args.jobs * (k + rng.random()) / args.deletions), "delete"))
    return jobs, sorted((max(1, at), what, rng.choice(list(PRINTERS))) for at, what in events)


# ---- clients ----

def base_attributes(run, job, user):
    return [(ipp.OPERATION, ipp.URI, "printer-uri", run.printer_uri(job.printer)),
            (ipp.OPERATION, ipp.NAME, "requesting-user-name", user)]


def job_template(job):
    attrs = [(ipp.JOB, ipp.ENUM, "print-quality", 3)]
    if job.copies > 1:
        attrs.append((ipp.JOB, ipp.INTEGER, "copies", job.copies))
    if job.action == "hold":
        attrs.append((ipp.JOB, ipp.KEYWORD, "job-hold-until", "indefinite"))
    return attrs


def submit(run, job, user, name):
    """Print-Job, or Create-Job and Send-Document; the answer of the call that
    gave the job-id, when it came, and what went wrong after it."""
    path = f"/ipp/print/{job.printer}"
    head = base_attributes(run, job, user) + [(ipp.OPERATION, ipp.NAME, "job-name", name)]
    if job.via == "print":
        return run.call(path, "Print-Job", head + [(ipp.OPERATION, ipp.MIME, "document-format", job.fmt)]
                        + job_template(job), job.path), time.time(), None
    created = run.call(path, "Create-Job", head + job_template(job))
    created_at = time.time()
    if not created.ok:
        return created, created_at, None
    job_id = created.first("job-id")
    try:
        sent = run.call(path, "Send-Document", base_attributes(run, job, user) + [
            (ipp.OPERATION, ipp.INTEGER, "job-id", job_id), (ipp.OPERATION, ipp.BOOLEAN, "last-document", True),
            (ipp.OPERATION, ipp.MIME, "document-format", job.fmt)], job.path)
        problem = None if sent.ok else f"Send-Document: status 0x{sent.status:04x} {sent.first('status-message', '')}"
    except ipp.Error as e:
        problem = f"Send-Document: {e}"
    return created, created_at, problem


def wait_up(run, limit=180):
    deadline = time.time() + limit
    while not run.up.wait(0.5):
        if time.time() > deadline or run.stop.is_set():
            return False
    return True


def job_state(run, job):
    """The job's state as the server reports it now, or None without an answer."""
    try:
        r = run.job_call(job.printer, "Get-Job-Attributes", job.job_id,
                         [(ipp.OPERATION, ipp.KEYWORD, "requested-attributes", ["job-state", "job-name"])])
    except ipp.Error:
        return None
    if not r.ok or r.first("job-name") != job.name:
        return None
    return ipp.JOB_STATES.get(r.first("job-state"), "unknown")


def poll_until(run, job, states, limit, step=0.1):
    """Polls the job until its state is one of states or terminal; the last state (None: no answer)."""
    deadline = time.time() + limit
    state = None
    while time.time() < deadline and not run.stop.is_set():
        if job.outcome is not None:
            return job.outcome
        state = job_state(run, job)
        if state in states or state in TERMINAL:
            return state
        time.sleep(step)
    return state


def cancel(run, job, rng):
    """Cancel-Job once the job prints (hostile ones after a moment of it), timed to its end."""
    state = poll_until(run, job, {"processing"}, 120, 0.05)
    if state != "processing":
        job.notes.append(f"not cancelled: {state} before it printed")
        return
    if job.kind in HOSTILE:
        time.sleep(rng.uniform(1, 3))  # let it run into its endless part
    started, life = time.time(), run.life
    try:
        r = run.job_call(job.printer, "Cancel-Job", job.job_id)
    except ipp.Error as e:
        job.notes.append(f"Cancel-Job: {e}")
        return
    if not r.ok:
        job.notes.append(f"Cancel-Job: status 0x{r.status:04x} {r.first('status-message', '')}")
        return
    state = poll_until(run, job, set(), CANCEL_GIVE_UP, 0.1)
    took = time.time() - started
    if run.life != life:
        if took > CANCEL_LIMIT:
            run.violation("cancel-ignored", f"{job.kind}: still printing when a restart ended it {took:.1f} s "
                          "after Cancel-Job", job)
        return
    if state in TERMINAL:
        job.cancel_took = took
        if took > CANCEL_LIMIT:
            run.violation("cancel-slow", f"{job.kind}: ended {state} {took:.1f} s after Cancel-Job", job)
        return
    if state is None and not run.up.is_set():
        return  # the server went away meanwhile; the restart settles the job
    if state == "deleted":
        return  # its printer was deleted meanwhile, which ended it too
    run.violation("cancel-ignored", f"{job.kind}: still {state} {took:.0f} s after Cancel-Job; "
                  "the server is restarted to free the printer", job)
    job.notes.append("uncancellable: recovery restart")
    if run.up.is_set() and not run.stop.is_set():
        run.recover(f"job {job.name} ignored Cancel-Job")


def hold_and_release(run, job, rng):
    state = poll_until(run, job, {"pending-held"}, 30, 0.1)
    if state != "pending-held":
        if state in TERMINAL:
            time.sleep(1)  # a printer deletion that ended it is noted once it is answered
        with run.lock:
            deleted = run.deleted_at.get(job.printer, 0) >= job.accepted_at
        if (state in TERMINAL and not deleted) or state == "processing":
            run.violation("hold-ignored", f"job-hold-until=indefinite, but the job went {state}", job)
        return
    job.held = True
    time.sleep(rng.uniform(0.2, 2.0))  # the user makes up their mind
    for attempt in range(4):  # and asks again when the server did not answer
        if job.outcome is not None or not wait_up(run):
            return
        try:
            r = run.job_call(job.printer, "Release-Job", job.job_id)
            if not r.ok:
                job.notes.append(f"Release-Job: status 0x{r.status:04x} {r.first('status-message', '')}")
            return
        except ipp.Error as e:
            job.notes.append(f"Release-Job: {e}")
            time.sleep(0.5 * (attempt + 1))


def client(run, number, queue):
    user = f"client{number}"
    while not run.stop.is_set():
        with run.lock:
            if not queue:
                return
            job = queue.popleft()
            run.submitted += 1
            run.jobs.append(job)
            run.accepted.notify_all()
        rng = random.Random(run.args.seed * 7919 + job.index)
        name = job.name
        answer = problem = None
        for attempt in range(4):
            if not wait_up(run):
                break
            try:
                # The printer's incarnation the request goes to: a re-created one numbers anew.
                instance = run.instances[job.printer]
                answer, answered_at, problem = submit(run, job, user, name)
                break
            except ipp.Error as e:
                job.notes.append(f"{name}: no answer ({e})")
                name = f"{job.name}-r{attempt + 1}"  # a new name: the unanswered one may still print
                time.sleep(0.5 * (attempt + 1))  # a dying server may not have been noticed yet
        if answer is None or not answer.ok:
            why = f"status 0x{answer.status:04x} {answer.first('status-message', '')}" if answer else "no answer"
            run.finish(job, "refused", why)
            continue
        if answer.first("job-id") is None:
            run.violation("no-job-id", f"status 0x{answer.status:04x} without a job-id", job)
            run.finish(job, "refused", "no job-id")
            continue
        with run.lock:
            job.name = name
            job.job_id = answer.first("job-id")
            job.life = run.life
            job.instance = instance
            job.accepted_at = answered_at
            job.state = ipp.JOB_STATES.get(answer.first("job-state"), None)
            reused = [j for j in run.jobs if j is not job and j.printer == job.printer and j.job_id == job.job_id
                      and j.instance == job.instance]  # a new printer numbers anew
            if reused and (job.printer, job.life) not in run.renumbered:  # once for each printer and life
                run.renumbered.add((job.printer, job.life))
                run.violation("job-id-reused", f"job-id {job.job_id} given before to {reused[-1].name} "
                              f"(life {reused[-1].life}): the printer numbers its jobs anew", job)
            run.accepted.notify_all()
        if job.state in TERMINAL:  # a raster upload prints while it is sent
            job.reasons = [r for r in [answer.first("job-state-reasons")] if r]
            job.message = answer.first("job-state-message", "")
            run.finish(job, job.state)
        if problem:
            job.notes.append(problem)
            try:
                run.job_call(job.printer, "Cancel-Job", job.job_id)
            except ipp.Error:
                pass
        elif job.action == "cancel-pending":
            try:
                run.job_call(job.printer, "Cancel-Job", job.job_id)
            except ipp.Error as e:
                job.notes.append(f"Cancel-Job: {e}")
        elif job.action == "cancel-processing":
            cancel(run, job, rng)
        elif job.action == "hold":
            hold_and_release(run, job, rng)
        deadline = time.time() + run.args.job_timeout
        while not job.done.wait(0.5):
            if run.stop.is_set():
                break
            if time.time() > deadline:
                run.violation("did-not-end", f"still {job.state} {run.args.job_timeout} s after it was accepted", job)
                run.finish(job, "unfinished")
                break


# ---- the tracker: every printer's jobs, twice a second ----

def track(run):
    while not run.stop.is_set():
        for printer in PRINTERS:
            if run.up.is_set() and run.present[printer]:
                asked, life = time.time(), run.life
                listed = run.get_jobs(printer)
                if listed is not None:
                    update(run, printer, listed, asked, life)
        run.stop.wait(0.5)


def update(run, printer, listed, asked, life):
    with run.lock:
        for job in run.jobs:
            if job.printer != printer or job.job_id is None or job.outcome is not None:
                continue
            if job.instance != run.instances[printer]:  # its job-id came after its printer's deletion
                run.finish(job, "deleted", f"printer deleted while {job.state}")
                continue
            entry = listed.get(job.job_id)
            if entry is None or entry.get("job-name", [""])[0] != job.name:
                if life == run.life and job.life == life and job.accepted_at < asked:
                    job.notes.append(f"not listed at {asked - run.started:.1f} s")
                    if sum(n.startswith("not listed") for n in job.notes) >= 3:
                        run.violation("vanished", f"not listed three times while the server ran (last {job.state})",
                                      job)
                        run.finish(job, "lost")
                continue
            job.state = ipp.JOB_STATES.get(entry.get("job-state", [0])[0], "unknown")
            job.reasons = [r for r in entry.get("job-state-reasons", []) if isinstance(r, str)]
            job.message = entry.get("job-state-message", [""])[0] or ""
            started = ipp.date_time(entry.get("date-time-at-processing", [None])[0])
            if started and job.started_at is None:
                job.started_at = started
            if job.state == "pending-held":
                job.held = True
            if job.state in TERMINAL:
                if run.state_dir in job.message:
                    run.violation("spool-path-shown", f"job-state-message: {job.message[:120]}", job)
                if all(r == "none" for r in job.reasons) and not job.message:
                    run.violation("no-reason", f"ended {job.state} with no job-state-reasons or message", job)
                run.finish(job, job.state)


def follow_log(run):
    """Copies the server's log as it grows: the server rotates it (at 1 MB),
    so no one file holds the whole run."""
    with open(run.whole_log, "ab") as out:
        source = None
        while True:
            finished = run.log_done.is_set()
            if source is None:
                try:
                    source = open(run.log, "rb")
                except OSError:
                    pass
            if source:
                out.write(source.read())
                try:
                    now = os.stat(run.log)
                    if now.st_ino != os.fstat(source.fileno()).st_ino:
                        out.write(source.read())
                        source.close()
                        source = None
                        continue
                    if now.st_size < source.tell():
                        source.seek(0)
                except OSError:
                    pass
            if finished:
                break
            time.sleep(0.2)
        if source:
            source.close()


# ---- the operator ----

def operate(run, events):
    rng = random.Random(run.args.seed + 1)
    for at, what, printer in events:
        with run.lock:
            while run.submitted < at and not run.stop.is_set() and any(t.is_alive() for t in run.clients):
                run.accepted.wait(1)
        if run.stop.is_set() or not wait_up(run):
            return
        try:
            if what == "kill":
                run.planned_kill(aim_at_save(run))
            elif what == "pause":
                pause(run, printer, rng)
            elif what == "delete":
                delete(run, printer, rng)
        except (ipp.Error, OSError) as e:
            run.note(f"{what} {printer} failed: {e}")


def aim_at_save(run, limit=5.0):
    """Waits (at most limit seconds) until the state file changes: the server
    is saving its state, the moment a power loss hurts most. Says what it saw."""
    def look():
        try:
            st = os.stat(next(os.path.join(run.state_dir, n) for n in os.listdir(run.state_dir)
                              if n.endswith(".state")))
            return st.st_ino, st.st_mtime_ns, st.st_size
        except (OSError, StopIteration):
            return None
    before = look()
    deadline = time.time() + limit
    while time.time() < deadline:
        now = look()
        if now != before:
            return "during a state save" if now and before and now[0] == before[0] else "as the state file was replaced"
        time.sleep(0.0005)
    return "with no state save seen"


def pause(run, printer, rng):
    r = run.call(f"/ipp/print/{printer}", "Pause-Printer", [
        (ipp.OPERATION, ipp.URI, "printer-uri", run.printer_uri(printer)),
        (ipp.OPERATION, ipp.NAME, "requesting-user-name", "chaos")])
    paused_at, life, instance = time.time(), run.life, run.instances[printer]
    if not r.ok:
        run.note(f"Pause-Printer {printer}: status 0x{r.status:04x}")
        return
    listed = run.get_jobs(printer) or {}
    printing = {i for i, a in listed.items() if a.get("job-state", [0])[0] == 5}
    run.note(f"paused {printer}")
    # Paused until three jobs wait on it, or a few seconds.
    deadline = time.time() + rng.uniform(3, 8)
    while time.time() < deadline and run.life == life and not run.stop.is_set():
        listed = run.get_jobs(printer) or {}
        if sum(a.get("job-state", [0])[0] == 3 for a in listed.values()) >= 3:
            break
        time.sleep(0.3)
    # The pause ends when Resume-Printer is sent: a job may start before its
    # answer arrives. A restart ends it too.
    resuming_at = time.time()
    if run.life == life:
        run.call(f"/ipp/print/{printer}", "Resume-Printer", [
            (ipp.OPERATION, ipp.URI, "printer-uri", run.printer_uri(printer)),
            (ipp.OPERATION, ipp.NAME, "requesting-user-name", "chaos")])
    with run.lock:
        run.pauses.append((printer, instance, paused_at, min(resuming_at, run.ended_at.get(life, resuming_at)),
                           printing))
    run.note(f"resumed {printer}")


def delete(run, printer, rng):
    # While it prints and another job waits, the case that matters; a printer
    # that stays idle is deleted all the same.
    deadline = time.time() + 20
    while time.time() < deadline and not run.stop.is_set():
        states = [a.get("job-state", [0])[0] for a in (run.get_jobs(printer) or {}).values()]
        if 5 in states and 3 in states:
            break
        time.sleep(0.05)
    life = run.life
    with run.lock:
        waiting = [j for j in run.jobs if j.printer == printer and j.job_id is not None and j.outcome is None]
    how = run.delete_printer(printer)
    deleted_at = time.time()
    run.note(f"deleted {printer} by {how} with {len(waiting)} unfinished jobs")
    with run.lock:
        run.present[printer] = False
        run.deleted_at[printer] = deleted_at
        run.instances[printer] += 1
    deadline = deleted_at + DELETE_LIMIT
    while run.life == life:
        try:
            if printer not in run.printer_names():
                break
        except ipp.Error:
            break
        if time.time() > deadline:
            run.violation("delete-stuck", f"{printer} still listed {DELETE_LIMIT:.0f} s after it was deleted "
                          f"(with {len(waiting)} unfinished jobs); the server is restarted")
            run.recover(f"printer {printer} never went away")
            break
        time.sleep(0.2)
    # Its jobs went with it; a server that died meanwhile is the watcher's.
    with run.lock:
        for job in run.jobs:
            if job.printer == printer and job.job_id is not None and job.outcome is None and job.life <= life:
                if job.life == life and job.accepted_at > deleted_at:
                    run.violation("accepted-after-delete", "Print-Job accepted by a printer already deleted", job)
                run.finish(job, "deleted", f"printer deleted while {job.state}")
    time.sleep(rng.uniform(0.5, 2))  # the operator sets the printer up again
    if not wait_up(run):
        return
    for attempt in range(10):
        try:
            if printer not in run.printer_names():
                run.create_printer(printer)
            break
        except ipp.Error as e:
            run.note(f"re-creating {printer}: {e}")
            time.sleep(0.5)
    with run.lock:
        run.present[printer] = True
    run.note(f"re-created {printer}")


# ---- after the run ----

OUTPUT = re.compile(r"job-(\d{4,})-(.+?)(?:-(\d+))?\.prn(\.part)?")


def check_outputs(run):
    files = collections.defaultdict(list)
    for printer in PRINTERS:
        folder = os.path.join(run.out, printer)
        for entry in os.listdir(folder):
            m = OUTPUT.fullmatch(entry)
            if m:
                files[m.group(2)].append(os.path.join(folder, entry))
    starts, first = collections.Counter(), {}
    if os.path.exists(run.whole_log):
        with open(run.whole_log, errors="replace") as f:
            opened = re.finditer(r"\[(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+)Z\] \[Job \d+\] "
                                 r"Writing to the job file 'job-\d{4,}-(.+?)(?:-\d+)?\.prn\.part'", f.read())
            for m in opened:
                starts[m.group(2)] += 1
                first.setdefault(m.group(2), calendar.timegm(time.strptime(m.group(1)[:19], "%Y-%m-%dT%H:%M:%S"))
                                 + float("0" + m.group(1)[19:]))
    accepted = [j for j in run.jobs if j.job_id is not None]
    for job in accepted:
        job.wrote_at = first.get(job.name)

    def decode(path):
        try:
            out = subprocess.run([run.args.inkband, "decode", "--json", path], capture_output=True, text=True,
                                 timeout=300)
            return out.returncode, json.loads(out.stdout) if out.stdout.strip() else None, out.stderr.strip()
        except (subprocess.TimeoutExpired, json.JSONDecodeError) as e:
            return -1, None, str(e)

    wanted = [(j, f) for j in accepted for f in files.get(j.name, []) if not f.endswith(".part")]
    with ThreadPoolExecutor(4) as pool:
        decoded = dict(zip([f for _, f in wanted], pool.map(decode, [f for _, f in wanted])))
    leftovers = []
    for job in accepted:
        mine = files.get(job.name, [])
        whole = [f for f in mine if not f.endswith(".part")]
        parts = [f for f in mine if f.endswith(".part")]
        leftovers += parts
        if parts and job.outcome != "unfinished":
            run.violation("part-file-left", f"{job.outcome}: {os.path.basename(parts[0])} still there at the end", job)
        if len(mine) > 1 or starts[job.name] > 1:
            run.violation("ran-twice", f"{starts[job.name]} starts, files {[os.path.basename(f) for f in mine]}", job)
        if job.outcome == "completed":
            if not whole:
                run.violation("no-output", "completed, but no stream in its device folder", job)
                continue
        for path in whole:
            status, summary, err = decoded[path]
            if os.path.getsize(path) == 0:
                run.violation("empty-file", f"{job.outcome}: {os.path.basename(path)} left with 0 bytes", job)
            elif status != 0 or not summary:
                run.violation("decode-failed", f"{job.outcome}: {os.path.basename(path)} does not decode: {err[-200:]}",
                              job)
            elif job.outcome == "completed" and job.pages is not None and summary["pageCount"] != job.pages:
                run.violation("wrong-pages", f"{summary['pageCount']} pages, expected {job.pages}", job)
    return leftovers


def check_order(run):
    """Jobs that started while an older job of the same printer waited (its
    document in, released, not held); and jobs that started on a paused
    printer. Job-ids count in one incarnation of a printer, across restarts;
    a printer deleted and created again numbers its jobs anew."""
    # The log's millisecond times where both have them; else whole seconds, which need a second between.
    when = lambda job: job.wrote_at or job.started_at
    later = lambda a, b: when(a) > when(b) + (0 if a.wrote_at and b.wrote_at else 1)
    # The job was pending when the other started: its Print-Job was answered before.
    waited = lambda a, b: a.accepted_at < when(b) - (0.05 if b.wrote_at else 0)
    by_printer = collections.defaultdict(list)
    for job in run.jobs:
        if when(job) and job.life:
            by_printer[(job.printer, job.instance)].append(job)
    jumped = 0
    for jobs in by_printer.values():
        for b in jobs:
            older = [a for a in jobs if a.job_id < b.job_id and not a.held and a.action != "hold" and a.via == "print"
                     and waited(a, b) and later(a, b)]
            if older:
                jumped += 1
                if jumped <= 20:
                    run.violation("out-of-order", f"started before older job {older[0].name} (id {older[0].job_id})", b)
    for printer, instance, paused_at, resuming_at, printing in run.pauses:
        for job in run.jobs:
            if job.printer == printer and job.instance == instance and when(job) and job.job_id not in printing \
                    and paused_at + (0.1 if job.wrote_at else 1) < when(job) < resuming_at - 0.01:  # log ms cut
                run.violation("started-while-paused", f"started {when(job) - paused_at:.2f} s after Pause-Printer "
                              f"answered, {resuming_at - when(job):.2f} s before Resume-Printer", job)
    return jumped


def spread(values):
    if not values:
        return None, None, None
    return min(values), statistics.median(values), max(values)


def memory_growth(run):
    """The longest server life's median RSS in its last fifth minus its second fifth, in MB."""
    lives = collections.defaultdict(list)
    for _, life, _, rss in run.samples:
        lives[life].append(rss)
    longest = max(lives.values(), key=len, default=[])
    if len(longest) < 40:  # 20 s of samples
        return None, None
    fifth = len(longest) // 5
    early, late = statistics.median(longest[fifth:2 * fifth]), statistics.median(longest[-fifth:])
    return (late - early) / 1024, early / 1024


def report(run, elapsed, stop_took, jumped, leftovers):
    outcomes = collections.Counter(j.outcome or "unfinished" for j in run.jobs)
    completed = outcomes["completed"]
    limit = len(PRINTERS) + run.args.clients + 16
    threads = [s[2] for s in run.samples]
    rss = [s[3] / 1024 for s in run.samples]
    over = [t for t in threads if t >= limit]
    if over:
        run.violation("threads", f"{len(over)} of {len(threads)} samples at {limit} threads or more (max {max(over)})")
    growth, base = memory_growth(run)
    # ASan's quarantine keeps freed memory (up to 256 MB): no verdict on its RSS.
    if growth is not None and growth > max(40, 0.25 * base) and not run.args.asan:
        run.violation("memory-grows", f"RSS median rose {growth:.0f} MB over the longest server life "
                      f"(from {base:.0f} MB)")
    cancels = [j.cancel_took for j in run.jobs if j.cancel_took is not None]
    kinds = collections.Counter(v["kind"] for v in run.violations)
    figures = {
        "jobs planned": run.args.jobs, "jobs submitted": run.submitted,
        "accepted": sum(j.job_id is not None for j in run.jobs), "outcomes": dict(outcomes),
        "minutes": round(elapsed / 60, 2), "completed jobs/min": round(completed * 60 / elapsed, 1),
        "ended jobs/min": round(sum(outcomes[o] for o in TERMINAL) * 60 / elapsed, 1),
        "planned kills": run.kills, "unplanned deaths": run.deaths, "recovery restarts": run.recoveries,
        "threads min/median/max": spread(threads), "threads stay below": limit,
        "RSS MB min/median/max": tuple(round(v, 1) if v is not None else None for v in spread(rss)),
        "RSS growth MB (longest life)": None if growth is None else round(growth, 1),
        "memory flat means": "not judged (ASan build)" if run.args.asan
        else "RSS growth below max(40 MB, 25 %) in the longest life of 20 s or more",
        "server lives (longest, s)": (run.life, round(max(collections.Counter(s[1] for s in run.samples).values(),
                                                         default=0) / 2)),
        "cancel seconds min/median/max": tuple(round(v, 2) if v is not None else None for v in spread(cancels)),
        "jobs started out of order": jumped, "leftover .part files": len(leftovers),
        "SIGTERM seconds": None if stop_took is None else round(stop_took, 2),
        "violations": dict(kinds),
    }
    print(f"\nchaos run: {run.args.jobs} jobs, {run.args.clients} clients, {len(PRINTERS)} printers, "
          f"{run.args.kills} kills, seed {run.args.seed}, {run.args.app}")
    print("| figure | value |\n|---|---|")
    for key, value in figures.items():
        if isinstance(value, dict):
            value = ", ".join(f"{k} {v}" for k, v in sorted(value.items())) or "none"
        elif isinstance(value, tuple):
            value = " / ".join("-" if v is None else (f"{v:.0f}" if isinstance(v, float) and v > 20 else str(v))
                               for v in value)
        print(f"| {key} | {value} |")
    if run.violations:
        print("\n| violation | count | first example |\n|---|---|---|")
        for kind, count in kinds.most_common():
            first = next(v for v in run.violations if v["kind"] == kind)
            where = f"{first['job']} (job {first['job_id']} on {first['printer']}): " if "job" in first else ""
            print(f"| {kind} | {count} | {where}{first['detail'][:160]} |")
    lives = collections.defaultdict(list)
    for t, life, th, r in run.samples:
        lives[life].append((t, th, r))
    mb = lambda kb: round(kb / 1024, 1)
    per_life = {life: {"from_s": v[0][0], "to_s": v[-1][0], "threads_max": max(x[1] for x in v),
                       "rss_mb_first": mb(v[0][2]), "rss_mb_median": mb(statistics.median(x[2] for x in v)),
                       "rss_mb_max": mb(max(x[2] for x in v)), "rss_mb_last": mb(v[-1][2])}
                for life, v in lives.items()}
    result = {"parameters": {k: v for k, v in vars(run.args).items()}, "figures": figures, "lives": per_life,
              "violations": run.violations, "events": run.events,
              "samples": [{"t": t, "life": life, "threads": th, "rss_kb": r} for t, life, th, r in run.samples],
              "jobs": [{"name": j.name, "kind": j.kind, "format": j.fmt, "printer": j.printer, "action": j.action,
                        "via": j.via, "copies": j.copies, "job_id": j.job_id, "life": j.life, "outcome": j.outcome,
                        "state": j.state, "reasons": j.reasons, "message": j.message, "pages": j.pages,
                        "cancel_seconds": j.cancel_took, "notes": j.notes,
                        "accepted_s": j.accepted_at and round(j.accepted_at - run.started, 2),
                        "ended_s": j.ended_at and round(j.ended_at - run.started, 2)} for j in run.jobs]}
    path = run.args.json or os.path.join(run.args.workdir, "chaos.json")
    with open(path, "w") as f:
        json.dump(result, f, indent=1, default=list)
    print(f"\nJSON: {path}")


def progress(run, begun):
    with run.lock:
        ended = sum(j.outcome is not None for j in run.jobs)
        print(f"[{time.time() - begun:5.0f} s] {run.submitted}/{run.args.jobs} submitted, {ended} ended, "
              f"server life {run.life}, {len(run.violations)} violations", file=sys.stderr, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default="build", help="the build folder holding both programs")
    parser.add_argument("--app", help="the server binary (default: BUILD/programs/printer-app/inkband-printer-app)")
    parser.add_argument("--inkband", help="the inkband program (default: BUILD/programs/inkband/inkband)")
    parser.add_argument("--jobs", type=int, default=1000)
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--kills", type=int, default=5, help="SIGKILL restarts during the run")
    parser.add_argument("--pauses", type=int, help="Pause-Printer/Resume-Printer pairs (default jobs/100)")
    parser.add_argument("--deletions", type=int,
                        help="printer deletions and re-creations (default jobs/200, at least 1 from 100 jobs)")
    parser.add_argument("--hostile", type=float, default=0.02, help="share of hostile documents")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--job-timeout", type=int, default=240, help="seconds an accepted job may take to end")
    parser.add_argument("--time-limit", type=int, default=900, help="seconds after which the clients stop")
    parser.add_argument("--workdir", default=None, help="where the run's folder goes (default: a new temporary one)")
    parser.add_argument("--json", help="the result file (default WORKDIR/chaos.json)")
    parser.add_argument("--keep", action="store_true", help="keep the run's folder (state, log, streams)")
    args = parser.parse_args()
    args.app = args.app or os.path.join(args.build, "programs", "printer-app", "inkband-printer-app")
    args.inkband = args.inkband or os.path.join(args.build, "programs", "inkband", "inkband")
    args.pauses = args.jobs // 100 if args.pauses is None else args.pauses
    args.deletions = max(args.jobs // 200, args.jobs >= 100) if args.deletions is None else args.deletions
    for need in (args.app, args.inkband):
        if not os.access(need, os.X_OK):
            print(f"chaos.py: {need} is not a program (build the tree, or give --app and --inkband)", file=sys.stderr)
            return 2
    for tool in ("gs",):
        if not shutil.which(tool):
            print(f"chaos.py: missing {tool} (scripts/install-deps.sh)", file=sys.stderr)
            return 2
    args.app, args.inkband = os.path.abspath(args.app), os.path.abspath(args.inkband)
    with open(args.app, "rb") as f:
        args.asan = b"__asan_init" in f.read()
    args.workdir = os.path.abspath(args.workdir or tempfile.mkdtemp(prefix="inkband-chaos-"))
    os.makedirs(args.workdir, exist_ok=True)

    run = Run(args)
    try:
        docs = make_documents(os.path.join(run.dir, "docs"), args.inkband)
        jobs, events = plan(args, docs)
        run.start_server()
        run.up.set()
        queue = collections.deque(jobs)
        run.clients = [threading.Thread(target=client, args=(run, n, queue), daemon=True)
                       for n in range(1, args.clients + 1)]
        tracker = threading.Thread(target=track, args=(run,), daemon=True)
        operator = threading.Thread(target=operate, args=(run, events), daemon=True)
        logger = threading.Thread(target=follow_log, args=(run,), daemon=True)
        begun = time.time()
        for t in run.clients + [tracker, operator, logger]:
            t.start()
        next_sample = next_progress = next_probe = 0
        # Until the clients are done and the operator has done every event.
        while any(t.is_alive() for t in run.clients + [operator]):
            if time.time() >= next_progress:
                progress(run, begun)
                next_progress = time.time() + 30
            if time.time() - begun > args.time_limit:
                run.violation("time-limit", f"clients stopped after {args.time_limit} s with "
                              f"{len(queue)} jobs not submitted")
                break
            run.watch()
            if time.time() >= next_probe:
                run.probe()
                next_probe = time.time() + 2
            if time.time() >= next_sample:
                run.sample()
                next_sample = time.time() + 0.5
            time.sleep(0.2)
        run.stop.set()
        operator.join(timeout=30)
        for t in run.clients + [tracker]:
            t.join(timeout=30)
        run.watch()
        elapsed = time.time() - begun
        stop_took = run.stop_server()
        run.log_done.set()
        logger.join(timeout=30)
        run.stderr.flush()
        with open(run.stderr.name, errors="replace") as f:
            reports = [line.strip() for line in f if "runtime error:" in line or "ERROR: AddressSanitizer" in line]
        for line in sorted(set(reports))[:20]:
            run.violation("sanitizer", line[:300])
        leftovers = check_outputs(run)
        jumped = check_order(run)
        report(run, elapsed, stop_took, jumped, leftovers)
    except (RuntimeError, OSError, subprocess.SubprocessError, ipp.Error) as e:
        print(f"chaos.py: the run stopped: {e}", file=sys.stderr)
        return 2
    finally:
        run.stop.set()
        if run.proc and run.proc.poll() is None:
            run.proc.kill()
            run.proc.wait()
        if run.proc:
            run.end_orphans()
        run.stderr.close()
        if args.keep:
            print(f"run folder kept: {run.dir}")
        else:
            shutil.rmtree(run.dir, ignore_errors=True)
    return 1 if run.violations else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""printer_app_test.py -- end-to-end checks of inkband-printer-app: a server on
a free localhost port with a private state folder and printers on file:// devices.

usage: printer_app_test.py CASE --app APP --inkband INKBAND --workdir DIR
CASE is one of: ipp-everywhere, documents, parallel, web, cancel, bad-input,
faults, restart, disk-full, devices, same-name, one-at-a-time, formats,
images, bounds, cancel-endless, conformance, instances, admin, runtime-printers,
settings, pam-login, local-users, startup, stop, kills, unit, delete-printer,
queue, job-readers, operator.
"""
import argparse
import contextlib
import grp
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import json
import random
import stat

REAL_PDF = "/usr/share/doc/ghostscript/GS9_Color_Management.pdf"  # package ghostscript
IPPTOOL_DIR = "/usr/share/cups/ipptool"  # package cups-ipp-utils
EXPECTED_MODE = {"mono-draft": 1, "mono-fine": 1, "color-draft": 3, "color-normal": 3, "color-high": 3, "photo": 7}
QUALITY = {"draft": 3, "normal": 4, "high": 5}
TERMINAL = {"canceled", "aborted", "completed"}


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """One inkband-printer-app server; printers maps name -> driver. Their
    file:// devices are folders below DIR/out, the one output folder allowed."""

    def __init__(self, app, workdir, printers, options=(), host="localhost", folder=None, netns=None):
        """folder: the folder of an earlier server, to start again on its state;
        netns: a network namespace to run it in (it listens on host there)."""
        self.app = app
        self.dir = folder or tempfile.mkdtemp(prefix="app-", dir=workdir)
        self.port = free_port()
        self.host = host
        self.state = os.path.join(self.dir, "state")
        self.socket = os.path.join(self.state, "control.sock")
        self.allowed = os.path.join(self.dir, "out")
        self.out = {}
        entries = []
        for name, driver in printers.items():
            self.out[name] = os.path.join(self.allowed, name)
            os.makedirs(self.out[name], exist_ok=folder is not None)
            entries.append(f"{name},{driver},file://{self.out[name]}")
        self.prefix = tuple(in_netns(netns, []))  # what runs a client beside it, in its namespace
        self.env = dict(os.environ, TMPDIR=self.dir, XDG_RUNTIME_DIR=self.dir, HOME=self.dir)
        self.log = os.path.join(self.dir, "server.log")
        self.stderr = open(os.path.join(self.dir, "server.stderr"), "a")
        command = [app, "server", "-o", f"server-port={self.port}", "-o", f"state-directory={self.state}",
                   "-o", "log-level=info", "-o", f"log-file={self.log}",
                   "-o", f"allowed-devices=usb,socket,file:{self.allowed}"]
        if host == "localhost":
            command += ["-o", "listen-hostname=localhost"]
        if entries:
            command += ["-o", "printer='" + " ".join(entries) + "'"]
        for option in options:
            command += ["-o", option]
        self.proc = subprocess.Popen(in_netns(netns, command), stdout=self.stderr, stderr=subprocess.STDOUT,
                                     env=self.env)
        # Generous: a loaded two-core machine starts the server slowly.
        deadline = time.time() + 60
        while time.time() < deadline:
            check(self.proc.poll() is None, f"server exited with status {self.proc.returncode}")
            if netns:  # out of this namespace's reach: the server says when it listens
                with open(self.stderr.name) as f:
                    if "listening on" in f.read():
                        return
                time.sleep(0.1)
                continue
            try:
                with socket.create_connection((host, self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.1)
        raise Failure("server did not listen within 60 s")

    def uri(self, printer):
        return f"ipp://{self.host}:{self.port}/ipp/print/{printer}"

    def system_uri(self):
        return f"ipp://{self.host}:{self.port}/ipp/system"

    def subcommand(self, *args, timeout=30):
        """Runs a sub-command of the program against this server's state folder.
        Under AddressSanitizer without leak reports: PAPPL's sub-commands
        leave their option lists to the end of the process."""
        asan = ":".join(filter(None, (os.environ.get("ASAN_OPTIONS"), "detect_leaks=0")))
        return subprocess.run([self.app, *args, "-o", f"state-directory={self.state}"], capture_output=True,
                              text=True, timeout=timeout, env=dict(self.env, ASAN_OPTIONS=asan))

    def outputs(self, printer, job_name, partial=False):
        """The job files written for jobs called job_name: job-ID-NAME.prn,
        and with partial those still being written (NAME.prn.part)."""
        suffix = r"\.prn(\.part)?" if partial else r"\.prn"
        pattern = re.compile(r"job-\d{4,}-" + re.escape(job_name) + r"(-\d+)?" + suffix)
        return sorted(os.path.join(self.out[printer], n) for n in os.listdir(self.out[printer])
                      if pattern.fullmatch(n))

    def output(self, printer, job_name, partial=False):
        """The one job file written for the job called job_name."""
        names = self.outputs(printer, job_name, partial)
        check(len(names) == 1, f"expected one device file for job {job_name}, found {names}")
        return names[0]

    def stop(self, keep):
        alive = self.proc.poll() is None
        if alive:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stderr.close()
        if keep:
            print(f"server files kept in {self.dir}")
            if os.path.exists(self.log):
                with open(self.log) as f:
                    print("".join(f.readlines()[-40:]))
        else:
            shutil.rmtree(self.dir, ignore_errors=True)
        return alive


@contextlib.contextmanager
def serving(*args, **kwargs):
    """A server running for the body of a with-statement; stopped after it,
    its files kept when the body failed; a server that died fails the case."""
    server = Server(*args, **kwargs)
    ok = False
    try:
        yield server
        ok = True
    finally:
        check(server.stop(keep=not ok), "the server died during the run")


def in_netns(netns, command):
    """command run in the network namespace netns (None: this one)."""
    return ["ip", "netns", "exec", netns] + command if netns else command


def ipptool(server, printer, body, timeout=180, client_timeout=None, uri=None, prefix=(), verbose=False):
    """Runs an ipptool test file body, after the command prefix (another
    namespace, another user) when given; returns (passed, {name: [values]}, text)."""
    path = os.path.join(server.dir, f"job-{time.time_ns()}.test")
    with open(path, "w") as f:
        f.write(body)
    os.chmod(path, 0o644)
    limit = ["-T", str(client_timeout)] if client_timeout else []
    command = list(prefix or server.prefix) + ["ipptool", "-tv" if verbose else "-t"] + limit
    run = subprocess.run(command + [uri or server.uri(printer), path], capture_output=True, text=True,
                         timeout=timeout)
    values = {}
    for line in run.stdout.splitlines():
        m = re.match(r"^\s+([a-z-]+) \([^)]*\) = (.*)$", line)
        if m:
            values.setdefault(m.group(1), []).append(m.group(2))
    return run.returncode == 0, values, run.stdout + run.stderr


OPERATION_HEADER = """
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name tester
"""


def submit(server, printer, document, fmt, name, quality=None, color=None, pages=None, expect="successful-ok",
           copies=None, hold_until=None, scaling=None):
    """Print-Job; returns the job id (or None when the expected status is an error).
    hold_until: a time (seconds since the epoch) the job is held until."""
    attrs = f"  ATTR integer copies {copies}\n" if copies else ""
    if scaling:
        attrs += f"  ATTR keyword print-scaling {scaling}\n"
    if hold_until:
        attrs += f"  ATTR dateTime job-hold-until-time {time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime(hold_until))}\n"
    if quality:
        attrs += f"  ATTR enum print-quality {QUALITY[quality]}\n"
    if color:
        attrs += f"  ATTR keyword print-color-mode {color}\n"
    if pages:
        attrs += f"  ATTR rangeOfInteger page-ranges {pages}\n"
    body = f"""{{
  NAME "Print {name}"
  OPERATION Print-Job
{OPERATION_HEADER}  ATTR name job-name {name}
  ATTR mimeMediaType document-format {fmt}
  GROUP job-attributes-tag
{attrs}  FILE {document}
  STATUS {expect}
  {"EXPECT job-id" if expect == "successful-ok" else ""}
  DISPLAY job-id
}}
"""
    ok, values, text = ipptool(server, printer, body)
    check(ok, f"Print-Job of {name} did not end with {expect}:\n{text}")
    return int(values["job-id"][0]) if "job-id" in values else None


def send_truncated(server, printer, document, fmt, name):
    """Print-Job of a document cut short; the server waits for the rest, so
    the client gives up after 3 s. Returns the job id, found by its name."""
    body = f"""{{
  NAME "Print {name}"
  OPERATION Print-Job
{OPERATION_HEADER}  ATTR name job-name {name}
  ATTR mimeMediaType document-format {fmt}
  FILE {document}
}}
"""
    ipptool(server, printer, body, client_timeout=3)
    jobs = all_jobs(server, printer)
    check(name in jobs, f"no job named {name}: {jobs}")
    return jobs[name][0]


def all_jobs(server, printer):
    """Every job the printer lists, pending or ended: {name: (id, state)}."""
    body = f"""{{
  NAME "Jobs"
  OPERATION Get-Jobs
{OPERATION_HEADER}  ATTR keyword which-jobs all
  ATTR keyword requested-attributes job-id,job-name,job-state
  STATUS successful-ok
  DISPLAY job-id
  DISPLAY job-name
  DISPLAY job-state
}}
"""
    ok, values, text = ipptool(server, printer, body)
    check(ok, f"Get-Jobs failed:\n{text}")
    return {name: (int(job_id), state) for job_id, name, state in
            zip(values.get("job-id", []), values.get("job-name", []), values.get("job-state", []))}


def ipp_attribute(tag, name, value):
    value = value if isinstance(value, bytes) else value.encode()
    return bytes([tag]) + len(name).to_bytes(2, "big") + name.encode() + len(value).to_bytes(2, "big") + value


def print_job_request(server, printer, name, fmt):
    """The IPP part of a Print-Job request, made by hand: the tests send it
    over a socket they control, cut where they choose."""
    data = bytes([2, 0]) + (0x0002).to_bytes(2, "big") + (1).to_bytes(4, "big") + b"\x01"
    for tag, attr, value in ((0x47, "attributes-charset", "utf-8"), (0x48, "attributes-natural-language", "en"),
                             (0x45, "printer-uri", server.uri(printer)), (0x42, "requesting-user-name", "tester"),
                             (0x42, "job-name", name), (0x49, "document-format", fmt)):
        data += ipp_attribute(tag, attr, value)
    return data + b"\x02" + ipp_attribute(0x23, "print-quality", (3).to_bytes(4, "big")) + b"\x03"


def post_raw(server, printer, data, length=None, chunked=False, whole=True):
    """POSTs data to the printer as Content-Length (length, default the
    data's) or chunked. whole: ends the body and returns the HTTP status
    line; otherwise the connection is closed after data, before the body's end.
    A server that answers and closes before the body is sent gives its status,
    or "connection reset"."""
    with socket.create_connection(("localhost", server.port), timeout=60) as s:
        head = f"POST /ipp/print/{printer} HTTP/1.1\r\nHost: localhost:{server.port}\r\n" \
               "Content-Type: application/ipp\r\n"
        head += "Transfer-Encoding: chunked\r\n" if chunked else f"Content-Length: {length or len(data)}\r\n"
        try:
            s.sendall(head.encode() + b"\r\n")
            if chunked:
                for i in range(0, len(data), 65536):
                    s.sendall(f"{len(data[i:i + 65536]):x}\r\n".encode() + data[i:i + 65536] + b"\r\n")
                if whole:
                    s.sendall(b"0\r\n\r\n")
            else:
                s.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            whole = True  # refused early: read what it said
        if not whole:
            return None
        reply = b""
        try:
            while b"\r\n" not in reply:
                got = s.recv(4096)
                if not got:
                    break
                reply += got
        except ConnectionResetError:
            pass
        return reply.split(b"\r\n")[0].decode(errors="replace") or "connection reset"


def wait_job_named(server, printer, name, timeout=120):
    """wait_job for the job called name, once the server lists it."""
    deadline = time.time() + timeout
    while name not in all_jobs(server, printer):
        check(time.time() < deadline, f"no job named {name} within {timeout} s")
        time.sleep(0.2)
    return wait_job(server, printer, all_jobs(server, printer)[name][0], timeout)


def job_attributes(server, printer, job_id):
    body = f"""{{
  NAME "Get job {job_id}"
  OPERATION Get-Job-Attributes
{OPERATION_HEADER}  ATTR integer job-id {job_id}
  STATUS successful-ok
  DISPLAY job-state
  DISPLAY job-state-reasons
  DISPLAY job-state-message
  DISPLAY job-impressions-completed
}}
"""
    ok, values, text = ipptool(server, printer, body)
    check(ok, f"Get-Job-Attributes failed:\n{text}")
    return values


def wait_job(server, printer, job_id, timeout=120):
    """Polls the job until the server reports a terminal state; a failed query fails the test."""
    deadline = time.time() + timeout
    state = "none"
    while time.time() < deadline:
        values = job_attributes(server, printer, job_id)
        state = values.get("job-state", ["none"])[0]
        if state in TERMINAL:
            reasons = ",".join(values.get("job-state-reasons", [])).split(",")
            return state, reasons, values.get("job-state-message", [""])[0]
        time.sleep(0.2)
    raise Failure(f"job {job_id} did not end within {timeout} s (last state {state})")


def wait_up_time(server, printer, timeout=60):
    body = f"""{{
  NAME "Up time"
  OPERATION Get-Printer-Attributes
{OPERATION_HEADER}  ATTR keyword requested-attributes printer-up-time
  STATUS successful-ok
  DISPLAY printer-up-time
}}
"""
    deadline = time.time() + timeout
    while time.time() < deadline:
        ok, values, text = ipptool(server, printer, body)
        check(ok, f"Get-Printer-Attributes failed:\n{text}")
        if int(values.get("printer-up-time", ["0"])[0]) > 0:
            return
        time.sleep(0.2)
    raise Failure(f"printer-up-time still 0 after {timeout} s")


def printer_state(server, printer):
    body = f"""{{
  NAME "Printer state"
  OPERATION Get-Printer-Attributes
{OPERATION_HEADER}  ATTR keyword requested-attributes printer-state,printer-is-accepting-jobs
  STATUS successful-ok
  DISPLAY printer-state
  DISPLAY printer-is-accepting-jobs
}}
"""
    ok, values, text = ipptool(server, printer, body)
    check(ok, f"Get-Printer-Attributes failed:\n{text}")
    return values["printer-state"][0], values["printer-is-accepting-jobs"][0]


def decode(inkband, path, preset=None):
    """inkband decode --json: (exit status, summary or None)."""
    cmd = [inkband, "decode", "--json", path]
    if preset:
        cmd += ["-p", preset]
    run = subprocess.run(cmd, capture_output=True, text=True, timeout=300)
    try:
        summary = json.loads(run.stdout) if run.stdout.strip() else None
    except json.JSONDecodeError:
        summary = None
    return run.returncode, summary, run.stderr


def check_stream(inkband, path, preset, pages):
    status, summary, err = decode(inkband, path, preset)
    check(status == 0 and summary, f"{path}: decode failed ({status}): {err}")
    check(summary["pageCount"] == pages, f"{path}: {summary['pageCount']} pages, expected {pages}")
    mode = EXPECTED_MODE[preset]
    for page in summary["pages"]:
        modes = [page["mode"]] + list(page.get("modeCandidates", []))
        check(mode in modes, f"{path}: page {page['page']} in mode {page['mode']}, expected {mode} for {preset}")
    return summary


def make_pwg(workdir, first, last, dpi, colorspace=19):
    path = os.path.join(workdir, f"doc-{first}-{last}-{dpi}-{colorspace}.pwg")
    if not os.path.exists(path):
        subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pwgraster", f"-r{dpi}",
                        f"-dcupsColorSpace={colorspace}", "-dcupsBitsPerColor=8", f"-dFirstPage={first}",
                        f"-dLastPage={last}", f"-sOutputFile={path}", REAL_PDF],
                       check=True, capture_output=True, timeout=120)
    return path


def make_small_pdf(workdir):
    path = os.path.join(workdir, "small.pdf")
    subprocess.run(["gs", "-q", "-dSAFER", "-sDEVICE=pdfwrite", "-o", path, "-c",
                    "/Helvetica findfont 24 scalefont setfont 72 700 moveto (inkband) show "
                    "0 0 1 setrgbcolor 72 72 144 144 rectfill showpage"],
                   check=True, capture_output=True, timeout=60)
    return path


def copy_ipptool_files(folder):
    """CUPS's ipptool files, copied into folder. ipp-everywhere.test looks
    for "document-number" in overrides-supported, the member is called
    document-numbers (as ipp-2.2.test has it): the copy asks for that."""
    for name in os.listdir(IPPTOOL_DIR):
        if name.endswith(".test"):
            shutil.copy(os.path.join(IPPTOOL_DIR, name), folder)
    path = os.path.join(folder, "ipp-everywhere.test")
    with open(path) as f:
        text = f.read()
    check('WITH-VALUE "document-number"\n' in text, "ipp-everywhere.test no longer asks for document-number")
    with open(path, "w") as f:
        f.write(text.replace('WITH-VALUE "document-number"\n', 'WITH-VALUE "document-numbers"\n'))


# ---- cases ----

def case_ipp_everywhere(args):
    with serving(args.app, args.workdir, {"color": "inkband-color"}) as server:
        document = make_small_pdf(server.dir)
        folder = os.path.join(server.dir, "ipptool")
        os.makedirs(folder)
        copy_ipptool_files(folder)
        # printer-up-time counts whole seconds since start and must be above 0.
        wait_up_time(server, "color")
        run = subprocess.run(["ipptool", "-V", "2.0", "-tf", document, server.uri("color"), "ipp-everywhere.test"],
                             cwd=folder, capture_output=True, text=True, timeout=240)
        results = re.findall(r"\[(PASS|FAIL|SKIP)\]", run.stdout)
        print(f"ipp-everywhere.test: {results.count('PASS')} passed, {results.count('FAIL')} failed, "
              f"{results.count('SKIP')} skipped (samples not installed)")
        check(run.returncode == 0 and "FAIL" not in results, "ipp-everywhere.test failed:\n" + run.stdout[-6000:])


def case_documents(args):
    # A real PDF and the PWG raster Ghostscript makes of it, through each family.
    printers = {"mono": "inkband-mono", "color": "inkband-color", "photo": "inkband-photo"}
    with serving(args.app, args.workdir, printers) as server:
        pwg300 = make_pwg(server.dir, 1, 2, 300)
        gray600 = make_pwg(server.dir, 1, 2, 600, colorspace=18)
        png = os.path.join(server.dir, "page.png")
        subprocess.run(["gs", "-q", "-dSAFER", "-sDEVICE=png16m", "-r100", "-dFirstPage=1", "-dLastPage=1",
                        "-o", png, REAL_PDF], check=True, capture_output=True, timeout=60)
        rows = [
            # printer, document, format, quality, colour mode, page-ranges, copies, preset, pages
            ("mono", REAL_PDF, "application/pdf", "draft", None, "1-2", None, "mono-draft", 2),
            ("color", REAL_PDF, "application/pdf", "normal", "color", "3-4", None, "color-normal", 2),
            ("color", REAL_PDF, "application/pdf", "draft", "monochrome", "1-1", 2, "mono-draft", 2),
            ("photo", REAL_PDF, "application/pdf", "high", "color", "1-1", None, "photo", 1),
            ("color", pwg300, "image/pwg-raster", "high", "color", None, None, "color-high", 2),
            ("mono", gray600, "image/pwg-raster", "normal", None, None, None, "mono-fine", 2),
            ("color", png, "image/png", "draft", "color", None, None, "color-draft", 1),
        ]
        for i, (printer, doc, fmt, quality, color, pages, copies, preset, count) in enumerate(rows):
            name = f"doc{i}-{preset}"
            job = submit(server, printer, doc, fmt, name, quality, color, pages, copies=copies)
            state, reasons, message = wait_job(server, printer, job)
            check(state == "completed", f"{name}: job {state} ({reasons}, {message})")
            summary = check_stream(args.inkband, server.output(printer, name), preset, count)
            print(f"{name}: {summary['pageCount']} pages, mode {summary['pages'][0]['mode']}, "
                  f"{summary['bytes']} stream bytes")
        # A stream in the printer's own format reaches the device as it is.
        made = server.output("color", "doc1-color-normal")
        job = submit(server, "color", made, "application/vnd.inkband", "raw")
        state, reasons, message = wait_job(server, "color", job)
        check(state == "completed", f"raw: job {state} ({reasons}, {message})")
        with open(made, "rb") as a, open(server.output("color", "raw"), "rb") as b:
            check(a.read() == b.read(), "the raw stream reached the device changed")


def case_parallel(args):
    # Two printers at once give the same streams as one at a time.
    with serving(args.app, args.workdir, {"a": "inkband-color", "b": "inkband-photo"}) as server:
        pwg = make_pwg(server.dir, 1, 2, 600)

        def run(printer, name, results):
            job = submit(server, printer, pwg, "image/pwg-raster", name, "high", "color")
            results[name] = wait_job(server, printer, job)

        results = {}
        for printer in ("a", "b"):
            run(printer, f"alone-{printer}", results)
        threads = [threading.Thread(target=run, args=(p, f"together-{p}", results)) for p in ("a", "b")]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for name, (state, reasons, message) in results.items():
            check(state == "completed", f"{name}: job {state} ({reasons}, {message})")
        for printer, preset in (("a", "color-high"), ("b", "photo")):
            with open(server.output(printer, f"alone-{printer}"), "rb") as f:
                alone = f.read()
            with open(server.output(printer, f"together-{printer}"), "rb") as f:
                together = f.read()
            check(len(alone) > 0 and alone == together,
                  f"printer {printer}: {len(alone)} bytes alone, {len(together)} together, not equal")
            check_stream(args.inkband, server.output(printer, f"together-{printer}"), preset, 2)


def case_web(args):
    # The status pages load in headless Chromium without console errors and
    # without a failed request; so does the Add Printer page, whose list of
    # network printers needs DNS-SD, with or without a daemon.
    with serving(args.app, args.workdir, {"color": "inkband-color"}) as server:
        for path, text in (("/", "inkband-printer-app"), ("/color/", "inkband Colour Inkjet"),
                           ("/color/supplies", "Second Black Ink"), ("/addprinter", "Add Printer"),
                           ("/color/config", "Configuration"), ("/logs", "Log Level")):
            profile = tempfile.mkdtemp(prefix="chromium-", dir=server.dir)
            with open(server.log) as f:
                log_start = len(f.read())
            run = subprocess.run(
                ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 f"--user-data-dir={profile}", "--enable-logging=stderr", "--v=0", "--virtual-time-budget=3000",
                 "--dump-dom", f"http://localhost:{server.port}{path}"],
                capture_output=True, text=True, timeout=90)
            console = [line for line in run.stderr.splitlines() if ":CONSOLE" in line]
            check(run.returncode == 0, f"{path}: chromium exited with {run.returncode}")
            check(not console, f"{path}: console messages:\n" + "\n".join(console))
            check(text in run.stdout, f"{path}: page lacks '{text}'")
            with open(server.log) as f:
                failed = [line for line in f.read()[log_start:].splitlines()
                          if re.search(r"\] (Not Found|Forbidden|Bad Request|Unauthorized)", line)]
            check(not failed, f"{path}: failed requests:\n" + "\n".join(failed))
            print(f"{path}: loaded, no console errors")


def case_cancel(args):
    # A job cancelled while it prints leaves a stream that ends at a command
    # boundary: it decodes, with fewer pages than the document has. All 42
    # pages, so that page threads working ahead cannot finish them all
    # before the cancel arrives.
    with serving(args.app, args.workdir, {"color": "inkband-color"}) as server:
        job = submit(server, "color", REAL_PDF, "application/pdf", "cancelled", "high", "color", "1-42")
        # Cancel once the first page is done and the next one has reached the device.
        deadline = time.time() + 120
        first_page_bytes = None
        while True:
            values = job_attributes(server, "color", job)
            state = values.get("job-state", ["none"])[0]
            check(state not in TERMINAL, f"job {state} before it could be cancelled")
            if first_page_bytes is None and state == "processing" and \
                    int(values.get("job-impressions-completed", ["0"])[0]) >= 1:
                first_page_bytes = os.path.getsize(server.output("color", "cancelled", partial=True))
            if first_page_bytes is not None and \
                    os.path.getsize(server.output("color", "cancelled", partial=True)) > first_page_bytes:
                break
            check(time.time() < deadline, f"job {job} did not reach its second page within 120 s (state {state})")
            time.sleep(0.05)
        cancel_job(server, "color", job)
        state, reasons, _ = wait_job(server, "color", job)
        check(state == "canceled", f"job {state} ({reasons}), expected canceled")
        status, summary, err = decode(args.inkband, server.output("color", "cancelled"), "color-high")
        check(status == 0 and summary, f"the cancelled job's stream does not decode: {err}")
        check(1 <= summary["pageCount"] < 42, f"{summary['pageCount']} pages after cancelling")
        print(f"cancelled after {summary['pageCount']} pages; the stream decodes whole")
        # The printer takes the next job, and the cancelled one has given its
        # in-process renderer back: the next document renders in process too.
        check_printer_usable(args, server, "color", "after-cancel")
        with open(server.log) as f:
            renderers = re.findall(r"Rendering with (MuPDF in process|Ghostscript in process|the gs program)",
                                   f.read())
        check(len(renderers) == 2 and renderers[0] == renderers[1], f"renderers used: {renderers}")


def cancel_job(server, printer, job):
    body = f"""{{
  NAME "Cancel"
  OPERATION Cancel-Job
{OPERATION_HEADER}  ATTR integer job-id {job}
  STATUS successful-ok
}}
"""
    passed, _, text = ipptool(server, printer, body)
    check(passed, "Cancel-Job failed:\n" + text)


def check_printer_usable(args, server, printer, name):
    state, accepting = printer_state(server, printer)
    check(state == "idle" and accepting == "true", f"printer {state}, accepting {accepting}")
    document = make_small_pdf(server.dir)
    job = submit(server, printer, document, "application/pdf", name, "draft", "color")
    state, reasons, message = wait_job(server, printer, job)
    check(state == "completed", f"{name}: job {state} ({reasons}, {message})")
    check_stream(args.inkband, server.output(printer, name), "color-draft", 1)


def case_bad_input(args):
    with serving(args.app, args.workdir, {"color": "inkband-color"}) as server:
        pwg = make_pwg(server.dir, 1, 1, 300)
        with open(pwg, "rb") as f:
            good = f.read()

        def patched(offset, value):  # offset into the first page header
            data = bytearray(good)
            data[4 + offset:4 + offset + 4] = value.to_bytes(4, "big")
            return bytes(data)

        documents = {
            "truncated.pwg": good[: len(good) // 2],
            "trailing.pwg": good + random.Random(3).randbytes(1 << 20),  # no page header after the page
            "bad-depth.pwg": patched(384, 7),  # cupsBitsPerColor
            "huge-width.pwg": patched(372, 0xFFFFFFFF),
            "zero-width.pwg": patched(372, 0),
            "huge-height.pwg": patched(376, 0xFFFFFFFF),
            "no-bits.pwg": patched(388, 0),  # cupsBitsPerPixel
            "line-length.pwg": patched(392, 7),  # cupsBytesPerLine
            "no-resolution.pwg": patched(276, 0),  # HWResolution[0]
            "colour-space.pwg": patched(400, 99),
            "broken.pdf": b"%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 9 0 R >>\nendobj\ntrailer << /Root 1 0 R >>\n%%EOF\n",
            "no-pages.pdf": b"%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                            b"2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n",
        }
        for name, data in documents.items():
            with open(os.path.join(server.dir, name), "wb") as f:
                f.write(data)
        rows = [
            # document, format, job-state-reasons that say why, pages that reach the device
            ("truncated.pwg", "image/pwg-raster", {"document-format-error"}, 1),  # the started page ends whole
            ("trailing.pwg", "image/pwg-raster", {"document-format-error"}, 1),
            ("bad-depth.pwg", "image/pwg-raster", {"document-format-error"}, 0),
            ("huge-width.pwg", "image/pwg-raster", {"document-format-error"}, 0),
            ("zero-width.pwg", "image/pwg-raster", {"document-format-error"}, 0),
            ("huge-height.pwg", "image/pwg-raster", {"document-format-error"}, 0),
            ("no-bits.pwg", "image/pwg-raster", {"document-format-error"}, 0),
            ("line-length.pwg", "image/pwg-raster", {"document-format-error"}, 0),
            ("no-resolution.pwg", "image/pwg-raster", {"document-format-error"}, 0),
            ("colour-space.pwg", "image/pwg-raster", {"document-format-error"}, 0),
            ("broken.pdf", "application/pdf", {"document-format-error"}, 0),
            ("no-pages.pdf", "application/pdf", {"document-format-error"}, 0),
        ]
        for i, (name, fmt, why, pages) in enumerate(rows):
            job_name = f"bad{i}"
            document = os.path.join(server.dir, name)
            if name.startswith("truncated"):
                job = send_truncated(server, "color", document, fmt, job_name)
            else:
                job = submit(server, "color", document, fmt, job_name, "draft", "color")
            state, reasons, message = wait_job(server, "color", job)
            check(state == "aborted", f"{name}: job {state}, expected aborted")
            check(why & set(reasons) and message and message != "Job aborted.",
                  f"{name}: reasons {reasons}, message '{message}'")
            written = server.outputs("color", job_name)
            if pages:
                check_stream(args.inkband, server.output("color", job_name), "color-normal", pages)
            else:  # not even an empty file, nor one left half-named
                check(not server.outputs("color", job_name, partial=True), f"{name}: left {written}")
            check(server.state not in message, f"{name}: the message shows a spool path: {message}")
            print(f"{name}: aborted, {','.join(reasons)}: {message}")
            check_printer_usable(args, server, "color", f"next{i}")


def case_faults(args):
    # Requests broken on the wire: garbage, requests cut short, and uploads
    # the client abandons. None leaves a job reported completed or a file
    # under a job's name, and the printer prints the next job.
    with serving(args.app, args.workdir, {"color": "inkband-color"}) as server:
        pages = [open(make_pwg(server.dir, n, n, 300), "rb").read()[4:] for n in (1, 2, 3)]
        two_pages, three_pages = b"RaS2" + pages[0] + pages[1], b"RaS2" + b"".join(pages)
        with open(REAL_PDF, "rb") as f:
            pdf = f.read()
        noise = random.Random(7).randbytes(65536)
        pdf_head = lambda n: print_job_request(server, "color", n, "application/pdf")
        pwg_head = lambda n: print_job_request(server, "color", n, "image/pwg-raster")
        rows = [
            # name, data sent, Content-Length (None: the data's), chunked, body ended, the job's pages (None: no job, 0: no file)
            ("noise", lambda n: noise, None, False, True, None),
            ("cut-request", lambda n: pdf_head(n)[:50], None, False, True, None),
            ("short-request", lambda n: pdf_head(n)[:50], 4096, False, False, None),
            ("pdf-cut", lambda n: pdf_head(n) + pdf[:len(pdf) // 2], len(pdf_head("pdf-cut") + pdf), False, False, 0),
            ("pdf-cut-chunked", lambda n: pdf_head(n) + pdf[:len(pdf) // 2], None, True, False, 0),
            # A raster upload is spooled like any document: cut, none of it prints.
            ("pwg-cut", lambda n: pwg_head(n) + two_pages, len(pwg_head("pwg-cut") + three_pages), False, False, 0),
            ("pwg-cut-chunked", lambda n: pwg_head(n) + two_pages, None, True, False, 0),
        ]
        for i, (name, data, length, chunked, whole, pages_kept) in enumerate(rows):
            status = post_raw(server, "color", data(name), length, chunked, whole)
            check(status is None or " 400 " in status, f"{name}: answered {status}")
            if pages_kept is None:
                check_printer_usable(args, server, "color", f"after-{name}")
                check(name not in all_jobs(server, "color"), f"{name}: a job was made")
                outcome = f"no job ({status or 'connection closed'})"
            else:
                state, reasons, message = wait_job_named(server, "color", name)
                check(state == "aborted" and "document-format-error" in reasons and "upload ended" in message,
                      f"{name}: job {state} ({reasons}, {message})")
                if pages_kept:  # the pages that came, each whole
                    check_stream(args.inkband, server.output("color", name), "color-draft", pages_kept)
                else:
                    check(not server.outputs("color", name, partial=True), f"{name}: a cut document printed")
                check_printer_usable(args, server, "color", f"after-{name}")
                outcome = f"aborted: {message}"
            print(f"{name}: {outcome}; the next job printed")


def printer_settings(server, printer, color=None, quality=None):
    """Sets print-color-mode-default and print-quality-default when given; returns both."""
    if color:
        body = f"""{{
  NAME "Settings"
  OPERATION Set-Printer-Attributes
{OPERATION_HEADER}  GROUP printer-attributes-tag
  ATTR keyword print-color-mode-default {color}
  ATTR enum print-quality-default {QUALITY[quality]}
  STATUS successful-ok
}}
"""
        ok, _, text = ipptool(server, printer, body)
        check(ok, "Set-Printer-Attributes failed:\n" + text)
    body = f"""{{
  NAME "Settings"
  OPERATION Get-Printer-Attributes
{OPERATION_HEADER}  ATTR keyword requested-attributes print-color-mode-default,print-quality-default
  STATUS successful-ok
  DISPLAY print-color-mode-default
  DISPLAY print-quality-default
}}
"""
    ok, values, text = ipptool(server, printer, body)
    check(ok, "Get-Printer-Attributes failed:\n" + text)
    return values["print-color-mode-default"][0], values["print-quality-default"][0]


def case_restart(args):
    # The server killed (SIGKILL) while it prints, then started again on its
    # state folder: printers and settings come back, the job it was printing
    # ends aborted with the reason and no file, no unfinished job file stays,
    # and the jobs that waited print on their own.
    first = Server(args.app, args.workdir, {"color": "inkband-color"})
    try:
        settings = printer_settings(first, "color", "monochrome", "draft")
        check(settings == ("monochrome", "draft"), f"settings not taken: {settings}")
        # Copies make the job outlast the wait for the state file on a fast machine.
        job = submit(first, "color", REAL_PDF, "application/pdf", "interrupted", "high", "color", "1-12", copies=50)
        deadline = time.time() + 120
        while not first.outputs("color", "interrupted", partial=True):
            check(time.time() < deadline, "the job did not start printing within 120 s")
            time.sleep(0.1)
        # Once a job prints, the saved state says so: killed from now on, the
        # server must not print it again at its restart.
        state_file = os.path.join(first.state, "inkband-printer-app.state")
        with open(state_file) as f:
            saved = f.read()
        check(re.search(r'name="interrupted" [^\n]*state="5"', saved),
              "the job prints, but the saved state has it waiting (a restart would print it twice):\n" + saved)
        small = make_small_pdf(first.dir)
        waiting = [submit(first, "color", small, "application/pdf", f"waiting-{i}", "draft", "color") for i in (1, 2)]
        while True:  # the server saves its state on its own after a change
            with open(state_file) as f:
                saved = f.read()
            if all(f'name="waiting-{i}"' in saved for i in (1, 2)) and re.search(r'name="interrupted" [^\n]*state="5"', saved):
                break
            check(time.time() < deadline, "the state file did not list the jobs within 120 s:\n" + saved)
            time.sleep(0.1)
        first.proc.kill()
        first.proc.wait()
        first.stderr.close()
        # A job file the saved state knows nothing of (saved before the job started).
        stale = os.path.join(first.out["color"], "job-0099-unsaved.prn.part")
        open(stale, "wb").close()
    except BaseException:
        first.stop(keep=True)
        raise
    with serving(args.app, args.workdir, {"color": "inkband-color"}, folder=first.dir) as server:
        check(printer_names(server) == {"color"}, f"printers after the restart: {printer_names(server)}")
        check(printer_settings(server, "color") == settings, f"settings {printer_settings(server, 'color')}, "
              f"before the restart {settings}")
        state, reasons, interrupted = wait_job(server, "color", job)
        check(state == "aborted" and "restart" in interrupted, f"the interrupted job: {state} ({reasons}, {interrupted})")
        check(not server.outputs("color", "interrupted", partial=True), "the interrupted job left a file")
        check(not os.path.exists(stale), "an unfinished job file outlived the restart")
        for i, waited in enumerate(waiting, 1):
            state, reasons, message = wait_job(server, "color", waited)
            check(state == "completed", f"waiting-{i}: {state} ({reasons}, {message})")
            check_stream(args.inkband, server.output("color", f"waiting-{i}"), "color-draft", 1)
        check_printer_usable(args, server, "color", "after-restart")
        print(f"after SIGKILL: printer and settings {settings} restored; the printing job aborted ({interrupted}); "
              f"{len(waiting)} waiting jobs printed without a new one")


def case_disk_full(args):
    # The output folder on a file system too small for the job: the job ends
    # aborted saying the disk is full, no file of it is left, and the next
    # job that fits prints.
    with serving(args.app, args.workdir, {"full": "inkband-color"}) as server:
        folder = server.out["full"]
        mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m,mode=0755", "tmpfs", folder],
                               capture_output=True, text=True)
        if mount.returncode != 0:
            print(f"skipped: cannot mount a 1 MB file system on the output folder "
                  f"({mount.stderr.strip() or 'mount failed'}); needs root")
            return
        try:
            job = submit(server, "full", REAL_PDF, "application/pdf", "too-big", "high", "color", "1-3")
            state, reasons, message = wait_job(server, "full", job)
            check(state == "aborted" and "No space left on device" in message and "full" in message,
                  f"job {state} ({reasons}, {message})")
            left = os.listdir(folder)
            check(not left, f"files left in the full folder: {left}")
            check_printer_usable(args, server, "full", "fits")
            print(f"full disk: aborted ({message}); no file left; the next job printed")
        finally:
            subprocess.run(["umount", "-l", folder], capture_output=True)


CREATE_PRINTER = """{
  NAME "Create-Printer $name"
  OPERATION Create-Printer
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri system-uri $uri
  ATTR name requesting-user-name tester
  ATTR keyword printer-service-type print
  ATTR keyword smi55357-driver inkband-color
  ATTR uri smi55357-device-uri $device
  GROUP printer-attributes-tag
  ATTR name printer-name $name
  STATUS successful-ok
}
"""


def create_printer(server, name, device, uri=None, prefix=()):
    """IPP Create-Printer; returns (accepted, ipptool output)."""
    body = CREATE_PRINTER.replace("$name", name).replace("$device", device)
    ok, _, text = ipptool(server, None, body, uri=uri or server.system_uri(), timeout=60, prefix=prefix)
    return ok, text


def printer_names(server):
    run = server.subcommand("printers")
    check(run.returncode == 0, f"'printers' failed: {run.stderr}")
    return set(run.stdout.split())


def case_devices(args):
    # Printers reach only the devices -o allowed-devices names: file: only as
    # a folder below an allowed output folder, whichever way they are added.
    with serving(args.app, args.workdir, {"color": "inkband-color"}) as server:
        outside = os.path.join(server.dir, "outside")
        os.mkdir(outside)
        decoy = os.path.join(server.dir, "decoy")
        with open(decoy, "w") as f:
            f.write("decoy\n")
        os.symlink(outside, os.path.join(server.allowed, "link-out"))
        with open(os.path.join(server.allowed, "plain"), "w") as f:
            f.write("not a folder\n")
        os.mkdir(os.path.join(server.allowed, "new"))
        rows = [
            # name, device URI, accepted
            ("decoy", f"file://{decoy}", False),
            ("outside", f"file://{outside}", False),
            ("dotdot", f"file://{server.allowed}/../outside", False),
            ("link", f"file://{server.allowed}/link-out", False),
            ("plain", f"file://{server.allowed}/plain", False),
            ("state", f"file://{server.state}", False),
            ("new", f"file://{server.allowed}/new", True),
        ]
        for way in ("ipp", "socket"):
            for name, device, accepted in rows:
                printer = f"{way}-{name}"
                if way == "ipp":
                    added, text = create_printer(server, printer, device)
                else:
                    run = server.subcommand("add", "-d", printer, "-m", "inkband-color", "-v", device)
                    added, text = run.returncode == 0, run.stdout + run.stderr
                check(added == accepted, f"{way} {device}: added {added}, expected {accepted}:\n{text}")
                check((printer in printer_names(server)) == accepted, f"{way} {device}: printer list wrong")
            print(f"{way}: {sum(r[2] for r in rows)} of {len(rows)} devices accepted")
        # A printer needs a name, however it is added.
        device = f"file://{server.allowed}/new"
        body = CREATE_PRINTER.replace("printer-name $name", 'printer-name ""').replace("$name", "empty")
        added, _, text = ipptool(server, None, body.replace("$device", device), uri=server.system_uri(), timeout=60)
        check(not added, f"ipp: empty name added:\n{text}")
        run = server.subcommand("add", "-d", "", "-m", "inkband-color", "-v", device)
        check(run.returncode != 0 and "Printer names must start with a letter" in run.stderr,
              f"add -d '': exit {run.returncode}: {run.stdout}{run.stderr}")
        listed = server.subcommand("printers").stdout.splitlines()
        check("" not in listed, f"a printer with an empty name was added: {listed}")
        with open(decoy) as f:
            check(f.read() == "decoy\n", "the decoy file changed")
        # A document in the printer's own format goes to a job file in the
        # folder, like any other job.
        server.out["ipp-new"] = os.path.join(server.allowed, "new")
        stream = os.path.join(server.dir, "raw.prn")
        with open(stream, "wb") as f:
            f.write(b"\x1b@raw bytes")
        job = submit(server, "ipp-new", stream, "application/vnd.inkband", "raw")
        state, reasons, message = wait_job(server, "ipp-new", job)
        check(state == "completed", f"raw: job {state} ({reasons}, {message})")
        with open(server.output("ipp-new", "raw"), "rb") as f:
            check(f.read() == b"\x1b@raw bytes", "the raw job's file differs")


def case_same_name(args):
    # Jobs of one name each get their own file; a very long name and a
    # requested-attributes list of a thousand values are no trouble.
    with serving(args.app, args.workdir, {"color": "inkband-color"}) as server:
        document = make_small_pdf(server.dir)
        jobs = [submit(server, "color", document, "application/pdf", "same", "draft", "color") for _ in range(3)]
        long_name = "x" * 300
        jobs.append(submit(server, "color", document, "application/pdf", long_name, "draft", "color"))
        for job in jobs:
            state, reasons, message = wait_job(server, "color", job)
            check(state == "completed", f"job {job}: {state} ({reasons}, {message})")
        files = server.outputs("color", "same")
        check(len(files) == 3, f"three jobs called 'same' left {files}")
        for path in files:
            check_stream(args.inkband, path, "color-draft", 1)
        check(len(server.outputs("color", "x" * 64)) == 1, "the long-named job's file is missing")
        check(printer_state(server, "color") == ("idle", "true"), "the printer is not idle after a long job name")
        body = f"""{{
  NAME "Many requested-attributes"
  OPERATION Get-Printer-Attributes
{OPERATION_HEADER}  ATTR keyword requested-attributes {",".join(["all"] * 1000)}
  STATUS successful-ok
}}
"""
        started = time.time()
        passed, _, text = ipptool(server, "color", body, timeout=120)
        took = time.time() - started
        check(passed, "Get-Printer-Attributes with 1000 values failed:\n" + text)
        check(took < 10, f"Get-Printer-Attributes with 1000 values took {took:.1f} s")
        print(f"3 jobs called 'same' -> {[os.path.basename(p) for p in files]}; 1000 requested-attributes "
              f"answered in {took:.2f} s")


def printer_operation(server, printer, operation):
    """A printer operation without attributes (Pause-Printer, Resume-Printer, ...)."""
    body = f"""{{
  NAME "{operation}"
  OPERATION {operation}
{OPERATION_HEADER}  STATUS successful-ok
}}
"""
    passed, _, text = ipptool(server, printer, body)
    check(passed, f"{operation} failed:\n{text}")


def run_clients(client, count, errors):
    """Runs client(0) .. client(count - 1) at once; fails with the errors they noted."""
    threads = [threading.Thread(target=client, args=(n,)) for n in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    check(not errors, "; ".join(errors))


def case_one_at_a_time(args):
    # Four clients at once to one printer: each job's stream is the stream of
    # the same job printed alone. Jobs that wait start oldest first.
    with serving(args.app, args.workdir, {"p": "inkband-color"}) as server:
        pwg = make_pwg(server.dir, 1, 2, 300)
        # name: document, format, page-ranges, pages
        kinds = {"pdf3": (REAL_PDF, "application/pdf", "1-3", 3), "pdf2": (REAL_PDF, "application/pdf", "4-5", 2),
                 "pwg2": (pwg, "image/pwg-raster", None, 2)}
        alone = {}
        for kind, (doc, fmt, pages, count) in kinds.items():
            job = submit(server, "p", doc, fmt, f"alone-{kind}", "draft", "color", pages)
            state, reasons, message = wait_job(server, "p", job)
            check(state == "completed", f"alone-{kind}: job {state} ({reasons}, {message})")
            path = server.output("p", f"alone-{kind}")
            check_stream(args.inkband, path, "color-draft", count)
            with open(path, "rb") as f:
                alone[kind] = f.read()

        results, errors = {}, []

        def client(number):
            try:
                for round_, kind in enumerate(("pdf3", "pwg2", "pdf2")):
                    doc, fmt, pages, _ = kinds[kind]
                    name = f"c{number}-{round_}-{kind}"
                    # A raster upload to a busy printer waits, never refused as busy.
                    job = submit(server, "p", doc, fmt, name, "draft", "color", pages)
                    results[name] = (kind, wait_job(server, "p", job, timeout=300))
            except Failure as e:
                errors.append(str(e))

        run_clients(client, 4, errors)
        check(server.proc.poll() is None, "the server died under four clients")
        for name, (kind, (state, reasons, message)) in sorted(results.items()):
            check(state == "completed", f"{name}: job {state} ({reasons}, {message})")
            with open(server.output("p", name), "rb") as f:
                data = f.read()
            check(data == alone[kind], f"{name}: {len(data)} bytes, {len(alone[kind])} when printed alone")
        # A raster upload that waited leaves no aborted job behind.
        listed = all_jobs(server, "p")
        check(len(listed) == len(results) + len(alone) and all(st == "completed" for _, st in listed.values()),
              f"jobs listed besides the ones sent, or not completed: {listed}")
        print(f"{len(results)} jobs from 4 clients, each equal to its job printed alone; no other job listed")

        # Jobs sent while the printer is paused start in the order they came.
        printer_operation(server, "p", "Pause-Printer")
        small = make_small_pdf(server.dir)
        jobs = [submit(server, "p", small, "application/pdf", f"queued-{i}", "draft", "color") for i in range(6)]
        # A waiting job is cancelled for good: it never prints.
        body = f"""{{
  NAME "Cancel"
  OPERATION Cancel-Job
{OPERATION_HEADER}  ATTR integer job-id {jobs[2]}
  STATUS successful-ok
}}
"""
        passed, _, text = ipptool(server, "p", body)
        check(passed, "Cancel-Job of a waiting job failed:\n" + text)
        printer_operation(server, "p", "Resume-Printer")
        for i, job in enumerate(jobs):
            state, reasons, message = wait_job(server, "p", job)
            expected = "canceled" if i == 2 else "completed"
            check(state == expected, f"job {job}: {state} ({reasons}, {message}), expected {expected}")
        check(not server.outputs("p", "queued-2"), "the cancelled waiting job printed")
        ended = [os.stat(server.output("p", f"queued-{i}")).st_mtime_ns for i in (0, 1, 3, 4, 5)]
        check(ended == sorted(ended), f"queued jobs ended out of order: {ended}")
        print("5 queued jobs printed oldest first, the cancelled one not at all")


# The ipptool files the server answers, each with the -V version it runs at.
# Skipped files need what PAPPL 1.3 does not offer; the reason is printed.
NO_SET_JOB = "PAPPL 1.3 has no Set-Job-Attributes"
CONFORMANCE = [
    ("ipp-1.1.test", "1.1", None), ("ipp-2.0.test", "2.0", None),
    ("ipp-2.1.test", "2.1", NO_SET_JOB + " (job-settable-attributes-supported) and no ippget-event-life"),
    ("ipp-2.2.test", "2.2", NO_SET_JOB + " (job-settable-attributes-supported) and no ippget-event-life"),
    ("ipp-everywhere.test", "2.0", None),
    ("get-job-attributes.test", "2.0", None), ("get-jobs.test", "2.0", None),
    ("get-completed-jobs.test", "2.0", None), ("cancel-current-job.test", "2.0", None),
    ("create-job.test", "2.0", None),
    ("create-job-timeout.test", "2.0", "PAPPL 1.3 refuses job-sheets, which its Create-Job sends"),
    ("print-job-hold.test", "2.0", None),
    ("set-attrs-hold.test", "2.0", NO_SET_JOB + ", which it changes job-hold-until with"),
    ("validate-job.test", "2.0", None),
]


def make_samples(folder):
    """The documents the ipptool files name, made here: letter and A4 PDF
    and PostScript, colour and grey JPEG, and ../data/testprint.ps."""
    def gs(device, output, size, body):
        subprocess.run(["gs", "-q", "-dSAFER", f"-sDEVICE={device}", f"-sPAPERSIZE={size}", "-dFIXEDMEDIA",
                        "-o", output, "-c", body], check=True, capture_output=True, timeout=60)
    page = ("/Helvetica findfont 24 scalefont setfont 72 600 moveto (inkband) show "
            "1 0 0 setrgbcolor 72 72 144 144 rectfill showpage")
    for size in ("a4", "letter"):
        gs("pdfwrite", os.path.join(folder, f"document-{size}.pdf"), size, page)
        gs("ps2write", os.path.join(folder, f"document-{size}.ps"), size, page)
    data = os.path.join(os.path.dirname(folder), "data")
    os.makedirs(data, exist_ok=True)
    shutil.copy(os.path.join(folder, "document-letter.ps"), os.path.join(data, "testprint.ps"))
    for name, device in (("color.jpg", "jpeg"), ("gray.jpg", "jpeggray")):
        subprocess.run(["gs", "-q", "-dSAFER", f"-sDEVICE={device}", "-r50", "-dDEVICEWIDTHPOINTS=288",
                        "-dDEVICEHEIGHTPOINTS=432", "-o", os.path.join(folder, name), "-c",
                        "0 0.5 1 setrgbcolor 36 36 216 360 rectfill showpage"],
                       check=True, capture_output=True, timeout=60)


def case_conformance(args):
    # CUPS's ipptool files against one printer, samples made by the test.
    with serving(args.app, args.workdir, {"color": "inkband-color"}) as server:
        folder = os.path.join(server.dir, "ipptool")
        os.makedirs(folder)
        copy_ipptool_files(folder)
        make_samples(folder)
        document = os.path.join(folder, "document-letter.pdf")
        wait_up_time(server, "color")
        failed = []
        for name, version, skip in CONFORMANCE:
            if skip:
                print(f"{name}: skipped ({skip})")
                continue
            uri = server.uri("color")
            if name == "get-job-attributes.test":
                uri += f"/{submit(server, 'color', document, 'application/pdf', 'for-get-job', 'draft')}"
            run = subprocess.run(["ipptool", "-V", version, "-tf", document, uri, name], cwd=folder,
                                 capture_output=True, text=True, timeout=600)
            results = re.findall(r"\[(PASS|FAIL|SKIP)\]", run.stdout)
            passed = run.returncode == 0 and "FAIL" not in results
            print(f"{name}: {'passed' if passed else 'FAILED'} ({results.count('PASS')} passed, "
                  f"{results.count('FAIL')} failed, {results.count('SKIP')} skipped)")
            if not passed:
                failed.append(name)
                print(run.stdout[-4000:])
        check(not failed, "ipptool files failed: " + ", ".join(failed))


def make_urf(path, width, height, dpi):
    """An Apple raster (image/urf) page in sRGB: a blue band on white."""
    with open(path, "wb") as f:
        f.write(b"UNIRAST\0" + (1).to_bytes(4, "big"))
        # bits per pixel, colour space (1 = sRGB), duplex, quality, reserved, width, height, dpi, reserved
        f.write(bytes([24, 1, 1, 4]) + bytes(8) + width.to_bytes(4, "big") + height.to_bytes(4, "big") +
                dpi.to_bytes(4, "big") + bytes(8))
        for y in range(height):
            pixel = bytes([0, 0, 255]) if height // 4 <= y < height // 2 else bytes([255, 255, 255])
            line = bytearray([0])  # the line once
            for x in range(0, width, 128):
                line += bytes([min(128, width - x) - 1]) + pixel  # a run of one pixel
            f.write(line)


FORMAT_REFUSALS = [
    # operation, declared format, document bytes
    ("Print-Job", "text/plain", b"plain text\n"),
    ("Print-Job", "application/octet-stream", b"plain text, not typed by its bytes\n"),
    ("Print-Job", "image/gif", b"GIF89a\x01\x00\x01\x00\x00\x00\x00;"),
    ("Validate-Job", "image/gif", None),
    ("Validate-Job", "text/plain", None),
]


def case_formats(args):
    # Every advertised format prints and decodes; others are refused when sent.
    with serving(args.app, args.workdir, {"color": "inkband-color"}) as server:
        pdf = make_small_pdf(server.dir)
        docs = {"application/pdf": pdf, "image/pwg-raster": make_pwg(server.dir, 1, 1, 300)}
        docs["application/postscript"] = os.path.join(server.dir, "small.ps")
        subprocess.run(["gs", "-q", "-dSAFER", "-sDEVICE=ps2write", "-o", docs["application/postscript"], pdf],
                       check=True, capture_output=True, timeout=60)
        for fmt, device, ext in (("image/jpeg", "jpeg", "jpg"), ("image/png", "png16m", "png"),
                                 ("image/tiff", "tiff24nc", "tif")):
            docs[fmt] = os.path.join(server.dir, f"page.{ext}")
            subprocess.run(["gs", "-q", "-dSAFER", f"-sDEVICE={device}", "-r50", "-o", docs[fmt], pdf],
                           check=True, capture_output=True, timeout=60)
        docs["image/urf"] = os.path.join(server.dir, "page.urf")
        make_urf(docs["image/urf"], 600, 300, 300)

        body = f"""{{
  NAME "Formats"
  OPERATION Get-Printer-Attributes
{OPERATION_HEADER}  ATTR keyword requested-attributes document-format-supported
  STATUS successful-ok
  DISPLAY document-format-supported
}}
"""
        passed, values, text = ipptool(server, "color", body)
        check(passed, "Get-Printer-Attributes failed:\n" + text)
        advertised = set(values["document-format-supported"][0].split(","))
        printable = set(docs) | {"application/vnd.inkband"}
        check(advertised == printable | {"application/octet-stream"},
              f"document-format-supported is {sorted(advertised)}, the printable formats {sorted(printable)}")

        for fmt, doc in docs.items():
            name = "fmt-" + fmt.replace("/", "-")
            job = submit(server, "color", doc, fmt, name, "draft", "color")
            state, reasons, message = wait_job(server, "color", job)
            check(state == "completed", f"{fmt}: job {state} ({reasons}, {message})")
            summary = check_stream(args.inkband, server.output("color", name), "color-draft", 1)
            print(f"{fmt}: printed, {summary['bytes']} stream bytes decode to 1 page")

        for operation, fmt, data in FORMAT_REFUSALS:
            document = ""
            if data is not None:
                path = os.path.join(server.dir, f"refused-{time.time_ns()}")
                with open(path, "wb") as f:
                    f.write(data)
                document = f"FILE {path}"
            body = f"""{{
  NAME "{operation} {fmt}"
  OPERATION {operation}
{OPERATION_HEADER}  ATTR mimeMediaType document-format {fmt}
  {document}
  STATUS client-error-document-format-not-supported
  EXPECT document-format IN-GROUP unsupported-attributes-tag
}}
"""
            passed, _, text = ipptool(server, "color", body)
            check(passed, f"{operation} of {fmt} was not refused:\n{text}")
        body = f"""{{
  NAME "Jobs"
  OPERATION Get-Jobs
{OPERATION_HEADER}  ATTR keyword which-jobs all
  STATUS successful-ok
  DISPLAY job-id
}}
"""
        passed, values, text = ipptool(server, "color", body)
        check(passed and len(values.get("job-id", [])) == len(docs), f"refused documents left jobs:\n{text}")
        print(f"{len(FORMAT_REFUSALS)} unprintable documents refused, no job left behind")


def case_images(args):
    # Images print through the application's own inputs, as `inkband print`
    # reads them: placed on the paper, and refused when they are damaged.
    with serving(args.app, args.workdir, {"color": "inkband-color"}) as server:
        pdf = make_small_pdf(server.dir)
        images = {}
        for ext, device in (("jpg", "jpeg"), ("png", "png16m"), ("tif", "tiff24nc")):
            images[ext] = os.path.join(server.dir, f"page.{ext}")
            subprocess.run(["gs", "-q", "-dSAFER", f"-sDEVICE={device}", "-r50", "-o", images[ext], pdf],
                           check=True, capture_output=True, timeout=60)
        with open(images["jpg"], "rb") as f:
            whole = f.read()
        images["cut.jpg"] = os.path.join(server.dir, "cut.jpg")
        with open(images["cut.jpg"], "wb") as f:
            f.write(whole[: len(whole) * 2 // 3])
        cut = subprocess.run([args.inkband, "print", images["cut.jpg"], "-q", "-o", os.path.join(server.dir, "x.prn")],
                             capture_output=True, text=True, timeout=60)
        check(cut.returncode != 0, "inkband print took the truncated JPEG")
        rows = [
            # job name, image, format, job state, reason
            ("jpeg", "jpg", "image/jpeg", "completed", None),
            ("png", "png", "image/png", "completed", None),
            ("tiff", "tif", "image/tiff", "completed", None),
            ("cut-jpeg", "cut.jpg", "image/jpeg", "aborted", "document-format-error"),
        ]
        for name, image, fmt, expected, reason in rows:
            job = submit(server, "color", images[image], fmt, name, "draft", "color")
            state, reasons, message = wait_job(server, "color", job)
            check(state == expected and (reason is None or reason in reasons),
                  f"{name}: job {state} ({reasons}, {message}), expected {expected}")
            if expected == "completed":
                check_stream(args.inkband, server.output("color", name), "color-draft", 1)
            else:
                check(message and message != "Job aborted." and "spool" not in message,
                      f"{name}: message '{message}'")
            print(f"{name}: {state}" + (f", {message}" if message else ""))
        # The program's own submit, which sends a TIFF untyped: the bytes tell.
        submitted = os.path.join(server.dir, "submitted.tif")
        shutil.copy(images["tif"], submitted)
        run = server.subcommand("submit", "-d", "color", submitted)
        check(run.returncode == 0, f"submit failed: {run.stdout}{run.stderr}")
        state, reasons, message = wait_job_named(server, "color", "submitted.tif")
        check(state == "completed", f"submitted TIFF: job {state} ({reasons}, {message})")
        check_stream(args.inkband, server.output("color", "submitted.tif"), "color-normal", 1)
        print("submitted TIFF: completed")
        check_print_scaling(args, server)


def phone_photo(folder):
    """A 3 x 2 inch gray JPEG at 100 dpi (JFIF), stored on its side as phones
    store a portrait shot: Exif orientation 6, to be turned a quarter
    clockwise. Black in the stored top-left 1 x 0.5 inch, so upright the
    2 x 3 inch picture is black in its top-right 0.5 x 1 inch."""
    stored = os.path.join(folder, "stored.jpg")
    subprocess.run(["gs", "-q", "-dSAFER", "-sDEVICE=jpeggray", "-r100", "-o", stored, "-c",
                    "<< /PageSize [216 144] >> setpagedevice 0 setgray 0 108 72 36 rectfill showpage"],
                   check=True, capture_output=True, timeout=60)
    with open(stored, "rb") as f:
        data = f.read()
    entry = struct.pack(">HHIHH", 0x0112, 3, 1, 6, 0)
    app1 = b"Exif\0\0MM\0\x2a" + struct.pack(">IH", 8, 1) + entry + struct.pack(">I", 0)
    after_jfif = 4 + struct.unpack(">H", data[4:6])[0]
    photo = os.path.join(folder, "phone.jpg")
    with open(photo, "wb") as f:
        f.write(data[:after_jfif] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + data[after_jfif:])
    return photo


def check_print_scaling(args, server):
    # print-scaling as IPP means it, on the upright picture at its own
    # resolution: on Letter at 300 dpi (a printable area of 2475 x 3225
    # dots) its own size is 600 x 900 dots, centred at 937,1162; fit makes
    # it 3225 dots high. The ink box is the black corner, give or take the
    # JPEG's ringing.
    values = printer_values(server, "color", "print-scaling-supported,print-scaling-default")
    check(sorted(values.get("print-scaling-supported", [])) == ["auto", "auto-fit", "fill", "fit", "none"],
          f"print-scaling-supported: {values}")
    check(values.get("print-scaling-default") == ["auto"], f"print-scaling-default: {values}")
    photo = phone_photo(server.dir)
    rows = [
        # print-scaling, ink box (left, top, width, height), tolerance
        ("none", (937 + 450, 1162, 150, 300), 30),
        ("auto", (937 + 450, 1162, 150, 300), 30),
        ("auto-fit", (937 + 450, 1162, 150, 300), 30),
        ("fit", ((2475 - 2150) // 2 + 1612, 0, 537, 1075), 80),
    ]
    for scaling, want, slack in rows:
        name = f"scaling-{scaling}"
        job = submit(server, "color", photo, "image/jpeg", name, "draft", "color", scaling=scaling)
        state, reasons, message = wait_job(server, "color", job)
        check(state == "completed", f"{name}: job {state} ({reasons}, {message})")
        summary = check_stream(args.inkband, server.output("color", name), "color-draft", 1)
        ink = summary["pages"][0]["ink"]
        got = (ink["left"], ink["top"], ink["width"], ink["height"])
        check(all(abs(g - w) <= slack for g, w in zip(got, want)), f"{name}: ink at {got}, expected {want}")
        print(f"{name}: ink {got}")


def case_bounds(args):
    # Each bound of -o ends a runaway job aborted, naming the bound; the
    # pages that went out are whole. Bad values stop the server at start.
    rows = [
        # server option, page-ranges, message part, pages that reach the device
        ("max-job-pages=1", "1-3", "limit of 1 page (max-job-pages)", 1),
        ("max-job-bytes=1000", "1-3", "limit of 1000 bytes (max-job-bytes)", 1),
        ("max-page-seconds=0.001", "1-1", "processor seconds (max-page-seconds)", None),
    ]
    for option, pages, part, count in rows:
        with serving(args.app, args.workdir, {"color": "inkband-color"}, options=[option]) as server:
            job = submit(server, "color", REAL_PDF, "application/pdf", "runaway", "draft", "color", pages)
            state, reasons, message = wait_job(server, "color", job)
            check(state == "aborted" and "aborted-by-system" in reasons and part in message,
                  f"{option}: job {state} ({reasons}, {message})")
            if count is not None:
                check_stream(args.inkband, server.output("color", "runaway"), "color-draft", count)
            print(f"{option}: aborted: {message}")
    folder = tempfile.mkdtemp(prefix="bounds-", dir=args.workdir)
    for option in ("max-job-pages=-1", "max-job-bytes=1.5", "max-page-seconds=soon"):
        run = subprocess.run([args.app, "server", "-o", option, "-o", f"state-directory={folder}/state",
                              "-o", f"server-port={free_port()}"], capture_output=True, text=True, timeout=30)
        name = option.split("=")[0]
        check(run.returncode != 0 and f"bad '{name}' value" in run.stderr,
              f"{option}: exit {run.returncode}, {run.stderr.strip()}")
        print(f"{option}: refused: {run.stderr.strip()}")
    shutil.rmtree(folder, ignore_errors=True)


def endless_pdf(path, depth=30, pages=1):
    """A PDF whose pages' drawing never ends: each of depth nested forms
    draws the next twice, 2^depth squares in all."""
    # Objects 1 to 4: catalog, pages, page, page content; 5 on: the forms, then the other pages.
    page = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
            "/Resources << /XObject << /F 5 0 R >> >> >>")
    kids = " ".join(f"{n} 0 R" for n in [3] + list(range(5 + depth, 4 + depth + pages)))
    dicts = ["<< /Type /Catalog /Pages 2 0 R >>", f"<< /Type /Pages /Kids [{kids}] /Count {pages} >>", page, None]
    streams = {4: ("", "/F Do")}
    for level in range(depth):
        number = 5 + level
        last = level + 1 == depth
        resources = "" if last else f"/Resources << /XObject << /F {number + 1} 0 R >> >> "
        streams[number] = ("/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + resources,
                           "0 0 1 rg 10 10 500 700 re f" if last else "/F Do /F Do")
        dicts.append(None)
    dicts += [page] * (pages - 1)
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, text in enumerate(dicts, start=1):
        offsets.append(len(out))
        if number in streams:
            entries, data = streams[number]
            out += f"{number} 0 obj << {entries}/Length {len(data)} >>\nstream\n{data}\nendstream\nendobj\n".encode()
        else:
            out += f"{number} 0 obj {text}\nendobj\n".encode()
    xref = len(out)
    out += f"xref\n0 {len(dicts) + 1}\n0000000000 65535 f \n".encode()
    for offset in offsets:
        out += f"{offset:010d} 00000 n \n".encode()
    out += f"trailer << /Size {len(dicts) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    with open(path, "wb") as f:
        f.write(out)


def endless_documents(folder):
    """(job name, path, format) of PostScript that loops, a PDF page that never
    ends, and three such pages, which page threads render side by side."""
    looping = os.path.join(folder, "loop.ps")
    with open(looping, "w") as f:
        f.write("%!PS\n{} loop\nshowpage\n")
    drawing = os.path.join(folder, "endless.pdf")
    endless_pdf(drawing)
    drawings = os.path.join(folder, "endless3.pdf")
    endless_pdf(drawings, pages=3)
    return (("loop", looping, "application/postscript"), ("endless", drawing, "application/pdf"),
            ("endless3", drawings, "application/pdf"))


def case_cancel_endless(args):
    # Cancel-Job ends a job within 2 s even inside a page that never ends,
    # and so does the processor bound.
    with serving(args.app, args.workdir, {"color": "inkband-color"}) as server:
        for name, document, fmt in endless_documents(server.dir):
            job = submit(server, "color", document, fmt, name, "normal", "color")
            deadline = time.time() + 60
            while job_attributes(server, "color", job).get("job-state", ["none"])[0] != "processing":
                check(time.time() < deadline, f"{name}: job {job} did not start within 60 s")
                time.sleep(0.1)
            asked = time.time()
            cancel_job(server, "color", job)
            state, reasons, _ = wait_job(server, "color", job, timeout=30)
            took = time.time() - asked
            check(state == "canceled" and took <= 2.0, f"{name}: job {state} after {took:.1f} s ({reasons})")
            print(f"{fmt} that never ends: canceled {took:.2f} s after Cancel-Job")
            check_printer_usable(args, server, "color", f"after-{name}")
    # The processor bound stops the same pages by itself, the gs program's time counted.
    with serving(args.app, args.workdir, {"color": "inkband-color"}, options=["max-page-seconds=1"]) as server:
        for name, document, fmt in endless_documents(server.dir):
            job = submit(server, "color", document, fmt, name, "normal", "color")
            state, reasons, message = wait_job(server, "color", job, timeout=60)
            check(state == "aborted" and "aborted-by-system" in reasons and "(max-page-seconds)" in message,
                  f"{name}: job {state} ({reasons}, {message})")
            print(f"{fmt} that never ends with max-page-seconds=1: aborted: {message}")


def case_profile(args):
    # -o profile-dir: the operator's profile for a preset changes its colour
    # (here the photo profile stands in for color-normal's).
    folder = os.path.join(args.workdir, "profiles")
    os.makedirs(folder, exist_ok=True)
    shutil.copy(os.path.join(args.profiles, "photo.icc"), os.path.join(folder, "color-normal.icc"))
    streams = {}
    for name, options in (("built-in", ()), ("operator's", (f"profile-dir={folder}",))):
        with serving(args.app, args.workdir, {"color": "inkband-color"}, options=options) as server:
            job = submit(server, "color", make_small_pdf(server.dir), "application/pdf", "profile", "normal", "color")
            state, reasons, message = wait_job(server, "color", job)
            check(state == "completed", f"{name} profile: job {state} ({reasons}, {message})")
            check_stream(args.inkband, server.output("color", "profile"), "color-normal", 1)
            with open(server.output("color", "profile"), "rb") as f:
                streams[name] = f.read()
    check(streams["built-in"] != streams["operator's"], "the operator's profile changed nothing")
    print("profile-dir: the operator's color-normal.icc prints differently from the built-in one")


def case_instances(args):
    # Two servers with their own state folders run side by side, each with
    # an owner-only control socket; shutting one down leaves the other.
    first = Server(args.app, args.workdir, {"one": "inkband-mono"})
    second = None
    ok = False
    try:
        second = Server(args.app, args.workdir, {"two": "inkband-color"})
        for server, printer in ((first, "one"), (second, "two")):
            mode = stat.S_IMODE(os.stat(server.socket).st_mode)
            check(mode == 0o600, f"control socket {server.socket} has mode {mode:o}")
            check(printer_names(server) == {printer}, f"{server.state} lists {printer_names(server)}")
        started = time.time()
        run = first.subcommand("shutdown")
        check(run.returncode == 0, f"'shutdown' failed: {run.stderr}")
        try:
            first.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            raise Failure("the first server did not stop within 15 s of 'shutdown'")
        took = time.time() - started
        check(not os.path.exists(first.socket), "the stopped server left its control socket")
        check(printer_state(second, "two")[0] == "idle", "the second server stopped answering")
        # A second server on a state folder in use does not start.
        run = subprocess.run([args.app, "server", "-o", f"state-directory={second.state}",
                              "-o", f"server-port={free_port()}", "-o", "log-file=-"],
                             capture_output=True, text=True, timeout=30, env=second.env)
        check(run.returncode != 0 and "another server" in run.stderr, f"a second server started: {run.stderr}")
        print(f"two servers side by side; 'shutdown' stopped the first in {took:.1f} s")
        ok = True
    finally:
        first.stop(keep=not ok)
        if second:
            check(second.stop(keep=not ok), "the second server died during the run")


@contextlib.contextmanager
def network_namespaces():
    """Two network namespaces of this test joined by a veth pair: the
    server's (SERVER_ADDRESS) and a client's; removed afterwards, whatever
    happened. Yields (server namespace, client namespace), or None where
    namespaces cannot be made (not root)."""
    tag = f"ibsa{os.getpid()}"
    made = []
    try:
        for name in (tag + "s", tag + "c"):
            if subprocess.run(["ip", "netns", "add", name], capture_output=True).returncode != 0:
                yield None
                return
            made.append(name)
        server_ns, client_ns = made
        for command in (["ip", "link", "add", "ib0", "netns", server_ns, "type", "veth", "peer", "name", "ib1",
                         "netns", client_ns],
                        ["ip", "-n", server_ns, "addr", "add", SERVER_ADDRESS + "/24", "dev", "ib0"],
                        ["ip", "-n", client_ns, "addr", "add", CLIENT_ADDRESS + "/24", "dev", "ib1"],
                        ["ip", "-n", server_ns, "link", "set", "ib0", "up"],
                        ["ip", "-n", server_ns, "link", "set", "lo", "up"],
                        ["ip", "-n", client_ns, "link", "set", "ib1", "up"],
                        ["ip", "-n", client_ns, "link", "set", "lo", "up"]):
            run = subprocess.run(command, capture_output=True, text=True)
            check(run.returncode == 0, f"{' '.join(command)}: {run.stderr}")
        yield server_ns, client_ns
    finally:
        for name in made:
            subprocess.run(["ip", "netns", "del", name], capture_output=True)


# Private addresses inside the test's own namespaces.
SERVER_ADDRESS, CLIENT_ADDRESS = "10.77.0.1", "10.77.0.2"


def web_status(prefix, url, method="GET", body=None):
    """The HTTP status of a web request made with curl after the command
    prefix; a body of bytes is an IPP request, a str a form."""
    command = list(prefix) + ["curl", "-sk", "-o", "/dev/null", "-w", "%{http_code}", "-X", method, "--max-time", "30"]
    if isinstance(body, bytes):
        command += ["-H", "Content-Type: application/ipp", "--data-binary", "@-"]
    elif body:
        command += ["-H", "Content-Type: application/x-www-form-urlencoded", "--data", body]
    run = subprocess.run(command + [url], input=body if isinstance(body, bytes) else None, capture_output=True,
                         timeout=60)
    return int(run.stdout or 0)


def ipp_request(operation, lines="", job_name=None, system=False):
    """One ipptool test of an operation with the usual operation attributes,
    to a printer or to the system."""
    name = f"  ATTR name job-name {job_name}\n" if job_name else ""
    header = OPERATION_HEADER.replace("printer-uri", "system-uri") if system else OPERATION_HEADER
    return f"""{{
  NAME "{operation}"
  OPERATION {operation}
{header}{name}{lines}
  DISPLAY job-id
}}
"""


def ipp_status(server, uri, body, prefix=()):
    """The status of the last request of an ipptool file: (status, values, text)."""
    _, values, text = ipptool(server, None, body, uri=uri, prefix=prefix, timeout=60, verbose=True)
    statuses = re.findall(r"status-code = ([a-z-]+)", text) or ["no answer"]
    return statuses[-1], values, text


def access_rows(document):
    """What a client may do without an auth service: (what, target, ipptool
    file, allowed for printing clients). Refused ones must change nothing."""
    pdf = f"  ATTR mimeMediaType document-format application/pdf\n  FILE {document}"
    return [
        ("Get-Printer-Attributes", "printer", ipp_request("Get-Printer-Attributes"), True),
        ("Validate-Job", "printer",
         ipp_request("Validate-Job", "  ATTR mimeMediaType document-format application/pdf"), True),
        ("Print-Job", "printer", ipp_request("Print-Job", pdf, "by-print-job"), True),
        ("Create-Job, Send-Document", "printer", ipp_request("Create-Job", "", "by-create-job") + ipp_request(
            "Send-Document", "  ATTR integer job-id $job-id\n  ATTR boolean last-document true\n" + pdf), True),
        ("Get-Jobs", "printer", ipp_request("Get-Jobs", "  ATTR keyword which-jobs all"), True),
        ("Get-Job-Attributes", "printer", ipp_request("Print-Job", pdf, "by-get-job") +
         ipp_request("Get-Job-Attributes", "  ATTR integer job-id $job-id"), True),
        ("Pause-Printer", "printer", ipp_request("Pause-Printer"), False),
        ("Set-Printer-Attributes", "printer",
         ipp_request("Set-Printer-Attributes", "  GROUP printer-attributes-tag\n  ATTR text printer-location moved"),
         False),
        ("Delete-Printer", "system", ipp_request("Delete-Printer", "  ATTR integer printer-id 1", system=True), False),
        ("Set-System-Attributes", "system",
         ipp_request("Set-System-Attributes", "  GROUP system-attributes-tag\n  ATTR text system-location moved",
                     system=True), False),
        ("Shutdown-All-Printers", "system", ipp_request("Shutdown-All-Printers", system=True), False),
    ]


def check_access(server, prefix, uris, rows, who):
    """Sends each row's requests after prefix; allowed ones succeed, refused
    ones are forbidden. Then nothing refused has changed the server."""
    for what, target, body, allowed in rows:
        status, _, text = ipp_status(server, uris[target], body, prefix)
        if allowed:
            check(status == "successful-ok", f"{who}: {what} answered {status}:\n{text}")
        else:
            check(status == "client-error-forbidden", f"{who}: {what} answered {status}, not forbidden:\n{text}")
    check(server.proc.poll() is None, f"{who}: the server stopped")
    state, accepting = printer_state(server, "color")  # the jobs sent may still print
    check(state != "stopped" and accepting == "true", f"{who}: the printer is {state}, accepting {accepting}")


def case_admin(args):
    # Without an auth service a network client (in a namespace of the test's
    # own) prints, validates, makes jobs and reads them and the printer, but
    # neither IPP nor the web pages administer; the server's own user does,
    # over loopback.
    with network_namespaces() as namespaces:
        if not namespaces:
            print("skipped: network namespaces need root (the decisions are covered by the unit test)")
            return
        server_ns, client_ns = namespaces
        client = tuple(in_netns(client_ns, []))
        with serving(args.app, args.workdir, {"color": "inkband-color"}, options=["listen-hostname=*"],
                     host=SERVER_ADDRESS, netns=server_ns) as server:
            document = make_small_pdf(server.dir)
            os.chmod(server.dir, 0o755)
            uris = {"printer": server.uri("color"), "system": server.system_uri()}
            check_access(server, client, uris, access_rows(document), "network client")
            jobs = all_jobs(server, "color")
            for name in ("by-print-job", "by-create-job", "by-get-job"):
                check(name in jobs, f"no job {name}: {jobs}")
                state, reasons, message = wait_job(server, "color", jobs[name][0])
                check(state == "completed", f"{name}: job {state} ({reasons}, {message})")
            os.mkdir(os.path.join(server.allowed, "new"))
            device = f"file://{server.allowed}/new"
            added, text = create_printer(server, "remote", device, prefix=client)
            check(not added, "Create-Printer from the network succeeded:\n" + text)
            local = f"ipp://localhost:{server.port}"
            added, text = create_printer(server, "local", device, uri=local + "/ipp/system")
            check(added, "Create-Printer from the server's own user over loopback failed:\n" + text)
            check(printer_names(server) == {"color", "local"}, f"printers: {printer_names(server)}")
            remote = f"https://{SERVER_ADDRESS}:{server.port}"
            get_jobs = bytes([2, 0]) + (0x000A).to_bytes(2, "big") + (1).to_bytes(4, "big") + b"\x01"
            for tag, attr, value in ((0x47, "attributes-charset", "utf-8"),
                                     (0x48, "attributes-natural-language", "en"),
                                     (0x45, "printer-uri", uris["printer"])):
                get_jobs += ipp_attribute(tag, attr, value)
            get_jobs += b"\x03"
            plain = f"http://{SERVER_ADDRESS}:{server.port}"
            rows = [
                # Printing needs no TLS: no password travels without an auth service.
                (client, f"{plain}/ipp/print/color", "POST", get_jobs, False),
                # client, URL, method, body, refused
                (client, f"{remote}/addprinter", "GET", None, True),
                (client, f"{remote}/security", "GET", None, True),
                (client, f"{remote}/security", "POST", "action=set&password=x&password2=x", True),
                (client, f"{remote}/color/delete", "POST", "action=delete", True),
                (client, f"{remote}/", "GET", None, False),
                (server.prefix, f"http://localhost:{server.port}/addprinter", "GET", None, False),
                (server.prefix, f"http://localhost:{server.port}/security", "GET", None, False),
            ]
            for prefix, url, method, body, refused in rows:
                status = web_status(prefix, url, method, body)
                check(status not in (0, 426) and (status in (401, 403)) == refused, f"{method} {url}: HTTP {status}")
            check(printer_names(server) == {"color", "local"},
                  f"printers after the web requests: {printer_names(server)}")
            print(f"from {CLIENT_ADDRESS}: printing and reading answered, administration and the admin pages "
                  "refused; from the server's own user over loopback allowed")


NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


def case_local_users(args):
    # Over loopback TCP only the server's own user (and root) administers;
    # another local user prints and reads like a network client, and cannot
    # reach the control socket.
    with serving(args.app, args.workdir, {"color": "inkband-color"}) as server:
        document = make_small_pdf(server.dir)
        os.chmod(server.dir, 0o755)
        os.chmod(document, 0o644)
        rows = access_rows(document)
        for host in ("127.0.0.1", "[::1]"):
            try:
                socket.create_connection((host.strip("[]"), server.port), timeout=5).close()
            except OSError:
                print(f"{host}: not listened on")
                continue
            uris = {"printer": f"ipp://{host}:{server.port}/ipp/print/color",
                    "system": f"ipp://{host}:{server.port}/ipp/system"}
            check_access(server, NOBODY, uris, rows, f"uid 65534 on {host}")
            os.makedirs(os.path.join(server.allowed, "new"), exist_ok=True)
            added, text = create_printer(server, "theirs", f"file://{server.allowed}/new", uri=uris["system"],
                                         prefix=NOBODY)
            check(not added, f"Create-Printer as uid 65534 on {host} succeeded:\n{text}")
            # The server's own user: the same requests administer.
            status, _, text = ipp_status(server, uris["printer"], ipp_request("Pause-Printer"))
            check(status == "successful-ok", f"Pause-Printer by the server's own user on {host}: {status}\n{text}")
            printer_operation(server, "color", "Resume-Printer")
            for prefix, refused in ((NOBODY, True), ((), False)):
                status = web_status(prefix, f"http://{host}:{server.port}/addprinter")
                check(status != 0 and (status == 403) == refused, f"/addprinter on {host}, refused {refused}: {status}")
            print(f"{host}: uid 65534 printed and read; its administration and the admin pages were forbidden; "
                  "the server's user paused")
        check(printer_names(server) == {"color"}, f"printers: {printer_names(server)}")
        run = subprocess.run(NOBODY + [args.app, "printers", "-o", f"control-socket={server.socket}"],
                             capture_output=True, text=True, timeout=30)
        check(run.returncode != 0, f"uid 65534 reached the control socket: {run.stdout}")


def case_startup(args):
    # The server says where it listens; a port in use, an unknown option or
    # a bad value stop it at once with the reason and leave no state behind;
    # a sub-command with no server says so and starts none.
    with serving(args.app, args.workdir, {"color": "inkband-color"}) as server:
        with open(server.stderr.name) as f:
            said = f.read()
        expected = f"inkband-printer-app: listening on http://localhost:{server.port}/ (state in {server.state})"
        check(expected in said, f"the server said:\n{said}")
        empty = os.path.join(server.dir, "unused")
        rows = [
            # arguments, what the message says
            (["server", f"-o", f"server-port={server.port}", "-o", f"state-directory={empty}"],
             f"cannot listen on 127.0.0.1 port {server.port}: Address already in use"),
            (["server", "-o", f"server_port={free_port()}", "-o", f"state-directory={empty}"],
             "unknown option 'server_port'"),
            (["server", "-o", "server-port=0", "-o", f"state-directory={empty}"], "bad 'server-port' value '0'"),
            (["server", "-o", "log-level=loud", "-o", f"state-directory={empty}"], "bad 'log-level' value 'loud'"),
            (["server", "-o", "listen-hostname=", "-o", f"state-directory={empty}"],
             "option 'listen-hostname' needs a value"),
            (["server", "-o", f"server-port={free_port()}", "-o", "printer=office", "-o", f"state-directory={empty}"],
             "bad 'printer' option: expected NAME,DRIVER,DEVICE-URI"),
            (["server", "-o", f"server-port={free_port()}", "-o", "printer=office,inkband-nosuch,socket://printer",
              "-o", f"state-directory={empty}"], "bad 'printer' option: unknown driver 'inkband-nosuch'"),
            (["printers", "-o", f"state-directory={empty}"], f"no server answers on {empty}/control.sock"),
            (["submit", "-d", "color", "-o", f"state-directory={empty}", REAL_PDF],
             f"no server answers on {empty}/control.sock"),
            ([REAL_PDF, "-o", f"state-directory={empty}"], f"no server answers on {empty}/control.sock"),
        ]
        for arguments, message in rows:
            run = subprocess.run([args.app] + arguments, capture_output=True, text=True, timeout=30,
                                 env=server.env)
            check(run.returncode != 0 and message in run.stderr,
                  f"{' '.join(arguments)}: status {run.returncode}, said: {run.stderr}")
            if os.path.exists(empty):
                raise Failure(f"{' '.join(arguments)}: made {os.listdir(empty)}")
            print(f"{arguments[0]} ...: {message}")
        # --help answers for every sub-command, with no server to ask, and
        # names what this program adds to PAPPL's list.
        for arguments in (["--help"], ["server", "--help"], ["add", "--help", "-o", f"state-directory={empty}"],
                          ["testpage", "-d", "color", "--help"]):
            run = subprocess.run([args.app] + arguments, capture_output=True, text=True, timeout=30,
                                 env=server.env)
            for said in ("  testpage ", "Server options (-o NAME=VALUE): printer,", "see inkband-printer-app(8)"):
                check(run.returncode == 0 and said in run.stdout,
                      f"{' '.join(arguments)}: status {run.returncode}, no '{said}' in:\n{run.stdout}{run.stderr}")
        check(not os.path.exists(empty), "--help made a state folder")
        check(printer_state(server, "color")[0] == "idle", "the first server stopped answering")


def case_stop(args):
    # SIGTERM ends the server within 5 s while a job never ends (PostScript
    # that loops); after a restart the job is aborted with the reason.
    looping = os.path.join(args.workdir, "loop.ps")
    with open(looping, "w") as f:
        f.write("%!PS\n{} loop\n")
    first = Server(args.app, args.workdir, {"color": "inkband-color"})
    try:
        job = submit(first, "color", looping, "application/postscript", "looping")
        deadline = time.time() + 60
        while job_attributes(first, "color", job).get("job-state", [""])[0] != "processing":
            check(time.time() < deadline, "the looping job did not start within 60 s")
            time.sleep(0.1)
        started = time.time()
        first.proc.send_signal(signal.SIGTERM)
        try:
            status = first.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure("the server did not stop within 10 s of SIGTERM")
        took = time.time() - started
        check(took <= 5, f"the server took {took:.1f} s to stop")
        check(status == 0, f"the server stopped with status {status}")
        first.stderr.close()
    except BaseException:
        first.stop(keep=True)
        raise
    with serving(args.app, args.workdir, {"color": "inkband-color"}, folder=first.dir) as server:
        state, reasons, message = wait_job(server, "color", job)
        check(state == "aborted" and "restart" in message, f"the looping job: {state} ({reasons}, {message})")
        check_printer_usable(args, server, "color", "after-stop")
    print(f"SIGTERM with a job that never ends: stopped in {took:.1f} s; the job came back aborted ({message})")


def job_request(server, printer, operation, lines, job_name=None):
    """One job operation; returns its job-id, failing the test without one."""
    ok, values, text = ipptool(server, printer, ipp_request(operation, lines, job_name))
    check("job-id" in values, f"{operation} gave no job-id:\n{text}")
    return int(values["job-id"][0])


def check_kept_across_kill(args):
    """Jobs a SIGKILL meets held or without their document: each one that got
    a job-id comes back, held jobs held (and they print once released), a
    job whose document never came aborted with a reason, one canceled just
    before canceled. The documents come by Send-Document after a save that
    named the job without them."""
    server = Server(args.app, args.workdir, {"p": "inkband-color"})
    try:
        pdf, pwg = make_small_pdf(server.dir), make_pwg(server.dir, 1, 1, 300)
        hold = "  GROUP job-attributes-tag\n  ATTR keyword job-hold-until indefinite\n"
        state_file = os.path.join(server.state, "inkband-printer-app.state")
        # (job name, format, document or None, how it comes, held); the last
        # document comes after every other change
        rows = [("held-pwg-print", "image/pwg-raster", pwg, "print", True),
                ("no-document", "application/pdf", None, "create", False),
                ("held-pdf", "application/pdf", pdf, "create", True),
                ("held-pwg", "image/pwg-raster", pwg, "create", True)]
        jobs = {}
        for name, fmt, document, how, held in rows:
            attrs = f"  ATTR mimeMediaType document-format {fmt}\n" + (hold if held else "")
            if how == "print":
                jobs[name] = job_request(server, "p", "Print-Job", attrs + f"  FILE {document}", name)
                continue
            jobs[name] = job_request(server, "p", "Create-Job", attrs, name)
            deadline = time.time() + 30
            while True:  # saved, as yet without its document
                if os.path.exists(state_file):
                    with open(state_file) as f:
                        if f'name="{name}"' in f.read():
                            break
                check(time.time() < deadline, f"{name}: the state file did not list the job within 30 s")
                time.sleep(0.1)
            if document:
                job_request(server, "p", "Send-Document", f"  ATTR integer job-id {jobs[name]}\n"
                            f"  ATTR boolean last-document true\n  ATTR mimeMediaType document-format {fmt}\n"
                            f"  FILE {document}")
        # Canceled while held, the moment before the kill: it stays canceled.
        canceled = job_request(server, "p", "Print-Job", "  ATTR mimeMediaType document-format "
                               f"application/pdf\n{hold}  FILE {pdf}", "canceled")
        ok, _, text = ipptool(server, "p", ipp_request("Cancel-Job", f"  ATTR integer job-id {canceled}\n"
                                                        "  STATUS successful-ok"))
        check(ok, f"Cancel-Job:\n{text}")
        server.proc.kill()
        server.proc.wait()
        server.stderr.close()
    except BaseException:
        server.stop(keep=True)
        raise
    with serving(args.app, args.workdir, {"p": "inkband-color"}, folder=server.dir) as server:
        listed = all_jobs(server, "p")
        check(listed.get("canceled") == (canceled, "canceled"), f"the canceled job after the restart: {listed}")
        for name, fmt, document, how, held in rows:
            check(name in listed and listed[name][0] == jobs[name], f"{name} (job {jobs[name]}) lost: {listed}")
            values = job_attributes(server, "p", jobs[name])
            state, message = values.get("job-state", ["none"])[0], values.get("job-state-message", [""])[0]
            if not document:
                check(state == "aborted" and message, f"{name}: {state} ('{message}'), not aborted with a reason")
                continue
            check(state == "pending-held", f"{name}: {state} after the restart, not held")
            body = ipp_request("Release-Job", f"  ATTR integer job-id {jobs[name]}\n  STATUS successful-ok")
            ok, _, text = ipptool(server, "p", body)
            check(ok, f"Release-Job of {name}:\n{text}")
            state, reasons, message = wait_job(server, "p", jobs[name])
            check(state == "completed" and server.outputs("p", name), f"{name}: {state} ({reasons}, '{message}')")
    return len(rows) + 1


def case_kills(args):
    # Jobs held or without their document at a SIGKILL; then ten SIGKILLs
    # while four clients send jobs: every job that got a job-id comes back
    # after the restarts and prints, or ends aborted with a reason.
    kept = check_kept_across_kill(args)
    holder = {"server": Server(args.app, args.workdir, {"p": "inkband-color"})}
    document = make_small_pdf(holder["server"].dir)
    pwg = make_pwg(holder["server"].dir, 1, 1, 300)
    accepted, lock, stop = {}, threading.Lock(), threading.Event()

    def client(number):
        fmt, path = ("image/pwg-raster", pwg) if number == 3 else ("application/pdf", document)
        for count in range(150):
            if stop.is_set():
                return
            name = f"k{number}-{count}"
            server = holder["server"]
            body = ipp_request("Print-Job", f"  ATTR mimeMediaType document-format {fmt}\n  GROUP "
                               f"job-attributes-tag\n  ATTR enum print-quality 3\n  FILE {path}", name)
            try:
                _, values, _ = ipptool(server, "p", body, timeout=30, client_timeout=5)
            except subprocess.TimeoutExpired:
                continue
            if "job-id" in values:
                with lock:
                    accepted[name] = int(values["job-id"][0])
            else:
                time.sleep(0.05)  # the server is down: it comes back

    ok = False
    threads = [threading.Thread(target=client, args=(n,)) for n in range(4)]
    try:
        for t in threads:
            t.start()
        rng = random.Random(11)
        for kill in range(10):
            with lock:
                before = len(accepted)
            deadline = time.time() + 60
            while len(accepted) < before + 4 + rng.randrange(8):
                check(time.time() < deadline, f"round {kill}: no jobs accepted within 60 s")
                time.sleep(0.02)
            server = holder["server"]
            server.proc.kill()
            server.proc.wait()
            server.stderr.close()
            holder["server"] = Server(args.app, args.workdir, {"p": "inkband-color"}, folder=server.dir)
        stop.set()
        for t in threads:
            t.join()
        server = holder["server"]
        with lock:
            sent = dict(accepted)
        deadline = time.time() + 300
        while True:
            listed = {name: state for name, (_, state) in all_jobs(server, "p").items()}
            printed = {name for name in sent if server.outputs("p", name)}
            waiting = [name for name in sent if name not in printed and listed.get(name) not in TERMINAL]
            if not [name for name in waiting if name in listed]:
                break
            check(time.time() < deadline, f"{len(waiting)} jobs still waiting after 300 s")
            time.sleep(0.5)
        lost = sorted(waiting)  # listed nowhere, printed nowhere
        check(not lost, f"{len(lost)} of {len(sent)} accepted jobs lost: {lost[:20]}")
        outcomes = {"printed": 0, "printed again after a restart": 0, "aborted": 0, "canceled": 0}
        for name in sent:
            if name in printed:
                outcomes["printed"] += 1
                outcomes["printed again after a restart"] += len(server.outputs("p", name)) > 1
                continue
            state, reasons, message = wait_job(server, "p", all_jobs(server, "p")[name][0])
            check(state in ("aborted", "canceled") and message, f"{name}: {state} ({reasons}, '{message}')")
            outcomes[state] += 1
        check_printer_usable(args, server, "p", "after-kills")
        # A save replaces a waiting job's attribute file whole: a crash
        # during one leaves the old file or the new, never a cut one.
        printer_operation(server, "p", "Pause-Printer")
        submit(server, "p", document, "application/pdf", "waiting-a")
        spool = os.path.join(server.state, "spool")
        attributes = [os.path.join(spool, n) for n in os.listdir(spool) if n.endswith("-waiting-a.ipp")]
        check(len(attributes) == 1, f"the waiting job's attribute files: {attributes}")
        before = os.stat(attributes[0]).st_ino
        submit(server, "p", document, "application/pdf", "waiting-b")  # saved before it is answered
        check(os.stat(attributes[0]).st_ino != before, "the save rewrote the attribute file in place")
        printer_operation(server, "p", "Resume-Printer")
        print(f"{kept} jobs held or without a document kept across a SIGKILL; 10 SIGKILLs, {len(sent)} jobs "
              f"(PDF and PWG) accepted from 4 clients: {outcomes}; none lost")
        ok = True
    finally:
        stop.set()
        for t in threads:
            if t.is_alive():
                t.join()
        check(holder["server"].stop(keep=not ok) or not ok, "the server died after the last restart")


def process_tree(pid):
    """(resident KiB, tasks) of the process pid and all its descendants."""
    pids, rss, tasks = [pid], 0, 0
    while pids:
        pid = pids.pop()
        try:
            with open(f"/proc/{pid}/status") as f:
                status = f.read()
            rss += int(re.search(r"VmRSS:\s+(\d+)", status).group(1))
            tasks += int(re.search(r"Threads:\s+(\d+)", status).group(1))
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/children") as f:
                    pids += [int(child) for child in f.read().split()]
        except (OSError, AttributeError):
            pass  # ended meanwhile
    return rss, tasks


def unit_bound(unit, name, scale):
    """A systemd unit's NAME= value as a number (K, M, G suffixes by scale)."""
    match = re.search(rf"^{name}=(\d+)([KMG]?)$", unit, re.M)
    check(match, f"the unit sets no {name}=")
    return int(match.group(1)) * scale.get(match.group(2), 1)


def case_unit(args):
    # The shipped systemd unit bounds memory and tasks with room for three
    # printers printing and eight clients sending at once.
    with open(os.path.join(os.path.dirname(args.app), "inkband-printer-app.service")) as f:
        unit = f.read()
    memory_kib = unit_bound(unit, "MemoryMax", {"K": 1, "M": 1024, "G": 1024 * 1024})
    tasks_max = unit_bound(unit, "TasksMax", {})
    printers = {"a": "inkband-color", "b": "inkband-photo", "c": "inkband-mono"}
    with serving(args.app, args.workdir, printers) as server:
        postscript = os.path.join(server.dir, "pages.ps")
        subprocess.run(["gs", "-q", "-dSAFER", "-sDEVICE=ps2write", "-dLastPage=3", "-o", postscript, REAL_PDF],
                       check=True, capture_output=True, timeout=120)
        peak, done, jobs, errors = [0, 0], threading.Event(), [], []

        def sample():
            while not done.is_set():
                rss, tasks = process_tree(server.proc.pid)
                peak[0], peak[1] = max(peak[0], rss), max(peak[1], tasks)
                time.sleep(0.02)

        def client(number):
            printer = "abc"[number % 3]
            try:
                for round_ in range(2):
                    document, fmt = (postscript, "application/postscript") if round_ else (REAL_PDF, "application/pdf")
                    jobs.append((printer, submit(server, printer, document, fmt, f"u{number}-{round_}", "high",
                                                 None if printer == "c" else "color", "1-3")))
            except Failure as e:
                errors.append(str(e))

        sampler = threading.Thread(target=sample)
        sampler.start()
        clients = [threading.Thread(target=client, args=(n,)) for n in range(8)]
        for t in clients:
            t.start()
        for t in clients:
            t.join()
        try:
            check(not errors, "; ".join(errors))
            for printer, job in jobs:
                state, reasons, message = wait_job(server, printer, job, timeout=300)
                check(state == "completed", f"job {job}: {state} ({reasons}, {message})")
        finally:
            done.set()
            sampler.join()
        memory_mib, tasks = peak[0] // 1024, peak[1]
        print(f"{len(jobs)} jobs from 8 clients to 3 printers: at most {memory_mib} MiB and {tasks} tasks; "
              f"the unit allows {memory_kib // 1024} MiB and {tasks_max} tasks")
        check(peak[0] * 4 <= memory_kib and tasks * 2 <= tasks_max,
              "the unit's bounds leave too little room for this load")


def printer_values(server, printer, names):
    body = f"""{{
  NAME "Get {names}"
  OPERATION Get-Printer-Attributes
{OPERATION_HEADER}  ATTR keyword requested-attributes {names}
  STATUS successful-ok
{"".join(f"  DISPLAY {n}{chr(10)}" for n in names.split(","))}}}
"""
    ok, values, text = ipptool(server, printer, body)
    check(ok, f"Get-Printer-Attributes {names} failed:\n{text}")
    return {name: ",".join(v).split(",") for name, v in values.items()}


def case_runtime_printers(args):
    # Printers added while the server runs get a printer-id of their own, so
    # the sub-commands that find a printer by it work on them; submit -n
    # asks for that many copies.
    with serving(args.app, args.workdir, {"color": "inkband-color"}) as server:
        for name in ("added1", "added2"):
            server.out[name] = os.path.join(server.allowed, name)
            os.mkdir(server.out[name])
            added, text = create_printer(server, name, f"file://{server.out[name]}")
            check(added, f"Create-Printer {name} failed:\n{text}")
        ids = {name: int(printer_values(server, name, "printer-id").get("printer-id", ["0"])[0])
               for name in ("color", "added1", "added2")}
        check(0 not in ids.values() and len(set(ids.values())) == 3, f"printer-id values: {ids}")
        run = server.subcommand("default", "-d", "added1")
        check(run.returncode == 0, f"'default -d added1' failed: {run.stderr}")
        run = server.subcommand("default")
        check(run.stdout.split() == ["added1"], f"'default' names {run.stdout!r}")
        document = make_small_pdf(server.dir)
        run = server.subcommand("submit", "-d", "added2", "-n", "2", document)
        check(run.returncode == 0, f"'submit -n 2' failed: {run.stderr}")
        (name, (job, _)), = all_jobs(server, "added2").items()
        state, reasons, message = wait_job(server, "added2", job)
        check(state == "completed", f"submitted job {state} ({reasons}, {message})")
        check_stream(args.inkband, server.output("added2", name), "color-normal", 2)
        run = server.subcommand("delete", "-d", "added1")
        check(run.returncode == 0, f"'delete -d added1' failed: {run.stderr}")
        check(printer_names(server) == {"color", "added2"}, f"printers after delete: {printer_names(server)}")
        print(f"printer ids {ids}; default and delete found the added printer; submit -n 2 printed 2 pages")


# A value Set-Printer-Attributes takes for each attribute every printer
# lists as settable.
SETTABLE_VALUES = {
    "media-col-default": "collection media-col-default {MEMBER keyword media-size-name iso_a4_210x297mm}",
    "media-col-ready": "collection media-col-ready {MEMBER keyword media-size-name iso_a4_210x297mm}",
    "media-default": "keyword media-default iso_a4_210x297mm",
    "media-ready": "keyword media-ready iso_a4_210x297mm",
    "orientation-requested-default": "enum orientation-requested-default portrait",
    "print-color-mode-default": "keyword print-color-mode-default monochrome",
    "print-content-optimize-default": "keyword print-content-optimize-default text",
    "print-quality-default": "enum print-quality-default draft",
    "printer-contact-col": 'collection printer-contact-col {MEMBER name contact-name "Front desk" '
                           'MEMBER uri contact-uri mailto:desk@example.com MEMBER text contact-vcard ""}',
    "printer-geo-location": "uri printer-geo-location \"geo:46.5,6.6\"",
    "printer-location": 'text printer-location "Room 2"',
    "printer-organization": "text printer-organization Example",
    "printer-organizational-unit": "text printer-organizational-unit Office",
    "printer-resolution-default": "resolution printer-resolution-default 300dpi",
}


def web_form(server, path, fields):
    """GETs a web page and POSTs its form back with fields and the page's
    session token; returns the page the POST answers."""
    import http.client
    import urllib.parse
    conn = http.client.HTTPConnection("localhost", server.port, timeout=30)
    conn.request("GET", path)
    page = conn.getresponse().read().decode()
    token = re.search(r'name="session" value="([^"]+)"', page)
    check(token, f"{path}: no session token in the form")
    body = urllib.parse.urlencode(dict(fields, session=token.group(1)))
    conn.close()
    conn = http.client.HTTPConnection("localhost", server.port, timeout=30)
    conn.request("POST", path, body=body, headers={"Content-Type": "application/x-www-form-urlencoded"})
    answer = conn.getresponse().read().decode()
    conn.close()
    return answer


def web_page(server, path):
    """The HTML of a web page, which must answer 200."""
    import http.client
    conn = http.client.HTTPConnection("localhost", server.port, timeout=30)
    conn.request("GET", path)
    answer = conn.getresponse()
    page = answer.read().decode()
    conn.close()
    check(answer.status == 200, f"{path}: HTTP {answer.status}")
    return page


def html_text(text):
    """text as PAPPL's pages escape it."""
    return text.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;")


def case_operator(args):
    # What an operator sees: supply levels said to be unknown, the output
    # folder, a test page from the web page and the sub-command, the log
    # page, the allowed folders offered by Add Printer, no page that loads
    # from another host, a failed job's reason and a refused device's cause.
    with serving(args.app, args.workdir, {"color": "inkband-color"}) as server:
        supplies = web_page(server, "/color/supplies")
        rows = re.findall(r"<tr><th>[^<]+</th><td colspan=\"4\"[^>]*>.*?</tr>", supplies)
        check(len(rows) == 5 and all("level unknown" in row for row in rows),
              f"supplies: {len(rows)} rows, not all 'level unknown':\n" + "\n".join(rows))
        check('title="-1%"' not in supplies, "supplies: a bar drawn for an unknown level")
        home = web_page(server, "/color/")
        check(f"Output folder: {html_text(server.out['color'])}" in home, "printer page: no output folder")
        check("print-test-page" in home, "printer page: no test page button")

        answer = web_form(server, "/color/", {"action": "print-test-page"})
        check("Test page printed." in answer, "web test page: not printed")
        state, reasons, message = wait_job_named(server, "color", "Test Page")
        check(state == "completed", f"web test page: {state} ({reasons}, {message})")
        run = server.subcommand("testpage", "-d", "color")
        check(run.returncode == 0, f"testpage: exit {run.returncode}: {run.stderr}")
        job = int(run.stdout.split("-")[-1])
        state, reasons, message = wait_job(server, "color", job)
        check(state == "completed", f"testpage: {state} ({reasons}, {message})")
        pages = server.outputs("color", "Test_Page")
        check(len(pages) == 2, f"test pages: {pages}")
        for page in pages:
            check_stream(args.inkband, page, "color-normal", 1)

        check("Log Level" in web_page(server, "/logs"), "log page: no log level")
        check(f'value="file://{server.allowed}|"' in web_page(server, "/addprinter"),
              "Add Printer: the allowed output folder is not offered")
        for path in ("/config", "/color/config"):
            page = web_page(server, path)
            check(not re.search(r'<iframe|src="(https?:)?//', page), f"{path}: loads from another host")

        bad = os.path.join(server.dir, "bad.pdf")
        with open(bad, "w") as f:
            f.write("%PDF-1.4\nno objects\n")
        job = submit(server, "color", bad, "application/pdf", "broken")
        state, reasons, message = wait_job(server, "color", job)
        check(state == "aborted" and message, f"broken: {state} ({reasons}, '{message}')")
        check(html_text(message) in web_page(server, "/color/jobs"), f"web job list lacks '{message}'")
        run = server.subcommand("jobs", "-d", "color")
        line = [line for line in run.stdout.splitlines() if line.startswith(f"{job} ")]
        check(line and line[0].endswith(f"broken ({message})"), f"jobs: {run.stdout}")

        outside = os.path.join(server.dir, "outside")
        os.mkdir(outside)
        for device in (f"file://{outside}", "dnssd://elsewhere"):
            run = server.subcommand("add", "-d", "refused", "-m", "inkband-color", "-v", device)
            text = run.stdout + run.stderr
            check(run.returncode != 0 and "allowed-devices is usb, socket, file:" + server.allowed in text,
                  f"add {device}: exit {run.returncode}: {text}")
        answer = web_form(server, "/addprinter", {"printer_name": "refused", "device_uri": f"file://{outside}|",
                                                  "driver_name": "inkband-color"})
        check(f"allowed-devices is usb, socket, file:{html_text(server.allowed)}" in answer,
              "Add Printer: the refusal does not name allowed-devices")
        check("refused" not in printer_names(server), "a refused printer was added")
        run = subprocess.run([args.app, "server", "-o", f"server-port={free_port()}",
                              "-o", f"state-directory={os.path.join(server.dir, 'other')}", "-o", "log-file=-",
                              "-o", f"allowed-devices=socket,file:{server.allowed}",
                              "-o", f"printer=refused,inkband-color,file://{outside}"],
                             capture_output=True, text=True, timeout=60, env=server.env)
        check(run.returncode == 1 and f"allowed-devices is socket, file:{server.allowed}" in run.stderr,
              f"server -o printer outside the folders: exit {run.returncode}: {run.stderr}")
        print("supplies, output folder, test pages, log, Add Printer, job reason, refusals: as expected")


def case_settings(args):
    # printer-settable-attributes-supported lists what Set-Printer-Attributes
    # takes, each of them; overrides-supported names its members rightly;
    # the web password can be changed with the old one, not without it.
    with serving(args.app, args.workdir, {"color": "inkband-color"}) as server:
        values = printer_values(server, "color", "printer-settable-attributes-supported,overrides-supported")
        settable = values.get("printer-settable-attributes-supported", [])
        check(settable, "printer-settable-attributes-supported is missing")
        check(set(settable) == set(SETTABLE_VALUES), f"settable: {sorted(settable)}")
        for name in settable:
            body = f"""{{
  NAME "Set {name}"
  OPERATION Set-Printer-Attributes
{OPERATION_HEADER}  GROUP printer-attributes-tag
  ATTR {SETTABLE_VALUES[name]}
  STATUS successful-ok
}}
"""
            ok, _, text = ipptool(server, "color", body)
            check(ok, f"Set-Printer-Attributes {name} refused:\n{text}")
        check(set(values.get("overrides-supported", [])) == {"document-numbers", "pages"},
              f"overrides-supported: {values.get('overrides-supported')}")
        rows = [
            # old password, new password, the page's answer
            ("", "First-Pass1", "Password changed."),
            ("Wrong-Pass1", "Second-Pass2", "Wrong old password."),
            ("First-Pass1", "Second-Pass2", "Password changed."),
            ("First-Pass1", "Third-Pass3", "Wrong old password."),
        ]
        for old, new, answer in rows:
            page = web_form(server, "/security", {"old_password": old, "new_password": new, "new_password2": new})
            check(answer in page, f"password {old!r} -> {new!r}: the page does not say '{answer}'")
        print(f"{len(settable)} settable attributes, each set; overrides-supported {values['overrides-supported']}; "
              "the web password changed with the old one only")


@contextlib.contextmanager
def network_pair():
    """Two network namespaces this test makes, joined by a veth pair:
    yields (server namespace, its address, client namespace, its address)."""
    tag = f"ib{os.getpid() % 100000}"
    net = f"10.231.{os.getpid() % 250}"
    server_ns, client_ns = f"{tag}s", f"{tag}c"
    commands = [["ip", "netns", "add", server_ns], ["ip", "netns", "add", client_ns],
                ["ip", "link", "add", f"{tag}a", "type", "veth", "peer", "name", f"{tag}b"],
                ["ip", "link", "set", f"{tag}a", "netns", server_ns],
                ["ip", "link", "set", f"{tag}b", "netns", client_ns],
                ["ip", "-n", server_ns, "addr", "add", f"{net}.1/30", "dev", f"{tag}a"],
                ["ip", "-n", client_ns, "addr", "add", f"{net}.2/30", "dev", f"{tag}b"]]
    commands += [["ip", "-n", ns, "link", "set", dev, "up"]
                 for ns, dev in ((server_ns, f"{tag}a"), (client_ns, f"{tag}b"), (server_ns, "lo"), (client_ns, "lo"))]
    try:
        for command in commands:
            subprocess.run(command, check=True, capture_output=True, timeout=30)
        yield server_ns, f"{net}.1", client_ns, f"{net}.2"
    finally:
        for ns in (server_ns, client_ns):
            subprocess.run(["ip", "netns", "del", ns], capture_output=True, timeout=30)


CLIENT_GET = """
import base64, http.client, ssl, sys
conn = http.client.HTTPSConnection(sys.argv[1], int(sys.argv[2]), timeout=20,
                                   context=ssl._create_unverified_context())
headers = {"Authorization": "Basic " + base64.b64encode(sys.argv[4].encode()).decode()} if sys.argv[4] else {}
conn.request("GET", sys.argv[3], headers=headers)
print(conn.getresponse().status)
"""


def http_status(url, method="GET", body=None):
    # The status of one HTTP request on loopback (a web form, when body is given).
    import http.client
    import urllib.parse
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
    headers = {"Content-Type": "application/x-www-form-urlencoded"} if body else {}
    conn.request(method, parts.path, body=body, headers=headers)
    status = conn.getresponse().status
    conn.close()
    return status


def https_status(client_ns, address, port, path, credentials=""):
    """The HTTP status of a GET from the client namespace, or 0 when none answers."""
    run = subprocess.run(["ip", "netns", "exec", client_ns, sys.executable, "-c", CLIENT_GET, address, str(port), path,
                          credentials], capture_output=True, text=True, timeout=60)
    return int(run.stdout) if run.returncode == 0 and run.stdout.strip().isdigit() else 0


def case_pam_login(args):
    # With an auth-service, a network client administers after a PAM login:
    # a local user's right password is admitted, a wrong one refused, and
    # with an admin-group only its members; a server that is not root logs
    # in too when in the shadow group (as README says). Without an auth-service,
    # the refusal is logged with the client's address. The
    # server sees its own passwd, shadow and pam.d, bound over the system's
    # in a mount namespace of its own; the client comes from another
    # network namespace.
    if os.geteuid() != 0 or not shutil.which("ip") or not shutil.which("unshare"):
        print("needs root, ip and unshare for namespaces: skipped")
        print("PASS")
        return
    folder = tempfile.mkdtemp(prefix="pam-", dir=args.workdir)
    etc = os.path.join(folder, "etc")
    os.makedirs(os.path.join(etc, "pam.d"))
    hashed = subprocess.run(["openssl", "passwd", "-6", "Right-Pass1"], capture_output=True, text=True,
                            check=True, timeout=30).stdout.strip()
    users = ("ibpam", "ibother")  # the first in the group ibprint, the second not
    lines = {"passwd": [f"{u}:x:{4242 + i}:{4242 + i}::/nonexistent:/usr/sbin/nologin" for i, u in enumerate(users)],
             "group": [f"{u}:x:{4242 + i}:" for i, u in enumerate(users)] + ["ibprint:x:4250:ibpam"],
             "shadow": [f"{u}:{hashed}:19000:0:99999:7:::" for u in users]}
    for name, added in lines.items():
        with open(f"/etc/{name}") as f:
            text = f.read()
        with open(os.path.join(etc, name), "w") as f:
            f.write(text + "".join(line + "\n" for line in added))
    shadow_gid = grp.getgrnam("shadow").gr_gid  # package passwd: owns /etc/shadow
    os.chown(os.path.join(etc, "shadow"), 0, shadow_gid)
    os.chmod(os.path.join(etc, "shadow"), 0o640)
    os.chmod(folder, 0o755)  # the server that is not root reaches its state folder
    with open(os.path.join(etc, "pam.d", "inkband-test"), "w") as f:
        f.write("auth required pam_unix.so\naccount required pam_unix.so\n")
    mounts = " && ".join(f"mount --bind {etc}/{name} /etc/{name}" for name in ("passwd", "group", "shadow", "pam.d"))
    with network_pair() as (server_ns, address, client_ns, client_address):
        # auth-service, admin-group, the server runs as nobody in the shadow group
        for run, (auth, group, unprivileged) in enumerate(((True, None, False), (True, "ibprint", False),
                                                           (True, None, True), (False, None, False))):
            state = os.path.join(folder, f"s{run}")  # short: the control socket's path is bounded
            os.makedirs(state)
            log = os.path.join(state, "server.log")
            as_user = []
            if unprivileged:
                os.chown(state, 65534, 65534)
                as_user = ["setpriv", "--reuid=65534", "--regid=65534", f"--groups={shadow_gid}"]
            port = 8000 + os.getpid() % 1000
            command = ["ip", "netns", "exec", server_ns, "unshare", "--mount", "--propagation", "private",
                       "sh", "-c", mounts + ' && exec "$@"', "sh", *as_user, args.app, "server",
                       "-o", f"server-port={port}",
                       "-o", f"state-directory={state}", "-o", "log-level=info", "-o", f"log-file={log}",
                       "-o", f"listen-hostname={address}"] + (["-o", "auth-service=inkband-test"] if auth else [])
            command += ["-o", f"admin-group={group}"] if group else []
            with open(os.path.join(folder, "server.stderr"), "a") as err:
                proc = subprocess.Popen(command, stdout=err, stderr=subprocess.STDOUT, env=dict(os.environ, HOME=state))
            try:
                deadline = time.time() + 60
                while https_status(client_ns, address, port, "/") != 200:
                    check(proc.poll() is None, f"server exited with status {proc.returncode}")
                    check(time.time() < deadline, "the server did not answer within 60 s")
                    time.sleep(0.2)
                rows = [
                    # credentials, HTTP status of the Add Printer page
                    ("ibpam:Right-Pass1", 200), ("ibpam:Wrong-Pass1", 401), ("nobody-here:Right-Pass1", 401),
                    ("", 401), ("ibother:Right-Pass1", 403 if group else 200),
                ] if auth else [("", 403)]
                for credentials, expected in rows:
                    status = https_status(client_ns, address, port, "/addprinter", credentials)
                    check(status == expected, f"auth={auth} group={group} unprivileged={unprivileged} "
                                              f"{credentials or 'no login'}: HTTP {status}, expected {expected}")
                if not auth:
                    with open(log) as f:
                        refused = [line for line in f if "Administration refused" in line]
                    check(refused and all(f"refused to {client_address}:" in line for line in refused),
                          f"refusals logged as: {refused}")
            finally:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
    shutil.rmtree(folder, ignore_errors=True)
    print(f"from {client_address}: the right password admitted, wrong ones refused, with admin-group its member "
          "only; a server in the shadow group logs in as well as root; without an auth-service the refusal "
          "logged with the client's address")


def job_operation(server, printer, operation, job_id):
    """A job operation without attributes (Cancel-Job, Release-Job, ...)."""
    body = f"""{{
  NAME "{operation}"
  OPERATION {operation}
{OPERATION_HEADER}  ATTR integer job-id {job_id}
  STATUS successful-ok
}}
"""
    passed, _, text = ipptool(server, printer, body)
    check(passed, f"{operation} of job {job_id} failed:\n{text}")


def cancel_job(server, printer, job_id):
    job_operation(server, printer, "Cancel-Job", job_id)


def wait_processing(server, printer, job_id, timeout=120):
    """Polls until the job prints; a job that ends first fails the test."""
    deadline = time.time() + timeout
    while True:
        state = job_attributes(server, printer, job_id).get("job-state", ["none"])[0]
        if state == "processing":
            return
        check(state not in TERMINAL, f"job {job_id} {state} before it printed")
        check(time.time() < deadline, f"job {job_id} not processing within {timeout} s (state {state})")
        time.sleep(0.1)


def log_since(server, start):
    with open(server.log, errors="replace") as f:
        return f.read()[start:]


def log_size(server):
    return os.path.getsize(server.log) if os.path.exists(server.log) else 0


def delete_printer(server, printer, how):
    """Deletes the printer by IPP Delete-Printer, its web page or the delete sub-command."""
    if how == "ipp":
        body = f"""{{
  NAME "printer-id"
  OPERATION Get-Printer-Attributes
{OPERATION_HEADER}  ATTR keyword requested-attributes printer-id
  STATUS successful-ok
  DISPLAY printer-id
}}
"""
        passed, values, text = ipptool(server, printer, body)
        check(passed and "printer-id" in values, f"Get-Printer-Attributes of {printer} failed:\n{text}")
        body = f"""{{
  NAME "Delete-Printer"
  OPERATION Delete-Printer
{OPERATION_HEADER.replace("printer-uri", "system-uri")}  ATTR integer printer-id {values["printer-id"][0]}
  STATUS successful-ok
}}
"""
        passed, _, text = ipptool(server, printer, body, uri=server.system_uri())
        check(passed, f"Delete-Printer of {printer} failed:\n{text}")
    elif how == "web":
        import urllib.request
        url = f"http://localhost:{server.port}/{printer}/delete"
        with urllib.request.urlopen(url, timeout=30) as page:
            token = re.search(r'name="session" value="([^"]+)"', page.read().decode())
        check(token, f"{url}: no session token in the form")
        status = http_status(url, "POST", f"session={token.group(1)}")
        check(status in (200, 302, 303), f"POST {url}: HTTP {status}")
    else:
        run = server.subcommand("delete", "-d", printer)
        check(run.returncode == 0, f"'delete -d {printer}' failed: {run.stderr}")


def case_delete_printer(args):
    # A printer deleted at any moment, by any of the three ways: the server
    # lives on, every job of the printer ends with a log line saying so, and
    # the other printer prints.
    hows, moments = ("web", "ipp", "subcommand"), ("idle", "printing", "waiting")
    rows = [(how, moment) for how in hows for moment in moments]
    printers = {"keep": "inkband-color"}
    printers.update({f"{how}-{moment}": "inkband-color" for how, moment in rows})
    with serving(args.app, args.workdir, printers) as server:
        small = make_small_pdf(server.dir)
        for how, moment in rows:
            name = f"{how}-{moment}"
            start = log_size(server)
            jobs = []
            if moment != "idle":
                jobs.append(submit(server, name, REAL_PDF, "application/pdf", f"{name}-long", "high", "color", "1-12",
                                   copies=5))
                wait_processing(server, name, jobs[0])
            if moment == "waiting":
                jobs += [submit(server, name, small, "application/pdf", f"{name}-{i}", "draft") for i in range(8)]
            delete_printer(server, name, how)
            deadline = time.time() + 60
            ended = {}
            while len(ended) < len(jobs):
                text = log_since(server, start)
                ended = {job: m.group(1) for job in jobs
                         if (m := re.search(rf"\[Job {job}\] (Canceled|Aborted)", text))}
                check(time.time() < deadline, f"{name}: jobs {sorted(set(jobs) - set(ended))} did not end "
                                              f"within 60 s of the delete")
                check(server.proc.poll() is None, f"{name}: the server died")
                time.sleep(0.1)
            check(name not in printer_names(server), f"{name}: still listed after the delete")
            print(f"{name}: deleted by {how}; {len(jobs)} jobs ended ({', '.join(sorted(set(ended.values()))) or '-'})")
        check_printer_usable(args, server, "keep", "after-deletes")
        with open(os.path.join(server.dir, "server.stderr"), errors="replace") as f:
            report = re.findall(r"(ERROR: AddressSanitizer|runtime error:).*", f.read())
        check(not report, "sanitizer reports:\n" + "\n".join(report))


def thread_count(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"^Threads:\s+(\d+)", f.read(), re.M).group(1))


def stalled_upload(server, printer, name):
    """A PWG Print-Job that sends its request and the stream's sync word,
    then nothing: the open socket, to be closed by the caller."""
    s = socket.create_connection(("localhost", server.port), timeout=60)
    data = print_job_request(server, printer, name, "image/pwg-raster") + b"RaS2"
    s.sendall(f"POST /ipp/print/{printer} HTTP/1.1\r\nHost: localhost:{server.port}\r\n"
              f"Content-Type: application/ipp\r\nContent-Length: {len(data) + (1 << 20)}\r\n\r\n".encode() + data)
    return s


def case_queue(args):
    # One printer, one queue: a stopped printer starts nothing; jobs of every
    # format start in the order they came (by job id); a stalled raster
    # upload does not hold the printer; one job thread at most waits.
    with serving(args.app, args.workdir, {"p": "inkband-color"}) as server:
        small = make_small_pdf(server.dir)
        pwg = make_pwg(server.dir, 1, 1, 300)
        docs = [(small, "application/pdf"), (pwg, "image/pwg-raster")]

        # Paused while the first of 12 jobs prints: once it ends (cancelled,
        # to be quick), the other 11 wait until the printer resumes, then
        # print oldest first.
        first = submit(server, "p", REAL_PDF, "application/pdf", "backlog-0", "high", "color", "1-12", copies=50)
        wait_processing(server, "p", first)
        backlog = [submit(server, "p", *docs[i % 2], f"backlog-{i}", "draft", "color") for i in range(1, 12)]
        printer_operation(server, "p", "Pause-Printer")
        # Resumed and paused again while the job prints: it still prints.
        printer_operation(server, "p", "Resume-Printer")
        check(printer_state(server, "p")[0] == "processing", "resumed while printing, the printer is not processing")
        printer_operation(server, "p", "Pause-Printer")
        cancel_job(server, "p", first)
        check(wait_job(server, "p", first)[0] == "canceled", "the printing job was not cancelled")
        for _ in range(10):  # answers over a second or more: the stopped printer starts nothing
            states = {job: job_attributes(server, "p", job)["job-state"][0] for job in backlog}
            check(all(st == "pending" for st in states.values()), f"jobs started while stopped: {states}")
            check(printer_state(server, "p")[0] == "stopped", "the paused printer is not stopped")
            time.sleep(0.1)
        printer_operation(server, "p", "Resume-Printer")
        for job in backlog:
            state, reasons, message = wait_job(server, "p", job)
            check(state == "completed", f"job {job}: {state} ({reasons}, {message})")
        ended = [os.stat(server.output("p", f"backlog-{i}")).st_mtime_ns for i in range(1, 12)]
        check(ended == sorted(ended), f"the backlog printed out of order: {ended}")
        print("paused with 11 jobs waiting: none started; resumed: all printed oldest first")

        # Four clients at once, PDF and PWG mixed, to the paused printer:
        # started by job id once it resumes; the job threads stay few.
        printer_operation(server, "p", "Pause-Printer")
        base = thread_count(server.proc.pid)
        peak, names, errors = base, [], []

        def client(number):
            try:
                for round_ in range(5):
                    name = f"mixed-{number}-{round_}"
                    submit(server, "p", *docs[(number + round_) % 2], name, "draft", "color")
                    names.append(name)
            except Failure as e:
                errors.append(str(e))

        run_clients(client, 4, errors)
        printer_operation(server, "p", "Resume-Printer")
        listed = all_jobs(server, "p")
        deadline = time.time() + 300
        while any(listed[n][1] not in TERMINAL for n in names):
            peak = max(peak, thread_count(server.proc.pid))
            check(time.time() < deadline, "the mixed jobs did not end within 300 s")
            time.sleep(0.1)
            listed = all_jobs(server, "p")
        check(all(listed[n][1] == "completed" for n in names), f"mixed jobs: {[listed[n] for n in names]}")
        by_id = sorted(names, key=lambda n: listed[n][0])
        by_end = sorted(names, key=lambda n: os.stat(server.output("p", n)).st_mtime_ns)
        check(by_end == by_id, f"printed out of job-id order:\n{by_end}\n{by_id}")
        check(peak <= base + 4, f"{peak} threads while the queue drained, {base} before")
        print(f"20 mixed PDF/PWG jobs from 4 clients printed in job-id order; threads {base} -> at most {peak}")

        # A raster upload that stalls after its request holds no printer: the
        # next job prints; closed, the stalled job ends aborted with a reason.
        stall = stalled_upload(server, "p", "stalled")
        try:
            job = submit(server, "p", small, "application/pdf", "past-the-stall", "draft", "color")
            state, reasons, message = wait_job(server, "p", job, timeout=60)
            check(state == "completed", f"the job after a stalled upload: {state} ({reasons}, {message})")
        finally:
            stall.close()
        state, reasons, message = wait_job_named(server, "p", "stalled", timeout=60)
        check(state == "aborted" and message, f"the stalled upload: {state} ({reasons}, {message})")
        print(f"a stalled PWG upload held nothing; closed, it ended {state}: {message}")

        # A job held until a time stays held while a later job prints, and
        # prints once its time has come.
        due = int(time.time()) + 4
        held = submit(server, "p", small, "application/pdf", "held-until", "draft", "color", hold_until=due)
        job = submit(server, "p", small, "application/pdf", "after-held", "draft", "color")
        check(wait_job(server, "p", job)[0] == "completed", "the job after the held one did not print")
        state = job_attributes(server, "p", held)["job-state"][0]
        check(state == "pending-held" and time.time() < due, f"the held job was {state} before its time")
        state, reasons, message = wait_job(server, "p", held, timeout=60)
        ended = os.stat(server.output("p", "held-until")).st_mtime
        check(state == "completed" and ended >= int(due), f"the held job: {state} ({reasons}, {message}), "
                                                          f"ended {ended - due:+.1f} s from its time")
        print(f"a job held until a time printed {ended - due:+.1f} s from it, after the job sent later")


def case_job_readers(args):
    # Jobs listed while others hold and release them: Hold-Job and
    # Release-Job change a job's attributes (job-hold-until), Get-Jobs and
    # Get-Job-Attributes copy them; on a paused printer, from several
    # clients at once, the server lives on and answers every request.
    with serving(args.app, args.workdir, {"p": "inkband-color"}) as server:
        small = make_small_pdf(server.dir)
        printer_operation(server, "p", "Pause-Printer")
        jobs = [submit(server, "p", small, "application/pdf", f"toggled-{i}", "draft") for i in range(6)]
        rounds = 60

        def file_of(blocks):
            return "".join(f"""{{
  NAME "{operation} {job}"
  OPERATION {operation}
{OPERATION_HEADER}{lines}  STATUS successful-ok
}}
""" for operation, job, lines in blocks)

        toggles = [("Hold-Job", job, f"  ATTR integer job-id {job}\n  ATTR keyword job-hold-until indefinite\n")
                   for job in jobs] + [("Release-Job", job, f"  ATTR integer job-id {job}\n") for job in jobs]
        every = "  ATTR keyword requested-attributes all\n"
        reads = [("Get-Jobs", "all", "  ATTR keyword which-jobs not-completed\n" + every)]
        reads += [("Get-Job-Attributes", job, f"  ATTR integer job-id {job}\n" + every) for job in jobs]
        # Holds and releases fail on a job another client holds or releases
        # first; only the server's survival and the readers' answers count.
        bodies = [("IGNORE-ERRORS yes\n" + file_of(toggles * rounds), False) for _ in range(2)]
        bodies += [(file_of(reads * rounds), True) for _ in range(3)]
        errors = []

        def client(number):
            body, strict = bodies[number]
            try:
                passed, _, text = ipptool(server, "p", body, timeout=120)
            except subprocess.TimeoutExpired:
                errors.append(f"client {number}: no end within 120 s")
                return
            if strict and not passed:
                errors.append(f"reader {number}: " + "\n".join(l for l in text.splitlines() if "FAIL" in l)[:500])

        run_clients(client, len(bodies), errors)
        check(server.proc.poll() is None, "the server died")
        with open(os.path.join(server.dir, "server.stderr"), errors="replace") as f:
            report = re.findall(r"(ERROR: AddressSanitizer|runtime error:).*", f.read())
        check(not report, "sanitizer reports:\n" + "\n".join(report))
        printer_operation(server, "p", "Resume-Printer")
        for job in jobs:  # held ones are released, the rest print
            if job_attributes(server, "p", job)["job-state"][0] == "pending-held":
                job_operation(server, "p", "Release-Job", job)
            state, reasons, message = wait_job(server, "p", job)
            check(state == "completed", f"job {job}: {state} ({reasons}, {message})")
        print(f"{rounds} rounds of Hold-Job/Release-Job on {len(jobs)} jobs from 2 clients, Get-Jobs and "
              "Get-Job-Attributes from 3: every read answered, the server lives, the jobs print")


CASES = {
    "ipp-everywhere": case_ipp_everywhere,
    "documents": case_documents,
    "parallel": case_parallel,
    "web": case_web,
    "cancel": case_cancel,
    "bad-input": case_bad_input,
    "faults": case_faults,
    "restart": case_restart,
    "disk-full": case_disk_full,
    "devices": case_devices,
    "same-name": case_same_name,
    "profile": case_profile,
    "one-at-a-time": case_one_at_a_time,
    "formats": case_formats,
    "images": case_images,
    "bounds": case_bounds,
    "cancel-endless": case_cancel_endless,
    "conformance": case_conformance,
    "instances": case_instances,
    "admin": case_admin,
    "runtime-printers": case_runtime_printers,
    "settings": case_settings,
    "pam-login": case_pam_login,
    "local-users": case_local_users,
    "startup": case_startup,
    "stop": case_stop,
    "kills": case_kills,
    "unit": case_unit,
    "delete-printer": case_delete_printer,
    "queue": case_queue,
    "job-readers": case_job_readers,
    "operator": case_operator,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--app", required=True)
    parser.add_argument("--inkband", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--profiles", help="the built printer profiles")
    parser.add_argument("--in-process", action="store_true", help="the application renders documents in process")
    args = parser.parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    for tool in ("ipptool", "gs", "chromium"):
        if not shutil.which(tool):
            print(f"missing program {tool}: run scripts/install-deps.sh", file=sys.stderr)
            return 1
    try:
        CASES[args.case](args)
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""faults.py -- the printer application under heavy faults: 50 MB documents
and requests that are garbage or cut short. For each case: the outcome, how
long the server took to end it, the server's memory, what was left in the
spool and output folders, and whether the next job printed and decoded.
Not part of make check (bench/printer-app/faults.sh runs it).

usage: faults.py --app APP --inkband INKBAND --workdir DIR [--megabytes N]
"""
import argparse
import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "printer-app"))
import printer_app_test as t  # noqa: E402  the end-to-end test's server and IPP helpers


def memory(server):
    """The server's resident and peak memory in MB."""
    fields = {}
    with open(f"/proc/{server.proc.pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = value.split()[0] if value.split() else "0"
    return int(fields["VmRSS"]) / 1024, int(fields["VmHWM"]) / 1024


def folder_bytes(path):
    return sum(os.path.getsize(os.path.join(d, n)) for d, _, names in os.walk(path) for n in names)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--inkband", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--megabytes", type=int, default=50)
    args = parser.parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    size = args.megabytes << 20
    noise = random.Random(11).randbytes(size)
    rows = []
    with t.serving(args.app, args.workdir, {"color": "inkband-color"}) as server:
        garbage_pdf = os.path.join(server.dir, "garbage.pdf")
        with open(garbage_pdf, "wb") as f:
            f.write(b"%PDF-1.7\n" + noise)
        page = open(t.make_pwg(server.dir, 1, 1, 300), "rb").read()
        garbage_pwg = os.path.join(server.dir, "garbage.pwg")
        with open(garbage_pwg, "wb") as f:  # a good first page header, noise for its pixels
            f.write(page[:4 + 1796] + noise)
        pdf_head = t.print_job_request(server, "color", "pdf-cut", "application/pdf")
        pwg_head = t.print_job_request(server, "color", "pwg-cut", "image/pwg-raster")

        def submitted(path, fmt, name):
            return lambda: t.wait_job(server, "color", t.submit(server, "color", path, fmt, name, "draft", "color"),
                                      timeout=900)

        def raw(data, name, length=None, whole=True):
            def run():
                status = t.post_raw(server, "color", data, length, whole=whole)
                if name is None:
                    return f"answered {status}" if status else "closed", [], ""
                return t.wait_job_named(server, "color", name, timeout=900)
            return run

        cases = [
            (f"{args.megabytes} MB garbage PDF", submitted(garbage_pdf, "application/pdf", "garbage-pdf")),
            (f"{args.megabytes} MB PWG noise after a good header", submitted(garbage_pwg, "image/pwg-raster", "garbage-pwg")),
            (f"{args.megabytes} MB random bytes as an IPP request", raw(noise, None)),
            (f"{args.megabytes} MB PDF upload cut at half", raw(pdf_head + noise[:size // 2], "pdf-cut", len(pdf_head) + size, False)),
            (f"{args.megabytes} MB PWG upload cut at half", raw(pwg_head + page[:4 + 1796] + noise[:size // 2], "pwg-cut",
                                                             len(pwg_head) + 1800 + size, False)),
        ]
        for i, (label, run) in enumerate(cases):
            rss_before, _ = memory(server)
            started = time.time()
            state, reasons, message = run()
            took = time.time() - started
            rss_after, peak = memory(server)
            spool = folder_bytes(os.path.join(server.state, "spool"))
            next_ok = "yes"
            try:
                t.check_printer_usable(args, server, "color", f"next-{i}")
            except t.Failure as e:
                next_ok = f"NO: {e}"
            rows.append((label, f"{state} {','.join(r for r in reasons if r)}".strip(), message, f"{took:.1f}",
                         f"{rss_before:.0f} -> {rss_after:.0f}", f"{peak:.0f}", spool, next_ok))
        out = folder_bytes(server.out["color"])
    print("| case | outcome | message | seconds | RSS MB | peak MB | spool bytes after | next job prints and decodes |")
    print("|---|---|---|---|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(str(c) for c in row) + " |")
    print(f"output folder after all cases: {out} bytes")
    return 0 if all(r[-1] == "yes" for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())

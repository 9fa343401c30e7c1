#!/usr/bin/env python3
# renderer-memory.py -- peak memory of `inkband print` at 1, 10 and 100
# pages, per renderer and kind of document: memory that grows with the
# page count is memory a renderer loses page by page.
#
# Usage: bench/host/renderer-memory.py
# Environment: INKBAND (default build/programs/inkband/inkband), OUT (scratch
# folder, default build/bench-memory).
# Documents are made here: Letter pages of text and a gray box, as PDF, as
# PostScript of one page size, and as PostScript whose pages alternate
# between two sizes. Peak memory: the largest single process of the run,
# inkband or the gs program it waits for (ru_maxrss, at 300 dpi).
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
INKBAND = os.environ.get("INKBAND", os.path.join(ROOT, "build/programs/inkband/inkband"))
OUT = os.environ.get("OUT", os.path.join(ROOT, "build/bench-memory"))
PAGES = (1, 10, 100)
TEXT = "the quick brown fox jumps over the lazy dog"


def pdf(pages):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"", b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = b""
    for page in range(pages):
        number = len(objects) + 1
        kids += b"%d 0 R " % number
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                       b"/Resources << /Font << /F1 3 0 R >> >> >>" % (number + 1))
        lines = b"".join(b"(Page %d line %d: %s) '\n" % (page, line, TEXT.encode()) for line in range(40))
        content = b"BT /F1 11 Tf 72 700 Td 14 TL\n" + lines + b"ET 0.5 g 72 80 200 120 re f\n"
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, pages)
    out, offsets = b"%PDF-1.4\n", []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def postscript(pages, alternate):
    size = "n 2 mod 0 eq { [612 792] } { [600 780] } ifelse" if alternate else "[612 792]"
    return ("%%!PS\n/Helvetica findfont 11 scalefont setfont\n1 1 %d { /n exch def << /PageSize %s >> setpagedevice "
            "0 1 39 { 14 mul 700 exch sub 72 exch moveto (%s) show } for 0.5 setgray 72 80 200 120 rectfill "
            "0 setgray showpage } for\n" % (pages, size, TEXT)).encode()


def main():
    os.makedirs(OUT, exist_ok=True)
    kinds = [("PDF", "pdf", pdf, ("mupdf", "libgs", "gs")),
             ("PostScript, one size", "ps", lambda n: postscript(n, False), ("libgs", "gs")),
             ("PostScript, two sizes", "ps", lambda n: postscript(n, True), ("libgs", "gs"))]
    print("| document | renderer | " + " | ".join("%d pages" % n for n in PAGES) + " |")
    print("|---|---|" + "---|" * len(PAGES))
    for label, suffix, make, renderers in kinds:
        paths = []
        for n in PAGES:
            path = os.path.join(OUT, "%s-%d.%s" % (label.replace(",", "").replace(" ", "-"), n, suffix))
            with open(path, "wb") as f:
                f.write(make(n))
            paths.append(path)
        for renderer in renderers:
            try:
                cells = ["%.0f MB" % (peak(renderer, path) / 1024) for path in paths]
            except RuntimeError as e:
                cells = [str(e)] * len(paths)
            print("| %s | %s | %s |" % (label, renderer, " | ".join(cells)))


def peak(renderer, path):
    process = subprocess.Popen([INKBAND, "print", "-q", "--renderer", renderer, "--resolution", "300",
                                "-o", os.path.join(OUT, "out.prn"), path], stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)  # reaped here, not by Popen
    if process.returncode:
        raise RuntimeError("fails (exit %d)" % process.returncode)
    return usage.ru_maxrss


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""check_package.py -- reads back the Windows package (cmake/win64-package.cmake).

  contents ZIP VERSION READOBJ CLANG LLD_LINK
      the zip holds what an integrator needs and nothing else; the DLL is
      stripped, links to its debug file, has ASLR and DEP, and carries a
      version resource with the project's version; a C object compiled for
      the MSVC ABI links against lib/inkband.lib with lld-link and imports
      the ten functions from inkband.dll with their ordinals as hints.
  wine ZIP WINE HOST LINUX_STREAM
      the Windows test host next to the packaged DLL, under wine, writes the
      same command stream as the Linux build.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

EXPORTS = ["OutputClose", "OutputComplete", "OutputFlush", "OutputFormFeed", "OutputInit",
           "OutputInitPart", "OutputInitTwo", "OutputOpen", "OutputProduce", "OutputProduceTwo"]
FILES = ["include/inkband.h", "bin/inkband.dll", "lib/inkband.lib", "lib/libinkband.dll.a",
         "debug/inkband.dll.debug", "LICENSE", "README-windows.md"]


def fail(message):
    print(f"check_package: {message}", file=sys.stderr)
    sys.exit(1)


def run(*command):
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        fail(f"{' '.join(command)} failed:\n{done.stdout}{done.stderr}")
    return done.stdout


def unpack(path, into):
    with zipfile.ZipFile(path) as z:
        names = [n for n in z.namelist() if not n.endswith("/")]
        top = {n.split("/", 1)[0] for n in names}
        if len(top) != 1:
            fail(f"{path} does not hold one folder: {sorted(top)}")
        root = top.pop()
        inside = sorted(n.split("/", 1)[1] for n in names)
        if inside != sorted(FILES):
            fail(f"{path} holds {inside}, expected {sorted(FILES)}")
        z.extractall(into)
    return os.path.join(into, root)


def resource_bytes(readobj, dll):
    """The data of the DLL's one VERSIONINFO resource, from llvm-readobj's hex dump."""
    text = run(readobj, "--coff-resources", dll)
    if "Type: VERSIONINFO (ID 16)" not in text:
        fail(f"{dll} has no version resource")
    data = bytearray()
    for m in re.finditer(r"^\s+[0-9A-F]{4}: ((?:[0-9A-F]{8} ?){1,4})", text, re.M):
        for word in m.group(1).split():
            data += bytes.fromhex(word)
    return bytes(data)


def check_version(data, version):
    fixed = data.find(b"\xbd\x04\xef\xfe")  # VS_FIXEDFILEINFO's signature
    if fixed < 0:
        fail("the version resource has no VS_FIXEDFILEINFO")
    ms, ls, pms, pls = (int.from_bytes(data[fixed + o:fixed + o + 4], "little") for o in (8, 12, 16, 20))
    major, minor, patch = (int(p) for p in version.split("."))
    want_ms, want_ls = (major << 16) | minor, patch << 16
    if (ms, ls, pms, pls) != (want_ms, want_ls, want_ms, want_ls):
        fail(f"fixed file/product version {ms >> 16}.{ms & 0xffff}.{ls >> 16}, expected {version}")
    text = data.decode("utf-16-le", errors="replace")
    for key in ("FileVersion", "ProductVersion"):
        m = re.search(key + r"\x00+([^\x00]*)", text)
        if not m or m.group(1) != version:
            fail(f"{key} is {m.group(1) if m else 'missing'}, expected {version}")
    if "Apache License" not in text:
        fail("the version resource does not name the licence")


def check_dll(readobj, dll):
    sections = run(readobj, "--sections", dll)
    names = re.findall(r"Name: (\S+)", sections)
    if any(n.startswith(".debug") for n in names):
        fail(f"the packaged DLL keeps debug sections: {names}")
    if ".gnu_debuglink" not in names:
        fail("the packaged DLL has no debug link to inkband.dll.debug")
    for block in sections.split("Section {")[1:]:
        if "IMAGE_SCN_MEM_EXECUTE" in block and "IMAGE_SCN_MEM_WRITE" in block:
            name = re.search(r"Name: (\S+)", block).group(1)
            fail(f"a writable executable section: {name}")
    headers = run(readobj, "--file-headers", dll)
    for flag in ("DYNAMIC_BASE", "HIGH_ENTROPY_VA", "NX_COMPAT"):
        if f"IMAGE_DLL_CHARACTERISTICS_{flag}" not in headers:
            fail(f"the DLL lacks {flag}")


def check_msvc_link(root, readobj, clang, lld_link, work):
    source = os.path.join(work, "consumer.c")
    with open(source, "w") as f:
        f.write('#include "inkband.h"\n'
                "static void *const used[] = {" + ", ".join(f"(void *){e}" for e in EXPORTS) + "};\n"
                "int mainCRTStartup(void) { return used[0] != 0; }\n")
    obj, exe = os.path.join(work, "consumer.obj"), os.path.join(work, "consumer.exe")
    run(clang, "--target=x86_64-pc-windows-msvc", "-std=c11", "-Wall", "-Werror", "-I",
        os.path.join(root, "include"), "-c", source, "-o", obj)
    run(lld_link, "/nologo", "/entry:mainCRTStartup", "/subsystem:console", "/nodefaultlib", obj,
        os.path.join(root, "lib", "inkband.lib"), f"/out:{exe}")
    imports = run(readobj, "--coff-imports", exe)
    dlls = re.findall(r"Name: (\S+)", imports)
    if dlls != ["inkband.dll"]:
        fail(f"the MSVC-linked program imports from {dlls}, expected inkband.dll alone")
    found = re.findall(r"Symbol: (\w+) \((\d+)\)", imports)
    expected = [(name, str(i + 1)) for i, name in enumerate(EXPORTS)]
    if sorted(found) != expected:
        fail(f"the MSVC-linked program imports {found}, expected {expected}")


def main():
    if len(sys.argv) < 2 or sys.argv[1] not in ("contents", "wine"):
        fail(__doc__)
    work = tempfile.mkdtemp(prefix="win64-package-")
    try:
        if sys.argv[1] == "contents":
            zip_path, version, readobj, clang, lld_link = sys.argv[2:7]
            root = unpack(zip_path, work)
            dll = os.path.join(root, "bin", "inkband.dll")
            check_version(resource_bytes(readobj, dll), version)
            check_dll(readobj, dll)
            check_msvc_link(root, readobj, clang, lld_link, work)
        else:
            zip_path, wine, host, linux_stream = sys.argv[2:6]
            root = unpack(zip_path, work)
            shutil.copy(host, os.path.join(root, "bin"))
            stream = os.path.join(work, "windows.stream")
            run(wine, os.path.join(root, "bin", os.path.basename(host)), stream)
            with open(stream, "rb") as a, open(linux_stream, "rb") as b:
                if a.read() != b.read():
                    fail(f"the packaged DLL's stream {stream} differs from {linux_stream}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"check_package {sys.argv[1]}: ok")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""report.py -- turns quality_bench's CSVs into a markdown report with plots per depth.

    report.py quality.csv OUTDIR     reads OUTDIR/spectra.csv too; writes OUTDIR/quality.md and
                                     OUTDIR/*.png, prints the report
"""
import csv
import os
import sys
from collections import defaultdict
from statistics import mean, median

import matplotlib
import matplotlib.ticker

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

METHODS = ["blue-noise", "ordered", "error-diffusion", "floyd-steinberg", "mask-256", "tile-64", "ghostscript"]
SHORT = {"blue-noise": "BN", "ordered": "Ord", "error-diffusion": "ED", "floyd-steinberg": "FS",
         "mask-256": "VC256", "tile-64": "T64", "ghostscript": "GS"}
IDEAL = "mask-256"
# One table and plot per depth: title, file stem, preset, resolution, plane letter.
DEPTHS = [
    ("1-bit, 300 dpi (color-draft K)", "1bit-300", "color-draft", 300, "K"),
    ("1-bit, 600 dpi (color-draft K)", "1bit-600", "color-draft", 600, "K"),
    ("3 levels, 300 dpi (color-normal C)", "3level-300", "color-normal", 300, "C"),
    ("3 levels, 600 dpi (color-normal C)", "3level-600", "color-normal", 600, "C"),
    ("4 levels (color-high Y)", "4level", "color-high", 600, "Y"),
    ("16 levels (color-high C)", "16level", "color-high", 600, "C"),
    ("photo, 10 levels (photo C)", "photo-10", "photo", 600, "C"),
    ("photo, 8 levels (photo Y)", "photo-8", "photo", 600, "Y"),
    ("photo, 5 levels (photo k)", "photo-5", "photo", 600, "k"),
]
RAPS_LEVELS = [32, 64, 128, 192]  # ink amounts whose spectra are plotted, the nearest patch's


def num(text):
    return float(text) if text else None


def load(path):
    """Rows keyed (preset, dpi, plane, method) -> kind -> value -> row dict."""
    rows = defaultdict(lambda: defaultdict(dict))
    levels = {}
    with open(path) as f:
        for r in csv.DictReader(f):
            key = (r["preset"], int(r["dpi"]), r["plane"], r["method"])
            rows[key][r["kind"]][int(r["value"])] = {k: num(r[k]) for k in (
                "tone_error", "noise", "eye", "structure", "anisotropy", "band_step", "band_noise",
                "column_residual", "seam")}
            levels[(r["preset"], int(r["dpi"]), r["plane"])] = int(r["levels"])
    return rows, levels


def load_spectra(path):
    """(preset, dpi, plane, method, value) -> [(frequency, raps, anisotropy)]."""
    spectra = defaultdict(list)
    if not os.path.exists(path):
        return spectra
    with open(path) as f:
        for r in csv.DictReader(f):
            spectra[(r["preset"], int(r["dpi"]), r["plane"], r["method"], int(r["value"]))].append(
                (float(r["frequency"]), float(r["raps"]), float(r["anisotropy"])))
    return spectra


def inner(table):
    """The flat patches between the solids: the ones that have noise."""
    return {v: r for v, r in table.items() if 0 < v < 255}


def summary_row(rows, key, kind):
    p = inner(rows[key][kind])
    ideal = inner(rows[key[:3] + (IDEAL,)][kind])
    ratio = [p[v]["eye"] / ideal[v]["eye"] for v in p if ideal.get(v) and ideal[v]["eye"] > 1e-6]
    col = rows[key].get("column", {}).get(0)
    return {
        "eye_mean": mean(r["eye"] for r in p.values()), "eye_worst": max(r["eye"] for r in p.values()),
        "lp_mean": mean(r["noise"] for r in p.values()), "lp_worst": max(r["noise"] for r in p.values()),
        "vs_ideal": median(ratio) if ratio else float("nan"), "vs_ideal_worst": max(ratio) if ratio else float("nan"),
        "structure": median(r["structure"] for r in p.values()),
        "structure_worst": max(r["structure"] for r in p.values()),
        "tone": max(abs(r["tone_error"]) for r in rows[key][kind].values()),
        "column": col["column_residual"] if col else None, "seam": col["seam"] if col else None,
    }


def summary(out, rows, methods):
    out.append("## Summary per depth\n")
    out.append("Over the flat inks 16 to 239: eye-weighted noise (mean and worst level, % coverage), its ratio "
               f"to the ideal 256 x 256 mask ({IDEAL}: median and worst level), the low-passed RMS (mean), the "
               "structure score (median and worst level), the worst tone error, and on the ramp the column "
               "residual (RMS over columns of each column's mean coverage against its ink) and the worst seam "
               "(mean residual over 16 columns), % coverage.\n")
    for title, _, preset, dpi, plane in DEPTHS:
        if (preset, dpi, plane, methods[0]) not in rows:
            continue
        out.append(f"### {title}\n")
        out.append("| method | eye mean | eye worst | / ideal | / ideal worst | low-pass mean | structure | "
                   "structure worst | tone worst | column residual | seam |")
        out.append("|---|" + "---:|" * 10)
        for m in methods:
            key = (preset, dpi, plane, m)
            if key not in rows:
                continue
            s = summary_row(rows, key, "patch")
            col = f"{s['column'] * 100:.2f}" if s["column"] is not None else ""
            seam = f"{s['seam'] * 100:.2f}" if s["seam"] is not None else ""
            out.append(f"| {m} | {s['eye_mean'] * 100:.3f} | {s['eye_worst'] * 100:.3f} | {s['vs_ideal']:.2f} | "
                       f"{s['vs_ideal_worst']:.2f} | {s['lp_mean'] * 100:.2f} | {s['structure']:.0f} | "
                       f"{s['structure_worst']:.0f} | {s['tone'] * 100:.2f} | {col} | {seam} |")
        out.append("")
    out.append("### RGB greys (darkness of all inks, each weighted by its darkness through the profile)\n")
    out.append("| preset | " + " | ".join(f"eye {SHORT.get(m, m)}" for m in methods) + " | " +
               " | ".join(f"structure {SHORT.get(m, m)}" for m in methods) + " |")
    out.append("|---|" + "---:|" * (2 * len(methods)))
    for preset, dpi in sorted({(k[0], k[1]) for k in rows if k[2] == "all"}):
        cells = []
        for field, fmt in (("eye_mean", "{:.3f}"), ("structure", "{:.0f}")):
            for m in methods:
                key = (preset, dpi, "all", m)
                v = summary_row(rows, key, "grey")[field] if key in rows else None
                cells.append("" if v is None else fmt.format(v * 100 if field == "eye_mean" else v))
        out.append(f"| {preset}, {dpi} dpi | " + " | ".join(cells) + " |")
    out.append("")


def depth_tables(out, rows, levels, methods, title, preset, dpi, plane):
    lv = levels[(preset, dpi, plane)]
    out.append(f"### {title}\n")
    out.append(f"{lv} levels. Per ink amount: eye-weighted noise / low-passed RMS (% coverage) / structure score.\n")
    out.append("| ink | " + " | ".join(SHORT.get(m, m) for m in methods) + " |")
    out.append("|" + "---:|" * (1 + len(methods)))
    for v in sorted(rows[(preset, dpi, plane, methods[0])]["patch"]):
        cells = []
        for m in methods:
            r = rows[(preset, dpi, plane, m)]["patch"][v]
            cells.append(f"{r['eye'] * 100:.2f} / {r['noise'] * 100:.2f} / {r['structure']:.0f}")
        out.append(f"| {v} | " + " | ".join(cells) + " |")
    out.append("")
    out.append("| method | largest ramp step | worst step / noise |")
    out.append("|---|---:|---:|")
    for m in methods:
        r = rows[(preset, dpi, plane, m)]["ramp"]
        step = max(x["band_step"] for x in r.values())
        ratio = max((x["band_step"] / x["band_noise"] if x["band_noise"] > 1e-6 else 0.0) for x in r.values())
        out.append(f"| {m} | {step * 100:.3f} | {ratio:.2f} |")
    out.append("")


def plot(path, title, preset, dpi, plane, rows, spectra, methods, raps_levels):
    fig, (eye_ax, st_ax, raps_ax) = plt.subplots(1, 3, figsize=(16, 4.5))
    for m in methods:
        p = inner(rows[(preset, dpi, plane, m)]["patch"])
        xs = sorted(p)
        eye_ax.plot(xs, [p[x]["eye"] * 100 for x in xs], marker="o", ms=3, label=m)
        st_ax.plot(xs, [p[x]["structure"] for x in xs], marker="o", ms=3, label=m)
    eye_ax.set(title="eye-weighted noise", xlabel="ink amount (0-255)", ylabel="RMS (% coverage)", yscale="log")
    st_ax.set(title="structure: largest spectral peak / annulus mean", xlabel="ink amount (0-255)", yscale="log")
    for m, style in (("blue-noise", "-"), (IDEAL, "--"), ("floyd-steinberg", ":")):
        for i, v in enumerate(raps_levels):
            s = spectra.get((preset, dpi, plane, m, v))
            if s:
                raps_ax.plot([f for f, _, _ in s], [r for _, r, _ in s], style, color=f"C{i}",
                             label=f"{SHORT.get(m, m)} {v}")
    raps_ax.set(title="RAPS: BN solid, VC256 dashed, FS dotted",
                xlabel="cycles per pixel", ylabel="power / variance", yscale="log")
    raps_ax.legend(fontsize=6, ncol=3)
    for ax in (eye_ax, st_ax, raps_ax):
        ax.grid(True, which="both", alpha=0.3)
        ax.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: f"{v:g}"))
    eye_ax.legend(fontsize=7)
    fig.suptitle(title)
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: report.py quality.csv OUTDIR")
    rows, levels = load(sys.argv[1])
    outdir = sys.argv[2]
    spectra = load_spectra(os.path.join(outdir, "spectra.csv"))
    present = {k[3] for k in rows}  # a method the bench gained is reported after the known ones
    methods = [m for m in METHODS if m in present] + sorted(present - set(METHODS))
    values = {v for (_, _, _, _, v) in spectra} or set(RAPS_LEVELS)
    raps_levels = [min(values, key=lambda a: abs(a - v)) for v in RAPS_LEVELS]
    out = ["# Halftoning quality\n",
           "Flat 288 x 288 patches of each ink alone, the inner 256 x 256 measured, per depth and method. "
           "Eye-weighted noise: RMS of the coverage through the eye's contrast sensitivity (Nasanen's "
           "exponential model, 11 cd/m2, 300 mm), applied to the Hann-windowed spectrum at the plane's "
           "resolution. Low-pass: RMS after a Gaussian of sigma 1.5 px at 600 dpi (0.75 at 300), for "
           "comparison. Structure score: the largest spectral peak over the mean of its annulus (a random "
           "pattern scores about 10; lattices, worms and a repeating tile far more). BN blue noise, Ord "
           "ordered, ED error diffusion (the host's methods); FS plain Floyd-Steinberg; VC256 a 256 x 256 "
           "void-and-cluster mask; T64 the 64 x 64 paired tile; GS Ghostscript's default screens.\n"]
    summary(out, rows, methods)
    out.append("## Per depth\n")
    for title, stem, preset, dpi, plane in DEPTHS:
        if (preset, dpi, plane) not in levels:
            continue
        depth_tables(out, rows, levels, methods, title, preset, dpi, plane)
        png = f"quality-{stem}.png"
        plot(os.path.join(outdir, png), title, preset, dpi, plane, rows, spectra, methods, raps_levels)
        out.append(f"![{title}]({png})\n")
        ramps = [m for m in methods if os.path.exists(os.path.join(outdir, f"ramp-{preset}-{dpi}-{plane}-{m}.png"))]
        if ramps:
            out.append("Ramp residual through a Gaussian that halves where the eye's sensitivity does (mid-grey "
                       "none, black 2 % coverage too much, white 2 % too little): " +
                       ", ".join(f"[{m}](ramp-{preset}-{dpi}-{plane}-{m}.png)" for m in ramps) + "\n")
    text = "\n".join(out)
    with open(os.path.join(outdir, "quality.md"), "w") as f:
        f.write(text)
    print(text)
    print(f"report: {os.path.join(outdir, 'quality.md')}, plots and ramp residuals in {outdir}")


if __name__ == "__main__":
    main()

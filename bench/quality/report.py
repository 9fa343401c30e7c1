#!/usr/bin/env python3
"""report.py -- turns quality_bench's CSV into a markdown report and one plot per depth.

    report.py quality.csv OUTDIR     writes OUTDIR/quality.md and OUTDIR/*.png, prints the report
"""
import csv
import os
import sys
from collections import defaultdict
from statistics import mean

import matplotlib
import matplotlib.ticker

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

METHODS = ["blue-noise", "ordered", "error-diffusion", "floyd-steinberg", "ghostscript"]
SHORT = {"blue-noise": "BN", "ordered": "Ord", "error-diffusion": "ED", "floyd-steinberg": "FS", "ghostscript": "GS"}
# One table and plot per depth: title, file stem, preset, resolution, plane letter.
DEPTHS = [
    ("1-bit, 300 dpi (color-draft K)", "1bit-300", "color-draft", 300, "K"),
    ("1-bit, 600 dpi (color-draft K)", "1bit-600", "color-draft", 600, "K"),
    ("packed 2-bit, 3 levels (color-normal C)", "2bit-packed", "color-normal", 600, "C"),
    ("2-bit, 4 levels (color-high Y)", "2bit", "color-high", 600, "Y"),
    ("4-bit, 16 levels (color-high C)", "4bit", "color-high", 600, "C"),
    ("photo, 10 levels (photo C)", "photo-10", "photo", 600, "C"),
    ("photo, 8 levels (photo Y)", "photo-8", "photo", 600, "Y"),
    ("photo, 5 levels (photo k)", "photo-5", "photo", 600, "k"),
]
TONE_LIMIT = 0.01  # coverage
SLACK = 1e-4       # noise equal within rounding counts as equal


def gs_levels(levels):
    return 16 if levels >= 16 else 4 if levels >= 4 else 2


def load(path):
    patch = defaultdict(dict)  # (preset, dpi, plane, method) -> value -> (tone, noise)
    ramp = defaultdict(dict)   # same -> value -> (step, noise)
    grey = defaultdict(dict)   # (preset, dpi, method) -> value -> (tone, noise)
    levels = {}
    with open(path) as f:
        for r in csv.DictReader(f):
            dpi, v = int(r["dpi"]), int(r["value"])
            if r["kind"] == "grey":
                grey[(r["preset"], dpi, r["method"])][v] = (float(r["tone_error"]), float(r["noise"]))
                continue
            key = (r["preset"], dpi, r["plane"], r["method"])
            levels[(r["preset"], dpi, r["plane"])] = int(r["levels"])
            if r["kind"] == "patch":
                patch[key][v] = (float(r["tone_error"]), float(r["noise"]))
            else:
                ramp[key][v] = (float(r["band_step"]), float(r["band_noise"]))
    return patch, ramp, grey, levels


def depth_table(out, title, preset, dpi, plane, patch, ramp, levels):
    lv = levels[(preset, dpi, plane)]
    out.append(f"### {title}\n")
    out.append(f"{lv} levels; Ghostscript at {gs_levels(lv)} levels. Tone error and noise in % coverage.\n")
    head = "| ink | " + " | ".join(f"tone {SHORT[m]}" for m in METHODS) + " | " + \
        " | ".join(f"noise {SHORT[m]}" for m in METHODS) + " |"
    out.append(head)
    out.append("|" + "---:|" * (1 + 2 * len(METHODS)))
    values = sorted(patch[(preset, dpi, plane, METHODS[0])])
    for v in values:
        cells = [f"{patch[(preset, dpi, plane, m)][v][0] * 100:+.2f}" for m in METHODS]
        cells += [f"{patch[(preset, dpi, plane, m)][v][1] * 100:.2f}" for m in METHODS]
        out.append(f"| {v} | " + " | ".join(cells) + " |")
    out.append("")
    out.append("Ramp banding: largest step between neighbouring low-passed columns beyond the ramp's slope, "
               "and the worst step / local noise, in % coverage.\n")
    out.append("| method | largest step | worst step / noise |")
    out.append("|---|---:|---:|")
    for m in METHODS:
        r = ramp[(preset, dpi, plane, m)]
        step = max(s for s, _ in r.values())
        ratio = max((s / n if n > 1e-6 else 0.0) for s, n in r.values())
        out.append(f"| {m} | {step * 100:.3f} | {ratio:.2f} |")
    out.append("")


def targets(out, patch, ramp, grey, levels):
    """Where blue noise misses a target, per preset, plane and ink amount.

    A noise comparison with a reference that misses its own tone by more than
    the tone target is marked: printing lighter (or nothing) is quieter.
    """
    out.append("## Targets for the default method (blue noise)\n")
    misses = []
    off_tone = 0

    def noise_miss(where, noise, ref, ref_tone, ref_noise):
        nonlocal off_tone
        note = ""
        if abs(ref_tone) > TONE_LIMIT:
            off_tone += 1
            note = f" ({ref} misses its tone by {ref_tone * 100:+.2f} % there)"
        misses.append(f"{where}: noise {noise * 100:.2f} % above {ref}'s {ref_noise * 100:.2f} %{note}")

    for (preset, dpi, plane), lv in sorted(levels.items()):
        bn = patch[(preset, dpi, plane, "blue-noise")]
        for v, (tone, noise) in sorted(bn.items()):
            where = f"{preset} {dpi} dpi {plane}: ink {v}"
            if abs(tone) > TONE_LIMIT:
                misses.append(f"{where}: tone error {tone * 100:+.2f} %")
            for ref in ("floyd-steinberg", "ghostscript"):
                rt, rn = patch[(preset, dpi, plane, ref)][v]
                if noise > rn + SLACK:
                    noise_miss(where, noise, ref, rt, rn)
        for v, (step, noise) in sorted(ramp[(preset, dpi, plane, "blue-noise")].items()):
            if step > noise + SLACK:
                misses.append(f"{preset} {dpi} dpi {plane}: ramp near {v}: step {step * 100:.3f} % above "
                              f"noise {noise * 100:.3f} %")
    for (preset, dpi, method), rows in sorted(grey.items()):
        if method != "blue-noise":
            continue
        for v, (tone, noise) in sorted(rows.items()):
            for ref in ("floyd-steinberg", "ghostscript"):
                rt, rn = grey[(preset, dpi, ref)][v]
                if noise > rn + SLACK:
                    noise_miss(f"{preset} {dpi} dpi grey {v} (darkness)", noise, ref, rt, rn)
    total = sum(len(r) for (p, d, pl, m), r in patch.items() if m == "blue-noise")
    out.append(f"{len(misses)} misses over {total} flat patches, their ramps and the grey patches; "
               f"{off_tone} of them against a reference off its own tone by more than {TONE_LIMIT * 100:g} %.\n")
    out += [f"- {m}" for m in misses]
    out.append("")


def summary(out, patch, ramp, grey):
    """One row per depth: blue noise's mean and worst noise against Floyd-Steinberg's
    and Ghostscript's over the inks between the solids, and its worst ramp step."""
    out.append("## Summary per depth (blue noise against the references, % coverage)\n")
    out.append("Noise over the flat inks 16 to 239: mean and worst level; above FS / GS: levels where blue "
               "noise is noisier. Banding: blue noise's largest ramp step and its largest step / local noise.\n")
    out.append("| depth | BN mean | BN worst | FS mean | FS worst | GS mean | GS worst | above FS | above GS "
               "| BN step | BN step / noise |")
    out.append("|---|" + "---:|" * 10)
    for title, _, preset, dpi, plane in DEPTHS:
        rows = {m: {v: n for v, (_, n) in patch[(preset, dpi, plane, m)].items() if 0 < v < 255}
                for m in ("blue-noise", "floyd-steinberg", "ghostscript")}
        bn, fs, gs = rows["blue-noise"], rows["floyd-steinberg"], rows["ghostscript"]
        above_fs = sum(bn[v] > fs[v] + SLACK for v in bn)
        above_gs = sum(bn[v] > gs[v] + SLACK for v in bn)
        r = ramp[(preset, dpi, plane, "blue-noise")]
        step = max(s for s, _ in r.values())
        ratio = max((s / n if n > 1e-6 else 0.0) for s, n in r.values())
        cells = [mean(bn.values()), max(bn.values()), mean(fs.values()), max(fs.values()),
                 mean(gs.values()), max(gs.values())]
        out.append(f"| {title} | " + " | ".join(f"{c * 100:.2f}" for c in cells) +
                   f" | {above_fs}/{len(bn)} | {above_gs}/{len(bn)} | {step * 100:.3f} | {ratio:.2f} |")
    out.append("")
    out.append("| greys (darkness of all inks) | BN mean | BN worst | FS mean | FS worst | GS mean | GS worst "
               "| above FS | above GS |")
    out.append("|---|" + "---:|" * 8)
    for preset, dpi in sorted({(p, d) for p, d, _ in grey}):
        rows = {m: {v: n for v, (_, n) in grey[(preset, dpi, m)].items() if v > 0}
                for m in ("blue-noise", "floyd-steinberg", "ghostscript")}
        bn, fs, gs = rows["blue-noise"], rows["floyd-steinberg"], rows["ghostscript"]
        cells = [mean(bn.values()), max(bn.values()), mean(fs.values()), max(fs.values()),
                 mean(gs.values()), max(gs.values())]
        out.append(f"| {preset}, {dpi} dpi | " + " | ".join(f"{c * 100:.2f}" for c in cells) +
                   f" | {sum(bn[v] > fs[v] + SLACK for v in bn)}/{len(bn)}"
                   f" | {sum(bn[v] > gs[v] + SLACK for v in bn)}/{len(bn)} |")
    out.append("")


def grey_table(out, grey):
    out.append("## RGB greys: darkness noise of all inks together (% coverage)\n")
    out.append("Darkness is 1 - prod(1 - coverage) per pixel, so dots stacked on one pixel count once.\n")
    for preset, dpi in sorted({(p, d) for p, d, _ in grey}):
        out.append(f"### {preset}, {dpi} dpi\n")
        out.append("| grey ink | " + " | ".join(SHORT[m] for m in METHODS) + " |")
        out.append("|" + "---:|" * (1 + len(METHODS)))
        for v in sorted(grey[(preset, dpi, METHODS[0])]):
            out.append(f"| {v} | " + " | ".join(f"{grey[(preset, dpi, m)][v][1] * 100:.2f}" for m in METHODS) + " |")
        out.append("")


def plot(path, title, preset, dpi, plane, patch):
    fig, (tone_ax, noise_ax) = plt.subplots(1, 2, figsize=(12, 4.5))
    for m in METHODS:
        rows = patch[(preset, dpi, plane, m)]
        xs = sorted(rows)
        tone_ax.plot(xs, [rows[x][0] * 100 for x in xs], marker="o", ms=3, label=m)
        noise_ax.plot(xs, [rows[x][1] * 100 for x in xs], marker="o", ms=3, label=m)
    tone_ax.axhspan(-TONE_LIMIT * 100, TONE_LIMIT * 100, color="0.9", zorder=0)
    tone_ax.set(title="tone error (grey band: the 1 % target)", xlabel="ink amount (0-255)", ylabel="coverage got - wanted (%)")
    noise_ax.set(title=f"visual noise (Gaussian sigma {1.5 * dpi / 600:g} px)", xlabel="ink amount (0-255)",
                 ylabel="RMS of low-passed coverage (%)")
    # Ghostscript's screens miss by several percent and are several times
    # noisier: tone linear within 1 % and logarithmic beyond, noise logarithmic
    # (solid patches, noise 0, drop out), so the host's methods stay readable.
    tone_ax.set_yscale("symlog", linthresh=1)
    noise_ax.set_yscale("log")
    noise_ax.set_ylim(0.01, 30)
    for ax in (tone_ax, noise_ax):
        ax.yaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: f"{v:g}"))
    for ax in (tone_ax, noise_ax):
        ax.grid(True, which="both", alpha=0.3)
        ax.set_xlim(0, 255)
    noise_ax.legend(fontsize=8)
    fig.suptitle(title)
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    plt.close(fig)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: report.py quality.csv OUTDIR")
    patch, ramp, grey, levels = load(sys.argv[1])
    outdir = sys.argv[2]
    out = ["# Halftoning quality\n",
           "Flat 128 x 128 patches (the inner 96 x 96 measured) of each ink alone, per depth and method. "
           "Tone error: mean coverage minus the ink amount / 255. Noise: RMS of the coverage after a Gaussian "
           "low-pass of sigma 1.5 px at 600 dpi (0.75 at 300). BN blue noise, Ord ordered, ED error diffusion "
           "(the host's methods), FS plain Floyd-Steinberg, GS Ghostscript's default screens.\n"]
    summary(out, patch, ramp, grey)
    targets(out, patch, ramp, grey, levels)
    out.append("## Per depth\n")
    for title, stem, preset, dpi, plane in DEPTHS:
        depth_table(out, title, preset, dpi, plane, patch, ramp, levels)
        png = os.path.join(outdir, f"quality-{stem}.png")
        plot(png, title, preset, dpi, plane, patch)
        out.append(f"![{title}](quality-{stem}.png)\n")
    grey_table(out, grey)
    text = "\n".join(out)
    with open(os.path.join(outdir, "quality.md"), "w") as f:
        f.write(text)
    print(text)
    print(f"report: {os.path.join(outdir, 'quality.md')} and {len(DEPTHS)} plots in {outdir}")


if __name__ == "__main__":
    main()

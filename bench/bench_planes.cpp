// bench_planes.cpp -- halftones an RGB page with the host's own print job and
// writes every plane line it hands the library, for page_bench to replay.
//
//   bench_planes PRESET PAGE.ppm OUT.planes
//
// OUT.planes: the line "inkband-bench-planes 1\n", the job's PrintSettings
// (its size as a 32-bit integer, then its bytes), the input plane count and
// per plane its bits per pixel; then per plane line six native-endian 32-bit
// integers (y, plane, startPixel, endPixel, trimPixels, byte count) and the
// bytes. Written to OUT.planes.tmp and renamed once complete.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/job_plan.h"
#include "host/print_job.h"

using namespace inkband::host;

namespace {

// Next number of a PPM header, past white space and # comments; -1 for none.
int headerNumber(std::FILE *in) {
    int c = std::fgetc(in);
    for (;; c = std::fgetc(in)) {
        if (c == '#')
            while (c != '\n' && c != EOF) c = std::fgetc(in);
        else if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            break;
    }
    int value = -1;
    for (; c >= '0' && c <= '9'; c = std::fgetc(in)) value = (value < 0 ? 0 : value * 10) + (c - '0');
    return value;  // the one white space byte after the number is read with it
}

// Reads a binary PPM header (P6, maxval 255); false on anything else.
bool readPpmHeader(std::FILE *in, int &width, int &height) {
    if (std::fgetc(in) != 'P' || std::fgetc(in) != '6') return false;
    width = headerNumber(in);
    height = headerNumber(in);
    return width > 0 && height > 0 && headerNumber(in) == 255;
}

int fail(const std::string &message) {
    std::fprintf(stderr, "bench_planes: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) return fail("usage: bench_planes PRESET PAGE.ppm OUT.planes");
    std::FILE *in = std::fopen(argv[2], "rb");
    if (!in) return fail(std::string("cannot read ") + argv[2] + ": " + std::strerror(errno));
    int width = 0, height = 0;
    if (!readPpmHeader(in, width, height)) {
        std::fclose(in);
        return fail(std::string(argv[2]) + " is no 8-bit binary PPM");
    }

    HostJobOptions options;
    options.preset = argv[1];
    options.resolution = 600;
    options.lineWidth = width;
    JobPlan plan;
    std::string error;
    if (!planJob(planRequestOf(options), plan, error)) {
        std::fclose(in);
        return fail(error);
    }

    const std::string temporary = std::string(argv[3]) + ".tmp";
    std::FILE *out = std::fopen(temporary.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return fail("cannot write " + temporary + ": " + std::strerror(errno));
    }
    bool written = std::fputs("inkband-bench-planes 1\n", out) >= 0;
    const int32_t settingsSize = sizeof plan.settings;
    const int32_t planes = plan.mode.inputPlanes;
    written = written && std::fwrite(&settingsSize, sizeof settingsSize, 1, out) == 1 &&
              std::fwrite(&plan.settings, sizeof plan.settings, 1, out) == 1 &&
              std::fwrite(&planes, sizeof planes, 1, out) == 1;
    for (int i = 0; i < planes; ++i) {
        const int32_t bits = plan.mode.planes[i].bits;
        written = written && std::fwrite(&bits, sizeof bits, 1, out) == 1;
    }

    PrintJob job;
    job.setPlaneDump([&](const PlaneLine &line) {
        const int32_t size = line.bytes ? static_cast<int32_t>(line.size) : 0;
        const int32_t record[6] = {
            line.y, line.plane, line.span.startPixel, line.span.endPixel, line.span.trimPixels, size};
        written = written && std::fwrite(record, sizeof record, 1, out) == 1;
        if (size)
            written = written && std::fwrite(line.bytes, 1, static_cast<std::size_t>(size), out) == line.size;
    });
    bool ok = job.start(plan, options, [](const uint8_t *, std::size_t) { return true; }) &&
              job.startPage(width, height, PixelFormat::Rgb8);
    std::vector<uint8_t> row(static_cast<std::size_t>(width) * 3);
    for (int y = 0; ok && y < height; ++y) {
        if (std::fread(row.data(), 1, row.size(), in) != row.size()) {
            error = std::string(argv[2]) + " ends early";
            ok = false;
            break;
        }
        ok = job.writeLine(y, row.data());
    }
    ok = ok && job.endPage() && job.finish();
    if (error.empty() && !ok) error = job.error();
    std::fclose(in);
    written = std::fclose(out) == 0 && written;
    if (ok && !written) error = "writing " + temporary + " failed";
    if (!ok || !written || std::rename(temporary.c_str(), argv[3]) != 0) {
        std::remove(temporary.c_str());
        return fail(error.empty() ? "cannot rename " + temporary : error);
    }
    return 0;
}

// page_bench.cpp -- whole pages through the exports against libtiff PackBits
// and memcpy of the same planes; prints ms per page (median and range of the
// repetitions, run in random order), MB/s, ratios and allocations.
//
//   page_bench PAGEDIR [benchmark flags]     (PAGEDIR from bench/make-pages.sh)
//   page_bench PAGEDIR --digest              one stream digest per page and depth
//
// Every page is split into four planes of 1, 2 or 4 bits per pixel and handed
// to a job of four 1-bit planes as byte-aligned spans (8 pixels a byte), so
// that the library reads exactly the bytes libtiff and memcpy get. The
// rendered pages also go through two presets' own modes: color-normal (C M
// packed 2-bit, Y K 1-bit) and photo (four 4-bit planes split into eight).
// Our own halftoning of the same pages (PAGEDIR/PRESET-PAGE.planes, made by
// bench_planes) is replayed line by line as the host handed it over.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "inkband.h"

// ---- counting allocator ----------------------------------------------------
// The library takes its memory from calloc; this program interposes the C
// allocator and counts the calls made while counting is on.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void __libc_free(void *);

namespace {
bool counting = false;     // on around the library's calls only
long allocations = 0;      // allocator calls seen while counting
long releases = 0;         // free calls of a block seen while counting
long lineAllocations = 0;  // of those, made by the per-line calls
}  // namespace

extern "C" void *malloc(size_t size) noexcept {
    if (counting) ++allocations;
    return __libc_malloc(size);
}
extern "C" void *calloc(size_t count, size_t size) noexcept {
    if (counting) ++allocations;
    return __libc_calloc(count, size);
}
extern "C" void *realloc(void *block, size_t size) noexcept {
    if (counting) ++allocations;
    return __libc_realloc(block, size);
}
extern "C" void free(void *block) noexcept {
    if (counting && block) ++releases;
    __libc_free(block);
}

namespace {

constexpr int kWidth = 5100;   // pixels per line: 8.5 in at 600 dpi
constexpr int kHeight = 6600;  // lines per page: 11 in at 600 dpi
constexpr int kPlanes = 4;     // C, M, Y, K

constexpr int kMaxPlanes = INKBAND_MAX_INPUT_PLANES;

// The plane bytes libtiff and memcpy take: each plane's lines one after the other.
struct PlaneView {
    int planes = 0;                        // planes in use
    int depth[kMaxPlanes] = {};            // bits per pixel of each
    int lineBytes[kMaxPlanes] = {};        // bytes of one of its lines
    const uint8_t *data[kMaxPlanes] = {};  // its first line
    const uint8_t *line(int c, int y) const { return data[c] + static_cast<size_t>(y) * lineBytes[c]; }
    double megabytes() const {
        double bytes = 0;
        for (int c = 0; c < planes; ++c) bytes += static_cast<double>(lineBytes[c]) * kHeight;
        return bytes / 1e6;
    }
};

// One page as four planes of one depth, each plane line padded to whole bytes.
struct Page {
    std::string name;                      // text, mixed, photo, blank, random
    int depth = 1;                         // bits per pixel of every plane
    bool loaded = false;                   // read or made; only pages a chosen benchmark needs are
    int lineBytes = 0;                     // bytes of one plane line
    std::vector<uint8_t> planes[kPlanes];  // kHeight lines each
    uint8_t *line(int plane, int y) { return planes[plane].data() + static_cast<size_t>(y) * lineBytes; }
    double megabytes() const { return 4.0 * lineBytes * kHeight / 1e6; }
    PlaneView view;  // the planes for libtiff and memcpy, once loaded
};

std::vector<Page> pages;

// Splits a raw bitcmyk page (chunky C M Y K, depth bits each) into planes.
bool loadRendered(Page &page, const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const int d = page.depth;
    const size_t rowBytes = (static_cast<size_t>(kWidth) * 4 * d + 7) / 8;
    std::vector<uint8_t> row(rowBytes);
    for (auto &plane : page.planes) plane.assign(static_cast<size_t>(page.lineBytes) * kHeight, 0);
    for (int y = 0; y < kHeight; ++y) {
        if (!in.read(reinterpret_cast<char *>(row.data()), static_cast<std::streamsize>(rowBytes))) return false;
        for (int x = 0; x < kWidth; ++x) {
            for (int c = 0; c < kPlanes; ++c) {
                const size_t bit = (static_cast<size_t>(x) * 4 + c) * d;
                const unsigned value = (row[bit / 8] >> (8 - d - bit % 8)) & ((1u << d) - 1);
                if (!value) continue;
                const size_t out = static_cast<size_t>(x) * d;
                page.line(c, y)[out / 8] |= static_cast<uint8_t>(value << (8 - d - out % 8));
            }
        }
    }
    return true;
}

void fillView(Page &page) {
    page.view.planes = kPlanes;
    for (int c = 0; c < kPlanes; ++c) {
        page.view.depth[c] = page.depth;
        page.view.lineBytes[c] = page.lineBytes;
        page.view.data[c] = page.planes[c].data();
    }
}

void readPage(Page &page, const std::string &dir);

void makePage(Page &page, const std::string &dir) {
    if (page.loaded) return;
    page.loaded = true;
    readPage(page, dir);
    fillView(page);
}

void readPage(Page &page, const std::string &dir) {
    page.lineBytes = (kWidth * page.depth + 7) / 8;
    if (page.name == "blank" || page.name == "random") {
        uint64_t state = 0x2545F4914F6CDD1Dull + static_cast<uint64_t>(page.depth);
        for (auto &plane : page.planes) {
            plane.assign(static_cast<size_t>(page.lineBytes) * kHeight, 0);
            if (page.name == "blank") continue;
            for (auto &b : plane) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                b = static_cast<uint8_t>(state >> 24);
            }
        }
        return;
    }
    const std::string path = dir + "/" + page.name + "-" + std::to_string(page.depth) + ".cmyk";
    if (!loadRendered(page, path)) {
        std::fprintf(stderr, "page_bench: cannot read %s (run bench/make-pages.sh %s)\n", path.c_str(),
                     dir.c_str());
        std::exit(2);
    }
}

// One rendered page as a preset's mode takes it: its settings codes and one
// input plane per span, each line padded to whole bytes.
struct PresetPage {
    std::string preset;     // color-normal or photo
    std::string page;       // text, mixed, photo
    int16_t levelCode = 0;  // the preset's codes
    int16_t typeCode = 0;
    int depth[kPlanes] = {};                 // bits per pixel of each span
    std::vector<uint8_t> planes[kPlanes];    // kHeight lines each, as handed over
    std::vector<uint8_t> pristine[kPlanes];  // the same before the library packs lines in place
    int lineBytes(int c) const { return (kWidth * depth[c] + 7) / 8; }
    uint8_t *line(int c, int y) { return planes[c].data() + static_cast<size_t>(y) * lineBytes(c); }
};

std::vector<PresetPage> presetPages;

Page *findPage(const std::string &name, int depth) {
    for (Page &page : pages)
        if (page.name == name && page.depth == depth) return &page;
    return nullptr;
}

// Copies plane c of source, every pixel value v replaced by map(v).
template <class Map>
void takePlane(PresetPage &out, int c, Page &source, Map map) {
    const int d = source.depth;
    out.depth[c] = d;
    out.planes[c].assign(static_cast<size_t>(out.lineBytes(c)) * kHeight, 0);
    for (int y = 0; y < kHeight; ++y) {
        const uint8_t *from = source.line(c, y);
        uint8_t *to = out.line(c, y);
        for (int x = 0; x < kWidth; ++x) {
            const size_t bit = static_cast<size_t>(x) * d;
            const unsigned value = map((from[bit / 8] >> (8 - d - bit % 8)) & ((1u << d) - 1));
            to[bit / 8] |= static_cast<uint8_t>(value << (8 - d - bit % 8));
        }
    }
    out.pristine[c] = out.planes[c];
}

// color-normal: C and M from the 2-bit page (3 would blank five pixels, so
// it prints as 2), Y and K from the 1-bit page. photo: the 4-bit page scaled
// to each plane's levels (10, 10, 8, 5). wanted(name) says which to make.
template <class Wanted>
void makePresetPages(const std::string &dir, Wanted wanted) {
    for (const char *name : {"text", "mixed", "photo"}) {
        if (wanted(std::string("preset/color-normal/") + name)) {
            PresetPage normal;
            normal.preset = "color-normal";
            normal.page = name;
            normal.levelCode = 10;
            for (int c = 0; c < kPlanes; ++c) {
                Page &source = *findPage(name, c < 2 ? 2 : 1);
                makePage(source, dir);
                if (c < 2)
                    takePlane(normal, c, source, [](unsigned v) { return v == 3 ? 2u : v; });
                else
                    takePlane(normal, c, source, [](unsigned v) { return v; });
            }
            presetPages.push_back(std::move(normal));
        }
        if (wanted(std::string("preset/photo/") + name)) {
            PresetPage photo;
            photo.preset = "photo";
            photo.page = name;
            photo.typeCode = 52;
            constexpr unsigned kLevels[kPlanes] = {10, 10, 8, 5};
            Page &source = *findPage(name, 4);
            makePage(source, dir);
            for (int c = 0; c < kPlanes; ++c)
                takePlane(photo, c, source, [&](unsigned v) { return v * kLevels[c] / 16; });
            presetPages.push_back(std::move(photo));
        }
    }
}

// ---- the library ---------------------------------------------------------

PrintSettings benchSettings() {
    PrintSettings settings{};
    settings.levelCode = 15;  // four 1-bit planes C M Y K
    settings.typeCode = 0;
    settings.resolution = 600;  // 16-line bands
    settings.lineWidth = kWidth * 4;
    return settings;
}

struct Sink {
    uint64_t bytes = 0;  // stream bytes the host received
    uint64_t digest = 0xcbf29ce484222325ull;
    bool hash = false;  // FNV-1a over every byte when set
    void take(const OutputList *list) {
        for (int i = 0; i < list->count; ++i) {
            const OutputItem &item = list->items[i];
            bytes += item.length;
            if (!hash) continue;
            for (int k = 0; k < item.length; ++k) digest = (digest ^ item.data[k]) * 0x100000001b3ull;
        }
    }
};

// One page through an open job: init, every line, flush.
bool runPage(OutputContext **context, Page &page, Sink &sink) {
    const PrintSettings settings = benchSettings();
    if (OutputInitPart(context, &settings) != OUT_OK) return false;
    RasterLine line{};
    OutputList *list = nullptr;
    const long before = allocations;
    for (int y = 0; y < kHeight; ++y) {
        line.y = y;
        for (int c = 0; c < kPlanes; ++c) {
            line.spans[c].data = page.line(c, y);
            line.spans[c].endPixel = static_cast<int16_t>(page.lineBytes * 8);
        }
        if (OutputProduceTwo(context, &line, &list) != OUT_OK) return false;
        sink.take(list);
        OutputComplete(context);
    }
    lineAllocations += allocations - before;
    if (OutputFlush(context, &list) != OUT_OK) return false;
    sink.take(list);
    return OutputComplete(context) == OUT_OK;
}

// One job of one page: fill(y, line) sets line y's spans and returns false
// for a line the host never handed over.
template <class Fill>
bool runLines(const PrintSettings &settings, Sink &sink, Fill fill) {
    OutputContext *context = nullptr;
    if (OutputOpen(&context) != OUT_OPEN_OK) return false;
    bool ok = OutputInitTwo(&context, &settings, INKBAND_INTERFACE_VERSION) == OUT_OK &&
              OutputInitPart(&context, &settings) == OUT_OK;
    RasterLine line{};
    OutputList *list = nullptr;
    for (int y = 0; ok && y < kHeight; ++y) {
        line.y = y;
        if (!fill(y, line)) continue;
        ok = OutputProduceTwo(&context, &line, &list) == OUT_OK;
        if (ok) sink.take(list);
        if (ok) ok = OutputComplete(&context) == OUT_OK;
    }
    if (ok) ok = OutputFlush(&context, &list) == OUT_OK;
    if (ok) sink.take(list);
    if (ok) ok = OutputComplete(&context) == OUT_OK;
    OutputClose(&context);
    return ok;
}

// One job of one page in a preset's mode.
bool runPresetJob(PresetPage &page, Sink &sink) {
    PrintSettings settings{};
    settings.levelCode = page.levelCode;
    settings.typeCode = page.typeCode;
    settings.resolution = 600;
    settings.lineWidth = kWidth;
    return runLines(settings, sink, [&](int y, RasterLine &line) {
        for (int c = 0; c < kPlanes; ++c) {
            line.spans[c].data = page.line(c, y);
            line.spans[c].endPixel = static_cast<int16_t>(kWidth);
        }
        return true;
    });
}

// Packed planes are packed in the host's bytes: each page starts from a fresh copy.
void restorePlanes(PresetPage &page) {
    for (int c = 0; c < kPlanes; ++c)
        std::memcpy(page.planes[c].data(), page.pristine[c].data(), page.planes[c].size());
}

void presetPage(benchmark::State &state, PresetPage *page) {
    uint64_t streamBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        restorePlanes(*page);
        state.ResumeTiming();
        Sink sink;
        if (!runPresetJob(*page, sink)) state.SkipWithError("the library refused the page");
        streamBytes = sink.bytes;
    }
    state.counters["stream MB"] = static_cast<double>(streamBytes) / 1e6;
}

bool runJob(Page &page, Sink &sink) {
    OutputContext *context = nullptr;
    if (OutputOpen(&context) != OUT_OPEN_OK) return false;
    const PrintSettings settings = benchSettings();
    bool ok =
        OutputInitTwo(&context, &settings, INKBAND_INTERFACE_VERSION) == OUT_OK && runPage(&context, page, sink);
    OutputClose(&context);
    return ok;
}

void libraryPage(benchmark::State &state, Page *page) {
    // Allocations of a page once a page of the same geometry has run.
    long steady = 0;
    {
        OutputContext *context = nullptr;
        OutputOpen(&context);
        const PrintSettings settings = benchSettings();
        OutputInitTwo(&context, &settings, INKBAND_INTERFACE_VERSION);
        Sink sink;
        runPage(&context, *page, sink);
        allocations = 0;
        counting = true;
        runPage(&context, *page, sink);
        counting = false;
        steady = allocations;
        OutputClose(&context);
    }
    uint64_t streamBytes = 0;
    allocations = 0;
    lineAllocations = 0;
    for (auto _ : state) {
        Sink sink;
        counting = true;
        if (!runJob(*page, sink)) state.SkipWithError("the library refused the page");
        counting = false;
        streamBytes = sink.bytes;
    }
    const double pagesRun = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(pagesRun * page->megabytes() * 1e6));
    state.counters["allocs/page"] = static_cast<double>(allocations) / pagesRun;
    state.counters["allocs/line"] = static_cast<double>(lineAllocations) / pagesRun / kHeight;
    state.counters["allocs/next page"] = static_cast<double>(steady);
    state.counters["stream MB"] = static_cast<double>(streamBytes) / 1e6;
}

// ---- libtiff PackBits into memory -------------------------------------------

struct MemoryFile {
    std::vector<uint8_t> bytes;  // the file as written
    uint64_t at = 0;             // position
};

tsize_t memRead(thandle_t, tdata_t, tsize_t) { return 0; }
tsize_t memWrite(thandle_t h, tdata_t data, tsize_t size) {
    auto *file = static_cast<MemoryFile *>(h);
    if (file->at + size > file->bytes.size()) file->bytes.resize(file->at + size);
    std::memcpy(file->bytes.data() + file->at, data, static_cast<size_t>(size));
    file->at += size;
    return size;
}
toff_t memSeek(thandle_t h, toff_t offset, int whence) {
    auto *file = static_cast<MemoryFile *>(h);
    if (whence == SEEK_SET)
        file->at = offset;
    else if (whence == SEEK_CUR)
        file->at += offset;
    else
        file->at = file->bytes.size() + offset;
    return file->at;
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemoryFile *>(h)->bytes.size(); }
int memMap(thandle_t, tdata_t *, toff_t *) { return 0; }
void memUnmap(thandle_t, tdata_t, toff_t) {}

void tiffPage(benchmark::State &state, const PlaneView *page) {
    MemoryFile files[kMaxPlanes];
    for (int c = 0; c < page->planes; ++c)
        files[c].bytes.reserve(static_cast<size_t>(page->lineBytes[c]) * kHeight * 2);
    for (auto _ : state) {
        TIFF *tiffs[kMaxPlanes];
        for (int c = 0; c < page->planes; ++c) {
            files[c].bytes.clear();
            files[c].at = 0;
            tiffs[c] = TIFFClientOpen("plane", "w", &files[c], memRead, memWrite, memSeek, memClose, memSize,
                                      memMap, memUnmap);
            TIFF *t = tiffs[c];
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, page->lineBytes[c] * 8 / page->depth[c]);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, page->depth[c]);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
        }
        for (int y = 0; y < kHeight; ++y)
            for (int c = 0; c < page->planes; ++c)
                if (TIFFWriteScanline(tiffs[c], const_cast<uint8_t *>(page->line(c, y)), static_cast<uint32_t>(y),
                                      0) < 0)
                    state.SkipWithError("TIFFWriteScanline failed");
        for (int c = 0; c < page->planes; ++c) TIFFClose(tiffs[c]);
        benchmark::DoNotOptimize(files[0].bytes.data());
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(static_cast<double>(state.iterations()) * page->megabytes() * 1e6));
}

void memcpyPage(benchmark::State &state, const PlaneView *page) {
    std::vector<uint8_t> out(static_cast<size_t>(page->megabytes() * 1e6 + 0.5));
    for (auto _ : state) {
        uint8_t *to = out.data();
        for (int y = 0; y < kHeight; ++y)
            for (int c = 0; c < page->planes; ++c) {
                std::memcpy(to, page->line(c, y), static_cast<size_t>(page->lineBytes[c]));
                to += page->lineBytes[c];
            }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(static_cast<double>(state.iterations()) * page->megabytes() * 1e6));
}

// ---- our own halftoned planes -------------------------------------------------

// One page as bench_planes recorded it: the job's settings and every plane
// line's span and bytes, each plane's lines kept at one stride.
struct OwnPage {
    std::string key;      // ours-PRESET/PAGE
    std::string kind;     // text, mixed, photo: picks the target
    int targetDepth = 1;  // the gs page depth whose target applies
    PrintSettings settings{};
    int planes = 0;
    std::vector<uint8_t> pristine[kMaxPlanes];  // kHeight lines at view.lineBytes
    std::vector<uint8_t> working[kMaxPlanes];   // the same, packed in place by the library
    std::vector<PlaneSpan> spans;               // kHeight * planes, data null or an offset marker
    std::vector<uint8_t> handed;                // per line: 1 when the host handed it over
    PlaneView view;                             // the pristine planes
};

std::vector<OwnPage> ownPages;

// Reads PAGEDIR/PRESET-PAGE.planes; false (quietly) when there is none.
bool loadOwn(OwnPage &page, const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    if (!in || !std::getline(in, magic) || magic != "inkband-bench-planes 1") return false;
    auto read32 = [&](int32_t &value) { return static_cast<bool>(in.read(reinterpret_cast<char *>(&value), 4)); };
    int32_t size = 0, planes = 0;
    if (!read32(size) || size != static_cast<int32_t>(sizeof page.settings) ||
        !in.read(reinterpret_cast<char *>(&page.settings), sizeof page.settings) || !read32(planes) ||
        planes < 1 || planes > kMaxPlanes)
        return false;
    page.planes = planes;
    page.view.planes = planes;
    for (int c = 0; c < planes; ++c) {
        int32_t bits = 0;
        if (!read32(bits) || (bits != 1 && bits != 2 && bits != 4)) return false;
        page.view.depth[c] = bits;
        page.view.lineBytes[c] = (page.settings.lineWidth * bits + 7) / 8;
        page.pristine[c].assign(static_cast<size_t>(page.view.lineBytes[c]) * kHeight, 0);
    }
    page.spans.assign(static_cast<size_t>(kHeight) * planes, PlaneSpan{});
    page.handed.assign(kHeight, 0);
    int32_t record[6];
    while (in.read(reinterpret_cast<char *>(record), sizeof record)) {
        const int32_t y = record[0], c = record[1], bytes = record[5];
        if (y < 0 || y >= kHeight || c < 0 || c >= planes || bytes < 0 || bytes > page.view.lineBytes[c])
            return false;
        PlaneSpan &span = page.spans[static_cast<size_t>(y) * planes + c];
        span.startPixel = static_cast<int16_t>(record[2]);
        span.endPixel = static_cast<int16_t>(record[3]);
        span.trimPixels = static_cast<int16_t>(record[4]);
        // Non-null marks a span with bytes; the replay points it at its line.
        span.data = bytes ? page.pristine[c].data() : nullptr;
        page.handed[static_cast<size_t>(y)] = 1;
        if (bytes && !in.read(reinterpret_cast<char *>(page.pristine[c].data()) +
                                  static_cast<size_t>(y) * page.view.lineBytes[c],
                              bytes))
            return false;
    }
    for (int c = 0; c < planes; ++c) {
        page.working[c] = page.pristine[c];
        page.view.data[c] = page.pristine[c].data();
    }
    return true;
}

// The library packs lines in place: each page starts from a fresh copy.
void restoreOwn(OwnPage &page) {
    for (int c = 0; c < page.planes; ++c)
        std::memcpy(page.working[c].data(), page.pristine[c].data(), page.working[c].size());
}

bool runOwnJob(OwnPage &page, Sink &sink) {
    return runLines(page.settings, sink, [&](int y, RasterLine &line) {
        if (!page.handed[static_cast<size_t>(y)]) return false;
        for (int c = 0; c < page.planes; ++c) {
            line.spans[c] = page.spans[static_cast<size_t>(y) * page.planes + c];
            if (line.spans[c].data)
                line.spans[c].data = page.working[c].data() + static_cast<size_t>(y) * page.view.lineBytes[c];
        }
        return true;
    });
}

void ownPage(benchmark::State &state, OwnPage *page) {
    uint64_t streamBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        restoreOwn(*page);
        state.ResumeTiming();
        Sink sink;
        if (!runOwnJob(*page, sink)) state.SkipWithError("the library refused the page");
        streamBytes = sink.bytes;
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(static_cast<double>(state.iterations()) * page->view.megabytes() * 1e6));
    state.counters["stream MB"] = static_cast<double>(streamBytes) / 1e6;
}

// ---- the table --------------------------------------------------------------

// Keeps every repetition's CPU time per page in ms (steadier than wall time
// on a shared machine) for the table printed at the end.
class TableReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> msPerPage;
    std::map<std::string, std::map<std::string, double>> counters;
    bool ReportContext(const Context &context) override {
        const std::vector<double> &load = context.cpu_info.load_avg;
        std::printf("page_bench: %d cores at %.0f MHz, load average", context.cpu_info.num_cpus,
                    context.cpu_info.cycles_per_second / 1e6);
        for (double value : load) std::printf(" %.2f", value);
        std::printf(" at the start\n");
        return true;
    }
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const std::string name = run.benchmark_name();
            const std::string base = name.substr(0, name.find("/repeats:"));
            msPerPage[base].push_back(run.GetAdjustedCPUTime() * 1e3 /
                                      benchmark::GetTimeUnitMultiplier(run.time_unit));
            for (const auto &[key, counter] : run.counters) counters[base][key] = counter.value;
        }
    }
};

// Median, least and largest of a benchmark's repetitions.
struct Spread {
    double median = 0, low = 0, high = 0;
};

bool spreadOf(const TableReporter &reporter, const std::string &name, Spread &spread) {
    const auto found = reporter.msPerPage.find(name);
    if (found == reporter.msPerPage.end() || found->second.empty()) return false;
    std::vector<double> times = found->second;
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    spread.median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    spread.low = times.front();
    spread.high = times.back();
    return true;
}

std::string cell(const Spread &spread) {
    char text[48];
    std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", spread.median, spread.low, spread.high);
    return text;
}

// The cell limits, library time over libtiff time.
double targetOf(const std::string &page, int depth) {
    if (page == "text") return 0.25;
    if (page == "mixed") return 0.30;
    if (page == "photo") return depth == 4 ? 0.60 : 0.45;
    if (page == "blank") return 0.08;
    return 0.10;
}

// One row: the library, libtiff and memcpy on the same plane bytes.
void printRow(const TableReporter &reporter, const std::string &key, const std::string &kind, int depth,
              double megabytes) {
    Spread lib, tiff, copy;
    if (!spreadOf(reporter, "library/" + key, lib) || !spreadOf(reporter, "libtiff/" + key, tiff) ||
        !spreadOf(reporter, "memcpy/" + key, copy))
        return;
    const double ratio = lib.median / tiff.median;
    const double target = targetOf(kind, depth);
    const auto found = reporter.counters.find("library/" + key);
    // A counter the benchmark keeps, "-" where it keeps none (own pages).
    const auto count = [&](const char *name, const char *format) {
        std::string text = "-";
        if (found == reporter.counters.end()) return text;
        const auto c = found->second.find(name);
        if (c == found->second.end()) return text;
        char number[32];
        std::snprintf(number, sizeof number, format, c->second);
        return std::string(number);
    };
    char range[32];
    std::snprintf(range, sizeof range, "%.3f-%.3f", lib.low / tiff.high, lib.high / tiff.low);
    std::printf("%-24s %-22s %-22s %-22s %8.0f %8.3f %13s %7.2f %4s %7.2f %11s %11s %9s\n", key.c_str(),
                cell(lib).c_str(), cell(tiff).c_str(), cell(copy).c_str(), megabytes / lib.median * 1e3, ratio,
                range, target, ratio <= target ? "yes" : "NO", lib.median / copy.median,
                count("allocs/page", "%.0f").c_str(), count("allocs/line", "%.3f").c_str(),
                count("allocs/next page", "%.0f").c_str());
}

void printTable(const TableReporter &reporter) {
    std::printf(
        "\nms per page: median (least-largest) of the repetitions; lib/tiff: ratio of the medians, and its\n"
        "range from the extremes\n");
    std::printf("%-24s %-22s %-22s %-22s %8s %8s %13s %7s %4s %7s %11s %11s %9s\n", "page", "lib ms", "tiff ms",
                "memcpy ms", "lib MB/s", "lib/tiff", "range", "target", "met", "lib/cpy", "allocs/page",
                "allocs/line", "next page");
    for (Page &page : pages)
        printRow(reporter, page.name + "/" + std::to_string(page.depth), page.name, page.depth, page.megabytes());
    for (OwnPage &page : ownPages)
        printRow(reporter, page.key, page.kind, page.targetDepth, page.view.megabytes());

    std::printf("\n%-7s %-22s %-22s %8s %7s %6s\n", "page", "color-normal ms", "photo ms", "ratio", "target",
                "met");
    for (const char *name : {"text", "mixed", "photo"}) {
        Spread normal, photo;
        if (!spreadOf(reporter, std::string("preset/color-normal/") + name, normal) ||
            !spreadOf(reporter, std::string("preset/photo/") + name, photo))
            continue;
        const double ratio = photo.median / normal.median;
        std::printf("%-7s %-22s %-22s %8.2f %7.2f %6s\n", name, cell(normal).c_str(), cell(photo).c_str(), ratio,
                    2.0, ratio <= 2.0 ? "yes" : "NO");
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: page_bench PAGEDIR [--digest] [benchmark flags]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const bool digest = argc > 2 && std::strcmp(argv[2], "--digest") == 0;
    for (const char *name : {"text", "mixed", "photo", "blank", "random"})
        for (int depth : {1, 2, 4}) {
            pages.push_back(Page{});
            pages.back().name = name;
            pages.back().depth = depth;
        }
    // Pages are read only for the benchmarks --benchmark_filter selects.
    std::string filter;
    for (int i = 2; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0) filter = argv[i] + 19;
    const bool negative = !filter.empty() && filter[0] == '-';
    const std::regex pattern(negative ? filter.substr(1) : filter);
    auto wanted = [&](const std::string &name) {
        return digest || filter.empty() || std::regex_search(name, pattern) != negative;
    };
    for (Page &page : pages) {
        const std::string key = page.name + "/" + std::to_string(page.depth);
        if (wanted("library/" + key) || wanted("libtiff/" + key) || wanted("memcpy/" + key)) makePage(page, dir);
    }
    makePresetPages(dir, wanted);
    for (const char *preset : {"color-normal", "photo"})
        for (const char *name : {"text", "mixed", "photo"}) {
            OwnPage page;
            page.key = std::string("ours-") + preset + "/" + name;
            page.kind = name;
            page.targetDepth = std::strcmp(preset, "photo") == 0 ? 4 : 2;
            if (!wanted("library/" + page.key) && !wanted("libtiff/" + page.key) && !wanted("memcpy/" + page.key))
                continue;
            const std::string path = dir + "/" + preset + "-" + name + ".planes";
            if (loadOwn(page, path))
                ownPages.push_back(std::move(page));
            else
                std::fprintf(stderr, "page_bench: no own planes in %s (bench/make-pages.sh with bench_planes)\n",
                             path.c_str());
        }

    if (digest) {
        for (Page &page : pages) {
            Sink sink;
            sink.hash = true;
            const bool ok = runJob(page, sink);
            std::printf("%-7s %d %s stream %10llu bytes digest %016llx\n", page.name.c_str(), page.depth,
                        ok ? "ok " : "BAD", static_cast<unsigned long long>(sink.bytes),
                        static_cast<unsigned long long>(sink.digest));
        }
        for (PresetPage &page : presetPages) {
            Sink sink;
            sink.hash = true;
            restorePlanes(page);
            const bool ok = runPresetJob(page, sink);
            std::printf("%-7s %-12s %s stream %10llu bytes digest %016llx\n", page.page.c_str(),
                        page.preset.c_str(), ok ? "ok " : "BAD", static_cast<unsigned long long>(sink.bytes),
                        static_cast<unsigned long long>(sink.digest));
        }
        for (OwnPage &page : ownPages) {
            Sink sink;
            sink.hash = true;
            restoreOwn(page);
            const bool ok = runOwnJob(page, sink);
            std::printf("%-24s %s stream %10llu bytes digest %016llx\n", page.key.c_str(), ok ? "ok " : "BAD",
                        static_cast<unsigned long long>(sink.bytes), static_cast<unsigned long long>(sink.digest));
        }
        return 0;
    }

    for (Page &page : pages) {
        if (!page.loaded) continue;
        const std::string key = page.name + "/" + std::to_string(page.depth);
        benchmark::RegisterBenchmark(("library/" + key).c_str(), libraryPage, &page)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("libtiff/" + key).c_str(), tiffPage, &page.view)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("memcpy/" + key).c_str(), memcpyPage, &page.view)
            ->Unit(benchmark::kMillisecond);
    }
    for (OwnPage &page : ownPages) {
        benchmark::RegisterBenchmark(("library/" + page.key).c_str(), ownPage, &page)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("libtiff/" + page.key).c_str(), tiffPage, &page.view)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("memcpy/" + page.key).c_str(), memcpyPage, &page.view)
            ->Unit(benchmark::kMillisecond);
    }
    for (PresetPage &page : presetPages)
        benchmark::RegisterBenchmark(("preset/" + page.preset + "/" + page.page).c_str(), presetPage, &page)
            ->Unit(benchmark::kMillisecond);
    // Repetitions in random order by default, so that a busy spell of the
    // machine spreads over all benchmarks; flags given later win.
    std::vector<char *> flags = {argv[0]};
    char repetitions[] = "--benchmark_repetitions=5";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char minTime[] = "--benchmark_min_time=0.2";
    flags.insert(flags.end(), {repetitions, interleave, minTime});
    flags.insert(flags.end(), argv + 2, argv + argc);
    int rest = static_cast<int>(flags.size());
    benchmark::Initialize(&rest, flags.data());
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable(reporter);
    benchmark::Shutdown();
    return 0;
}

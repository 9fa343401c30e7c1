// color.cpp -- contone rows to ink amounts through Little CMS: per-job tables
// evaluated once with lcms2, then a table lookup per pixel.
#include "host/color.h"

#include <lcms2.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "host/device.h"
#include "host/cpu_dispatch.h"

#if INKBAND_HOST_AVX2
#include <immintrin.h>
#endif

namespace inkband::host {

namespace {

constexpr int kGrid = 33;  // RGB table nodes per axis
constexpr int kNodes = kGrid * kGrid * kGrid;
constexpr int kOne = 255 << 7;  // a full ink in table units (7 fraction bits, fits int16)

// Ink amounts of one table entry, C M Y K in table units.
using Node = std::array<int16_t, 4>;

// Table units to an ink amount, rounded.
inline uint8_t amount(int32_t v) { return static_cast<uint8_t>((v + 64) >> 7); }

// One remembered answer of the RGB table.
struct CacheEntry {
    uint32_t key = 0;  // 1 << 24 | R << 16 | G << 8 | B of the answer; 0 for none
    uint32_t ink = 0;  // C, M, Y, K amounts from the low byte up
};

struct ProfileCloser {
    void operator()(void *p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

const char *className(cmsProfileClassSignature c) {
    switch (c) {
    case cmsSigInputClass: return "input";
    case cmsSigDisplayClass: return "display";
    case cmsSigOutputClass: return "output";
    case cmsSigLinkClass: return "device link";
    case cmsSigAbstractClass: return "abstract";
    case cmsSigColorSpaceClass: return "colour space";
    case cmsSigNamedColorClass: return "named colour";
    default: return "unknown-class";
    }
}

const char *spaceName(cmsColorSpaceSignature s) {
    switch (s) {
    case cmsSigRgbData: return "RGB";
    case cmsSigGrayData: return "gray";
    case cmsSigCmykData: return "CMYK";
    case cmsSigLabData: return "Lab";
    case cmsSigXYZData: return "XYZ";
    default: return "other-colour-space";
    }
}

// lcms2 reports through a callback; the last message is kept for ours.
void logError(cmsContext context, cmsUInt32Number, const char *text) {
    auto *last = static_cast<std::string *>(cmsGetContextUserData(context));
    if (last) *last = text;
}

bool isFile(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Tables evaluated by this process, by everything that decides their
// entries: a job's pages and the printer application's next jobs take them
// from here instead of evaluating them again. Thread-safe.
class TableCache {
public:
    using Table = std::shared_ptr<const std::vector<Node>>;

    Table find(const std::string &key) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = tables_.find(key);
        return it == tables_.end() ? nullptr : it->second;
    }

    void add(const std::string &key, Table table) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tables_.size() >= kMaxTables && !tables_.count(key)) {
            tables_.erase(order_.front());
            order_.erase(order_.begin());
        }
        if (tables_.emplace(key, std::move(table)).second) order_.push_back(key);
        ++built_;
    }

    int built() {
        std::lock_guard<std::mutex> lock(mutex_);
        return built_;
    }

private:
    static constexpr std::size_t kMaxTables = 16;  // an RGB table is 281 KiB
    std::mutex mutex_;                             // guards the rest
    std::map<std::string, Table> tables_;          // by key
    std::vector<std::string> order_;               // keys, oldest first
    int built_ = 0;                                // tables evaluated, in all
};

TableCache &tableCache() {
    static TableCache cache;
    return cache;
}

// Threads that evaluate one table: lcms2's transform is evaluated as one
// over the grid, so the entries are the same from any number.
int tableThreads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)); }

}  // namespace

void initInkRow(InkRow &ink, int width, bool colour) {
    const auto n = static_cast<std::size_t>(width);
    ink.colour = colour;
    ink.black.assign(n, 0);
    ink.scratch.assign(n, 0);
    ink.cyan.assign(colour ? n : 0, 0);
    ink.magenta.assign(colour ? n : 0, 0);
    ink.yellow.assign(colour ? n : 0, 0);
}

bool parseIntent(std::string_view name, RenderingIntent &intent) {
    static constexpr std::pair<std::string_view, RenderingIntent> kNames[] = {
        {"perceptual", RenderingIntent::Perceptual},
        {"relative", RenderingIntent::Relative},
        {"saturation", RenderingIntent::Saturation},
        {"absolute", RenderingIntent::Absolute},
    };
    for (const auto &[word, value] : kNames)
        if (name == word) {
            intent = value;
            return true;
        }
    return false;
}

namespace {

// Whether the running program is one of the build tree's, from /proc/self/exe.
bool runsFromBuildTree() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return false;
    const fs::path build = fs::weakly_canonical(INKBAND_BUILD_DIR, ec);
    if (ec) return false;
    const auto [end, rest] = std::mismatch(build.begin(), build.end(), program.begin(), program.end());
    return end == build.end();
}

// The folder of the running program; empty when /proc/self/exe cannot be read.
std::string programFolder() {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : program.parent_path().string();
}

}  // namespace

std::string defaultProfilePath(std::string_view preset) {
    const std::string file = std::string(preset) + ".icc";
    std::vector<std::string> dirs;
    if (const char *env = std::getenv("INKBAND_PROFILE_DIR"); env && *env) dirs.push_back(env);
    if (runsFromBuildTree()) {
        dirs.push_back(INKBAND_PROFILE_BUILD_DIR);
    } else if (const std::string folder = programFolder(); !folder.empty()) {
        // Installed: the profiles of the program's own prefix, wherever the tree was moved.
        for (const char *relative : {INKBAND_PROFILES_FROM_BINDIR, INKBAND_PROFILES_FROM_FILTERDIR})
            dirs.push_back(folder + "/" + relative);
    }
    for (const std::string &dir : dirs) {
        const std::string path = dir + "/" + file;
        if (isFile(path)) return path;
    }
    return {};
}

struct ColorConverter::State {
    std::string lcmsMessage;              // lcms2's last complaint
    cmsContext context = nullptr;         // ours alone, so messages stay with this job
    Profile output;                       // the printer profile
    Profile input;                        // --input-profile, or null
    Profile embedded;                     // the current source's embedded profile, or null
    std::string outputPath;               // for messages
    std::string inputPath;                // for messages
    std::string outputBytes;              // the printer profile's file, for the table cache's keys
    std::string inputBytes;               // --input-profile's file, the same
    std::string embeddedBytes;            // the embedded profile, the same
    cmsHTRANSFORM defaultRgb = nullptr;   // sRGB -> printer as open() tried it, for the first RGB table
    bool colour = true;                   // CMYK printer profile, else gray
    int intent = INTENT_PERCEPTUAL;       // lcms2's code
    cmsUInt32Number flags = 0;            // transform flags the intent asks for (black-point compensation)
    bool rawInk = false;                  // CMYK rows printed as given
    std::array<std::array<uint8_t, 256>, 4> inkCurve{};  // C M Y K linearisation, amount to amount
    int inkLimit = 0;                                    // most C + M + Y + K one pixel carries, in amounts
    int blackDrops = 1;                   // full inks a full black lays: 2 when the mode splits it into K and k
    cmsHTRANSFORM cmykLink = nullptr;     // embedded CMYK profile to the printer profile, 8-bit; null: none
    std::string linkProblem;              // why lcms2 could not make cmykLink; empty: it could, or no need
    std::vector<Node> rgb;                // RGB table, empty until prepared
    std::vector<Node> gray;               // gray table, 256 entries, empty until prepared
    std::array<int32_t, 256> offset{};    // grid index of a sample value, times the axis stride of 1
    std::array<int32_t, 256> fraction{};  // its distance to the next node, 0 .. 256
    using Cached = CacheEntry;
    bool vectorTables = false;  // every entry within 0 .. kOne, so the AVX2 loops' saturating packs agree
    std::array<uint32_t, 256> grayInk{};               // gray table as amounts, C M Y K from the low byte up
    alignas(16) std::array<uint8_t, 256> grayBlack{};  // its black amounts alone
    static_assert(sizeof(Cached) == 8);                // the AVX2 loop gathers entries whole
    static constexpr int kCacheBits = 14;              // 16384 colours, 128 KiB
    mutable std::vector<Cached> cache = std::vector<Cached>(1u << kCacheBits);  // RGB answers of the current table

    ~State() {
        if (cmykLink) cmsDeleteTransform(cmykLink);
        if (defaultRgb) cmsDeleteTransform(defaultRgb);
        output.reset();
        input.reset();
        embedded.reset();
        if (context) cmsDeleteContext(context);
    }

    // Opens a profile file with a message naming it when it cannot be used.
    // Its bytes go to bytes.
    Profile openFile(const std::string &path, std::string &bytes, std::string &error) {
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) {
            error = path + ": " + std::strerror(errno);
            return nullptr;
        }
        bytes.clear();
        char block[1 << 16];
        for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.append(block, n);
        const bool read = !std::ferror(f) && !bytes.empty();
        std::fclose(f);
        lcmsMessage.clear();
        // From memory: from a file lcms2 reads the tables two bytes a call.
        Profile p(read
                      ? cmsOpenProfileFromMemTHR(context, bytes.data(), static_cast<cmsUInt32Number>(bytes.size()))
                      : cmsOpenProfileFromFileTHR(context, path.c_str(), "r"));
        if (!p)
            error = path + ": not an ICC profile lcms2 accepts" +
                    (lcmsMessage.empty() ? "" : " (" + lcmsMessage + ")");
        return p;
    }

    // The source profile for rows of a colour space: --input-profile, the
    // embedded one, else the default (made into owned).
    void *sourceFor(cmsColorSpaceSignature space, Profile &owned) {
        for (void *p : {input.get(), embedded.get()})
            if (p && cmsGetColorSpace(p) == space) return p;
        if (space == cmsSigRgbData) {
            owned.reset(cmsCreate_sRGBProfileTHR(context));
        } else {
            // sGray: sRGB's tone curve, so gray and the same RGB gray match.
            const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
            cmsToneCurve *curve = cmsBuildParametricToneCurve(context, 4, srgb);
            if (curve) owned.reset(cmsCreateGrayProfileTHR(context, cmsD50_xyY(), curve));
            if (curve) cmsFreeToneCurve(curve);
        }
        return owned.get();
    }

    // Ink of one printer-profile answer (16-bit, C M Y K or gray), after the
    // device's curves and ink limit, in table units.
    Node inkOf(const uint16_t *out) const {
        std::array<double, 4> v{};
        if (colour) {
            for (int i = 0; i < 4; ++i) v[static_cast<std::size_t>(i)] = linearised("CMYK"[i], out[i] / 65535.0);
        } else {
            v[3] = linearised('K', 1 - out[0] / 65535.0);  // device gray: 1 is white
        }
        const double limit = totalInkLimitPercent() / 100.0;
        const double colourInk = v[0] + v[1] + v[2];
        if (colourInk + blackDrops * v[3] > limit && colourInk > 0) {
            const double scale = std::max(0.0, limit - blackDrops * v[3]) / colourInk;
            for (int i = 0; i < 3; ++i) v[static_cast<std::size_t>(i)] *= scale;
        }
        Node n{};
        for (int i = 0; i < 4; ++i)
            n[static_cast<std::size_t>(i)] =
                static_cast<int16_t>(std::lround(v[static_cast<std::size_t>(i)] * kOne));
        return n;
    }

    // Whether lcms2 can join source to the printer profile; a profile that
    // opens may still lack or garble the tables a transform reads.
    // The transform is the one evaluate() makes: kept in *keep when given.
    bool joins(void *source, cmsColorSpaceSignature space, const std::string &path, std::string &error,
               cmsHTRANSFORM *keep = nullptr) {
        lcmsMessage.clear();
        cmsHTRANSFORM t = transform(source, space);
        if (t) {
            if (keep)
                *keep = t;
            else
                cmsDeleteTransform(t);
            return true;
        }
        error = path + ": lcms2 cannot use it with the " +
                (path == outputPath ? std::string(spaceName(space)) + " source" : "printer") + " profile" +
                (lcmsMessage.empty() ? "" : " (" + lcmsMessage + ")");
        return false;
    }

    // The RGB table at a colour, tetrahedrally: walk from the cell's base
    // corner to the far one along the axes in falling order of their fractions.
    void interpolate(const uint8_t p[3], int32_t ink[4]) const {
        constexpr int32_t kR = kGrid * kGrid, kG = kGrid, kB = 1;  // strides
        const int32_t fr = fraction[p[0]], fg = fraction[p[1]], fb = fraction[p[2]];
        const Node *base = rgb.data() + offset[p[0]] * kR + offset[p[1]] * kG + offset[p[2]] * kB;
        // The two inner corners (as offsets) and the fractions in falling order.
        struct Walk {
            int32_t s1, s2, f1, f2, f3;
        };
        const Walk walk = fr >= fg ? (fg >= fb   ? Walk{kR, kR + kG, fr, fg, fb}
                                      : fr >= fb ? Walk{kR, kR + kB, fr, fb, fg}
                                                 : Walk{kB, kR + kB, fb, fr, fg})
                                   : (fr >= fb   ? Walk{kG, kR + kG, fg, fr, fb}
                                      : fg >= fb ? Walk{kG, kG + kB, fg, fb, fr}
                                                 : Walk{kB, kG + kB, fb, fg, fr});
        const auto [s1, s2, f1, f2, f3] = walk;
        const Node &n0 = base[0], &n1 = base[s1], &n2 = base[s2], &n3 = base[kR + kG + kB];
        const int32_t w0 = 256 - f1, w1 = f1 - f2, w2 = f2 - f3, w3 = f3;
        for (std::size_t i = 0; i < 4; ++i)
            ink[i] = (w0 * n0[i] + w1 * n1[i] + w2 * n2[i] + w3 * n3[i] + 128) >> 8;
    }

    // prepare()'s tables for rows in format.
    bool prepareTables(PixelFormat format, std::string &error);

    // The link from an embedded CMYK profile to the printer profile, when
    // there is one and CMYK is not printed raw; linkProblem says why not
    // when lcms2 cannot make it, and the rows print as device ink.
    void prepareCmykLink();

    // Device CMYK pixels x0 .. x1 - 1 (through the embedded profile when there
    // is one) into ink: each ink's curve, then the colour inks scaled down to
    // keep the pixel within the total ink limit.
    void convertCmyk(const uint8_t *row, int x0, int x1, InkRow &ink) const;

    // What decides a table's entries for a source colour space: the printer
    // profile, the source sourceFor() takes, the intent and its flags, the
    // inks, their limit and how many drops a full black lays.
    std::string tableKey(cmsColorSpaceSignature space) const {
        auto is = [space](void *p) { return p && cmsGetColorSpace(p) == space; };
        const std::string source = is(input.get())      ? "input " + inputBytes
                                   : is(embedded.get()) ? "embedded " + embeddedBytes
                                                        : std::string("default");
        return std::to_string(space) + " " + std::to_string(intent) + " " + std::to_string(flags) + " " +
               std::to_string(colour) + " " + std::to_string(totalInkLimitPercent()) + " " +
               std::to_string(blackDrops) + " " + std::to_string(outputBytes.size()) + " " +
               outputBytes + source;
    }

    // The table for a source colour space: from the process's cache, else
    // evaluated and entered there.
    bool fill(cmsColorSpaceSignature space, std::vector<Node> &table, std::string &error) {
        const std::string key = tableKey(space);
        if (TableCache::Table known = tableCache().find(key)) {
            table = *known;
            std::fill(cache.begin(), cache.end(), Cached{});
            return true;
        }
        if (!evaluate(space, table, error)) return false;
        tableCache().add(key, std::make_shared<const std::vector<Node>>(table));
        return true;
    }

    // source -> printer, unoptimised (every sample through the profiles' own
    // tables) and without a pixel cache, so threads may share it; null when
    // lcms2 cannot join them.
    cmsHTRANSFORM transform(void *source, cmsColorSpaceSignature space) const {
        return cmsCreateTransformTHR(context, source, space == cmsSigRgbData ? TYPE_RGB_16 : TYPE_GRAY_16,
                                     output.get(), colour ? TYPE_CMYK_16 : TYPE_GRAY_16,
                                     static_cast<cmsUInt32Number>(intent),
                                     flags | cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    }

    // Evaluates the source -> printer transform over every sample of a table.
    bool evaluate(cmsColorSpaceSignature space, std::vector<Node> &table, std::string &error) {
        Profile owned;
        const bool rgbSource = space == cmsSigRgbData;
        const bool byDefault = rgbSource && !(input && cmsGetColorSpace(input.get()) == space) &&
                               !(embedded && cmsGetColorSpace(embedded.get()) == space);
        void *source = byDefault && defaultRgb ? nullptr : sourceFor(space, owned);
        lcmsMessage.clear();
        cmsHTRANSFORM t = byDefault && defaultRgb ? defaultRgb : source ? transform(source, space) : nullptr;
        if (t == defaultRgb) defaultRgb = nullptr;
        if (!t) {
            error = outputPath + ": lcms2 cannot join it to the " + spaceName(space) + " source profile" +
                    (lcmsMessage.empty() ? "" : " (" + lcmsMessage + ")");
            return false;
        }
        const int count = rgbSource ? kNodes : 256;
        std::vector<uint16_t> in(static_cast<std::size_t>(count) * (rgbSource ? 3 : 1));
        for (int i = 0; i < count; ++i) {
            if (!rgbSource) {
                in[static_cast<std::size_t>(i)] = static_cast<uint16_t>(i * 257);
                continue;
            }
            // Node (r, g, b) at index (r * kGrid + g) * kGrid + b.
            const int r = i / (kGrid * kGrid), g = i / kGrid % kGrid, b = i % kGrid;
            for (int c = 0; c < 3; ++c)
                in[static_cast<std::size_t>(3 * i + c)] = static_cast<uint16_t>((c == 0   ? r
                                                                                 : c == 1 ? g
                                                                                          : b) *
                                                                                65535 / (kGrid - 1));
        }
        std::vector<uint16_t> out(static_cast<std::size_t>(count) * 4);
        table.resize(static_cast<std::size_t>(count));
        const std::size_t channels = colour ? 4 : 1, inChannels = rgbSource ? 3 : 1;
        // Slices of the grid on threads of their own: the transform has no
        // pixel cache, so the threads share it.
        auto slice = [&](int from, int to) {
            cmsDoTransform(t, in.data() + static_cast<std::size_t>(from) * inChannels,
                           out.data() + static_cast<std::size_t>(from) * channels,
                           static_cast<cmsUInt32Number>(to - from));
            for (int i = from; i < to; ++i)
                table[static_cast<std::size_t>(i)] = inkOf(out.data() + static_cast<std::size_t>(i) * channels);
        };
        const int threads = rgbSource ? tableThreads() : 1;
        std::vector<std::thread> helpers;
        for (int i = 1; i < threads; ++i)
            helpers.emplace_back(slice, count * i / threads, count * (i + 1) / threads);
        slice(0, count / threads);
        for (std::thread &helper : helpers) helper.join();
        cmsDeleteTransform(t);
        table.back() = Node{};  // white is the paper: no ink, whatever the intent's rounding says
        std::fill(cache.begin(), cache.end(), Cached{});
        return true;
    }
};

ColorConverter::ColorConverter() : state_(std::make_unique<State>()) {
    for (int v = 0; v < 256; ++v) {
        // Node below v and the distance past it in 1/256 of a cell; the last
        // value sits at the end of the last cell so both corners exist.
        const int at = v * (kGrid - 1) * 256 / 255;
        const int node = std::min(kGrid - 2, at >> 8);
        state_->offset[static_cast<std::size_t>(v)] = node;
        state_->fraction[static_cast<std::size_t>(v)] = at - node * 256;
    }
}

ColorConverter::~ColorConverter() = default;

bool ColorConverter::open(const ColorOptions &options, const std::string &preset, bool colour,
                          std::string &error) {
    State &s = *state_;
    s.context = cmsCreateContext(nullptr, &s.lcmsMessage);
    if (!s.context) {
        error = "cannot start lcms2 (out of memory)";
        return false;
    }
    cmsSetLogErrorHandlerTHR(s.context, logError);
    s.colour = colour;
    s.intent = static_cast<int>(options.intent);  // the enum follows lcms2's codes
    // Relative colorimetry clips every shadow darker than the printer's black
    // to it; compensation maps black to black and keeps the shadow detail.
    s.flags = options.intent == RenderingIntent::Relative ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0;
    s.rawInk = options.rawInk;
    for (int i = 0; i < 4; ++i)
        for (int v = 0; v < 256; ++v)
            s.inkCurve[static_cast<std::size_t>(i)][static_cast<std::size_t>(v)] =
                static_cast<uint8_t>(std::lround(linearised("CMYK"[i], v / 255.0) * 255));
    s.inkLimit = totalInkLimitPercent() * 255 / 100;
    s.outputPath = options.profile.empty() ? defaultProfilePath(preset) : options.profile;
    if (s.outputPath.empty()) {
        error = "no printer profile for preset '" + preset +
                "' (build the profiles, set INKBAND_PROFILE_DIR or give --profile FILE.icc)";
        return false;
    }
    s.output = s.openFile(s.outputPath, s.outputBytes, error);
    if (!s.output) return false;
    const cmsProfileClassSignature outClass = cmsGetDeviceClass(s.output.get());
    const cmsColorSpaceSignature outSpace = cmsGetColorSpace(s.output.get());
    const cmsColorSpaceSignature want = colour ? cmsSigCmykData : cmsSigGrayData;
    if (outClass != cmsSigOutputClass || outSpace != want) {
        error = s.outputPath + ": " + spaceName(outSpace) + " " + className(outClass) +
                " profile; the printer profile of preset '" + preset + "' must be a " + spaceName(want) +
                " output profile";
        return false;
    }
    Profile srgb;  // a table of this profile and intent joined it before: no need to try again
    if (!tableCache().find(s.tableKey(cmsSigRgbData)) &&
        !s.joins(s.sourceFor(cmsSigRgbData, srgb), cmsSigRgbData, s.outputPath, error, &s.defaultRgb))
        return false;
    if (!options.inputProfile.empty()) {
        s.inputPath = options.inputProfile;
        s.input = s.openFile(s.inputPath, s.inputBytes, error);
        if (!s.input) return false;
        const cmsProfileClassSignature inClass = cmsGetDeviceClass(s.input.get());
        const cmsColorSpaceSignature inSpace = cmsGetColorSpace(s.input.get());
        const bool usable = inClass == cmsSigInputClass || inClass == cmsSigDisplayClass ||
                            inClass == cmsSigColorSpaceClass || inClass == cmsSigOutputClass;
        if (!usable || (inSpace != cmsSigRgbData && inSpace != cmsSigGrayData)) {
            error = s.inputPath + ": " + spaceName(inSpace) + " " + className(inClass) +
                    " profile; the input profile must describe RGB or gray images";
            return false;
        }
        if (!s.joins(s.input.get(), inSpace, s.inputPath, error)) return false;
    }
    return true;
}

void ColorConverter::setEmbedded(std::span<const uint8_t> icc, std::string &warning) {
    State &s = *state_;
    warning.clear();
    Profile next;
    if (!icc.empty()) {
        s.lcmsMessage.clear();
        next.reset(cmsOpenProfileFromMemTHR(s.context, icc.data(), static_cast<cmsUInt32Number>(icc.size())));
        const cmsColorSpaceSignature space = next ? cmsGetColorSpace(next.get()) : cmsSigRgbData;
        if (!next) {
            warning =
                "the embedded ICC profile is corrupt" + (s.lcmsMessage.empty() ? "" : " (" + s.lcmsMessage + ")");
        } else if (space != cmsSigRgbData && space != cmsSigGrayData && space != cmsSigCmykData) {
            warning =
                std::string("the embedded ICC profile describes ") + spaceName(space) + ", not RGB, gray or CMYK";
            next.reset();
        }
        if (!warning.empty()) warning += "; printing as sRGB";
    }
    if (!next && !s.embedded) return;  // tables stay valid
    s.embedded = std::move(next);
    s.embeddedBytes.assign(reinterpret_cast<const char *>(icc.data()), s.embedded ? icc.size() : 0);
    s.rgb.clear();
    s.gray.clear();
    if (s.cmykLink) cmsDeleteTransform(s.cmykLink);
    s.cmykLink = nullptr;
    s.linkProblem.clear();
}

void ColorConverter::setSplitBlack(bool split) {
    State &s = *state_;
    if (s.blackDrops == (split ? 2 : 1)) return;
    s.blackDrops = split ? 2 : 1;
    s.rgb.clear();
    s.gray.clear();
}

std::string ColorConverter::unusedEmbedded(PixelFormat format) const {
    const State &s = *state_;
    if (!s.embedded || format == PixelFormat::K1) return {};
    const cmsColorSpaceSignature space = cmsGetColorSpace(s.embedded.get());
    const bool cmykRows = format == PixelFormat::Cmyk8;
    if (cmykRows && !s.linkProblem.empty())
        return "lcms2 cannot join the embedded CMYK profile to " + s.outputPath + " (" + s.linkProblem +
               "); printing the values as device ink";
    if ((space == cmsSigCmykData) == cmykRows) return {};
    return std::string("the embedded ICC profile describes ") + spaceName(space) + " but the page is " +
           (cmykRows                      ? "CMYK"
            : format == PixelFormat::Rgb8 ? "RGB"
                                          : "gray") +
           "; the profile is not used";
}

bool ColorConverter::prepare(PixelFormat format, std::string &error) {
    State &s = *state_;
    if (!s.prepareTables(format, error)) return false;
    // What the AVX2 loops read: gray answers as amounts, and whether the RGB
    // table stays where packing with saturation matches the scalar casts.
    s.vectorTables = std::all_of(s.rgb.begin(), s.rgb.end(), [](const Node &n) {
        return std::all_of(n.begin(), n.end(), [](int16_t v) { return v >= 0 && v <= kOne; });
    });
    for (std::size_t v = 0; v < s.gray.size(); ++v) {
        uint32_t packed = 0;
        for (int i = 3; i >= 0; --i) packed = packed << 8 | amount(s.gray[v][static_cast<std::size_t>(i)]);
        s.grayInk[v] = packed;
        s.grayBlack[v] = static_cast<uint8_t>(packed >> 24);
    }
    return true;
}

void ColorConverter::State::prepareCmykLink() {
    if (rawInk || cmykLink || !linkProblem.empty() || !embedded ||
        cmsGetColorSpace(embedded.get()) != cmsSigCmykData)
        return;
    lcmsMessage.clear();
    cmykLink = cmsCreateTransformTHR(context, embedded.get(), TYPE_CMYK_8, output.get(),
                                     colour ? TYPE_CMYK_8 : TYPE_GRAY_8, static_cast<cmsUInt32Number>(intent),
                                     flags | cmsFLAGS_NOCACHE);  // no one-pixel cache: calls may overlap
    if (!cmykLink) linkProblem = lcmsMessage.empty() ? "no reason given" : lcmsMessage;
}

void ColorConverter::State::convertCmyk(const uint8_t *row, int x0, int x1, InkRow &ink) const {
    constexpr int kChunk = 256;  // pixels linked per lcms2 call
    uint8_t linked[4 * kChunk];
    const auto &cc = inkCurve[0], &cm = inkCurve[1], &cy = inkCurve[2], &ck = inkCurve[3];
    for (int a = x0; a < x1; a += kChunk) {
        const int n = std::min(kChunk, x1 - a);
        const uint8_t *src = row + 4 * a;
        const uint8_t *p = src;
        if (cmykLink) {
            cmsDoTransform(cmykLink, src, linked, static_cast<cmsUInt32Number>(n));
            p = linked;
        }
        for (int i = 0; i < n; ++i, src += 4) {
            const auto x = static_cast<std::size_t>(a + i);
            if ((src[0] | src[1] | src[2] | src[3]) == 0) {  // paper: no ink, whatever the link rounds to
                if (ink.colour) ink.cyan[x] = ink.magenta[x] = ink.yellow[x] = 0;
                ink.black[x] = 0;
                continue;
            }
            if (!ink.colour) {
                const int black = cmykLink ? 255 - p[i]  // device gray: 255 is white
                                           : std::min(255, src[3] + (src[0] + src[1] + src[2]) / 3);
                ink.black[x] = ck[static_cast<std::size_t>(black)];
                continue;
            }
            const uint8_t *q = cmykLink ? p + 4 * i : src;
            int c = cc[q[0]], m = cm[q[1]], y = cy[q[2]];
            const int k = ck[q[3]], cmy = c + m + y;
            if (cmy + blackDrops * k > inkLimit) {
                // Rounded down, so the inks never add up to more than the limit.
                const int room = inkLimit - blackDrops * k;
                c = c * room / cmy;
                m = m * room / cmy;
                y = y * room / cmy;
            }
            ink.cyan[x] = static_cast<uint8_t>(c);
            ink.magenta[x] = static_cast<uint8_t>(m);
            ink.yellow[x] = static_cast<uint8_t>(y);
            ink.black[x] = static_cast<uint8_t>(k);
        }
    }
}

bool ColorConverter::State::prepareTables(PixelFormat format, std::string &error) {
    State &s = *this;
    if (format == PixelFormat::Cmyk8) {
        s.prepareCmykLink();
        return true;
    }
    if (format == PixelFormat::Rgb8 && s.rgb.empty()) return s.fill(cmsSigRgbData, s.rgb, error);
    if (format != PixelFormat::Gray8 || !s.gray.empty()) return true;
    auto space = [](void *p) { return p ? cmsGetColorSpace(p) : cmsSigXYZData; };
    const bool grayGiven = space(s.input.get()) == cmsSigGrayData || space(s.embedded.get()) == cmsSigGrayData;
    const bool rgbGiven = space(s.input.get()) == cmsSigRgbData || space(s.embedded.get()) == cmsSigRgbData;
    if (grayGiven || rgbGiven) return s.fill(cmsSigGrayData, s.gray, error);
    // sGray is sRGB's neutral axis: read it from the RGB table, so a gray
    // picture prints the same bytes as its RGB copy.
    if (s.rgb.empty() && !s.fill(cmsSigRgbData, s.rgb, error)) return false;
    s.gray.resize(256);
    for (int v = 0; v < 256; ++v) {
        const uint8_t neutral[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)};
        int32_t ink[4];
        s.interpolate(neutral, ink);
        for (int i = 0; i < 4; ++i)
            s.gray[static_cast<std::size_t>(v)][static_cast<std::size_t>(i)] = static_cast<int16_t>(ink[i]);
    }
    return true;
}


namespace {

#if INKBAND_HOST_AVX2
// Eight pixels' amounts, C M Y K bytes per pixel and pixels 0-3 in the low
// half, stored as eight bytes per ink at x.
INKBAND_TARGET_AVX2 inline void storeInks(__m256i pixels, int x, uint8_t *c, uint8_t *m, uint8_t *y, uint8_t *k,
                                          bool colour) {
    const __m256i byInk =
        _mm256_shuffle_epi8(pixels, _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8,
                                                     12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
    const __m256i v = _mm256_permutevar8x32_epi32(byInk, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    auto put = [x](uint8_t *to, int64_t bytes) { std::memcpy(to + x, &bytes, 8); };
    if (colour) {
        put(c, _mm256_extract_epi64(v, 0));
        put(m, _mm256_extract_epi64(v, 1));
        put(y, _mm256_extract_epi64(v, 2));
    }
    put(k, _mm256_extract_epi64(v, 3));
}

// Grid node below each sample value and the distance past it in 1/256 of a
// cell, as ColorConverter's offset and fraction tables hold them:
// v * 32 * 256 / 255 is 32 v + 32 v / 255, and the multiply divides exactly
// by 255 below 8192.
INKBAND_TARGET_AVX2 inline void gridAxis(__m256i v, __m256i &node, __m256i &fraction) {
    const __m256i v32 = _mm256_slli_epi32(v, 5);
    const __m256i at =
        _mm256_add_epi32(v32, _mm256_srli_epi32(_mm256_mullo_epi32(v32, _mm256_set1_epi32(0x8081)), 23));
    node = _mm256_min_epi32(_mm256_srli_epi32(at, 8), _mm256_set1_epi32(kGrid - 2));
    fraction = _mm256_sub_epi32(at, _mm256_slli_epi32(node, 8));
}

// Two pixels' amounts (one per 128-bit half): corners n0 n1 and n2 n3
// interleaved by 16-bit ink, weights w0 | w1 << 16 and w2 | w3 << 16 in
// every 32-bit lane of the pixel's half; rounded as interpolate() and amount().
INKBAND_TARGET_AVX2 inline __m256i blendCorners(__m256i n01, __m256i n23, __m256i w01, __m256i w23) {
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(n01, w01), _mm256_madd_epi16(n23, w23));
    const __m256i ink = _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(128)), 8);
    return _mm256_srai_epi32(_mm256_add_epi32(ink, _mm256_set1_epi32(64)), 7);
}

// Eight pixels' answers of the RGB table as interpolate() and amount() give
// them, every tetrahedron's corners gathered. v holds R | G << 8 | B << 16
// of pixels 0 1 4 5 2 3 6 7 (the gathers' halves then unpack and pack back
// into pixel order); returns C | M << 8 | Y << 16 | K << 24 of pixels 0-7.
INKBAND_TARGET_AVX2 inline __m256i interpolate8(const Node *table, __m256i v) {
    constexpr int32_t kR = kGrid * kGrid, kG = kGrid, kB = 1;  // strides
    const auto *nodes = reinterpret_cast<const long long *>(table);
    const __m256i evenHalf = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2),
                  oddHalf = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
    const __m256i evenHigh = _mm256_setr_epi32(4, 4, 4, 4, 6, 6, 6, 6),
                  oddHigh = _mm256_setr_epi32(5, 5, 5, 5, 7, 7, 7, 7);
    const __m256i byte = _mm256_set1_epi32(0xFF);
    __m256i nr, fr, ng, fg, nb, fb;
    gridAxis(_mm256_and_si256(v, byte), nr, fr);
    gridAxis(_mm256_and_si256(_mm256_srli_epi32(v, 8), byte), ng, fg);
    gridAxis(_mm256_srli_epi32(v, 16), nb, fb);
    // interpolate()'s walk: the first and second inner corners.
    const __m256i gOverR = _mm256_cmpgt_epi32(fg, fr), bOverG = _mm256_cmpgt_epi32(fb, fg),
                  bOverR = _mm256_cmpgt_epi32(fb, fr);
    const __m256i s1 = _mm256_blendv_epi8(_mm256_blendv_epi8(_mm256_set1_epi32(kR), _mm256_set1_epi32(kG), gOverR),
                                          _mm256_set1_epi32(kB), _mm256_and_si256(bOverG, bOverR));
    const __m256i s2 = _mm256_blendv_epi8(
        _mm256_blendv_epi8(_mm256_set1_epi32(kR + kG), _mm256_set1_epi32(kR + kB), bOverG),
        _mm256_blendv_epi8(_mm256_set1_epi32(kR + kG), _mm256_set1_epi32(kG + kB), bOverR), gOverR);
    const __m256i f1 = _mm256_max_epi32(_mm256_max_epi32(fr, fg), fb);
    const __m256i f3 = _mm256_min_epi32(_mm256_min_epi32(fr, fg), fb);
    const __m256i f2 = _mm256_sub_epi32(_mm256_add_epi32(fr, _mm256_add_epi32(fg, fb)), _mm256_add_epi32(f1, f3));
    const __m256i w01 = _mm256_or_si256(_mm256_sub_epi32(_mm256_set1_epi32(256), f1),
                                        _mm256_slli_epi32(_mm256_sub_epi32(f1, f2), 16));
    const __m256i w23 = _mm256_or_si256(_mm256_sub_epi32(f2, f3), _mm256_slli_epi32(f3, 16));
    const __m256i base = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(nr, _mm256_set1_epi32(kR)),
                                                           _mm256_mullo_epi32(ng, _mm256_set1_epi32(kG))),
                                          nb);
    const __m256i corner[4] = {base, _mm256_add_epi32(base, s1), _mm256_add_epi32(base, s2),
                               _mm256_add_epi32(base, _mm256_set1_epi32(kR + kG + kB))};
    __m256i low[4], high[4];  // each corner's nodes for lanes 0-3 and 4-7
    for (int i = 0; i < 4; ++i) {
        low[i] = _mm256_i32gather_epi64(nodes, _mm256_castsi256_si128(corner[i]), 8);
        high[i] = _mm256_i32gather_epi64(nodes, _mm256_extracti128_si256(corner[i], 1), 8);
    }
    const __m256i a = blendCorners(_mm256_unpacklo_epi16(low[0], low[1]), _mm256_unpacklo_epi16(low[2], low[3]),
                                   _mm256_permutevar8x32_epi32(w01, evenHalf),
                                   _mm256_permutevar8x32_epi32(w23, evenHalf));  // pixels 0, 4
    const __m256i b = blendCorners(_mm256_unpackhi_epi16(low[0], low[1]), _mm256_unpackhi_epi16(low[2], low[3]),
                                   _mm256_permutevar8x32_epi32(w01, oddHalf),
                                   _mm256_permutevar8x32_epi32(w23, oddHalf));  // 1, 5
    const __m256i cc = blendCorners(
        _mm256_unpacklo_epi16(high[0], high[1]), _mm256_unpacklo_epi16(high[2], high[3]),
        _mm256_permutevar8x32_epi32(w01, evenHigh), _mm256_permutevar8x32_epi32(w23, evenHigh));  // 2, 6
    const __m256i d = blendCorners(
        _mm256_unpackhi_epi16(high[0], high[1]), _mm256_unpackhi_epi16(high[2], high[3]),
        _mm256_permutevar8x32_epi32(w01, oddHigh), _mm256_permutevar8x32_epi32(w23, oddHigh));  // 3, 7
    return _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(cc, d));
}

// Enters eight pixels alike and their answers as the last flat colour of
// colours and inks (the last first), unless it is already.
INKBAND_TARGET_AVX2 inline void enterFlat(__m256i pixels, __m256i answers, __m256i *colours, __m256i *inks) {
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(pixels, colours[0])) == -1) return;
    colours[1] = colours[0], inks[1] = inks[0];
    colours[0] = pixels, inks[0] = answers;
}

// The RGB table's answers for pixels x0 .. x1 - 1, eight at a time: the
// cache's entries for all eight gathered, and when one is missing all eight
// interpolated and entered; returns the first pixel left for the scalar loop.
// Table entries must lie within 0 .. kOne.
INKBAND_TARGET_AVX2 int convertRgbAvx2(const Node *table, CacheEntry *cache, int cacheBits, const uint8_t *row,
                                       int x0, int x1, uint8_t *c, uint8_t *m, uint8_t *y, uint8_t *k,
                                       bool colour) {
    const __m128i pickLo = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i pickHi = _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);  // also its own inverse
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const auto *entries = reinterpret_cast<const long long *>(cache);
    // Flat fills and text on them: eight pixels each of the colour of one of
    // the last two groups of eight alike take those answers again.
    __m256i flats[2] = {_mm256_set1_epi32(-1), _mm256_set1_epi32(-1)};  // never a pixel: none yet
    __m256i flatInks[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    int x = x0;
    for (; x + 8 <= x1; x += 8) {
        const uint8_t *p = row + 3 * x;  // 24 bytes: two loads that end on the last
        const __m128i lo = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), pickLo);
        const __m128i hi = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8)), pickHi);
        const __m256i v = _mm256_set_m128i(hi, lo);  // pixel order
        const __m256i isLast = _mm256_cmpeq_epi32(v, flats[0]);
        if (_mm256_movemask_epi8(_mm256_or_si256(isLast, _mm256_cmpeq_epi32(v, flats[1]))) == -1) {
            storeInks(_mm256_blendv_epi8(flatInks[1], flatInks[0], isLast), x, c, m, y, k, colour);
            continue;
        }
        const __m256i first = _mm256_permutevar8x32_epi32(v, _mm256_setzero_si256());
        const bool alike = _mm256_movemask_epi8(_mm256_cmpeq_epi32(v, first)) == -1;
        const __m256i key = _mm256_or_si256(
            _mm256_or_si256(_mm256_set1_epi32(1 << 24), _mm256_slli_epi32(_mm256_and_si256(v, byte), 16)),
            _mm256_or_si256(_mm256_and_si256(v, _mm256_set1_epi32(0xFF00)), _mm256_srli_epi32(v, 16)));
        const __m256i slot = _mm256_srli_epi32(
            _mm256_mullo_epi32(key, _mm256_set1_epi32(static_cast<int>(0x9E3779B1u))), 32 - cacheBits);
        // Entries of pixels 0-3 and 4-7; shuffled, keys and answers of pixels 0 1 4 5 2 3 6 7.
        const __m256 low = _mm256_castsi256_ps(_mm256_i32gather_epi64(entries, _mm256_castsi256_si128(slot), 8));
        const __m256 high =
            _mm256_castsi256_ps(_mm256_i32gather_epi64(entries, _mm256_extracti128_si256(slot, 1), 8));
        const __m256i keys = _mm256_castps_si256(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m256i hits = _mm256_cmpeq_epi32(keys, _mm256_permutevar8x32_epi32(key, order));
        if (_mm256_movemask_epi8(hits) == -1) {
            const __m256i inks = _mm256_permutevar8x32_epi32(
                _mm256_castps_si256(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1))), order);
            storeInks(inks, x, c, m, y, k, colour);
            if (alike) enterFlat(v, inks, flats, flatInks);
            continue;
        }
        const __m256i inks = interpolate8(table, _mm256_permutevar8x32_epi32(v, order));
        storeInks(inks, x, c, m, y, k, colour);
        if (alike) enterFlat(v, inks, flats, flatInks);
        alignas(32) uint32_t slots[8], keysIn[8], answers[8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(slots), slot);
        _mm256_store_si256(reinterpret_cast<__m256i *>(keysIn), key);
        _mm256_store_si256(reinterpret_cast<__m256i *>(answers), inks);
        for (int i = 0; i < 8; ++i) cache[slots[i]] = {keysIn[i], answers[i]};
    }
    return x;
}

// Gray rows through the table of packed amounts; returns the first pixel left.
INKBAND_TARGET_AVX2 int convertGrayAvx2(const uint32_t *grayInk, const uint8_t *row, int x0, int x1, uint8_t *c,
                                        uint8_t *m, uint8_t *y, uint8_t *k, bool colour) {
    const auto *table = reinterpret_cast<const int *>(grayInk);
    int x = x0;
    for (; x + 8 <= x1; x += 8) {
        const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + x)));
        storeInks(_mm256_i32gather_epi32(table, v, 4), x, c, m, y, k, colour);
    }
    return x;
}

// Gray rows into black alone, 32 pixels at a time without gathers: pixels
// that are all black or white (text drawn without anti-aliasing) take the
// table's two ends, a flat gray its one entry; others take the table's
// sixteen 16-entry slices by high nibble.
// Returns the first pixel left.
INKBAND_TARGET_AVX2 int convertGrayBlackAvx2(const uint8_t *table, const uint8_t *row, int x0, int x1,
                                             uint8_t *k) {
    const __m256i white = _mm256_set1_epi8(-1), black = _mm256_setzero_si256(), nibble = _mm256_set1_epi8(0x0F);
    const __m256i inkOfWhite = _mm256_set1_epi8(static_cast<char>(table[255]));
    const __m256i inkOfBlack = _mm256_set1_epi8(static_cast<char>(table[0]));
    int x = x0;
    for (; x + 32 <= x1; x += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + x));
        const __m256i isWhite = _mm256_cmpeq_epi8(v, white);
        __m256i out;
        if (_mm256_movemask_epi8(_mm256_or_si256(isWhite, _mm256_cmpeq_epi8(v, black))) == -1) {
            out = _mm256_blendv_epi8(inkOfBlack, inkOfWhite, isWhite);
        } else if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(row[x])))) == -1) {
            out = _mm256_set1_epi8(static_cast<char>(table[row[x]]));  // a flat gray
        } else {
            const __m256i low = _mm256_and_si256(v, nibble);
            const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
            out = _mm256_setzero_si256();
            for (int i = 0; i < 16; ++i) {
                const __m256i slice =
                    _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(table + 16 * i)));
                out = _mm256_or_si256(
                    out, _mm256_and_si256(_mm256_cmpeq_epi8(high, _mm256_set1_epi8(static_cast<char>(i))),
                                          _mm256_shuffle_epi8(slice, low)));
            }
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(k + x), out);
    }
    return x;
}

// Whether the 32 bytes at p are all blank.
INKBAND_TARGET_AVX2 inline bool blank32(const uint8_t *p, __m256i fill) {
    return _mm256_movemask_epi8(
               _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), fill)) == -1;
}

// Whether the 128 bytes at p are all blank: rows are mostly white, so four blocks a step.
INKBAND_TARGET_AVX2 inline bool blank128(const uint8_t *p, __m256i fill) {
    __m256i all = _mm256_set1_epi8(-1);
    for (int i = 0; i < 128; i += 32)
        all = _mm256_and_si256(
            all, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i)), fill));
    return _mm256_movemask_epi8(all) == -1;
}

// Bytes of whole blank 32-byte blocks at the start of row.
INKBAND_TARGET_AVX2 std::size_t blankHeadAvx2(const uint8_t *row, std::size_t size, uint8_t blank) {
    const __m256i fill = _mm256_set1_epi8(static_cast<char>(blank));
    std::size_t a = 0;
    while (a + 128 <= size && blank128(row + a, fill)) a += 128;
    while (a + 32 <= size && blank32(row + a, fill)) a += 32;
    return a;
}

// The start of the whole blank 32-byte blocks at the end of row[a .. size).
INKBAND_TARGET_AVX2 std::size_t blankTailAvx2(const uint8_t *row, std::size_t a, std::size_t size, uint8_t blank) {
    const __m256i fill = _mm256_set1_epi8(static_cast<char>(blank));
    std::size_t b = size;
    while (b >= a + 128 && blank128(row + b - 128, fill)) b -= 128;
    while (b >= a + 32 && blank32(row + b - 32, fill)) b -= 32;
    return b;
}

// CMYK rows into the four inks; returns the first pixel left.
INKBAND_TARGET_AVX2 int splitCmykAvx2(const uint8_t *row, int x0, int x1, uint8_t *c, uint8_t *m, uint8_t *y,
                                      uint8_t *k) {
    int x = x0;
    for (; x + 8 <= x1; x += 8)
        storeInks(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + 4 * x)), x, c, m, y, k, true);
    return x;
}
#endif

}  // namespace

void ColorConverter::convertRow(PixelFormat format, const uint8_t *row, int x0, int x1, InkRow &ink) const {
    const State &s = *state_;
    // Plain pointers: byte stores may alias anything, so the compiler would
    // reload every vector's data pointer after each store.
    uint8_t *__restrict k = ink.black.data();
    uint8_t *__restrict cyan = ink.cyan.data();
    uint8_t *__restrict magenta = ink.magenta.data();
    uint8_t *__restrict yellow = ink.yellow.data();
    auto put = [&](int x, int32_t c, int32_t m, int32_t y, int32_t b) {
        if (ink.colour) {
            cyan[x] = amount(c);
            magenta[x] = amount(m);
            yellow[x] = amount(y);
        }
        k[x] = amount(b);
    };
    switch (format) {
    case PixelFormat::Gray8: {
        const Node *table = s.gray.data();
#if INKBAND_HOST_AVX2
        if (useAvx2())
            x0 = ink.colour ? convertGrayAvx2(s.grayInk.data(), row, x0, x1, cyan, magenta, yellow, k, true)
                            : convertGrayBlackAvx2(s.grayBlack.data(), row, x0, x1, k);
#endif
        for (int x = x0; x < x1; ++x) {
            const Node &n = table[row[x]];
            put(x, n[0], n[1], n[2], n[3]);
        }
        return;
    }
    case PixelFormat::K1:
        for (int x = x0; x < x1; ++x) put(x, 0, 0, 0, (row[x >> 3] >> (7 - (x & 7))) & 1 ? kOne : 0);
        return;
    case PixelFormat::Rgb8: {
        // Pages repeat their colours (flat fills, and gradients row after
        // row): a direct-mapped cache of answers skips most interpolations.
        State::Cached *cache = s.cache.data();
#if INKBAND_HOST_AVX2
        if (useAvx2() && s.vectorTables)
            x0 = convertRgbAvx2(s.rgb.data(), cache, State::kCacheBits, row, x0, x1, cyan, magenta, yellow, k,
                                ink.colour);
#endif
        for (int x = x0; x < x1; ++x) {
            const uint8_t *p = row + 3 * x;
            const uint32_t key =
                1u << 24 | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
            State::Cached &hit = cache[(key * 0x9E3779B1u) >> (32 - State::kCacheBits)];
            if (hit.key != key) {
                int32_t v[4];
                s.interpolate(p, v);
                hit.key = key;
                hit.ink = static_cast<uint32_t>(amount(v[0])) | static_cast<uint32_t>(amount(v[1])) << 8 |
                          static_cast<uint32_t>(amount(v[2])) << 16 | static_cast<uint32_t>(amount(v[3])) << 24;
            }
            if (ink.colour) {
                cyan[x] = static_cast<uint8_t>(hit.ink);
                magenta[x] = static_cast<uint8_t>(hit.ink >> 8);
                yellow[x] = static_cast<uint8_t>(hit.ink >> 16);
            }
            k[x] = static_cast<uint8_t>(hit.ink >> 24);
        }
        return;
    }
    case PixelFormat::Cmyk8:
        if (!s.rawInk) {
            s.convertCmyk(row, x0, x1, ink);
            return;
        }
        if (!ink.colour) {
            for (int x = x0; x < x1; ++x) {
                const int cmy = (row[4 * x] + row[4 * x + 1] + row[4 * x + 2]) / 3;
                k[x] = static_cast<uint8_t>(std::min(255, row[4 * x + 3] + cmy));
            }
            return;
        }
#if INKBAND_HOST_AVX2
        if (useAvx2()) x0 = splitCmykAvx2(row, x0, x1, cyan, magenta, yellow, k);
#endif
        for (int x = x0; x < x1; ++x) {
            cyan[x] = row[4 * x];
            magenta[x] = row[4 * x + 1];
            yellow[x] = row[4 * x + 2];
            k[x] = row[4 * x + 3];
        }
        return;
    }
}

bool ColorConverter::blankIsInkless(PixelFormat format) const {
    const uint8_t blank = format == PixelFormat::Gray8 || format == PixelFormat::Rgb8 ? 0xFF : 0x00;
    const uint8_t pixel[4] = {blank, blank, blank, blank};
    InkRow ink;
    initInkRow(ink, 1, state_->colour);
    convertRow(format, pixel, 0, 1, ink);
    return ink.black[0] == 0 && (!ink.colour || (ink.cyan[0] == 0 && ink.magenta[0] == 0 && ink.yellow[0] == 0));
}

bool blankPixels(PixelFormat format, const uint8_t *row, int x0, int x1) {
    if (format == PixelFormat::K1) {
        const int whole = x1 / 8;
        for (int i = x0 / 8; i < whole; ++i)
            if (row[i]) return false;
        return (x1 & 7) == 0 || (row[whole] & (0xFF00 >> (x1 & 7))) == 0;
    }
    const std::size_t bpp = format == PixelFormat::Rgb8 ? 3 : format == PixelFormat::Cmyk8 ? 4 : 1;
    const uint8_t blank = format == PixelFormat::Cmyk8 ? 0x00 : 0xFF;
    const uint8_t *p = row + static_cast<std::size_t>(x0) * bpp;
    const std::size_t size = static_cast<std::size_t>(x1 - x0) * bpp;
    std::size_t a = 0;
#if INKBAND_HOST_AVX2
    if (useAvx2()) a = blankHeadAvx2(p, size, blank);
    if (a + 32 <= size) return false;
#endif
    uint64_t blankWord, w;
    std::memset(&blankWord, blank, sizeof blankWord);
    for (; a + 8 <= size; a += 8)
        if (std::memcpy(&w, p + a, sizeof w), w != blankWord) return false;
    for (; a < size; ++a)
        if (p[a] != blank) return false;
    return true;
}

bool inkedRange(PixelFormat format, const uint8_t *row, int width, int &x0, int &x1) {
    const int bpp = format == PixelFormat::Rgb8 ? 3 : format == PixelFormat::Cmyk8 ? 4 : 1;
    const std::size_t size = rowBytes(format, width);
    const uint8_t blank = format == PixelFormat::Gray8 || format == PixelFormat::Rgb8 ? 0xFF : 0x00;
    uint64_t blankWord;
    std::memset(&blankWord, blank, sizeof blankWord);
    auto word = [&](std::size_t at) {
        uint64_t w;
        std::memcpy(&w, row + at, sizeof w);
        return w;
    };
    std::size_t a = 0;  // first byte that is not blank; whole blocks, then words
#if INKBAND_HOST_AVX2
    if (useAvx2()) a = blankHeadAvx2(row, size, blank);
#endif
    while (a + 8 <= size && word(a) == blankWord) a += 8;
    while (a < size && row[a] == blank) ++a;
    if (a == size) return false;
    std::size_t b = size;  // one past the last byte that is not blank
#if INKBAND_HOST_AVX2
    if (useAvx2()) b = blankTailAvx2(row, a, size, blank);
#endif
    while (b >= a + 8 && word(b - 8) == blankWord) b -= 8;
    while (row[b - 1] == blank) --b;
    if (format == PixelFormat::K1) {
        x0 = static_cast<int>(a) * 8;
        x1 = std::min(width, static_cast<int>(b) * 8);
    } else {
        x0 = static_cast<int>(a) / bpp;
        x1 = static_cast<int>((b + bpp - 1) / bpp);
    }
    return true;
}

int colourTablesEvaluated() { return tableCache().built(); }

uint8_t darkBlack(uint8_t black) { return static_cast<uint8_t>(std::max(0, 2 * black - 255)); }
uint8_t lightBlack(uint8_t black) { return static_cast<uint8_t>(std::min(255, 2 * black)); }

}  // namespace inkband::host

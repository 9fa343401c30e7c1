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

#include "host/device.h"

namespace inkband::host {

namespace {

constexpr int kGrid = 33;  // RGB table nodes per axis
constexpr int kNodes = kGrid * kGrid * kGrid;
constexpr int kOne = 255 << 7;  // a full ink in table units (7 fraction bits, fits int16)

// Ink amounts of one table entry, C M Y K in table units.
using Node = std::array<int16_t, 4>;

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

std::string defaultProfilePath(std::string_view preset) {
    const std::string file = std::string(preset) + ".icc";
    const char *env = std::getenv("INKBAND_PROFILE_DIR");
    for (const char *dir : {env, INKBAND_PROFILE_INSTALL_DIR, INKBAND_PROFILE_BUILD_DIR}) {
        if (!dir || !*dir) continue;
        const std::string path = std::string(dir) + "/" + file;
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
    std::string outputPath;               // for messages and reports
    std::string inputPath;                // for messages
    bool colour = true;                   // CMYK printer profile, else gray
    int intent = INTENT_PERCEPTUAL;       // lcms2's code
    std::vector<Node> rgb;                // RGB table, empty until prepared
    std::vector<Node> gray;               // gray table, 256 entries, empty until prepared
    std::array<int32_t, 256> offset{};    // grid index of a sample value, times the axis stride of 1
    std::array<int32_t, 256> fraction{};  // its distance to the next node, 0 .. 256
    struct Cached {
        uint32_t key = 0;  // 1 << 24 | RGB of the answer; 0 for none
        uint32_t ink = 0;  // C, M, Y, K amounts from the low byte up
    };
    static constexpr int kCacheBits = 14;                                       // 16384 colours, 128 KiB
    mutable std::vector<Cached> cache = std::vector<Cached>(1u << kCacheBits);  // RGB answers of the current table

    ~State() {
        output.reset();
        input.reset();
        embedded.reset();
        if (context) cmsDeleteContext(context);
    }

    // Opens a profile file with a message naming it when it cannot be used.
    Profile openFile(const std::string &path, std::string &error) {
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) {
            error = path + ": " + std::strerror(errno);
            return nullptr;
        }
        std::fclose(f);
        lcmsMessage.clear();
        Profile p(cmsOpenProfileFromFileTHR(context, path.c_str(), "r"));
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
        if (colourInk + v[3] > limit && colourInk > 0) {
            const double scale = std::max(0.0, limit - v[3]) / colourInk;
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
    bool joins(void *source, cmsColorSpaceSignature space, const std::string &path, std::string &error) {
        lcmsMessage.clear();
        cmsHTRANSFORM t =
            cmsCreateTransformTHR(context, source, space == cmsSigRgbData ? TYPE_RGB_16 : TYPE_GRAY_16,
                                  output.get(), colour ? TYPE_CMYK_16 : TYPE_GRAY_16,
                                  static_cast<cmsUInt32Number>(intent), cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
        if (t) {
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

    // Evaluates the source -> printer transform over every sample of a table.
    bool fill(cmsColorSpaceSignature space, std::vector<Node> &table, std::string &error) {
        Profile owned;
        void *source = sourceFor(space, owned);
        const bool rgbSource = space == cmsSigRgbData;
        lcmsMessage.clear();
        cmsHTRANSFORM t = source ? cmsCreateTransformTHR(context, source, rgbSource ? TYPE_RGB_16 : TYPE_GRAY_16,
                                                         output.get(), colour ? TYPE_CMYK_16 : TYPE_GRAY_16,
                                                         static_cast<cmsUInt32Number>(intent), cmsFLAGS_NOOPTIMIZE)
                                 : nullptr;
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
        cmsDoTransform(t, in.data(), out.data(), static_cast<cmsUInt32Number>(count));
        cmsDeleteTransform(t);
        table.resize(static_cast<std::size_t>(count));
        const std::size_t channels = colour ? 4 : 1;
        for (std::size_t i = 0; i < table.size(); ++i) table[i] = inkOf(out.data() + i * channels);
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
    s.outputPath = options.profile.empty() ? defaultProfilePath(preset) : options.profile;
    if (s.outputPath.empty()) {
        error = "no printer profile for preset '" + preset +
                "' (build the profiles, set INKBAND_PROFILE_DIR or give --profile FILE.icc)";
        return false;
    }
    s.output = s.openFile(s.outputPath, error);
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
    Profile srgb;
    if (!s.joins(s.sourceFor(cmsSigRgbData, srgb), cmsSigRgbData, s.outputPath, error)) return false;
    if (!options.inputProfile.empty()) {
        s.inputPath = options.inputProfile;
        s.input = s.openFile(s.inputPath, error);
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
        } else if (space != cmsSigRgbData && space != cmsSigGrayData) {
            warning = std::string("the embedded ICC profile describes ") + spaceName(space) + ", not RGB or gray";
            next.reset();
        }
        if (!warning.empty()) warning += "; printing as sRGB";
    }
    if (!next && !s.embedded) return;  // tables stay valid
    s.embedded = std::move(next);
    s.rgb.clear();
    s.gray.clear();
}

bool ColorConverter::prepare(PixelFormat format, std::string &error) {
    State &s = *state_;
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
        const uint8_t rgb[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)};
        int32_t ink[4];
        s.interpolate(rgb, ink);
        for (int i = 0; i < 4; ++i)
            s.gray[static_cast<std::size_t>(v)][static_cast<std::size_t>(i)] = static_cast<int16_t>(ink[i]);
    }
    return true;
}

const std::string &ColorConverter::outputPath() const { return state_->outputPath; }

namespace {

// Table units to an ink amount, rounded.
inline uint8_t amount(int32_t v) { return static_cast<uint8_t>((v + 64) >> 7); }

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
        if (!ink.colour) {
            for (int x = x0; x < x1; ++x) {
                const int cmy = (row[4 * x] + row[4 * x + 1] + row[4 * x + 2]) / 3;
                k[x] = static_cast<uint8_t>(std::min(255, row[4 * x + 3] + cmy));
            }
            return;
        }
        for (int x = x0; x < x1; ++x) {
            cyan[x] = row[4 * x];
            magenta[x] = row[4 * x + 1];
            yellow[x] = row[4 * x + 2];
            k[x] = row[4 * x + 3];
        }
        return;
    }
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
    std::size_t a = 0;  // first byte that is not blank; whole words first
    while (a + 8 <= size && word(a) == blankWord) a += 8;
    while (a < size && row[a] == blank) ++a;
    if (a == size) return false;
    std::size_t b = size;  // one past the last byte that is not blank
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

uint8_t darkBlack(uint8_t black) { return static_cast<uint8_t>(std::max(0, 2 * black - 255)); }
uint8_t lightBlack(uint8_t black) { return static_cast<uint8_t>(std::min(255, 2 * black)); }

}  // namespace inkband::host

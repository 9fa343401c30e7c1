/* soft_proof.cpp -- printer profile to sRGB for previews: the profile checked
 * and joined once, each colour converted once and then served from a cache. */
#include "reader/soft_proof.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "reader/stream_reader.h"

namespace inkband::reader {

namespace {

// The host's linearisation curves, as the amount sent for a requested amount
// of 0, 1/8 .. 8/8; the heads print each sent amount as the one requested.
constexpr uint8_t kSentAmounts[kProofChannels][9] = {
    {0, 29, 60, 91, 122, 154, 187, 221, 255},  // C
    {0, 29, 60, 91, 122, 154, 187, 221, 255},  // M
    {0, 32, 64, 96, 128, 159, 191, 223, 255},  // Y
    {0, 27, 56, 86, 117, 149, 183, 218, 255},  // K, both blacks
};

// A light ink's share of its parent's strength (no preset prints them).
constexpr double kLightInkWeight = 1.0 / 3.0;

// Cache key of one pixel's ink: never 0, so an empty slot matches nothing.
uint64_t cacheKey(const uint8_t *ink) {
    return uint64_t{1} << 32 | uint32_t{ink[0]} | uint32_t{ink[1]} << 8 | uint32_t{ink[2]} << 16 |
           uint32_t{ink[3]} << 24;
}

void logError(cmsContext context, cmsUInt32Number, const char *text) {
    if (auto *last = static_cast<std::string *>(cmsGetContextUserData(context))) *last = text;
}

std::string signatureText(uint32_t sig) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((sig >> shift) & 0xFF);
        if (c != ' ') text += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return text;
}

}  // namespace

std::vector<InkFold> foldInks(int mode, int planeCount) {
    const ModeLetters &letters = modeLetters(mode);
    const int inks = mode == 7 ? 4 : std::min(planeCount, static_cast<int>(letters.count));
    bool bothBlacks = false;
    for (int i = 0; i < inks; ++i)
        for (int j = 0; j < inks; ++j)
            bothBlacks |= (letters.letters[i] & 0x7F) == 'K' && (letters.letters[j] & 0x7F) == 'k';
    std::vector<InkFold> folds;
    for (int i = 0; i < inks; ++i) {
        switch (letters.letters[i] & 0x7F) {
        case 'C': folds.push_back({kProofC, 1}); break;
        case 'M': folds.push_back({kProofM, 1}); break;
        case 'Y': folds.push_back({kProofY, 1}); break;
        case 'c': folds.push_back({kProofC, kLightInkWeight}); break;
        case 'm': folds.push_back({kProofM, kLightInkWeight}); break;
        // With both blacks the host sends black b as K = 2b - 1 and k = 2b,
        // each clipped to 0 .. 1: their mean gives b back.
        default: folds.push_back({kProofK, bothBlacks ? 0.5 : 1.0}); break;
        }
    }
    return folds;
}

double printedAmount(int channel, double coverage) {
    const uint8_t *sent = kSentAmounts[std::clamp(channel, 0, kProofChannels - 1)];
    const double y = std::clamp(coverage, 0.0, 1.0) * 255;
    int i = 0;
    while (i < 7 && y > sent[i + 1]) ++i;
    return (i + (y - sent[i]) / (sent[i + 1] - sent[i])) / 8;
}

struct SoftProof::State {
    std::string lcmsMessage;            // lcms2's last complaint
    cmsContext context = nullptr;       // ours alone, so messages stay with this proof
    cmsHTRANSFORM transform = nullptr;  // device values to sRGB
    std::string description;            // its description tag
    bool gray = false;                  // gray profile: K alone, as device gray
    struct Cached {
        uint64_t key = 0;  // 1 << 32 | C, M, Y, K from the low byte up; 0 for none
        uint8_t rgb[3] = {};
    };
    static constexpr int kCacheBits = 16;                                       // 65536 colours, 1 MiB
    mutable std::vector<Cached> cache = std::vector<Cached>(1u << kCacheBits);  // recent answers
    mutable std::vector<uint8_t> missIn, missOut;                               // one call's misses
    mutable std::vector<int> missAt;                                            // their pixels

    Cached &slot(uint64_t key) const { return cache[(key * 0x9E3779B97F4A7C15ull) >> (64 - kCacheBits)]; }

    ~State() {
        if (transform) cmsDeleteTransform(transform);
        if (context) cmsDeleteContext(context);
    }
};

SoftProof::SoftProof() : state_(std::make_unique<State>()) {}
SoftProof::~SoftProof() = default;

const std::string &SoftProof::description() const { return state_->description; }
bool SoftProof::gray() const { return state_->gray; }

bool SoftProof::open(const std::string &path, int intent, std::string &error) {
    State &s = *state_;
    if (!s.context) {
        s.context = cmsCreateContext(nullptr, &s.lcmsMessage);
        if (!s.context) {
            error = path + ": cannot start Little CMS";
            return false;
        }
        cmsSetLogErrorHandlerTHR(s.context, logError);
    }
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = path + ": cannot read: is a directory";
        return false;
    }
    if (FILE *f = std::fopen(path.c_str(), "rb"))
        std::fclose(f);
    else {
        error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    s.lcmsMessage.clear();
    cmsHPROFILE profile = cmsOpenProfileFromFileTHR(s.context, path.c_str(), "r");
    if (!profile) {
        error = path + ": not an ICC profile Little CMS accepts" +
                (s.lcmsMessage.empty() ? "" : " (" + s.lcmsMessage + ")");
        return false;
    }
    const cmsProfileClassSignature cls = cmsGetDeviceClass(profile);
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
    if (cls != cmsSigOutputClass || (space != cmsSigCmykData && space != cmsSigGrayData)) {
        error = path + ": a '" + signatureText(space) + "' profile of class '" + signatureText(cls) +
                "'; proofing takes a CMYK or gray output profile";
        cmsCloseProfile(profile);
        return false;
    }
    s.gray = space == cmsSigGrayData;
    char text[256] = {};
    if (cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text)) s.description = text;
    cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(s.context);
    s.lcmsMessage.clear();
    if (srgb)
        s.transform = cmsCreateTransformTHR(s.context, profile, s.gray ? TYPE_GRAY_8 : TYPE_CMYK_8, srgb,
                                            TYPE_RGB_8, static_cast<cmsUInt32Number>(intent), 0);
    if (srgb) cmsCloseProfile(srgb);
    cmsCloseProfile(profile);
    if (!s.transform) {
        error = path + ": Little CMS cannot convert its device values to sRGB" +
                (s.lcmsMessage.empty() ? "" : " (" + s.lcmsMessage + ")");
        return false;
    }
    return true;
}

void SoftProof::convert(const uint8_t *cmyk, int count, uint8_t *rgb) const {
    State &s = *state_;
    s.missAt.clear();
    s.missIn.clear();
    for (int i = 0; i < count; ++i) {
        const uint8_t *ink = cmyk + 4 * i;
        const uint64_t key = cacheKey(ink);
        const State::Cached &hit = s.slot(key);
        if (hit.key == key) {
            std::memcpy(rgb + 3 * i, hit.rgb, 3);
            continue;
        }
        s.missAt.push_back(i);
        if (s.gray)
            s.missIn.push_back(static_cast<uint8_t>(255 - ink[3]));  // device gray: 255 is white
        else
            s.missIn.insert(s.missIn.end(), ink, ink + 4);
    }
    if (s.missAt.empty()) return;
    s.missOut.resize(s.missAt.size() * 3);
    cmsDoTransform(s.transform, s.missIn.data(), s.missOut.data(), static_cast<cmsUInt32Number>(s.missAt.size()));
    for (std::size_t m = 0; m < s.missAt.size(); ++m) {
        const uint8_t *ink = cmyk + 4 * s.missAt[m];
        const uint64_t key = cacheKey(ink);
        State::Cached &slot = s.slot(key);
        slot.key = key;
        std::memcpy(slot.rgb, &s.missOut[3 * m], 3);
        std::memcpy(rgb + 3 * s.missAt[m], slot.rgb, 3);
    }
}

namespace {
constexpr int kSteps = 1023;  // coverage steps of the printed-amount table
}

ProofRows::ProofRows(const SoftProof &proof, int width, int scale) : proof_(proof), width_(width) {
    const double sigma = kProofSigma / std::max(scale, 1);
    // Below a third of an image pixel the blur's outer taps weigh under 1 %:
    // the box average of the image pixel does the merging alone.
    radius_ = sigma < 1.0 / 3 ? 0 : static_cast<int>(std::ceil(3 * sigma));
    double sum = 0;
    for (int t = -radius_; t <= radius_; ++t) {
        weights_.push_back(static_cast<float>(std::exp(-t * t / (2 * sigma * sigma))));
        sum += weights_.back();
    }
    for (float &w : weights_) w = static_cast<float>(w / sum);
    const std::size_t rowSize = static_cast<std::size_t>(kProofChannels) * width;
    ring_.assign(rowSize * weights_.size(), 0.0f);
    blank_.assign(weights_.size(), true);
    padded_.assign(static_cast<std::size_t>(width + 2 * radius_), 0.0f);
    sum_.resize(static_cast<std::size_t>(width));
    ink_.resize(static_cast<std::size_t>(width) * 4);
    amount_.resize(static_cast<std::size_t>(kProofChannels) * (kSteps + 1));
    for (int c = 0; c < kProofChannels; ++c)
        for (int q = 0; q <= kSteps; ++q)
            amount_[c * (kSteps + 1) + q] =
                static_cast<uint8_t>(std::lround(printedAmount(c, static_cast<double>(q) / kSteps) * 255));
}

bool ProofRows::push(const float *coverage, uint8_t *rgb) {
    const int taps = static_cast<int>(weights_.size());
    const std::size_t rowSize = static_cast<std::size_t>(kProofChannels) * width_;
    const std::size_t slotIndex = static_cast<std::size_t>(rowsIn_ % taps);
    float *slot = &ring_[slotIndex * rowSize];
    ++rowsIn_;
    blank_[slotIndex] = !coverage || std::all_of(coverage, coverage + rowSize, [](float v) { return v == 0.0f; });
    if (blank_[slotIndex]) {
        std::fill(slot, slot + rowSize, 0.0f);
    } else {
        for (int c = 0; c < kProofChannels; ++c) {  // across: the zeros around stand for paper
            std::copy(coverage + c * width_, coverage + (c + 1) * width_, padded_.begin() + radius_);
            float *out = slot + c * width_;
            std::fill(out, out + width_, 0.0f);
            for (int t = 0; t < taps; ++t) {
                const float w = weights_[t];
                const float *in = padded_.data() + t;
                for (int x = 0; x < width_; ++x) out[x] += w * in[x];
            }
        }
    }
    const int64_t row = rowsIn_ - 1 - radius_;  // the row whose reach is now in
    if (row < 0) return false;
    if (std::all_of(blank_.begin(), blank_.end(), [](bool b) { return b; })) {  // bare paper: no blur needed
        std::fill(ink_.begin(), ink_.end(), 0);
        proof_.convert(ink_.data(), width_, rgb);
        return true;
    }
    for (int c = 0; c < kProofChannels; ++c) {
        float *sum = sum_.data();  // down: rows above the page are still the ring's zeros
        std::fill(sum, sum + width_, 0.0f);
        for (int t = 0; t < taps; ++t) {
            const float w = weights_[t];
            const float *in =
                &ring_[static_cast<std::size_t>((row - radius_ + t + taps) % taps) * rowSize + c * width_];
            for (int x = 0; x < width_; ++x) sum[x] += w * in[x];
        }
        const uint8_t *amount = &amount_[c * (kSteps + 1)];
        for (int x = 0; x < width_; ++x)
            ink_[4 * x + c] = amount[static_cast<int>(std::clamp(sum[x], 0.0f, 1.0f) * kSteps + 0.5f)];
    }
    proof_.convert(ink_.data(), width_, rgb);
    return true;
}

}  // namespace inkband::reader

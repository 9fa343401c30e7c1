/* soft_proof.h -- the colour a printer profile predicts for a page's ink:
 * ink amounts through the profile (Little CMS) to Lab, then to sRGB. */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace inkband::reader {

// Ink channels of a proof, in the order of a CMYK profile's device values.
enum ProofChannel { kProofC, kProofM, kProofY, kProofK, kProofChannels };

// Where one ink of a mode (inksOf's order) goes in the proof: light inks and
// the second black fold into their parent ink with a weight.
struct InkFold {
    int channel;    // ProofChannel
    double weight;  // parent ink per unit of this ink's coverage
};

// The fold of every ink of a mode; empty for a mode without planes.
std::vector<InkFold> foldInks(int mode, int planeCount);

// The ink amount (0 .. 1) the profile's model takes for a plane coverage
// (0 .. 1): the host lowers each ink's mid tones by its linearisation curve
// to make up for heads that print them heavier, so the paper gets back the
// amount the profile asked for.
double printedAmount(int channel, double coverage);

// Blur of the proof in device pixels: the profile describes the colour of
// an area's mean ink, not of one dot, so dots are merged over about this
// much before the profile sees them, as ink spread and the eye merge them.
constexpr double kProofSigma = 1.5;

// An output profile opened for proofing: CMYK or gray device values to sRGB
// through its device-to-Lab table, with a cache of recent colours.
class SoftProof {
public:
    SoftProof();
    ~SoftProof();
    SoftProof(const SoftProof &) = delete;
    SoftProof &operator=(const SoftProof &) = delete;

    // Reads and checks the profile: an output profile for CMYK or gray that
    // lcms2 joins to sRGB in intent (lcms2's code, 0 to 3). False with a
    // message naming the file and the reason.
    bool open(const std::string &path, int intent, std::string &error);

    const std::string &description() const;  // its description tag, empty when it has none
    bool gray() const;                       // a gray profile: black ink only

    // count pixels of ink amounts (C, M, Y, K interleaved, 0 none .. 255
    // full) to sRGB bytes. A gray profile reads K alone. Not thread-safe.
    void convert(const uint8_t *cmyk, int count, uint8_t *rgb) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Proof rows of an image: rows of ink coverage go in, top first, and sRGB
// rows come out blurred by kProofSigma device pixels, each `delay()` rows
// after it went in (the blur reads that far below). Beyond the page is
// paper: no ink.
class ProofRows {
public:
    // An image `width` pixels across, each covering `scale` device pixels a side.
    ProofRows(const SoftProof &proof, int width, int scale);

    int delay() const { return radius_; }

    // Takes the next row's coverage, 0 .. 1, channel after channel
    // (coverage[c * width + x]); null for a row below the page. True with
    // rgb (width x 3 bytes) filled when a proof row is ready.
    bool push(const float *coverage, uint8_t *rgb);

private:
    const SoftProof &proof_;
    int width_;                    // image pixels across
    int radius_;                   // blur reach in image pixels, 0 for none
    std::vector<float> weights_;   // 2 * radius + 1 Gaussian weights, summing to 1
    std::vector<float> ring_;      // 2 * radius + 1 rows blurred across, channel after channel
    std::vector<bool> blank_;      // per ring row: no ink at all
    std::vector<float> padded_;    // one channel of the row going in, radius zeros each side
    std::vector<float> sum_;       // one channel of the row coming out
    std::vector<uint8_t> ink_;     // the row's ink amounts, C M Y K interleaved
    std::vector<uint8_t> amount_;  // printed amount per channel for coverage q / kSteps
    int64_t rowsIn_ = 0;           // rows taken so far
};

}  // namespace inkband::reader

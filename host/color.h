// color.h -- colour conversion of one contone row into ink amounts through
// ICC profiles (Little CMS): a source profile, the printer profile, an intent.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/print_job.h"

namespace inkband::host {

// One row's ink amounts, 0 none .. 255 full, one array per ink.
struct InkRow {
    std::vector<uint8_t> cyan;     // C
    std::vector<uint8_t> magenta;  // M
    std::vector<uint8_t> yellow;   // Y
    std::vector<uint8_t> black;    // K before any split between two blacks
    std::vector<uint8_t> scratch;  // a derived black (K or k) when both exist
    bool colour = false;           // cyan, magenta and yellow are filled
};

// Sizes the arrays for width pixels; colour false fills black only.
void initInkRow(InkRow &ink, int width, bool colour);

// RenderingIntent (print_job.h) by its option name: perceptual, relative,
// saturation or absolute; false for any other word.
bool parseIntent(std::string_view name, RenderingIntent &intent);

// The printer profile a preset prints with when none is given: its file in
// $INKBAND_PROFILE_DIR, else the build tree's for a program of the build tree,
// else share/inkband/profiles of the prefix the program is installed in (found
// from the program's own folder, so a moved tree works); empty when none has it.
std::string defaultProfilePath(std::string_view preset);

// A job's colour conversion. Gray and RGB rows go through the source profile
// (an embedded one, --input-profile, else sRGB or gray with gamma 2.2) and the
// printer profile, then the device's ink curves and total ink limit
// (device.h). CMYK rows are device ink (or, with an embedded CMYK profile,
// joined to the printer profile by lcms2) and take the same curves and limit,
// unless ColorOptions::rawInk prints them as given; 1-bit rows are black.
// Black-point compensation goes with the relative intent.
// Each pixel costs a lookup in a table evaluated once per process and source profile:
// a 33^3 grid for RGB interpolated tetrahedrally (behind a cache of recent
// colours; with AVX2 eight pixels at a time), 256 entries for gray. One job's
// converter: calls never overlap.
class ColorConverter {
public:
    ColorConverter();
    ~ColorConverter();
    ColorConverter(const ColorConverter &) = delete;
    ColorConverter &operator=(const ColorConverter &) = delete;

    // Reads and checks the profiles: the printer profile must be an output
    // profile for CMYK (colour) or gray (black only), the input profile an
    // RGB or gray one. False with a message naming the file and the reason.
    bool open(const ColorOptions &options, const std::string &preset, bool colour, std::string &error);

    // The profile embedded in the next pages' source (empty: none). An
    // unusable one is dropped: the default source profile serves, and warning
    // says why. --input-profile wins over any embedded RGB or gray profile.
    void setEmbedded(std::span<const uint8_t> icc, std::string &warning);

    // Whether the mode prints black as both K and k (darkBlack and
    // lightBlack: two full inks at full black); the total ink limit then
    // counts black twice. False until set; set before prepare().
    void setSplitBlack(bool split);

    // A warning when the embedded profile does not serve rows in format (a
    // CMYK profile on an RGB page, or one lcms2 cannot join to the printer
    // profile), which then print without it; empty otherwise. After prepare.
    std::string unusedEmbedded(PixelFormat format) const;

    // Readies the table for rows in format; false with a message when lcms2
    // cannot join the profiles.
    bool prepare(PixelFormat format, std::string &error);

    // Converts pixels x0 to x1 - 1 of row into ink amounts at the same
    // positions; the rest of ink stays as it was. prepare(format) came first.
    void convertRow(PixelFormat format, const uint8_t *row, int x0, int x1, InkRow &ink) const;

    // Whether a blank pixel in format (white, or no ink) converts to no ink
    // at all, so that blank parts of a row may skip conversion. prepare(format) came first.
    bool blankIsInkless(PixelFormat format) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The pixels of a row that may carry ink: false for a blank row (all white,
// or no ink), else x0 to x1 - 1 cover every pixel that is not blank.
bool inkedRange(PixelFormat format, const uint8_t *row, int width, int &x0, int &x1);

// Colour tables this process has evaluated; the rest came from its cache,
// which keeps a table by everything that decides it (profiles, intent, inks).
int colourTablesEvaluated();

// Whether pixels x0 to x1 - 1 of a row are all blank (white, or no ink);
// for 1-bit rows x0 is a multiple of 8.
bool blankPixels(PixelFormat format, const uint8_t *row, int x0, int x1);

// The two blacks of a mode that has both: K carries the dark half of black
// (2 * black - 255), k the rest of it up to full (2 * black, capped).
uint8_t darkBlack(uint8_t black);
uint8_t lightBlack(uint8_t black);

}  // namespace inkband::host

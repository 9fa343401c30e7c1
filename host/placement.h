// placement.h -- the paper model: the printable area of a medium at a
// resolution, the paper by name, and where content of some size goes on it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/device.h"
#include "host/print_job.h"

namespace inkband::host {

// ---- Paper.

// The medium called name, by PPD name ("A4") or PWG name
// ("iso_a4_210x297mm"), case-insensitive; null when there is none.
const Medium *findPaper(std::string_view name);

// The media's PPD names, comma-separated, for messages and help.
std::string paperNames();

// The system's paper name as libpaper reads it: $PAPERSIZE, else the first
// word of the file $PAPERCONF or /etc/papersize (comments skipped), else "Letter".
std::string systemPaperName();

// The printable area of a medium at a resolution, in dots: the medium less
// the device's margin on every side.
int printableWidth(const Medium &medium, int resolution);
int printableLength(const Medium &medium, int resolution);

// ---- Placement.

// IPP's print-scaling, and a percentage. The media all have margins, so
// 'auto' is 'auto-fit' here (it fills only borderless media).
enum class Sizing {
    Actual,   // 'none': the source's own size, centred; what is larger is cut
    Fit,      // 'fit': the largest size that shows all of it, smaller or larger
    Fill,     // 'fill': the smallest size that covers the whole area; the overflow is cut
    Scale,    // the source's own size times a percentage
    AutoFit,  // 'auto', 'auto-fit': its own size when that fits, else Fit
};

// The sizing of a print-scaling keyword (auto, auto-fit, fill, fit, none);
// false for another word.
bool sizingNamed(std::string_view keyword, Sizing &sizing);


enum class Turn {
    Auto,     // a quarter turn for landscape content on portrait paper (or the reverse) when it helps
    None,     // as it comes
    Quarter,  // a quarter turn anticlockwise: the content's top to the left
};

// What is placed and how.
struct PlacementRequest {
    int sourceWidth = 0;             // source pixels across
    int sourceHeight = 0;            // source rows
    double sourceDpi = 0;            // source pixels per inch across; 0: one pixel is one dot
    double sourceDpiDown = 0;        // rows per inch; 0: as sourceDpi
    int resolution = 0;              // the job's dots per inch
    const Medium *medium = nullptr;  // the paper
    Sizing sizing = Sizing::Actual;
    int scalePercent = 100;  // Sizing::Scale only, 1 to 1000
    Turn turn = Turn::Auto;
};

// Where it goes. The page is the printable area; content outside it is cut.
struct Placement {
    int pageWidth = 0;    // pixels of every line: the printable width
    int pageHeight = 0;   // rows of the page: the printable length
    bool turned = false;  // the content is turned a quarter turn anticlockwise
    int width = 0;        // content pixels across, after turn and scale
    int height = 0;       // content rows
    int left = 0;         // content's first column on the page; negative when cut on the left
    int top = 0;          // content's first row on the page; negative when cut at the top
    int cutAcross = 0;    // content pixels across that fall off the page, both sides together
    int cutDown = 0;      // content rows that fall off the page
};

// The placement of request: scale from the sizing, centred, turned as asked.
Placement place(const PlacementRequest &request);

// Produces a placed page row by row from a source read row by row: white
// around the content, nearest-neighbour scaling, the quarter turn (which
// holds the whole source in memory).
class PlacedPage {
public:
    // Reads the source's next row into its argument; false on failure.
    using ReadRow = std::function<bool(uint8_t *)>;

    PlacedPage(const Placement &placement, int sourceWidth, int sourceHeight, PixelFormat format, ReadRow read);

    // Row y of the page (pageWidth pixels, the source's format); y rises
    // from call to call. Null when the source failed.
    const uint8_t *row(int y);

    // Reads the source rows not read yet, so a stream of pages stays in step.
    bool drain();

private:
    bool readThrough(int sourceRow);  // reads source rows up to and including sourceRow
    const uint8_t *sourceRow(int sy) const;

    Placement at_;                 // where the content goes
    int srcWidth_, srcHeight_;     // source geometry
    PixelFormat format_;           // row layout, the same on both sides
    ReadRow read_;                 // the source
    int rowsRead_ = 0;             // source rows read so far
    std::vector<uint8_t> source_;  // the last source row, or every row when turned
    std::vector<int> columns_;     // per content column on the page: its source column (row when turned)
    std::vector<uint8_t> out_;     // the page row handed out
    int scaledRow_ = -1;           // the source row out_ holds scaled, when not turned; -1: none
    struct Run {
        int first;   // its first content column, from the page's first written one
        int source;  // the source column it starts at
        int length;  // columns
    };
    std::vector<Run> runs_;  // the scaled row as copies of consecutive source columns, when not turned
    std::vector<uint8_t> blank_;   // a white page row
};

}  // namespace inkband::host

// ppd_source_gen.cpp -- writes the device part of the PPD source (media with
// their margins, resolutions, the inks' names) from the device description, for ppdc.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "host/device.h"

namespace {

// PostScript that selects a page size, as the PageSize and PageRegion code.
std::string pageSizeCode(int width, int length) {
    // For 595 by 842 points this gives <</PageSize[595 842]/ImagingBBox null>>setpagedevice. It
    // must stay free of double quotes, as deviceSource() puts it inside a quoted string.
    return "<</PageSize[" + std::to_string(width) + " " + std::to_string(length) +
           "]/ImagingBBox null>>setpagedevice";
}

// Builds the whole text in memory, so main() has a single write to check. Entries keep the order
// of the host lists.
std::string deviceSource() {
    namespace host = inkband::host;
    std::ostringstream out;
    out << "// Written by ppd_source_gen from host/device.cpp; edit that, not this.\n\n";
    // One margin in whole points serves all four sides of every medium.
    const int margin = host::pointsOf(host::marginHundredthsOfMm());
    out << "// Media in points: width length, then the margins left bottom right top.\n";
    bool first = true;
    for (const host::Medium &m : host::media()) {
        const int width = host::pointsOf(m.width), length = host::pointsOf(m.length);
        const std::string code = pageSizeCode(width, length);
        // The star marks ppdc's default, here the first medium, so reordering host::media()
        // changes the default page size. The code appears twice, for PageSize and then PageRegion.
        out << (first ? "*" : "") << "CustomMedia \"" << m.ppdName << "/" << m.label << "\" " << width << " "
            << length << " " << margin << " " << margin << " " << margin << " " << margin << " \"" << code
            << "\" \"" << code << "\"\n";
        first = false;
    }
    out << "\n// Resolutions: 8 bits per sample, the same across and down.\n";
    for (int dpi : host::resolutions()) {
        const std::string name = std::to_string(dpi) + "dpi";
        // If 600 is the default, its line reads *Resolution - 8 0 0 0 "600dpi/600 DPI". No line
        // gets a star if the default is not in the list.
        out << (dpi == host::defaultResolution() ? "*" : "") << "Resolution - 8 0 0 0 \"" << name << "/" << dpi
            << " DPI\"\n";
    }
    out << "\n// Ink names: the text of the marker-names keywords the filter reports.\n";
    for (const host::Ink &ink : host::inks())
        out << "Attribute cupsMarkerName \"" << ink.keyword << "/" << ink.name << "\" \"\"\n";
    return out.str();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ppd_source_gen OUTPUT.drv\n");
        return 2;
    }
    // Written beside the target and renamed, so a failed run leaves no half file.
    const std::string target = argv[1];
    // The same folder means the same file system, which rename() needs.
    const std::string temporary = target + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << deviceSource();
        // Closing flushes the buffer, so a full disk may show only here. The test below therefore
        // follows it, and also catches a failed open or write.
        file.close();
        if (!file) {
            std::fprintf(stderr, "ppd_source_gen: cannot write %s\n", temporary.c_str());
            std::remove(temporary.c_str());
            return 1;
        }
    }
    // On POSIX this replaces an existing target in one step; if it fails, the old target stays.
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::fprintf(stderr, "ppd_source_gen: cannot rename %s to %s\n", temporary.c_str(), target.c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}

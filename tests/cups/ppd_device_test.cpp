// ppd_device_test.cpp -- the built PPD offers what the device description
// says: its page sizes, imageable areas and resolutions, defaults included,
// and the text of the ink names the filter reports.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/device.h"

namespace host = inkband::host;

namespace {

// One "*Keyword Option/Text: "value"" line of the PPD.
struct PpdEntry {
    std::string option;  // the option keyword, before any '/'
    std::string value;   // the quoted value, quotes removed
};

// The entries of one main keyword in file order, and its *DefaultKeyword value.
std::vector<PpdEntry> entriesOf(const std::string &ppd, const std::string &keyword, std::string &defaultValue) {
    std::vector<PpdEntry> entries;
    std::istringstream lines(ppd);
    // The space after the keyword makes the match exact: for "PageSize" neither "*PageSizeX ..."
    // nor "*DefaultPageSize: ..." starts with "*PageSize ".
    const std::string prefix = "*" + keyword + " ", defaultPrefix = "*Default" + keyword + ": ";
    for (std::string line; std::getline(lines, line);) {
        // rfind from position 0 is a starts-with test. With no default line, defaultValue keeps
        // what the caller put in; with several, the last one wins.
        if (line.rfind(defaultPrefix, 0) == 0) defaultValue = line.substr(defaultPrefix.size());
        if (line.rfind(prefix, 0) != 0) continue;
        const std::string rest = line.substr(prefix.size());
        const auto colon = rest.find(':');
        // Without a colon this search starts at npos and finds nothing, so the check below drops
        // the line. A line with a single quote has close equal to open and is dropped too.
        const auto open = rest.find('"', colon), close = rest.rfind('"');
        if (colon == std::string::npos || open == std::string::npos || close <= open) continue;
        // The option ends at the slash, or at the colon when there is no text; npos is the largest
        // value, so min then picks the colon. A slash inside the value lies after the colon and
        // does not count.
        entries.push_back(
            {rest.substr(0, std::min(rest.find('/'), colon)), rest.substr(open + 1, close - open - 1)});
    }
    return entries;
}

// Joins the values with single spaces, as the PPD writes them: {612, 792} gives "612 792".
std::string numbers(std::initializer_list<int> values) {
    std::string text;
    for (int v : values) text += (text.empty() ? "" : " ") + std::to_string(v);
    return text;
}

TEST(Ppd, MediaMarginsAndResolutionsAreTheDeviceDescription) {
    std::ifstream file(INKBAND_PPD);
    ASSERT_TRUE(file) << INKBAND_PPD;
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string ppd((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    std::string defaultSize, defaultArea, defaultResolution, unused;
    const auto sizes = entriesOf(ppd, "PaperDimension", defaultSize);
    const auto areas = entriesOf(ppd, "ImageableArea", defaultArea);
    const auto pageSizes = entriesOf(ppd, "PageSize", unused);
    const auto media = host::media();
    // The loop indexes the three lists by the media index, so unequal counts must stop the test
    // here.
    ASSERT_EQ(sizes.size(), media.size());
    ASSERT_EQ(areas.size(), media.size());
    ASSERT_EQ(pageSizes.size(), media.size());
    const int margin = host::pointsOf(host::marginHundredthsOfMm());
    for (std::size_t i = 0; i < media.size(); ++i) {
        SCOPED_TRACE(media[i].pwgName);
        const int width = host::pointsOf(media[i].width), length = host::pointsOf(media[i].length);
        EXPECT_EQ(sizes[i].option, media[i].ppdName);
        EXPECT_EQ(sizes[i].value, numbers({width, length}));
        EXPECT_EQ(areas[i].option, media[i].ppdName);
        // Lower left corner, then upper right, in points: a 612 x 792 page with a margin of 9
        // gives "9 9 603 783".
        EXPECT_EQ(areas[i].value, numbers({margin, margin, width - margin, length - margin}));
        EXPECT_EQ(pageSizes[i].option, media[i].ppdName);
    }
    EXPECT_EQ(defaultSize, media.front().ppdName);
    EXPECT_EQ(defaultArea, media.front().ppdName);

    const auto resolutions = entriesOf(ppd, "Resolution", defaultResolution);
    const auto dpis = host::resolutions();
    ASSERT_EQ(resolutions.size(), dpis.size());
    for (std::size_t i = 0; i < dpis.size(); ++i) {
        const std::string dpi = std::to_string(dpis[i]);
        EXPECT_EQ(resolutions[i].option, dpi + "dpi");
        // A search rather than a comparison, since the value may hold more PostScript than the
        // resolution.
        EXPECT_NE(resolutions[i].value.find("/HWResolution[" + dpi + " " + dpi + "]"), std::string::npos)
            << resolutions[i].value;
    }
    EXPECT_EQ(defaultResolution, std::to_string(host::defaultResolution()) + "dpi");
}

// Each ink's marker-names keyword has its name as the PPD's cupsMarkerName text.
TEST(Ppd, MarkerNamesAreTheDeviceInks) {
    std::ifstream file(INKBAND_PPD);
    ASSERT_TRUE(file) << INKBAND_PPD;
    std::vector<std::string> names;
    // Whole lines are kept because entriesOf drops the text after the slash, which is what this
    // test compares.
    for (std::string line; std::getline(file, line);)
        if (line.rfind("*cupsMarkerName ", 0) == 0) names.push_back(line);
    std::vector<std::string> expected;
    for (const host::Ink &ink : host::inks())
        expected.push_back("*cupsMarkerName " + std::string(ink.keyword) + "/" + ink.name + ": \"\"");
    EXPECT_EQ(names, expected);
}

}  // namespace

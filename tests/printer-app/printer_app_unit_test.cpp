// printer_app_unit_test.cpp -- the printer application's own decisions: every
// quality, colour mode and media type a driver offers selects a preset the
// library takes, the driver data is the device description, the
// printer=NAME,DRIVER,URI option is read or refused as documented, and the
// access policy allows only the devices and clients it names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "app.h"
#include "host/device.h"
#include "host/presets.h"
#include "admin_rules.h"
#include "device_policy.h"
#include "request_bounds.h"

namespace app = inkband::printer_app;
namespace host = inkband::host;

namespace {

// Every combination a client can ask of a family prints with a known preset
// that selects a print mode at every resolution; colour output only where
// the colour mode asks for it.
TEST(PrinterAppDrivers, EveryOfferedCombinationSelectsAPrintMode) {
    // Each combination goes through the same chain as a job: jobRequestFor turns the IPP values
    // into a request, presetFor names a preset, findPreset looks it up and planFor turns its
    // settings into a print mode.
    for (const app::DriverFamily *family : app::driverFamilies()) {
        for (pappl_color_mode_t mode : {PAPPL_COLOR_MODE_COLOR, PAPPL_COLOR_MODE_MONOCHROME}) {
            // A family without colour does not offer the colour mode, so there is nothing to check
            // for it.
            if (mode == PAPPL_COLOR_MODE_COLOR && !family->color) continue;
            for (const char *type : family->mediaTypes) {
                for (ipp_quality_t quality : {IPP_QUALITY_DRAFT, IPP_QUALITY_NORMAL, IPP_QUALITY_HIGH}) {
                    const char *name = host::presetFor(app::jobRequestFor(*family, quality, mode, type));
                    SCOPED_TRACE(std::string(family->name) + " " + type + " quality " + std::to_string(quality) +
                                 " -> " + (name ? name : "(null)"));
                    ASSERT_NE(name, nullptr);
                    const host::Preset *preset = host::findPreset(name);
                    ASSERT_NE(preset, nullptr);
                    // One preset serves all resolutions, so it must plan at each of them, with the
                    // widest line that resolution allows.
                    for (int dpi : host::resolutions()) {
                        host::ModePlan plan;
                        std::string error;
                        ASSERT_TRUE(
                            host::planFor(host::settingsFor(*preset, dpi, app::maxLineWidth(dpi)), plan, error))
                            << dpi << " dpi: " << error;
                        // Set as soon as one input plane has a letter other than K or k. The
                        // comparison below works both ways: a monochrome job must use no other
                        // plane, and a colour job must use at least one.
                        bool colour = false;
                        for (int i = 0; i < plan.inputPlanes; ++i)
                            colour |= plan.planes[i].letter != 'K' && plan.planes[i].letter != 'k';
                        EXPECT_EQ(colour, mode == PAPPL_COLOR_MODE_COLOR) << dpi << " dpi";
                    }
                }
            }
        }
    }
}

// The photo family prints colour in the eight-plane mode on every paper it
// offers, drafts excepted.
TEST(PrinterAppDrivers, PhotoFamilyPrintsNormalAndHighInTheEightPlaneMode) {
    for (const char *type : app::photoFamily().mediaTypes) {
        // Draft is left out because the rule covers only normal and high quality.
        for (ipp_quality_t quality : {IPP_QUALITY_NORMAL, IPP_QUALITY_HIGH}) {
            SCOPED_TRACE(type);
            host::ModePlan plan;
            std::string error;
            const host::Preset *preset = host::findPreset(
                host::presetFor(app::jobRequestFor(app::photoFamily(), quality, PAPPL_COLOR_MODE_COLOR, type)));
            // Must be fatal, because preset is dereferenced just below.
            ASSERT_NE(preset, nullptr);
            // Only the default resolution is planned here; the test above covers the others for
            // success and colour, but not for the mode number.
            const int dpi = host::defaultResolution();
            ASSERT_TRUE(host::planFor(host::settingsFor(*preset, dpi, app::maxLineWidth(dpi)), plan, error))
                << error;
            EXPECT_EQ(plan.mode, 7);
            EXPECT_EQ(plan.outputPlanes, 8);
        }
    }
}

// What PAPPL is told a printer of each family takes is the device description:
// the media in its order, the margins, the resolutions and their default.
TEST(PrinterAppDrivers, DriverDataIsTheDeviceDescription) {
    for (const app::DriverFamily *family : app::driverFamilies()) {
        SCOPED_TRACE(family->name);
        // Zeroed first, so a field the callback does not fill reads as zero or null and not as a
        // chance match.
        pappl_pr_driver_data_t data = {};
        // Called without a system, device URI, device ID or attributes: the description has to
        // follow from the driver name alone.
        ASSERT_TRUE(app::fillDriverData(nullptr, family->name, "", "", &data, nullptr, nullptr));
        const auto media = host::media();
        // The count must match before the loop, which indexes both lists with the same i. The
        // order matters too, because the first entry is also the default size.
        ASSERT_EQ(data.num_media, static_cast<int>(media.size()));
        for (std::size_t i = 0; i < media.size(); ++i) EXPECT_STREQ(data.media[i], media[i].pwgName);
        EXPECT_STREQ(data.media_default.size_name, media.front().pwgName);
        EXPECT_EQ(data.media_default.size_width, media.front().width);
        EXPECT_EQ(data.media_default.size_length, media.front().length);
        // One margin applies to all four sides. It is stored in two places, the driver-wide pair
        // and the default media, and both must agree with the device.
        const int margin = host::marginHundredthsOfMm();
        EXPECT_EQ(data.left_right, margin);
        EXPECT_EQ(data.bottom_top, margin);
        for (int side : {data.media_default.left_margin, data.media_default.right_margin,
                         data.media_default.top_margin, data.media_default.bottom_margin})
            EXPECT_EQ(side, margin);
        const auto dpis = host::resolutions();
        ASSERT_EQ(data.num_resolution, static_cast<int>(dpis.size()));
        // Horizontal and vertical values are compared with the same entry, so each resolution
        // offered is square.
        for (std::size_t i = 0; i < dpis.size(); ++i) {
            EXPECT_EQ(data.x_resolution[i], dpis[i]);
            EXPECT_EQ(data.y_resolution[i], dpis[i]);
        }
        EXPECT_EQ(data.x_default, host::defaultResolution());
        EXPECT_EQ(data.y_default, host::defaultResolution());
        // The default paper type is the family's own first one, so a family that lists its types
        // in another order gets another default.
        EXPECT_STREQ(data.media_default.type, family->mediaTypes[0]);
    }
}

TEST(PrinterAppDrivers, FamiliesAreFoundByTheirOwnNamesOnly) {
    // Compares addresses: the lookup must return the listed family object itself, not an equal
    // copy.
    for (const app::DriverFamily *family : app::driverFamilies()) EXPECT_EQ(app::findFamily(family->name), family);
    EXPECT_EQ(app::findFamily(""), nullptr);
    // The name differs from inkband-color only in spelling. It must not match, as no aliases or
    // near matches are accepted.
    EXPECT_EQ(app::findFamily("inkband-colour"), nullptr);
}

// For a refused entry only the message is compared, so name, driver and uri stay empty in those
// rows and say nothing about what the parser leaves behind.
struct EntryCase {
    const char *value;  // the printer= option's value
    bool ok;            // accepted?
    const char *name;   // expected fields when accepted
    const char *driver;
    const char *uri;
    const char *error;  // part of the message when refused
};

constexpr EntryCase kEntryCases[] = {
    {"office,inkband-color,file:///tmp/out", true, "office", "inkband-color", "file:///tmp/out", ""},
    {"a.b-c_1,inkband-mono,socket://10.0.0.5:9100", true, "a.b-c_1", "inkband-mono", "socket://10.0.0.5:9100", ""},
    {"p,inkband-photo,file:///tmp/a,b", true, "p", "inkband-photo", "file:///tmp/a,b",
     ""},  // commas stay in the URI
    {"office,inkband-color", false, "", "", "", "NAME,DRIVER,DEVICE-URI"},
    {"office", false, "", "", "", "NAME,DRIVER,DEVICE-URI"},
    {",inkband-color,file:///tmp/out", false, "", "", "", "1 to 127 characters"},
    {"my printer,inkband-color,file:///tmp/out", false, "", "", "", "letters, digits"},
    {"../x,inkband-color,file:///tmp/out", false, "", "", "", "letters, digits"},
    {"office,inkband-laser,file:///tmp/out", false, "", "", "", "unknown driver 'inkband-laser'"},
    {"office,inkband-color,/tmp/out", false, "", "", "", "needs a scheme"},
    {"office,inkband-color,", false, "", "", "", "needs a scheme"},
};

TEST(PrinterAppOptions, PrinterEntryIsSplitOrRefusedWithAReason) {
    for (const EntryCase &c : kEntryCases) {
        SCOPED_TRACE(c.value);
        app::PrinterEntry entry;
        std::string error;
        // Fatal, because the branch below reads either the fields or the message depending on the
        // outcome.
        ASSERT_EQ(app::parsePrinterEntry(c.value, entry, error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(entry.name, c.name);
            EXPECT_EQ(entry.driver, c.driver);
            EXPECT_EQ(entry.deviceUri, c.uri);
        } else {
            // Looks for a part of the message, so its wording may change around the words that
            // tell the user what was wrong.
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

// A folder tree with an allowed output folder, a folder outside it, a
// regular file inside it and symbolic links out of it.
class DevicePolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the pattern must be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/inkband-policy-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // mkdir creates one level at a time, so /out has to come before /out/a. The folder /out-b
        // shares its first characters with /out and catches a check that compares only text
        // prefixes.
        for (const char *dir : {"/out", "/out/a", "/outside", "/out-b"})
            ASSERT_EQ(mkdir((root + dir).c_str(), 0700), 0);
        // The temporary stream closes at the end of the statement, which leaves a regular file
        // with one byte.
        std::ofstream(root + "/out/a/old.prn") << "x";
        // One link leads from the allowed folder to the outside, the next from the outside into
        // it. The first must be refused and the second accepted, so the decision has to rest on
        // the resolved path.
        ASSERT_EQ(symlink((root + "/outside").c_str(), (root + "/out/escape").c_str()), 0);
        ASSERT_EQ(symlink((root + "/out/a").c_str(), (root + "/link-in").c_str()), 0);
        std::string error;
        // Runs last because the output folder must exist when the list is read; a missing one is
        // refused.
        ASSERT_TRUE(app::parseAllowedDevices("usb,socket,file:" + root + "/out", policy, error)) << error;
    }
    // The quotes keep the path one word for the shell. rm deletes the links themselves and does
    // not follow them.
    void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }

    std::string root;          // the tree's top folder
    app::DevicePolicy policy;  // usb, socket and ROOT/out
};

TEST_F(DevicePolicyTest, FileDevicesAreFoldersBelowTheOutputFolderAfterResolvingLinks) {
    // folder has two uses: the expected path below the tree when ok is true, and a piece of the
    // error message when it is false. An empty string with ok true marks a device without a
    // folder, such as a socket.
    struct Case {
        std::string uri;     // device URI, ROOT standing for the tree
        const char *folder;  // real folder when allowed, else part of the message
        bool ok;             // allowed?
    };
    // The path /out/.. begins with the allowed folder but resolves to its parent, and
    // /out/a/../../outside leaves it in the same way. Both would pass a check made on the text
    // before resolving.
    const Case cases[] = {
        {"file://ROOT/out", "/out", true},
        {"file://ROOT/out/a", "/out/a", true},
        {"file://localhostROOT/out/a", "/out/a", true},
        {"file://ROOT/out/a/../a/", "/out/a", true},
        {"file://ROOT/link-in", "/out/a", true},  // a link from outside into the folder
        {"file://ROOT/out/..", "outside the allowed", false},
        {"file://ROOT/out/a/../../outside", "outside the allowed", false},
        {"file://ROOT/out/escape", "outside the allowed", false},  // a link out of the folder
        {"file://ROOT/out-b", "outside the allowed", false},       // a prefix, not a parent
        {"file://ROOT/out/a/old.prn", "no existing folder", false},
        {"file://ROOT/out/missing", "no existing folder", false},
        {"file://ROOT/out/a?ext=txt", "local folder", false},
        {"file://printhostROOT/out/a", "no valid device URI", false},
        {"socket://192.0.2.7:9100", "", true},
        {"usb://Maker/Model?serial=1", "", true},
        {"snmp://192.0.2.7", "scheme 'snmp'", false},
        {"not a uri", "valid device URI", false},
    };
    for (const Case &c : cases) {
        std::string uri = c.uri;
        if (std::size_t at = uri.find("ROOT"); at != std::string::npos) uri.replace(at, 4, root);
        SCOPED_TRACE(uri);
        std::string folder, error;
        ASSERT_EQ(app::checkDeviceUri(policy, uri, folder, error), c.ok) << error;
        if (c.ok && *c.folder) {
            // The temporary folder may itself lie behind a symbolic link, while the folder
            // returned is fully resolved. The tree's top is therefore resolved as well before
            // comparing. realpath allocates the result when given null, so it is freed below.
            char *real = realpath(root.c_str(), nullptr);
            EXPECT_EQ(folder, std::string(real) + c.folder);
            std::free(real);
        } else if (!c.ok) {
            EXPECT_NE(error.find(c.folder), std::string::npos) << error;
        }
    }
}

TEST_F(DevicePolicyTest, AllowedDevicesListIsReadOrRefusedWithAReason) {
    struct Case {
        std::string value;  // -o allowed-devices value, ROOT standing for the tree
        bool ok;            // accepted?
        const char *error;  // part of the message when refused
    };
    // Empty items are skipped, so "usb,,socket," is accepted, but a list with no item at all is
    // refused. Scheme names are case-sensitive, and of the schemes listed only file takes a value
    // after the colon, which it requires.
    const Case cases[] = {
        {"usb", true, ""},
        {"usb,,socket,", true, ""},
        {"file:ROOT/out,file:ROOT/outside", true, ""},
        {"", false, "no device allowed"},
        {"file", false, "needs an output folder"},
        {"file:out", false, "absolute folder"},
        {"file:ROOT/missing", false, "no existing folder"},
        {"file:ROOT/out/a/old.prn", false, "no existing folder"},
        {"USB", false, "no URI scheme"},
        {"usb:x", false, "no URI scheme"},
    };
    for (const Case &c : cases) {
        std::string value = c.value;
        // Replaces each occurrence, not just the first, because one row names two output folders.
        for (std::size_t at; (at = value.find("ROOT")) != std::string::npos;) value.replace(at, 4, root);
        SCOPED_TRACE(value);
        app::DevicePolicy parsed;
        std::string error;
        ASSERT_EQ(app::parseAllowedDevices(value, parsed, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    // A list without a file: item must refuse file devices altogether, even for a folder that
    // exists and that the fixture's own policy allows.
    app::DevicePolicy none;
    std::string folder, error;
    ASSERT_TRUE(app::parseAllowedDevices("usb", none, error));
    EXPECT_FALSE(app::checkDeviceUri(none, "file://" + root + "/out", folder, error));
    EXPECT_NE(error.find("file: devices are not allowed"), std::string::npos) << error;
}

TEST(PrinterAppPolicy, JobFileNamesHoldTheIdAndASafeBoundedName) {
    struct Case {
        int id;            // job-id
        std::string name;  // job-name
        int attempt;       // 1, or later when the name is taken
        const char *file;  // expected file name
    };
    // The id is padded to four digits and grows beyond that. Characters outside the accepted set
    // become underscores byte by byte, so each two-byte letter gives two. A leading dot is
    // replaced as well, which keeps the name part from starting with one; later dots stay. An
    // empty name becomes "untitled", and a second attempt adds "-2".
    const Case cases[] = {
        {7, "Untitled", 1, "job-0007-Untitled.prn"},
        {12345, "a b/c", 1, "job-12345-a_b_c.prn"},
        {3, "../../etc/passwd", 1, "job-0003-_._.._etc_passwd.prn"},
        {3, ".hidden", 1, "job-0003-_hidden.prn"},
        {4, "", 1, "job-0004-untitled.prn"},
        {5, "r\xc3\xa9sum\xc3\xa9", 2, "job-0005-r__sum__-2.prn"},
        {6, std::string(300, 'x'), 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = app::jobFileName(c.id, c.name, c.attempt);
        // A null file marks the row with 300 letters. Its expected name is built here and shows
        // the limit of 64 characters for the name part.
        if (c.file)
            EXPECT_EQ(file, c.file);
        else
            EXPECT_EQ(file, "job-0006-" + std::string(64, 'x') + ".prn");
        // A slash would make the name a path and could put the file outside the chosen folder.
        EXPECT_EQ(file.find('/'), std::string::npos);
    }
}

TEST(PrinterAppPolicy, AdministrationIsTheOwnersOrNeedsAnAuthService) {
    using app::ClientOrigin;
    // For the first two origins the answer is yes with or without an authentication service. For
    // the other two it equals the flag, so without a service they are refused, including another
    // user on the same machine.
    for (bool auth : {false, true}) {
        EXPECT_TRUE(app::adminMayProceed(ClientOrigin::LocalSocket, auth));
        EXPECT_TRUE(app::adminMayProceed(ClientOrigin::LoopbackOwner, auth));
        EXPECT_EQ(app::adminMayProceed(ClientOrigin::LoopbackOther, auth), auth);
        EXPECT_EQ(app::adminMayProceed(ClientOrigin::Network, auth), auth);
    }
}

TEST(PrinterAppPolicy, PrintingAndReadingAreNoAdministration) {
    // The true rows are submitting jobs and reading job or printer state. The false rows change
    // printers, the system or several jobs at once, and must be left to the administration rule.
    const struct {
        ipp_op_t operation;
        bool print;
    } cases[] = {
        {IPP_OP_PRINT_JOB, true},
        {IPP_OP_VALIDATE_JOB, true},
        {IPP_OP_CREATE_JOB, true},
        {IPP_OP_SEND_DOCUMENT, true},
        {IPP_OP_GET_JOBS, true},
        {IPP_OP_GET_JOB_ATTRIBUTES, true},
        {IPP_OP_GET_PRINTER_ATTRIBUTES, true},
        {IPP_OP_CREATE_PRINTER, false},
        {IPP_OP_DELETE_PRINTER, false},
        {IPP_OP_PAUSE_PRINTER, false},
        {IPP_OP_RESUME_PRINTER, false},
        {IPP_OP_SHUTDOWN_ALL_PRINTERS, false},
        {IPP_OP_SET_PRINTER_ATTRIBUTES, false},
        {IPP_OP_SET_SYSTEM_ATTRIBUTES, false},
        {IPP_OP_CANCEL_JOBS, false},
    };
    // The operation's name is added to the failure, since the table rows carry no label of their
    // own.
    for (const auto &c : cases) EXPECT_EQ(app::isPrintOperation(c.operation), c.print) << ippOpString(c.operation);
}

// The requested-attributes values of a request, in order.
std::vector<std::string> requested(ipp_t *request) {
    // The values are copied into strings because the pointers from ippGetString belong to the
    // request, which is deleted later. Without the attribute the loop does not run and the result
    // is empty.
    std::vector<std::string> values;
    ipp_attribute_t *attr = ippFindAttribute(request, "requested-attributes", IPP_TAG_KEYWORD);
    for (int i = 0; attr && i < ippGetCount(attr); ++i) values.emplace_back(ippGetString(attr, i, nullptr));
    return values;
}

TEST(PrinterAppPolicy, RequestsAreBoundedBeforePapplReadsThem) {
    struct Case {
        std::string jobName;             // job-name sent
        std::vector<std::string> asked;  // requested-attributes sent
        std::size_t nameBytes;           // job-name length after
        std::vector<std::string> kept;   // requested-attributes after; empty: as sent
    };
    // Grows to exactly 300 bytes, 150 letters. A cut at 255 would fall inside the 128th letter, so
    // the name has to end after 127 letters, at 254 bytes.
    std::string accents;
    while (accents.size() < 300) accents += "\xc3\xa9";  // two bytes each: byte 255 would split one
    std::vector<std::string> distinct;
    for (int i = 0; i < 300; ++i) distinct.push_back("attr-" + std::to_string(i));
    // Repeated values are dropped with the first occurrence kept in its place, so 1000 times "all"
    // becomes one. Distinct values are limited to the first 256, and a short list without repeats
    // passes unchanged.
    const Case cases[] = {
        {"short", {"printer-state", "printer-name"}, 5, {}},
        {std::string(300, 'x'), {"all"}, 255, {}},
        {accents, {}, 254, {}},
        {"many", std::vector<std::string>(1000, "all"), 4, {"all"}},
        {"mixed",
         {"all", "media-col-database", "all", "printer-state", "media-col-database"},
         5,
         {"all", "media-col-database", "printer-state"}},
        {"distinct", distinct, 8, std::vector<std::string>(distinct.begin(), distinct.begin() + 256)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.jobName.substr(0, 16) + " with " + std::to_string(c.asked.size()) + " values");
        ipp_t *request = ippNewRequest(IPP_OP_PRINT_JOB);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, c.jobName.c_str());
        // The row without values leaves the attribute out completely, so boundRequest also meets a
        // request that does not have it.
        if (!c.asked.empty()) {
            std::vector<const char *> values;
            // The pointers refer to the strings in c.asked, which outlive the call that adds them
            // to the request.
            for (const std::string &value : c.asked) values.push_back(value.c_str());
            ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                          static_cast<int>(values.size()), nullptr, values.data());
        }
        // Changes the request in place, so everything below reads the same object again.
        app::boundRequest(request);
        std::string name = ippGetString(ippFindAttribute(request, "job-name", IPP_TAG_NAME), 0, nullptr);
        EXPECT_EQ(name.size(), c.nameBytes);
        // The shortened name must be an unchanged prefix of the one sent; the length alone would
        // not show altered bytes.
        EXPECT_EQ(name, c.jobName.substr(0, c.nameBytes));
        // An empty kept means the list should come back as sent, which for the row without values
        // is an empty list.
        EXPECT_EQ(requested(request), c.kept.empty() ? c.asked : c.kept);
        // The checks above are not fatal, so a failing row still reaches this line and frees its
        // request.
        ippDelete(request);
    }
}

}  // namespace

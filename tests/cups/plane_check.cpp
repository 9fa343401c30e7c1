// plane_check.cpp -- checks a filter run: the stream reads back whole with the
// expected page count, and each decoded plane row equals the row the filter dumped.
//
//   plane_check STREAM DUMP PAGES [--compare] [--json DECODE.json]
//
// DUMP "-": no dump (a run through the scheduler); only the stream is checked.
// --compare: compare rows (only for modes that neither pack nor split planes,
// where the stream carries the host's bytes unchanged). --json: the output of
// `inkband decode --json` for the same stream must agree (ok, page count).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "stream_reader.h"

namespace {

// One dumped plane line.
struct DumpLine {
    int32_t page, y, plane, letter;  // where it belongs
    std::vector<uint8_t> bytes;      // the host's bytes from pixel 0
};

bool readFile(const char *path, std::vector<uint8_t> &bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool readDump(const std::vector<uint8_t> &raw, std::vector<DumpLine> &lines) {
    const std::string magic = "inkband-planes 1\n";
    if (raw.size() < magic.size() || std::memcmp(raw.data(), magic.data(), magic.size()) != 0) return false;
    std::size_t at = magic.size();
    while (at < raw.size()) {
        int32_t record[8];
        if (raw.size() - at < sizeof record) return false;
        std::memcpy(record, raw.data() + at, sizeof record);
        at += sizeof record;
        const auto size = static_cast<std::size_t>(record[7]);
        if (record[7] < 0 || raw.size() - at < size) return false;
        lines.push_back({record[0], record[1], record[2], record[3],
                         std::vector<uint8_t>(raw.begin() + static_cast<std::ptrdiff_t>(at),
                                              raw.begin() + static_cast<std::ptrdiff_t>(at + size))});
        at += size;
    }
    return true;
}

void trimZeros(std::vector<uint8_t> &v) {
    while (!v.empty() && v.back() == 0) v.pop_back();
}

int fail(const std::string &message) {
    std::fprintf(stderr, "plane_check: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) return fail("usage: plane_check STREAM DUMP PAGES [--compare] [--json DECODE.json]");
    const std::size_t pages = std::stoul(argv[3]);
    bool compare = false;
    const char *json = nullptr;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "--compare") == 0)
            compare = true;
        else if (std::strcmp(argv[i], "--json") == 0 && i + 1 < argc)
            json = argv[++i];
        else
            return fail(std::string("unknown argument ") + argv[i]);
    }
    std::vector<uint8_t> stream, raw;
    if (!readFile(argv[1], stream)) return fail(std::string("cannot read ") + argv[1]);
    std::vector<DumpLine> dump;
    if (std::strcmp(argv[2], "-") != 0 && (!readFile(argv[2], raw) || !readDump(raw, dump)))
        return fail(std::string(argv[2]) + " is not a readable plane dump");

    const readback::JobImage image = readback::reconstructJob(stream);
    if (!image.ok()) return fail("the stream does not read back: " + image.error);
    if (image.pages.size() != pages)
        return fail("the stream has " + std::to_string(image.pages.size()) + " pages, expected " +
                    std::to_string(pages));

    if (json) {
        std::ifstream in(json);
        const nlohmann::json summary = nlohmann::json::parse(in, nullptr, false);
        if (summary.is_discarded()) return fail(std::string(json) + " is not JSON");
        if (summary.value("ok", false) != true) return fail("inkband decode does not call the stream ok");
        if (summary.value("pageCount", std::size_t{0}) != pages)
            return fail("inkband decode counts " + summary.value("pageCount", nlohmann::json()).dump() + " pages");
    }

    std::size_t compared = 0, inked = 0;
    if (compare) {
        for (const DumpLine &line : dump) {
            if (line.page < 0 || static_cast<std::size_t>(line.page) >= pages)
                return fail("dump names page " + std::to_string(line.page));
            std::vector<uint8_t> want = line.bytes;
            trimZeros(want);
            std::vector<uint8_t> got = image.pages[static_cast<std::size_t>(line.page)].row(
                static_cast<uint8_t>(line.letter), static_cast<std::size_t>(line.y), 0);
            trimZeros(got);
            if (got != want)
                return fail("page " + std::to_string(line.page + 1) + " plane " + std::to_string(line.plane) +
                            " ('" + static_cast<char>(line.letter) + "') row " + std::to_string(line.y) +
                            ": decoded bytes differ from the filter's");
            ++compared;
            inked += !want.empty();
        }
        if (inked == 0) return fail("no dumped row carries ink");
    }
    std::printf("plane_check: %zu pages read back, %zu rows compared, %zu with ink\n", pages, compared, inked);
    return 0;
}

// documents.h -- small PDF and PostScript documents made by the renderer
// tests: a PDF from its objects, pages of given sizes, pages that never end.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace inkband::host {

// A PDF of the given objects (numbered from 1, the first the catalogue) with
// a correct cross-reference table.
inline std::string makePdf(const std::vector<std::string> &objects) {
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char entry[24];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

inline std::string stream(const std::string &data, const std::string &keys = "") {
    return "<< /Length " + std::to_string(data.size()) + keys + " >>\nstream\n" + data + "\nendstream";
}

// A page size in points and the gray level (0..1) it is filled with.
struct GrayPage {
    int width, height;  // points
    double gray;        // 0 black .. 1 white
};

// The pages as PDF, each filled with its gray.
inline std::string grayPagesPdf(const std::vector<GrayPage> &pages) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (const GrayPage &p : pages) {
        const std::size_t page = objects.size() + 1;
        kids += std::to_string(page) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(p.width) + " " +
                          std::to_string(p.height) + "] /Contents " + std::to_string(page + 1) + " 0 R >>");
        objects.push_back(stream(std::to_string(p.gray) + " g 0 0 " + std::to_string(p.width) + " " +
                                 std::to_string(p.height) + " re f"));
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    return makePdf(objects);
}

// The same pages as PostScript.
inline std::string grayPagesPs(const std::vector<GrayPage> &pages) {
    std::string out = "%!PS\n";
    for (const GrayPage &p : pages)
        out += "<< /PageSize [" + std::to_string(p.width) + " " + std::to_string(p.height) +
               "] >> setpagedevice " + std::to_string(p.gray) + " setgray 0 0 " + std::to_string(p.width) + " " +
               std::to_string(p.height) + " rectfill showpage\n";
    return out;
}

// A one-page PDF whose drawing never ends: each of depth nested forms draws
// the next twice, 2^depth rectangles in all.
inline std::string endlessPdf(int depth) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                                        "/Resources << /XObject << /F 5 0 R >> >> >>",
                                        stream("/F Do")};
    for (int level = 0; level < depth; ++level) {
        const std::string form = " /Type /XObject /Subtype /Form /BBox [0 0 200 200]";
        if (level + 1 < depth)
            objects.push_back(stream("/F Do /F Do", form + " /Resources << /XObject << /F " +
                                                        std::to_string(objects.size() + 2) + " 0 R >> >>"));
        else
            objects.push_back(stream("0 0 1 rg 10 10 100 100 re f", form));
    }
    return makePdf(objects);
}

// A PostScript page that never ends.
inline const char *const kEndlessPs = "%!PS\n0 0 72 72 rectfill { } loop\n";

}  // namespace inkband::host

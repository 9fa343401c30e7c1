// request_bounds.cpp -- IPP requests brought within the bounds: names cut
// at a UTF-8 boundary, requested-attributes without repeats.
#include "request_bounds.h"

#include <cups/cups.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace inkband::printer_app {

std::string_view boundedName(std::string_view name) {
    if (name.size() <= kMaxName) return name;
    std::size_t end = kMaxName;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;  // name[end] continues a sequence that started before it
    return name.substr(0, end);
}

void boundRequest(ipp_t *request) {
    for (const char *attrName : {"job-name", "document-name"}) {
        ipp_attribute_t *attr = ippFindAttribute(request, attrName, IPP_TAG_ZERO);
        const char *value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
        if (value && std::strlen(value) > kMaxName)
            ippSetString(request, &attr, 0, std::string(boundedName(value)).c_str());
    }
    ipp_attribute_t *attr = ippFindAttribute(request, "requested-attributes", IPP_TAG_KEYWORD);
    int count = attr ? ippGetCount(attr) : 0;
    if (count < 2) return;
    std::vector<std::string> kept;
    for (int i = 0; i < count && static_cast<int>(kept.size()) < kMaxRequestedAttributes; ++i) {
        const char *value = ippGetString(attr, i, nullptr);
        if (value && std::find(kept.begin(), kept.end(), value) == kept.end()) kept.emplace_back(value);
    }
    int keep = static_cast<int>(kept.size());
    if (keep == count || keep == 0) return;
    // Kept values go to the end and the front goes: CUPS 2.4 refuses to
    // delete a run of values that reaches the last one.
    for (int i = 0; i < keep; ++i)
        ippSetString(request, &attr, count - keep + i, kept[static_cast<std::size_t>(i)].c_str());
    ippDeleteValues(request, &attr, 0, count - keep);
}

}  // namespace inkband::printer_app

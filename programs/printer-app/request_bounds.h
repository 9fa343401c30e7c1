// request_bounds.h -- the bounds on IPP requests, applied before PAPPL
// reads them: name lengths and repeated requested-attributes.
#pragma once

#include <cups/ipp.h>

#include <cstddef>
#include <string_view>

namespace inkband::printer_app {

// Longest job-name or document-name kept, in bytes (IPP's limit for names).
inline constexpr std::size_t kMaxName = 255;

// Most distinct requested-attributes values a request keeps.
inline constexpr int kMaxRequestedAttributes = 256;

// The longest prefix of name of at most kMaxName bytes that does not cut a
// UTF-8 sequence.
std::string_view boundedName(std::string_view name);

// Brings a request within the bounds before PAPPL reads it: job-name and
// document-name cut to kMaxName bytes (longer names break clients that read
// them back), requested-attributes without repeated values and with at
// most kMaxRequestedAttributes (a thousand "all" cost PAPPL half a minute).
void boundRequest(ipp_t *request);

}  // namespace inkband::printer_app

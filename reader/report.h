/* report.h -- one self-contained HTML page about a decoded stream: previews,
 * plane thumbnails, a band map and the encoded bytes of every band. */
#pragma once

#include <string>
#include <vector>

#include "reader/plane_render.h"
#include "reader/soft_proof.h"
#include "reader/stream_reader.h"
#include "reader/summary.h"

namespace inkband::reader {

// Largest preview and thumbnail in the report; bigger pages are box-downscaled.
constexpr int kPreviewMaxWidth = 1000;
constexpr int kPreviewMaxHeight = 1300;
constexpr int kThumbMaxWidth = 240;
constexpr int kThumbMaxHeight = 320;

// The report's HTML; false with error set when an image cannot be encoded.
// Previews are soft proofs through proof when given (stats.colour says so).
bool buildReport(const StreamStats &stats, const ReadResult &result,
                 const std::vector<std::vector<PlaneFormat>> &formats, const SoftProof *proof, std::string &html,
                 std::string &error);

// Pages that get a preview image: those with raster data.
int previewCount(const ReadResult &result, const std::vector<std::vector<PlaneFormat>> &formats);

// Base64 of bytes, for data: URIs.
std::string base64(const std::vector<uint8_t> &bytes);

}  // namespace inkband::reader

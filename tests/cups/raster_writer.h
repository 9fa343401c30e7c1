// raster_writer.h -- test helper: writes a CUPS raster with libcups and returns
// its bytes, optionally cut short at the end.
#pragma once

#include <cups/raster.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace cupstest {

// Opens a raster in mode, lets write add headers and pixels, and returns the
// bytes without the last cut ones.
inline std::vector<uint8_t> writeRaster(cups_mode_t mode, const std::function<void(cups_raster_t *)> &write,
                                        std::size_t cut = 0) {
    FILE *tmp = std::tmpfile();
    cups_raster_t *r = cupsRasterOpen(fileno(tmp), mode);
    write(r);
    cupsRasterClose(r);
    std::vector<uint8_t> bytes(static_cast<std::size_t>(std::ftell(tmp)));
    std::rewind(tmp);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), tmp);
    std::fclose(tmp);
    bytes.resize(got - std::min(cut, got));
    return bytes;
}

}  // namespace cupstest

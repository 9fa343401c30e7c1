// raster_input.cpp -- CUPS raster as a page source: a reader's pages, and
// raster files for `inkband print`, every page at the job's resolution.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "host/device.h"
#include "host/image_input.h"
#include "host/page_input.h"
#include "host/raster_reader.h"

namespace inkband::host {

namespace {

class CupsRasterSource : public PageSource {
public:
    CupsRasterSource(const std::string &path, int fd, int resolution)
        : fd_(fd), reader_(fd), pages_(reader_, path, resolution) {}
    ~CupsRasterSource() override { ::close(fd_); }

    bool nextPage(PageInfo &info) override { return pages_.nextPage(info) || fail(); }
    bool readRow(uint8_t *row) override { return pages_.readRow(row) || fail(); }

private:
    bool fail() {
        error_ = pages_.error();
        return false;
    }

    int fd_;               // the open raster file
    RasterReader reader_;  // reads fd_
    RasterPages pages_;    // its pages
};

}  // namespace

std::unique_ptr<PageSource> openCupsRaster(const std::string &path, int resolution, std::string &error,
                                           CancelToken *cancel) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    return cancellable(std::make_unique<CupsRasterSource>(path, fd, resolution), path, cancel);
}

bool RasterPages::fail(const std::string &message) {
    error_ = name_.empty() ? message : name_ + ": " + message;
    return false;
}

bool RasterPages::nextPage(PageInfo &info) {
    RasterPage page;
    const NextPage next = reader_.nextPage(page);
    if (next == NextPage::End) return pages_ ? false : fail("no pages in the CUPS raster");
    if (next == NextPage::Failed) return fail(reader_.error());
    if (resolution_ && page.resolution != resolution_)  // rows are device pixels: no scaling between resolutions
        return fail("page " + std::to_string(page.number) + ": HWResolution " + std::to_string(page.resolution) +
                    " dpi does not match the job's " + std::to_string(resolution_) + " dpi (use --resolution " +
                    std::to_string(page.resolution) + ")");
    ++pages_;
    info = PageInfo{};
    info.width = page.width;
    info.height = page.height;
    info.format = page.format;
    // A raster of less than the printable area (CUPS's image filters send
    // the image alone) lies where its imaging box says, in points from the
    // paper's bottom left corner.
    const unsigned *box = page.header.ImagingBoundingBox;
    if (box[2] > box[0] && box[3] > box[1]) {
        const double margin = marginHundredthsOfMm() * 72.0 / 2540;
        const auto dots = [&](double points) {
            return static_cast<int>(std::lround(std::max(0.0, points) * page.resolution / 72));
        };
        info.left = dots(box[0] - margin);
        info.top = dots(page.header.PageSize[1] - box[3] - margin);
    }
    return true;
}

bool RasterPages::readRow(uint8_t *row) { return reader_.readRow(row) || fail(reader_.error()); }

}  // namespace inkband::host

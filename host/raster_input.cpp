// raster_input.cpp -- CUPS raster files as a page source of `inkband print`:
// every page of the raster is a page of the job, at the raster's own resolution.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/image_input.h"
#include "host/page_input.h"
#include "host/raster_reader.h"

namespace inkband::tools {

namespace {

class CupsRasterSource : public PageSource {
public:
    CupsRasterSource(std::string path, int fd, int resolution)
        : path_(std::move(path)), fd_(fd), resolution_(resolution), reader_(fd) {}
    ~CupsRasterSource() override { ::close(fd_); }

    bool nextPage(PageInfo &info) override {
        cupsraster::RasterPage page;
        const cupsraster::NextPage next = reader_.nextPage(page);
        if (next == cupsraster::NextPage::End) {
            if (!pages_) error_ = path_ + ": no pages in the CUPS raster";
            return false;
        }
        if (next == cupsraster::NextPage::Failed) {
            error_ = path_ + ": " + reader_.error();
            return false;
        }
        if (page.resolution != resolution_) {  // rows are device pixels: no scaling between resolutions
            error_ = path_ + ": page " + std::to_string(page.number) + ": HWResolution " +
                     std::to_string(page.resolution) + " dpi does not match the job's " +
                     std::to_string(resolution_) + " dpi (use --resolution " + std::to_string(page.resolution) +
                     ")";
            return false;
        }
        ++pages_;
        info.width = page.width;
        info.height = page.height;
        info.format = page.format;
        return true;
    }

    bool readRow(uint8_t *row) override {
        if (reader_.readRow(row)) return true;
        error_ = path_ + ": " + reader_.error();
        return false;
    }

private:
    std::string path_;                 // as given, for messages
    int fd_;                           // the open raster file
    int resolution_;                   // the job's dots per inch
    int pages_ = 0;                    // pages handed out
    cupsraster::RasterReader reader_;  // reads fd_
};

}  // namespace

std::unique_ptr<PageSource> openCupsRaster(const std::string &path, int resolution, std::string &error,
                                           host::CancelToken *cancel) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    return cancellable(std::make_unique<CupsRasterSource>(path, fd, resolution), path, cancel);
}

}  // namespace inkband::tools

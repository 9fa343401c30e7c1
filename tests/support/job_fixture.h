// job_fixture.h -- settings records for common jobs and pages, a context that
// closes itself, and scoped helpers around the test allocator.
#pragma once

#include <cstdint>

#include "frame/context.h"
#include "inkband.h"
#include "platform/memory.h"

namespace inkband::test {

// A job record with the mode selection codes and the line width; every other
// byte zero.
inline PrintSettings jobSettings(int16_t levelCode, int16_t typeCode, int16_t lineWidth = 1000) {
    PrintSettings settings{};
    settings.levelCode = levelCode;
    settings.typeCode = typeCode;
    settings.lineWidth = lineWidth;
    return settings;
}

// Four planes C M Y K at 4, 4, 2 and 1 bits (mode 3).
inline PrintSettings cmykJob(int16_t lineWidth = 1000) { return jobSettings(5, 0, lineWidth); }

// Four input planes split into eight output planes (mode 7).
inline PrintSettings splitJob(int16_t lineWidth = 1000) { return jobSettings(0, 52, lineWidth); }

// A four-plane job on the alternate state table.
inline PrintSettings alternateJob() {
    PrintSettings settings = cmykJob();
    settings.alternateMode = 1;
    return settings;
}

// A page record: resolution decides the band height; no variant codes.
inline PrintSettings pageSettings(int16_t resolution = 600) {
    PrintSettings settings{};
    settings.resolution = resolution;
    return settings;
}

// A context opened on construction and closed on destruction.
class OpenContext {
public:
    OpenContext() : status_(OutputOpen(&context_)) {}
    ~OpenContext() { OutputClose(&context_); }
    OpenContext(const OpenContext &) = delete;
    OpenContext &operator=(const OpenContext &) = delete;

    int32_t status() const { return status_; }
    OutputContext **handle() { return &context_; }
    OutputContext *get() const { return context_; }
    OutputContext *operator->() const { return context_; }
    int16_t state() const { return context_->opState->state; }
    int16_t table() const { return context_->opState->table; }

    int16_t startJob(const PrintSettings &job) {
        return OutputInitTwo(&context_, &job, INKBAND_INTERFACE_VERSION);
    }
    int16_t startPage(const PrintSettings &page) { return OutputInitPart(&context_, &page); }

private:
    OutputContext *context_ = nullptr;
    int32_t status_;
};

// Makes allocation number n from now on fail while the guard lives.
class FailAllocation {
public:
    explicit FailAllocation(long n) { resetAllocStats(n); }
    ~FailAllocation() { resetAllocStats(0); }
    FailAllocation(const FailAllocation &) = delete;
    FailAllocation &operator=(const FailAllocation &) = delete;
};

// Blocks allocated and not released since construction.
class LiveBlocks {
public:
    LiveBlocks() : base_(allocStats().live) {}
    long added() const { return allocStats().live - base_; }

private:
    long base_;
};

}  // namespace inkband::test

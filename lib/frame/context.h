// context.h -- the records one job owns: chunks, line records, plane state,
// the operation state and the context itself.
#pragma once

#include <cstdint>

#include "inkband.h"

namespace inkband {

constexpr int kPlaneSlots = 16;                             // slots of every per-plane array
constexpr int32_t kChunkCapacity = INKBAND_CHUNK_CAPACITY;  // band and staging chunks
constexpr int32_t kCommandChunkSize = 80;                   // one command sequence per chunk
constexpr int kItemCapacity = INKBAND_MAX_ITEMS;            // entries of the item array
constexpr int kBlockHeaderSize = 5;                         // 1B 28 46 b0 b1
constexpr uint8_t kLineEnd = 0x80;                          // ends every encoded line

// A buffer with a write cursor, linked into a chain.
struct Chunk {
    uint8_t *start;        // first byte of content; equals buffer while owned, null once released
    Chunk *next;           // following chunk when walking; rebuilt by rewindChain
    uint8_t *cursor;       // one past the last byte written
    int32_t capacity;      // size of buffer in bytes
    uint8_t *buffer;       // the owned buffer
    Chunk *nextAllocated;  // chunk appended after this one, owned by it
    int32_t used;          // fill level as last stored (cursor - start)
};

// What the library knows about one plane's line.
struct LineRecord {
    int32_t firstByte;  // index of the first non-zero byte, 0 when empty
    int32_t lastByte;   // index of the last non-zero byte, 0 when empty
    int16_t bandLine;   // y mod bandHeight; -1 in previous: no line of the band written
    int32_t y;          // raster line within the page
    int32_t band;       // y / bandHeight
    int16_t emptyFlag;  // 1: nothing to print; -2: data
};

// Slot i of the context's planes: output plane i uses bandChain, previous,
// current and outShift; input plane i uses shift and packed.
struct PlaneState {
    Chunk bandChain;      // head of the output plane's band chain
    LineRecord previous;  // the line before current, recorded by OutputComplete
    LineRecord current;   // the line being produced
    int16_t shift;        // input plane: log2 of pixels per byte (3, 2 or 1)
    int16_t outShift;     // output plane in the eight-plane mode: log2 of pixels per byte
    int16_t packed;       // input plane: non-zero when ternary-packed
};

struct OperationState {
    int16_t state;  // current state number, 0 to 19
    int16_t table;  // 0 the first table, otherwise the second
};

// What lastAction records for OutputComplete.
enum LastAction : int16_t {
    kActionNone = 0,       // nothing since the page began
    kActionSameBand = 1,   // line in the band being built
    kActionFirstLine = 2,  // page's first line, beyond band 0
    kActionNewBand = 3,    // line in a later band, staged
    kActionFlushed = 4,    // page flushed
    kActionFormFeed = 5,   // form feed queued
};

// Buffers a finished page gives back for the next page of the same geometry,
// so that a job's pages after the first allocate nothing.
struct SpareBuffers {
    uint8_t *band[kPlaneSlots];           // band chunk buffers, kChunkCapacity bytes each
    uint8_t *staging[kPlaneSlots];        // staging chunk buffers, kChunkCapacity bytes each
    uint8_t *planeLine[kPlaneSlots];      // line buffers of the eight-plane mode
    int32_t planeLineBytes[kPlaneSlots];  // size of each planeLine buffer
    Chunk *commandChunks;                 // command chunks kept by OutputComplete, linked through nextAllocated
};

constexpr int16_t kHeaderQueued = 2;  // headerState once the page header is queued
constexpr int16_t kEmptyLine = 1;     // emptyFlag: nothing to print
constexpr int16_t kLineHasData = -2;  // emptyFlag: data

}  // namespace inkband

// Everything one job owns. Declared at global scope to match the opaque
// type of the public header.
struct OutputContext {
    OutputList *list;         // the context's list record
    OutputList *currentList;  // list the running producing call fills
    int16_t bandsPerChain;    // band chunks per band chain: 0, then 1
    inkband::PlaneState planes[inkband::kPlaneSlots];
    inkband::Chunk stagingChunk[inkband::kPlaneSlots];  // per output plane: start of the next band
    inkband::Chunk commandChain;                        // head of the command chain
    PlaneSpan lineSpan[inkband::kPlaneSlots];           // per output plane: the bytes the encoder reads
    int16_t bandHeight;                                 // raster lines per band: 1, 8 or 16
    int16_t lastAction;                                 // what the last producing call did (LastAction)
    int16_t headerState;                                // 2 once the page header is queued
    int16_t activeSelection;                            // selection code last sent on this page, 0 none
    int16_t alternateMode;                              // 1 in the alternate mode
    int32_t feedLine;                                   // line given to the last OutputFormFeed
    int32_t pendingSkipBands;                           // empty bands counted, not yet skipped
    int16_t printMode;                                  // print mode 0 to 7 of the page
    int16_t outputPlaneCount;                           // planes in the command stream
    int16_t inputPlaneCount;                            // plane spans per RasterLine
    int16_t levelCode;                                  // job setting for mode selection
    int16_t typeCode;                                   // job setting for mode selection
    int16_t extraCode;                                  // job setting, kept, unused
    int16_t lineWidth;                                  // pixels per raster line
    int16_t resolution;                                 // job resolution, kept, unused
    inkband::OperationState *opState;                   // the operation state
    uint8_t *planeLine[inkband::kPlaneSlots];           // per output plane: own line buffer
    OutputItem *itemArray;                              // the 126 entries of list
    int32_t lastLineY;                                  // y of the page's last accepted line, -1 for none
    int16_t bandStaged;                                 // 1 while a band change waits for its transfer
    int32_t planeLineBytes[inkband::kPlaneSlots];       // size of each planeLine buffer
    inkband::SpareBuffers spares;  // kept buffers, re-zeroed before reuse; freed by OutputClose
};

// Chunk chains: finding and appending command chunks, storing and restoring
// fill levels, releasing, reserving, and appending list entries.
#include <gtest/gtest.h>

#include <vector>

#include "frame/chunk_chain.h"
#include "frame/context.h"
#include "platform/memory.h"
#include "support/job_fixture.h"

using namespace inkband;
using namespace inkband::test;

namespace {

// A chain head with an 80-byte command buffer, as OutputOpen builds it;
// releases whatever the chain still owns.
struct Head {
    // Value-initialised, so both links start as null and used as 0; the constructor then sets the
    // four fields that differ.
    Chunk chunk{};
    Head() {
        chunk.capacity = kCommandChunkSize;
        chunk.buffer = static_cast<uint8_t *>(allocZeroed(kCommandChunkSize));
        chunk.start = chunk.buffer;
        // A cursor equal to buffer marks the chunk as empty, which is why firstEmptyChunk hands
        // back a fresh head.
        chunk.cursor = chunk.buffer;
    }
    // A test may already have called freeChain on this head. The second call then has to be
    // harmless, which FreeChainReleasesEverythingOnce checks.
    ~Head() { freeChain(&chunk); }
};

// Moves the cursor and leaves used alone, because used changes only when the levels are saved.
// There is no bounds check, so callers must stay within the chunk's capacity.
void write(Chunk *chunk, int bytes) {
    for (int i = 0; i < bytes; ++i) *chunk->cursor++ = 0xA5;
}

// Follows nextAllocated rather than next, so chunks are still found after a test has cleared the
// working links. The head itself counts, so a head without successors gives a size of 1.
std::vector<Chunk *> allocatedChain(Chunk *head) {
    std::vector<Chunk *> chain;
    for (Chunk *chunk = head; chunk; chunk = chunk->nextAllocated) chain.push_back(chunk);
    return chain;
}

}  // namespace

TEST(ChunkChain, FirstEmptyChunkAppendsOneCommandChunkPerCommand) {
    Head head;
    EXPECT_EQ(firstEmptyChunk(&head.chunk), &head.chunk);
    write(&head.chunk, 12);

    // The head now holds 12 bytes, so the search has to append a chunk instead of returning the
    // head.
    Chunk *second = firstEmptyChunk(&head.chunk);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, &head.chunk);
    EXPECT_EQ(head.chunk.next, second);
    EXPECT_EQ(head.chunk.nextAllocated, second);
    EXPECT_EQ(second->capacity, kCommandChunkSize);
    EXPECT_NE(second->buffer, nullptr);
    EXPECT_EQ(second->start, second->buffer);
    EXPECT_EQ(second->cursor, second->buffer);
    EXPECT_EQ(second->used, 0);
    EXPECT_EQ(second->next, nullptr);
    EXPECT_EQ(firstEmptyChunk(&head.chunk), second);  // still empty: no new chunk

    write(second, 5);
    Chunk *third = firstEmptyChunk(&head.chunk);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(second->nextAllocated, third);
    EXPECT_EQ(allocatedChain(&head.chunk).size(), 3u);
}

TEST(ChunkChain, RewindRestoresSavedLevels) {
    Head head;
    write(&head.chunk, 3);
    Chunk *second = firstEmptyChunk(&head.chunk);
    ASSERT_NE(second, nullptr);
    write(second, 7);
    Chunk *third = firstEmptyChunk(&head.chunk);
    ASSERT_NE(third, nullptr);

    // Saving copies each fill into used; the cursors stay where they are, so the chain can still
    // be written to.
    saveChainLevels(&head.chunk);
    EXPECT_EQ(head.chunk.used, 3);
    EXPECT_EQ(second->used, 7);
    EXPECT_EQ(third->used, 0);

    // Writing after the save, and losing the working links, is undone.
    write(&head.chunk, 4);
    // The cursors now stand at 7, 7 and 9, while the saved levels are 3, 7 and 0.
    write(third, 9);
    // The nextAllocated links stay intact. They are what lets the rewind find the second and third
    // chunk and set next again.
    head.chunk.next = nullptr;
    second->next = nullptr;
    rewindChain(&head.chunk);
    const std::vector<Chunk *> chain{&head.chunk, second, third};
    const int32_t levels[] = {3, 7, 0};
    for (size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(chain[i]->start, chain[i]->buffer) << i;
        EXPECT_EQ(chain[i]->cursor, chain[i]->buffer + levels[i]) << i;
        // The last chunk must end the working chain with null, and the others must point to their
        // allocated successor.
        EXPECT_EQ(chain[i]->next, i + 1 < chain.size() ? chain[i + 1] : nullptr) << i;
    }
}

TEST(ChunkChain, SaveOnSingleHeadStoresOnlyItsFill) {
    Head head;
    write(&head.chunk, 13);
    saveChainLevels(&head.chunk);
    EXPECT_EQ(head.chunk.used, 13);
    EXPECT_EQ(head.chunk.nextAllocated, nullptr);
}

TEST(ChunkChain, FreeChainReleasesEverythingOnce) {
    // Constructed before the head so that the head's own buffer is counted. The inner block then
    // ends the head before the final check.
    LiveBlocks live;
    {
        Head head;
        write(&head.chunk, 1);
        ASSERT_NE(firstEmptyChunk(&head.chunk), nullptr);
        // Filling the second chunk forces the next firstEmptyChunk call to allocate a third.
        write(head.chunk.next, 1);
        ASSERT_NE(firstEmptyChunk(&head.chunk), nullptr);
        EXPECT_EQ(live.added(), 5);  // head buffer, two records with their buffers

        freeChain(&head.chunk);
        EXPECT_EQ(live.added(), 0);
        EXPECT_EQ(head.chunk.buffer, nullptr);
        EXPECT_EQ(head.chunk.start, nullptr);
        EXPECT_EQ(head.chunk.next, nullptr);
        EXPECT_EQ(head.chunk.nextAllocated, nullptr);

        // The head's pointers are null by now, and releasing again must neither fail nor lower the
        // block count. The destructor adds a third release at the end of the block.
        freeChain(&head.chunk);
        EXPECT_EQ(live.added(), 0);
        saveChainLevels(&head.chunk);  // a released chain is left alone
    }
    EXPECT_EQ(live.added(), 0);
}

TEST(ChunkChain, AppendFailureLeavesChainUnchanged) {
    Head head;
    for (long failAt : {1L, 2L}) {  // the record, then its buffer
        SCOPED_TRACE(failAt);
        LiveBlocks live;
        FailAllocation fail(failAt);
        // With failAt 2 the record has already been allocated when its buffer fails, so a count of
        // 0 afterwards shows that the record was given back.
        EXPECT_EQ(appendChunk(&head.chunk, kCommandChunkSize), nullptr);
        EXPECT_EQ(head.chunk.next, nullptr);
        EXPECT_EQ(head.chunk.nextAllocated, nullptr);
        EXPECT_EQ(live.added(), 0);
    }
    // An empty head would be returned without any allocation, so it needs a byte before the
    // failure can be reached.
    write(&head.chunk, 1);
    FailAllocation fail(1);
    EXPECT_EQ(firstEmptyChunk(&head.chunk), nullptr);
    EXPECT_EQ(head.chunk.nextAllocated, nullptr);
}

TEST(ChunkChain, AddItemAppendsChunkContent) {
    OutputContext context{};
    OutputItem items[kItemCapacity]{};
    OutputList list{};
    // The list borrows the array on the stack, so nothing here has to be freed for it.
    list.itemBase = items;
    context.currentList = &list;

    Head header;
    write(&header.chunk, 12);
    addItem(&context, &header.chunk);
    EXPECT_EQ(list.count, 1);
    // The entry holds the address of the chunk's own buffer, not a copy. The chunk must therefore
    // live for as long as the entry is used.
    EXPECT_EQ(items[0].data, header.chunk.buffer);
    EXPECT_EQ(items[0].length, 12);

    // A full plane block chunk: its length still fits the 16-bit field.
    std::vector<uint8_t> block(kChunkCapacity);
    // Neither capacity nor used is set here, so the expected length has to come from the distance
    // between the pointers.
    Chunk full{};
    full.buffer = full.start = block.data();
    full.cursor = block.data() + kChunkCapacity;
    addItem(&context, &full);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(items[1].data, block.data());
    EXPECT_EQ(items[1].length, kChunkCapacity);
    EXPECT_EQ(items[0].length, 12);

    // A full list takes no further entry.
    list.count = kItemCapacity;
    // The array behind the list has exactly kItemCapacity elements, so one more entry would be
    // written past its end.
    addItem(&context, &header.chunk);
    EXPECT_EQ(list.count, kItemCapacity);
}

TEST(ChunkChain, ReserveCountsEmptyChunksFromTheFirstEmptyOne) {
    struct Case {
        int written;  // chunks holding a command, from the head on
        int empty;    // empty chunks after them
        int reserve;
        // The expected size is the larger of written + empty and written + reserve. For {2, 2, 3,
        // 5} the chain has 4 chunks, 2 of them empty, and a reserve of 3 adds one. For {0, 1, 3,
        // 3} the empty head counts as the first reserved chunk, so two are added.
        size_t chainAfter;
    };
    const Case cases[] = {
        {0, 1, 0, 1}, {0, 1, 1, 1}, {0, 1, 3, 3}, {1, 0, 1, 2},
        {1, 0, 2, 3}, {2, 2, 2, 4}, {2, 2, 3, 5}, {3, 0, 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.written << " written, " << c.empty << " empty, reserve " << c.reserve);
        Head head;
        for (int i = 0; i < c.written; ++i) {
            // The first round returns the head itself; later rounds append, because the chunk
            // before has just been written to.
            Chunk *chunk = firstEmptyChunk(&head.chunk);
            ASSERT_NE(chunk, nullptr);
            write(chunk, 4);
        }
        const size_t chainBefore = static_cast<size_t>(c.written + c.empty);
        while (allocatedChain(&head.chunk).size() < chainBefore) {
            // firstEmptyChunk would keep returning the same empty chunk, so further empty ones
            // have to be appended directly to the end. With nothing written, the head is already
            // the one empty chunk and the loop does not run.
            ASSERT_NE(appendChunk(allocatedChain(&head.chunk).back(), kCommandChunkSize), nullptr);
        }
        ASSERT_EQ(allocatedChain(&head.chunk).size(), chainBefore);

        ASSERT_TRUE(reserveEmptyChunks(&head.chunk, c.reserve));
        EXPECT_EQ(allocatedChain(&head.chunk).size(), c.chainAfter);

        // The reserved chunks take that many commands without allocating.
        FailAllocation fail(1);
        for (int i = 0; i < c.reserve; ++i) {
            Chunk *chunk = firstEmptyChunk(&head.chunk);
            ASSERT_NE(chunk, nullptr) << "command " << i;
            write(chunk, 4);
        }
    }
}

TEST(ChunkChain, ReserveFailureReportsAndLeaksNothing) {
    for (long failAt = 1; failAt <= 6; ++failAt) {  // three records and their buffers
        SCOPED_TRACE(failAt);
        LiveBlocks live;
        {
            Head head;
            // The written head is no longer empty, so a reserve of 3 needs three new chunks, which
            // makes 3 x 2 = 6 allocations that can fail.
            write(&head.chunk, 1);
            FailAllocation fail(failAt);
            EXPECT_FALSE(reserveEmptyChunks(&head.chunk, 3));
        }
        // Checked after the head is gone, because chunks appended before the failure may stay on
        // the chain. With failAt 4, for example, the first chunk is complete when the second one's
        // buffer fails.
        EXPECT_EQ(live.added(), 0);
    }
}

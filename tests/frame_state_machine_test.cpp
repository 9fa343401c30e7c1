// The operation state machine: both transition tables scanned exhaustively,
// refusals that change nothing, and the order the exports enforce.
#include <gtest/gtest.h>

#include <iterator>

#include "frame/context.h"
#include "frame/state_machine.h"
#include "support/job_fixture.h"

using namespace inkband;
using namespace inkband::test;

namespace {

// One permitted step. The first three fields form the key that edgeFor searches, and no two
// entries of kEdges share a key.
struct Edge {
    int16_t table;
    int16_t operation;
    int16_t from;
    int16_t to;
};

// Every transition of both tables: {table, operation, from, to}.
constexpr Edge kEdges[] = {
    {0, 0, 0, 1},   {0, 1, 1, 2},   {0, 3, 2, 3},   {0, 4, 3, 4},   {0, 5, 4, 3},   {0, 5, 5, 6},   {0, 5, 7, 2},
    {0, 6, 3, 7},   {0, 6, 6, 7},   {0, 7, 3, 5},   {0, 7, 6, 5},   {0, 10, 2, 0},  {1, 0, 8, 9},   {1, 1, 9, 10},
    {1, 3, 10, 11}, {1, 4, 11, 12}, {1, 5, 12, 11}, {1, 5, 13, 14}, {1, 5, 15, 10}, {1, 5, 17, 18}, {1, 5, 16, 19},
    {1, 6, 10, 16}, {1, 6, 18, 16}, {1, 7, 10, 17}, {1, 7, 18, 17}, {1, 8, 11, 15}, {1, 8, 14, 15}, {1, 9, 11, 13},
    {1, 9, 14, 13}, {1, 10, 9, 8},  {1, 10, 19, 8},
};

// Returns null when the operation is not admitted in that state. The table must already be reduced
// to 0 or 1, because the entries hold no other value.
const Edge *edgeFor(int16_t table, int16_t operation, int16_t from) {
    for (const Edge &edge : kEdges)
        if (edge.table == table && edge.operation == operation && edge.from == from) return &edge;
    return nullptr;
}

}  // namespace

// Every {table, state, operation} against the transition list: an entry
// admits with 0 and advances to its to-state; no entry refuses with -256, or
// -1 for operations 8 and 9 of the first table, and the advance returns -1
// leaving the state. Any non-zero table value selects the second table.
TEST(StateMachine, EveryStateAndOperationOfBothTables) {
    int admitted = 0;
    // 2 and -1 stand for the other non-zero values and must behave exactly like 1.
    for (int16_t tableValue : {0, 1, 2, -1}) {
        const int16_t table = tableValue == 0 ? 0 : 1;
        // The tables use states 0 to 19, so -1 and 20 test one state beyond each end.
        for (int16_t state = -1; state <= 20; ++state) {
            for (int16_t op = 0; op <= 10; ++op) {
                SCOPED_TRACE(testing::Message()
                             << "table " << tableValue << " state " << state << " operation " << op);
                const Edge *edge = edgeFor(table, op, state);
                const int16_t refusal = table == 0 && (op == 8 || op == 9) ? -1 : -256;
                // Built anew for each combination, because an admitted advance changes the state.
                OperationState opState{state, tableValue};

                EXPECT_EQ(checkOperation(&opState, op), edge ? 0 : refusal);
                // Checking is a pure query: neither the state nor the table may change, whatever
                // the answer.
                EXPECT_EQ(opState.state, state);
                EXPECT_EQ(opState.table, tableValue);

                EXPECT_EQ(advanceOperation(&opState, op), edge ? 0 : -1);
                // A refused advance must leave the state as it was, so a caller can go on with the
                // operations that are still allowed.
                EXPECT_EQ(opState.state, edge ? edge->to : state);
                EXPECT_EQ(opState.table, tableValue);
                // Counts a transition only under table values 0 and 1. Without this the second
                // table would be counted three times, for 1, 2 and -1.
                if (edge && tableValue == table) ++admitted;
            }
        }
    }
    // Equality shows that the scan met each of the 31 entries once. A duplicate entry, or one
    // outside the scanned states and operations, would make the list longer than the count.
    EXPECT_EQ(admitted, static_cast<int>(std::size(kEdges)));
}

TEST(StateMachine, MissingStateRefusesEveryOperation) {
    // With no state to read, the answer is -1 for all operations, not the -256 that an ordinary
    // refusal mostly gives.
    for (int16_t op = 0; op <= 10; ++op) {
        EXPECT_EQ(checkOperation(nullptr, op), -1) << op;
        EXPECT_EQ(advanceOperation(nullptr, op), -1) << op;
    }
}

// Sequences through the exports that live in frame/ and config/.
TEST(StateMachineExports, NewContextRefusesPageCalls) {
    OpenContext ctx;
    // State 1 has a single way forward in the first table, operation 1 to state 2, so page calls
    // come too early here.
    EXPECT_EQ(ctx.startPage(pageSettings()), OUT_E_STATE);
    EXPECT_EQ(OutputProduce(ctx.handle()), OUT_E_STATE);
    EXPECT_EQ(ctx.state(), 1);
    EXPECT_EQ(ctx.table(), 0);
}

TEST(StateMachineExports, FirstTableJobOrder) {
    OpenContext ctx;
    ASSERT_EQ(ctx.startJob(cmykJob()), OUT_OK);
    EXPECT_EQ(ctx.state(), 2);
    // A second job is turned down with OUT_E_REFUSED, while page calls out of order give
    // OUT_E_STATE. Callers can tell the two apart.
    EXPECT_EQ(ctx.startJob(cmykJob()), OUT_E_REFUSED);
    EXPECT_EQ(OutputProduce(ctx.handle()), OUT_E_STATE);
    EXPECT_EQ(ctx.state(), 2);

    ASSERT_EQ(ctx.startPage(pageSettings()), OUT_OK);
    EXPECT_EQ(ctx.state(), 3);
    EXPECT_EQ(ctx.startPage(pageSettings()), OUT_E_STATE);
    EXPECT_EQ(OutputProduce(ctx.handle()), OUT_OK);
    EXPECT_EQ(ctx.state(), 4);
    // State 4 can be left only by operation 5, back to state 3, so a second line, a new page and a
    // new job are all refused until then.
    EXPECT_EQ(OutputProduce(ctx.handle()), OUT_E_STATE);
    EXPECT_EQ(ctx.startPage(pageSettings()), OUT_E_STATE);
    EXPECT_EQ(ctx.startJob(cmykJob()), OUT_E_REFUSED);
    EXPECT_EQ(ctx.state(), 4);
    EXPECT_EQ(ctx.table(), 0);
}

TEST(StateMachineExports, AlternateJobKeepsStateTenOnSecondTable) {
    OpenContext ctx;
    ASSERT_EQ(ctx.startJob(alternateJob()), OUT_OK);
    EXPECT_EQ(ctx.state(), 10);
    EXPECT_EQ(ctx.table(), 1);
    for (int page = 0; page < 3; ++page) {
        // The transition list has a step from 10 to 11 for operation 3, yet starting a page on
        // this kind of job must leave the state at 10, however often it is repeated.
        EXPECT_EQ(ctx.startPage(pageSettings()), OUT_OK);
        EXPECT_EQ(ctx.state(), 10);
    }
    // On the second table operation 4 is admitted only from state 11, which this job does not
    // reach.
    EXPECT_EQ(OutputProduce(ctx.handle()), OUT_E_STATE);
    EXPECT_EQ(ctx.startJob(alternateJob()), OUT_E_REFUSED);
    EXPECT_EQ(ctx.state(), 10);
    EXPECT_EQ(ctx.table(), 1);
}

// Sequences that need the producing exports and OutputComplete (stream/).
namespace {

// Everything except y is zero. That is enough because the tests pass such a line only to calls
// they expect to be refused.
RasterLine emptyLine(int32_t y) {
    RasterLine line{};
    line.y = y;
    return line;
}

// A non-null marker that is never dereferenced. If a refused call stores anything in the list
// argument, even null, the comparison with this value fails.
OutputList *const kUntouched = reinterpret_cast<OutputList *>(0x10);

}  // namespace

TEST(StateMachineStreamExports, NewContextRefusesProducingCalls) {
    OpenContext ctx;
    RasterLine line = emptyLine(0);
    OutputList *list = kUntouched;
    EXPECT_EQ(OutputProduceTwo(ctx.handle(), &line, &list), OUT_E_STATE);
    EXPECT_EQ(OutputFlush(ctx.handle(), &list), OUT_E_STATE);
    EXPECT_EQ(OutputComplete(ctx.handle()), OUT_E_STATE);
    // The form feed answers OUT_E_REFUSED on the first table, unlike its neighbours. On the
    // alternate job further down it gives OUT_E_STATE.
    EXPECT_EQ(OutputFormFeed(ctx.handle(), &list, 0), OUT_E_REFUSED);
    EXPECT_EQ(list, kUntouched);
    EXPECT_EQ(ctx.state(), 1);
}

TEST(StateMachineStreamExports, FirstTablePageCycle) {
    OpenContext ctx;
    ASSERT_EQ(ctx.startJob(cmykJob()), OUT_OK);
    ASSERT_EQ(ctx.startPage(pageSettings()), OUT_OK);
    OutputList *list = kUntouched;

    EXPECT_EQ(OutputProduce(ctx.handle()), OUT_OK);
    EXPECT_EQ(OutputFlush(ctx.handle(), &list), OUT_E_STATE);  // a line's list is pending
    EXPECT_EQ(OutputFormFeed(ctx.handle(), &list, 0), OUT_E_REFUSED);
    EXPECT_EQ(list, kUntouched);
    EXPECT_EQ(OutputComplete(ctx.handle()), OUT_OK);
    // Completing a line takes state 4 back to 3, where the next line or the flush may follow. A
    // second completion is refused because state 3 has no step for it.
    EXPECT_EQ(ctx.state(), 3);
    EXPECT_EQ(OutputComplete(ctx.handle()), OUT_E_STATE);
    EXPECT_EQ(OutputProduce(ctx.handle()), OUT_OK);
    EXPECT_EQ(OutputComplete(ctx.handle()), OUT_OK);

    EXPECT_EQ(OutputFlush(ctx.handle(), &list), OUT_OK);
    // The flush leads from 3 to 7, and the completion after it from 7 to 2. The same
    // OutputComplete thus ends a line or a page, depending on the state it finds.
    EXPECT_EQ(ctx.state(), 7);
    EXPECT_EQ(OutputFormFeed(ctx.handle(), &list, 0), OUT_E_REFUSED);
    EXPECT_EQ(OutputComplete(ctx.handle()), OUT_OK);
    EXPECT_EQ(ctx.state(), 2);

    RasterLine line = emptyLine(0);
    // The successful flush was free to store a list, so the marker is set again before the
    // refusals are checked.
    list = kUntouched;
    EXPECT_EQ(OutputProduceTwo(ctx.handle(), &line, &list), OUT_E_STATE);
    EXPECT_EQ(OutputFlush(ctx.handle(), &list), OUT_E_STATE);
    EXPECT_EQ(list, kUntouched);
    // State 2 is the state right after the job start, so another page needs no new job.
    EXPECT_EQ(ctx.startPage(pageSettings()), OUT_OK);
    EXPECT_EQ(ctx.state(), 3);
}

TEST(StateMachineStreamExports, AlternateJobAdmitsOnlyFlushThenClose) {
    OpenContext ctx;
    ASSERT_EQ(ctx.startJob(alternateJob()), OUT_OK);
    ASSERT_EQ(ctx.startPage(pageSettings()), OUT_OK);
    RasterLine line = emptyLine(0);
    OutputList *list = kUntouched;
    EXPECT_EQ(OutputProduceTwo(ctx.handle(), &line, &list), OUT_E_STATE);
    EXPECT_EQ(OutputFormFeed(ctx.handle(), &list, 0), OUT_E_STATE);
    EXPECT_EQ(OutputComplete(ctx.handle()), OUT_E_STATE);
    EXPECT_EQ(list, kUntouched);
    EXPECT_EQ(ctx.state(), 10);

    // Flushing is possible straight from state 10 and leads to 16; completing then leads to 19.
    EXPECT_EQ(OutputFlush(ctx.handle(), &list), OUT_OK);
    EXPECT_EQ(ctx.state(), 16);
    EXPECT_EQ(OutputComplete(ctx.handle()), OUT_OK);
    EXPECT_EQ(ctx.state(), 19);

    list = kUntouched;
    // The one step out of state 19 is operation 10, so none of these calls may succeed or move the
    // state.
    EXPECT_EQ(ctx.startPage(pageSettings()), OUT_E_STATE);
    EXPECT_EQ(ctx.startJob(alternateJob()), OUT_E_REFUSED);
    EXPECT_EQ(OutputProduce(ctx.handle()), OUT_E_STATE);
    EXPECT_EQ(OutputProduceTwo(ctx.handle(), &line, &list), OUT_E_STATE);
    EXPECT_EQ(OutputFlush(ctx.handle(), &list), OUT_E_STATE);
    EXPECT_EQ(OutputFormFeed(ctx.handle(), &list, 0), OUT_E_STATE);
    EXPECT_EQ(OutputComplete(ctx.handle()), OUT_E_STATE);
    EXPECT_EQ(list, kUntouched);
    EXPECT_EQ(ctx.state(), 19);
}

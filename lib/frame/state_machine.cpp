// state_machine.cpp -- the two transition tables and their scans.
#include "frame/state_machine.h"

namespace inkband {

namespace {

// Decides whether an operation may run in the job's current state and which state follows. Each
// table is one flat array of groups, and an index array gives the position where an operation's
// group starts. The scan runs from there to a matching from-state or to an end entry, whose from
// of -1 stops it. checkOperation only reads the result of the entry found, while advanceOperation
// stores its to-state.
struct Transition {
    int16_t from;
    int16_t to;
    int16_t result;
};

// The two end entries differ only in result, so a refusal shows whether the scan ran out of a
// group or met the end of the list.
constexpr Transition kGroupEnd{-1, -1, -256};
constexpr Transition kListEnd{-1, -1, -1};

// Entries grouped by operation 0 to 10; every group closes with kGroupEnd.
constexpr Transition kFirstTable[] = {
    {0, 1, 0}, kGroupEnd,                        // 0
    {1, 2, 0}, kGroupEnd,                        // 1 OutputInitTwo
    kGroupEnd,                                   // 2
    {2, 3, 0}, kGroupEnd,                        // 3 OutputInitPart
    {3, 4, 0}, kGroupEnd,                        // 4 OutputProduce(Two)
    {4, 3, 0}, {5, 6, 0}, {7, 2, 0}, kGroupEnd,  // 5 OutputComplete
    {3, 7, 0}, {6, 7, 0}, kGroupEnd,             // 6 OutputFlush
    {3, 5, 0}, {6, 5, 0}, kGroupEnd,             // 7
    {2, 0, 0}, kGroupEnd,                        // 10
    kListEnd,                                    // 8, 9 OutputFormFeed
};
// Positions count the end entries too: operation 5 starts at 9 and takes four entries, so
// operation 6 starts at 13. Operations 8 and 9 share the list's end at 21, behind operation 10 at
// 19.
constexpr int16_t kFirstIndex[11] = {0, 2, 4, 5, 7, 9, 13, 16, 21, 21, 19};

constexpr Transition kSecondTable[] = {
    {8, 9, 0},   kGroupEnd,                                                      // 0
    {9, 10, 0},  kGroupEnd,                                                      // 1
    kGroupEnd,                                                                   // 2
    {10, 11, 0}, kGroupEnd,                                                      // 3
    {11, 12, 0}, kGroupEnd,                                                      // 4
    {12, 11, 0}, {13, 14, 0}, {15, 10, 0}, {17, 18, 0}, {16, 19, 0}, kGroupEnd,  // 5
    {10, 16, 0}, {18, 16, 0}, kGroupEnd,                                         // 6
    {10, 17, 0}, {18, 17, 0}, kGroupEnd,                                         // 7
    {11, 15, 0}, {14, 15, 0}, kGroupEnd,                                         // 8
    {11, 13, 0}, {14, 13, 0}, kGroupEnd,                                         // 9
    {9, 8, 0},   {19, 8, 0},  kGroupEnd,                                         // 10
    kListEnd,
};
// An entry added to a group moves the start of every later group, so these numbers must change
// with the table.
constexpr int16_t kSecondIndex[11] = {0, 2, 4, 5, 7, 9, 15, 18, 21, 24, 27};

static_assert(kFirstTable[kFirstIndex[8]].result == -1, "operations 8 and 9 of the first table end the list");
static_assert(kFirstTable[kFirstIndex[10]].from == 2, "operation 10 group");
static_assert(kSecondTable[kSecondIndex[10]].from == 9, "operation 10 group");
static_assert(sizeof(kSecondTable) / sizeof(Transition) == 31, "second table length");

// The entry that decides the operation in the current state: the one whose
// from-state matches, or the end entry that closes the scan.
const Transition *findEntry(const OperationState *opState, int16_t operation) {
    // The index arrays have 11 elements, so other numbers are refused before they are used as a
    // subscript.
    if (operation < 0 || operation > 10) return &kListEnd;
    const Transition *entry =
        opState->table == 0 ? &kFirstTable[kFirstIndex[operation]] : &kSecondTable[kSecondIndex[operation]];
    while (entry->from != opState->state && entry->from != -1) ++entry;
    return entry;
}

}  // namespace

int16_t checkOperation(const OperationState *opState, int16_t operation) {
    if (!opState) return OUT_E_REFUSED;
    return findEntry(opState, operation)->result;
}

int16_t advanceOperation(OperationState *opState, int16_t operation) {
    if (!opState) return -1;
    const Transition *entry = findEntry(opState, operation);
    // An end entry's to is -1; storing it would leave the job in a state that no transition starts
    // from.
    if (entry->from == -1) return -1;
    opState->state = entry->to;
    return 0;
}

}  // namespace inkband

// state_machine.h -- the table-driven operation state machine that admits
// every export that changes a job.
#pragma once

#include <cstdint>

#include "frame/context.h"

namespace inkband {

// Operation numbers used by the exports.
enum Operation : int16_t {
    kOpInitTwo = 1,
    kOpInitPart = 3,
    kOpProduce = 4,
    kOpComplete = 5,
    kOpFlush = 6,
    kOpFormFeed = 8,
};

// 0 when the operation is allowed in the current state, otherwise
// OUT_E_STATE or OUT_E_REFUSED. Changes nothing.
int16_t checkOperation(const OperationState *opState, int16_t operation);

// Moves the state along the operation's entry and returns 0; returns -1 and
// changes nothing when the state has no entry.
int16_t advanceOperation(OperationState *opState, int16_t operation);

}  // namespace inkband

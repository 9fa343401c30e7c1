// admin_rules.cpp -- who may administer: the control socket and the server's
// own user always, others with a login; printing operations are open to all.
#include "admin_rules.h"

namespace inkband::printer_app {

bool adminMayProceed(ClientOrigin origin, bool authService) {
    return origin == ClientOrigin::LocalSocket || origin == ClientOrigin::LoopbackOwner || authService;
}

bool isPrintOperation(ipp_op_t operation) {
    switch (operation) {
    case IPP_OP_PRINT_JOB:
    case IPP_OP_VALIDATE_JOB:
    case IPP_OP_CREATE_JOB:
    case IPP_OP_SEND_DOCUMENT:
    case IPP_OP_CLOSE_JOB:
    case IPP_OP_GET_JOBS:
    case IPP_OP_GET_JOB_ATTRIBUTES:
    case IPP_OP_GET_PRINTER_ATTRIBUTES:
    case IPP_OP_GET_PRINTERS:
    case IPP_OP_GET_SYSTEM_ATTRIBUTES: return true;
    default: return false;
    }
}

}  // namespace inkband::printer_app

// admin_rules.h -- who may administer the printer application: a request's
// origin, and which IPP operations only print or read.
#pragma once

#include <cups/ipp.h>

namespace inkband::printer_app {

// Where a client's request comes from, as far as administration goes.
enum class ClientOrigin {
    LocalSocket,    // the control socket (file permissions decide who reaches it)
    LoopbackOwner,  // 127.0.0.0/8 or ::1 from a socket of the server's own user or root
    LoopbackOther,  // 127.0.0.0/8 or ::1 from another local user, or one the kernel does not name
    Network,        // anything else
};

// Whether a request that changes printers or the system may go on to PAPPL:
// from the control socket and the server's own user (or root) on the
// loopback interface always; from other local users and the network only
// with an authentication service, which then asks for a login.
bool adminMayProceed(ClientOrigin origin, bool authService);

// Whether an IPP operation is one anybody who may print may send: printing,
// validating, its own job's documents and reading jobs and status. Every
// other operation administers (and is refused by adminMayProceed).
bool isPrintOperation(ipp_op_t operation);

}  // namespace inkband::printer_app

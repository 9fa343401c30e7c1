// admin_guard.h -- administration refused to every client but the server's
// own user, unless an authentication service asks for a login.
#pragma once

#include <pappl/pappl.h>

namespace inkband::printer_app {

// Without an authentication service, refuses administration (the IPP
// operations that add, delete or change printers and the system, and every
// web form that does) to clients other than the control socket and the
// server's own user or root on the loopback interface (the kernel names a
// loopback peer's user); printing and reading stay open to every client.
// With one, PAPPL asks for a login as it does by itself.
void installAdminGuard(pappl_system_t *system, bool authService);

}  // namespace inkband::printer_app

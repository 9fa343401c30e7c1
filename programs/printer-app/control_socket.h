// control_socket.h -- the server's control socket, which only its owner
// (and the admin group) reaches.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace inkband::printer_app {

// Listens on the control socket at path, owner-only (0600), or 0660 with
// group when group is not empty. False with a message when another server
// answers there, the path is too long or the socket cannot be made.
bool listenOnControlSocket(pappl_system_t *system, const std::string &path, const std::string &group,
                           std::string &error);

}  // namespace inkband::printer_app

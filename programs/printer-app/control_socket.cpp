// control_socket.cpp -- the control socket: made in a private folder, given
// its owner's (or the admin group's) permissions, then moved into place.
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "control_socket.h"

namespace inkband::printer_app {

bool listenOnControlSocket(pappl_system_t *system, const std::string &path, const std::string &group,
                           std::string &error) {
    sockaddr_un addr{};
    addr.sun_family = AF_LOCAL;
    std::size_t slash = path.rfind('/');
    // The socket is made in a private folder next to path, then moved there:
    // PAPPL's listener opens it to everyone, and nobody may reach it in between.
    if (path.empty() || path[0] != '/' || slash == std::string::npos || path.size() + 16 >= sizeof addr.sun_path) {
        error = "the control socket needs an absolute path shorter than " +
                std::to_string(sizeof addr.sun_path - 16) + " bytes: '" + path + "'";
        return false;
    }
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            error = "'" + path + "' exists and is no socket";
            return false;
        }
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int probe = socket(AF_LOCAL, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool answered = probe >= 0 && connect(probe, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        if (probe >= 0) close(probe);
        if (answered) {
            error = "another server answers on the control socket '" + path + "'";
            return false;
        }
    }
    gid_t gid = static_cast<gid_t>(-1);
    if (!group.empty()) {
        const struct group *entry = getgrnam(group.c_str());
        if (!entry) {
            error = "unknown admin-group '" + group + "'";
            return false;
        }
        gid = entry->gr_gid;
    }
    std::string privateDir = path.substr(0, slash + 1) + ".control-XXXXXX";
    if (!mkdtemp(privateDir.data())) {
        error = "cannot create a folder next to '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::string temporary = privateDir + "/s";
    bool ok = papplSystemAddListeners(system, temporary.c_str());
    if (!ok)
        error = "cannot listen on '" + temporary + "'";
    else if ((gid != static_cast<gid_t>(-1) && chown(temporary.c_str(), static_cast<uid_t>(-1), gid) != 0) ||
             chmod(temporary.c_str(), gid != static_cast<gid_t>(-1) ? 0660 : 0600) != 0 ||
             rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot set up the control socket '" + path + "': " + std::strerror(errno);
        ok = false;
    }
    unlink(temporary.c_str());  // gone after the rename; left over otherwise
    rmdir(privateDir.c_str());
    return ok;
}

}  // namespace inkband::printer_app

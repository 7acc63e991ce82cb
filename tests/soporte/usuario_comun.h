// Runs a piece of work as a user without privileges, so that permissions
// really stop it: the suite itself may run as root, whom no mode stops.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vurmo::prueba {

// The user the work runs as: "nobody" (65534) when this process runs as
// root, this process's own user otherwise.
uid_t usuario_comun();

// Gives the tree at `raiz` (links as links) and the folders on the way to
// it that root alone may enter to that user, so that it can work there.
// Nothing is done when this process is not root.
void entregar_al_usuario_comun(const std::filesystem::path& raiz);

// Runs `trabajo` in a child process that has dropped to that user (its
// supplementary groups gone, then its group and user id), and returns what
// it returned. `trabajo` may replace the child with another program
// (execve); it then returns "". None when the child cannot drop to that
// user (a machine that forbids setuid): the caller skips.
std::optional<std::string> como_usuario_comun(const std::function<std::string()>& trabajo);

// The reason a test gives when it skips for want of that.
inline constexpr const char* kSinUsuarioComun = "esta máquina no deja bajar a un usuario sin privilegios (setuid)";

}  // namespace vurmo::prueba

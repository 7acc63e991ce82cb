// Kills a piece of work at an exact step, the way a crash or kill -9 cuts
// an operation short, whatever the code under test does inside.
#pragma once

#include <cstddef>
#include <functional>

namespace vurmo::prueba {

enum class Corte {
  Cortado,    // killed as it entered that call, which never happened
  Terminado,  // finished before it got that far
  SinTraza,   // this machine does not let a process trace its child
};

// Runs `trabajo` in a child process and kills it with SIGKILL as it enters
// its `n`-th system call (from 1) that removes or renames an entry: unlink,
// rmdir, rename and their *at forms. What the child did before stays on
// disk; nothing else of it comes back (it runs on a copy of this process).
// `trabajo` may put another program in the child's place (execve), whose
// calls count on: work that needs threads this process started before (a
// copy has none of them) runs in a program of its own.
Corte cortar_en_llamada(std::size_t n, const std::function<void()>& trabajo);

}  // namespace vurmo::prueba

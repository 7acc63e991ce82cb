// Kills a piece of work at an exact step, the way a crash or kill -9 cuts
// an operation short, whatever the code under test does inside.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vurmo::prueba {

enum class Corte {
  Cortado,    // killed as it entered that call, which never happened
  Terminado,  // finished before it got that far
  SinTraza,   // this machine does not let a process trace its child
};

// Runs `trabajo` in a child process and kills it with SIGKILL as it enters
// its `n`-th system call (from 1) that removes or renames an entry: unlink,
// rmdir, rename and their *at forms (the calls of threads it starts do not
// count). What the child did before stays on disk; nothing else of it comes
// back (it runs on a copy of this process, in a process group of its own,
// and the processes it started die with it). Only those calls stop the
// child on their way, where the system allows it, so a traced run keeps
// its pace on a busy machine.
// `trabajo` may replace the child with another program (execve): that
// program's calls count on, and its end is the child's. Work that needs
// threads this process started before (the blocking pool, which a copy of
// the process lacks) has to run so, in a program of its own.
Corte cortar_en_llamada(std::size_t n, const std::function<void()>& trabajo);

// A program for the child to become at once.
struct Programa {
  std::vector<std::string> argumentos;  // its path first
  std::vector<std::string> entorno;     // its whole environment
  bool sin_salida = true;               // its standard output to /dev/null
};

// The same for a child that becomes `programa` at once: its calls count
// from the program's start. No copy of this process is made (the child
// borrows its memory until it becomes the program), which on a large test
// program with threads spares both sides the copy's page faults.
Corte cortar_en_llamada(std::size_t n, const Programa& programa);

// Becomes `programa`, in a child made some other way.
[[noreturn]] void ejecutar(const Programa& programa);

// This test program again, as a program of its own, running only the
// (disabled) test `prueba` with `argumentos` after the test's own, and HOME
// as it stands here. Work on a copy of a process with threads can hang for
// good on a lock one of them held at the copy (the sanitizers' allocator
// has no guard for it); work in such a test is cut in a child of this kind.
Programa esta_prueba(const std::string& prueba, const std::vector<std::string>& argumentos);

// The value of this test program's own argument "<nombre>=<value>", as a
// test that runs its work in a program of its own passes it to that
// program; empty when there is none.
std::string argumento_propio(const std::string& nombre);

}  // namespace vurmo::prueba

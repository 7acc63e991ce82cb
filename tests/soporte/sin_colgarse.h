// Runs work that a fault could leave blocked forever (a read of a FIFO, of a
// device) and fails fast instead of waiting for the suite's time limit.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

namespace vurmo::prueba {

// Runs `trabajo` on a thread of its own and returns its result. Work still
// running after `limite` ends the whole test program with a message: a
// thread blocked in a system call cannot be stopped any other way.
template <class F>
auto sin_colgarse(F trabajo, std::chrono::seconds limite = std::chrono::seconds(20)) -> decltype(trabajo()) {
  std::packaged_task<decltype(trabajo())()> tarea(std::move(trabajo));
  auto futuro = tarea.get_future();
  std::thread(std::move(tarea)).detach();
  if (futuro.wait_for(limite) != std::future_status::ready) {
    std::fprintf(stderr, "FALLO: la operación se quedó colgada\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  return futuro.get();
}

}  // namespace vurmo::prueba

/*
 * Jobs are run on a fixed set of threads that all take work in arrival order from one shared deque
 * guarded by m_. The destructor sets parar_ and joins, and the workers finish every job still
 * queued before they return.
 */
#include "base/tareas.h"

#include <algorithm>

namespace vurmo {

PoolBloqueante::PoolBloqueante(unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    hilos_.emplace_back([this] {
      for (;;) {
        std::function<void()> trabajo;
        {
          std::unique_lock lk(m_);
          cv_.wait(lk, [this] { return parar_ || !cola_.empty(); });
          // The queue can be empty here only after parar_ was set, so a worker leaves only when
          // there is nothing left to run.
          if (cola_.empty()) return;
          trabajo = std::move(cola_.front());
          cola_.pop_front();
        }
        // The job runs outside the lock so that other workers can take jobs and encolar can add
        // them meanwhile.
        trabajo();
      }
    });
  }
}

PoolBloqueante::~PoolBloqueante() {
  {
    std::lock_guard lk(m_);
    parar_ = true;
  }
  cv_.notify_all();
  for (auto& h : hilos_) h.join();
}

void PoolBloqueante::encolar(std::function<void()> trabajo) {
  {
    std::lock_guard lk(m_);
    cola_.push_back(std::move(trabajo));
  }
  cv_.notify_one();
}

PoolBloqueante& pool_bloqueante() {
  // The pool is built on the first call. hardware_concurrency may return 0, and std::max keeps at
  // least four threads in that case.
  static PoolBloqueante pool(std::max(4u, std::thread::hardware_concurrency()));
  return pool;
}

}  // namespace vurmo

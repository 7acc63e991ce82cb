// Small concurrency tools: a cancellation flag shared between a task and the
// transfers it starts, and the bounded pool that runs blocking file work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace vurmo {

// Copies share one flag. A default-constructed Cancelacion is never cancelled
// by anyone but its own holders.
class Cancelacion {
 public:
  Cancelacion() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancelar() const { flag_->store(true, std::memory_order_release); }
  bool cancelada() const { return flag_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// A fixed set of worker threads for blocking work (local scans, hardware
// detection, undo). Work queued here must not wait for other work queued here.
class PoolBloqueante {
 public:
  explicit PoolBloqueante(unsigned hilos);
  ~PoolBloqueante();
  PoolBloqueante(const PoolBloqueante&) = delete;
  PoolBloqueante& operator=(const PoolBloqueante&) = delete;

  void encolar(std::function<void()> trabajo);
  unsigned hilos() const { return static_cast<unsigned>(hilos_.size()); }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> cola_;
  bool parar_ = false;
  std::vector<std::thread> hilos_;
};

// The process-wide pool (at least four threads).
PoolBloqueante& pool_bloqueante();

// Runs f on the blocking pool; the future carries its value or exception.
template <class F>
auto en_bloqueante(F&& f) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto tarea = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
  auto futuro = tarea->get_future();
  pool_bloqueante().encolar([tarea] { (*tarea)(); });
  return futuro;
}

}  // namespace vurmo

// Shared-state tools: a first-come-first-served lock and a cell filled once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace vurmo {

// A lock with one holder at a time whose waiters are served strictly in the
// order they arrived. Nothing is guarded by it: it stands for a right (running
// a sync or an undo), and the holder keeps it until its guard is dropped.
class CandadoFifo {
 public:
  // Releases the lock when destroyed (unless moved from).
  class Guardia {
   public:
    Guardia(Guardia&& otra) noexcept : candado_(std::exchange(otra.candado_, nullptr)) {}
    Guardia& operator=(Guardia&& otra) noexcept;
    Guardia(const Guardia&) = delete;
    Guardia& operator=(const Guardia&) = delete;
    ~Guardia() { soltar(); }
    // Releases early; later calls do nothing.
    void soltar();

   private:
    friend class CandadoFifo;
    explicit Guardia(CandadoFifo* c) : candado_(c) {}
    CandadoFifo* candado_;
  };

  CandadoFifo() = default;
  CandadoFifo(const CandadoFifo&) = delete;
  CandadoFifo& operator=(const CandadoFifo&) = delete;

  // Waits for every earlier caller to have held and released the lock, then
  // holds it. Blocks the calling thread.
  Guardia tomar();
  // Holds the lock only when nobody holds it and nobody waits for it; never
  // waits and never jumps the queue.
  std::optional<Guardia> intentar();
  // Whether anyone holds the lock now, and how many wait for it (for
  // diagnostics and tests).
  bool ocupado() const;
  std::size_t en_espera() const;

 private:
  void liberar();

  mutable std::mutex m_;
  std::condition_variable cv_;
  // Tickets: a caller takes the next number and holds the lock while it is
  // the one being served.
  std::uint64_t siguiente_ = 0;
  std::uint64_t atendiendo_ = 0;
};

// A cell filled at most once. The first caller of obtener runs the producer;
// callers that arrive while it runs wait for that same result; later callers
// get the stored value at once. Everyone gets a copy.
//
// When the producer throws, the waiting callers are woken, the cell stays
// empty and the next caller (one of them) runs its own producer; the first
// caller sees the exception.
template <class T>
class CeldaUnica {
 public:
  template <class Productor>
  T obtener(Productor&& productor) {
    std::unique_lock lk(m_);
    cv_.wait(lk, [this] { return !produciendo_; });
    if (valor_) return *valor_;
    produciendo_ = true;
    lk.unlock();
    try {
      T nuevo = productor();
      lk.lock();
      valor_ = std::move(nuevo);
    } catch (...) {
      lk.lock();
      produciendo_ = false;
      cv_.notify_all();
      throw;
    }
    produciendo_ = false;
    cv_.notify_all();
    return *valor_;
  }

  // The value when the cell is filled.
  std::optional<T> valor() const {
    std::lock_guard lk(m_);
    return valor_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool produciendo_ = false;
  std::optional<T> valor_;
};

}  // namespace vurmo

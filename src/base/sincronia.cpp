#include "base/sincronia.h"

namespace vurmo {

CandadoFifo::Guardia& CandadoFifo::Guardia::operator=(Guardia&& otra) noexcept {
  if (this != &otra) {
    soltar();
    candado_ = std::exchange(otra.candado_, nullptr);
  }
  return *this;
}

void CandadoFifo::Guardia::soltar() {
  if (candado_) std::exchange(candado_, nullptr)->liberar();
}

CandadoFifo::Guardia CandadoFifo::tomar() {
  std::unique_lock lk(m_);
  const std::uint64_t turno = siguiente_++;
  cv_.wait(lk, [&] { return atendiendo_ == turno; });
  return Guardia(this);
}

std::optional<CandadoFifo::Guardia> CandadoFifo::intentar() {
  std::lock_guard lk(m_);
  // Free means every ticket handed out has been served: no holder, no waiter.
  if (siguiente_ != atendiendo_) return std::nullopt;
  ++siguiente_;
  return Guardia(this);
}

bool CandadoFifo::ocupado() const {
  std::lock_guard lk(m_);
  return siguiente_ != atendiendo_;
}

std::size_t CandadoFifo::en_espera() const {
  std::lock_guard lk(m_);
  return siguiente_ == atendiendo_ ? 0 : static_cast<std::size_t>(siguiente_ - atendiendo_ - 1);
}

void CandadoFifo::liberar() {
  {
    std::lock_guard lk(m_);
    ++atendiendo_;
  }
  // Every waiter checks whether its turn came; only one's has.
  cv_.notify_all();
}

}  // namespace vurmo

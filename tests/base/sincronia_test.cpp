#include "base/sincronia.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vurmo {
namespace {

// Waits (without a time limit of its own) until `condicion` holds.
template <class F>
void esperar_a(F condicion) {
  while (!condicion()) std::this_thread::yield();
}

TEST(CandadoFifo, TresEsperasPasanEnOrdenDeLlegada) {
  CandadoFifo candado;
  auto guardia = candado.tomar();
  std::mutex m;
  std::vector<int> orden;
  std::vector<std::thread> hilos;
  for (int i = 0; i < 3; ++i) {
    hilos.emplace_back([&, i] {
      auto g = candado.tomar();
      std::lock_guard lk(m);
      orden.push_back(i);
    });
    // The next waiter starts only once this one is queued.
    esperar_a([&] { return candado.en_espera() == static_cast<std::size_t>(i + 1); });
  }
  guardia.soltar();
  for (auto& h : hilos) h.join();
  EXPECT_EQ(orden, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(candado.ocupado());
}

TEST(CandadoFifo, IntentarFallaMientrasEstaTomadoYNoSeCuela) {
  CandadoFifo candado;
  {
    auto g = candado.intentar();
    ASSERT_TRUE(g.has_value());
    EXPECT_TRUE(candado.ocupado());
    EXPECT_FALSE(candado.intentar().has_value());
  }
  EXPECT_FALSE(candado.ocupado());

  auto guardia = candado.tomar();
  std::atomic<bool> soltar_espera{false};
  std::thread espera([&] {
    auto g = candado.tomar();
    esperar_a([&] { return soltar_espera.load(); });
  });
  esperar_a([&] { return candado.en_espera() == 1; });
  EXPECT_FALSE(candado.intentar().has_value());
  // Released with a waiter queued: the lock goes to the waiter, not to a try.
  guardia.soltar();
  EXPECT_FALSE(candado.intentar().has_value());
  soltar_espera = true;
  espera.join();
  EXPECT_TRUE(candado.intentar().has_value());
}

TEST(CeldaUnica, OchoHilosALaVezUnaSolaProduccion) {
  CeldaUnica<std::vector<int>> celda;
  std::atomic<int> producciones{0};
  std::latch salida(8);
  std::vector<std::vector<int>> resultados(8);
  std::vector<std::thread> hilos;
  for (int i = 0; i < 8; ++i) {
    hilos.emplace_back([&, i] {
      salida.arrive_and_wait();
      resultados[static_cast<std::size_t>(i)] = celda.obtener([&] {
        ++producciones;
        // Long enough that the other callers arrive while it runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return std::vector<int>{1, 2, 3};
      });
    });
  }
  for (auto& h : hilos) h.join();
  EXPECT_EQ(producciones.load(), 1);
  for (const auto& r : resultados) EXPECT_EQ(r, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(celda.valor(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(celda.obtener([]() -> std::vector<int> { throw std::logic_error("no se vuelve a producir"); }),
            (std::vector<int>{1, 2, 3}));
}

TEST(CeldaUnica, UnaProduccionFallidaDejaLaCeldaVacia) {
  CeldaUnica<int> celda;
  EXPECT_THROW(celda.obtener([]() -> int { throw std::runtime_error("falla"); }), std::runtime_error);
  EXPECT_EQ(celda.valor(), std::nullopt);
  EXPECT_EQ(celda.obtener([] { return 7; }), 7);
}

}  // namespace
}  // namespace vurmo

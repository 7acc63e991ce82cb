/*
 * Checks that start-up runs on its own thread with an 8 MiB stack and ends with exit code 101 and
 * a single-line message when that thread cannot be made, when building the context throws, or when
 * there is no display. The failures run as death tests, so only the child process exits.
 */
#include "app/inicio.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace vurmo {
namespace {

class Inicio : public ::testing::Test {
 protected:
  // With "threadsafe", each death test's child re-runs the test binary up to this test instead of
  // forking the current process as it is.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Never runs the function and always returns EAGAIN, whose text and number 11 the expected message
// below carries.
int hilo_imposible(std::size_t, std::function<void()>) { return EAGAIN; }

char* kArgv[] = {const_cast<char*>("vurmosync"), nullptr};

TEST_F(Inicio, ElHiloDeArranqueTieneOchoMiB) {
  std::size_t pila = 0;
  ASSERT_EQ(hilo_con_pila(kPilaHiloArranque,
                          [&] {
                            pthread_attr_t a;
                            ASSERT_EQ(pthread_getattr_np(pthread_self(), &a), 0);
                            pthread_attr_getstacksize(&a, &pila);
                            pthread_attr_destroy(&a);
                          }),
            0);
  // `pila` is filled inside the new thread and read after `hilo_con_pila` returned 0; 8 MiB is
  // 8388608 bytes.
  EXPECT_GE(pila, std::size_t{8} * 1024 * 1024);
  EXPECT_EQ(en_hilo_de_arranque<int>([] { return 7; }), 7);
}

TEST_F(Inicio, SinHiloDeArranqueTermina101) {
  GanchosInicio g;
  g.crear_hilo = hilo_imposible;
  EXPECT_EXIT(
      iniciar(1, kArgv, g), ::testing::ExitedWithCode(101),
      "^unable to create thread with 8MiB stack: Resource temporarily unavailable \\(os error 11\\)\n$");
}

TEST_F(Inicio, ContextoQueNoTerminaTermina101) {
  EXPECT_EXIT(en_hilo_de_arranque<int>([]() -> int { throw std::runtime_error("sin memoria"); }),
              ::testing::ExitedWithCode(101),
              "^no se pudo crear el contexto de la aplicación: sin memoria\n$");
}

// Both variables are unset inside the death statement, so only the child loses its display.
TEST_F(Inicio, SinPantallaTermina101) {
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        iniciar(1, kArgv);
      },
      ::testing::ExitedWithCode(101), "error al iniciar VurmoSync: .+\n$");
}

}  // namespace
}  // namespace vurmo

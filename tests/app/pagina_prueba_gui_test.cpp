// The page helpers of the window tests: a wait for a script that does not
// finish in time fails its test and returns, and the script's answer, when it
// comes later, lands nowhere near the stack of what runs by then.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "pagina_prueba.h"

namespace vurmo {
namespace {

using nlohmann::json;
using prueba::en_pagina;
using prueba::iterar_hasta;

class EnPagina : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(prueba::iniciar_gtk_con_datos_temporales()) << "no display"; }

  void SetUp() override {
    ventana = gtk_offscreen_window_new();
    vista = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(ventana), GTK_WIDGET(vista));
    gtk_widget_show_all(ventana);
    webkit_web_view_load_html(vista, "<!doctype html><title>prueba</title><p>hola</p>", "about:blank");
    ASSERT_TRUE(iterar_hasta([&] { return !webkit_web_view_is_loading(vista); }));
  }

  void TearDown() override {
    if (ventana != nullptr) gtk_widget_destroy(ventana);
    iterar_hasta([] { return !gtk_events_pending(); });
  }

  GtkWidget* ventana = nullptr;
  WebKitWebView* vista = nullptr;
};

// A script held until the test lets it go: the wait gives up after its
// limit, failing the test, and the late answer is dropped while later waits,
// on the same stack, get their own.
TEST_F(EnPagina, UnaEsperaVencidaFallaSuPruebaYSuRespuestaTardiaNoPisaNada) {
  json r = 0;
  EXPECT_NONFATAL_FAILURE(
      r = en_pagina(vista, "return await new Promise((listo) => { window.soltar = listo; });",
                    std::chrono::milliseconds(500)),
      "the script did not finish");
  EXPECT_TRUE(r.is_null()) << r;
  for (int i = 0; i < 5; ++i) {
    // The held script answers (with a long text, so that a stale write would
    // reach memory of its own) while this wait is out.
    const json s = en_pagina(vista,
                             "if (window.soltar) { window.soltar('tarde'.repeat(40)); window.soltar = null; }"
                             " await new Promise((listo) => setTimeout(listo, 50)); return " +
                                 std::to_string(i) + ";");
    EXPECT_EQ(s, json({{"valor", i}}));
  }
}

// A script that never answers, and a view that goes while it is out.
TEST_F(EnPagina, UnaEsperaVencidaSobreUnaVistaQueSeVaNoDejaNadaColgando) {
  EXPECT_NONFATAL_FAILURE(en_pagina(vista, "await new Promise(() => {});", std::chrono::milliseconds(300)),
                          "the script did not finish");
  gtk_widget_destroy(ventana);
  ventana = nullptr;
  const auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  iterar_hasta([&] { return std::chrono::steady_clock::now() > fin; });
}

}  // namespace
}  // namespace vurmo

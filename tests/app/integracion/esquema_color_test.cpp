// The decision between the desktop's portal and GTK's own setting, and how
// the portal's value is read out of its replies.
#include "app/integracion/esquema_color.h"

#include <gtest/gtest.h>

#include <optional>

namespace vurmo {
namespace {

TEST(EsquemaColor, PreferirOscuro) {
  constexpr struct {
    std::optional<std::uint32_t> portal;
    bool al_inicio;
    bool oscuro;
  } kCasos[] = {
      // No portal or no answer: GTK as it was.
      {.portal = std::nullopt, .al_inicio = false, .oscuro = false},
      {.portal = std::nullopt, .al_inicio = true, .oscuro = true},
      // No preference: GTK as it was.
      {.portal = 0, .al_inicio = false, .oscuro = false},
      {.portal = 0, .al_inicio = true, .oscuro = true},
      // Prefers dark.
      {.portal = 1, .al_inicio = false, .oscuro = true},
      {.portal = 1, .al_inicio = true, .oscuro = true},
      // Prefers light: never over a player's dark GTK.
      {.portal = 2, .al_inicio = false, .oscuro = false},
      {.portal = 2, .al_inicio = true, .oscuro = true},
      // A value of a later portal: as no preference.
      {.portal = 3, .al_inicio = false, .oscuro = false},
      {.portal = 0xFFFFFFFF, .al_inicio = true, .oscuro = true},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(testing::Message() << (c.portal ? std::to_string(*c.portal) : "sin respuesta") << " / "
                                    << c.al_inicio);
    EXPECT_EQ(preferir_oscuro(c.portal, c.al_inicio), c.oscuro);
  }
}

TEST(EsquemaColor, ValorDeLasRespuestas) {
  struct Caso {
    const char* nombre;
    GVariant* valor;
    std::optional<std::uint32_t> esperado;
  };
  const Caso casos[] = {
      {"ReadOne", g_variant_new("(v)", g_variant_new_uint32(1)), 1u},
      {"Read", g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(2))), 2u},
      {"la señal", g_variant_new_variant(g_variant_new_uint32(0)), 0u},
      {"el número solo", g_variant_new_uint32(1), 1u},
      {"otro tipo", g_variant_new("(v)", g_variant_new_int32(1)), std::nullopt},
      {"un texto", g_variant_new("(v)", g_variant_new_string("prefer-dark")), std::nullopt},
      {"dos valores", g_variant_new("(uu)", 1u, 1u), std::nullopt},
      {"tupla vacía", g_variant_new("()"), std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    g_variant_ref_sink(c.valor);
    EXPECT_EQ(valor_esquema(c.valor), c.esperado);
    g_variant_unref(c.valor);
  }
  EXPECT_EQ(valor_esquema(nullptr), std::nullopt);

  // Variants nested deeper than any portal sends end the search.
  GVariant* hondo = g_variant_new_uint32(1);
  for (int i = 0; i < 20; ++i) hondo = g_variant_new_variant(hondo);
  g_variant_ref_sink(hondo);
  EXPECT_EQ(valor_esquema(hondo), std::nullopt);
  g_variant_unref(hondo);
}

}  // namespace
}  // namespace vurmo

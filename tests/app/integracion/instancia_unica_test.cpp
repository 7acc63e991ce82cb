/*
 * Checks how an application identifier becomes the single-instance bus name, with
 * ".SingleInstance" appended, and how the object path is built from that name, with dots turned
 * into slashes and hyphens into underscores.
 */
#include "app/integracion/instancia_unica.h"

#include <gtest/gtest.h>

namespace vurmo {
namespace {

TEST(InstanciaUnica, NombreYRutaDelObjeto) {
  struct Caso {
    const char* identificador;
    const char* nombre;
    const char* ruta;
  };
  constexpr Caso kCasos[] = {
      {"online.serversvurmo.vurmosync", "online.serversvurmo.vurmosync.SingleInstance",
       "/online/serversvurmo/vurmosync/SingleInstance"},
      {"com.mi-empresa.la-app", "com.mi-empresa.la-app.SingleInstance",
       "/com/mi_empresa/la_app/SingleInstance"},
  };
  for (const auto& c : kCasos) {
    EXPECT_EQ(nombre_instancia_unica(c.identificador), c.nombre);
    // The path is derived from the name, not the identifier: "com.mi-empresa.la-app" gives
    // "/com/mi_empresa/la_app/SingleInstance".
    EXPECT_EQ(ruta_instancia_unica(nombre_instancia_unica(c.identificador)), c.ruta);
  }
}

}  // namespace
}  // namespace vurmo

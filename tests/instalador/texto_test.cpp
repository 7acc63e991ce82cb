#include "instalador/texto.h"

#include <gtest/gtest.h>

namespace vurmo {
namespace {

using namespace std::string_literals;

TEST(Utf8ConReemplazo, UnReemplazoPorCadaTramoMalFormado) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string entrada;
    std::string salida;
  } casos[] = {
      {"ñandú \xF0\x9F\x98\x80", "ñandú \xF0\x9F\x98\x80"},
      {"a\0b"s, "a\0b"s},
      {"\xFF", r},
      {"\x80\x80", r + r},
      // A sequence cut short is one replacement, whatever its length.
      {"a\xF0\x9F\x98z", "a" + r + "z"},
      {"\xE2\x82", r},
      // Overlong forms, surrogates and values above U+10FFFF: each byte.
      {"\xC0\xAF", r + r},
      {"\xE0\x80\xAF", r + r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.entrada);
    EXPECT_EQ(utf8_con_reemplazo(c.entrada), c.salida);
  }
}

TEST(MinusculasAscii, SoloLetrasAscii) { EXPECT_EQ(minusculas_ascii("ÁBC-Ñz/JAVA.EXE"), "Ábc-Ñz/java.exe"); }

}  // namespace
}  // namespace vurmo

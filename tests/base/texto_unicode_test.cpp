#include "base/texto_unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vurmo {
namespace {

TEST(TextoUnicode, Utf8ValidoYReemplazos) {
  struct Caso {
    std::string bytes;
    bool valido;
    std::string reemplazado;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Caso casos[] = {
      {"", true, ""},
      {"ñandú €𝄞", true, "ñandú €𝄞"},
      {"a\xFF" "b", false, "a" + r + "b"},
      {"\xC0\xAF", false, r + r},                    // overlong
      {"\xED\xA0\x80", false, r + r + r},            // surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},    // above U+10FFFF
      {"\xE2\x82" "x", false, r + "x"},              // truncated: one replacement
      {"\xF0\x9F\x98", false, r},                    // truncated at the end
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(es_utf8(c.bytes), c.valido);
    EXPECT_EQ(utf8_con_reemplazo(c.bytes), c.reemplazado);
  }
}

TEST(TextoUnicode, BlancosUnicode) {
  // U+00A0, U+2003 and U+3000 are white space; U+FEFF is not.
  EXPECT_EQ(recortar("\xC2\xA0 \t a b\xE2\x80\x83\r\n\xE3\x80\x80"), "a b");
  EXPECT_EQ(recortar("\xEF\xBB\xBF" "a "), "\xEF\xBB\xBF" "a");
  EXPECT_EQ(recortar(" \n "), "");
  EXPECT_EQ(recortar_inicio("  a  "), "a  ");
  EXPECT_EQ(dividir_en_blancos("  Intel(R)\t\tCore(TM)\xC2\xA0i7  "),
            (std::vector<std::string_view>{"Intel(R)", "Core(TM)", "i7"}));
  EXPECT_TRUE(dividir_en_blancos(" \t ").empty());
}

TEST(TextoUnicode, DividirConservaPiezasVacias) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(dividir("a,,b,", ','), (V{"a", "", "b", ""}));
  EXPECT_EQ(dividir("", ','), (V{""}));
  EXPECT_EQ(dividir("abc", ','), (V{"abc"}));
}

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

TEST(ValorHex, DigitosDeAmbasCajasYNadaMas) {
  const std::string_view minusculas = "0123456789abcdef", mayusculas = "0123456789ABCDEF";
  for (int v = 0; v < 16; ++v) {
    EXPECT_EQ(valor_hex(minusculas[v]), v) << minusculas[v];
    EXPECT_EQ(valor_hex(mayusculas[v]), v) << mayusculas[v];
  }
  // The neighbours of each range, and other ASCII.
  for (char c : std::string_view("/:`g@G\0 %x-", 11)) EXPECT_EQ(valor_hex(c), -1) << int{c};
  // Bytes above 0x7F, as char and as unsigned char: 0xE1 is 'a' with its top
  // bit set, 0xC1 is 'A', 0xB0 is '0'.
  for (int b : {0xE1, 0xC1, 0xB0, 0xFF}) {
    EXPECT_EQ(valor_hex(static_cast<char>(b)), -1) << b;
    EXPECT_EQ(valor_hex(b), -1) << b;
  }
  int digitos = 0;
  for (int c = -128; c < 256; ++c) digitos += valor_hex(c) >= 0;
  EXPECT_EQ(digitos, 22);
}

TEST(MinusculasAscii, SoloLetrasAscii) { EXPECT_EQ(minusculas_ascii("ÁBC-Ñz/JAVA.EXE"), "Ábc-Ñz/java.exe"); }

}  // namespace
}  // namespace vurmo

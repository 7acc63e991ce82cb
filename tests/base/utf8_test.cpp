#include "base/texto_unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace vurmo {
namespace {

struct CasoUtf8 {
  const char* nombre;
  std::string bytes;
  bool valido;
};

TEST(Utf8, BienFormadoEstricto) {
  const CasoUtf8 casos[] = {
      {"empty", "", true},
      {"ascii with NUL", std::string("a\0b", 3), true},
      {"two bytes", "\xC3\xA1", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"byte-order mark", "\xEF\xBB\xBFx", true},
      {"last before surrogates U+D7FF", "\xED\x9F\xBF", true},
      {"first after surrogates U+E000", "\xEE\x80\x80", true},
      {"highest U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"lone 0xFF", "\xFF", false},
      {"0xFE", "\xFE", false},
      {"lone continuation", "\x80", false},
      {"overlong two bytes C0", "\xC0\x80", false},
      {"overlong two bytes C1", "\xC1\xBF", false},
      {"overlong three bytes", "\xE0\x80\x80", false},
      {"overlong three bytes upper edge", "\xE0\x9F\xBF", false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
      {"surrogate U+D800", "\xED\xA0\x80", false},
      {"surrogate U+DFFF", "\xED\xBF\xBF", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead F5", "\xF5\x80\x80\x80", false},
      {"truncated two bytes", "a\xC3", false},
      {"truncated three bytes", "\xE2\x82", false},
      {"truncated four bytes", "\xF0\x9F\x98", false},
      {"continuation replaced by ascii", "\xE2\x41\xAC", false},
      {"bad third byte", "\xE2\x82\x41", false},
      {"bad fourth byte", "\xF0\x9F\x98\x41", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(es_utf8(c.bytes), c.valido);
  }
}

}  // namespace
}  // namespace vurmo

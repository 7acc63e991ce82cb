/*
 * Checks `leer_valor`, which reads a JSON document of any shape into an `nlohmann::json`, without
 * a target type. Values must match the expected trees and keep their numeric kind. Failures must
 * equal `Fallo::formato` with the same messages as the typed strict reader.
 */
#include <gtest/gtest.h>

#include "base/json_estricto.h"

namespace vurmo::json {
namespace {

TEST(LeerValor, CualquierFormaDeDocumento) {
  // Expected trees use nlohmann brace syntax; objects compare by content, so member order in the
  // text does not matter.
  const std::pair<const char*, nlohmann::json> casos[] = {
      {R"({"b": {"z": 1, "a": [true, null]}, "a": "ñ"})",
       {{"a", "ñ"}, {"b", {{"a", {true, nullptr}}, {"z", 1}}}}},
      {" [1, -2, 1.5]\n", {1, -2, 1.5}},
      {R"("texto")", "texto"},
      {"null", nullptr},
      // A key given twice keeps its later value.
      {R"({"a": 1, "a": 2})", {{"a", 2}}},
  };
  for (const auto& [texto, esperado] : casos) {
    SCOPED_TRACE(texto);
    const auto r = leer_valor(texto);
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(*r, esperado);
  }
  // Numbers keep their kind: unsigned, signed or floating.
  const auto numeros = leer_valor("[18446744073709551615, -9223372036854775808, 18446744073709551616, 1e2]");
  ASSERT_TRUE(numeros.ok()) << numeros.fallo();
  EXPECT_TRUE((*numeros)[0].is_number_unsigned());
  EXPECT_EQ((*numeros)[0].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_TRUE((*numeros)[1].is_number_integer() && !(*numeros)[1].is_number_unsigned());
  EXPECT_EQ((*numeros)[1].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE((*numeros)[2].is_number_float());
  EXPECT_TRUE((*numeros)[3].is_number_float());
  // Members come out sorted by key bytes, capitals first.
  EXPECT_EQ(leer_valor(R"({"b": 1, "B": 2, "a": 3})")->dump(), R"({"B":2,"a":3,"b":1})");
}

TEST(LeerValor, RechazaComoElLectorEstricto) {
  // Unlike lenient readers, this one refuses a byte order mark, trailing commas and `//` comments.
  // Two hundred brackets stop at column 128, the same limit as typed reading.
  const std::pair<std::string, std::string> casos[] = {
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\": 1 // no\n}", "expected `,` or `}` at line 1 column 9"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"1e400", "number out of range at line 1 column 5"},
      {std::string(200, '['), "recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& [texto, error] : casos) {
    SCOPED_TRACE(texto);
    const auto r = leer_valor(texto);
    ASSERT_FALSE(r.ok());
    // Comparing whole Fallo values checks the type and the message together.
    EXPECT_EQ(r.fallo(), Fallo::formato(error));
  }
}

}  // namespace
}  // namespace vurmo::json

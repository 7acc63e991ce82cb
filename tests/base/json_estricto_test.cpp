/*
 * Runs JSON texts through the strict reader and checks the exact failure message, so every table
 * row pins both the wording and the line and column. Each test record declares its members in a
 * `leer_json` overload that hands `Lector::registro` a record name and a member list: `campo`
 * members must appear, `con_defecto` members keep their initial value when absent.
 * `json::leer_como<T>` drives reading through those overloads, and `error_de` turns a result into
 * "OK" or the Formato message. One test instead gives `json::leer_documento` a callback that reads
 * the record itself.
 */
#include "base/json_estricto.h"

#include <gtest/gtest.h>

#include <string>

namespace vurmo {
namespace {

// Small records that exercise the reader the way the program's records do.
struct Punto {
  // Required: `{}` fails with "missing field `x`", and null is refused as a u32.
  std::uint32_t x = 0;
  // Optional: an explicit null is accepted, but a number is refused as "expected a string".
  std::optional<std::string> nombre;
  // Has a default, so it may be left out, but an explicit null is still refused as "expected a
  // sequence".
  std::vector<std::string> etiquetas;
  // When the key is absent the 7 stays, as the last check of `Registros` shows.
  std::uint64_t grande = 7;
  // Defaulted equality lets EXPECT_EQ compare a whole decoded record.
  bool operator==(const Punto&) const = default;
};

// The name given to `registro` appears in messages such as "expected struct Punto".
void leer_json(json::Lector& l, Punto& p) {
  l.registro("Punto", {json::campo("x", p.x), json::campo("nombre", p.nombre),
                       json::con_defecto("etiquetas", p.etiquetas), json::con_defecto("grande", p.grande)});
}

// Wraps a Punto, so errors inside the inner record are placed within the outer text; `extra` is a
// map, where a repeated key is allowed.
struct Envoltorio {
  Punto punto;
  std::map<std::string, std::string> extra;
  bool operator==(const Envoltorio&) const = default;
};

void leer_json(json::Lector& l, Envoltorio& e) {
  // `extra` may be left out; `punto` may not, so its absence is reported at the outer closing
  // brace.
  l.registro("Envoltorio", {json::campo("punto", e.punto), json::con_defecto("extra", e.extra)});
}

// A record that also accepts the array form.
struct Par {
  std::string a;
  std::uint32_t b = 5;
  bool operator==(const Par&) const = default;
};

void leer_json(json::Lector& l, Par& p) {
  // With the list form, elements fill members in declared order: `["v"]` gives {"v", 5} because
  // `b` keeps its default, and the object form stays valid.
  l.registro("Par", {json::campo("a", p.a), json::con_defecto("b", p.b)}, /*admite_lista=*/true);
}

// Any depth of nested arrays.
struct Arbol {
  // Each level is an array of Arbol, so n nested brackets build a tree n levels deep, which the
  // nesting limit test relies on.
  std::vector<Arbol> hijos;
};

// Recurses through the vector reader, one level per nested array.
void leer_json(json::Lector& l, Arbol& a) { leer_json(l, a.hijos); }

// Overload for the `Resultado<void>` that `leer_documento` returns; besides giving the message, it
// fails the test if the failure is not of type Formato.
std::string error_de(const Resultado<void>& r) {
  if (r.ok()) return "OK";
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Formato);
  return r.fallo().argumento();
}

// Same for results carrying a value, as from `leer_como`.
template <class T>
std::string error_de(const Resultado<T>& r) {
  if (r.ok()) return "OK";
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Formato);
  return r.fallo().argumento();
}

struct Caso {
  const char* json;
  const char* esperado;
};

// Syntax and scalar type errors, with the reader's exact words and positions:
// syntax errors point at the offending byte (or right after the last byte
// read), type errors right after a scalar and at the opening bracket of a
// container.
TEST(JsonEstricto, SintaxisYTiposEnUnaListaDeTextos) {
  const Caso casos[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[\"a\"", "EOF while parsing a list at line 1 column 4"},
      {"[\"a\",", "EOF while parsing a value at line 1 column 5"},
      {"[\"a\",]", "trailing comma at line 1 column 6"},
      {"[\"a\" \"b\"]", "expected `,` or `]` at line 1 column 6"},
      {"[\"a\"}", "expected `,` or `]` at line 1 column 5"},
      {"[,\"a\"]", "expected value at line 1 column 2"},
      {"[\"a\"] x", "trailing characters at line 1 column 7"},
      {"[\"a\"]\n\n  x", "trailing characters at line 3 column 3"},
      {"[nul]", "expected ident at line 1 column 5"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"[\"\\q\"]", "invalid escape at line 1 column 4"},
      {"[\"\\u12\"]", "invalid escape at line 1 column 7"},
      {"[\"\\u00zz\"]", "invalid escape at line 1 column 7"},
      {"[\"\\u12", "EOF while parsing a string at line 1 column 6"},
      {"[\"abc", "EOF while parsing a string at line 1 column 5"},
      {"[\"\\udc00\"]", "lone leading surrogate in hex escape at line 1 column 8"},
      {"[\"\\ud800\"]", "unexpected end of hex escape at line 1 column 9"},
      {"[\"\\ud800\\n\"]", "unexpected end of hex escape at line 1 column 10"},
      {"[\"\\ud800\\ud800\"]", "lone leading surrogate in hex escape at line 1 column 14"},
      {"[\"a\nb\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"[\"a\x01\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"[\"\xff\"]", "invalid unicode code point at line 1 column 4"},
      {"[\"\xc3(\"]", "invalid unicode code point at line 1 column 5"},
      {"[\"\xed\xa0\x80\"]", "invalid unicode code point at line 1 column 6"},
      {"\xef\xbb\xbf[\"a\"]", "expected value at line 1 column 1"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[1.x]", "invalid number at line 1 column 4"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[1e]", "invalid number at line 1 column 4"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"{\"a\":1}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"[1]", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {"[-7]", "invalid type: integer `-7`, expected a string at line 1 column 3"},
      {"[true]", "invalid type: boolean `true`, expected a string at line 1 column 5"},
      {"[null]", "invalid type: null, expected a string at line 1 column 5"},
      {"[ []]", "invalid type: sequence, expected a string at line 1 column 2"},
      {"[{}]", "invalid type: map, expected a string at line 1 column 1"},
      {"\r\n\t [\"a\\\"b\\\\c\\n\\t\\u0007\", \"\\ud83d\\ude00\"] \n", "OK"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.json);
    // SCOPED_TRACE prints the failing input next to any mismatch.
    EXPECT_EQ(error_de(json::leer_como<std::vector<std::string>>(c.json)), c.esperado);
  }
}

TEST(JsonEstricto, TextosDecodificados) {
  // `\/` decodes to a plain slash, and the surrogate pair becomes one four-byte UTF-8 sequence
  // rather than two three-byte halves.
  auto r = json::leer_como<std::vector<std::string>>(R"(["a\"b\\c\/\n\t\u00e9\ud83d\ude00", "ñ"])");
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(*r, (std::vector<std::string>{"a\"b\\c/\n\t\xc3\xa9\xf0\x9f\x98\x80", "\xc3\xb1"}));
}

// The found value as the messages show it: integers as written, floats in
// their shortest form, strings quoted with escapes.
TEST(JsonEstricto, EnterosFueraDeRangoYComoSeMuestraLoEncontrado) {
  // 4294967295 is the largest u32 and passes; 4294967296 is an integer out of range ("invalid
  // value"), while anything written with a fraction or exponent is the wrong kind ("invalid
  // type"). "-0" is reported as floating point -0.0. 18446744073709551616 exceeds u64 and is shown
  // as a float. 1e-400 becomes 0.0, whereas 1e400 fails as out of range.
  const Caso u32[] = {
      {"4294967295", "OK"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"-9223372036854775808",
       "invalid value: integer `-9223372036854775808`, expected u32 at line 1 column 20"},
      {"1.5", "invalid type: floating point `1.5`, expected u32 at line 1 column 3"},
      {"-0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
      {"3e3", "invalid type: floating point `3000.0`, expected u32 at line 1 column 3"},
      {"1E-7", "invalid type: floating point `1e-7`, expected u32 at line 1 column 4"},
      {"0.0001", "invalid type: floating point `0.0001`, expected u32 at line 1 column 6"},
      {"1e20", "invalid type: floating point `1e20`, expected u32 at line 1 column 4"},
      {"18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected u32 at line 1 column 20"},
      {"1e-400", "invalid type: floating point `0.0`, expected u32 at line 1 column 6"},
      {"\"4\"", "invalid type: string \"4\", expected u32 at line 1 column 3"},
      {"\"a\\\"b\\n\\u0000\\u00ad\xc3\xa9\"",
       "invalid type: string \"a\\\"b\\n\\0\\u{ad}\xc3\xa9\", expected u32 at line 1 column 22"},
      {"false", "invalid type: boolean `false`, expected u32 at line 1 column 5"},
      {" [1]", "invalid type: sequence, expected u32 at line 1 column 1"},
  };
  for (const auto& c : u32) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(error_de(json::leer_como<std::uint32_t>(c.json)), c.esperado);
  }
  // The u64 maximum is read exactly; the same reader refuses a negative.
  EXPECT_EQ(*json::leer_como<std::uint64_t>("18446744073709551615"), 18446744073709551615u);
  EXPECT_EQ(error_de(json::leer_como<std::uint64_t>("-5")),
            "invalid value: integer `-5`, expected u64 at line 1 column 2");
  // A boolean does not accept 1 in place of true.
  EXPECT_EQ(error_de(json::leer_como<bool>("1")),
            "invalid type: integer `1`, expected a boolean at line 1 column 1");
  EXPECT_EQ(error_de(json::leer_como<std::map<std::string, bool>>("[]")),
            "invalid type: sequence, expected a map at line 1 column 0");
}

// Member rules of a record: any order, unknown keys skipped at any depth,
// defaults and optional members, a repeated or missing member refused.
TEST(JsonEstricto, Registros) {
  const Caso casos[] = {
      {R"({"nombre": null, "x": 3})", "OK"},
      {R"({"x": 3, "otro": {"a": [1, 2.5e-3, {"b": null}], "c": "\u00e9"}, "otro": 1})", "OK"},
      {R"({"x": 3, "X": "no es x"})", "OK"},
      {"{}", "missing field `x` at line 1 column 2"},
      {"{\n  \"nombre\": \"n\"\n}", "missing field `x` at line 3 column 1"},
      {R"({"x": 1, "x": 2})", "duplicate field `x` at line 1 column 12"},
      {"{\"x\": 1, \"x\"  \n  : 2}", "duplicate field `x` at line 2 column 2"},
      {R"({"x": 1, "\u0078": 2})", "duplicate field `x` at line 1 column 17"},
      {R"({"x": null})", "invalid type: null, expected u32 at line 1 column 10"},
      {R"({"x": 1, "grande": null})", "invalid type: null, expected u64 at line 1 column 23"},
      {R"({"x": 1, "etiquetas": null})", "invalid type: null, expected a sequence at line 1 column 26"},
      {R"({"x": 1, "nombre": 5})", "invalid type: integer `5`, expected a string at line 1 column 20"},
      {R"({"x": 1, "etiquetas": ["a", 2]})",
       "invalid type: integer `2`, expected a string at line 1 column 29"},
      {R"({"x": 1, "otro": [1,]})", "expected value at line 1 column 21"},
      {R"({"x": 1, "otro": {"a" 1}})", "expected `:` at line 1 column 23"},
      {R"({"x": 1, "otro": {1: 1}})", "key must be a string at line 1 column 19"},
      {R"({"x": 1,})", "trailing comma at line 1 column 9"},
      {R"({"x": 1 "y": 2})", "expected `,` or `}` at line 1 column 9"},
      {R"({"x" 1})", "expected `:` at line 1 column 6"},
      {R"({5: 1})", "key must be a string at line 1 column 2"},
      {R"({"x": 1)", "EOF while parsing an object at line 1 column 7"},
      {R"("punto")", "invalid type: string \"punto\", expected struct Punto at line 1 column 7"},
      // Records take the array form only where they ask for it.
      {R"([1])", "invalid type: sequence, expected struct Punto at line 1 column 0"},
      {R"({"x": 1} {})", "trailing characters at line 1 column 10"},
      // Text after an otherwise complete root record is reported before its missing fields.
      {R"({} x)", "trailing characters at line 1 column 4"},
      {R"({} )", "missing field `x` at line 1 column 2"},
      {R"({"x": "1", "x": 2})", "invalid type: string \"1\", expected u32 at line 1 column 9"},
      {R"({"x": 1, "x": "2"})", "duplicate field `x` at line 1 column 12"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(error_de(json::leer_como<Punto>(c.json)), c.esperado);
  }
  // Members in scrambled order, the u32 maximum, repeated tags kept in their order, and `grande`
  // absent so it stays 7.
  auto p = json::leer_como<Punto>(R"({"etiquetas": ["b", "a", "b"], "nombre": "n", "x": 4294967295})");
  ASSERT_TRUE(p.ok()) << p.fallo();
  EXPECT_EQ(*p, (Punto{4294967295u, "n", {"b", "a", "b"}, 7}));
}

TEST(JsonEstricto, RegistrosAnidadosYMapas) {
  const Caso casos[] = {
      {R"({"punto": {"x": 1}, "extra": {"a": "1", "a": "2"}})", "OK"},
      {"{\"punto\": {\n  \"nombre\": \"n\"}}", "missing field `x` at line 2 column 16"},
      {R"({"extra": {}})", "missing field `punto` at line 1 column 13"},
      {R"({"punto": {"x": 1, "x": 1}})", "duplicate field `x` at line 1 column 22"},
      {R"({"punto": {"x": 1}, "extra": {"a": 1}})",
       "invalid type: integer `1`, expected a string at line 1 column 36"},
      {R"({"punto": {"x": 1}, "extra": {"a": "1",}})", "trailing comma at line 1 column 40"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(error_de(json::leer_como<Envoltorio>(c.json)), c.esperado);
  }
  // In a map (not a record) a repeated key keeps its later value.
  EXPECT_EQ(
      json::leer_como<Envoltorio>(R"({"punto": {"x": 1}, "extra": {"a": "1", "b": "3", "a": "2"}})")->extra,
      (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
}

TEST(JsonEstricto, FormaDeLista) {
  // An empty list fails as "invalid length 0". A third element fails as trailing characters at
  // column 10, the byte of that extra element.
  const Caso casos[] = {
      {R"(["v"])", "OK"},
      {R"(["v", 9])", "OK"},
      {"[]", "invalid length 0, expected struct Par with 2 elements at line 1 column 2"},
      {R"(["v", 9, 1])", "trailing characters at line 1 column 10"},
      {R"(["v", 9,])", "trailing comma at line 1 column 9"},
      {R"([1])", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {R"({"a": "v", "b": 9})", "OK"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(error_de(json::leer_como<Par>(c.json)), c.esperado);
  }
  EXPECT_EQ(*json::leer_como<Par>(R"(["v"])"), (Par{"v", 5}));
  EXPECT_EQ(*json::leer_como<Par>(R"(["v", 9])"), (Par{"v", 9}));
}

// Nesting is limited where values are built (so hostile input cannot exhaust
// the stack) and free where they are skipped, which needs no recursion.
TEST(JsonEstricto, LimiteDeAnidamiento) {
  // Builds n opening brackets and then n closing ones, for n levels of nesting.
  const auto anidado = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_EQ(error_de(json::leer_como<Arbol>(anidado(127))), "OK");
  // The 128th opening bracket, column 128, is the first that exceeds the limit.
  EXPECT_EQ(error_de(json::leer_como<Arbol>(anidado(128))), "recursion limit exceeded at line 1 column 128");
  // The prefix `[[],[[]],` is 9 bytes and already one level deep, so 127 more brackets reach level
  // 128 at column 9 + 127 = 136. Depth is counted on the current path, not in total.
  EXPECT_EQ(error_de(json::leer_como<Arbol>("[[],[[]]," + anidado(127) + "]")),
            "recursion limit exceeded at line 1 column 136");
  // A 100000-deep value under an unknown key is skipped without hitting the limit.
  EXPECT_EQ(error_de(json::leer_como<Punto>("{\"x\": 1, \"profundo\": " + anidado(100000) + "}")), "OK");
}

// A string that is skipped is checked for its syntax only.
TEST(JsonEstricto, TextoIgnoradoNoSeValida) {
  // The skipped text holds an invalid byte and a lone surrogate escape, neither of which is
  // checked.
  EXPECT_EQ(error_de(json::leer_como<Punto>("{\"x\": 1, \"otro\": \"\xff\\ud800\"}")), "OK");
  EXPECT_EQ(error_de(json::leer_como<Punto>("{\"x\": 1, \"otro\": \"a\nb\"}")),
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 19");
}

TEST(JsonEstricto, ErrorPropioSeSituaAlFinalDelValor) {
  struct Positivo {
    std::uint32_t n = 0;
  };
  auto r = json::leer_documento("{\"n\": 0}", [](json::Lector& l) {
    Positivo p;
    // Builds a `Campo` directly: a key, a flag and a reader callback that gets the Lector and may
    // call `error_propio`.
    l.registro("Positivo", {json::Campo{"n", true, [&p](json::Lector& e) {
                                          p.n = e.u32();
                                          if (p.n == 0) e.error_propio("cero no vale");
                                        }}});
  });
  // The document is 8 bytes and the 0 is byte 7, so column 8 places the custom error at the
  // closing brace rather than at the number.
  EXPECT_EQ(error_de(r), "cero no vale at line 1 column 8");
}

}  // namespace
}  // namespace vurmo

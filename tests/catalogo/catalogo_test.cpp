/*
 * Tests `leer_catalogo`, which parses catalogue JSON text into a `Catalogo` of profiles and
 * servers. `kBase` is a small valid catalogue, and `con` and `sin` derive each case from it by one
 * textual edit. The positions in the expected messages therefore follow from `kBase`'s layout. The
 * tests cover defaults for omitted fields, ignored and repeated keys, and the exact failure text:
 * the reader's wording plus the line and column where it stopped.
 */
#include "catalogo/catalogo.h"

#include <gtest/gtest.h>

#include <string>

namespace vurmo {
namespace {

constexpr std::string_view kBase = R"({
  "formato": 1,
  "nombre": "Vurmo",
  "perfiles": [
    {
      "id": "survival",
      "nombre": "Survival",
      "pack": "survival/pack.toml",
      "minecraft": "1.20.1",
      "loader": {"tipo": "fabric", "version": "0.15.11"}
    }
  ],
  "servidores": [
    {
      "id": "sv",
      "nombre": "Servidor",
      "direccion": "mc.vurmo.test",
      "variantes": [
        {
          "id": "rendimiento",
          "nombre": "Rendimiento",
          "pack": "sv/r/pack.toml",
          "minecraft": "1.20.1",
          "loader": {"tipo": "fabric", "version": "0.15.11"},
          "ramMB": 4096,
          "ajustes": {"options.txt": {"renderDistance": "8"}}
        }
      ]
    }
  ]
})";

// The base catalogue with its first `antes` replaced by `despues`.
std::string con(std::string_view antes, std::string_view despues) {
  // Only the first occurrence is replaced. A pattern not found fails the test and leaves the text
  // unchanged, so a stale pattern cannot pass unnoticed.
  std::string s(kBase);
  const auto i = s.find(antes);
  EXPECT_NE(i, std::string::npos) << antes;
  if (i != std::string::npos) s.replace(i, antes.size(), despues);
  return s;
}

std::string sin(std::string_view antes) { return con(antes, ""); }

// This text first appears in the profile, so `con` replaces the profile's loader, not the
// variant's.
constexpr std::string_view kLoader = R"("loader": {"tipo": "fabric", "version": "0.15.11"})";
// Only the profile has this pack, so text added after it lands inside the profile.
constexpr std::string_view kPack = R"("pack": "survival/pack.toml",)";

// Fields the profile and server omit take defaults: empty strings, `ramMinimaMB` 4096, no
// `servidor`, no server profiles, no `carpeta` and no `ajustesMods`.
TEST(Catalogo, LeeElCatalogoCompleto) {
  auto r = leer_catalogo(kBase);
  ASSERT_TRUE(r.ok()) << r.fallo();
  const Catalogo& c = *r;
  EXPECT_EQ(c.formato, 1u);
  EXPECT_EQ(c.nombre, "Vurmo");
  EXPECT_EQ(c.anuncio, std::nullopt);
  ASSERT_EQ(c.perfiles.size(), 1u);
  const PerfilCatalogo& p = c.perfiles[0];
  EXPECT_EQ(p.id, "survival");
  EXPECT_EQ(p.descripcion, "");
  EXPECT_EQ(p.loader, (Loader{"fabric", "0.15.11"}));
  EXPECT_EQ(p.ramMinimaMB, 4096u);
  EXPECT_EQ(p.javaArgs, "");
  EXPECT_EQ(p.servidor, std::nullopt);
  ASSERT_EQ(c.servidores.size(), 1u);
  const ServidorCatalogo& s = c.servidores[0];
  EXPECT_EQ(s.direccion, "mc.vurmo.test");
  EXPECT_TRUE(s.perfiles.empty());
  EXPECT_EQ(s.carpeta, std::nullopt);
  ASSERT_EQ(s.variantes.size(), 1u);
  EXPECT_EQ(s.variantes[0].ramMB, 4096u);
  EXPECT_EQ(s.variantes[0].ajustes, (MapaAjustes{{"options.txt", {{"renderDistance", "8"}}}}));
  EXPECT_TRUE(s.variantes[0].ajustesMods.empty());
}

TEST(Catalogo, ValoresPorDefectoYClavesIgnoradas) {
  // Renaming the key makes `servidores` missing, which gives an empty list, and adds an unknown
  // key, which is ignored.
  auto sin_servidores = leer_catalogo(con(",\n  \"servidores\": [", ",\n  \"otraCosa\": ["));
  ASSERT_TRUE(sin_servidores.ok()) << sin_servidores.fallo();
  EXPECT_TRUE(sin_servidores->servidores.empty());

  // Any `formato` that fits is accepted; the value is only stored.
  auto formato_99 = leer_catalogo(con("\"formato\": 1", "\"formato\": 99"));
  ASSERT_TRUE(formato_99.ok()) << formato_99.fallo();
  EXPECT_EQ(formato_99->formato, 99u);

  auto extra = leer_catalogo(
      con("\"formato\": 1,", "\"formato\": 1,\n  \"version\": {\"a\": [1, null, {\"b\": true}]},"));
  ASSERT_TRUE(extra.ok()) << extra.fallo();
  // "Id" differs only in case, so it is an unknown key and the real `id` stays.
  auto extra_perfil = leer_catalogo(con(kPack, std::string(kPack) + " \"version\": 3, \"Id\": \"otro\","));
  ASSERT_TRUE(extra_perfil.ok()) << extra_perfil.fallo();
  EXPECT_EQ(extra_perfil->perfiles[0].id, "survival");

  auto servidor_null = leer_catalogo(con(kPack, std::string(kPack) + " \"servidor\": null,"));
  ASSERT_TRUE(servidor_null.ok()) << servidor_null.fallo();
  EXPECT_EQ(servidor_null->perfiles[0].servidor, std::nullopt);

  // The member order inside `servidor` does not matter. `ServidorMc` takes the name first, then
  // the address.
  auto servidor =
      leer_catalogo(con(kPack, std::string(kPack) + R"( "servidor": {"ip": "mc.test", "nombre": "S"},)"));
  ASSERT_TRUE(servidor.ok()) << servidor.fallo();
  EXPECT_EQ(servidor->perfiles[0].servidor, (ServidorMc{"S", "mc.test"}));

  auto anuncio = leer_catalogo(con("\"formato\": 1,", "\"anuncio\": \"hola\", \"formato\": 1,"));
  ASSERT_TRUE(anuncio.ok()) << anuncio.fallo();
  EXPECT_EQ(anuncio->anuncio, "hola");

  auto carpeta =
      leer_catalogo(con("\"direccion\": \"mc.vurmo.test\",", "\"direccion\": \"d\", \"carpeta\": null,"));
  ASSERT_TRUE(carpeta.ok()) << carpeta.fallo();
  EXPECT_EQ(carpeta->servidores[0].carpeta, std::nullopt);

  // Preset maps are maps, not records: a repeated key keeps its later value.
  auto repetida =
      leer_catalogo(con(R"("renderDistance": "8")", R"("renderDistance": "8", "renderDistance": "12")"));
  ASSERT_TRUE(repetida.ok()) << repetida.fallo();
  EXPECT_EQ(repetida->servidores[0].variantes[0].ajustes.at("options.txt").at("renderDistance"), "12");

  // Whitespace before and after the catalogue is accepted.
  auto espacios = leer_catalogo("\r\n\t " + std::string(kBase) + " \n");
  ASSERT_TRUE(espacios.ok()) << espacios.fallo();
}

struct CasoError {
  const char* nombre;
  std::string json;
  const char* mensaje;
};

// Every failure carries the reader's words and the position where it stopped.
TEST(Catalogo, ErroresConMensajeYPosicion) {
  const std::string ram_minima = "\"minecraft\": \"1.20.1\",\n      \"ramMinimaMB\": ";
  const CasoError casos[] = {
      {"ramMinimaMB null", con("\"minecraft\": \"1.20.1\",\n      ", ram_minima + "null,\n      "),
       "invalid type: null, expected u64 at line 10 column 25"},
      {"ramMinimaMB texto", con("\"minecraft\": \"1.20.1\",\n      ", ram_minima + "\"4096\",\n      "),
       "invalid type: string \"4096\", expected u64 at line 10 column 27"},
      {"sin ramMB", sin("          \"ramMB\": 4096,\n"), "missing field `ramMB` at line 26 column 9"},
      {"ramMB negativo", con("\"ramMB\": 4096", "\"ramMB\": -4096"),
       "invalid value: integer `-4096`, expected u64 at line 25 column 24"},
      {"formato -1", con("\"formato\": 1", "\"formato\": -1"),
       "invalid value: integer `-1`, expected u32 at line 2 column 15"},
      {"formato 1.5", con("\"formato\": 1", "\"formato\": 1.5"),
       "invalid type: floating point `1.5`, expected u32 at line 2 column 16"},
      {"formato sobre u32", con("\"formato\": 1", "\"formato\": 4294967296"),
       "invalid value: integer `4294967296`, expected u32 at line 2 column 23"},
      {"formato texto", con("\"formato\": 1", "\"formato\": \"1\""),
       "invalid type: string \"1\", expected u32 at line 2 column 16"},
      {"preset numérico", con(R"("renderDistance": "8")", R"("renderDistance": 8)"),
       "invalid type: integer `8`, expected a string at line 26 column 57"},
      {"ServidorMc con dos nombre",
       con(kPack, std::string(kPack) +
                      "\n      \"servidor\": {\"nombre\": \"a\", \"ip\": \"b\", \"nombre\": \"c\"},"),
       "duplicate field `nombre` at line 9 column 53"},
      {"id repetido", con("\"id\": \"survival\",", "\"id\": \"survival\",\n      \"id\": \"otro\","),
       "duplicate field `id` at line 7 column 10"},
      // The object's missing member is met before the text after it.
      {"objeto vacío y más", "{}x", "trailing characters at line 1 column 3"},
      {"objeto vacío solo", "{} ", "missing field `formato` at line 1 column 2"},
      {"registro interior incompleto y más", "{\"formato\":1,\"nombre\":\"n\",\"perfiles\":[{}]}x", "missing field `id` at line 1 column 40"},
      {"objeto vacío", "{}", "missing field `formato` at line 1 column 2"},
      {"catálogo y más", std::string(kBase) + "x", "trailing characters at line 31 column 2"},
      {"segundo valor", std::string(kBase) + "\n{}", "trailing characters at line 32 column 1"},
      {"sin perfiles", R"({"formato": 1, "nombre": "x"})", "missing field `perfiles` at line 1 column 29"},
      {"perfiles objeto", R"({"formato": 1, "nombre": "x", "perfiles": {}})",
       "invalid type: map, expected a sequence at line 1 column 42"},
      {"perfiles null", R"({"formato": 1, "nombre": "x", "perfiles": null})",
       "invalid type: null, expected a sequence at line 1 column 46"},
      {"servidores null", R"({"formato": 1, "nombre": "x", "perfiles": [], "servidores": null})",
       "invalid type: null, expected a sequence at line 1 column 64"},
      {"loader texto", con(kLoader, R"("loader": "fabric")"),
       "invalid type: string \"fabric\", expected struct Loader at line 10 column 24"},
      {"loader lista", con(kLoader, R"("loader": ["fabric", "0.15.11"])"),
       "invalid type: sequence, expected struct Loader at line 10 column 16"},
      {"falta tipo", con(kLoader, R"("loader": {"version": "0.15.11"})"),
       "missing field `tipo` at line 10 column 38"},
      {"anuncio número", con("\"formato\": 1,", "\"formato\": 1,\n  \"anuncio\": 5,"),
       "invalid type: integer `5`, expected a string at line 3 column 14"},
      {"raíz null", "null", "invalid type: null, expected struct Catalogo at line 1 column 4"},
      {"marca de orden", "\xef\xbb\xbf" + std::string(kBase), "expected value at line 1 column 1"},
      {"texto cortado", std::string(kBase.substr(0, 200)), "EOF while parsing a string at line 10 column 22"},
      {"coma final", con(kLoader, std::string(kLoader) + ","), "trailing comma at line 11 column 5"},
      {"nombre no UTF-8", con("\"Vurmo\"", "\"Vur\xffmo\""),
       "invalid unicode code point at line 3 column 20"},
      {"clave no texto", R"({"formato": 1, 2: 3})", "key must be a string at line 1 column 16"},
  };
  // The whole failure must match, both its kind (`formato`) and its text.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = leer_catalogo(c.json);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo(), Fallo::formato(c.mensaje));
  }
}

}  // namespace
}  // namespace vurmo

/*
 * Tests how catalogue servers and plain profiles become the launcher's local records, and how one
 * record is loaded with its pack's file plan from a signed loopback server. `perfiles_locales`
 * picks each server record's id, reads the installed variant from the game folder's estado.json
 * and picks the chosen variant. The table in `Reglas` checks one rule per case, and `resumir`
 * reduces each record to the fields those rules touch. `servidor_de_perfil` and the `clonar_*`
 * copies are checked on their own. The `CargarPerfil` fixture serves a signed catalogue and packs,
 * and `cargar_perfil` turns a record into its resolved, sorted file list.
 */
#include "instalador/perfiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/digestos.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/firmante.h"
#include "soporte/servidor_prueba.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::Firmante;
using prueba::ServidorPrueba;

// ---- Catalogue records for the cases ----

VarianteCatalogo variante(std::string id, std::string pack) {
  VarianteCatalogo v;
  // The name is built from `id` before `id` is moved into the record; swapping these two lines
  // would read a moved-from string.
  v.nombre = "Variante " + id;
  v.id = std::move(id);
  v.pack = std::move(pack);
  return v;
}

// The default variants of `servidor`; a plain profile whose pack is "sv/c.toml" matches
// `kCalidad`, which is how the installed-variant cases find one.
const VarianteCatalogo kRendimiento = variante("rendimiento", "sv/r.toml");
const VarianteCatalogo kCalidad = variante("calidad", "sv/c.toml");

ServidorCatalogo servidor(std::string id, std::optional<std::string> carpeta,
                          std::vector<std::string> perfiles,
                          std::vector<VarianteCatalogo> variantes = {kRendimiento, kCalidad}) {
  ServidorCatalogo s;
  // `id` is moved into the record first, so the name and address below read `s.id`: "s" gives
  // "Servidor s" and "s.vurmo.test".
  s.id = std::move(id);
  s.nombre = "Servidor " + s.id;
  s.direccion = s.id + ".vurmo.test";
  s.carpeta = std::move(carpeta);
  s.perfiles = std::move(perfiles);
  s.variantes = std::move(variantes);
  return s;
}

// The default pack "plano.toml" matches neither variant's pack, so a profile built without one
// never marks a variant as installed.
PerfilCatalogo perfil(std::string id, std::string pack = "plano.toml") {
  PerfilCatalogo p;
  p.nombre = "Perfil " + id;
  p.id = std::move(id);
  p.pack = std::move(pack);
  return p;
}

// estado.json texts.
constexpr const char* kConArchivos = R"({"perfil": "a", "archivos": {"mods/x.jar": "sha1:00"}})";
// Lists no file, so a profile's pack cannot mark a variant as installed; `kConArchivos` lists one.
constexpr const char* kSinArchivos = R"({"perfil": "a", "archivos": {}})";
// For "vieja" this gives {"perfil": "a", "archivos": {}, "variante": "vieja"}: a state that names
// its variant outright.
std::string estado_con_variante(std::string_view id) {
  return R"({"perfil": "a", "archivos": {}, "variante": ")" + std::string(id) + "\"}";
}

// What one record must be: a plain profile (no `elegida`) or a server record.
struct Esperado {
  std::string id;
  // Set only for server records; a plain profile compares with both optionals empty.
  std::optional<std::string> elegida{};
  std::optional<std::string> instalada{};
  bool operator==(const Esperado&) const = default;
};

// GoogleTest calls this to print a failing record; an empty `instalada` prints as "-".
void PrintTo(const Esperado& e, std::ostream* os) {
  *os << e.id;
  if (e.elegida) *os << " elegida=" << *e.elegida << " instalada=" << e.instalada.value_or("-");
}

// Keeps the record id and, for a server record only, the chosen variant's id and the installed
// one, so each table row states only what its rule decides.
std::vector<Esperado> resumir(const std::vector<PerfilLocal>& lista) {
  std::vector<Esperado> r;
  for (const PerfilLocal& p : lista) {
    Esperado e{.id = p.perfil.id};
    if (p.servidor_variantes) {
      e.elegida = p.servidor_variantes->elegida.id;
      e.instalada = p.servidor_variantes->instalada;
    }
    r.push_back(e);
  }
  return r;
}

TEST(PerfilesLocales, Reglas) {
  struct Caso {
    const char* nombre;
    std::vector<ServidorCatalogo> servidores;
    std::vector<PerfilCatalogo> perfiles;
    // Each text is written to vurmosync/<id>/.vurmosync/estado.json under the case's own temporary
    // Minecraft folder.
    std::map<std::string, std::string> estados;   // record id → estado.json text
    std::map<std::string, std::string> elegidas;  // settings' `variantes`
    std::string recomendada;
    std::vector<Esperado> esperado;
  };
  // Expected lists show the order: server records in catalogue order, then the plain profiles in
  // catalogue order, minus those whose id a server record took. A listed profile id such as "x" is
  // not taken; only an equal record id takes it. A server without variants gives no record and
  // takes no id. When the deciding source names a variant the server does not offer, the first
  // variant is chosen, as "vieja" shows.
  const Caso casos[] = {
      // Record ids; server records first, the plain profiles they took are
      // not listed again.
      {"id de carpeta",
       {servidor("s", "a", {"x"})},
       {perfil("b"), perfil("a"), perfil("x")},
       {},
       {},
       "rendimiento",
       {{"a", "rendimiento"}, {"b"}, {"x"}}},
      {"id del primer perfil",
       {servidor("s", std::nullopt, {"x", "y"})},
       {perfil("y"), perfil("x")},
       {},
       {},
       "rendimiento",
       {{"x", "rendimiento"}, {"y"}}},
      {"id del servidor",
       {servidor("s", std::nullopt, {})},
       {perfil("s")},
       {},
       {},
       "calidad",
       {{"s", "calidad"}}},
      {"servidor sin variantes no toma su id",
       {servidor("s", "a", {}, {}), servidor("t", "b", {})},
       {perfil("a"), perfil("b")},
       {},
       {},
       "rendimiento",
       {{"b", "rendimiento"}, {"a"}}},
      {"dos servidores con el mismo id",
       {servidor("s", "a", {}), servidor("t", "a", {})},
       {perfil("a")},
       {},
       {{"a", "calidad"}},
       "rendimiento",
       {{"a", "calidad"}, {"a", "calidad"}}},

      // Installed variant, one rule each.
      {"instalada: la del estado aunque ya no exista",
       {servidor("s", "a", {})},
       {},
       {{"a", estado_con_variante("vieja")}},
       {},
       "calidad",
       {{"a", "rendimiento", "vieja"}}},
      {"instalada: ninguna sin archivos registrados",
       {servidor("s", "a", {})},
       {perfil("a", "sv/c.toml")},
       {{"a", kSinArchivos}},
       {},
       "calidad",
       {{"a", "calidad"}}},
      {"instalada: ninguna sin perfil con el mismo id",
       {servidor("s", "a", {})},
       {perfil("b", "sv/c.toml")},
       {{"a", kConArchivos}},
       {},
       "rendimiento",
       {{"a", "rendimiento"}, {"b"}}},
      {"instalada: la variante con el pack del perfil",
       {servidor("s", "a", {})},
       {perfil("a", "sv/c.toml")},
       {{"a", kConArchivos}},
       {},
       "rendimiento",
       {{"a", "calidad", "calidad"}}},
      {"instalada: ninguna variante con el pack del perfil",
       {servidor("s", "a", {})},
       {perfil("a", "sv/C.toml")},
       {{"a", kConArchivos}},
       {},
       "calidad",
       {{"a", "calidad"}}},
      {"estado dañado",
       {servidor("s", "a", {})},
       {},
       {{"a", R"({"perfil": "a", "perfil": "a", "archivos": {}, "variante": "calidad"})"}},
       {},
       "rendimiento",
       {{"a", "rendimiento"}}},
      {"id que no es un nombre de carpeta: nada instalado",
       {servidor("s", "..", {})},
       {},
       {{"..", estado_con_variante("rendimiento")}},
       {},
       "calidad",
       {{"..", "calidad"}}},

      // Chosen variant: the first source that has a value decides alone.
      {"ajustes ganan a instalada y recomendada",
       {servidor("s", "a", {})},
       {},
       {{"a", estado_con_variante("rendimiento")}},
       {{"a", "calidad"}},
       "rendimiento",
       {{"a", "calidad", "rendimiento"}}},
      {"ajustes con variante quitada: la primera",
       {servidor("s", "a", {})},
       {},
       {{"a", estado_con_variante("calidad")}},
       {{"a", "vieja"}},
       "calidad",
       {{"a", "rendimiento", "calidad"}}},
      {"ajustes de otro id no cuentan",
       {servidor("s", "a", {"b"})},
       {},
       {{"a", estado_con_variante("calidad")}},
       {{"b", "rendimiento"}, {"s", "rendimiento"}},
       "rendimiento",
       {{"a", "calidad", "calidad"}}},
      {"instalada gana a la recomendada",
       {servidor("s", "a", {})},
       {},
       {{"a", estado_con_variante("rendimiento")}},
       {},
       "calidad",
       {{"a", "rendimiento", "rendimiento"}}},
      {"recomendada que el servidor no ofrece: la primera",
       {servidor("s", "a", {}, {variante("ligera", "l.toml"), kRendimiento})},
       {},
       {},
       {},
       "calidad",
       {{"a", "ligera"}}},
  };
  // A fresh temporary folder per case keeps one case's estado.json files from reaching the next.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    CarpetaTemporal minecraft;
    for (const auto& [id, texto] : c.estados) {
      escribir_archivo(minecraft / "vurmosync" / id / ".vurmosync/estado.json", texto);
    }
    Catalogo catalogo;
    catalogo.servidores = c.servidores;
    catalogo.perfiles = c.perfiles;
    Ajustes ajustes;
    // The settings' choices are keyed by record id, so {"s": ...} or {"b": ...} do not reach a
    // record whose id is "a".
    ajustes.variantes = c.elegidas;
    EXPECT_EQ(resumir(perfiles_locales(catalogo, ajustes, minecraft.ruta(), c.recomendada)), c.esperado);
  }
}

TEST(PerfilesLocales, RegistroDeServidor) {
  ServidorCatalogo s = servidor("s", "a", {"a"});
  s.nombre = "Survival";
  s.descripcion = "la del servidor";
  // A reference into `s` before `s` is copied into the catalogue; it is compared at the end with
  // the record's chosen variant.
  VarianteCatalogo& calidad = s.variantes[1];
  calidad.nombre = "Calidad";
  calidad.descripcion = "Más lejos, más bonito";
  calidad.minecraft = "1.20.1";
  calidad.loader = {.tipo = "fabric", .version = "0.15.11"};
  calidad.ramMB = 6144;
  calidad.ajustes = {{"options.txt", {{"renderDistance", "16"}}}};
  calidad.ajustesAntes = {{"options.txt", {{"renderDistance", "12"}}}};
  // The plain profile shares the record id and the calidad pack, yet its `javaArgs` do not reach
  // the merged record, whose expected `javaArgs` is empty.
  PerfilCatalogo plano = perfil("a", "sv/c.toml");
  plano.javaArgs = "-Xss4M";

  auto catalogo = std::make_unique<Catalogo>();
  catalogo->servidores = {s};
  catalogo->perfiles = {plano};
  CarpetaTemporal minecraft;
  // No estado.json in the folder, so nothing is installed and the recommendation "calidad"
  // decides.
  const std::vector<PerfilLocal> lista = perfiles_locales(*catalogo, Ajustes{}, minecraft.ruta(), "calidad");
  // Records own their data: the catalogue can go.
  catalogo.reset();

  ASSERT_EQ(lista.size(), 1u);
  // The merged record takes the name "Survival · Calidad" from server name and variant name, and
  // its description, pack, versions and RAM from the variant. The Minecraft server entry is built
  // from the server's name and address.
  const PerfilCatalogo esperado{
      .id = "a",
      .nombre = "Survival \u00b7 Calidad",
      .descripcion = "Más lejos, más bonito",
      .pack = "sv/c.toml",
      .minecraft = "1.20.1",
      .loader = {.tipo = "fabric", .version = "0.15.11"},
      .ramMinimaMB = 6144,
      .javaArgs = "",
      .servidor = ServidorMc{.nombre = "Survival", .ip = "s.vurmo.test"},
  };
  EXPECT_EQ(lista[0].perfil, esperado);
  ASSERT_TRUE(lista[0].servidor_variantes);
  EXPECT_EQ(lista[0].servidor_variantes->servidor, s);
  EXPECT_EQ(lista[0].servidor_variantes->elegida, calidad);
  EXPECT_EQ(lista[0].servidor_variantes->instalada, std::nullopt);
}

TEST(PerfilesLocales, PerfilPlanoEsUnaCopiaExacta) {
  PerfilCatalogo p = perfil("b");
  p.descripcion = "d";
  p.minecraft = "1.21";
  p.javaArgs = "-Xss4M";
  p.servidor = ServidorMc{.nombre = "Mc", .ip = "mc.vurmo.test"};
  Catalogo catalogo;
  catalogo.perfiles = {p};
  // With no Minecraft folder and no server records, a plain profile comes back field for field,
  // with no variant data.
  const std::vector<PerfilLocal> lista = perfiles_locales(catalogo, Ajustes{}, std::nullopt, "rendimiento");
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(lista[0], (PerfilLocal{.perfil = p, .servidor_variantes = std::nullopt}));
}

// ---- Server entries for the main view ----

TEST(ServidorDePerfil, ConYSinServidorMc) {
  PerfilCatalogo p = perfil("b");
  p.descripcion = "Todo vanilla";
  // A profile without a Minecraft server gives no entry for the main view.
  EXPECT_EQ(servidor_de_perfil(p), std::nullopt);

  p.servidor = ServidorMc{.nombre = "Vanilla", .ip = "mc.vurmo.test:25566"};
  // The entry takes its id and description from the profile and its name and address from
  // `ServidorMc`; it lists only that profile and has no folder or variants.
  const ServidorCatalogo esperado{
      .id = "b",
      .nombre = "Vanilla",
      .direccion = "mc.vurmo.test:25566",
      .descripcion = "Todo vanilla",
      .perfiles = {"b"},
      .carpeta = std::nullopt,
      .variantes = {},
  };
  EXPECT_EQ(servidor_de_perfil(p), esperado);
}

TEST(Clonar, CopiasProfundas) {
  ServidorCatalogo s = servidor("s", "a", {"a", "b"});
  s.variantes[0].ajustesMods = {{"config/m.json", {{"a.b", "1"}}}};
  s.variantes[1].ajustesNivelBajo = {{"options.txt", {{"k", "v"}}}};
  ServidorCatalogo copia = clonar_servidor(s);
  EXPECT_EQ(copia, s);
  // Editing a nested map in the copy must leave the original's value "1", so the copy shares no
  // nested data.
  copia.variantes[0].ajustesMods["config/m.json"]["a.b"] = "2";
  EXPECT_EQ(s.variantes[0].ajustesMods.at("config/m.json").at("a.b"), "1");

  VarianteCatalogo v = clonar_variante(s.variantes[1]);
  EXPECT_EQ(v, s.variantes[1]);
  v.ajustesNivelBajo.clear();
  EXPECT_FALSE(s.variantes[1].ajustesNivelBajo.empty());
}

// ---- Loading one profile from the community server ----

// A loopback community server: a signed catalogue with one server record
// "survival" (variants rendimiento and calidad, the latter with a signed
// pack, its index and one metafile), a plain profile "vanilla" with its own
// pack, and a server without variants whose folder would have been
// "antiguo".
class CargarPerfil : public ::testing::Test {
 protected:
  // The plain profile "survival" uses calidad's pack and the record id of server "sv" through its
  // folder, so the server record hides it; "vanilla"'s pack is never served.
  static constexpr std::string_view kCatalogo = R"({
  "formato": 1,
  "nombre": "Vurmo",
  "anuncio": null,
  "perfiles": [
    {"id": "vanilla", "nombre": "Vanilla", "pack": "packs/v/pack.toml", "minecraft": "1.21",
     "loader": {"tipo": "fabric", "version": "0.16.0"}, "servidor": null},
    {"id": "survival", "nombre": "Survival clásico", "pack": "packs/c/pack.toml", "minecraft": "1.20.1",
     "loader": {"tipo": "fabric", "version": "0.15.11"}, "servidor": null}
  ],
  "servidores": [
    {"id": "sv", "nombre": "Survival", "direccion": "mc.vurmo.test", "carpeta": "survival",
     "variantes": [
       {"id": "rendimiento", "nombre": "Rendimiento", "pack": "packs/r/pack.toml", "minecraft": "1.20.1",
        "loader": {"tipo": "fabric", "version": "0.15.11"}, "ramMB": 4096},
       {"id": "calidad", "nombre": "Calidad", "pack": "packs/c/pack.toml", "minecraft": "1.20.1",
        "loader": {"tipo": "fabric", "version": "0.15.11"}, "ramMB": 6144}
     ]},
    {"id": "viejo", "nombre": "Viejo", "direccion": "viejo.vurmo.test", "carpeta": "antiguo", "variantes": []}
  ]
})";
  // The metafile names the real file and its CDN download; the upper-case hash checks that digests
  // come back lowercased.
  static constexpr std::string_view kMeta = R"(name = "Sodium"
filename = "sodium.jar"
side = "client"
[download]
url = "https://cdn.modrinth.com/data/AANobbMI/sodium.jar"
hash-format = "sha512"
hash = "ABCDEF"
[option]
optional = true
default = true
)";
  static constexpr std::string_view kConfig = "renderDistance=12\n";

  void SetUp() override {
    escribir_archivo(minecraft_ / "launcher_profiles.json", "{}");
    publicar("/catalogo.json", std::string(kCatalogo));

    // The index is served without a signature; `pack` puts its sha256 into the signed pack.toml.
    // Its first entry is the metafile, hashed with the index's sha256, and the second overrides
    // the format with sha1.
    const std::string index =
        "hash-format = \"sha256\"\n"
        "[[files]]\nfile = \"mods/sodium.pw.toml\"\nmetafile = true\nhash = \"" +
        sha256(kMeta) +
        "\"\n"
        "[[files]]\nfile = \"config/a.txt\"\nhash-format = \"sha1\"\nhash = \"ABC123\"\n";
    servidor_.poner("/packs/c/index.toml", index);
    servidor_.poner("/packs/c/mods/sodium.pw.toml", std::string(kMeta));
    publicar("/packs/c/pack.toml", pack("Survival Calidad", "1.20.1", "index.toml", index));
    // The rendimiento pack lists no file.
    const std::string vacio = "hash-format = \"sha256\"\n";
    servidor_.poner("/packs/r/index.toml", vacio);
    publicar("/packs/r/pack.toml", pack("Survival Rendimiento", "1.20.1", "index.toml", vacio));
  }

  // `.value()` throws if the digest fails, so a fixture that cannot hash stops at once.
  static std::string sha256(std::string_view datos) { return digesto_hex("sha256", datos).value(); }

  // Every pack reports version "2.4", which `RegistroYPlanDelPack` reads back as `r->version`.
  static std::string pack(std::string_view nombre, std::string_view minecraft, std::string_view index_ruta,
                          std::string_view index) {
    return "name = \"" + std::string(nombre) + "\"\nversion = \"2.4\"\n[index]\nfile = \"" +
           std::string(index_ruta) + "\"\nhash-format = \"sha256\"\nhash = \"" + sha256(index) +
           "\"\n[versions]\nminecraft = \"" + std::string(minecraft) + "\"\nfabric = \"0.15.11\"\n";
  }

  // Each published path gets a ".minisig" signature next to it, made by this fixture's key.
  void publicar(std::string_view ruta, const std::string& contenido) {
    servidor_.poner(ruta, contenido);
    servidor_.poner(std::string(ruta) + ".minisig", firmante_.firmar(contenido));
  }

  // Settings that point at the loopback server's root and at the temporary Minecraft folder.
  Ajustes ajustes() const {
    Ajustes a;
    a.servidor = servidor_.url("/");
    a.dirMinecraft = minecraft_.ruta().string();
    return a;
  }

  static InfoHardware hardware(std::string variante) {
    InfoHardware h;
    h.variante = std::move(variante);
    return h;
  }

  // The hardware only carries the recommended variant; the catalogue is checked against
  // `firmante_`'s public key.
  Resultado<PerfilCargado> cargar(const Ajustes& a, std::string_view variante, std::string_view id) {
    return cargar_perfil(a, hardware(std::string(variante)), id,
                         PruebaCatalogo{.llave = firmante_.llave_publica()});
  }

  Firmante firmante_;
  ServidorPrueba servidor_;
  CarpetaTemporal minecraft_;
};

TEST_F(CargarPerfil, RegistroYPlanDelPack) {
  // The game folder was installed from the plain profile, which uses the
  // calidad pack: that variant is the installed and so the chosen one,
  // whatever the hardware recommends.
  escribir_archivo(minecraft_ / "vurmosync/survival/.vurmosync/estado.json",
                   R"({"perfil": "survival", "archivos": {"mods/x.jar": "sha1:00"}})");
  // Recommending rendimiento here checks that the installed calidad still wins.
  auto r = cargar(ajustes(), "rendimiento", "survival");
  ASSERT_TRUE(r.ok()) << r.fallo();

  EXPECT_EQ(r->conexion.url.href(), servidor_.url("/"));
  EXPECT_EQ(r->perfil.perfil.id, "survival");
  EXPECT_EQ(r->perfil.perfil.nombre, "Survival \u00b7 Calidad");
  ASSERT_TRUE(r->perfil.servidor_variantes);
  EXPECT_EQ(r->perfil.servidor_variantes->elegida.id, "calidad");
  EXPECT_EQ(r->perfil.servidor_variantes->instalada, "calidad");
  EXPECT_EQ(r->version, "2.4");

  // Sorted by path, digests lowercased.
  ASSERT_EQ(r->archivos.size(), 2u);
  // The order is by path, so "config/a.txt" comes before "mods/sodium.jar".
  const ArchivoRemoto& config = r->archivos[0];
  EXPECT_EQ(config.ruta, "config/a.txt");
  // A plain index entry is downloaded from its path relative to the pack's folder on the community
  // server.
  EXPECT_EQ(config.url.href(), servidor_.url("/packs/c/config/a.txt"));
  EXPECT_EQ(config.formato, "sha1");
  EXPECT_EQ(config.hash, "abc123");
  EXPECT_EQ(config.opcion, std::nullopt);
  const ArchivoRemoto& sodium = r->archivos[1];
  // The metafile's entry becomes the file it names, in the metafile's folder, with the metafile's
  // download URL.
  EXPECT_EQ(sodium.ruta, "mods/sodium.jar");
  EXPECT_EQ(sodium.url.href(), "https://cdn.modrinth.com/data/AANobbMI/sodium.jar");
  EXPECT_EQ(sodium.hash, "abcdef");
  ASSERT_TRUE(sodium.opcion);
  // The option is keyed by the metafile's path, not by the installed file's.
  EXPECT_EQ(sodium.opcion->clave, "mods/sodium.pw.toml");
  EXPECT_TRUE(sodium.opcion->porDefecto);

  // The settings' choice wins; the other variant's pack is resolved.
  Ajustes a = ajustes();
  // A settings choice beats both the installed calidad and the recommended calidad.
  a.variantes["survival"] = "rendimiento";
  auto otra = cargar(a, "calidad", "survival");
  ASSERT_TRUE(otra.ok()) << otra.fallo();
  EXPECT_EQ(otra->perfil.servidor_variantes->elegida.id, "rendimiento");
  EXPECT_EQ(otra->perfil.perfil.pack, "packs/r/pack.toml");
  EXPECT_TRUE(otra->archivos.empty());
}

TEST_F(CargarPerfil, SinCarpetaDeMinecraftTambienResuelveElPack) {
  Ajustes a = ajustes();
  // With no Minecraft folder, nothing is installed; the recommendation decides and the pack is
  // still fetched.
  a.dirMinecraft = (minecraft_ / "no-existe").string();
  auto r = cargar(a, "calidad", "survival");
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->perfil.servidor_variantes->elegida.id, "calidad");
  EXPECT_EQ(r->archivos.size(), 2u);
}

TEST_F(CargarPerfil, PerfilQueYaNoEstaEnElServidor) {
  // "antiguo" would only come from a server without variants; "survival"
  // the plain profile is hidden behind the server record.
  for (const char* id : {"antiguo", "nada", "sv"}) {
    SCOPED_TRACE(id);
    auto r = cargar(ajustes(), "calidad", id);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo(), Fallo::mensaje("El perfil " + std::string(id) + " ya no está en el servidor."));
  }
  // The pack of a missing record is never asked for.
  EXPECT_EQ(servidor_.peticiones("/packs/c/pack.toml"), 0);
}

TEST_F(CargarPerfil, FallosDelPackLleganSinCambios) {
  // The plain profile's pack is missing: the pack resolution's own failure.
  auto r = cargar(ajustes(), "calidad", "vanilla");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Red);
  EXPECT_NE(r.fallo().argumento().find("404"), std::string::npos) << r.fallo();

  // A pack signed by another key.
  const Firmante otro;
  // The index is never served, yet the failure is `Firma`, not `Red`, so the pack's signature is
  // checked before its index is fetched.
  const std::string pack_v = pack("Vanilla", "1.21", "index.toml", "");
  servidor_.poner("/packs/v/pack.toml", pack_v);
  servidor_.poner("/packs/v/pack.toml.minisig", otro.firmar(pack_v));
  r = cargar(ajustes(), "calidad", "vanilla");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Firma);
}

}  // namespace
}  // namespace vurmo

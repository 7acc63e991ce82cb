/*
 * Tests the profile card the installer shows: game memory from ram_juego_mb, the variant warning
 * and rows, option rows, the JSON form with its fixed key order, detection of a pack the player
 * went back from, and vista_perfil read against a real folder. Small builders make remote files
 * whose sha512 digest matches a given content, catalog variants, and server or plain profile
 * records. The VistaEnCarpeta fixture creates a temporary .minecraft, and its instalar writes what
 * a finished sync leaves, so a test can then call vista and compare estado.
 */
#include "instalador/vista.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/digestos.h"
#include "instalador/launcher.h"
#include "instalador/respaldos.h"
#include "soporte/carpeta_temporal.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;

// A required remote file whose URL is the CDN prefix plus the path and whose digest is the sha512
// of contenido, so a file on disk with that content counts as already present.
ArchivoRemoto archivo(const std::string& ruta, const std::string& contenido) {
  return ArchivoRemoto{ruta, *Url::parsear("https://cdn.modrinth.com/data/" + ruta), "sha512",
                       *digesto_hex("sha512", contenido), std::nullopt, false};
}

ArchivoRemoto opcional(const std::string& ruta, const std::string& clave, bool por_defecto) {
  // Only the option fields matter here: category mods, and por_defecto as whether the file is
  // chosen when the player set nothing.
  ArchivoRemoto a = archivo(ruta, "x");
  a.opcion = OpcionArchivo{clave, "Nombre " + clave, "Desc " + clave, "mods", por_defecto};
  return a;
}

VarianteCatalogo variante(const std::string& id, const std::string& nombre) {
  VarianteCatalogo v;
  v.id = id;
  v.nombre = nombre;
  v.descripcion = "Variante " + nombre;
  v.pack = "packs/" + id + "/pack.toml";
  v.minecraft = "1.21.4";
  v.loader = {"fabric", "0.16.10"};
  v.ramMB = 4096;
  return v;
}

// A server record "Survival · <chosen>" over the variants given.
PerfilLocal registro_servidor(const std::vector<VarianteCatalogo>& variantes, std::size_t elegida,
                              std::optional<std::string> instalada) {
  // Copies the chosen variant's name, pack, versions and memory into the profile. elegida must be
  // a valid index, and instalada is the variant id recorded on disk, or nullopt when it is
  // unknown.
  ServidorCatalogo s;
  s.id = "srv";
  s.nombre = "Survival";
  s.direccion = "mc.ejemplo.net";
  s.carpeta = "survival";
  s.variantes = variantes;
  PerfilLocal r;
  const auto& e = variantes[elegida];
  r.perfil.id = "survival";
  r.perfil.nombre = "Survival · " + e.nombre;
  r.perfil.descripcion = e.descripcion;
  r.perfil.pack = e.pack;
  r.perfil.minecraft = e.minecraft;
  r.perfil.loader = e.loader;
  r.perfil.ramMinimaMB = e.ramMB;
  r.perfil.servidor = ServidorMc{"Survival", "mc.ejemplo.net"};
  r.servidor_variantes = ServidorVariantes{s, e, std::move(instalada)};
  return r;
}

PerfilLocal registro_simple() {
  // Has no server or variants, runs on quilt and needs 6144 MB, so it must give no variant rows,
  // warning or retained variant.
  PerfilLocal r;
  r.perfil.id = "simple";
  r.perfil.nombre = "Simple";
  r.perfil.descripcion = "Un perfil";
  r.perfil.pack = "packs/simple/pack.toml";
  r.perfil.minecraft = "1.21.4";
  r.perfil.loader = {"quilt", "0.27.1"};
  r.perfil.ramMinimaMB = 6144;
  return r;
}

InfoHardware hardware(NivelHardware nivel, std::string variante, std::string motivo) {
  InfoHardware h;
  h.nivel = nivel;
  h.variante = std::move(variante);
  h.motivo = std::move(motivo);
  return h;
}

TEST(VistaPerfil, MemoriaDelJuego) {
  struct Caso {
    std::optional<std::uint64_t> ajuste;
    std::uint64_t minima, total, esperado;
  };
  // By these rows, with no setting the minimum is used, capped by the machine's total. 6500 MB
  // caps at 2048, 6501 at 3072, 8500 at 3072, 8501 to 12500 at 4096, 12501 at 7168 and 16000 at
  // 9216, so a 12000 setting becomes 9216. Nothing goes under 2048, so 1024 and 2000 both give
  // 2048, while a minimum of 2049 is kept as it is.
  const Caso casos[] = {
      {std::nullopt, 4096, 16000, 4096},  // cap 9216
      {12000, 4096, 16000, 9216},
      {1024, 4096, 16000, 2048},
      {std::nullopt, 4096, 6500, 2048},
      {std::nullopt, 4096, 6501, 3072},
      {std::nullopt, 8192, 8500, 3072},
      {std::nullopt, 8192, 8501, 4096},
      {std::nullopt, 8192, 12500, 4096},
      {std::nullopt, 8192, 12501, 7168},
      {std::nullopt, 2049, 16000, 2049},
      {std::nullopt, 2048, 16000, 2048},
      {2000, 8192, 16000, 2048},  // the setting wins even below the minimum
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.total) + " " + std::to_string(c.minima));
    EXPECT_EQ(ram_juego_mb(c.ajuste, c.minima, c.total), c.esperado);
  }
}

TEST(VistaPerfil, AvisoDeVariante) {
  const auto rend = variante("rendimiento", "Rendimiento");
  const auto cal = variante("calidad", "Calidad");
  const auto eligiendo_calidad = registro_servidor({rend, cal}, 1, "rendimiento");
  const std::string motivo = "Te recomendamos Rendimiento: tu PC tiene 8 GB de RAM.";

  // motivo has the form Te recomendamos X: reason., so only the reason after the colon is quoted.
  // A Bajo machine gives a grave warning that names the danger and repeats the advice, and
  // sugerida is the hardware's variant id.
  EXPECT_EQ(aviso_variante(eligiendo_calidad, hardware(NivelHardware::Bajo, "rendimiento", motivo)),
            (AvisoVariante{true,
                           "Con Calidad este PC podría ir muy lento o cerrarse: tu PC tiene 8 GB de RAM. Te "
                           "recomendamos Rendimiento.",
                           "rendimiento"}));
  // A Medio machine quotes the same kind of reason, but the warning is not grave and ends with a
  // softer suggestion.
  EXPECT_EQ(aviso_variante(eligiendo_calidad,
                           hardware(NivelHardware::Medio, "rendimiento",
                                    "Te recomendamos Rendimiento: tu tarjeta de video tiene 4 GB y tu PC tiene "
                                    "12 GB de RAM.")),
            (AvisoVariante{false,
                           "Con Calidad este PC podría ir algo justo: tu tarjeta de video tiene 4 GB y tu PC tiene "
                           "12 GB de RAM. Si notas tirones, prueba Rendimiento.",
                           "rendimiento"}));
  // A `motivo` of another shape is quoted whole.
  EXPECT_EQ(aviso_variante(eligiendo_calidad, hardware(NivelHardware::Medio, "rendimiento", "sin detalles"))->texto,
            "Con Calidad este PC podría ir algo justo: sin detalles. Si notas tirones, prueba Rendimiento.");
  // A colon alone is not enough: without the Te recomendamos prefix the whole text is quoted, and
  // a final period is added in either case.
  EXPECT_EQ(aviso_variante(eligiendo_calidad, hardware(NivelHardware::Bajo, "rendimiento", "Motivo: sin punto"))
                ->texto,
            "Con Calidad este PC podría ir muy lento o cerrarse: Motivo: sin punto. Te recomendamos Rendimiento.");

  // No warning: a strong machine, the recommended variant chosen, a server
  // that does not offer it, a plain profile.
  EXPECT_FALSE(aviso_variante(eligiendo_calidad, hardware(NivelHardware::Alto, "rendimiento", motivo)));
  // Choosing index 0, the recommended Rendimiento, gives no warning even on a Bajo machine.
  EXPECT_FALSE(aviso_variante(registro_servidor({rend, cal}, 0, std::nullopt),
                              hardware(NivelHardware::Bajo, "rendimiento", motivo)));
  // With only Calidad offered, there is no other variant to point to.
  EXPECT_FALSE(aviso_variante(registro_servidor({cal}, 0, std::nullopt),
                              hardware(NivelHardware::Bajo, "rendimiento", motivo)));
  EXPECT_FALSE(aviso_variante(registro_simple(), hardware(NivelHardware::Bajo, "rendimiento", motivo)));
}

TEST(VistaPerfil, FilasDeVariantesYOpciones) {
  const auto reg = registro_servidor({variante("rendimiento", "Rendimiento"), variante("calidad", "Calidad")}, 1,
                                     std::nullopt);
  // Rows follow the server's variant order, and recomendada is true only on the row whose id
  // equals the hardware's variante. An id that no row has marks none, and a plain profile has no
  // rows.
  EXPECT_EQ(filas_variantes(reg, hardware(NivelHardware::Alto, "calidad", "")),
            (std::vector<FilaVariante>{{"rendimiento", "Rendimiento", "Variante Rendimiento", false},
                                       {"calidad", "Calidad", "Variante Calidad", true}}));
  EXPECT_EQ(filas_variantes(reg, hardware(NivelHardware::Alto, "otra", ""))[1].recomendada, false);
  EXPECT_TRUE(filas_variantes(registro_simple(), hardware(NivelHardware::Alto, "calidad", "")).empty());

  const auto a = opcional("mods/a.jar", "mods/a.pw.toml", true);
  // With no selection, the row is checked by the option's default. A selection keyed by the option
  // key overrides it either way, and a file without an option yields no row.
  EXPECT_EQ(fila_opcion(a, {}), (FilaOpcion{"mods/a.pw.toml", "Nombre mods/a.pw.toml", "Desc mods/a.pw.toml", "mods",
                                            true}));
  EXPECT_FALSE(fila_opcion(a, {{"mods/a.pw.toml", false}})->marcado);
  EXPECT_TRUE(fila_opcion(opcional("b", "b", false), {{"b", true}})->marcado);
  EXPECT_FALSE(fila_opcion(archivo("mods/c.jar", "c"), {}));
}

TEST(VistaPerfil, JsonConSusVeintitresClavesEnOrden) {
  VistaPerfil v;
  v.id = "survival";
  v.nombre = "Survival · Calidad";
  v.nombreLauncher = "Vurmo – Survival · Calidad";
  v.descripcion = "d";
  v.minecraft = "1.21.4";
  v.loader = "Fabric 0.16.10";
  v.estado = "actualizar";
  v.descargar = 3;
  v.quitar = 1;
  v.ajustesPendientes = 2;
  v.opciones = {{"mods/a.pw.toml", "A", "", "mods", true}};
  v.carpeta = "/h/.minecraft/vurmosync/survival";
  v.respaldo = "20250307-180409";
  v.ramMb = 4096;
  v.ramMinimaMb = 4096;
  v.servidor = ServidorMc{"Survival", "mc.ejemplo.net"};
  v.entradaDirecta = true;
  v.variantes = {{"calidad", "Calidad", "", true}};
  v.variante = "calidad";
  v.varianteInstalada = "rendimiento";
  v.avisoVariante = AvisoVariante{false, "t", "rendimiento"};
  v.respetados = {"fov"};
  v.retenida = PaqueteRetenido{"2", "calidad"};
  // dump() is compared as one text, so the order of all 23 keys, the nested objects and each key's
  // spelling are checked. The server's address is written under ip.
  EXPECT_EQ(
      vista_perfil_json(v).dump(),
      R"({"id":"survival","nombre":"Survival · Calidad","nombreLauncher":"Vurmo – Survival · Calidad",)"
      R"("descripcion":"d","minecraft":"1.21.4","loader":"Fabric 0.16.10","estado":"actualizar","descargar":3,)"
      R"("quitar":1,"ajustesPendientes":2,"opciones":[{"clave":"mods/a.pw.toml","nombre":"A","descripcion":"",)"
      R"("categoria":"mods","marcado":true}],"carpeta":"/h/.minecraft/vurmosync/survival",)"
      R"("respaldo":"20250307-180409","ramMb":4096,"ramMinimaMb":4096,)"
      R"("servidor":{"nombre":"Survival","ip":"mc.ejemplo.net"},"entradaDirecta":true,)"
      R"("variantes":[{"id":"calidad","nombre":"Calidad","descripcion":"","recomendada":true}],)"
      R"("variante":"calidad","varianteInstalada":"rendimiento",)"
      R"("avisoVariante":{"grave":false,"texto":"t","sugerida":"rendimiento"},"respetados":["fov"],)"
      R"("retenida":{"version":"2","variante":"calidad"}})");
  // A held pack of a plain profile, without a version text.
  v.retenida = PaqueteRetenido{};
  // An empty PaqueteRetenido still writes an object, with both members null, unlike the plain null
  // written when no pack is held.
  EXPECT_EQ(vista_perfil_json(v)["retenida"].dump(), R"({"version":null,"variante":null})");

  // A plain profile: every optional member is null, the lists are empty.
  const VistaPerfil vacia;
  EXPECT_EQ(vista_perfil_json(vacia).dump(),
            R"({"id":"","nombre":"","nombreLauncher":"","descripcion":"","minecraft":"","loader":"","estado":"",)"
            R"("descargar":0,"quitar":0,"ajustesPendientes":0,"opciones":[],"carpeta":"","respaldo":null,)"
            R"("ramMb":0,"ramMinimaMb":0,"servidor":null,"entradaDirecta":null,"variantes":[],"variante":null,)"
            R"("varianteInstalada":null,"avisoVariante":null,"respetados":[],"retenida":null})");
}

// A pack is held when the player went back from it: the same version,
// variant, files and option values as one of the state's `deshechos`; one
// recorded by an earlier release, without option values, whatever the
// values.
TEST(VistaPerfil, PaqueteRetenido) {
  // v1 is the state on disk, and v2 differs from it only in version and in the hash of mods/a.jar.
  // leido is v1 with v2 recorded as undone.
  Estado v1;
  v1.perfil = "p";
  v1.version = "1";
  v1.variante = "rendimiento";
  v1.archivos = {{"mods/a.jar", "sha512:a1"}};
  v1.ajustes = {{"options.txt", {{"gamma", "0.5"}}}};
  Estado v2 = v1;
  v2.version = "2";
  v2.archivos = {{"mods/a.jar", "sha512:a2"}};
  Estado leido = v1;
  leido.deshechos = {paquete_de(v2)};
  // sin_ajustes has its option values reset to absent, the form an earlier release records, so its
  // values take no part in the match.
  PaqueteDeshecho sin_ajustes = paquete_de(v2);
  sin_ajustes.ajustes.reset();
  Estado leido_antiguo = v1;
  leido_antiguo.deshechos = {sin_ajustes};

  // Returns a copy of v2 with one change applied, so each row differs from the undone pack in
  // exactly one respect.
  const auto con = [&](auto cambio) {
    Estado e = v2;
    cambio(e);
    return e;
  };
  struct Caso {
    const char* nombre;
    const Estado& leido;
    Estado nuevo;
    std::optional<PaqueteRetenido> esperado;
  };
  // When a pack is held, the result carries the new state's version and variante, 2 and
  // rendimiento here.
  const Caso casos[] = {
      {"el deshecho", leido, v2, PaqueteRetenido{"2", "rendimiento"}},
      {"el que está", leido, v1, std::nullopt},
      {"otra versión", leido, con([](Estado& e) { e.version = "3"; }), std::nullopt},
      {"otros archivos", leido, con([](Estado& e) { e.archivos["mods/b.jar"] = "sha512:b"; }), std::nullopt},
      {"otra variante", leido, con([](Estado& e) { e.variante = "calidad"; }), std::nullopt},
      {"otros ajustes", leido, con([](Estado& e) { e.ajustes["options.txt"]["gamma"] = "1.0"; }), std::nullopt},
      {"nada deshecho", v1, v2, std::nullopt},
      {"de otra versión del programa, otros ajustes", leido_antiguo,
       con([](Estado& e) { e.ajustes["options.txt"]["gamma"] = "1.0"; }), PaqueteRetenido{"2", "rendimiento"}},
      {"sin texto de versión", leido, con([](Estado& e) { e.version.reset(); }), std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(paquete_retenido(c.leido, c.nuevo), c.esperado);
  }
  // A pack without a version text is held as any other.
  Estado sin_version = v2;
  sin_version.version.reset();
  sin_version.variante.reset();
  Estado leido_sin_version = v1;
  leido_sin_version.deshechos = {paquete_de(sin_version)};
  // Both the recorded and the new pack lack version and variant, so the match gives a retained
  // pack whose members are both null, which is not nullopt.
  EXPECT_EQ(paquete_retenido(leido_sin_version, sin_version), PaqueteRetenido{});
}

class VistaEnCarpeta : public ::testing::Test {
 protected:
  // Runs before each test, so a launcher profile list exists for entries to be written into and
  // read back.
  void SetUp() override { escribir_archivo(minecraft_ / "launcher_profiles.json", R"({"profiles": {}})"); }

  Resultado<VistaPerfil> vista(const PerfilLocal& reg, const std::vector<ArchivoRemoto>& plan) {
    // Every view is asked for with version 1, the version instalar records, so a fresh install can
    // read as up to date.
    return vista_perfil(reg, plan, "1", ajustes_, minecraft_, hw_);
  }
  fs::path juego(const PerfilLocal& reg) const { return minecraft_ / "vurmosync" / reg.perfil.id; }

  // What a finished sync leaves: the files, the state, the launcher entry
  // and its version file.
  void instalar(const PerfilLocal& reg, const std::map<std::string, std::string>& archivos) {
    // Records each file as sha512: plus the digest of its content, the same form archivo gives the
    // plan, so matching files count as in place. The variant is stored only for server records.
    // The launcher entry is built from the current ajustes_, so changing them afterwards makes the
    // entry outdated. The ASSERTs return from this method only.
    Estado e;
    e.perfil = reg.perfil.id;
    e.version = "1";
    for (const auto& [ruta, contenido] : archivos) {
      escribir_archivo(juego(reg) / ruta, contenido);
      e.archivos[ruta] = "sha512:" + *digesto_hex("sha512", contenido);
    }
    if (reg.servidor_variantes) e.variante = reg.servidor_variantes->elegida.id;
    ASSERT_TRUE(escribir_estado(ruta_estado(juego(reg)), e).ok());
    const std::string version = version_launcher(reg, ajustes_);
    escribir_archivo(minecraft_ / "versions" / version / (version + ".json"), "{}");
    ASSERT_TRUE(escribir_entrada_launcher(minecraft_, argumentos_java(reg, nombre_launcher(reg.perfil), version,
                                                                      juego(reg), ajustes_.ramMb, ram_total_mb()))
                    .ok());
  }

  // carpeta_ must stay declared before minecraft_, whose initializer reads it, because members are
  // initialised in declaration order.
  CarpetaTemporal carpeta_;
  fs::path minecraft_ = carpeta_ / ".minecraft";
  Ajustes ajustes_;
  // A strong machine that recommends calidad, so by default no variant warning appears.
  InfoHardware hw_ = hardware(NivelHardware::Alto, "calidad", "");
};

TEST_F(VistaEnCarpeta, LosTresEstados) {
  const PerfilLocal reg = registro_simple();
  // The optional file defaults to off, so only mods/a.jar is to download, and there is one option
  // row.
  const std::vector<ArchivoRemoto> plan{archivo("mods/a.jar", "A"), opcional("mods/o.jar", "mods/o.pw.toml", false)};

  auto v = vista(reg, plan);
  ASSERT_TRUE(v.ok()) << v.fallo();
  EXPECT_EQ(v->estado, "no_instalado");
  EXPECT_EQ(v->descargar, 1u);
  EXPECT_EQ(v->nombreLauncher, "Vurmo – Simple");
  EXPECT_EQ(v->loader, "Fabric 0.27.1");  // whatever the loader kind
  EXPECT_EQ(v->carpeta, juego(reg).string());
  EXPECT_EQ(v->opciones.size(), 1u);
  EXPECT_FALSE(v->respaldo);
  EXPECT_FALSE(v->servidor);
  EXPECT_FALSE(v->entradaDirecta);
  EXPECT_FALSE(v->variante);
  EXPECT_EQ(v->ramMinimaMb, 6144u);
  // The memory depends on the host's real total, so the expected value is computed the same way
  // instead of being fixed.
  EXPECT_EQ(v->ramMb, ram_juego_mb(std::nullopt, 6144, ram_total_mb()));

  // An empty game folder that exists is no longer "not installed".
  fs::create_directories(juego(reg));
  EXPECT_EQ(vista(reg, plan)->estado, "actualizar");

  // With the required file, the state and the launcher entry in place, the card is up to date; the
  // unchosen optional file is neither downloaded nor removed.
  instalar(reg, {{"mods/a.jar", "A"}});
  v = vista(reg, plan);
  EXPECT_EQ(v->estado, "al_dia");
  EXPECT_EQ(v->descargar, 0u);
  EXPECT_EQ(v->quitar, 0u);

  // Choosing the optional file makes it pending.
  ajustes_.selecciones["simple"]["mods/o.pw.toml"] = true;
  v = vista(reg, plan);
  EXPECT_EQ(v->estado, "actualizar");
  EXPECT_EQ(v->descargar, 1u);
  EXPECT_TRUE(v->opciones[0].marcado);
  ajustes_.selecciones.clear();

  // The launcher entry outdated (another memory setting), or its version
  // file gone: to update, with nothing to download.
  ajustes_.ramMb = 2048;
  EXPECT_EQ(vista(reg, plan)->estado, "actualizar");
  ajustes_.ramMb.reset();
  EXPECT_EQ(vista(reg, plan)->estado, "al_dia");
  // Only the launcher's version file is gone, so nothing is to download or remove, yet the card
  // still asks to update.
  fs::remove_all(minecraft_ / "versions");
  v = vista(reg, plan);
  EXPECT_EQ(v->estado, "actualizar");
  EXPECT_EQ(v->descargar + v->quitar, 0u);
}

// The card of a folder whose state went back from a pack: the pack the plan
// offers is held when it is that one, with the variant and option values a
// sync would write; a plan that offers another, or a folder up to date,
// holds nothing.
TEST_F(VistaEnCarpeta, ElPaqueteDelQueSeVolvioSeMuestraRetenido) {
  // The chosen Calidad variant carries option values, which a sync of this profile writes along
  // with the files.
  const auto rend = variante("rendimiento", "Rendimiento");
  auto cal = variante("calidad", "Calidad");
  cal.ajustes = {{"options.txt", {{"gamma", "0.5"}}}};
  PerfilLocal reg = registro_servidor({rend, cal}, 1, "calidad");
  const std::vector<ArchivoRemoto> v1{archivo("mods/a.jar", "A1")};
  const std::vector<ArchivoRemoto> v2{archivo("mods/a.jar", "A2"), archivo("mods/b.jar", "B")};
  instalar(reg, {{"mods/a.jar", "A1"}});
  // The pack a sync of `plan` writes, as the undo records what it left.
  const auto deshecho = [&](const std::vector<ArchivoRemoto>& plan, const MapaAjustes& ajustes) {
    // File values use the same format:hash form as instalar, so a pack built here compares equal
    // to what a sync would leave.
    Estado e;
    e.perfil = reg.perfil.id;
    e.version = "1";
    for (const auto& a : plan) e.archivos[a.ruta] = a.formato + ":" + a.hash;
    e.variante = "calidad";
    e.ajustes = ajustes;
    return paquete_de(e);
  };
  const auto dejar = [&](std::vector<PaqueteDeshecho> deshechos) {
    // Rewrites the state on disk with Calidad's option values marked as written and with the given
    // undone packs. Its ASSERT leaves only the lambda, which is why each call is wrapped in
    // ASSERT_NO_FATAL_FAILURE.
    Estado e = leer_estado(juego(reg));
    e.ajustes = cal.ajustes;
    e.deshechos = std::move(deshechos);
    ASSERT_TRUE(escribir_estado(ruta_estado(juego(reg)), e).ok());
  };

  ASSERT_NO_FATAL_FAILURE(dejar({deshecho(v2, cal.ajustes)}));
  // The plan offers v2, the recorded undone pack, so it is held even while still pending; the
  // version 1 comes from what vista is given.
  auto v = vista(reg, v2);
  ASSERT_TRUE(v.ok()) << v.fallo();
  EXPECT_EQ(v->estado, "actualizar");
  EXPECT_EQ(v->retenida, (PaqueteRetenido{"1", "calidad"}));
  // The pack in place holds nothing, nor does another pack.
  v = vista(reg, v1);
  EXPECT_EQ(v->estado, "al_dia");
  EXPECT_FALSE(v->retenida);
  EXPECT_FALSE(vista(reg, {archivo("mods/a.jar", "A3")})->retenida);
  // The option values a sync would write are part of the pack.
  ASSERT_NO_FATAL_FAILURE(dejar({deshecho(v2, {})}));
  // An empty map is a recorded set of values, unlike the absent values of an earlier release, so
  // it differs from Calidad's and nothing is held.
  EXPECT_FALSE(vista(reg, v2)->retenida);
  // A selection that leaves a file out offers another pack.
  const std::vector<ArchivoRemoto> con_opcional{archivo("mods/a.jar", "A2"),
                                                opcional("mods/o.jar", "mods/o.pw.toml", true)};
  std::vector<ArchivoRemoto> sin_opcional{archivo("mods/a.jar", "A2")};
  ASSERT_NO_FATAL_FAILURE(dejar({deshecho(sin_opcional, cal.ajustes)}));
  // The optional file defaults to on, so the plan keeps mods/o.jar and differs from the recorded
  // pack. Turning it off below leaves the same files, and the pack is held.
  EXPECT_FALSE(vista(reg, con_opcional)->retenida);
  ajustes_.selecciones["survival"]["mods/o.pw.toml"] = false;
  EXPECT_EQ(vista(reg, con_opcional)->retenida, (PaqueteRetenido{"1", "calidad"}));
  ajustes_.selecciones.clear();

  // A plain profile's pack has no variant and no option values.
  const PerfilLocal simple = registro_simple();
  instalar(simple, {{"mods/a.jar", "A1"}});
  Estado e = leer_estado(juego(simple));
  Estado otro = e;
  // otro lists the A2 digest, the same one archivo gives the plan below, so the offered pack
  // matches it. With no variant, the retained variant is nullopt.
  otro.archivos = {{"mods/a.jar", v2[0].formato + ":" + v2[0].hash}};
  e.deshechos = {paquete_de(otro)};
  ASSERT_TRUE(escribir_estado(ruta_estado(juego(simple)), e).ok());
  EXPECT_EQ(vista(simple, {archivo("mods/a.jar", "A2")})->retenida, (PaqueteRetenido{"1", std::nullopt}));
}

TEST_F(VistaEnCarpeta, ServidorConVariantesYRespaldos) {
  const auto rend = variante("rendimiento", "Rendimiento");
  const auto cal = variante("calidad", "Calidad");
  const std::vector<ArchivoRemoto> plan{archivo("mods/a.jar", "A")};

  // Calidad is both chosen and recorded as installed, and it matches the hardware's
  // recommendation.
  PerfilLocal reg = registro_servidor({rend, cal}, 1, "calidad");
  instalar(reg, {{"mods/a.jar", "A"}});
  auto v = vista(reg, plan);
  ASSERT_TRUE(v.ok()) << v.fallo();
  EXPECT_EQ(v->estado, "al_dia");
  EXPECT_EQ(v->variante, "calidad");
  EXPECT_EQ(v->varianteInstalada, "calidad");
  EXPECT_EQ(v->entradaDirecta, true);
  EXPECT_EQ(v->servidor, (ServidorMc{"Survival", "mc.ejemplo.net"}));
  EXPECT_EQ(v->variantes.size(), 2u);
  EXPECT_FALSE(v->avisoVariante);

  // A preset value the program has not written yet is pending.
  PerfilLocal con_ajuste = reg;
  // ajustesExtra asks for a value the state does not hold yet, which counts as one pending
  // setting.
  con_ajuste.servidor_variantes->elegida.ajustesExtra = {{"options.txt", {{"gamma", "0.5"}}}};
  v = vista(con_ajuste, plan);
  EXPECT_EQ(v->ajustesPendientes, 1u);
  EXPECT_EQ(v->estado, "actualizar");

  // An install whose variant cannot be told is never up to date.
  reg.servidor_variantes->instalada.reset();
  v = vista(reg, plan);
  EXPECT_EQ(v->estado, "actualizar");
  EXPECT_FALSE(v->varianteInstalada);

  // The newest backup is named.
  for (const char* nombre : {"20250101-000000", "20250102-000000", "20250102-000000-01"}) {
    Respaldo r;
    r.fecha = nombre;
    // Each backup is a folder under carpeta_respaldos holding respaldo.json.
    ASSERT_TRUE(escribir_respaldo(carpeta_respaldos(juego(reg)) / nombre / "respaldo.json", r).ok());
  }
  EXPECT_EQ(vista(reg, plan)->respaldo, "20250102-000000-01");

  // A pack path the installer refuses fails the view.
  const auto malo = vista(reg, {archivo("../fuera.jar", "x")});
  ASSERT_FALSE(malo.ok());
  // The .. part fails the whole view with a Ruta failure instead of the file being skipped.
  EXPECT_EQ(malo.fallo().tipo(), TipoFallo::Ruta);
}

}  // namespace
}  // namespace vurmo

// A game folder on a drive that ignores the case of names (exFAT, NTFS
// mounted to ignore it), through the whole sync run and the undo against
// the loopback test community.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/digestos.h"
#include "base/texto_unicode.h"
#include "instalador/aplicar.h"
#include "instalador/escaneo.h"
#include "instalador/estado.h"
#include "instalador/respaldos.h"
#include "instalador/sincronizar.h"
#include "soporte/arbol.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/comunidad_prueba.h"
#include "soporte/procesos_prueba.h"
#include "soporte/unidad_sin_mayusculas.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using prueba::ArchivoComunidad;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using prueba::leer_arbol;
using prueba::TipoUnidad;
using Arbol = std::map<std::string, std::string>;

constexpr const char* kMinecraft = "1.21.4";
constexpr const char* kLoader = "0.16.10";

// One server whose one profile (folder "vurmo") comes in two variants of
// the same pack.
std::string catalogo(const std::string& pack) {
  nlohmann::json variantes = nlohmann::json::array();
  for (const char* id : {"rendimiento", "calidad"})
    variantes.push_back({{"id", id},
                         {"nombre", id},
                         {"descripcion", id},
                         {"pack", pack},
                         {"minecraft", kMinecraft},
                         {"loader", {{"tipo", "fabric"}, {"version", kLoader}}},
                         {"ramMB", 4096},
                         {"ajustes", nlohmann::json::object()}});
  return nlohmann::json{{"formato", 1},
                        {"nombre", "Vurmo"},
                        {"perfiles", nlohmann::json::array()},
                        {"servidores",
                         {{{"id", "srv"},
                           {"nombre", "Survival"},
                           {"direccion", "mc.vurmo.net"},
                           {"carpeta", "vurmo"},
                           {"variantes", variantes}}}}}
      .dump();
}

// A home folder in `home` (on the drive under test, or not) with a
// Minecraft folder, and the sync run and undo of the profile there.
class Perfil {
 public:
  explicit Perfil(fs::path home) : home_(std::move(home)) {
    ::setenv("HOME", home_.c_str(), 1);
    escribir_archivo(minecraft() / "launcher_profiles.json", R"({"profiles": {}})");
    comunidad_.publicar_fabric(kMinecraft, kLoader);
    prueba_.catalogo.llave = comunidad_.llave();
    prueba_.catalogo.http = comunidad_.opciones_http();
    prueba_.servicio_fabric = comunidad_.servicio_fabric();
    prueba_.raiz_procesos = procesos_.raiz();
    ajustes_.servidor = comunidad_.base();
    hw_.nivel = NivelHardware::Medio;
    hw_.variante = "rendimiento";
  }

  fs::path minecraft() const { return home_ / ".minecraft"; }
  fs::path juego() const { return minecraft() / "vurmosync" / "vurmo"; }

  void publicar(const std::string& version, const std::vector<ArchivoComunidad>& archivos) {
    comunidad_.publicar_catalogo(
        catalogo(comunidad_.publicar_pack("rend", version, kMinecraft, kLoader, archivos)));
  }
  Resultado<ResultadoSincronizacion> sincronizar(bool automatico = false) {
    return sincronizar_perfil(ajustes_, hw_, "vurmo", {}, automatico, [](Progreso) {}, &prueba_);
  }
  // The game folder as the names stand on the drive, and the state file
  // without the identifier of the run that wrote it; backups left out.
  Arbol carpeta() const { return prueba::sin_operacion(leer_arbol(juego(), {".vurmosync/respaldos"})); }
  std::size_t respaldos() const { return listar_respaldos(carpeta_respaldos(juego())).size(); }
  // The requests for pack files (all of them on the mod CDN's stand-in).
  int descargas_de_archivos() const { return comunidad_.cdn().peticiones_totales(); }

 private:
  fs::path home_;
  prueba::ProcesosPrueba procesos_;
  mutable prueba::ComunidadPrueba comunidad_;
  PruebaSincronizacion prueba_;
  Ajustes ajustes_;
  InfoHardware hw_;
};

std::string sha512(const std::string& datos) { return "sha512:" + *digesto_hex("sha512", datos); }

std::string nombre_unidad(const ::testing::TestParamInfo<TipoUnidad>& info) {
  return info.param == TipoUnidad::Exfat ? "exFAT" : "NTFS";
}

class UnidadSinMayusculas : public ::testing::TestWithParam<TipoUnidad> {
 protected:
  void SetUp() override {
    unidad_.emplace(GetParam());
    if (!unidad_->ruta()) GTEST_SKIP() << unidad_->motivo();
  }
  // A home folder of its own on the drive for each case of a table.
  fs::path home(const std::string& caso) const { return *unidad_->ruta() / caso; }
  // How the drive lists a name: lowntfs-3g, ignoring case, lists every
  // name in lower case.
  std::string listado(const std::string& ruta) const {
    return GetParam() == TipoUnidad::Ntfs ? minusculas_ascii(ruta) : ruta;
  }

  std::optional<prueba::UnidadSinMayusculas> unidad_;
};

// An update that changes only the case of a name goes through, and the undo
// gives the earlier name and bytes back: on such a drive the old and the
// new name are one file, which must enter the backup once, and come back
// from it.
TEST_P(UnidadSinMayusculas, UnCambioSoloDeMayusculasPasaYSeDeshace) {
  struct Caso {
    const char* nombre;
    ArchivoComunidad antes, despues;
    // The player's edit to the file before the update, if any.
    std::optional<std::string> edicion;
    // The name the new file is listed under: a folder keeps the name it
    // has, since nothing renames a folder.
    const char* listado;
  };
  // A file the pack now preserves stays as it is, the player's from then
  // on, as where its name has not changed at all.
  const ArchivoComunidad preservado{.ruta = "config/p.txt", .contenido = "P2", .metafile = false, .preservar = true};
  const Caso casos[] = {
      {"archivo, otros bytes", {.ruta = "mods/A.jar", .contenido = "A1"}, {.ruta = "mods/a.jar", .contenido = "A2"},
       std::nullopt, "mods/a.jar"},
      {"archivo, mismos bytes", {.ruta = "mods/A.jar", .contenido = "A1"}, {.ruta = "mods/a.jar", .contenido = "A1"},
       std::nullopt, "mods/a.jar"},
      {"carpeta, editado por el jugador",
       {.ruta = "Config/a.json", .contenido = "C1", .metafile = false},
       {.ruta = "config/a.json", .contenido = "C2", .metafile = false},
       "{\"mio\": 1}", "Config/a.json"},
      {"las dos", {.ruta = "Config/B.json", .contenido = "B1"}, {.ruta = "config/b.json", .contenido = "B2"},
       std::nullopt, "Config/b.json"},
      {"ahora preservado", {.ruta = "Config/p.txt", .contenido = "P1", .metafile = false}, preservado,
       "P del jugador", "Config/p.txt"},
  };
  int n = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Perfil p(home(std::to_string(++n)));
    const ArchivoComunidad otro{.ruta = "mods/otro.jar", .contenido = "O"};
    p.publicar("1", {c.antes, otro});
    ASSERT_TRUE(p.sincronizar().ok());
    if (c.edicion) escribir_archivo(p.juego() / c.antes.ruta, *c.edicion);
    const Arbol antes = p.carpeta();
    ASSERT_EQ(antes.count(listado(c.antes.ruta)), 1u);

    p.publicar("2", {c.despues, otro});
    const auto r = p.sincronizar();
    ASSERT_TRUE(r.ok()) << r.fallo();
    Arbol esperado = antes;
    if (!c.despues.preservar) {
      esperado.erase(listado(c.antes.ruta));
      esperado[listado(c.listado)] = c.despues.contenido;
    }
    Arbol tras = p.carpeta();
    EXPECT_EQ(tras.erase(".vurmosync/estado.json"), 1u);
    esperado.erase(".vurmosync/estado.json");
    EXPECT_EQ(tras, esperado);
    const Estado estado = leer_estado(p.juego());
    EXPECT_EQ(estado.version, "2");
    EXPECT_EQ(estado.archivos.count(c.despues.ruta), c.despues.preservar ? 0u : 1u);
    EXPECT_EQ(estado.archivos.count(c.antes.ruta), 0u);

    // Nothing left to do: no download at every check.
    const auto otra = p.sincronizar(true);
    ASSERT_TRUE(otra.ok()) << otra.fallo();
    EXPECT_EQ(otra->cambios, 0u);
    EXPECT_EQ(p.carpeta().count(listado(c.listado)), 1u);
    // Nothing moved for a file that stays: the update made no backup.
    if (c.despues.preservar) {
      EXPECT_EQ(p.respaldos(), 1u);
      continue;
    }

    const auto d = deshacer_ultimo(p.juego());
    ASSERT_TRUE(d.ok()) << d.fallo();
    Arbol deshecho = p.carpeta();
    Arbol antes_sin_estado = antes;
    deshecho.erase(".vurmosync/estado.json");
    antes_sin_estado.erase(".vurmosync/estado.json");
    EXPECT_EQ(deshecho, antes_sin_estado);
    EXPECT_EQ(leer_estado(p.juego()).archivos, (std::map<std::string, std::string>{
                                                   {c.antes.ruta, sha512(c.antes.contenido)},
                                                   {otro.ruta, sha512(otro.contenido)}}));
  }
}

// A failure of such an update, after the old name has gone into the
// backup, gives the player's file back with their edit, under its name; the
// update then goes through once the obstacle is gone, and its undo gives
// the edit back too. The failure is real: the player's file
// "resourcepacks/x" stands where the update needs a folder.
TEST_P(UnidadSinMayusculas, UnFalloTrasElCambioDeMayusculasDevuelveLoDelJugador) {
  Perfil p(home("jugador"));
  const ArchivoComunidad otro{.ruta = "mods/otro.jar", .contenido = "O"};
  p.publicar("1", {{.ruta = "Config/a.json", .contenido = "C1"}, otro});
  ASSERT_TRUE(p.sincronizar().ok());
  escribir_archivo(p.juego() / "Config/a.json", "{\"mio\": 1}");
  escribir_archivo(p.juego() / "resourcepacks/x", "del jugador");
  const Arbol antes = p.carpeta();
  ASSERT_EQ(antes.at(listado("Config/a.json")), "{\"mio\": 1}");

  p.publicar("2", {{.ruta = "config/a.json", .contenido = "C2"}, otro,
                   {.ruta = "resourcepacks/x/y.zip", .contenido = "Y"}});
  const auto r = p.sincronizar();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.fallo().texto().starts_with("Error de archivos: resourcepacks/x: ")) << r.fallo().texto();
  EXPECT_EQ(p.carpeta(), antes);
  EXPECT_EQ(p.respaldos(), 1u);
  EXPECT_FALSE(fs::exists(marca_aplicando(p.juego())));

  fs::remove(p.juego() / "resourcepacks/x");
  const Arbol sin_traba = p.carpeta();
  const auto s = p.sincronizar();
  ASSERT_TRUE(s.ok()) << s.fallo();
  EXPECT_EQ(leer_archivo(p.juego() / "config/a.json"), "C2");
  EXPECT_EQ(leer_archivo(p.juego() / "resourcepacks/x/y.zip"), "Y");
  const auto d = deshacer_ultimo(p.juego());
  ASSERT_TRUE(d.ok()) << d.fallo();
  Arbol deshecho = p.carpeta();
  Arbol esperado = sin_traba;
  deshecho.erase(".vurmosync/estado.json");
  esperado.erase(".vurmosync/estado.json");
  EXPECT_EQ(deshecho, esperado);
}

// What an earlier release left when it was killed between the two moves of
// such an update: a record that saves the one file under both names, and a
// single copy, which the case-blind drive shows under either. Finishing
// it puts the file back once and never deletes it again: the second name's
// copy, gone with the first, does not open, and counts as missing.
TEST_P(UnidadSinMayusculas, UnRegistroConElMismoArchivoDosVecesLoDevuelveUnaVez) {
  Perfil p(home("anterior"));
  const ArchivoComunidad otro{.ruta = "mods/otro.jar", .contenido = "O"};
  p.publicar("1", {{.ruta = "mods/A.jar", .contenido = "A1"}, otro});
  ASSERT_TRUE(p.sincronizar().ok());
  escribir_archivo(p.juego() / "mods/A.jar", "A del jugador");
  const Arbol antes = p.carpeta();
  p.publicar("2", {{.ruta = "mods/a.jar", .contenido = "A2"}, otro});

  const std::string operacion(32, 'a');
  const std::string nombre = "20260101-000000";
  const fs::path b = carpeta_respaldos(p.juego()) / nombre;
  Respaldo registro;
  registro.fecha = nombre;
  registro.estadoAnterior = leer_estado(p.juego());
  registro.guardados = {"mods/A.jar", "mods/a.jar"};
  registro.orden = 9;
  registro.operacion = operacion;
  ASSERT_TRUE(escribir_respaldo(b / "respaldo.json", registro).ok());
  escribir_archivo(marca_aplicando(p.juego()), nombre + "\n" + operacion + "\n");
  fs::create_directories(b / "archivos/mods");
  fs::rename(p.juego() / "mods/A.jar", b / "archivos/mods/A.jar");

  const auto d = deshacer_ultimo(p.juego());
  ASSERT_TRUE(d.ok()) << d.fallo();
  EXPECT_EQ(p.carpeta(), antes);
  EXPECT_EQ(leer_archivo(p.juego() / "mods/A.jar"), "A del jugador");
  EXPECT_FALSE(fs::exists(b));
  EXPECT_FALSE(fs::exists(marca_aplicando(p.juego())));

  // And the update itself goes through now.
  const auto s = p.sincronizar();
  ASSERT_TRUE(s.ok()) << s.fallo();
  EXPECT_EQ(p.carpeta().count(listado("mods/a.jar")), 1u);
  EXPECT_EQ(leer_archivo(p.juego() / "mods/a.jar"), "A2");
}

// A pack with two paths that are one file on the drive is refused, naming
// both, before anything is downloaded or written: installed, one would take
// the other's place, and every check would download it again. Whether
// neither is there yet (the drive's folders tell how they take names) or
// one is.
TEST_P(UnidadSinMayusculas, UnPackConDosRutasQueSonUnArchivoSeRechaza) {
  struct Caso {
    const char* a;
    const char* b;
    const char* instalada;  // the one a version already installed, if any
  };
  const Caso casos[] = {
      {"Config/a.json", "config/a.json", nullptr},
      {"Config/a.json", "config/a.json", "config/a.json"},
      {"mods/Ä.jar", "mods/ä.jar", nullptr},
      {"mods/Ä.jar", "mods/ä.jar", "mods/ä.jar"},
  };
  const ArchivoComunidad otro{.ruta = "mods/otro.jar", .contenido = "O"};
  int n = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.a) + (c.instalada ? " sobre una versión instalada" : ", primera instalación"));
    Perfil p(home("pack-" + std::to_string(++n)));
    if (c.instalada) {
      p.publicar("1", {{.ruta = c.instalada, .contenido = "C1"}, otro});
      ASSERT_TRUE(p.sincronizar().ok());
    }
    const Arbol antes = leer_arbol(p.minecraft());
    const std::size_t respaldos = p.respaldos();
    p.publicar("2", {{.ruta = c.a, .contenido = "X"}, {.ruta = c.b, .contenido = "Y"}, otro});
    const int bajadas = p.descargas_de_archivos();
    for (const bool automatico : {false, true}) {
      const auto r = p.sincronizar(automatico);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.fallo().tipo(), TipoFallo::Mensaje);
      EXPECT_EQ(r.fallo().texto(), "El perfil trae " + std::string(c.a) + " y " + c.b +
                                       ", que en la unidad de la carpeta del juego son un mismo archivo: esa "
                                       "unidad no distingue mayúsculas de minúsculas.");
    }
    EXPECT_EQ(leer_arbol(p.minecraft()), antes);
    EXPECT_EQ(p.respaldos(), respaldos);
    EXPECT_EQ(p.descargas_de_archivos(), bajadas);
    // The profile's card still shows: only a run refuses the pack.
    const auto url = Url::parsear("https://cdn.modrinth.com/data/x/y.jar");
    ASSERT_TRUE(url.ok());
    const std::vector<ArchivoRemoto> plan{{.ruta = c.a, .url = *url, .formato = "sha512", .hash = "00", .opcion = std::nullopt},
                                          {.ruta = c.b, .url = *url, .formato = "sha512", .hash = "00", .opcion = std::nullopt}};
    const auto tarjeta = escanear_archivos("vurmo", plan, "2", {}, p.juego(), 0, UsoEscaneo::Vista);
    EXPECT_TRUE(tarjeta.ok()) << tarjeta.fallo();
  }
}

INSTANTIATE_TEST_SUITE_P(Unidades, UnidadSinMayusculas, ::testing::Values(TipoUnidad::Exfat, TipoUnidad::Ntfs),
                         nombre_unidad);

}  // namespace
}  // namespace vurmo

namespace vurmo {
namespace {

// A drive that tells case apart keeps installing such a pack: two files.
TEST(UnidadConMayusculas, UnPackConDosRutasQueSoloDifierenEnMayusculasSeInstala) {
  prueba::CarpetaTemporal home;
  escribir_archivo(home / "Prueba", "x");
  if (fs::exists(home / "prueba")) GTEST_SKIP() << "la carpeta temporal de esta máquina no distingue mayúsculas";
  Perfil p(home.ruta());
  p.publicar("1", {{.ruta = "Config/a.json", .contenido = "X"},
                   {.ruta = "config/a.json", .contenido = "Y"},
                   {.ruta = "mods/Ä.jar", .contenido = "Ä"},
                   {.ruta = "mods/ä.jar", .contenido = "ä"}});
  const auto r = p.sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(p.carpeta().size(), 5u);
  EXPECT_EQ(leer_archivo(p.juego() / "Config/a.json"), "X");
  EXPECT_EQ(leer_archivo(p.juego() / "config/a.json"), "Y");
  EXPECT_EQ(leer_archivo(p.juego() / "mods/Ä.jar"), "Ä");
  EXPECT_EQ(leer_archivo(p.juego() / "mods/ä.jar"), "ä");
  const auto otra = p.sincronizar(true);
  ASSERT_TRUE(otra.ok()) << otra.fallo();
  EXPECT_EQ(otra->cambios, 0u);
}

}  // namespace
}  // namespace vurmo

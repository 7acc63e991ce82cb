// A game folder on a drive that ignores the case of names (exFAT, NTFS
// mounted to ignore it), or only its mods folder there: updates and undos
// killed at each step and tried again, a file that becomes a folder under
// another case, and a pack whose two paths are one file in an empty folder.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/texto_unicode.h"
#include "instalador/aplicar.h"
#include "instalador/estado.h"
#include "instalador/respaldos.h"
#include "instalador/sincronizar.h"
#include "contexto_hijo.h"
#include "soporte/arbol.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/comunidad_prueba.h"
#include "soporte/corte.h"
#include "soporte/procesos_prueba.h"
#include "soporte/unidad_sin_mayusculas.h"

extern char** environ;

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using prueba::ArchivoComunidad;
using prueba::copiar_arbol;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using prueba::leer_arbol;
using prueba::TipoUnidad;
using Arbol = std::map<std::string, std::string>;

constexpr const char* kMinecraft = "1.21.4";
constexpr const char* kLoader = "0.16.10";

// One server whose one profile (folder "vurmo") installs `pack`.
std::string catalogo(const std::string& pack) {
  const nlohmann::json variante = {{"id", "rendimiento"},
                                   {"nombre", "Rendimiento"},
                                   {"descripcion", "Rendimiento"},
                                   {"pack", pack},
                                   {"minecraft", kMinecraft},
                                   {"loader", {{"tipo", "fabric"}, {"version", kLoader}}},
                                   {"ramMB", 4096},
                                   {"ajustes", nlohmann::json::object()}};
  return nlohmann::json{{"formato", 1},
                        {"nombre", "Vurmo"},
                        {"perfiles", nlohmann::json::array()},
                        {"servidores",
                         {{{"id", "srv"},
                           {"nombre", "Survival"},
                           {"direccion", "mc.vurmo.net"},
                           {"carpeta", "vurmo"},
                           {"variantes", {variante}}}}}}
      .dump();
}

InfoHardware hardware() {
  InfoHardware hw;
  hw.nivel = NivelHardware::Medio;
  hw.variante = "rendimiento";
  return hw;
}

// The child: this same program, started with the filter of the test below
// and the folder whose "home" it syncs and whose "contexto.json" says how to
// reach the community; it writes "ok" or the failure's text to "salida".
TEST(HijoMayusculas, DISABLED_Sincronizar) {
  const fs::path dir = prueba::argumento_propio("--vurmo-dir");
  ASSERT_FALSE(dir.empty());
  PruebaSincronizacion prueba;
  const Ajustes ajustes = ajustes_de_contexto(dir, prueba);
  const auto r = sincronizar_perfil(ajustes, hardware(), "vurmo", {}, false, [](Progreso) {}, &prueba);
  escribir_archivo(dir / "salida", r ? "ok" : r.fallo().texto());
}

// The player's undo of the game folder `--vurmo-juego`, for a child cut
// short.
TEST(HijoMayusculas, DISABLED_Deshacer) {
  const fs::path juego = prueba::argumento_propio("--vurmo-juego");
  ASSERT_FALSE(juego.empty());
  (void)deshacer_ultimo(juego);
}

// Where the game folder lies: all of it on the drive, or only its mods
// folder, linked to a folder there.
struct Lugar {
  TipoUnidad tipo;
  bool solo_mods;
};

void PrintTo(const Lugar& lugar, std::ostream* os) {
  *os << (lugar.tipo == TipoUnidad::Exfat ? "exFAT" : "NTFS") << (lugar.solo_mods ? ", solo mods" : "");
}

std::string nombre_lugar(const ::testing::TestParamInfo<Lugar>& info) {
  return std::string(info.param.tipo == TipoUnidad::Exfat ? "exFAT" : "NTFS") + (info.param.solo_mods ? "_mods" : "");
}

class Mayusculas : public ::testing::TestWithParam<Lugar> {
 protected:
  void SetUp() override {
    unidad_.emplace(GetParam().tipo);
    if (!unidad_->ruta()) GTEST_SKIP() << unidad_->motivo();
    comunidad_.publicar_fabric(kMinecraft, kLoader);
    prueba_.catalogo.llave = comunidad_.llave();
    prueba_.catalogo.http = comunidad_.opciones_http();
    prueba_.servicio_fabric = comunidad_.servicio_fabric();
    prueba_.raiz_procesos = procesos_.raiz();
    ajustes_.servidor = comunidad_.base();
  }

  // A new home folder, where the game folder lies as the test's parameter
  // says, made the one in use.
  fs::path nuevo_home() {
    const std::string n = std::to_string(++homes_);
    const fs::path home = (GetParam().solo_mods ? local_.ruta() : *unidad_->ruta()) / ("home-" + n);
    usar(home);
    escribir_archivo(minecraft() / "launcher_profiles.json", R"({"profiles": {}})");
    if (GetParam().solo_mods) {
      fs::create_directories(juego());
      fs::create_directory(*unidad_->ruta() / ("mods-" + n));
      fs::create_directory_symlink(*unidad_->ruta() / ("mods-" + n), juego() / "mods");
    }
    return home;
  }
  // A copy of the home folder `desde` (with a copy of its own of the mods
  // it links to), made the one in use.
  fs::path copia(const fs::path& desde) {
    const std::string n = std::to_string(++homes_);
    const fs::path home = desde.parent_path() / ("home-" + n);
    copiar_arbol(desde, home);
    usar(home);
    const fs::path enlace = juego() / "mods";
    if (fs::is_symlink(enlace)) {
      const fs::path mods = *unidad_->ruta() / ("mods-" + n);
      copiar_arbol(fs::read_symlink(enlace), mods);
      fs::remove(enlace);
      fs::create_directory_symlink(mods, enlace);
    }
    return home;
  }
  void usar(const fs::path& home) {
    home_ = home;
    ASSERT_EQ(::setenv("HOME", home.c_str(), 1), 0);
  }
  fs::path minecraft() const { return home_ / ".minecraft"; }
  fs::path juego() const { return minecraft() / "vurmosync" / "vurmo"; }

  void publicar(const std::string& version, const std::vector<ArchivoComunidad>& archivos) {
    comunidad_.publicar_catalogo(
        catalogo(comunidad_.publicar_pack("rend", version, kMinecraft, kLoader, archivos)));
  }
  Resultado<ResultadoSincronizacion> sincronizar(bool automatico = false) {
    return sincronizar_perfil(ajustes_, hardware(), "vurmo", {}, automatico, [](Progreso) {}, &prueba_);
  }
  // A sync run of the home folder in use in a program of its own (its scan
  // needs the threads of a pool this process started), killed as it enters
  // its `n`-th removal or rename.
  prueba::Corte sincronizar_cortado(std::size_t n) {
    const fs::path dir = home_.parent_path() / ("hijo-" + std::to_string(++homes_));
    fs::create_directories(dir);
    escribir_archivo(dir / "contexto.json", nlohmann::json{{"base", comunidad_.base()},
                                                           {"llave", comunidad_.llave()},
                                                           {"ca", comunidad_.opciones_http().raices_extra_pem},
                                                           {"fabric", comunidad_.servicio_fabric()},
                                                           {"proc", procesos_.raiz().string()}}
                                                .dump());
    prueba::Programa programa;
    programa.argumentos = {fs::read_symlink("/proc/self/exe").string(),
                           "--gtest_filter=HijoMayusculas.DISABLED_Sincronizar", "--gtest_also_run_disabled_tests",
                           "--vurmo-dir=" + dir.string()};
    programa.entorno = {"HOME=" + home_.string()};
    return prueba::cortar_en_llamada(n, programa);
  }

  // The game folder as the names stand on the drive (lowntfs-3g, ignoring
  // case, lists every name in lower case), its mods where they are linked,
  // and the state file without what the operation that wrote it records of
  // itself; backups left out.
  Arbol carpeta() const {
    Arbol a = prueba::sin_operacion(leer_arbol(juego(), {".vurmosync/respaldos"}));
    if (fs::is_symlink(juego() / "mods"))
      for (const auto& [ruta, contenido] : leer_arbol(fs::read_symlink(juego() / "mods")))
        a["mods/" + ruta] = contenido;
    return a;
  }
  std::string listado(const std::string& ruta) const {
    return GetParam().tipo == TipoUnidad::Ntfs ? minusculas_ascii(ruta) : ruta;
  }

  std::optional<prueba::UnidadSinMayusculas> unidad_;
  prueba::CarpetaTemporal local_;
  prueba::ProcesosPrueba procesos_;
  prueba::ComunidadPrueba comunidad_;
  PruebaSincronizacion prueba_;
  Ajustes ajustes_;
  fs::path home_;
  int homes_ = 0;
};

// A ladder of versions each of which only changes the case of a mod's name
// (same bytes) and replaces another mod.
std::vector<ArchivoComunidad> peldano(int v) {
  return {{.ruta = v % 2 ? "mods/A.jar" : "mods/a.jar", .contenido = "A"},
          {.ruta = "mods/otro.jar", .contenido = "O" + std::to_string(v)}};
}

// Each undo of the ladder, killed as it enters each removal and rename it
// makes, then tried again: the retry gives back the version before, the
// earlier name's file there, as the uncut undo does.
TEST_P(Mayusculas, UnDeshacerCortadoDeUnCambioDeMayusculasDevuelveElArchivo) {
  constexpr int kVersiones = 5;
  std::map<int, fs::path> plantillas;
  std::map<int, Arbol> versiones;
  nuevo_home();
  for (int v = 1; v <= kVersiones; ++v) {
    publicar(std::to_string(v), peldano(v));
    const auto r = sincronizar();
    ASSERT_TRUE(r.ok()) << r.fallo();
    ASSERT_EQ(carpeta().count(listado(peldano(v)[0].ruta)), 1u);
  }
  // The folder at each version the undos go down to, the uncut undo's.
  plantillas[kVersiones] = home_;
  versiones[kVersiones] = carpeta();
  for (int v = kVersiones - 1; v >= kVersiones - 3; --v) {
    copia(plantillas[v + 1]);
    const auto d = deshacer_ultimo(juego());
    ASSERT_TRUE(d.ok()) << d.fallo();
    plantillas[v] = home_;
    versiones[v] = carpeta();
    ASSERT_EQ(versiones[v].count(listado(peldano(v)[0].ruta)), 1u);
  }
  // The cut points whose retry went wrong, and how.
  int cortes = 0;
  std::vector<std::string> fallidos;
  for (int v = kVersiones; v > kVersiones - 3; --v) {
    for (std::size_t n = 1;; ++n) {
      copia(plantillas[v]);
      const prueba::Corte corte = prueba::cortar_en_llamada(n, prueba::esta_prueba("HijoMayusculas.DISABLED_Deshacer", {"--vurmo-juego=" + juego().string()}));
      if (corte == prueba::Corte::SinTraza) GTEST_SKIP() << "esta máquina no deja seguir a un proceso hijo";
      if (corte == prueba::Corte::Terminado) break;
      ++cortes;
      const std::string punto = "deshacer " + std::to_string(v) + ", llamada " + std::to_string(n);
      const auto d = deshacer_ultimo(juego());
      if (!d.ok())
        fallidos.push_back(punto + ": " + d.fallo().texto());
      else if (carpeta() != versiones[v - 1])
        fallidos.push_back(punto + ": falta " + peldano(v - 1)[0].ruta);
    }
  }
  EXPECT_GT(cortes, 0);
  EXPECT_EQ(fallidos, std::vector<std::string>{}) << "de " << cortes << " cortes";
}

// An update that changes the case of names every way a pack can: a mod's
// alone (same bytes), a mod's with new bytes, a folder's, and a file's that
// becomes a folder; one mod dropped, one new.
const std::vector<ArchivoComunidad> kAntes = {
    {.ruta = "mods/A.jar", .contenido = "A"},
    {.ruta = "mods/B.jar", .contenido = "B1"},
    {.ruta = "mods/Foo", .contenido = "F1", .metafile = false},
    {.ruta = "mods/viejo.jar", .contenido = "V"},
    {.ruta = "Config/x.txt", .contenido = "X1", .metafile = false},
};
const std::vector<ArchivoComunidad> kDespues = {
    {.ruta = "mods/a.jar", .contenido = "A"},
    {.ruta = "mods/b.jar", .contenido = "B2"},
    {.ruta = "mods/foo/bar.txt", .contenido = "F2", .metafile = false},
    {.ruta = "mods/nuevo.jar", .contenido = "N"},
    {.ruta = "config/x.txt", .contenido = "X2", .metafile = false},
};

// That update, killed as it enters each removal and rename it makes, then
// tried again right after the kill, on the folder it left, while the driver
// may still show what the killed run last looked at: with `deshacer`, the
// player's undo rolls the update back (or, cut before it changed anything,
// undoes the install before it); else the first run installs it. Two tests,
// each within its time limit on a loaded machine.
class ActualizacionCortada : public Mayusculas {
 protected:
  void comprobar(bool deshacer) {
    nuevo_home();
    publicar("1", kAntes);
    ASSERT_TRUE(sincronizar().ok());
    const fs::path instalada = home_;
    const Arbol antes = carpeta();
    copia(instalada);
    ASSERT_TRUE(deshacer_ultimo(juego()).ok());
    const Arbol nada = carpeta();
    copia(instalada);
    publicar("2", kDespues);
    const auto r = sincronizar();
    ASSERT_TRUE(r.ok()) << r.fallo();
    const Arbol despues = carpeta();

    // The cut points whose retry went wrong, and how.
    int cortes = 0;
    std::vector<std::string> fallidos;
    for (std::size_t n = 1;; ++n) {
      copia(instalada);
      const prueba::Corte corte = sincronizar_cortado(n);
      if (corte == prueba::Corte::SinTraza) GTEST_SKIP() << "esta máquina no deja seguir a un proceso hijo";
      if (corte == prueba::Corte::Terminado) break;
      ++cortes;
      const std::string punto = "llamada " + std::to_string(n) + ": ";
      if (deshacer) {
        const auto d = deshacer_ultimo(juego());
        if (!d.ok())
          fallidos.push_back(punto + d.fallo().texto());
        else if (carpeta() != antes && carpeta() != nada)
          fallidos.push_back(punto + "otra carpeta");
      } else {
        const auto s = sincronizar(true);
        if (!s.ok())
          fallidos.push_back(punto + s.fallo().texto());
        else if (carpeta() != despues)
          fallidos.push_back(punto + "otra carpeta");
      }
    }
    EXPECT_GT(cortes, 0);
    EXPECT_EQ(fallidos, std::vector<std::string>{}) << "de " << cortes << " cortes";
  }
};

TEST_P(ActualizacionCortada, LaPrimeraCorridaLaTermina) { comprobar(false); }
TEST_P(ActualizacionCortada, ElDeshacerLaDeshace) { comprobar(true); }

INSTANTIATE_TEST_SUITE_P(Unidades, ActualizacionCortada,
                         ::testing::Values(Lugar{TipoUnidad::Exfat, false}, Lugar{TipoUnidad::Ntfs, false},
                                           Lugar{TipoUnidad::Exfat, true}),
                         nombre_lugar);

// A file that becomes a folder under another case: the update goes through
// at once, though the driver may go on showing the file's name for a moment
// after it moved into the backup, and its undo gives the file back.
TEST_P(Mayusculas, UnArchivoQueSeVuelveCarpetaConOtrasMayusculas) {
  nuevo_home();
  publicar("1", {{.ruta = "mods/Foo", .contenido = "F", .metafile = false}});
  ASSERT_TRUE(sincronizar().ok());
  const Arbol antes = carpeta();
  publicar("2", {{.ruta = "mods/foo/bar.txt", .contenido = "B", .metafile = false}});
  const auto r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(leer_archivo(juego() / "mods/foo/bar.txt"), "B");
  const auto otra = sincronizar(true);
  ASSERT_TRUE(otra.ok()) << otra.fallo();
  EXPECT_EQ(otra->cambios, 0u);
  const auto d = deshacer_ultimo(juego());
  ASSERT_TRUE(d.ok()) << d.fallo();
  EXPECT_EQ(carpeta(), antes);
  EXPECT_EQ(leer_archivo(juego() / "mods/Foo"), "F");
}

// The mods folder linked to an empty folder of such a drive, or to the
// root of an empty one: a pack whose two paths are one file there is
// refused before anything is downloaded, and nothing is left in the folder.
class ModsEnLaUnidad : public Mayusculas {};

TEST_P(ModsEnLaUnidad, UnPackConDosRutasQueSonUnArchivoEnUnaCarpetaVaciaSeRechaza) {
  prueba::UnidadSinMayusculas vacia(GetParam().tipo);
  if (!vacia.ruta()) GTEST_SKIP() << vacia.motivo();
  publicar("1", {{.ruta = "mods/Dup.jar", .contenido = "X"},
                 {.ruta = "mods/dup.jar", .contenido = "Y"},
                 {.ruta = "config/c.txt", .contenido = "C"}});
  for (const bool raiz : {false, true}) {
    SCOPED_TRACE(raiz ? "la raíz de una unidad vacía" : "una carpeta vacía de la unidad");
    nuevo_home();
    const fs::path mods = raiz ? *vacia.ruta() : fs::read_symlink(juego() / "mods");
    if (raiz) {
      fs::remove(juego() / "mods");
      fs::create_directory_symlink(mods, juego() / "mods");
    }
    ASSERT_TRUE(fs::is_empty(mods));
    const Arbol antes = leer_arbol(home_);
    const int bajadas = comunidad_.cdn().peticiones_totales();
    for (const bool automatico : {false, true}) {
      const auto r = sincronizar(automatico);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.fallo().texto(),
                "El perfil trae mods/Dup.jar y mods/dup.jar, que en la unidad de la carpeta del juego son un mismo "
                "archivo: esa unidad no distingue mayúsculas de minúsculas.");
    }
    EXPECT_EQ(comunidad_.cdn().peticiones_totales(), bajadas);
    EXPECT_EQ(leer_arbol(home_), antes);
    EXPECT_TRUE(fs::is_empty(mods));
  }
}

INSTANTIATE_TEST_SUITE_P(Unidades, ModsEnLaUnidad,
                         ::testing::Values(Lugar{TipoUnidad::Exfat, true}, Lugar{TipoUnidad::Ntfs, true}),
                         nombre_lugar);

INSTANTIATE_TEST_SUITE_P(Unidades, Mayusculas,
                         ::testing::Values(Lugar{TipoUnidad::Exfat, false}, Lugar{TipoUnidad::Ntfs, false},
                                           Lugar{TipoUnidad::Exfat, true}),
                         nombre_lugar);

}  // namespace
}  // namespace vurmo

#include "instalador/sincronizar.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <iostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/digestos.h"
#include "instalador/aplicar.h"
#include "instalador/respaldos.h"
#include "contexto_hijo.h"
#include "soporte/arbol.h"
#include "soporte/archivo_trabado.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/corte.h"
#include "soporte/gancho_renombre.h"
#include "soporte/limite_tamano.h"
#include "soporte/procesos_prueba.h"
#include "soporte/usuario_comun.h"
#include "soporte/comunidad_prueba.h"

extern char** environ;

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using prueba::ArchivoComunidad;
using prueba::CarpetaEnOtroDisco;
using prueba::CarpetaTemporal;
using prueba::ComunidadPrueba;
using prueba::copiar_arbol;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using prueba::leer_arbol;
using Arbol = std::map<std::string, std::string>;

constexpr const char* kMinecraft = "1.21.4";
constexpr const char* kLoader = "0.16.10";
constexpr const char* kFabric = "fabric-loader-0.16.10-1.21.4";
constexpr const char* kDirecto = "vurmosync-vurmo-directo";

// The files of each published pack version.
const std::vector<ArchivoComunidad> kV1 = {
    {.ruta = "mods/a.jar", .contenido = "A1"},
    {.ruta = "mods/b.jar", .contenido = "B1"},
    {.ruta = "mods/opt.jar", .contenido = "OPT", .opcional = true, .por_defecto = true},
    {.ruta = "config/preservado.txt", .contenido = "P1", .metafile = false, .preservar = true},
};
const std::vector<ArchivoComunidad> kV2 = {
    {.ruta = "mods/a.jar", .contenido = "A2"},
    {.ruta = "mods/c.jar", .contenido = "C", .formato = "sha1"},
    {.ruta = "mods/opt.jar", .contenido = "OPT", .opcional = true, .por_defecto = true},
    {.ruta = "config/preservado.txt", .contenido = "P2", .metafile = false, .preservar = true},
};
const std::vector<ArchivoComunidad> kCalidad = {
    {.ruta = "mods/a.jar", .contenido = "A2"},
    {.ruta = "mods/c.jar", .contenido = "C", .formato = "sha1"},
    {.ruta = "mods/opt.jar", .contenido = "OPT", .opcional = true, .por_defecto = true},
    {.ruta = "mods/sombras.jar", .contenido = "SH", .formato = "sha256"},
    {.ruta = "config/preservado.txt", .contenido = "P2", .metafile = false, .preservar = true},
};

const std::string kOpcion = ComunidadPrueba::clave_opcion("mods/opt.jar");

// Folders of a game folder that a comparison leaves out.
const std::vector<std::string> kSinRespaldos = {".vurmosync/respaldos"};

nlohmann::json variante_json(const std::string& id, const std::string& nombre, const std::string& pack,
                             const nlohmann::json& ajustes, const std::string& tipo_loader = "fabric") {
  return {{"id", id},
          {"nombre", nombre},
          {"descripcion", "Variante " + nombre},
          {"pack", pack},
          {"minecraft", kMinecraft},
          {"loader", {{"tipo", tipo_loader}, {"version", kLoader}}},
          {"ramMB", 4096},
          {"ajustes", ajustes}};
}

// One server, "Survival", whose profile record (folder "vurmo") comes in two
// variants.
std::string catalogo(const nlohmann::json& rendimiento, const nlohmann::json& calidad) {
  const nlohmann::json c = {
      {"formato", 1},
      {"nombre", "Vurmo"},
      {"perfiles", nlohmann::json::array()},
      {"servidores",
       {{{"id", "srv"},
         {"nombre", "Survival"},
         {"direccion", "mc.vurmo.net"},
         {"carpeta", "vurmo"},
         {"variantes", {rendimiento, calidad}}}}}};
  return c.dump();
}

const nlohmann::json kAjustesV1 = {{"config/vurmo.ini", {{"video.distancia", "8"}, {"video.sombras", "no"}}}};
const nlohmann::json kAjustesV2 = {{"config/vurmo.ini", {{"video.distancia", "10"}, {"video.sombras", "si"}}}};
// Two more versions, and a change of the presets alone, for the runs that
// are cut short below.
const std::vector<ArchivoComunidad> kV3 = {
    {.ruta = "mods/a.jar", .contenido = "A3"},
    {.ruta = "mods/c.jar", .contenido = "C", .formato = "sha1"},
    {.ruta = "mods/d.jar", .contenido = "D"},
    {.ruta = "mods/opt.jar", .contenido = "OPT", .opcional = true, .por_defecto = true},
    {.ruta = "config/preservado.txt", .contenido = "P3", .metafile = false, .preservar = true},
};
// A new mod whose name takes the whole 255 bytes a name may have: what is
// written beside it goes under the digest form of a temporary name.
const std::vector<ArchivoComunidad> kV4 = {
    {.ruta = "mods/a.jar", .contenido = "A4"},
    {.ruta = "mods/d.jar", .contenido = "D"},
    {.ruta = "mods/" + std::string(251, 'e') + ".jar", .contenido = "E", .metafile = false},
    {.ruta = "mods/opt.jar", .contenido = "OPT", .opcional = true, .por_defecto = true},
    {.ruta = "config/preservado.txt", .contenido = "P4", .metafile = false, .preservar = true},
};
const nlohmann::json kAjustesV3 = {
    {"config/vurmo.ini", {{"video.distancia", "10"}, {"video.sombras", "no"}}}};
const nlohmann::json kAjustesV3Otros = {
    {"config/vurmo.ini", {{"video.distancia", "10"}, {"video.sombras", "si"}}},
    {"options.txt", {{"gamma", "0.5"}}}};
const nlohmann::json kAjustesV4 = {{"config/vurmo.ini", {{"video.distancia", "6"}, {"video.sombras", "si"}}},
                                   {"options.txt", {{"gamma", "0.3"}}}};
const nlohmann::json kAjustesCalidad = {{"config/vurmo.ini", {{"video.distancia", "16"}, {"video.sombras", "si"}}}};

// Puts a sync run of the profile, as ChoqueHijo below makes it on the copy
// in `dir`, in this process's place; with `automatico`, the background
// check's. With `salida`, the run writes there "ok" or its failure's text.
[[noreturn]] void ejecutar_sincronizacion(const fs::path& dir, bool automatico = false,
                                          const fs::path& salida = {});
// That run as a program to start.
prueba::Programa programa_sincronizacion(const fs::path& dir, bool automatico = false, const fs::path& salida = {});

class Sincronizacion : public ::testing::Test {
 protected:
  void SetUp() override {
    usar_home(home_.ruta());
    escribir_archivo(minecraft() / "launcher_profiles.json", R"({"profiles": {"otro": {"name": "Otro"}}})");
    comunidad_.publicar_fabric(kMinecraft, kLoader);
    prueba_.catalogo.llave = comunidad_.llave();
    prueba_.catalogo.http = comunidad_.opciones_http();
    prueba_.servicio_fabric = comunidad_.servicio_fabric();
    prueba_.raiz_procesos = procesos_.raiz();
    ajustes_.servidor = comunidad_.base();
    hw_.nivel = NivelHardware::Medio;
    hw_.variante = "rendimiento";
    hw_.motivo = "Te recomendamos Rendimiento: tu PC tiene 12 GB de RAM.";
  }

  void usar_home(const fs::path& home) {
    home_actual_ = home;
    ASSERT_EQ(::setenv("HOME", home.c_str(), 1), 0);
  }
  fs::path minecraft() const { return home_actual_ / ".minecraft"; }
  fs::path juego() const { return minecraft() / "vurmosync" / "vurmo"; }
  // The player's undo of the profile's folder, in a program of its own.
  prueba::Programa programa_deshacer() const {
    return prueba::esta_prueba("ChoqueHijo.DISABLED_Deshacer", {"--vurmo-juego=" + juego().string()});
  }

  // The catalogue with "rendimiento" at the given pack version and presets,
  // and "calidad" as it always is.
  void publicar(const std::string& version, const std::vector<ArchivoComunidad>& archivos,
                const nlohmann::json& ajustes) {
    comunidad_.publicar_catalogo(catalogo(
        variante_json("rendimiento", "Rendimiento",
                      comunidad_.publicar_pack("rend", version, kMinecraft, kLoader, archivos), ajustes),
        variante_json("calidad", "Calidad", comunidad_.publicar_pack("cal", "1", kMinecraft, kLoader, kCalidad),
                      kAjustesCalidad)));
  }
  void publicar_v1() { publicar("1", kV1, kAjustesV1); }
  void publicar_v2() { publicar("2", kV2, kAjustesV2); }

  Resultado<ResultadoSincronizacion> sincronizar(bool automatico = false) {
    eventos_.clear();
    SeleccionOpcional seleccion;
    if (auto it = ajustes_.selecciones.find("vurmo"); it != ajustes_.selecciones.end()) seleccion = it->second;
    return sincronizar_perfil(ajustes_, hw_, "vurmo", seleccion, automatico,
                              [this](Progreso p) { eventos_.push_back(std::move(p)); }, &prueba_);
  }
  void seleccionar(bool opcional) { ajustes_.selecciones["vurmo"][kOpcion] = opcional; }

  // The player's side of the game folder plus the state file, without the
  // identifier of the update or undo that wrote it.
  Arbol carpeta() const { return prueba::sin_operacion(leer_arbol(juego(), kSinRespaldos)); }
  std::vector<fs::path> respaldos() const { return listar_respaldos(carpeta_respaldos(juego())); }
  nlohmann::json perfiles_launcher() const {
    return nlohmann::json::parse(leer_archivo(minecraft() / "launcher_profiles.json"));
  }

  void proceso(int pid, const std::string& comm, const std::vector<std::string>& argumentos) {
    procesos_.proceso(pid, comm, argumentos);
  }
  void sin_procesos() { procesos_.vaciar(); }

  // v1 installed, then the player's own changes.
  void instalar_v1_y_cambiar() {
    publicar_v1();
    const auto r = sincronizar();
    ASSERT_TRUE(r.ok()) << r.fallo();
    escribir_archivo(juego() / "config/preservado.txt", "P-jugador");
    escribir_archivo(juego() / "mods/mio.jar", "MIO");
    std::string ini = leer_archivo(juego() / "config/vurmo.ini");
    ini.replace(ini.find("distancia = 8"), 13, "distancia = 12");
    escribir_archivo(juego() / "config/vurmo.ini", ini);
  }

  // One obstacle a player may leave in the way, and the runs that meet it:
  // each must fail with Archivos "<path>: ..." naming what blocks, and with
  // the given second line ("" for none).
  struct PasoTrabado {
    bool deshacer;
    std::string linea;
  };
  struct CasoTrabado {
    const char* nombre;
    // Puts the obstacle in place and gives the path the failure must name:
    // relative to the game folder `juego` inside it, in full outside it.
    std::function<std::string(const fs::path& juego)> danar;
    std::vector<PasoTrabado> pasos;
    bool disco_lleno = false;  // the runs write no byte into any file
  };
  // Each case on a copy of the home folder as it stands, with a change to
  // make (the optional mod deselected).
  void comprobar_lo_que_traba(const std::vector<CasoTrabado>& casos) {
    CarpetaTemporal trabajo;
    const fs::path plantilla = home_.ruta();
    int copia = 0;
    for (const auto& c : casos) {
      SCOPED_TRACE(c.nombre);
      copiar_arbol(plantilla, trabajo / std::to_string(++copia));
      usar_home(trabajo / std::to_string(copia));
      seleccionar(false);
      const std::string ruta = c.danar(juego());
      for (const auto& p : c.pasos) {
        SCOPED_TRACE(p.deshacer ? "deshacer" : "sincronizar");
        const auto r = [&]() -> Resultado<void> {
          std::optional<prueba::LimiteDeTamano> limite;
          if (c.disco_lleno) limite.emplace(0);
          if (p.deshacer) return deshacer_ultimo(juego());
          auto s = sincronizar();
          if (!s) return std::move(s).fallo();
          return {};
        }();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.fallo().tipo(), TipoFallo::Archivos);
        const std::string texto = r.fallo().texto();
        const std::string frase = "Error de archivos: " + ruta + ": ";
        EXPECT_EQ(texto.substr(0, frase.size()), frase) << texto;
        const auto salto = texto.find('\n');
        EXPECT_EQ(salto == std::string::npos ? "" : texto.substr(salto + 1), p.linea) << texto;
      }
      seleccionar(true);
    }
    usar_home(home_.ruta());
  }

  // What a sync run in a program of its own needs to reach this test's
  // community (ChoqueHijo reads it from "contexto.json").
  nlohmann::json contexto_hijo() const {
    return {{"base", comunidad_.base()},
            {"llave", comunidad_.llave()},
            {"ca", comunidad_.opciones_http().raices_extra_pem},
            {"fabric", comunidad_.servicio_fabric()},
            {"proc", procesos_.raiz().string()}};
  }

  // The player's own mod, option value and edit to a pack file, as
  // instalar_v1_y_cambiar made them, are in every version.
  static void con_lo_del_jugador(const std::map<std::string, Arbol>& versiones) {
    for (const auto& [v, archivos] : versiones) {
      SCOPED_TRACE("versión " + v);
      EXPECT_EQ(archivos.at("mods/mio.jar"), "MIO");
      EXPECT_NE(archivos.at("config/vurmo.ini").find("distancia = 12"), std::string::npos);
      EXPECT_EQ(archivos.at("config/preservado.txt"), "P-jugador");
    }
  }

  // What of ours a run or an undo may leave in the game folder, and in the
  // folder of another disk that its mods folder links to: temporary files,
  // the staging folder, the marker.
  std::vector<std::string> restos() const {
    std::vector<std::string> vistos;
    const auto mirar = [&](const fs::path& raiz, const std::string& prefijo) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(raiz, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string nombre = it->path().filename().string();
        const std::string rel = prefijo + fs::relative(it->path(), raiz).generic_string();
        if (nombre.ends_with("vurmosync-tmp") || nombre.ends_with(".tmp") || rel == ".vurmosync/staging" ||
            rel == ".vurmosync/aplicando")
          vistos.push_back(rel);
      }
    };
    mirar(juego(), "");
    if (fs::is_symlink(juego() / "mods")) mirar(fs::read_symlink(juego() / "mods"), "mods/");
    // The trash (where earlier releases kept it too), and every entry of
    // the backups folder that is no backup the listing gives.
    if (fs::exists(fs::symlink_status(juego() / ".vurmosync/papelera"))) vistos.push_back(".vurmosync/papelera");
    const auto listados = respaldos();
    std::error_code ec;
    for (auto it = fs::directory_iterator(carpeta_respaldos(juego()), ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
      if (std::find(listados.begin(), listados.end(), it->path()) == listados.end())
        vistos.push_back(".vurmosync/respaldos/" + it->path().filename().string());
    return vistos;
  }

  // A copy of the home folder `desde` in a new folder of `trabajo`, with
  // the context a child needs there, made the home in use; returns that
  // folder.
  fs::path copia_para_hijo(const CarpetaTemporal& trabajo, const fs::path& desde) {
    const fs::path dir = trabajo / std::to_string(++copias_);
    copiar_arbol(desde, dir / "home");
    escribir_archivo(dir / "contexto.json", contexto_hijo().dump());
    usar_home(dir / "home");
    return dir;
  }

  // The player's side of the game folder and the state file, as carpeta()
  // gives it, with the mods of a folder linked to another disk.
  Arbol version() const {
    Arbol a = carpeta();
    if (fs::is_symlink(juego() / "mods"))
      for (const auto& [ruta, contenido] : leer_arbol(fs::read_symlink(juego() / "mods")))
        a["mods/" + ruta] = contenido;
    return a;
  }

  // Each of an update that changes files and presets, one that changes the
  // presets alone, and the player's undo, killed as it enters each removal
  // and rename it makes; then on the folder it left a background sync, and
  // (on another copy) one undo and a second one. Each ends with exactly one
  // version's files and state, the player's own among them, and nothing of
  // ours left. With `disco`, the mods folder links to a folder there.
  void comprobar_cortes(const fs::path* disco) {
    instalar_v1_y_cambiar();
    publicar("2", kV2, kAjustesV2);
    ASSERT_TRUE(sincronizar().ok());
    publicar("3", kV3, kAjustesV3);
    ASSERT_TRUE(sincronizar().ok());
    // The install's backup went with an earlier prune: two stay, and none
    // of the runs below prunes one.
    fs::remove_all(respaldos().front());
    const auto base = respaldos();
    ASSERT_EQ(base.size(), 2u);
    std::set<fs::path> nombres_base;
    for (const auto& b : base) nombres_base.insert(b.filename());
    CarpetaTemporal trabajo;
    int copias = 0;
    // A copy of a home folder, with a copy of its own of the mods on the
    // other disk.
    const auto copia = [&](const fs::path& desde, fs::path home = {}) {
      const std::string numero = std::to_string(++copias);
      if (home.empty()) home = trabajo / numero;
      copiar_arbol(desde, home);
      const fs::path enlace = home / ".minecraft/vurmosync/vurmo/mods";
      if (fs::is_symlink(enlace)) {
        const fs::path mods = *disco / ("mods-" + numero);
        copiar_arbol(fs::read_symlink(enlace), mods);
        fs::remove(enlace);
        fs::create_directory_symlink(mods, enlace);
      }
      return home;
    };
    if (disco) {
      copiar_arbol(juego() / "mods", *disco / "mods-0");
      fs::remove_all(juego() / "mods");
      fs::create_directory_symlink(*disco / "mods-0", juego() / "mods");
    }
    const fs::path plantilla = home_.ruta();
    // The update runs in a program of its own (its scan needs the threads
    // of a pool this process started).
    const auto contexto = contexto_hijo();

    // Each version as the uncut runs leave it.
    std::map<std::string, Arbol> versiones;
    usar_home(copia(plantilla));
    versiones["3"] = version();
    ASSERT_TRUE(deshacer_ultimo(juego()).ok());
    versiones["2"] = version();
    ASSERT_TRUE(deshacer_ultimo(juego()).ok());
    versiones["1"] = version();
    for (const auto& [v, archivos, ajustes] :
         {std::tuple{"4", &kV4, &kAjustesV4}, std::tuple{"3-ajustes", &kV3, &kAjustesV3Otros}}) {
      usar_home(copia(plantilla));
      publicar(std::string(v).substr(0, 1), *archivos, *ajustes);
      ASSERT_TRUE(sincronizar().ok());
      versiones[v] = version();
    }
    con_lo_del_jugador(versiones);

    struct Caso {
      const char* nombre;
      const std::vector<ArchivoComunidad>* archivos;
      const nlohmann::json* ajustes;
      bool deshacer;
      const char* al_final;  // the version the cut operation leads to
      bool mueve_mods;       // whether it moves files of the mods folder
    };
    const Caso casos[] = {
        {"actualización con ajustes", &kV4, &kAjustesV4, false, "4", true},
        {"solo ajustes", &kV3, &kAjustesV3Otros, false, "3-ajustes", false},
        {"deshacer", &kV3, &kAjustesV3, true, "2", true},
    };
    for (const Caso& c : casos) {
      // Nothing else differs on another disk.
      if (disco && !c.mueve_mods) continue;
      SCOPED_TRACE(c.nombre);
      publicar(c.deshacer ? "3" : std::string(c.al_final).substr(0, 1), *c.archivos, *c.ajustes);
      std::size_t cortes = 0;
      for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE("cortado en la llamada " + std::to_string(n));
        const fs::path dir = trabajo / ("corte-" + std::to_string(++copias));
        const fs::path cortada = copia(plantilla, dir / "home");
        escribir_archivo(dir / "contexto.json", contexto.dump());
        usar_home(cortada);
        const prueba::Corte corte =
            c.deshacer ? prueba::cortar_en_llamada(n, programa_deshacer())
                       : prueba::cortar_en_llamada(n, programa_sincronizacion(dir));
        if (corte == prueba::Corte::SinTraza) GTEST_SKIP() << "esta máquina no deja seguir a un proceso hijo";
        if (corte == prueba::Corte::Terminado) break;
        ++cortes;
        // An update that wrote its record has a backup of its own, which
        // its rollback, or else the first undo, takes; one cut before that
        // changed nothing, and the first undo goes on to the backup before.
        bool con_registro = false;
        if (!c.deshacer)
          for (const auto& e : fs::directory_iterator(carpeta_respaldos(juego())))
            if (!nombres_base.count(e.path().filename()) && fs::exists(e.path() / "respaldo.json"))
              con_registro = true;

        // The background check: the version the catalogue gives, except
        // after the player's undo once it has begun (its marker is there):
        // the check finishes it, and the undone version stays undone.
        const bool deshecho = c.deshacer && fs::exists(marca_aplicando(juego()));
        usar_home(copia(cortada));
        auto s = sincronizar(true);
        ASSERT_TRUE(s.ok()) << s.fallo();
        EXPECT_EQ(version(), versiones.at(deshecho ? "2" : c.deshacer ? "3" : c.al_final));
        EXPECT_EQ(restos(), std::vector<std::string>{});
        EXPECT_EQ(respaldos().size(), deshecho ? 1u : c.deshacer ? 2u : 3u);

        // The player's undo, twice.
        usar_home(cortada);
        const std::vector<std::string> abajo = c.deshacer || !con_registro
                                                   ? std::vector<std::string>{"2", "1"}
                                                   : std::vector<std::string>{"3", "2"};
        for (std::size_t k = 0; k < abajo.size(); ++k) {
          SCOPED_TRACE("deshacer " + std::to_string(k + 1));
          const auto r = deshacer_ultimo(juego());
          ASSERT_TRUE(r.ok()) << r.fallo();
          EXPECT_EQ(version(), versiones.at(abajo[k]));
          EXPECT_EQ(restos(), std::vector<std::string>{});
          EXPECT_EQ(respaldos().size(), base.size() + (con_registro ? 1 : 0) - (k + 1));
        }
      }
      EXPECT_GT(cortes, 0u);
    }
    usar_home(home_.ruta());
  }

  // Two cuts in a row, as a player whose machine loses power twice meets
  // them. v1, v2 and v3 installed with the player's own changes, three
  // backups. The first operation, an update to v4 with a preset change or
  // the player's undo, is killed as it enters each removal and rename it
  // makes; the second, the player's undo or the background check, is then
  // killed at each of its own on that folder. Then, on copies, one more
  // undo, and one sync. Each ends with a whole version, the player's own
  // files among them, at most three backups and nothing of ours left:
  // - the undo after a cut undo goes down exactly as far as one uncut undo
  //   from the folder the first cut left: an undo counts once, however
  //   often it is cut;
  // - after a cut background check, the undo finishes what a marker with
  //   its record stands for (that is the undo: the version that record
  //   gives back), only takes down the marker of an undo whose state is in
  //   place (the version the folder holds), and else goes one version down
  //   from the one in place: a rollback of the check's never counts;
  // - the sync ends on the catalogue's version: a sync by hand once the
  //   player's undo has been at work, since an automatic one leaves the
  //   version the player went back from; the background check that meets
  //   a player's undo begun finishes it, and goes no further.
  // The second operation is cut at every step only after the first cuts
  // that leave a new kind of folder: marker or none, the backup it names
  // there or not, its record there or not, the state carrying the marker's
  // identifier or not, how many backups, a trash or none.
  // The second operation's steps are shared out among `tramos` tests, so
  // that none of them runs long on a busy machine: this one cuts it at the
  // steps m with m % tramos == tramo (counting from 0), after each of those
  // first cuts; every test walks the first cuts alike, and together they
  // cut the second operation at every step.
  void comprobar_dos_cortes(bool primera_deshacer, bool segunda_deshacer, std::size_t tramo, std::size_t tramos) {
    instalar_v1_y_cambiar();
    publicar("2", kV2, kAjustesV2);
    ASSERT_TRUE(sincronizar().ok());
    publicar("3", kV3, kAjustesV3);
    ASSERT_TRUE(sincronizar().ok());
    ASSERT_EQ(respaldos().size(), 3u);
    const fs::path plantilla = home_.ruta();
    CarpetaTemporal trabajo;
    const auto copia = [&](const fs::path& desde) { return copia_para_hijo(trabajo, desde); };

    // Each version as the uncut runs leave it.
    std::map<std::string, Arbol> versiones;
    copia(plantilla);
    versiones["3"] = version();
    ASSERT_TRUE(deshacer_ultimo(juego()).ok());
    versiones["2"] = version();
    ASSERT_TRUE(deshacer_ultimo(juego()).ok());
    versiones["1"] = version();
    copia(plantilla);
    publicar("4", kV4, kAjustesV4);
    ASSERT_TRUE(sincronizar().ok());
    versiones["4"] = version();
    con_lo_del_jugador(versiones);
    // What the catalogue gives: v4 for the update, v3 still for the undo.
    const std::string catalogo = primera_deshacer ? "3" : "4";
    if (primera_deshacer) publicar("3", kV3, kAjustesV3);
    const auto cual = [&](const Arbol& a) -> std::string {
      for (const auto& [v, archivos] : versiones)
        if (archivos == a) return v;
      return "ninguna";
    };
    const auto en_orden = [&](const std::string& paso) {
      SCOPED_TRACE(paso);
      EXPECT_EQ(restos(), std::vector<std::string>{});
      EXPECT_LE(respaldos().size(), 3u);
      EXPECT_FALSE(fs::exists(marca_aplicando(juego())));
    };

    // The marker, as it is read, and the backup folder it names.
    const auto marca = [&]() -> std::optional<std::pair<Marca, fs::path>> {
      if (!fs::exists(marca_aplicando(juego()))) return std::nullopt;
      Marca m = leer_marca(leer_archivo(marca_aplicando(juego())));
      const fs::path b = carpeta_respaldos(juego()) / m.nombre.value_or("");
      return std::pair{std::move(m), b};
    };
    // The kind of folder a cut left.
    const auto clase = [&]() {
      std::string c;
      if (const auto m = marca()) {
        const auto& [leida, b] = *m;
        const auto estado = leer_estado(juego()).operacion;
        c = std::string("marca") + (fs::exists(b) ? "+carpeta" : "") +
            (fs::exists(b / "respaldo.json") ? "+registro" : "") +
            (estado && leida.operacion == estado ? "+estado" : "");
      }
      c += " " + std::to_string(respaldos().size()) +
           (fs::exists(carpeta_papelera(juego())) ? " papelera" : "");
      return c;
    };
    // After a cut background check, what the player's undo gives.
    const auto tras_deshacer = [&]() -> std::string {
      if (const auto m = marca()) {
        const auto& [leida, b] = *m;
        if (fs::exists(b / "respaldo.json")) return leer_respaldo(b).valor().estadoAnterior.version.value_or("");
        const Estado estado = leer_estado(juego());
        if (estado.operacion && leida.operacion == estado.operacion) return estado.version.value_or("");
      }
      return leer_respaldo(respaldos().back()).valor().estadoAnterior.version.value_or("");
    };

    const auto primera = [&](std::size_t n, const fs::path& dir) {
      if (primera_deshacer) return prueba::cortar_en_llamada(n, programa_deshacer());
      return prueba::cortar_en_llamada(n, programa_sincronizacion(dir));
    };
    const auto segunda = [&](std::size_t m, const fs::path& dir) {
      if (segunda_deshacer) return prueba::cortar_en_llamada(m, programa_deshacer());
      return prueba::cortar_en_llamada(m, programa_sincronizacion(dir, true));
    };
    if (!primera_deshacer) publicar("4", kV4, kAjustesV4);

    // A sync by hand after the player's undo, else the background check's.
    const bool automatica = !primera_deshacer && !segunda_deshacer;

    std::set<std::string> clases;
    std::size_t pares = 0;
    for (std::size_t n = 1;; ++n) {
      SCOPED_TRACE("primera cortada en la llamada " + std::to_string(n));
      const fs::path primer_dir = copia(plantilla);
      const prueba::Corte corte = primera(n, primer_dir);
      if (corte == prueba::Corte::SinTraza) GTEST_SKIP() << "esta máquina no deja seguir a un proceso hijo";
      if (corte == prueba::Corte::Terminado) break;
      if (!clases.insert(clase()).second) continue;
      SCOPED_TRACE("dejó " + clase());
      // The player's undo had begun: finished, it holds.
      const bool deshecho = primera_deshacer && fs::exists(marca_aplicando(juego()));

      // One uncut undo from here: where every cut undo and its retry lead.
      copia(primer_dir / "home");
      const auto uno = deshacer_ultimo(juego());
      ASSERT_TRUE(uno.ok()) << uno.fallo();
      const Arbol un_deshacer = version();
      ASSERT_NE(cual(un_deshacer), "ninguna");

      for (std::size_t m = 1 + tramo;; m += tramos) {
        SCOPED_TRACE("segunda cortada en la llamada " + std::to_string(m));
        const fs::path segundo_dir = copia(primer_dir / "home");
        const prueba::Corte otro = segunda(m, segundo_dir);
        if (otro == prueba::Corte::Terminado) {
          // Uncut, it finishes what the first left, prune and trash
          // included, even as a background check with nothing to do.
          EXPECT_EQ(cual(version()), segunda_deshacer || deshecho ? cual(un_deshacer) : catalogo);
          en_orden("la segunda entera");
          break;
        }
        ++pares;

        copia(segundo_dir / "home");
        const std::string esperada = segunda_deshacer ? cual(un_deshacer) : tras_deshacer();
        const auto r = deshacer_ultimo(juego());
        ASSERT_TRUE(r.ok()) << r.fallo();
        EXPECT_EQ(cual(version()), esperada);
        EXPECT_EQ(version(), versiones.at(esperada));
        en_orden("tras deshacer");

        copia(segundo_dir / "home");
        const auto s = sincronizar(automatica);
        ASSERT_TRUE(s.ok()) << s.fallo();
        EXPECT_EQ(cual(version()), catalogo);
        EXPECT_EQ(version(), versiones.at(catalogo));
        en_orden("tras sincronizar");
      }
    }
    EXPECT_GE(clases.size(), 3u);
    EXPECT_GT(pares, 0u);
    std::string lista;
    for (const auto& c : clases) lista += "[" + c + "] ";
    std::cout << "cortes seguidos (tramo " << tramo + 1 << " de " << tramos << "): " << pares
              << " pares; clases de la primera: " << lista << "\n";
    usar_home(home_.ruta());
  }

  CarpetaTemporal home_;
  fs::path home_actual_;
  int copias_ = 0;
  prueba::ProcesosPrueba procesos_;
  ComunidadPrueba comunidad_;
  PruebaSincronizacion prueba_;
  Ajustes ajustes_;
  InfoHardware hw_;
  std::vector<Progreso> eventos_;
};

std::string sha(const std::string& formato, const std::string& datos) {
  return formato + ":" + *digesto_hex(formato, datos);
}

TEST_F(Sincronizacion, DeLaInstalacionAlDeshacer) {
  // ---- Install v1 ----
  publicar_v1();
  auto r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->cambios, 4u);
  const std::string ini_v1 = "[video]\n\tdistancia = 8\n\tsombras = no\n";
  EXPECT_EQ(carpeta(), prueba::sin_operacion({{".vurmosync/estado.json", leer_archivo(ruta_estado(juego()))},
                                              {"config/preservado.txt", "P1"},
                                              {"config/vurmo.ini", ini_v1},
                                              {"mods/a.jar", "A1"},
                                              {"mods/b.jar", "B1"},
                                              {"mods/opt.jar", "OPT"}}));
  Estado esperado;
  esperado.perfil = "vurmo";
  esperado.version = "1";
  esperado.archivos = {{"mods/a.jar", sha("sha512", "A1")},
                       {"mods/b.jar", sha("sha512", "B1")},
                       {"mods/opt.jar", sha("sha512", "OPT")}};
  esperado.variante = "rendimiento";
  esperado.ajustes = {{"config/vurmo.ini", {{"video.distancia", "8"}, {"video.sombras", "no"}}}};
  // And the identifier of the run that wrote it, which its backup recorded.
  esperado.operacion = leer_respaldo(respaldos().back()).valor().operacion;
  ASSERT_TRUE(esperado.operacion);
  EXPECT_EQ(leer_estado(juego()), esperado);

  ASSERT_EQ(eventos_.size(), 7u);
  EXPECT_EQ(eventos_[0], (Progreso{"descargando", 0, 4, ""}));
  std::set<std::string> nombres;
  for (std::size_t k = 1; k <= 4; ++k) {
    EXPECT_EQ(eventos_[k].hecho, k);
    nombres.insert(eventos_[k].detalle);
  }
  EXPECT_EQ(nombres, (std::set<std::string>{"a.jar", "b.jar", "opt.jar", "preservado.txt"}));
  EXPECT_EQ(eventos_[5], (Progreso{"aplicando", 0, 1, ""}));
  EXPECT_EQ(eventos_[6], (Progreso{"listo", 1, 1, ""}));

  const fs::path versiones = minecraft() / "versions";
  EXPECT_EQ(leer_archivo(versiones / kFabric / (std::string(kFabric) + ".json")),
            comunidad_.publicar_fabric(kMinecraft, kLoader));
  EXPECT_TRUE(fs::exists(versiones / kFabric / (std::string(kFabric) + ".jar")));
  const auto directo = nlohmann::json::parse(leer_archivo(versiones / kDirecto / (std::string(kDirecto) + ".json")));
  EXPECT_EQ(directo["inheritsFrom"], kFabric);
  EXPECT_EQ(directo["arguments"]["game"], (nlohmann::json{"--quickPlayMultiplayer", "mc.vurmo.net"}));

  auto launcher = perfiles_launcher();
  const auto& entrada = launcher["profiles"]["vurmosync-vurmo"];
  EXPECT_EQ(entrada["name"], "Vurmo – Survival · Rendimiento");
  EXPECT_EQ(entrada["lastVersionId"], kDirecto);
  EXPECT_EQ(entrada["gameDir"], juego().string());
  EXPECT_EQ(entrada["type"], "custom");
  EXPECT_EQ(launcher["profiles"]["otro"]["name"], "Otro");

  EXPECT_FALSE(fs::exists(juego() / ".vurmosync/staging"));
  EXPECT_FALSE(fs::exists(marca_aplicando(juego())));
  EXPECT_EQ(r->vista.estado, "al_dia");
  EXPECT_EQ(r->vista.varianteInstalada, "rendimiento");
  EXPECT_TRUE(r->vista.respetados.empty());
  EXPECT_EQ(respaldos().size(), 1u);

  // ---- The player's changes ----
  escribir_archivo(juego() / "config/preservado.txt", "P-jugador");
  escribir_archivo(juego() / "mods/mio.jar", "MIO");
  escribir_archivo(juego() / "config/vurmo.ini", "[video]\n\tdistancia = 12\n\tsombras = no\n");
  const Arbol antes_v2 = carpeta();

  // ---- Update to v2: a.jar changed, b.jar dropped, c.jar new ----
  publicar_v2();
  r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->cambios, 3u);
  EXPECT_EQ(r->vista.respetados, (std::vector<std::string>{"video.distancia"}));
  Arbol tras_v2 = antes_v2;
  tras_v2.erase("mods/b.jar");
  tras_v2["mods/a.jar"] = "A2";
  tras_v2["mods/c.jar"] = "C";
  tras_v2["config/vurmo.ini"] = "[video]\n\tdistancia = 12\n\tsombras = si\n";
  tras_v2[".vurmosync/estado.json"] = leer_archivo(ruta_estado(juego()));
  EXPECT_EQ(carpeta(), prueba::sin_operacion(tras_v2));
  const Estado estado_v2 = leer_estado(juego());
  EXPECT_EQ(estado_v2.version, "2");
  EXPECT_EQ(estado_v2.archivos.count("mods/b.jar"), 0u);
  EXPECT_EQ(estado_v2.archivos.at("mods/c.jar"), sha("sha1", "C"));
  EXPECT_EQ(estado_v2.ajustes, (MapaAjustes{{"config/vurmo.ini", {{"video.distancia", "10"}, {"video.sombras", "si"}}}}));
  ASSERT_EQ(respaldos().size(), 2u);
  EXPECT_EQ(leer_arbol(respaldos().back() / "archivos"),
            (Arbol{{"config/vurmo.ini", "[video]\n\tdistancia = 12\n\tsombras = no\n"},
                   {"mods/a.jar", "A1"},
                   {"mods/b.jar", "B1"}}));

  // ---- Deselect the optional file: it is removed ----
  seleccionar(false);
  r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->cambios, 1u);
  EXPECT_FALSE(fs::exists(juego() / "mods/opt.jar"));
  EXPECT_FALSE(r->vista.opciones.at(0).marcado);
  const Arbol tras_quitar = carpeta();

  // ---- Switch the variant ----
  ajustes_.variantes["vurmo"] = "calidad";
  r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->cambios, 1u);
  EXPECT_EQ(leer_archivo(juego() / "mods/sombras.jar"), "SH");
  const Estado estado_calidad = leer_estado(juego());
  EXPECT_EQ(estado_calidad.variante, "calidad");
  EXPECT_EQ(estado_calidad.ajustes,
            (MapaAjustes{{"config/vurmo.ini", {{"video.distancia", "16"}, {"video.sombras", "si"}}}}));
  EXPECT_EQ(r->vista.variante, "calidad");
  EXPECT_EQ(r->vista.varianteInstalada, "calidad");
  EXPECT_EQ(perfiles_launcher()["profiles"]["vurmosync-vurmo"]["name"], "Vurmo – Survival · Calidad");
  const Arbol tras_cambio = carpeta();

  // ---- A fifth run: after it, three backups remain ----
  seleccionar(true);
  r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->cambios, 1u);
  EXPECT_EQ(leer_archivo(juego() / "mods/opt.jar"), "OPT");
  EXPECT_EQ(respaldos().size(), 3u);
  EXPECT_EQ(r->vista.respaldo, respaldos().back().filename().string());

  // ---- Undo twice ----
  const auto lista = respaldos();
  ASSERT_TRUE(deshacer_ultimo(juego()).ok());
  EXPECT_EQ(carpeta(), tras_cambio);
  EXPECT_FALSE(fs::exists(lista[2]));
  ASSERT_TRUE(deshacer_ultimo(juego()).ok());
  EXPECT_EQ(carpeta(), tras_quitar);
  EXPECT_FALSE(fs::exists(lista[1]));
  EXPECT_EQ(respaldos(), std::vector<fs::path>{lista[0]});
}

TEST_F(Sincronizacion, UnaCarpetaDelJugadorDondeHabiaUnArchivoNoSeToca) {
  std::vector<ArchivoComunidad> v1 = kV1;
  v1.push_back({.ruta = "resourcepacks/tex", .contenido = "T"});
  publicar("1", v1, kAjustesV1);
  ASSERT_TRUE(sincronizar().ok());
  ASSERT_EQ(leer_archivo(juego() / "resourcepacks/tex"), "T");

  // The player puts a folder of their own there; v2 no longer has the file.
  fs::remove(juego() / "resourcepacks/tex");
  escribir_archivo(juego() / "resourcepacks/tex/notas-del-jugador.txt", "mis notas");
  publicar_v2();
  auto r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(leer_archivo(juego() / "resourcepacks/tex/notas-del-jugador.txt"), "mis notas");
  EXPECT_EQ(leer_estado(juego()).archivos.count("resourcepacks/tex"), 0u);
  EXPECT_FALSE(fs::exists(respaldos().back() / "archivos/resourcepacks"));
  EXPECT_EQ(r->vista.quitar, 0u);
  EXPECT_EQ(r->vista.estado, "al_dia");

  // Runs and prunings later, the notes are still there.
  for (bool opcional : {false, true, false, true}) {
    seleccionar(opcional);
    ASSERT_TRUE(sincronizar().ok());
  }
  EXPECT_EQ(respaldos().size(), 3u);
  EXPECT_EQ(leer_archivo(juego() / "resourcepacks/tex/notas-del-jugador.txt"), "mis notas");
}

// Fails the rename numbered `g_fallar_en`.
std::size_t g_renombres = 0;
std::size_t g_fallar_en = 0;
Resultado<void> fallar_un_renombre(const fs::path&, const fs::path&) {
  if (++g_renombres == g_fallar_en) return Fallo::archivos("fallo inyectado");
  return {};
}

TEST_F(Sincronizacion, UnFalloAlAplicarSeDeshaceYLaPodaDejaTres) {
  instalar_v1_y_cambiar();
  publicar_v2();
  const Arbol antes = leer_arbol(juego());
  const std::string launcher = leer_archivo(minecraft() / "launcher_profiles.json");

  // v1 → v2 makes five renames: b.jar and a.jar into the backup, a.jar and
  // c.jar into place, the option file. The third fails.
  g_renombres = 0;
  g_fallar_en = 3;
  prueba::gancho_renombre = fallar_un_renombre;
  auto r = sincronizar();
  prueba::gancho_renombre = nullptr;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), Fallo::archivos("mods/a.jar: fallo inyectado"));
  EXPECT_EQ(leer_arbol(juego()), antes);
  EXPECT_EQ(leer_archivo(minecraft() / "launcher_profiles.json"), launcher);
  EXPECT_EQ(eventos_.back(), (Progreso{"aplicando", 0, 1, ""}));

  // Runs with changes keep making backups; only the newest three stay.
  ASSERT_TRUE(sincronizar().ok());
  for (bool opcional : {false, true, false}) {
    seleccionar(opcional);
    ASSERT_TRUE(sincronizar().ok());
  }
  EXPECT_EQ(respaldos().size(), 3u);
}

// Fails the step of an undo numbered `g_fallar_en`.
std::size_t g_pasos = 0;
Resultado<void> fallar_un_paso(const fs::path&) {
  if (++g_pasos == g_fallar_en) return Fallo::archivos("fallo inyectado");
  return {};
}

TEST_F(Sincronizacion, UnDeshacerCortadoSeTerminaAntesDeSincronizarODeshacer) {
  instalar_v1_y_cambiar();
  const Arbol v1 = carpeta();
  publicar_v2();
  ASSERT_TRUE(sincronizar().ok());
  const Arbol v2 = carpeta();

  // Undoing v1 → v2 takes six steps: c.jar deleted; b.jar, a.jar and the
  // option file moved back; the state written; the backup removed. The undo
  // stops at each in turn (a full disk there, or the process killed), and
  // the player then updates, or undoes again: either ends with exactly one
  // version's files, the player's own among them.
  CarpetaTemporal trabajo;
  const fs::path plantilla = home_.ruta();
  std::size_t cortes = 0;
  for (std::size_t n = 1; n <= 10; ++n) {
    SCOPED_TRACE("paso " + std::to_string(n));
    bool completo = false;
    for (const bool deshacer : {false, true}) {
      SCOPED_TRACE(deshacer ? "luego deshacer" : "luego sincronizar");
      const fs::path home = trabajo / (std::to_string(n) + (deshacer ? "-deshacer" : "-sincronizar"));
      copiar_arbol(plantilla, home);
      usar_home(home);
      g_pasos = 0;
      g_fallar_en = n;
      prueba::gancho_deshacer = fallar_un_paso;
      const auto cortado = deshacer_ultimo(juego());
      prueba::gancho_deshacer = nullptr;
      if (cortado.ok()) {
        completo = true;
        break;
      }
      EXPECT_EQ(cortado.fallo(), Fallo::archivos("fallo inyectado"));
      if (deshacer) {
        const auto r = deshacer_ultimo(juego());
        ASSERT_TRUE(r.ok()) << r.fallo();
        EXPECT_EQ(carpeta(), v1);
        EXPECT_EQ(respaldos().size(), 1u);
      } else {
        const auto r = sincronizar();
        ASSERT_TRUE(r.ok()) << r.fallo();
        EXPECT_EQ(carpeta(), v2);
        // Its backup holds v1, so that the undo after it gives v1 back.
        ASSERT_TRUE(deshacer_ultimo(juego()).ok());
        EXPECT_EQ(carpeta(), v1);
      }
    }
    if (completo) break;
    ++cortes;
  }
  EXPECT_EQ(cortes, 6u);
}

TEST_F(Sincronizacion, LaMarcaDeUnaActualizacionTerminadaNoTocaNada) {
  // v2 adds a preserved config and a preset for the player's options.txt.
  std::vector<ArchivoComunidad> v2 = kV2;
  v2.push_back({.ruta = "config/nuevo.txt", .contenido = "N", .metafile = false, .preservar = true});
  nlohmann::json ajustes_v2 = kAjustesV2;
  ajustes_v2["options.txt"] = {{"gamma", "0.5"}};
  instalar_v1_y_cambiar();
  escribir_archivo(juego() / "options.txt", "fov:70\n");
  const std::string estado_v1 = leer_archivo(ruta_estado(juego()));
  publicar("2", v2, ajustes_v2);
  ASSERT_TRUE(sincronizar().ok());
  ASSERT_EQ(leer_archivo(juego() / "options.txt"), "fov:70\ngamma:0.5\n");
  ASSERT_EQ(respaldos().size(), 2u);
  const std::string actualizacion = respaldos().back().filename().string();

  const fs::path plantilla = home_.ruta();
  for (const bool estado_escrito : {true, false}) {
    SCOPED_TRACE(estado_escrito ? "estado escrito" : "estado sin escribir");
    CarpetaTemporal otra;
    copiar_arbol(plantilla, otra / "home");
    usar_home(otra / "home");
    const auto lista = respaldos();
    // A kill after the state went in place (or before), or a power cut
    // before the marker's removal reached the disk.
    escribir_archivo(marca_aplicando(juego()), actualizacion + "\n");
    if (!estado_escrito) escribir_archivo(ruta_estado(juego()), estado_v1);
    // Then the player edits the new config, and the game saves a line.
    escribir_archivo(juego() / "config/nuevo.txt", "N-jugador");
    escribir_archivo(juego() / "options.txt", "fov:70\ngamma:0.5\nlang:es_es\n");
    const Arbol antes = leer_arbol(juego());

    const auto r = sincronizar(true);
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_FALSE(fs::exists(marca_aplicando(juego())));
    EXPECT_EQ(leer_estado(juego()).version, "2");
    if (estado_escrito) {
      // The update had finished: only its marker goes, and the run after
      // it has nothing to change.
      EXPECT_EQ(leer_archivo(juego() / "config/nuevo.txt"), "N-jugador");
      EXPECT_EQ(leer_archivo(juego() / "options.txt"), "fov:70\ngamma:0.5\nlang:es_es\n");
      Arbol sin_marca = antes;
      sin_marca.erase(".vurmosync/aplicando");
      EXPECT_EQ(prueba::sin_operacion(leer_arbol(juego())), prueba::sin_operacion(sin_marca));
      EXPECT_EQ(respaldos(), lista);
    } else {
      // Cut short before its state: rolled back, then applied again. The
      // config it added was the player's by then: it stays, and being a
      // preserved file, the update leaves it as it is. The line the game
      // saved stays too: the rollback takes back only the preset's line.
      EXPECT_EQ(respaldos().size(), 2u);
      EXPECT_EQ(leer_archivo(juego() / "config/nuevo.txt"), "N-jugador");
      EXPECT_EQ(leer_archivo(juego() / "options.txt"), "fov:70\nlang:es_es\ngamma:0.5\n");
    }
  }
}

TEST_F(Sincronizacion, LaMarcaDeUnDeshacerTerminadoNoTocaNada) {
  instalar_v1_y_cambiar();
  publicar_v2();
  ASSERT_TRUE(sincronizar().ok());
  const auto lista = respaldos();
  ASSERT_EQ(lista.size(), 2u);

  // The undo's last step, the backup folder's removal, does not happen (a
  // kill there leaves the same): the marker stays, the state is back.
  g_pasos = 0;
  g_fallar_en = 6;
  prueba::gancho_deshacer = fallar_un_paso;
  const auto cortado = deshacer_ultimo(juego());
  prueba::gancho_deshacer = nullptr;
  ASSERT_FALSE(cortado.ok());
  ASSERT_TRUE(fs::exists(marca_aplicando(juego())));
  ASSERT_TRUE(fs::exists(lista.back()));
  EXPECT_EQ(leer_estado(juego()).version, "1");

  // The player puts a mod of their own where v2 had put c.jar.
  escribir_archivo(juego() / "mods/c.jar", "C-mio");
  const Arbol antes = leer_arbol(juego(), kSinRespaldos);
  const auto r = deshacer_ultimo(juego());
  ASSERT_TRUE(r.ok()) << r.fallo();
  Arbol sin_marca = antes;
  sin_marca.erase(".vurmosync/aplicando");
  EXPECT_EQ(leer_arbol(juego(), kSinRespaldos), sin_marca);
  // That undo is done with; the one before it stays for the next.
  EXPECT_EQ(respaldos(), std::vector<fs::path>{lista.front()});
}

TEST_F(Sincronizacion, UnDeshacerQueFallaAntesDeCambiarNadaNoSeTerminaDespues) {
  instalar_v1_y_cambiar();
  publicar_v2();
  ASSERT_TRUE(sincronizar().ok());
  const Arbol v2 = carpeta();

  // The undo fails at its first step (a full disk, say): nothing changed,
  // and the player leaves it at that.
  g_pasos = 0;
  g_fallar_en = 1;
  prueba::gancho_deshacer = fallar_un_paso;
  const auto fallido = deshacer_ultimo(juego());
  prueba::gancho_deshacer = nullptr;
  ASSERT_FALSE(fallido.ok());
  EXPECT_EQ(carpeta(), v2);
  EXPECT_FALSE(fs::exists(marca_aplicando(juego())));

  // Days later, after the player changed an option, the background check.
  std::string ini = leer_archivo(juego() / "config/vurmo.ini");
  ini.replace(ini.find("sombras = si"), 12, "sombras = xx");
  escribir_archivo(juego() / "config/vurmo.ini", ini);
  const Arbol cambiada = carpeta();
  const auto r = sincronizar(true);
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(carpeta(), cambiada);
  EXPECT_EQ(respaldos().size(), 2u);
}

TEST_F(Sincronizacion, UnDeshacerQueNoPuedeBorrarSuPrimerArchivoNoDejaMarca) {
  // v1 puts a preset into the player's options.txt; v2 changes it and adds
  // mods/c.jar, the first file its undo deletes.
  nlohmann::json ajustes_v1 = kAjustesV1, ajustes_v2 = kAjustesV2;
  ajustes_v1["options.txt"] = {{"gamma", "0.5"}};
  ajustes_v2["options.txt"] = {{"gamma", "0.8"}};
  escribir_archivo(juego() / "options.txt", "fov:70\n");
  publicar("1", kV1, ajustes_v1);
  ASSERT_TRUE(sincronizar().ok());
  publicar("2", kV2, ajustes_v2);
  ASSERT_TRUE(sincronizar().ok());
  ASSERT_EQ(leer_archivo(juego() / "options.txt"), "fov:70\ngamma:0.8\n");
  const auto lista = respaldos();
  ASSERT_EQ(leer_respaldo(lista.back()).valor().agregados, std::vector<std::string>{"mods/c.jar"});
  const Arbol v2 = carpeta();

  // mods/c.jar cannot be deleted: the undo fails at it, having changed
  // nothing, and leaves no marker.
  prueba::ArchivoTrabado traba(juego() / "mods/c.jar");
  if (!traba.trabado()) GTEST_SKIP() << prueba::kSinTraba;
  const auto r = deshacer_ultimo(juego());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().texto(),
            "Error de archivos: mods/c.jar: " + Fallo::archivos(traba.error()).argumento());
  EXPECT_EQ(carpeta(), v2);
  EXPECT_FALSE(fs::exists(marca_aplicando(juego())));

  // The background checks go on. The player plays, and the game rewrites
  // options.txt; once the file can go, the next check leaves it as it is.
  for (int vez = 0; vez < 2; ++vez) {
    const auto s = sincronizar(true);
    ASSERT_TRUE(s.ok()) << s.fallo();
  }
  escribir_archivo(juego() / "options.txt", "fov:90\ngamma:0.8\n");
  traba.liberar();
  const auto s = sincronizar(true);
  ASSERT_TRUE(s.ok()) << s.fallo();
  EXPECT_EQ(leer_archivo(juego() / "options.txt"), "fov:90\ngamma:0.8\n");
  EXPECT_EQ(leer_estado(juego()).version, "2");
  EXPECT_EQ(respaldos(), lista);
}

// The player locked options.txt so that nothing rewrites it, and a new
// preset for it comes, with a pack update or alone. The run fails naming
// the file; its rollback leaves the file as it is, since the run never
// changed it, so the folder is the version before and no marker stays:
// every later run meets the lock alone, an undo that does not need the
// file goes through, and once the file is unlocked the update installs.
TEST_F(Sincronizacion, UnArchivoDeOpcionesTrabadoNoDejaLaActualizacionAMedias) {
  escribir_archivo(juego() / "options.txt", "fov:70\n");
  publicar_v1();
  ASSERT_TRUE(sincronizar().ok());
  const Arbol con_opcional = carpeta();
  seleccionar(false);
  ASSERT_TRUE(sincronizar().ok());
  const Arbol v1 = carpeta();
  ASSERT_EQ(respaldos().size(), 2u);

  struct Caso {
    const char* nombre;
    bool pack;  // the pack goes from v1 to v2 as well
  };
  constexpr Caso casos[] = {{"una actualización del pack que cambia el ajuste", true},
                            {"solo el ajuste cambia", false}};
  CarpetaTemporal trabajo;
  const fs::path plantilla = home_.ruta();
  int copia = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    copiar_arbol(plantilla, trabajo / std::to_string(++copia));
    usar_home(trabajo / std::to_string(copia));
    const auto lista = respaldos();
    prueba::ArchivoTrabado traba(juego() / "options.txt");
    if (!traba.trabado()) GTEST_SKIP() << prueba::kSinTraba;
    nlohmann::json ajustes = c.pack ? kAjustesV2 : kAjustesV1;
    ajustes["options.txt"] = {{"gamma", "0.8"}};
    publicar(c.pack ? "2" : "1", c.pack ? kV2 : kV1, ajustes);
    // Under the immutable flag the rename onto the file is refused; in a
    // read-only folder, already the temporary file beside it.
    const std::string bloquea = traba.error() == EPERM ? "options.txt" : "options.vurmosync-tmp";
    const std::string trabado =
        "Error de archivos: " + bloquea + ": " + Fallo::archivos(traba.error()).argumento();

    // The update, then two more runs (the player's, the background check).
    for (const bool automatico : {false, false, true}) {
      SCOPED_TRACE(automatico ? "en segundo plano" : "del jugador");
      const auto r = sincronizar(automatico);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.fallo().texto(), trabado);
      EXPECT_EQ(carpeta(), v1);
      EXPECT_EQ(respaldos(), lista);
    }

    // The undo of the deselection needs nothing of options.txt.
    const auto deshecho = deshacer_ultimo(juego());
    ASSERT_TRUE(deshecho.ok()) << deshecho.fallo();
    EXPECT_EQ(carpeta(), con_opcional);

    traba.liberar();
    const auto r = sincronizar();
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(leer_archivo(juego() / "options.txt"), "fov:70\ngamma:0.8\n");
    EXPECT_EQ(leer_estado(juego()).version, c.pack ? "2" : "1");
    EXPECT_EQ(fs::exists(juego() / "mods/c.jar"), c.pack);
    EXPECT_FALSE(fs::exists(juego() / "mods/opt.jar"));
    EXPECT_FALSE(fs::exists(marca_aplicando(juego())));
  }
  usar_home(home_.ruta());
}

// The background update killed as it enters each of its removals and
// renames, then the player's undo, then the background run once more. Once
// the update had begun (its marker names its record, or its state is in
// place), the undo goes back from its pack, whether it finishes the update
// first and rolls it back or undoes it whole: the background run leaves the
// folder as the undo left it, and only the player's own sync brings the
// pack.
TEST_F(Sincronizacion, UnaActualizacionCortadaYDeshechaNoVuelveSola) {
  instalar_v1_y_cambiar();
  const Arbol v1 = carpeta();
  publicar_v2();
  CarpetaTemporal trabajo;
  const fs::path plantilla = home_.ruta();

  std::size_t a_medias = 0, terminadas = 0;
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("cortada en la llamada " + std::to_string(n));
    const fs::path dir = copia_para_hijo(trabajo, plantilla);
    const prueba::Corte corte = prueba::cortar_en_llamada(n, programa_sincronizacion(dir, true));
    if (corte == prueba::Corte::SinTraza) GTEST_SKIP() << "esta máquina no deja seguir a un proceso hijo";
    if (corte == prueba::Corte::Terminado) break;
    const bool terminada = leer_estado(juego()).version == "2";
    bool a_medio = false;
    if (!terminada && fs::exists(marca_aplicando(juego()))) {
      const Marca marca = leer_marca(leer_archivo(marca_aplicando(juego())));
      a_medio = marca.nombre && fs::exists(carpeta_respaldos(juego()) / *marca.nombre / "respaldo.json");
    }
    if (!terminada && !a_medio) continue;
    ++(terminada ? terminadas : a_medias);

    const auto r = deshacer_ultimo(juego());
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(carpeta(), v1);
    const auto solo = sincronizar(true);
    ASSERT_TRUE(solo.ok()) << solo.fallo();
    EXPECT_EQ(solo->cambios, 0u);
    EXPECT_EQ(carpeta(), v1);
    const auto a_mano = sincronizar();
    ASSERT_TRUE(a_mano.ok()) << a_mano.fallo();
    EXPECT_EQ(leer_estado(juego()).version, "2");
  }
  EXPECT_GE(a_medias, 1u);
  EXPECT_GE(terminadas, 1u);
  usar_home(home_.ruta());
}

// An undo killed as it enters each of its removals and renames, then the
// player's undo once more: together they go down exactly one version,
// wherever the cut came. While the cut undo's record is there, that undo is
// what the player's finishes; once the record is gone (it goes last: the
// backup folder is empty then, or gone, or only the marker was left to
// remove), the state carries the identifier the marker names, and the
// player's undo only takes the marker down. It never answers ok having
// changed nothing, nor goes down a second version.
TEST_F(Sincronizacion, LoQueQuedaDeUnDeshacerNoSeTragaElSiguiente) {
  instalar_v1_y_cambiar();
  const Arbol v1 = carpeta();
  publicar_v2();
  ASSERT_TRUE(sincronizar().ok());
  const auto lista = respaldos();
  ASSERT_EQ(lista.size(), 2u);
  const fs::path nombre = lista.back().filename();
  CarpetaTemporal trabajo;
  const fs::path plantilla = home_.ruta();

  std::size_t sin_registro = 0;
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("cortado en la llamada " + std::to_string(n));
    copiar_arbol(plantilla, trabajo / std::to_string(n));
    usar_home(trabajo / std::to_string(n));
    const prueba::Corte corte = prueba::cortar_en_llamada(n, programa_deshacer());
    if (corte == prueba::Corte::SinTraza) GTEST_SKIP() << "esta máquina no deja seguir a un proceso hijo";
    if (corte == prueba::Corte::Terminado) break;
    if (!fs::exists(carpeta_respaldos(juego()) / nombre / "respaldo.json")) ++sin_registro;

    const auto r = deshacer_ultimo(juego());
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(carpeta(), v1);
    EXPECT_EQ(respaldos(), std::vector<fs::path>{carpeta_respaldos(juego()) / lista.front().filename()});
    EXPECT_FALSE(fs::exists(marca_aplicando(juego())));
  }
  // Cut after the record's removal: at the empty folder's, and at the
  // marker's.
  EXPECT_GE(sin_registro, 2u);

  // A marker that names nothing (as a disk fault may leave one), or names a
  // folder without a record for an operation the state does not carry (an
  // update cut before it wrote its record), is taken down, and the undo
  // runs.
  int copia = 0;
  for (const std::string texto :
       {"", "\n", "../fuera\n", "20991231-235959\n", "20991231-235959\n0123456789abcdef0123456789abcdef\n"}) {
    SCOPED_TRACE("marca \"" + texto + "\"");
    const fs::path home = trabajo / ("marca-" + std::to_string(++copia));
    copiar_arbol(plantilla, home);
    usar_home(home);
    escribir_archivo(marca_aplicando(juego()), texto);
    const auto r = deshacer_ultimo(juego());
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(carpeta(), v1);
    EXPECT_EQ(respaldos().size(), 1u);
  }
}

// A finished undo whose backup folder cannot be removed whole keeps its
// record until everything else went: the player is told what blocks, the
// backup stays listed, and once the entry can go the retry finishes that
// undo and nothing more.
TEST_F(Sincronizacion, UnRespaldoQueNoSePuedeQuitarEnteroGuardaSuRegistro) {
  instalar_v1_y_cambiar();
  const Arbol v1 = carpeta();
  publicar_v2();
  ASSERT_TRUE(sincronizar().ok());
  const auto lista = respaldos();
  ASSERT_EQ(lista.size(), 2u);
  const fs::path b = lista.back();

  // Another program's file in the backup folder that nothing may remove,
  // in a folder the listing gives after the record where it can: a removal
  // in listing order takes the record first there.
  std::vector<fs::path> candidatos;
  for (int i = 0; i < 16; ++i) {
    candidatos.push_back(b / ("resto-" + std::to_string(i)));
    escribir_archivo(candidatos.back() / "nota.txt", "N");
  }
  fs::path resto = candidatos.front();
  bool tras_registro = false;
  for (const auto& e : fs::directory_iterator(b)) {
    if (e.path().filename() == "respaldo.json") {
      tras_registro = true;
    } else if (tras_registro && e.path().filename().string().starts_with("resto-")) {
      resto = e.path();
      break;
    }
  }
  for (const auto& c : candidatos)
    if (c != resto) fs::remove_all(c);
  prueba::ArchivoTrabado traba(resto / "nota.txt");
  if (!traba.trabado()) GTEST_SKIP() << prueba::kSinTraba;
  const std::string nombrado = (resto / "nota.txt").lexically_relative(juego()).generic_string();
  const Fallo bloqueo = Fallo::archivos(nombrado + ": " + Fallo::archivos(traba.error()).argumento());

  const auto r = deshacer_ultimo(juego());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), bloqueo);
  Arbol con_marca = v1;
  // The marker stands for the undo whose state is in place.
  con_marca[".vurmosync/aplicando"] = b.filename().string() + "\n" + *leer_estado(juego()).operacion + "\n";
  EXPECT_EQ(carpeta(), con_marca);
  EXPECT_EQ(respaldos(), lista);

  // Every run says what blocks it, and what it is finishing.
  for (const bool deshacer : {false, true}) {
    SCOPED_TRACE(deshacer ? "deshacer" : "sincronizar");
    const auto otra = [&]() -> Resultado<void> {
      if (deshacer) return deshacer_ultimo(juego());
      auto s = sincronizar(true);
      if (!s) return std::move(s).fallo();
      return {};
    }();
    ASSERT_FALSE(otra.ok());
    const std::string deshaciendo =
        "Se está terminando la última vuelta a la versión anterior, que quedó a medias.";
    EXPECT_EQ(otra.fallo(), bloqueo.con_linea(deshaciendo));
    EXPECT_EQ(respaldos(), lista);
  }

  traba.liberar();
  const auto fin = deshacer_ultimo(juego());
  ASSERT_TRUE(fin.ok()) << fin.fallo();
  EXPECT_EQ(carpeta(), v1);
  EXPECT_EQ(respaldos(), std::vector<fs::path>{lista.front()});
  EXPECT_FALSE(fs::exists(b));
}

// The undo's last step, the backup folder's removal, finds the marker
// locked (the hook only picks the moment; the lock is real).
std::unique_ptr<prueba::ArchivoTrabado> g_marca_trabada;
Resultado<void> trabar_la_marca_al_final(const fs::path& ruta) {
  if (!g_marca_trabada && ruta.parent_path().filename() == "respaldos")
    g_marca_trabada = std::make_unique<prueba::ArchivoTrabado>(
        marca_aplicando(ruta.parent_path().parent_path().parent_path()));
  return {};
}

// An undo that did its work but cannot take its marker down says so,
// naming the marker, instead of answering ok: the player would take the
// next undo for a new one. Every run says the same until the marker can go,
// and the undo after that only takes it down.
TEST_F(Sincronizacion, UnDeshacerQueNoPuedeQuitarSuMarcaLoDice) {
  instalar_v1_y_cambiar();
  const Arbol v1 = carpeta();
  publicar_v2();
  ASSERT_TRUE(sincronizar().ok());
  const auto lista = respaldos();
  ASSERT_EQ(lista.size(), 2u);

  prueba::gancho_deshacer = trabar_la_marca_al_final;
  const auto r = deshacer_ultimo(juego());
  prueba::gancho_deshacer = nullptr;
  ASSERT_TRUE(g_marca_trabada);
  if (!g_marca_trabada->trabado()) {
    g_marca_trabada.reset();
    GTEST_SKIP() << prueba::kSinTraba;
  }
  const Fallo bloqueo =
      Fallo::archivos(".vurmosync/aplicando: " + Fallo::archivos(g_marca_trabada->error()).argumento());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), bloqueo);
  const auto sin_marca = [&] {
    Arbol a = carpeta();
    a.erase(".vurmosync/aplicando");
    return a;
  };
  EXPECT_EQ(sin_marca(), v1);
  EXPECT_EQ(respaldos(), std::vector<fs::path>{lista.front()});

  for (const bool deshacer : {false, true}) {
    SCOPED_TRACE(deshacer ? "deshacer" : "sincronizar");
    const auto otra = [&]() -> Resultado<void> {
      if (deshacer) return deshacer_ultimo(juego());
      auto s = sincronizar(true);
      if (!s) return std::move(s).fallo();
      return {};
    }();
    ASSERT_FALSE(otra.ok());
    EXPECT_EQ(otra.fallo(), bloqueo);
    EXPECT_EQ(sin_marca(), v1);
    EXPECT_EQ(respaldos(), std::vector<fs::path>{lista.front()});
  }

  g_marca_trabada.reset();
  const auto fin = deshacer_ultimo(juego());
  ASSERT_TRUE(fin.ok()) << fin.fallo();
  EXPECT_EQ(carpeta(), v1);
  EXPECT_EQ(respaldos(), std::vector<fs::path>{lista.front()});
}

// A backup record that a disk fault or a power cut left damaged stops every
// run behind the marker that names its backup, and the player's undo,
// naming the file; nothing is removed or rewritten on the way.
TEST_F(Sincronizacion, UnRegistroDanadoSeNombra) {
  instalar_v1_y_cambiar();
  publicar_v2();
  ASSERT_TRUE(sincronizar().ok());
  const fs::path b = respaldos().back();
  const std::string ruta = ".vurmosync/respaldos/" + b.filename().string() + "/respaldo.json";
  const std::string registro = leer_archivo(b / "respaldo.json");
  auto sin_miembro = nlohmann::ordered_json::parse(registro);
  sin_miembro.erase("guardados");
  struct Caso {
    const char* nombre;
    std::string texto;
  };
  const Caso casos[] = {
      {"vacío", ""},
      {"cortado", registro.substr(0, registro.size() / 2)},
      {"bytes nulos", std::string(registro.size(), '\0')},
      {"sin un miembro", sin_miembro.dump(2)},
  };
  const std::string a_medias =
      "Se está terminando lo que quedó a medias la última vez: una actualización o una vuelta a la versión "
      "anterior.";
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    escribir_archivo(b / "respaldo.json", c.texto);
    const auto leido = leer_respaldo(b);
    ASSERT_FALSE(leido.ok());
    ASSERT_EQ(leido.fallo().tipo(), TipoFallo::Formato);
    if (c.texto.empty()) {
      EXPECT_EQ(leido.fallo().argumento(), "EOF while parsing a value at line 1 column 0");
    }
    const Fallo danado = Fallo::formato(ruta + ": " + leido.fallo().argumento());

    for (const bool con_marca : {true, false}) {
      SCOPED_TRACE(con_marca ? "tras la marca" : "al deshacer");
      // As an undo cut short leaves it.
      if (con_marca)
        escribir_archivo(marca_aplicando(juego()),
                         b.filename().string() + "\n0123456789abcdef0123456789abcdef\n");
      const Arbol antes = leer_arbol(home_.ruta());
      std::vector<std::function<Resultado<void>()>> corridas = {[&] { return deshacer_ultimo(juego()); }};
      if (con_marca) {
        for (const bool automatico : {true, false})
          corridas.push_back([this, automatico]() -> Resultado<void> {
            auto s = sincronizar(automatico);
            if (!s) return std::move(s).fallo();
            return {};
          });
      }
      for (const auto& corrida : corridas) {
        const auto r = corrida();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.fallo(), con_marca ? danado.con_linea(a_medias) : danado) << r.fallo();
        EXPECT_EQ(leer_arbol(home_.ruta()), antes);
      }
      fs::remove(marca_aplicando(juego()));
    }
  }
}

// Whatever the next run is after a cut, once it is over the folder holds
// one version and nothing of the cut run.
TEST_F(Sincronizacion, TrasUnCorteLaCorridaSiguienteDejaUnaVersionYNadaDelCorte) {
  comprobar_cortes(nullptr);
}

// The same with the mods on another disk, where each move goes through a
// temporary file beside its target.
TEST_F(Sincronizacion, TrasUnCorteConLosModsEnOtroDiscoLaCorridaSiguienteDejaUnaVersionYNadaDelCorte) {
  const CarpetaEnOtroDisco disco(home_.ruta());
  if (!disco.ruta()) GTEST_SKIP() << prueba::kSinOtroDisco;
  comprobar_cortes(&*disco.ruta());
}

// Each table of two cuts in slices of the second operation's steps, each
// slice a test of its own: six after an update, whose first cuts leave more
// kinds of folder, three after an undo.
constexpr std::size_t kTramosTrasActualizacion = 6;
constexpr std::size_t kTramosTrasDeshacer = 3;
class DosCortesTrasActualizacion : public Sincronizacion, public ::testing::WithParamInterface<std::size_t> {};
class DosCortesTrasDeshacer : public Sincronizacion, public ::testing::WithParamInterface<std::size_t> {};
TEST_P(DosCortesTrasActualizacion, LuegoDeshacer) {
  comprobar_dos_cortes(false, true, GetParam(), kTramosTrasActualizacion);
}
TEST_P(DosCortesTrasActualizacion, LuegoSegundoPlano) {
  comprobar_dos_cortes(false, false, GetParam(), kTramosTrasActualizacion);
}
TEST_P(DosCortesTrasDeshacer, LuegoDeshacer) { comprobar_dos_cortes(true, true, GetParam(), kTramosTrasDeshacer); }
TEST_P(DosCortesTrasDeshacer, LuegoSegundoPlano) {
  comprobar_dos_cortes(true, false, GetParam(), kTramosTrasDeshacer);
}
INSTANTIATE_TEST_SUITE_P(Sincronizacion, DosCortesTrasActualizacion,
                         ::testing::Range<std::size_t>(0, kTramosTrasActualizacion));
INSTANTIATE_TEST_SUITE_P(Sincronizacion, DosCortesTrasDeshacer, ::testing::Range<std::size_t>(0, kTramosTrasDeshacer));

TEST_F(Sincronizacion, UnDeshacerCortadoDeUnRespaldoDeNombreRaroSeTermina) {
  instalar_v1_y_cambiar();
  const Arbol v1 = carpeta();
  publicar_v2();
  ASSERT_TRUE(sincronizar().ok());
  const Arbol v2 = carpeta();
  const fs::path nuevo = respaldos().back();

  // Names the backup listing gives although no pack path may use them.
  CarpetaTemporal trabajo;
  const fs::path plantilla = home_.ruta();
  int copia = 0;
  for (const std::string nombre : {"nul", "fin.", "fin ", "a:b", "a\\b"}) {
    for (const bool deshacer : {false, true}) {
      SCOPED_TRACE("\"" + nombre + "\", luego " + (deshacer ? "deshacer" : "sincronizar"));
      const fs::path home = trabajo / std::to_string(++copia);
      copiar_arbol(plantilla, home);
      usar_home(home);
      fs::rename(carpeta_respaldos(juego()) / nuevo.filename(), carpeta_respaldos(juego()) / nombre);
      ASSERT_EQ(respaldos().back().filename(), nombre);

      // Cut short after c.jar went and b.jar came back.
      g_pasos = 0;
      g_fallar_en = 3;
      prueba::gancho_deshacer = fallar_un_paso;
      const auto cortado = deshacer_ultimo(juego());
      prueba::gancho_deshacer = nullptr;
      ASSERT_FALSE(cortado.ok());

      if (deshacer) {
        const auto r = deshacer_ultimo(juego());
        ASSERT_TRUE(r.ok()) << r.fallo();
        EXPECT_EQ(carpeta(), v1);
      } else {
        const auto r = sincronizar();
        ASSERT_TRUE(r.ok()) << r.fallo();
        EXPECT_EQ(carpeta(), v2);
      }
      EXPECT_FALSE(fs::exists(marca_aplicando(juego())));
    }
  }
}

TEST_F(Sincronizacion, LoQueTrabaCadaCorridaSeNombra) {
  // v1 has the file config/modx, v2 the folder config/modx/.
  std::vector<ArchivoComunidad> v1 = kV1, v2 = kV2;
  v1.push_back({.ruta = "config/modx", .contenido = "MX1", .metafile = false});
  v2.push_back({.ruta = "config/modx/ajustes.txt", .contenido = "MX2", .metafile = false});
  publicar("1", v1, kAjustesV1);
  ASSERT_TRUE(sincronizar().ok());
  publicar("2", v2, kAjustesV2);
  ASSERT_TRUE(sincronizar().ok());
  const std::string deshaciendo = "Se está terminando la última vuelta a la versión anterior, que quedó a medias.";
  const std::string a_medias =
      "Se está terminando lo que quedó a medias la última vez: una actualización o una vuelta a la versión "
      "anterior.";

  comprobar_lo_que_traba({
      {"el juego escribió en la carpeta que vuelve a ser archivo",
       [](const fs::path& j) {
         escribir_archivo(j / "config/modx/partida.txt", "del juego");
         return "config/modx";
       },
       {{true, ""}, {false, deshaciendo}, {true, deshaciendo}}},
      {".vurmosync es un archivo",
       [](const fs::path& j) {
         fs::remove_all(j / ".vurmosync");
         escribir_archivo(j / ".vurmosync", "x");
         return ".vurmosync";
       },
       {{false, ""}, {false, ""}}},
      // Behind it no marker can be seen: whatever may be half done there
      // waits, named, until it can; no marker says anything was cut short.
      {".vurmosync es un enlace roto",
       [](const fs::path& j) {
         fs::remove_all(j / ".vurmosync");
         fs::create_symlink("no-existe", j / ".vurmosync");
         return ".vurmosync";
       },
       {{false, ""}, {true, ""}, {false, ""}}},
      // A state file that cannot be read is never taken for none.
      {"el estado es un bucle de enlaces",
       [](const fs::path& j) {
         fs::remove(ruta_estado(j));
         fs::create_symlink("estado.json", ruta_estado(j));
         return ".vurmosync/estado.json";
       },
       {{false, ""}, {true, ""}, {false, ""}}},
      // Behind a marker that names a record, something may be half done.
      {"el estado es un bucle de enlaces tras una actualización cortada",
       [](const fs::path& j) {
         const auto lista = listar_respaldos(carpeta_respaldos(j));
         escribir_archivo(marca_aplicando(j), lista.back().filename().string() + "\n" +
                                                  leer_respaldo(lista.back()).valor().operacion.value() + "\n");
         fs::remove(ruta_estado(j));
         fs::create_symlink("estado.json", ruta_estado(j));
         return ".vurmosync/estado.json";
       },
       {{false, a_medias}, {true, a_medias}, {false, a_medias}}},
      {"la marca es una carpeta",
       [](const fs::path& j) {
         fs::create_directory(marca_aplicando(j));
         return ".vurmosync/aplicando";
       },
       {{false, ""}, {true, ""}, {false, ""}}},
      {"respaldos es un archivo",
       [](const fs::path& j) {
         fs::remove_all(carpeta_respaldos(j));
         escribir_archivo(carpeta_respaldos(j), "x");
         return ".vurmosync/respaldos";
       },
       {{false, ""}, {false, ""}}},
  });
}

TEST_F(Sincronizacion, LoQueTrabaCadaInstalacionSeNombra) {
  publicar_v1();
  ASSERT_TRUE(sincronizar().ok());
  publicar_v2();
  ASSERT_TRUE(sincronizar().ok());
  const std::string ultimo = ".vurmosync/respaldos/" + respaldos().back().filename().string();
  const auto minecraft_de = [](const fs::path& j) { return j.parent_path().parent_path(); };

  comprobar_lo_que_traba({
      {"un archivo mods donde la primera instalación pone una carpeta",
       [](const fs::path& j) {
         fs::remove_all(j);
         escribir_archivo(j / "mods", "notas del jugador");
         return "mods";
       },
       {{false, ""}, {false, ""}}},
      {"mods es un enlace roto",
       [](const fs::path& j) {
         fs::remove_all(j / "mods");
         fs::create_symlink("no-existe", j / "mods");
         return "mods";
       },
       {{false, ""}, {false, ""}}},
      {"una carpeta donde va un archivo del pack",
       [](const fs::path& j) {
         fs::remove(j / "mods/a.jar");
         fs::create_directory(j / "mods/a.jar");
         return "mods/a.jar";
       },
       {{false, ""}, {false, ""}}},
      {"el disco no admite ni un byte más al descargar",
       [](const fs::path& j) {
         fs::remove(j / "mods/c.jar");
         return ".vurmosync/staging/0";
       },
       {{false, ""}, {false, ""}},
       true},
      {"una carpeta donde va el temporal de la marca",
       [](const fs::path& j) {
         fs::create_directory(j / ".vurmosync/aplicando.tmp");
         return ".vurmosync/aplicando.tmp";
       },
       {{false, ""}, {true, ""}, {false, ""}}},
      {"una carpeta donde va el temporal de un archivo de opciones",
       [](const fs::path& j) {
         fs::remove(j / "config/vurmo.ini");
         fs::create_directory(j / "config/vurmo.vurmosync-tmp");
         return "config/vurmo.vurmosync-tmp";
       },
       {{false, ""}, {false, ""}}},
      {"una carpeta donde va el temporal del estado",
       [](const fs::path& j) {
         fs::create_directory(j / ".vurmosync/estado.tmp");
         return ".vurmosync/estado.tmp";
       },
       // Each run first rolls the one before back, leaving the state file
       // it never changed as it is, and meets the same folder again.
       {{false, ""}, {false, ""}, {false, ""}}},
      {"la carpeta del juego no se puede crear: vurmosync es un archivo",
       [&](const fs::path& j) {
         fs::remove_all(j.parent_path());
         escribir_archivo(j.parent_path(), "x");
         return j.parent_path().string();
       },
       {{false, ""}, {false, ""}}},
      {"versions es un archivo",
       [&](const fs::path& j) {
         fs::remove_all(minecraft_de(j) / "versions");
         escribir_archivo(minecraft_de(j) / "versions", "x");
         return (minecraft_de(j) / "versions").string();
       },
       {{false, ""}, {false, ""}}},
      {"una carpeta donde va el temporal de launcher_profiles.json",
       [&](const fs::path& j) {
         const fs::path archivo = minecraft_de(j) / "launcher_profiles.json";
         auto documento = nlohmann::json::parse(leer_archivo(archivo));
         documento["profiles"].erase("vurmosync-vurmo");
         escribir_archivo(archivo, documento.dump());
         fs::create_directory(minecraft_de(j) / "launcher_profiles.json.vurmosync-tmp");
         return (minecraft_de(j) / "launcher_profiles.json.vurmosync-tmp").string();
       },
       {{false, ""}, {false, ""}}},
  });

  // The undo writes nothing into the backup it undoes: a folder where its
  // record's temporary file would go stops nothing, and goes with it.
  CarpetaTemporal otra;
  copiar_arbol(home_.ruta(), otra / "home");
  usar_home(otra / "home");
  fs::create_directory(juego() / ultimo / "respaldo.tmp");
  const auto r = deshacer_ultimo(juego());
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(leer_estado(juego()).version, "1");
  EXPECT_FALSE(fs::exists(juego() / ultimo));
  usar_home(home_.ruta());
}

// The mods folder is the player's link to a drive. With the drive gone,
// nothing behind the link can be seen: the undo of an update that only
// added a mod there stops, naming the link, before it writes the state (it
// would leave the mod behind on the drive, and the player's v1 with it);
// once the drive is back, the same undo takes the mod away.
TEST_F(Sincronizacion, UnaCarpetaEnlazadaAUnaUnidadQueNoEstaParaElDeshacer) {
  instalar_v1_y_cambiar();
  CarpetaTemporal unidad;
  const fs::path mods = unidad / "mods";
  copiar_arbol(juego() / "mods", mods);
  fs::remove_all(juego() / "mods");
  fs::create_directory_symlink(mods, juego() / "mods");
  const Arbol v1 = version();
  std::vector<ArchivoComunidad> con_nuevo = kV1;
  con_nuevo.push_back({.ruta = "mods/nuevo.jar", .contenido = "N"});
  publicar("2", con_nuevo, kAjustesV1);
  ASSERT_TRUE(sincronizar().ok());
  ASSERT_EQ(leer_archivo(mods / "nuevo.jar"), "N");

  fs::rename(mods, unidad / "fuera");
  const std::string estado = leer_archivo(ruta_estado(juego()));
  for (int vez = 0; vez < 2; ++vez) {
    const auto r = deshacer_ultimo(juego());
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.fallo().texto().starts_with("Error de archivos: mods: ")) << r.fallo().texto();
    EXPECT_EQ(leer_archivo(ruta_estado(juego())), estado);
  }
  fs::rename(unidad / "fuera", mods);
  const auto r = deshacer_ultimo(juego());
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(version(), v1);
  EXPECT_FALSE(fs::exists(mods / "nuevo.jar"));
  EXPECT_EQ(restos(), std::vector<std::string>{});
}

// The same drive gone while the profile is up to date: each background run
// stops at the scan, naming the link, before anything is downloaded, and
// leaves no staging folder; once the drive is back, nothing is to be done.
TEST_F(Sincronizacion, UnaCarpetaEnlazadaAUnaUnidadQueNoEstaParaAntesDeDescargar) {
  instalar_v1_y_cambiar();
  CarpetaTemporal unidad;
  const fs::path mods = unidad / "mods";
  copiar_arbol(juego() / "mods", mods);
  fs::remove_all(juego() / "mods");
  fs::create_directory_symlink(mods, juego() / "mods");
  ASSERT_TRUE(sincronizar().ok());
  const Arbol v1 = version();
  const auto lista = respaldos();

  fs::rename(mods, unidad / "fuera");
  const Arbol sin_unidad = carpeta();
  for (const bool automatico : {true, true, false}) {
    SCOPED_TRACE(automatico ? "en segundo plano" : "del jugador");
    const auto r = sincronizar(automatico);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo().texto(), "Error de archivos: mods: " + Fallo::archivos(ENOENT).argumento());
    EXPECT_EQ(eventos_, std::vector<Progreso>{});
    EXPECT_FALSE(fs::exists(fs::symlink_status(juego() / ".vurmosync/staging")));
    EXPECT_EQ(carpeta(), sin_unidad);
    EXPECT_EQ(respaldos(), lista);
  }
  fs::rename(unidad / "fuera", mods);
  const auto r = sincronizar(true);
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->cambios, 0u);
  EXPECT_EQ(eventos_, std::vector<Progreso>{});
  EXPECT_EQ(version(), v1);
  EXPECT_EQ(restos(), std::vector<std::string>{});
}

// A move across disks goes through a temporary file beside its target: a
// folder standing there is what the failure names, not the target.
TEST_F(Sincronizacion, UnTemporalQueTrabaUnaMudanzaAOtroDiscoSeNombra) {
  const CarpetaEnOtroDisco disco(home_.ruta());
  if (!disco.ruta()) GTEST_SKIP() << prueba::kSinOtroDisco;
  instalar_v1_y_cambiar();
  const fs::path mods = *disco.ruta() / "mods";
  copiar_arbol(juego() / "mods", mods);
  fs::remove_all(juego() / "mods");
  fs::create_directory_symlink(mods, juego() / "mods");
  publicar_v2();
  const std::string deshaciendo = "Se está terminando la última vuelta a la versión anterior, que quedó a medias.";
  const auto fallo_de = [](const Resultado<void>& r) { return r.ok() ? std::string("ok") : r.fallo().texto(); };
  const auto sincronizada = [&] {
    auto s = sincronizar();
    return s ? Resultado<void>() : Resultado<void>(std::move(s).fallo());
  };

  // The update: c.jar goes from the staging folder onto the other disk.
  fs::create_directory(mods / ".c.jar.vurmosync-tmp");
  for (int corrida = 0; corrida < 2; ++corrida)
    EXPECT_EQ(fallo_de(sincronizada()),
              "Error de archivos: mods/.c.jar.vurmosync-tmp: " + Fallo::archivos(EISDIR).argumento());
  fs::remove(mods / ".c.jar.vurmosync-tmp");
  ASSERT_EQ(fallo_de(sincronizada()), "ok");

  // The undo: v1's a.jar goes from the backup back onto the other disk.
  fs::create_directory(mods / ".a.jar.vurmosync-tmp");
  const std::string frase = "Error de archivos: mods/.a.jar.vurmosync-tmp: " + Fallo::archivos(EISDIR).argumento();
  EXPECT_EQ(fallo_de(deshacer_ultimo(juego())), frase);
  EXPECT_EQ(fallo_de(deshacer_ultimo(juego())), frase + "\n" + deshaciendo);
  EXPECT_EQ(fallo_de(sincronizada()), frase + "\n" + deshaciendo);
  fs::remove(mods / ".a.jar.vurmosync-tmp");
  EXPECT_EQ(fallo_de(deshacer_ultimo(juego())), "ok");
  EXPECT_EQ(leer_archivo(mods / "a.jar"), "A1");
}

TEST_F(Sincronizacion, ElRespaldoMasNuevoIlegibleNoSeSaltaAlDeshacer) {
  instalar_v1_y_cambiar();
  publicar_v2();
  ASSERT_TRUE(sincronizar().ok());
  const auto lista = respaldos();
  ASSERT_EQ(lista.size(), 2u);
  const fs::path nuevo = lista.back();
  const std::string registro = leer_archivo(nuevo / "respaldo.json");

  // The update's record half written by a disk fault, or not readable.
  const std::function<void()> danos[] = {
      [&] { escribir_archivo(nuevo / "respaldo.json", registro.substr(0, registro.size() / 2)); },
      [&] {
        fs::remove(nuevo / "respaldo.json");
        fs::create_directory(nuevo / "respaldo.json");
      },
  };
  const TipoFallo tipos[] = {TipoFallo::Formato, TipoFallo::Archivos};
  for (std::size_t k = 0; k < std::size(danos); ++k) {
    SCOPED_TRACE(k);
    danos[k]();
    const Arbol antes = leer_arbol(juego());
    EXPECT_EQ(respaldos(), lista);
    // The undo fails on it before touching anything; it never goes on to
    // the install's backup.
    const auto r = deshacer_ultimo(juego());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo().tipo(), tipos[k]);
    EXPECT_EQ(leer_arbol(juego()), antes);
    EXPECT_FALSE(fs::exists(marca_aplicando(juego())));
    // The profile view names it as the newest.
    const auto vista = sincronizar(true);
    ASSERT_TRUE(vista.ok()) << vista.fallo();
    EXPECT_EQ(vista->vista.respaldo, nuevo.filename().string());
    fs::remove_all(nuevo / "respaldo.json");
    escribir_archivo(nuevo / "respaldo.json", registro);
  }
}

TEST_F(Sincronizacion, UnAjusteSobreUnArchivoDelPackSeAsienta) {
  const nlohmann::json ajustes = {{"options.txt", {{"gamma", "0.5"}}}};
  std::vector<ArchivoComunidad> v1 = kV1;
  v1.push_back({.ruta = "options.txt", .contenido = "fov:70\n"});
  publicar("1", v1, ajustes);
  auto r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(leer_archivo(juego() / "options.txt"), "fov:70\ngamma:0.5\n");
  EXPECT_EQ(r->vista.estado, "al_dia");

  // The program's own edit is no change: the next runs, manual or
  // automatic, have nothing to do.
  for (bool automatico : {false, true}) {
    SCOPED_TRACE(automatico ? "automática" : "manual");
    r = sincronizar(automatico);
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(r->cambios, 0u);
    EXPECT_EQ(r->vista.descargar, 0u);
    EXPECT_EQ(r->vista.estado, "al_dia");
    EXPECT_EQ(respaldos().size(), 1u);
  }

  // A new version of the file is installed, the preset written again.
  std::vector<ArchivoComunidad> v2 = v1;
  v2.back().contenido = "fov:70\nrender:12\n";
  publicar("2", v2, ajustes);
  r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->cambios, 1u);
  EXPECT_EQ(leer_archivo(juego() / "options.txt"), "fov:70\nrender:12\ngamma:0.5\n");
  EXPECT_EQ(leer_archivo(respaldos().back() / "archivos/options.txt"), "fov:70\ngamma:0.5\n");
  r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->cambios, 0u);

  // The player's own gamma stays and is reported, run after run.
  escribir_archivo(juego() / "options.txt", "fov:70\nrender:12\ngamma:0.8\n");
  for (int vez = 0; vez < 2; ++vez) {
    r = sincronizar();
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(leer_archivo(juego() / "options.txt"), "fov:70\nrender:12\ngamma:0.8\n");
    EXPECT_EQ(r->vista.respetados, std::vector<std::string>{"gamma"});
    EXPECT_EQ(r->vista.estado, "al_dia");
  }
  EXPECT_EQ(r->cambios, 0u);

  // A hand edit elsewhere in the file gives way to the pack's copy, kept in
  // the backup; the player's gamma still stays.
  escribir_archivo(juego() / "options.txt", "fov:110\nrender:12\ngamma:0.8\n");
  r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->cambios, 1u);
  EXPECT_EQ(leer_archivo(juego() / "options.txt"), "fov:70\nrender:12\ngamma:0.8\n");
  EXPECT_EQ(leer_archivo(respaldos().back() / "archivos/options.txt"), "fov:110\nrender:12\ngamma:0.8\n");
  EXPECT_EQ(r->vista.respetados, std::vector<std::string>{"gamma"});
  r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->cambios, 0u);
}

TEST_F(Sincronizacion, AjustesQueElArchivoNoAdmiteNoSeDanPorEscritos) {
  escribir_archivo(juego() / "config/vurmo.json", "{}\n");
  // An earlier run wrote a = 1.
  publicar("1", kV1, {{"config/vurmo.json", {{"a", "1"}}}});
  auto r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  ASSERT_EQ(leer_archivo(juego() / "config/vurmo.json"), "{\n  \"a\": 1\n}\n");

  // Then the presets contradict each other: a.x needs a to be an object,
  // so the file cannot be edited at all, and a stays 1.
  publicar("1", kV1, {{"config/vurmo.json", {{"a", "2"}, {"a.x", "true"}}}});
  r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(leer_archivo(juego() / "config/vurmo.json"), "{\n  \"a\": 1\n}\n");
  EXPECT_EQ(leer_estado(juego()).ajustes, (MapaAjustes{{"config/vurmo.json", {{"a", "1"}}}}));
  EXPECT_TRUE(r->vista.respetados.empty());

  // Once a.x is dropped, a is the program's value still, and is updated.
  publicar("1", kV1, {{"config/vurmo.json", {{"a", "2"}}}});
  r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(leer_archivo(juego() / "config/vurmo.json"), "{\n  \"a\": 2\n}\n");
  EXPECT_TRUE(r->vista.respetados.empty());
  EXPECT_EQ(leer_estado(juego()).ajustes, (MapaAjustes{{"config/vurmo.json", {{"a", "2"}}}}));
  EXPECT_EQ(r->vista.estado, "al_dia");
}

// What the game makes of options.txt when it next saves it: it read every
// line in turn, so a key's last line gave its value, and it writes each key
// once.
std::string guardado_por_el_juego(const std::string& texto) {
  std::vector<std::string> orden;
  std::map<std::string, std::string> valores;
  std::size_t inicio = 0;
  for (std::size_t fin; (fin = texto.find('\n', inicio)) != std::string::npos; inicio = fin + 1) {
    const std::string linea = texto.substr(inicio, fin - inicio);
    const std::size_t dos_puntos = linea.find(':');
    if (dos_puntos == std::string::npos) continue;
    const std::string clave = linea.substr(0, dos_puntos);
    if (!valores.contains(clave)) orden.push_back(clave);
    valores[clave] = linea.substr(dos_puntos + 1);
  }
  std::string r;
  for (const std::string& clave : orden) r += clave + ":" + valores[clave] + "\n";
  return r;
}

TEST_F(Sincronizacion, UnaClaveEscritaDosVecesTieneElValorQueLeeElJuego) {
  // The player's options.txt, from a real 1.7.10 modpack, holds a key
  // binding on two lines.
  const std::string k = "key_key.journeymap.minimap_type";
  escribir_archivo(juego() / "options.txt", k + ":0\nfov:0.0\n" + k + ":0\n");
  publicar("1", kV1, {{"options.txt", {{k, "0"}}}});
  auto r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_TRUE(r->vista.respetados.empty());

  // A new preset reaches the game: every line of the key holds it.
  publicar("1", kV1, {{"options.txt", {{k, "48"}}}});
  r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_TRUE(r->vista.respetados.empty());
  EXPECT_EQ(leer_archivo(juego() / "options.txt"), k + ":48\nfov:0.0\n" + k + ":48\n");

  // The game saves the file; the next run finds the preset in place, not a
  // change of the player's.
  escribir_archivo(juego() / "options.txt", guardado_por_el_juego(leer_archivo(juego() / "options.txt")));
  r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(leer_archivo(juego() / "options.txt"), k + ":48\nfov:0.0\n");
  EXPECT_TRUE(r->vista.respetados.empty());
  EXPECT_EQ(r->vista.estado, "al_dia");

  // A mod writes the key again below, with the player's own value: the game
  // uses that one, and the next preset leaves it alone and says so.
  const std::string del_jugador = k + ":48\nfov:0.0\n" + k + ":45\n";
  escribir_archivo(juego() / "options.txt", del_jugador);
  publicar("1", kV1, {{"options.txt", {{k, "50"}}}});
  for (int vez = 0; vez < 2; ++vez) {
    r = sincronizar();
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(leer_archivo(juego() / "options.txt"), del_jugador);
    EXPECT_EQ(r->vista.respetados, std::vector<std::string>{k});
  }
}

TEST_F(Sincronizacion, UnaCarpetaQueEnlazaAOtroDisco) {
  const CarpetaEnOtroDisco disco(home_.ruta());
  if (!disco.ruta()) GTEST_SKIP() << prueba::kSinOtroDisco;
  instalar_v1_y_cambiar();
  // The player keeps the mods on another disk, through a link.
  const fs::path mods = *disco.ruta() / "mods";
  copiar_arbol(juego() / "mods", mods);
  fs::remove_all(juego() / "mods");
  fs::create_directory_symlink(mods, juego() / "mods");
  const auto todo = [&] {
    Arbol a = carpeta();
    for (const auto& [ruta, contenido] : leer_arbol(mods)) a["mods/" + ruta] = contenido;
    return a;
  };
  const Arbol v1 = todo();
  publicar_v2();

  // A move that fails halfway is rolled back across the two disks.
  g_renombres = 0;
  g_fallar_en = 4;
  prueba::gancho_renombre = fallar_un_renombre;
  auto r = sincronizar();
  prueba::gancho_renombre = nullptr;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), Fallo::archivos("mods/c.jar: fallo inyectado"));
  EXPECT_EQ(todo(), v1);

  // The update works: new files on the other disk, old ones in the backup.
  r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(leer_arbol(mods), (Arbol{{"a.jar", "A2"}, {"c.jar", "C"}, {"mio.jar", "MIO"}, {"opt.jar", "OPT"}}));
  EXPECT_TRUE(fs::is_symlink(juego() / "mods"));
  EXPECT_EQ(leer_arbol(respaldos().back() / "archivos/mods"), (Arbol{{"a.jar", "A1"}, {"b.jar", "B1"}}));
  const Arbol v2 = todo();

  // Undo brings v1 back onto the other disk, and the update again gives v2.
  ASSERT_TRUE(deshacer_ultimo(juego()).ok());
  EXPECT_EQ(todo(), v1);
  ASSERT_TRUE(sincronizar().ok());
  EXPECT_EQ(todo(), v2);
  // No temporary file is left anywhere.
  for (const auto& e : fs::recursive_directory_iterator(*disco.ruta()))
    EXPECT_FALSE(e.path().filename().string().ends_with("vurmosync-tmp")) << e.path();
}

TEST_F(Sincronizacion, UnNombreDe255BytesEnOtroDisco) {
  const CarpetaEnOtroDisco disco(home_.ruta());
  if (!disco.ruta()) GTEST_SKIP() << prueba::kSinOtroDisco;
  const std::string largo = std::string(251, 'l') + ".jar";
  std::vector<ArchivoComunidad> v1 = kV1, v2 = kV2;
  v1.push_back({.ruta = "mods/" + largo, .contenido = "L1", .metafile = false});
  v2.push_back({.ruta = "mods/" + largo, .contenido = "L2", .metafile = false});
  publicar("1", v1, kAjustesV1);
  ASSERT_TRUE(sincronizar().ok());
  const fs::path mods = *disco.ruta() / "mods";
  copiar_arbol(juego() / "mods", mods);
  fs::remove_all(juego() / "mods");
  fs::create_directory_symlink(mods, juego() / "mods");
  const Arbol en_v1 = leer_arbol(mods);

  // The update, its undo and the update again all move the file across.
  publicar("2", v2, kAjustesV2);
  auto r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(leer_archivo(mods / largo), "L2");
  EXPECT_EQ(leer_archivo(respaldos().back() / "archivos/mods" / largo), "L1");
  const Arbol en_v2 = leer_arbol(mods);
  const auto deshecho = deshacer_ultimo(juego());
  ASSERT_TRUE(deshecho.ok()) << deshecho.fallo();
  EXPECT_EQ(leer_arbol(mods), en_v1);
  r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(leer_arbol(mods), en_v2);
}

TEST_F(Sincronizacion, RechazosAntesDeEscribirNada) {
  publicar_v1();
  ASSERT_TRUE(sincronizar().ok());
  const Arbol todo = leer_arbol(home_.ruta());

  // The game runs with this folder: refused, before anything is written.
  proceso(4242, "java", {"/usr/lib/jvm/bin/java", "-Xmx4G", "--gameDir", juego().string()});
  auto r = sincronizar();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), Fallo::juego_abierto());
  EXPECT_EQ(leer_arbol(home_.ruta()), todo);
  EXPECT_TRUE(eventos_.empty());

  // An automatic run with nothing to do returns at once and looks at no
  // process.
  r = sincronizar(true);
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->cambios, 0u);
  EXPECT_EQ(r->vista.estado, "al_dia");
  EXPECT_TRUE(eventos_.empty());
  EXPECT_EQ(leer_arbol(home_.ruta()), todo);
  sin_procesos();

  // The launcher open: a run that must rewrite the entry is refused; one
  // that need not goes through and leaves the entry alone.
  proceso(77, "minecraft-launc", {"/opt/minecraft-launcher/minecraft-launcher"});
  ajustes_.ramMb = 2048;
  r = sincronizar();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), Fallo::launcher_abierto());
  EXPECT_EQ(leer_arbol(home_.ruta()), todo);
  ajustes_.ramMb.reset();
  r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->cambios, 0u);
  EXPECT_EQ(eventos_, (std::vector<Progreso>{{"descargando", 0, 0, ""}, {"aplicando", 0, 1, ""}, {"listo", 1, 1, ""}}));
  EXPECT_EQ(leer_archivo(minecraft() / "launcher_profiles.json"),
            todo.at(".minecraft/launcher_profiles.json"));
  sin_procesos();

  // Only Fabric is installed.
  comunidad_.publicar_catalogo(catalogo(
      variante_json("rendimiento", "Rendimiento",
                    comunidad_.publicar_pack("quilt", "1", kMinecraft, kLoader, kV1, "quilt"), kAjustesV1, "quilt"),
      variante_json("calidad", "Calidad", "packs/cal/pack.toml", kAjustesCalidad)));
  const Arbol antes_quilt = leer_arbol(home_.ruta());
  r = sincronizar();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), Fallo::mensaje("Loader no soportado todavía: quilt"));
  EXPECT_EQ(leer_arbol(home_.ruta()), antes_quilt);

  // No Minecraft folder at all.
  fs::remove(minecraft() / "launcher_profiles.json");
  EXPECT_EQ(sincronizar().fallo(), Fallo::sin_launcher());
}

// ---- Crash safety ----
//
// The child: this same program, started with the filter of the test below
// and two arguments of its own: the HOME to work in and the number of the
// rename at which it kills itself.

std::size_t g_matar_en = 0;
Resultado<void> matar_en_renombre(const fs::path&, const fs::path&) {
  if (++g_renombres == g_matar_en) ::raise(SIGKILL);
  return {};
}

TEST(ChoqueHijo, DISABLED_SincronizarHastaMorir) {
  const fs::path dir = prueba::argumento_propio("--vurmo-dir");
  ASSERT_FALSE(dir.empty());
  PruebaSincronizacion prueba;
  const Ajustes ajustes = ajustes_de_contexto(dir, prueba);
  InfoHardware hw;
  hw.nivel = NivelHardware::Medio;
  hw.variante = "rendimiento";

  g_renombres = 0;
  g_matar_en = std::stoul(prueba::argumento_propio("--vurmo-matar"));
  prueba::gancho_renombre = matar_en_renombre;
  const bool automatico = prueba::argumento_propio("--vurmo-automatico") == "1";
  const auto r = sincronizar_perfil(ajustes, hw, "vurmo", {}, automatico, {}, &prueba);
  if (const fs::path salida = prueba::argumento_propio("--vurmo-salida"); !salida.empty())
    escribir_archivo(salida, r ? "ok" : r.fallo().texto());
  ASSERT_TRUE(r.ok()) << r.fallo();
}

TEST(ChoqueHijo, DISABLED_Deshacer) {
  const fs::path juego = prueba::argumento_propio("--vurmo-juego");
  ASSERT_FALSE(juego.empty());
  (void)deshacer_ultimo(juego);
}

// The child's command line: this same program, on the copy in `dir`; with
// `automatico`, the run is the background check's.
std::vector<std::string> argumentos_hijo(const fs::path& dir, std::size_t matar_en, bool automatico = false) {
  return {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=ChoqueHijo.DISABLED_SincronizarHastaMorir",
          "--gtest_also_run_disabled_tests", "--vurmo-dir=" + dir.string(),
          "--vurmo-matar=" + std::to_string(matar_en), std::string("--vurmo-automatico=") + (automatico ? "1" : "0")};
}

// The child on the copy in `dir`, which never kills itself: the sync run
// in a program of its own, with its own threads.
prueba::Programa programa_sincronizacion(const fs::path& dir, bool automatico, const fs::path& salida) {
  prueba::Programa p;
  p.argumentos = argumentos_hijo(dir, 0, automatico);
  if (!salida.empty()) p.argumentos.push_back("--vurmo-salida=" + salida.string());
  p.entorno = {"HOME=" + (dir / "home").string()};
  return p;
}

// Becomes that child.
void ejecutar_sincronizacion(const fs::path& dir, bool automatico, const fs::path& salida) {
  prueba::ejecutar(programa_sincronizacion(dir, automatico, salida));
}

// Starts the child on the copy in `dir` and waits for it; returns its
// wait status.
int correr_hijo(const fs::path& dir, std::size_t matar_en) {
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = argumentos_hijo(dir, matar_en);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string home = "HOME=" + (dir / "home").string();
  std::vector<char*> envp{home.data(), nullptr};

  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_addopen(&acciones, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int e = posix_spawn(&pid, exe.c_str(), &acciones, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&acciones);
  EXPECT_EQ(e, 0);
  int estado = 0;
  EXPECT_EQ(::waitpid(pid, &estado, 0), pid);
  return estado;
}

TEST_F(Sincronizacion, MuerteEnCadaRenombreSinPerderNada) {
  instalar_v1_y_cambiar();
  const Arbol v1 = carpeta();
  publicar_v2();

  CarpetaTemporal trabajo;
  const fs::path plantilla = home_.ruta();
  const auto contexto = contexto_hijo();

  // What an uninterrupted run gives.
  copiar_arbol(plantilla, trabajo / "referencia");
  usar_home(trabajo / "referencia");
  ASSERT_TRUE(sincronizar().ok());
  const Arbol v2 = carpeta();

  std::size_t muertes = 0;
  for (std::size_t n = 1; n <= 20; ++n) {
    SCOPED_TRACE("renombre " + std::to_string(n));
    const fs::path dir = trabajo / ("n" + std::to_string(n));
    copiar_arbol(plantilla, dir / "home");
    escribir_archivo(dir / "contexto.json", contexto.dump());
    const int estado = correr_hijo(dir, n);
    if (WIFEXITED(estado)) {
      // The child got past its last rename: every rename has been tried.
      EXPECT_EQ(WEXITSTATUS(estado), 0);
      break;
    }
    ASSERT_TRUE(WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL) << estado;
    ++muertes;

    // Every file the folder held is in place or in the run's backup.
    usar_home(dir / "home");
    const fs::path marca = marca_aplicando(juego());
    ASSERT_TRUE(fs::exists(marca));
    std::string nombre = leer_archivo(marca);
    nombre.resize(nombre.find('\n'));
    const fs::path guardados = carpeta_respaldos(juego()) / nombre / "archivos";
    for (const auto& [ruta, contenido] : v1) {
      if (ruta.starts_with(".vurmosync/")) continue;
      const bool en_su_sitio = fs::exists(juego() / ruta) && leer_archivo(juego() / ruta) == contenido;
      const bool respaldado = fs::exists(guardados / ruta) && leer_archivo(guardados / ruta) == contenido;
      EXPECT_TRUE(en_su_sitio || respaldado) << ruta;
    }

    // A second copy: one undo gives v1 back exactly.
    copiar_arbol(dir / "home", dir / "otra");
    usar_home(dir / "otra");
    ASSERT_TRUE(deshacer_ultimo(juego()).ok());
    EXPECT_EQ(carpeta(), v1);

    // The next run rolls back first and ends with exactly v2.
    usar_home(dir / "home");
    const auto r = sincronizar();
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(carpeta(), v2);
  }
  EXPECT_EQ(muertes, 5u);
}



// What a prune cut short left in its trash, where this release keeps it
// and where earlier ones kept it beside the backups: every run finishes it,
// a background check with nothing to do and an undo alike.
TEST_F(Sincronizacion, CadaCorridaVaciaLaPapeleraDeUnaPodaCortada) {
  instalar_v1_y_cambiar();
  publicar_v2();
  ASSERT_TRUE(sincronizar().ok());
  const Arbol v1 = [&] {
    CarpetaTemporal otra;
    copiar_arbol(home_.ruta(), otra / "home");
    usar_home(otra / "home");
    EXPECT_TRUE(deshacer_ultimo(juego()).ok());
    const Arbol a = carpeta();
    usar_home(home_.ruta());
    return a;
  }();
  const Arbol v2 = carpeta();
  for (const fs::path& papelera : {carpeta_papelera(juego()), juego() / ".vurmosync/papelera"})
    escribir_archivo(papelera / "20200101-000000/archivos/mods/viejo.jar", "V");

  CarpetaTemporal trabajo;
  for (const bool deshacer : {false, true}) {
    SCOPED_TRACE(deshacer ? "deshacer" : "en segundo plano, sin nada que hacer");
    const fs::path home = trabajo / (deshacer ? "deshacer" : "sincronizar");
    copiar_arbol(home_.ruta(), home);
    usar_home(home);
    if (deshacer) {
      const auto r = deshacer_ultimo(juego());
      ASSERT_TRUE(r.ok()) << r.fallo();
    } else {
      const auto r = sincronizar(true);
      ASSERT_TRUE(r.ok()) << r.fallo();
      EXPECT_EQ(r->cambios, 0u);
    }
    EXPECT_EQ(carpeta(), deshacer ? v1 : v2);
    EXPECT_EQ(restos(), std::vector<std::string>{});
  }
  usar_home(home_.ruta());
}

// The backups on another disk, through a link (as players keep the game
// folder small), and an update whose prune removes the oldest backup,
// killed as it enters each of its removals and renames. After each cut the
// player undoes down to the bottom: each undo reaches the version below
// exactly, or fails having changed nothing. A backup the prune had begun to
// remove is never undone, and the next prune leaves nothing of it.
TEST_F(Sincronizacion, UnRespaldoQueLaPodaEmpezoAQuitarNoSeDeshace) {
  const CarpetaEnOtroDisco disco(home_.ruta());
  if (!disco.ruta()) GTEST_SKIP() << prueba::kSinOtroDisco;
  // The folder as the player sees it: the state without its identifier,
  // nothing of the program's backups, staging folder, marker, or the
  // temporary files the marker and the state are written through.
  const auto foto = [&] {
    Arbol a = prueba::sin_operacion(leer_arbol(juego(), {".vurmosync/respaldos", ".vurmosync/staging"}));
    for (const char* nuestro : {".vurmosync/aplicando", ".vurmosync/aplicando.tmp", ".vurmosync/estado.tmp"})
      a.erase(nuestro);
    return a;
  };
  const auto enlazar_respaldos = [&](const fs::path& fuera) {
    fs::create_directories(juego() / ".vurmosync");
    fs::remove(carpeta_respaldos(juego()));
    fs::create_directory_symlink(fuera, carpeta_respaldos(juego()));
  };

  // The player's own files where v1 puts its own: the install's backup,
  // the oldest, holds them.
  escribir_archivo(juego() / "mods/a.jar", "A-jugador");
  escribir_archivo(juego() / "config/vurmo.ini", "[video]\n\tdistancia = 6\n");
  escribir_archivo(juego() / "options.txt", "fov:70\n");
  fs::create_directories(*disco.ruta() / "respaldos");
  enlazar_respaldos(*disco.ruta() / "respaldos");
  // Below the install: the player's files and the empty state its undo
  // writes.
  Arbol abajo = foto();
  {
    CarpetaTemporal vacio;
    ASSERT_TRUE(escribir_estado(vacio / "estado.json", Estado{}).ok());
    abajo[".vurmosync/estado.json"] = leer_archivo(vacio / "estado.json");
  }
  std::vector<Arbol> versiones = {abajo};
  // The install, then two new presets.
  for (const nlohmann::json& ajustes :
       {kAjustesV1, nlohmann::json{{"config/vurmo.ini", {{"video.distancia", "8"}, {"video.sombras", "si"}}}},
        nlohmann::json{{"config/vurmo.ini", {{"video.distancia", "8"}, {"video.sombras", "si"}}},
                       {"options.txt", {{"gamma", "0.5"}}}}}) {
    publicar("1", kV1, ajustes);
    const auto r = sincronizar();
    ASSERT_TRUE(r.ok()) << r.fallo();
    versiones.push_back(foto());
  }
  const auto tres = respaldos();
  ASSERT_EQ(tres.size(), 3u);
  ASSERT_FALSE(leer_arbol(tres.front() / "archivos").empty());
  publicar_v2();

  CarpetaTemporal trabajo;
  const fs::path dir = trabajo / "corte";
  const fs::path cortada = *disco.ruta() / "cortada";
  copiar_arbol(home_.ruta(), trabajo / "plantilla");
  copiar_arbol(*disco.ruta() / "respaldos", *disco.ruta() / "plantilla");
  const auto contexto = contexto_hijo();
  const auto preparar = [&] {
    fs::remove_all(dir);
    fs::remove_all(cortada);
    copiar_arbol(trabajo / "plantilla", dir / "home");
    copiar_arbol(*disco.ruta() / "plantilla", cortada);
    escribir_archivo(dir / "contexto.json", contexto.dump());
    usar_home(dir / "home");
    enlazar_respaldos(cortada);
  };

  // What the update gives uncut.
  preparar();
  ASSERT_EQ(correr_hijo(dir, 0), 0);
  versiones.push_back(foto());
  ASSERT_EQ(respaldos().size(), 3u);
  ASSERT_EQ(respaldos().front().filename(), tres[1].filename());

  std::size_t cortes = 0, hasta_abajo = 0;
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("cortada en la llamada " + std::to_string(n));
    preparar();
    const prueba::Corte corte = prueba::cortar_en_llamada(n, programa_sincronizacion(dir));
    if (corte == prueba::Corte::SinTraza) GTEST_SKIP() << "esta máquina no deja seguir a un proceso hijo";
    if (corte == prueba::Corte::Terminado) break;
    ++cortes;

    // Where the player's undos start: the update itself when its marker
    // names its record (cut short, or finished before the marker went),
    // else the version the folder holds.
    std::optional<std::size_t> nivel;
    if (fs::exists(marca_aplicando(juego()))) {
      // Its first line names the backup.
      const std::string marca = leer_archivo(marca_aplicando(juego()));
      const std::string nombre = marca.substr(0, marca.find('\n'));
      if (fs::exists(carpeta_respaldos(juego()) / nombre / "respaldo.json")) nivel = versiones.size() - 1;
    }
    for (std::size_t vez = 0;; ++vez) {
      SCOPED_TRACE("deshacer " + std::to_string(vez + 1));
      ASSERT_LT(vez, versiones.size());
      const Arbol antes = foto();
      if (!nivel) {
        const auto k = std::find(versiones.begin(), versiones.end(), antes);
        ASSERT_NE(k, versiones.end()) << "la carpeta no es ninguna versión";
        nivel = static_cast<std::size_t>(k - versiones.begin());
      }
      const auto r = deshacer_ultimo(juego());
      if (!r.ok()) {
        EXPECT_EQ(foto(), antes);
        EXPECT_EQ(r.fallo(), Fallo::sin_respaldo());
        break;
      }
      ASSERT_GT(*nivel, 0u) << "deshecho por debajo de la primera versión";
      EXPECT_EQ(foto(), versiones[*nivel - 1]);
      nivel = *nivel - 1;
    }
    // Down to the install, or below it when the prune had not touched its
    // backup yet.
    ASSERT_TRUE(nivel);
    EXPECT_LE(*nivel, 1u);
    if (*nivel == 0) ++hasta_abajo;
    EXPECT_FALSE(fs::exists(marca_aplicando(juego())));

    // The next run's prune leaves nothing of a backup it had begun to
    // remove: every entry on the other disk is a backup it lists.
    ASSERT_TRUE(sincronizar().ok());
    EXPECT_FALSE(fs::exists(carpeta_papelera(juego())));
    std::vector<fs::path> entradas;
    for (const auto& e : fs::directory_iterator(cortada))
      entradas.push_back(carpeta_respaldos(juego()) / e.path().filename());
    std::vector<fs::path> listados = respaldos();
    std::sort(entradas.begin(), entradas.end());
    std::sort(listados.begin(), listados.end());
    EXPECT_EQ(entradas, listados);
  }
  // Cut before the prune reached the install's backup, and after.
  EXPECT_GE(hasta_abajo, 1u);
  EXPECT_GT(cortes, hasta_abajo);
  usar_home(home_.ruta());
}

// The pack ships the game's options as a preserved file, which its presets
// then edit; they also make two option files of their own.
std::vector<ArchivoComunidad> con_opciones(std::vector<ArchivoComunidad> archivos) {
  archivos.push_back({.ruta = "options.txt", .contenido = "fov:70\ngamma:0.5\n", .metafile = false, .preservar = true});
  return archivos;
}
const nlohmann::json kAjustesConOpciones = {{"config/vurmo.ini", {{"video.distancia", "8"}, {"video.sombras", "no"}}},
                                            {"config/otro.ini", {{"general.x", "1"}}},
                                            {"options.txt", {{"gamma", "0.6"}}}};
// v2 adds a preserved config and a mod's config file.
std::vector<ArchivoComunidad> v2_con_configuracion() {
  std::vector<ArchivoComunidad> v2 = con_opciones(kV2);
  v2.push_back({.ruta = "config/nuevo.txt", .contenido = "N", .metafile = false, .preservar = true});
  v2.push_back({.ruta = "config/mod.cfg", .contenido = "M", .metafile = false});
  return v2;
}
// What the game saves once played: the player's brightness and field of
// view, and a line of its own.
const std::string kOpcionesDelJuego = "fov:90\ngamma:0.8\nkey_key.jump:key.keyboard.space\n";
const std::string kIniDelJugador = "[video]\n\tdistancia = 12\n\tsombras = no\n";

// The first install, undone after the game saved its options and the player
// edited the option file the presets made and the preserved config: only
// what the install wrote and nobody changed goes (the mods, the untouched
// option file), and the next sync brings it back with the player's values.

TEST_F(Sincronizacion, DeshacerNoBorraLoQueCambiaronElJugadorYElJuego) {
  publicar("1", con_opciones(kV1), kAjustesConOpciones);
  ASSERT_TRUE(sincronizar().ok());
  ASSERT_EQ(leer_archivo(juego() / "options.txt"), "fov:70\ngamma:0.6\n");
  ASSERT_EQ(leer_archivo(juego() / "config/otro.ini"), "[general]\n\tx = 1\n");
  const Arbol v1 = carpeta();
  escribir_archivo(juego() / "options.txt", kOpcionesDelJuego);
  escribir_archivo(juego() / "config/vurmo.ini", kIniDelJugador);
  escribir_archivo(juego() / "config/preservado.txt", "P-jugador");

  ASSERT_TRUE(deshacer_ultimo(juego()).ok());
  // The state from before the install: nothing installed, no preset applied.
  const Estado deshecho = leer_estado(juego());
  EXPECT_EQ(deshecho.version, std::nullopt);
  EXPECT_TRUE(deshecho.archivos.empty());
  EXPECT_TRUE(deshecho.ajustes.empty());
  EXPECT_EQ(carpeta(), prueba::sin_operacion({{".vurmosync/estado.json", leer_archivo(ruta_estado(juego()))},
                                              {"config/preservado.txt", "P-jugador"},
                                              {"config/vurmo.ini", kIniDelJugador},
                                              {"options.txt", kOpcionesDelJuego}}));
  EXPECT_TRUE(respaldos().empty());

  // Back: the values the player changed stay, and are reported; the rest
  // of the presets and the game's own lines are as they were.
  auto r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->vista.respetados, (std::vector<std::string>{"video.distancia", "gamma"}));
  Arbol esperada = v1;
  esperada["options.txt"] = kOpcionesDelJuego;
  esperada["config/vurmo.ini"] = kIniDelJugador;
  esperada["config/preservado.txt"] = "P-jugador";
  esperada.erase(".vurmosync/estado.json");
  Arbol vuelta = carpeta();
  vuelta.erase(".vurmosync/estado.json");
  EXPECT_EQ(vuelta, esperada);

  // An update that adds a preserved config and a mod's config file; the
  // player edits one and the game rewrites the other.
  const Arbol antes_v2 = carpeta();
  publicar("2", v2_con_configuracion(), kAjustesConOpciones);
  ASSERT_TRUE(sincronizar().ok());
  ASSERT_EQ(leer_archivo(juego() / "mods/c.jar"), "C");
  ASSERT_EQ(leer_archivo(juego() / "config/mod.cfg"), "M");
  escribir_archivo(juego() / "config/nuevo.txt", "N-jugador");
  escribir_archivo(juego() / "config/mod.cfg", "M-juego");
  ASSERT_TRUE(deshacer_ultimo(juego()).ok());
  Arbol deshecha = antes_v2;
  deshecha["config/nuevo.txt"] = "N-jugador";
  deshecha["config/mod.cfg"] = "M-juego";
  EXPECT_EQ(carpeta(), deshecha);
  EXPECT_FALSE(fs::exists(juego() / "mods/c.jar"));

  // Back again: the preserved file stays the player's; the mod's config is
  // the pack's once more, the one the game wrote kept in the backup.
  r = sincronizar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(leer_archivo(juego() / "config/nuevo.txt"), "N-jugador");
  EXPECT_EQ(leer_archivo(juego() / "config/mod.cfg"), "M");
  EXPECT_EQ(leer_archivo(juego() / "mods/c.jar"), "C");
  EXPECT_EQ(leer_archivo(respaldos().back() / "archivos/config/mod.cfg"), "M-juego");
}

// The same undo cut short at each removal and rename it makes, and an update
// adding those files cut short at each of its own, then played on (what it
// put in place changed) and undone: the retry ends where one uncut undo
// does, with everything the player or the game changed still there and
// nothing else of the update; and the sync after it brings the update back.
TEST_F(Sincronizacion, UnDeshacerOUnaActualizacionCortadosNoBorranLoQueCambio) {
  publicar("1", con_opciones(kV1), kAjustesConOpciones);
  ASSERT_TRUE(sincronizar().ok());
  escribir_archivo(juego() / "options.txt", kOpcionesDelJuego);
  escribir_archivo(juego() / "config/vurmo.ini", kIniDelJugador);
  escribir_archivo(juego() / "config/preservado.txt", "P-jugador");
  const fs::path plantilla = home_.ruta();
  CarpetaTemporal trabajo;
  const auto copia = [&](const fs::path& desde) { return copia_para_hijo(trabajo, desde); };
  // What the player or the game changed of what the update cut short put in
  // place, as they play before the undo.
  const std::map<std::string, std::string> cambios = {{"config/nuevo.txt", "N-jugador"},
                                                      {"config/mod.cfg", "M-juego"}};
  const auto jugar = [&] {
    for (const auto& [ruta, texto] : cambios)
      if (fs::exists(juego() / ruta)) escribir_archivo(juego() / ruta, texto);
  };

  copia(plantilla);
  const Arbol v1 = carpeta();
  ASSERT_TRUE(deshacer_ultimo(juego()).ok());
  const Arbol deshecha = carpeta();
  ASSERT_EQ(deshecha.count("options.txt"), 1u);
  ASSERT_EQ(deshecha.count("config/otro.ini"), 0u);
  const auto de_vuelta = [&]() {
    auto r = sincronizar();
    EXPECT_TRUE(r.ok()) << r.fallo();
    Arbol a = carpeta();
    a.erase(".vurmosync/estado.json");
    return a;
  };
  const Arbol sincronizada = de_vuelta();

  // The undo of the install, cut.
  std::size_t cortes = 0;
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("deshacer cortado en la llamada " + std::to_string(n));
    copia(plantilla);
    const prueba::Corte corte = prueba::cortar_en_llamada(n, programa_deshacer());
    if (corte == prueba::Corte::SinTraza) GTEST_SKIP() << "esta máquina no deja seguir a un proceso hijo";
    if (corte == prueba::Corte::Terminado) break;
    ++cortes;
    const auto r = deshacer_ultimo(juego());
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(carpeta(), deshecha);
    EXPECT_EQ(restos(), std::vector<std::string>{});
    EXPECT_EQ(de_vuelta(), sincronizada);
  }
  EXPECT_GT(cortes, 2u);

  // The update to v2, cut, played on, then undone.
  publicar("2", v2_con_configuracion(), kAjustesConOpciones);
  cortes = 0;
  std::size_t cambiados = 0;
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("actualización cortada en la llamada " + std::to_string(n));
    const fs::path dir = copia(plantilla);
    const prueba::Corte corte = prueba::cortar_en_llamada(n, programa_sincronizacion(dir));
    if (corte == prueba::Corte::Terminado) break;
    ++cortes;
    jugar();
    // An update cut before its record changed nothing: the undo then takes
    // the install's backup.
    Arbol esperada = respaldos().size() == 2 ? v1 : deshecha;
    for (const auto& [ruta, texto] : cambios)
      if (fs::exists(juego() / ruta)) {
        esperada[ruta] = texto;
        ++cambiados;
      }
    const auto r = deshacer_ultimo(juego());
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(carpeta(), esperada);
    EXPECT_EQ(restos(), std::vector<std::string>{});
  }
  EXPECT_GT(cortes, 2u);
  EXPECT_GT(cambiados, 0u);
  usar_home(home_.ruta());
}

// The record of the backup `b` as the release before this one wrote it:
// without the values each option edit wrote, and with digests for added
// files only. The undo then takes what the update wrote from the state in
// place.
void como_registro_anterior(const fs::path& b) {
  auto j = nlohmann::ordered_json::parse(leer_archivo(b / "respaldo.json"));
  j.erase("ajustesEscritos");
  const auto agregados = j["agregados"].get<std::vector<std::string>>();
  if (j.contains("escritos")) {
    for (auto it = j["escritos"].begin(); it != j["escritos"].end();) {
      if (std::find(agregados.begin(), agregados.end(), it.key()) == agregados.end())
        it = j["escritos"].erase(it);
      else
        ++it;
    }
    if (j["escritos"].empty()) j.erase("escritos");
  }
  escribir_archivo(b / "respaldo.json", j.dump(2));
}

// The game folder as carpeta() gives it, without the state file.
Arbol sin_estado(Arbol a) {
  a.erase(".vurmosync/estado.json");
  return a;
}

// The game had its options before the install; the presets of v1 set the
// view distance there, and those of v2 only change it.
const nlohmann::json kDistancia8 = {{"options.txt", {{"renderDistance", "8"}}}};
const nlohmann::json kDistancia10 = {{"options.txt", {{"renderDistance", "10"}}}};
const std::string kOpcionesPrevias = "version:3955\nfov:70\n";
// A game session after the update: the game saves its own lines, and the
// player's field of view, key, language and volume.
std::string sesion_de_juego(const std::string& distancia) {
  return "version:3955\nfov:90\nkey_key.jump:key.keyboard.space\nlang:es_es\nrenderDistance:" + distancia +
         "\nsoundCategory_master:0.4\n";
}

// An update that changed one preset, undone after a game session: only the
// preset's value goes back, and only where the file still holds it; the
// game's and the player's lines stay, their own view distance included.
// Without a session the folder is v1's again, byte for byte. The same with
// the record an earlier release wrote, and with the undo killed at each of
// its calls and retried.
TEST_F(Sincronizacion, DeshacerDevuelveSoloLosAjustesQueCambioLaActualizacion) {
  escribir_archivo(juego() / "options.txt", kOpcionesPrevias);
  publicar("1", kV1, kDistancia8);
  ASSERT_TRUE(sincronizar().ok());
  ASSERT_EQ(leer_archivo(juego() / "options.txt"), "version:3955\nfov:70\nrenderDistance:8\n");
  const Arbol v1 = sin_estado(carpeta());
  publicar("2", kV1, kDistancia10);
  ASSERT_TRUE(sincronizar().ok());
  ASSERT_EQ(leer_archivo(juego() / "options.txt"), "version:3955\nfov:70\nrenderDistance:10\n");
  const fs::path plantilla = home_.ruta();
  CarpetaTemporal trabajo;

  struct Sesion {
    const char* nombre;
    std::string guardado;  // options.txt after the session; empty: none
    std::string deshecho;  // options.txt after the undo
  };
  const Sesion sesiones[] = {
      {"el jugador puso su distancia", sesion_de_juego("20"), sesion_de_juego("20")},
      {"el juego guardó sus líneas", sesion_de_juego("10"), sesion_de_juego("8")},
      {"nadie jugó", "", v1.at("options.txt")},
  };
  for (const bool anterior : {false, true}) {
    SCOPED_TRACE(anterior ? "registro de la versión anterior" : "registro de esta versión");
    for (const Sesion& s : sesiones) {
      SCOPED_TRACE(s.nombre);
      copia_para_hijo(trabajo, plantilla);
      if (anterior) como_registro_anterior(respaldos().back());
      if (!s.guardado.empty()) escribir_archivo(juego() / "options.txt", s.guardado);
      const auto r = deshacer_ultimo(juego());
      ASSERT_TRUE(r.ok()) << r.fallo();
      Arbol esperada = v1;
      esperada["options.txt"] = s.deshecho;
      EXPECT_EQ(sin_estado(carpeta()), esperada);
      EXPECT_EQ(leer_estado(juego()).ajustes, (MapaAjustes{{"options.txt", {{"renderDistance", "8"}}}}));
      EXPECT_EQ(restos(), std::vector<std::string>{});
    }
  }

  // The player's own distance, kept by the undo, is theirs for the next
  // sync too.
  copia_para_hijo(trabajo, plantilla);
  escribir_archivo(juego() / "options.txt", sesion_de_juego("20"));
  ASSERT_TRUE(deshacer_ultimo(juego()).ok());
  const auto s = sincronizar();
  ASSERT_TRUE(s.ok()) << s.fallo();
  EXPECT_EQ(s->vista.respetados, std::vector<std::string>{"renderDistance"});
  EXPECT_EQ(leer_archivo(juego() / "options.txt"), sesion_de_juego("20"));

  // Cut at each call and retried: the value goes back once, and what the
  // game saved stays.
  std::size_t cortes = 0;
  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE("deshacer cortado en la llamada " + std::to_string(n));
    copia_para_hijo(trabajo, plantilla);
    escribir_archivo(juego() / "options.txt", sesion_de_juego("10"));
    const prueba::Corte corte = prueba::cortar_en_llamada(n, programa_deshacer());
    if (corte == prueba::Corte::SinTraza) GTEST_SKIP() << "esta máquina no deja seguir a un proceso hijo";
    if (corte == prueba::Corte::Terminado) break;
    ++cortes;
    const auto r = deshacer_ultimo(juego());
    ASSERT_TRUE(r.ok()) << r.fallo();
    Arbol esperada = v1;
    esperada["options.txt"] = sesion_de_juego("8");
    EXPECT_EQ(sin_estado(carpeta()), esperada);
    EXPECT_EQ(restos(), std::vector<std::string>{});
  }
  EXPECT_GT(cortes, 2u);
  usar_home(home_.ruta());
}

// A variant chosen by hand changes the presets of the same files: its undo
// gives back only the values the change wrote and the file still holds;
// the six lines of the player's and the game's own stay. So does the undo of
// the install that first edited the options the game already had.
TEST_F(Sincronizacion, DeshacerUnaVarianteElegidaDevuelveSoloSusAjustes) {
  escribir_archivo(juego() / "options.txt", kOpcionesPrevias);
  comunidad_.publicar_catalogo(catalogo(
      variante_json("rendimiento", "Rendimiento", comunidad_.publicar_pack("rend", "1", kMinecraft, kLoader, kV1),
                    {{"options.txt", {{"renderDistance", "8"}, {"graphicsMode", "0"}}}}),
      variante_json("calidad", "Calidad", comunidad_.publicar_pack("cal", "1", kMinecraft, kLoader, kV1),
                    {{"options.txt", {{"renderDistance", "16"}, {"graphicsMode", "1"}}}})));
  ASSERT_TRUE(sincronizar().ok());
  ASSERT_EQ(leer_archivo(juego() / "options.txt"), "version:3955\nfov:70\ngraphicsMode:0\nrenderDistance:8\n");
  ajustes_.variantes["vurmo"] = "calidad";
  ASSERT_TRUE(sincronizar().ok());
  ASSERT_EQ(leer_archivo(juego() / "options.txt"), "version:3955\nfov:70\ngraphicsMode:1\nrenderDistance:16\n");
  const std::string jugado = "version:3955\nfov:95\ngraphicsMode:1\nguiScale:3\nkey_key.jump:key.keyboard.space\n"
                             "lang:es_es\nrenderDistance:24\nsoundCategory_master:0.3\n";
  escribir_archivo(juego() / "options.txt", jugado);
  const auto r = deshacer_ultimo(juego());
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(leer_archivo(juego() / "options.txt"),
            "version:3955\nfov:95\ngraphicsMode:0\nguiScale:3\nkey_key.jump:key.keyboard.space\n"
            "lang:es_es\nrenderDistance:24\nsoundCategory_master:0.3\n");
  EXPECT_EQ(leer_estado(juego()).variante, "rendimiento");

  // And the install, which edited the options the game already had: the
  // preset line that still holds the install's value goes, the player's
  // distance and everything else stay.
  const auto instalacion = deshacer_ultimo(juego());
  ASSERT_TRUE(instalacion.ok()) << instalacion.fallo();
  EXPECT_EQ(leer_archivo(juego() / "options.txt"),
            "version:3955\nfov:95\nguiScale:3\nkey_key.jump:key.keyboard.space\n"
            "lang:es_es\nrenderDistance:24\nsoundCategory_master:0.3\n");
}

// v2 replaces a mod and a mod's config and removes a mod. After it the
// player edits the config, swaps the mod for another version, and puts
// their own jar where the removed one was: the undo keeps all three as they
// are, and the next sync takes them into its backup as any pack file the
// player changed. What nobody touched comes back as it was, byte for byte.
// The same with the record an earlier release wrote.
const std::vector<ArchivoComunidad> kConConfig1 = {
    {.ruta = "mods/a.jar", .contenido = "A1"},
    {.ruta = "mods/b.jar", .contenido = "B1"},
    {.ruta = "mods/d.jar", .contenido = "D1"},
    {.ruta = "config/mod.cfg", .contenido = "M1", .metafile = false},
};
const std::vector<ArchivoComunidad> kConConfig2 = {
    {.ruta = "mods/a.jar", .contenido = "A2"},
    {.ruta = "mods/d.jar", .contenido = "D2"},
    {.ruta = "config/mod.cfg", .contenido = "M2", .metafile = false},
};

TEST_F(Sincronizacion, DeshacerNoDestruyeLoQueElJugadorCambioOVolvioAPoner) {
  publicar("1", kConConfig1, kAjustesV1);
  ASSERT_TRUE(sincronizar().ok());
  const Arbol v1 = sin_estado(carpeta());
  publicar("2", kConConfig2, kAjustesV1);
  ASSERT_TRUE(sincronizar().ok());
  ASSERT_FALSE(fs::exists(juego() / "mods/b.jar"));
  const fs::path plantilla = home_.ruta();
  CarpetaTemporal trabajo;
  const std::map<std::string, std::string> del_jugador = {
      {"config/mod.cfg", "M2-jugador"}, {"mods/a.jar", "A-otra"}, {"mods/b.jar", "B-mio"}};

  for (const bool anterior : {false, true}) {
    SCOPED_TRACE(anterior ? "registro de la versión anterior" : "registro de esta versión");
    // Nobody touched anything: v1 again.
    copia_para_hijo(trabajo, plantilla);
    if (anterior) como_registro_anterior(respaldos().back());
    ASSERT_TRUE(deshacer_ultimo(juego()).ok());
    EXPECT_EQ(sin_estado(carpeta()), v1);

    copia_para_hijo(trabajo, plantilla);
    if (anterior) como_registro_anterior(respaldos().back());
    for (const auto& [ruta, texto] : del_jugador) escribir_archivo(juego() / ruta, texto);
    const auto r = deshacer_ultimo(juego());
    ASSERT_TRUE(r.ok()) << r.fallo();
    Arbol esperada = v1;
    for (const auto& [ruta, texto] : del_jugador) esperada[ruta] = texto;
    EXPECT_EQ(sin_estado(carpeta()), esperada);
    EXPECT_EQ(leer_estado(juego()).version, "1");
    EXPECT_EQ(restos(), std::vector<std::string>{});

    // Back to v2 by hand: the player's bytes go into that sync's backup.
    const auto s = sincronizar();
    ASSERT_TRUE(s.ok()) << s.fallo();
    EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A2");
    EXPECT_EQ(leer_archivo(juego() / "mods/d.jar"), "D2");
    EXPECT_EQ(leer_archivo(juego() / "config/mod.cfg"), "M2");
    EXPECT_FALSE(fs::exists(juego() / "mods/b.jar"));
    for (const auto& [ruta, texto] : del_jugador)
      EXPECT_EQ(leer_archivo(respaldos().back() / "archivos" / ruta), texto) << ruta;
  }
  usar_home(home_.ruta());
}

// What a player without privileges cannot look at in the newest backup, or
// in the backups folder, stops the undo, and the run or the undo that meets
// a cut update, naming the entry, before the state file is written; once
// the mode is put right, the same command finishes with every file back.
// The player's saved link to a drive that is gone comes back as that link.
// Every operation runs as a user without privileges, whatever runs the
// suite; the run in a program of its own.
TEST_F(Sincronizacion, LoQueNoSePuedeMirarParaYElReintentoDevuelveTodo) {
  // v1 with the player's changes; b.jar is the player's link to a file on a
  // drive. v2 drops b.jar: the link goes into v2's backup. Then the drive
  // goes, and the link leads nowhere.
  instalar_v1_y_cambiar();
  CarpetaTemporal unidad;
  escribir_archivo(unidad / "b.jar", "B-unidad");
  fs::remove(juego() / "mods/b.jar");
  fs::create_symlink(unidad / "b.jar", juego() / "mods/b.jar");
  publicar_v2();
  ASSERT_TRUE(sincronizar().ok());
  ASSERT_TRUE(fs::is_symlink(respaldos().back() / "archivos/mods/b.jar"));
  fs::remove(unidad / "b.jar");
  publicar("3", kV3, kAjustesV3);
  const fs::path plantilla = home_.ruta();
  CarpetaTemporal trabajo;
  const auto copia = [&](const fs::path& desde) { return copia_para_hijo(trabajo, desde); };

  // The update to v3 killed once its record is written and a file of it
  // saved: the marker names its backup.
  fs::path cortada;
  for (std::size_t n = 1; cortada.empty(); ++n) {
    const fs::path dir = copia(plantilla);
    const prueba::Corte corte = prueba::cortar_en_llamada(n, programa_sincronizacion(dir));
    if (corte == prueba::Corte::SinTraza) GTEST_SKIP() << "esta máquina no deja seguir a un proceso hijo";
    ASSERT_EQ(corte, prueba::Corte::Cortado);
    const auto lista = respaldos();
    if (lista.size() == 3 && !leer_arbol(lista.back() / "archivos").empty() &&
        fs::exists(marca_aplicando(juego())))
      cortada = dir / "home";
  }

  // The link as it must come back, or stay.
  const auto con_enlace = [&]() {
    std::error_code ec;
    return fs::is_symlink(juego() / "mods/b.jar") && fs::read_symlink(juego() / "mods/b.jar", ec) == unidad / "b.jar";
  };
  // Each command once uncut, on a copy: where every attempt must end.
  enum class Orden { Deshacer, Corrida };
  const auto dar_orden = [&](Orden orden, const fs::path& dir) -> std::string {
    if (orden == Orden::Deshacer) {
      const auto r = deshacer_ultimo(juego());
      return r ? "ok" : r.fallo().texto();
    }
    const auto salida = dir / "salida";
    fs::remove(salida);
    const auto texto = prueba::como_usuario_comun([&]() -> std::string { ejecutar_sincronizacion(dir, true, salida); });
    return texto && fs::exists(salida) ? leer_archivo(salida) : "sin salida";
  };

  struct Caso {
    const char* nombre;
    bool tras_corte;  // the folder the cut update left, else v2 in place
    Orden orden;
    const char* donde;  // relative to the newest backup; "..": the backups folder
    fs::perms modo;
  };
  const Caso casos[] = {
      {"una carpeta del respaldo sin permisos", false, Orden::Deshacer, "archivos/mods", fs::perms::none},
      {"una carpeta del respaldo de solo lectura", false, Orden::Deshacer, "archivos/mods", fs::perms(0555)},
      {"el respaldo sin permisos", false, Orden::Deshacer, ".", fs::perms::none},
      {"el respaldo de solo lectura", false, Orden::Deshacer, ".", fs::perms(0555)},
      {"la carpeta de respaldos sin permisos", false, Orden::Deshacer, "..", fs::perms::none},
      {"la carpeta de respaldos de solo lectura", false, Orden::Deshacer, "..", fs::perms(0555)},
      {"tras un corte, una carpeta del respaldo sin permisos", true, Orden::Corrida, "archivos/mods", fs::perms::none},
      {"tras un corte, una carpeta del respaldo de solo lectura", true, Orden::Corrida, "archivos/mods",
       fs::perms(0555)},
      {"tras un corte, el respaldo sin permisos", true, Orden::Corrida, ".", fs::perms::none},
      {"tras un corte, la carpeta de respaldos sin permisos", true, Orden::Corrida, "..", fs::perms::none},
      {"tras un corte, la carpeta de respaldos de solo lectura", true, Orden::Corrida, "..", fs::perms(0555)},
      {"deshacer tras un corte, una carpeta del respaldo sin permisos", true, Orden::Deshacer, "archivos/mods",
       fs::perms::none},
      {"deshacer tras un corte, el respaldo sin permisos", true, Orden::Deshacer, ".", fs::perms::none},
      {"deshacer tras un corte, la carpeta de respaldos sin permisos", true, Orden::Deshacer, "..",
       fs::perms::none},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const fs::path desde = c.tras_corte ? cortada : plantilla;
    // The end every attempt must reach: the command uncut, as this user.
    fs::path dir = copia(desde);
    prueba::entregar_al_usuario_comun(trabajo.ruta());
    prueba::entregar_al_usuario_comun(procesos_.raiz());
    const auto uno = prueba::como_usuario_comun([&] { return dar_orden(c.orden, dir); });
    if (!uno) GTEST_SKIP() << prueba::kSinUsuarioComun;
    ASSERT_EQ(*uno, "ok");
    const Arbol esperada = version();
    const bool enlace = con_enlace();
    // Undone, v2's backup gives the link back; a run leaves it in the
    // backup.
    EXPECT_EQ(enlace, c.orden == Orden::Deshacer && !c.tras_corte);

    dir = copia(desde);
    const fs::path nuevo = respaldos().back();
    const fs::path trabado = fs::weakly_canonical(nuevo / c.donde);
    prueba::entregar_al_usuario_comun(trabajo.ruta());
    const std::string estado = leer_archivo(ruta_estado(juego()));
    fs::permissions(trabado, c.modo);
    const auto primero = prueba::como_usuario_comun([&] { return dar_orden(c.orden, dir); });
    ASSERT_TRUE(primero);
    fs::permissions(trabado, fs::perms(0755));
    if (*primero == "ok") {
      // Never "ok" with a file missing.
      EXPECT_EQ(version(), esperada);
      EXPECT_EQ(con_enlace(), enlace);
    } else {
      // Named, relative to the game folder.
      EXPECT_TRUE(primero->starts_with("Error de archivos: .vurmosync/respaldos")) << *primero;
      // What cannot be looked at stops it before the state is written.
      if (c.modo == fs::perms::none) {
        EXPECT_EQ(leer_archivo(ruta_estado(juego())), estado);
      }
    }
    // A folder the undo could not see is never taken for missing: what a
    // 0000 folder hides stops it every time.
    if (c.modo == fs::perms::none) {
      EXPECT_NE(*primero, "ok");
      // The folder that may not be entered is the one named.
      const std::string nombrada =
          "Error de archivos: " + trabado.lexically_relative(juego()).generic_string() + ": ";
      EXPECT_TRUE(primero->starts_with(nombrada)) << *primero;
      // Nor is a cut update's backup it cannot see taken for no record: its
      // marker stays for the retry.
      EXPECT_EQ(fs::exists(marca_aplicando(juego())), c.tras_corte);
    }

    const auto otra = prueba::como_usuario_comun([&] { return dar_orden(c.orden, dir); });
    ASSERT_TRUE(otra);
    EXPECT_EQ(*otra, "ok");
    EXPECT_EQ(version(), esperada);
    EXPECT_EQ(con_enlace(), enlace);
    EXPECT_FALSE(fs::exists(marca_aplicando(juego())));
    EXPECT_EQ(restos(), std::vector<std::string>{});
  }
  usar_home(home_.ruta());
}


// What a player without privileges meets, each stop naming the entry that
// causes it: an added file the undo cannot read, a folder where pack files
// lie that may not be entered, a read-only folder an option file is written
// in, a state file that may not be read (by an update that drops a mod, by
// the background run and by the undo: taken for none, the update would
// leave the dropped mod unrecorded and the undo write a state that records
// nothing). Nothing is changed and no staging folder stays; once the mode
// is put right, the same command ends as it does uncut, with every file
// back. Every command runs as that user; the run in a program of its own.
TEST_F(Sincronizacion, CadaParadaNombraLoQueLaCausa) {
  // v1 with the player's changes, then v2 (which adds mods/c.jar); v3 drops
  // c.jar, changes a.jar and a preset.
  instalar_v1_y_cambiar();
  publicar_v2();
  ASSERT_TRUE(sincronizar().ok());
  std::vector<ArchivoComunidad> v3;
  for (const auto& a : kV3)
    if (a.ruta != "mods/c.jar") v3.push_back(a);
  publicar("3", v3, kAjustesV3);
  const fs::path plantilla = home_.ruta();
  CarpetaTemporal trabajo;
  prueba::entregar_al_usuario_comun(procesos_.raiz());

  enum class Orden { Deshacer, Corrida };
  const auto dar_orden = [&](Orden orden, const fs::path& dir) -> std::string {
    if (orden == Orden::Deshacer) {
      const auto r = prueba::como_usuario_comun([&]() -> std::string {
        const auto d = deshacer_ultimo(juego());
        return d ? "ok" : d.fallo().texto();
      });
      return r ? *r : "sin usuario";
    }
    const auto salida = dir / "salida";
    fs::remove(salida);
    const auto texto = prueba::como_usuario_comun([&]() -> std::string { ejecutar_sincronizacion(dir, true, salida); });
    return texto && fs::exists(salida) ? leer_archivo(salida) : "sin salida";
  };
  struct Caso {
    const char* nombre;
    Orden orden;
    const char* trabado;  // relative to the game folder
    fs::perms modo;
    const char* nombrado;
  };
  const Caso casos[] = {
      {"un archivo agregado sin permisos, al deshacer", Orden::Deshacer, "mods/c.jar", fs::perms::none,
       "mods/c.jar"},
      {"la carpeta mods sin permisos", Orden::Corrida, "mods", fs::perms::none, "mods"},
      {"la carpeta mods sin permisos, al deshacer", Orden::Deshacer, "mods", fs::perms::none, "mods"},
      {"una carpeta de solo lectura donde se edita un archivo de opciones", Orden::Corrida, "config",
       fs::perms(0555), "config"},
      {"el estado sin permisos", Orden::Corrida, ".vurmosync/estado.json", fs::perms::none,
       ".vurmosync/estado.json"},
      {"el estado sin permisos, al deshacer", Orden::Deshacer, ".vurmosync/estado.json", fs::perms::none,
       ".vurmosync/estado.json"},
      {"la carpeta .vurmosync sin permisos", Orden::Corrida, ".vurmosync", fs::perms::none, ".vurmosync"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    // Where the command ends uncut, as that user.
    fs::path dir = copia_para_hijo(trabajo, plantilla);
    prueba::entregar_al_usuario_comun(trabajo.ruta());
    const std::string uno = dar_orden(c.orden, dir);
    if (uno == "sin usuario") GTEST_SKIP() << prueba::kSinUsuarioComun;
    ASSERT_EQ(uno, "ok");
    const Arbol esperada = version();

    dir = copia_para_hijo(trabajo, plantilla);
    prueba::entregar_al_usuario_comun(trabajo.ruta());
    const Arbol antes = leer_arbol(juego());
    const fs::path trabado = juego() / c.trabado;
    const fs::perms modo = fs::status(trabado).permissions();
    fs::permissions(trabado, c.modo);
    for (int vez = 0; vez < 2; ++vez) {
      const std::string r = dar_orden(c.orden, dir);
      EXPECT_EQ(r, "Error de archivos: " + std::string(c.nombrado) + ": " +
                       Fallo::archivos(EACCES).argumento());
      EXPECT_FALSE(fs::exists(fs::symlink_status(juego() / ".vurmosync/staging")));
      fs::permissions(trabado, modo);
      // Nothing changed, and nothing of ours stays.
      EXPECT_EQ(leer_arbol(juego()), antes);
      fs::permissions(trabado, c.modo);
    }
    fs::permissions(trabado, modo);
    EXPECT_EQ(dar_orden(c.orden, dir), "ok");
    EXPECT_EQ(version(), esperada);
    EXPECT_EQ(restos(), std::vector<std::string>{});
  }
  usar_home(home_.ruta());
}

}  // namespace
}  // namespace vurmo

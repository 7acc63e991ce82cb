// The background check against a loopback community server, in a temporary
// home: automatic updates and their notices, the blocked and busy cases, the
// announcement and the variant advice, the program's own update with a
// signed package and a fake restart, and the loop's waits without waiting.
#include "app/actualizacion/revision.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/actualizacion/actualizador.h"
#include "app/comandos/cargar.h"
#include "app/comandos/comandos_directos.h"
#include "app/comandos/comandos_perfil.h"
#include "../contexto_hijo.h"
#include "base/base64.h"
#include "base/despliegue.h"
#include "catalogo/ajustes.h"
#include "instalador/aplicar.h"
#include "instalador/estado.h"
#include "instalador/launcher.h"
#include "instalador/respaldos.h"
#include "soporte/arbol.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/comunidad_prueba.h"
#include "soporte/corte.h"
#include "soporte/procesos_falsos.h"
#include "soporte/firmante.h"
#include "soporte/usuario_comun.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using prueba::ArchivoComunidad;
using prueba::CarpetaTemporal;
using prueba::ComunidadPrueba;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using namespace std::chrono_literals;

constexpr const char* kMinecraft = "1.21.4";
constexpr const char* kLoader = "0.16.10";

const std::vector<ArchivoComunidad> kV1 = {
    {.ruta = "mods/a.jar", .contenido = "A1"},
    {.ruta = "mods/b.jar", .contenido = "B1"},
};
// One file changed.
const std::vector<ArchivoComunidad> kV2 = {
    {.ruta = "mods/a.jar", .contenido = "A2"},
    {.ruta = "mods/b.jar", .contenido = "B1"},
};
// One file changed, one dropped, one new.
const std::vector<ArchivoComunidad> kV3 = {
    {.ruta = "mods/a.jar", .contenido = "A3"},
    {.ruta = "mods/c.jar", .contenido = "C"},
};
const std::vector<ArchivoComunidad> kCalidad = {
    {.ruta = "mods/a.jar", .contenido = "A1"},
    {.ruta = "mods/sombras.jar", .contenido = "SH"},
};
const std::vector<ArchivoComunidad> kExtra = {{.ruta = "mods/extra.jar", .contenido = "E1"}};

constexpr const char* kNombreRendimiento = "Vurmo – Survival · Rendimiento";

struct Aviso {
  std::string titulo;
  std::string cuerpo;
  bool operator==(const Aviso&) const = default;
};
void PrintTo(const Aviso& a, std::ostream* os) { *os << "{" << a.titulo << " | " << a.cuerpo << "}"; }

struct Evento {
  std::string nombre;
  ordered_json datos;
  bool operator==(const Evento&) const = default;
};
void PrintTo(const Evento& e, std::ostream* os) { *os << e.nombre << " " << e.datos.dump(); }

// What one published catalogue holds.
struct Publicacion {
  std::string version = "1";
  std::vector<ArchivoComunidad> archivos = kV1;
  std::string tipo_loader = "fabric";
  std::optional<std::string> anuncio{};
  std::vector<ArchivoComunidad> extra = kExtra;
  // The option presets of the variant "rendimiento".
  json ajustes = json::object();
};

// A home with the official launcher's file, the community on loopback with
// the server record "vurmo" (variants "rendimiento" and "calidad") and the
// plain profile "extra", and a handle whose notifications, events, window
// and restart are recorded.
class Revision : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::setenv("HOME", home_.ruta().c_str(), 1), 0);
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1), 0);
    escribir_archivo(minecraft() / "launcher_profiles.json", R"({"profiles": {}})");
    fs::create_directories(proc_ / "proc");
    comunidad_.publicar_fabric(kMinecraft, kLoader);
    prueba_.sincronizacion.catalogo.llave = comunidad_.llave();
    prueba_.sincronizacion.catalogo.http = comunidad_.opciones_http();
    // Should the test server fail, the built-in servers after it are tried:
    // they go to 127.0.0.1 too, where nothing answers.
    for (auto h : {host_principal(), host_respaldo()})
      prueba_.sincronizacion.catalogo.http.hosts_locales.emplace_back(h);
    prueba_.sincronizacion.servicio_fabric = comunidad_.servicio_fabric();
    prueba_.sincronizacion.raiz_procesos = proc_.ruta();
    hw_.nivel = NivelHardware::Medio;
    hw_.variante = "rendimiento";
    hw_.motivo = "Te recomendamos Rendimiento: tu PC tiene 6 GB de RAM.";
    Ajustes ajustes = ajustes_por_defecto();
    ajustes.servidor = comunidad_.base();
    iniciar_app(std::move(ajustes));
  }

  void iniciar_app(Ajustes ajustes) {
    a_.reset();
    app_ = std::make_unique<App>(std::move(ajustes));
    app_->hardware.obtener([this] { return hw_; });
    a_ = std::make_unique<Aplicacion>(*app_);
    a_->notificador = [this](const std::string& t, const std::string& c) { avisos.push_back({t, c}); };
    a_->emitir = [this](const std::string& e, const ordered_json& d) {
      if (e.compare("progreso") == 0)
        progreso.push_back(d);
      else
        eventos.push_back({e, d});
    };
    a_->ventana_visible = [this]() -> Resultado<bool> { return visible; };
    a_->reiniciar = [this]() -> Resultado<void> {
      ++reinicios;
      return {};
    };
  }
  void cambiar(const std::function<void(Ajustes&)>& f) { ASSERT_TRUE(app_->cambiar_ajustes(f).ok()); }

  // The Minecraft folder: the usual one, or where a test moved it.
  fs::path minecraft() const { return movida_.empty() ? home_ / ".minecraft" : movida_; }
  fs::path juego(const std::string& id = "vurmo") const { return minecraft() / "vurmosync" / id; }

  void publicar(const Publicacion& p) {
    auto variante = [&](const char* id, const char* nombre, const std::string& pack) {
      return json{{"id", id},
                  {"nombre", nombre},
                  {"pack", pack},
                  {"minecraft", kMinecraft},
                  {"loader", {{"tipo", p.tipo_loader}, {"version", kLoader}}},
                  {"ramMB", 4096}};
    };
    json rendimiento =
        variante("rendimiento", "Rendimiento",
                 comunidad_.publicar_pack("rend", p.version, kMinecraft, kLoader, p.archivos, p.tipo_loader));
    rendimiento["ajustes"] = p.ajustes;
    json c = {
        {"formato", 1},
        {"nombre", "Vurmo"},
        {"anuncio", p.anuncio ? json(*p.anuncio) : json(nullptr)},
        {"perfiles",
         {{{"id", "extra"},
           {"nombre", "Extra"},
           {"pack", comunidad_.publicar_pack("extra", "1", kMinecraft, kLoader, p.extra)},
           {"minecraft", kMinecraft},
           {"loader", {{"tipo", "fabric"}, {"version", kLoader}}}}}},
        {"servidores",
         {{{"id", "srv"},
           {"nombre", "Survival"},
           {"direccion", "mc.vurmo.net"},
           {"carpeta", "vurmo"},
           {"variantes",
            {rendimiento, variante("calidad", "Calidad",
                                   comunidad_.publicar_pack("cal", "1", kMinecraft, kLoader, kCalidad))}}}}}};
    comunidad_.publicar_catalogo(c.dump());
  }

  // A manual sync run, as the page's command does it.
  void instalar(const std::string& id) {
    const auto r = sincronizar_perfil(app_->leer_ajustes(), hw_, id, {}, false, {}, &prueba_.sincronizacion);
    ASSERT_TRUE(r.ok()) << r.fallo();
  }

  // The page's "sincronizar" (with no optional file chosen) and "deshacer"
  // on profile `id`, as the page calls them.
  void sincronizar_pagina(const std::string& id = "vurmo") {
    Argumentos args;
    args.poner("perfil", id);
    args.poner("seleccion", MapaSeleccion{});
    const auto r = sincronizar(*a_, args, &comandos());
    ASSERT_TRUE(r.ok()) << r.fallo();
  }
  void deshacer_pagina(const std::string& id = "vurmo") {
    Argumentos args;
    args.poner("perfil", id);
    const auto r = deshacer(*app_, args, &comandos());
    ASSERT_TRUE(r.ok()) << r.fallo();
  }
  // The settings dialog's "Guardar" with another memory size, and the
  // card's variant buttons and direct-entry switch, as the page calls them.
  void guardar_ram_pagina(std::uint64_t ram) {
    Argumentos args;
    args.poner("servidor", std::optional<std::string>(comunidad_.base()));
    args.poner("ramMb", std::optional<std::uint64_t>(ram));
    args.poner("segundoPlano", true);
    args.poner("autoActualizar", true);
    const auto r = guardar_ajustes(*a_, args);
    ASSERT_TRUE(r.ok()) << r.fallo();
  }
  void variante_pagina(const std::string& variante, const std::string& id = "vurmo") {
    Argumentos args;
    args.poner("perfil", id);
    args.poner("variante", variante);
    const auto r = elegir_variante(*app_, args, &comandos());
    ASSERT_TRUE(r.ok()) << r.fallo();
  }
  void entrada_directa_pagina(bool activa, const std::string& id = "vurmo") {
    Argumentos args;
    args.poner("perfil", id);
    args.poner("activo", activa);
    const auto r = cambiar_entrada_directa(*app_, args, &comandos());
    ASSERT_TRUE(r.ok()) << r.fallo();
  }
  // What the page shows of the profile's card: "al_dia" or "actualizar".
  std::string estado_en_pagina(const std::string& id = "vurmo") {
    const auto v = refrescar_perfil(*app_, app_->leer_ajustes(), id, &comandos());
    if (!v) return "fallo: " + v.fallo().texto();
    return (*v)["estado"].get<std::string>();
  }
  // The profile's card in the page model that the page's "cargar" builds;
  // null when the model has no such card.
  ordered_json tarjeta_cargada(const std::string& id) {
    const auto v = cargar(*app_, &comandos());
    if (!v) {
      ADD_FAILURE() << "cargar: " << v.fallo();
      return nullptr;
    }
    for (const auto& p : (*v)["perfiles"])
      if (p["id"] == id) return p;
    return nullptr;
  }
  const PruebaComandos& comandos() {
    comandos_.sincronizacion = prueba_.sincronizacion;
    return comandos_;
  }
  // A restart: the settings as saved, and nothing kept in memory.
  void reiniciar_programa() {
    const Ajustes guardado = guardados();
    ASSERT_EQ(guardado.servidor, comunidad_.base());
    iniciar_app(guardado);
  }

  bool revisar() {
    avisos.clear();
    eventos.clear();
    progreso.clear();
    return revision_automatica(*a_, &prueba_);
  }

  void proceso(int pid, const std::string& comm, const std::vector<std::string>& argumentos) {
    prueba::poner_proceso(proc_.ruta(), pid, comm, argumentos);
  }
  void sin_procesos() { prueba::quitar_procesos(proc_.ruta()); }
  void juego_abierto() {
    proceso(4242, "java", {"/usr/lib/jvm/bin/java", "-Xmx4G", "--gameDir", juego().string()});
  }

  std::set<std::string> avisados() {
    std::lock_guard lk(app_->avisados.candado);
    return app_->avisados.ids;
  }
  Ajustes guardados() const { return cargar_ajustes(); }

  // What the page's undo or a check in a program of its own needs to reach
  // this test's community (RevisionHijo reads it from "contexto.json").
  json contexto_hijo() const { return contexto_de(prueba_.sincronizacion, comunidad_.base()); }

  std::vector<Aviso> avisos;
  std::vector<Evento> eventos;
  std::vector<ordered_json> progreso;
  Resultado<bool> visible = false;
  int reinicios = 0;

  fs::path movida_;
  CarpetaTemporal home_;
  CarpetaTemporal proc_;
  ComunidadPrueba comunidad_;
  PruebaRevision prueba_;
  PruebaComandos comandos_;
  InfoHardware hw_;
  std::unique_ptr<App> app_;
  std::unique_ptr<Aplicacion> a_;
};

Aviso perfil_actualizado(const std::string& nombre, const std::string& cambios) {
  return {"Perfil actualizado", "«" + nombre + "» quedó al día (" + cambios + "). Ya puedes jugar."};
}

TEST_F(Revision, ActualizaLosPerfilesInstaladosYAvisa) {
  publicar({});
  instalar("vurmo");
  {
    std::lock_guard lk(app_->avisados.candado);
    app_->avisados.ids.insert("vurmo");
  }

  // Nothing new: no notice, no event, nothing written.
  EXPECT_FALSE(revisar());
  EXPECT_EQ(avisos, std::vector<Aviso>{});
  EXPECT_EQ(eventos, std::vector<Evento>{});
  EXPECT_TRUE(progreso.empty());

  // One file changed.
  publicar({.version = "2", .archivos = kV2});
  EXPECT_FALSE(revisar());
  EXPECT_EQ(avisos, std::vector<Aviso>{perfil_actualizado(kNombreRendimiento, "1 cambio")});
  EXPECT_EQ(eventos, (std::vector<Evento>{{"perfil-actualizado", "vurmo"}}));
  EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A2");
  EXPECT_EQ(avisados(), std::set<std::string>{});
  ASSERT_FALSE(progreso.empty());
  // Every event names the profile it belongs to, so that the page paints
  // only that card.
  EXPECT_EQ(progreso.back(),
            (ordered_json{{"fase", "listo"}, {"hecho", 1}, {"total", 1}, {"detalle", ""}, {"perfil", "vurmo"}}));
  for (const auto& p : progreso) EXPECT_EQ(p.value("perfil", ""), "vurmo") << p.dump();

  // One changed, one dropped, one new.
  publicar({.version = "3", .archivos = kV3});
  EXPECT_FALSE(revisar());
  EXPECT_EQ(avisos, std::vector<Aviso>{perfil_actualizado(kNombreRendimiento, "3 cambios")});
  EXPECT_EQ(leer_archivo(juego() / "mods/c.jar"), "C");
  EXPECT_FALSE(fs::exists(juego() / "mods/b.jar"));

  // "extra" was never installed: no update, no folder.
  EXPECT_FALSE(fs::exists(juego("extra")));
}

TEST_F(Revision, SinAutoActualizarNoSeTocaNada) {
  publicar({});
  instalar("vurmo");
  cambiar([](Ajustes& x) { x.autoActualizar = false; });
  publicar({.version = "2", .archivos = kV2, .anuncio = "Hay torneo"});
  EXPECT_FALSE(revisar());
  EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A1");
  // The announcement still comes.
  EXPECT_EQ(avisos, (std::vector<Aviso>{{"Aviso de Vurmo", "Hay torneo"}}));
  EXPECT_EQ(eventos, (std::vector<Evento>{{"anuncio", "Hay torneo"}}));
}

TEST_F(Revision, JuegoOLauncherAbiertoPidenVolverPronto) {
  struct Caso {
    const char* nombre;
    std::function<void()> bloquear;
    const char* cuando;
  };
  const Caso kCasos[] = {
      {"juego", [this] { juego_abierto(); }, "cierres Minecraft"},
      // The entry must be rewritten (another memory size each time) while
      // the launcher runs.
      {"launcher",
       [this] {
         cambiar([](Ajustes& x) { x.ramMb = x.ramMb.value_or(4096) + 1024; });
         proceso(77, "minecraft-launc", {"/opt/minecraft-launcher/minecraft-launcher"});
       },
       "cierres el launcher"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    publicar({});
    instalar("vurmo");
    publicar({.version = "2", .archivos = kV2});
    c.bloquear();

    // Three checks while blocked: one notice, true each time.
    const Aviso hay = {"Hay una actualización",
                       std::string("«") + kNombreRendimiento + "» se actualizará solo cuando " + c.cuando + "."};
    EXPECT_TRUE(revisar());
    EXPECT_EQ(avisos, std::vector<Aviso>{hay});
    EXPECT_EQ(avisados(), std::set<std::string>{"vurmo"});
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(revisar());
      EXPECT_EQ(avisos, std::vector<Aviso>{});
    }
    EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A1");

    // Unblocked: updated, and the next block is told again.
    sin_procesos();
    EXPECT_FALSE(revisar());
    EXPECT_EQ(avisos, std::vector<Aviso>{perfil_actualizado(kNombreRendimiento, "1 cambio")});
    EXPECT_EQ(avisados(), std::set<std::string>{});
    EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A2");
    publicar({.version = "3", .archivos = kV3});
    c.bloquear();
    EXPECT_TRUE(revisar());
    EXPECT_EQ(avisos, std::vector<Aviso>{hay});

    sin_procesos();
    cambiar([](Ajustes& x) { x.ramMb.reset(); });
    fs::remove_all(minecraft() / "vurmosync");
    {
      std::lock_guard lk(app_->avisados.candado);
      app_->avisados.ids.clear();
    }
  }
}

// The player's undo holds against the background check: the same pack is
// not brought back, across a restart too, while the page still offers it;
// a sync by hand brings it back, and a newer pack comes on its own.
TEST_F(Revision, UnDeshacerAguantaHastaQueLlegaOtroPaquete) {
  publicar({});
  instalar("vurmo");
  publicar({.version = "2", .archivos = kV2});
  ASSERT_FALSE(revisar());
  ASSERT_EQ(leer_archivo(juego() / "mods/a.jar"), "A2");

  // Undone: every check, before and after a restart, leaves it there.
  for (int vuelta = 0; vuelta < 2; ++vuelta) {
    deshacer_pagina();
    for (const bool reinicio : {false, true}) {
      SCOPED_TRACE(testing::Message() << "vuelta " << vuelta << (reinicio ? ", tras reiniciar" : ""));
      if (reinicio) reiniciar_programa();
      EXPECT_FALSE(revisar());
      EXPECT_EQ(avisos, std::vector<Aviso>{});
      EXPECT_EQ(eventos, std::vector<Evento>{});
      EXPECT_TRUE(progreso.empty());
      EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A1");
      EXPECT_EQ(leer_estado(juego()).version, "1");
      EXPECT_EQ(estado_en_pagina(), "actualizar");
    }
    // The player's own sync brings it back, and it is the pack in place.
    sincronizar_pagina();
    EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A2");
    EXPECT_EQ(leer_estado(juego()).deshechos, std::vector<PaqueteDeshecho>{});
    EXPECT_FALSE(revisar());
    EXPECT_EQ(avisos, std::vector<Aviso>{});
    EXPECT_EQ(estado_en_pagina(), "al_dia");
  }

  // Undone again, and a newer pack published: that one comes on its own.
  deshacer_pagina();
  reiniciar_programa();
  EXPECT_FALSE(revisar());
  EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A1");
  publicar({.version = "3", .archivos = kV3});
  EXPECT_FALSE(revisar());
  EXPECT_EQ(avisos, std::vector<Aviso>{perfil_actualizado(kNombreRendimiento, "3 cambios")});
  EXPECT_EQ(eventos, (std::vector<Evento>{{"perfil-actualizado", "vurmo"}}));
  EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A3");
  EXPECT_EQ(leer_archivo(juego() / "mods/c.jar"), "C");
  EXPECT_EQ(leer_estado(juego()).deshechos, std::vector<PaqueteDeshecho>{});
}

// Two undos in a row hold both packs back; the same version in the other
// variant, or the same version text with other files, is another pack.
TEST_F(Revision, CadaDeshacerAguantaLoQueDejo) {
  publicar({});
  instalar("vurmo");
  publicar({.version = "2", .archivos = kV2});
  ASSERT_FALSE(revisar());
  publicar({.version = "3", .archivos = kV3});
  ASSERT_FALSE(revisar());
  ASSERT_EQ(leer_archivo(juego() / "mods/a.jar"), "A3");

  deshacer_pagina();
  EXPECT_FALSE(revisar());
  EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A2");
  deshacer_pagina();
  EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A1");
  for (const auto& [version, archivos] : {std::pair{"3", kV3}, std::pair{"2", kV2}}) {
    SCOPED_TRACE(std::string("versión ") + version);
    publicar({.version = version, .archivos = archivos});
    EXPECT_FALSE(revisar());
    EXPECT_EQ(avisos, std::vector<Aviso>{});
    EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A1");
  }

  // Version "2" again, with the files of "3": not the pack that was undone.
  publicar({.version = "2", .archivos = kV3});
  EXPECT_FALSE(revisar());
  EXPECT_EQ(avisos, std::vector<Aviso>{perfil_actualizado(kNombreRendimiento, "3 cambios")});
  EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A3");

  // Undone, then the player picks the other variant: that is installed.
  deshacer_pagina();
  ASSERT_EQ(leer_archivo(juego() / "mods/a.jar"), "A1");
  EXPECT_FALSE(revisar());
  EXPECT_EQ(avisos, std::vector<Aviso>{});
  cambiar([](Ajustes& x) { x.variantes["vurmo"] = "calidad"; });
  EXPECT_FALSE(revisar());
  EXPECT_EQ(leer_archivo(juego() / "mods/sombras.jar"), "SH");
  EXPECT_EQ(leer_estado(juego()).variante, "calidad");
}

// An update of the presets alone (the same version and files) is a pack
// like any other: once undone the check leaves it out, before and after a
// restart, and makes no backup; a sync by hand brings it, and other presets,
// or another pack with the same presets, end the hold.
TEST_F(Revision, UnDeshacerDeSoloAjustesAguantaHastaOtrosAjustes) {
  const auto distancia = [](const char* d) { return json{{"config/vurmo.ini", {{"video.distancia", d}}}}; };
  const auto en_ini = [this] {
    const std::string ini = leer_archivo(juego() / "config/vurmo.ini");
    const auto i = ini.find("distancia = ");
    return i == std::string::npos ? ini : ini.substr(i + 12, ini.find('\n', i) - i - 12);
  };
  const auto respaldos = [this] { return listar_respaldos(carpeta_respaldos(juego())); };
  publicar({.ajustes = distancia("8")});
  instalar("vurmo");
  ASSERT_EQ(en_ini(), "8");
  publicar({.ajustes = distancia("10")});
  ASSERT_FALSE(revisar());
  ASSERT_EQ(en_ini(), "10");

  for (int vuelta = 0; vuelta < 2; ++vuelta) {
    deshacer_pagina();
    ASSERT_EQ(en_ini(), "8");
    const auto antes = respaldos();
    const std::string estado = leer_archivo(ruta_estado(juego()));
    for (const bool reinicio : {false, true}) {
      SCOPED_TRACE(testing::Message() << "vuelta " << vuelta << (reinicio ? ", tras reiniciar" : ""));
      if (reinicio) reiniciar_programa();
      EXPECT_FALSE(revisar());
      EXPECT_EQ(avisos, std::vector<Aviso>{});
      EXPECT_EQ(eventos, std::vector<Evento>{});
      EXPECT_TRUE(progreso.empty());
      EXPECT_EQ(en_ini(), "8");
      EXPECT_EQ(respaldos(), antes);
      EXPECT_EQ(leer_archivo(ruta_estado(juego())), estado);
      EXPECT_EQ(estado_en_pagina(), "actualizar");
    }
    // By hand it comes back, and nothing is held any more.
    sincronizar_pagina();
    EXPECT_EQ(en_ini(), "10");
    EXPECT_EQ(estado_en_pagina(), "al_dia");
    EXPECT_EQ(leer_estado(juego()).deshechos, std::vector<PaqueteDeshecho>{});
  }

  // Other presets come on their own; so does another pack with the presets
  // that were undone.
  deshacer_pagina();
  ASSERT_EQ(en_ini(), "8");
  reiniciar_programa();
  publicar({.ajustes = distancia("12")});
  EXPECT_FALSE(revisar());
  EXPECT_EQ(en_ini(), "12");
  EXPECT_EQ(avisos, std::vector<Aviso>{});
  deshacer_pagina();
  ASSERT_EQ(en_ini(), "8");
  publicar({.version = "2", .archivos = kV2, .ajustes = distancia("12")});
  EXPECT_FALSE(revisar());
  EXPECT_EQ(avisos, std::vector<Aviso>{perfil_actualizado(kNombreRendimiento, "1 cambio")});
  EXPECT_EQ(en_ini(), "12");
  EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A2");
}

// A held profile gets from the check all it gets without the undo, made for
// the pack in place: its launcher entry after the Minecraft folder moved,
// the memory setting changed or direct entry was turned off, and its version
// files. Each case runs without the undo, then with it; the launcher's files
// must come out the same, and the held folder, its state and its backups stay
// as the undo left them.
TEST_F(Revision, UnPerfilRetenidoRecibeLaEntradaYLasVersionesComoLosDemas) {
  struct Caso {
    const char* nombre;
    std::function<void()> cambio;
    bool launcher_abierto = false;
  };
  const Caso casos[] = {
      {"carpeta de Minecraft movida",
       [this] {
         const fs::path nueva = home_ / "juegos" / "mc";
         fs::create_directories(nueva.parent_path());
         fs::rename(minecraft(), nueva);
         movida_ = nueva;
         cambiar([&](Ajustes& x) { x.dirMinecraft = nueva.string(); });
       }},
      {"memoria", [this] { guardar_ram_pagina(2048); }},
      // The entry waits for the launcher to close, as any profile's does.
      {"memoria con el launcher abierto",
       [this] {
         guardar_ram_pagina(2048);
         proceso(77, "minecraft-launc", {"/opt/minecraft-launcher/minecraft-launcher"});
       },
       true},
      {"sin entrada directa", [this] { entrada_directa_pagina(false); }},
      {"entrada borrada",
       [this] { escribir_archivo(minecraft() / "launcher_profiles.json", R"({"profiles": {}})"); }},
      {"versiones borradas", [this] { fs::remove_all(minecraft() / "versions"); }},
  };
  // The launcher's files: the entry's members but its times and its icon,
  // and every version file with its bytes but the direct-entry document's
  // times.
  const auto del_launcher = [this] {
    std::map<std::string, std::string> visto;
    if (auto doc = leer_perfiles_launcher(minecraft()); doc.ok()) {
      const json* perfiles = perfiles_de(*doc);
      if (perfiles != nullptr && perfiles->contains(clave_entrada_launcher("vurmo")))
        for (const auto& [clave, valor] : perfiles->at(clave_entrada_launcher("vurmo")).items())
          if (clave != "lastUsed" && clave != "created" && clave != "icon")
            visto["entrada " + clave] = valor.dump();
    }
    std::error_code ec;
    for (fs::recursive_directory_iterator it(minecraft() / "versions", ec), fin; !ec && it != fin;
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      json doc = json::parse(leer_archivo(it->path()), nullptr, false);
      if (doc.is_object()) {
        doc.erase("time");
        doc.erase("releaseTime");
      }
      visto[fs::relative(it->path(), minecraft()).string()] =
          doc.is_discarded() ? leer_archivo(it->path()) : doc.dump();
    }
    return visto;
  };

  for (const auto& c : casos) {
    std::map<std::string, std::string> sin_deshacer;
    for (const bool deshecho : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.nombre << (deshecho ? ", tras deshacer" : ""));
      fs::remove_all(home_ / "juegos");
      movida_.clear();
      fs::remove_all(minecraft());
      escribir_archivo(minecraft() / "launcher_profiles.json", R"({"profiles": {}})");
      cambiar([](Ajustes& x) {
        x.dirMinecraft.reset();
        x.ramMb.reset();
        x.entrarDirecto.clear();
        x.variantes.clear();
      });
      publicar({});
      instalar("vurmo");
      publicar({.version = "2", .archivos = kV2});
      ASSERT_FALSE(revisar());
      ASSERT_EQ(leer_archivo(juego() / "mods/a.jar"), "A2");
      if (deshecho) deshacer_pagina();
      c.cambio();
      const auto antes = del_launcher();
      const auto respaldos = listar_respaldos(carpeta_respaldos(juego()));
      const std::string estado = leer_archivo(ruta_estado(juego()));

      if (c.launcher_abierto) {
        EXPECT_TRUE(revisar());
        EXPECT_EQ(avisos,
                  (std::vector<Aviso>{{"Hay una actualización", std::string("«") + kNombreRendimiento +
                                                                    "» se actualizará solo cuando cierres "
                                                                    "el launcher."}}));
        EXPECT_EQ(del_launcher(), antes);
        sin_procesos();
        std::lock_guard lk(app_->avisados.candado);
        app_->avisados.ids.clear();
      }
      EXPECT_FALSE(revisar());
      EXPECT_EQ(avisos, std::vector<Aviso>{});
      EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), deshecho ? "A1" : "A2");
      auto despues = del_launcher();
      EXPECT_EQ(despues["entrada gameDir"], json(juego().string()).dump());
      if (!deshecho) {
        EXPECT_NE(despues, antes) << "the case changes nothing";
        sin_deshacer = despues;
        continue;
      }
      EXPECT_EQ(despues, sin_deshacer);
      EXPECT_EQ(listar_respaldos(carpeta_respaldos(juego())), respaldos);
      EXPECT_EQ(leer_archivo(ruta_estado(juego())), estado);
      // Held still: the next check does nothing at all.
      EXPECT_FALSE(revisar());
      EXPECT_TRUE(progreso.empty());
      EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A1");
    }
  }
}

// The pack in place is the installed variant's: a held profile whose chosen
// variant is the one the player went back from gets the entry of the
// variant it holds, not of the one it holds back.
TEST_F(Revision, UnPerfilRetenidoTieneLaEntradaDeLaVarianteQueEsta) {
  const auto nombre_en_el_launcher = [this] {
    const auto doc = leer_perfiles_launcher(minecraft());
    if (!doc) return doc.fallo().texto();
    return perfiles_de(*doc)->at(clave_entrada_launcher("vurmo")).at("name").get<std::string>();
  };
  publicar({});
  instalar("vurmo");
  variante_pagina("calidad");
  sincronizar_pagina();
  ASSERT_EQ(nombre_en_el_launcher(), "Vurmo – Survival · Calidad");
  deshacer_pagina();
  ASSERT_EQ(leer_estado(juego()).variante, "rendimiento");
  // The player picks the variant they went back from again.
  variante_pagina("calidad");
  const std::string estado = leer_archivo(ruta_estado(juego()));

  EXPECT_FALSE(revisar());
  EXPECT_EQ(avisos, std::vector<Aviso>{});
  EXPECT_FALSE(fs::exists(juego() / "mods/sombras.jar"));
  EXPECT_EQ(leer_archivo(ruta_estado(juego())), estado);
  EXPECT_EQ(nombre_en_el_launcher(), kNombreRendimiento);
}

// What the card says of a held pack is what the background check does: the
// page model that the page's "cargar" builds names the pack the player went
// back from while the check leaves it out (the state file as the undo left
// it, no notice), and names none once the check, or the player's own sync,
// would install what the catalogue offers. The card of the page's "revisar"
// says the same.
TEST_F(Revision, LaTarjetaDiceElPaqueteQueLaRevisionAguanta) {
  const auto distancia = [](const char* d) { return json{{"config/vurmo.ini", {{"video.distancia", d}}}}; };
  const auto retenida = [](const char* version, const char* variante) {
    return ordered_json{{"version", version}, {"variante", variante ? ordered_json(variante) : ordered_json()}};
  };
  // Version 1 installed, version 2 brought by the check.
  const auto hasta_la_2 = [this] {
    publicar({});
    instalar("vurmo");
    publicar({.version = "2", .archivos = kV2});
    ASSERT_FALSE(revisar());
    ASSERT_EQ(leer_archivo(juego() / "mods/a.jar"), "A2");
  };
  struct Caso {
    const char* nombre;
    std::function<void()> preparar;
    std::string perfil;
    ordered_json retenida;  // what the card names; null for nothing held
    const char* estado;     // the card's state before the check
    bool instala;           // whether the check installs what is offered
    std::optional<std::string> cambios{};  // the changes its notice counts
  };
  const Caso casos[] = {
      {"deshecho", [&] { hasta_la_2(); deshacer_pagina(); }, "vurmo", retenida("2", "rendimiento"), "actualizar",
       false},
      {"deshecho y reiniciado",
       [&] {
         hasta_la_2();
         deshacer_pagina();
         reiniciar_programa();
       },
       "vurmo", retenida("2", "rendimiento"), "actualizar", false},
      {"deshecho y vuelto a instalar a mano",
       [&] {
         hasta_la_2();
         deshacer_pagina();
         sincronizar_pagina();
       },
       "vurmo", nullptr, "al_dia", false},
      {"deshecho y otro paquete publicado",
       [&] {
         hasta_la_2();
         deshacer_pagina();
         publicar({.version = "3", .archivos = kV3});
       },
       "vurmo", nullptr, "actualizar", true, "3 cambios"},
      {"deshecho y otra variante elegida",
       [&] {
         hasta_la_2();
         deshacer_pagina();
         variante_pagina("calidad");
       },
       "vurmo", nullptr, "actualizar", true, "2 cambios"},
      {"la variante deshecha elegida otra vez",
       [&] {
         publicar({});
         instalar("vurmo");
         variante_pagina("calidad");
         sincronizar_pagina();
         deshacer_pagina();
         variante_pagina("calidad");
       },
       "vurmo", retenida("1", "calidad"), "actualizar", false},
      {"deshechos los ajustes solos",
       [&] {
         publicar({.ajustes = distancia("8")});
         instalar("vurmo");
         publicar({.ajustes = distancia("10")});
         ASSERT_FALSE(revisar());
         deshacer_pagina();
       },
       "vurmo", retenida("1", "rendimiento"), "actualizar", false},
      {"deshechos los ajustes y publicados otros",
       [&] {
         publicar({.ajustes = distancia("8")});
         instalar("vurmo");
         publicar({.ajustes = distancia("10")});
         ASSERT_FALSE(revisar());
         deshacer_pagina();
         publicar({.ajustes = distancia("12")});
       },
       // Presets alone are no change the notice counts.
       "vurmo", nullptr, "actualizar", true},
      // A plain profile: its pack has no variant and no presets.
      {"perfil sin variantes deshecho",
       [&] {
         publicar({});
         instalar("extra");
         publicar({.extra = {{.ruta = "mods/extra.jar", .contenido = "E2"}}});
         ASSERT_FALSE(revisar());
         deshacer_pagina("extra");
       },
       "extra", retenida("1", nullptr), "actualizar", false},
  };

  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::remove_all(minecraft());
    escribir_archivo(minecraft() / "launcher_profiles.json", R"({"profiles": {}})");
    cambiar([](Ajustes& x) {
      x.variantes.clear();
      x.selecciones.clear();
    });
    ASSERT_NO_FATAL_FAILURE(c.preparar());

    const ordered_json tarjeta = tarjeta_cargada(c.perfil);
    ASSERT_TRUE(tarjeta.is_object());
    EXPECT_EQ(tarjeta.contains("retenida") ? tarjeta["retenida"] : ordered_json("(sin el miembro)"), c.retenida);
    EXPECT_EQ(tarjeta["estado"], c.estado);
    const auto refrescada = refrescar_perfil(*app_, app_->leer_ajustes(), c.perfil, &comandos());
    ASSERT_TRUE(refrescada.ok()) << refrescada.fallo();
    EXPECT_EQ(*refrescada, tarjeta);
    // The other profile holds nothing.
    const ordered_json otra = tarjeta_cargada(c.perfil == "vurmo" ? "extra" : "vurmo");
    EXPECT_EQ(otra.contains("retenida") ? otra["retenida"] : ordered_json("(sin el miembro)"), nullptr);

    const std::string estado = leer_archivo(ruta_estado(juego(c.perfil)));
    EXPECT_FALSE(revisar());
    if (c.instala) {
      EXPECT_EQ(avisos, c.cambios ? std::vector<Aviso>{perfil_actualizado(tarjeta["nombreLauncher"].get<std::string>(), *c.cambios)}
                                  : std::vector<Aviso>{});
      EXPECT_NE(leer_archivo(ruta_estado(juego(c.perfil))), estado);
      EXPECT_EQ(tarjeta_cargada(c.perfil)["estado"], "al_dia");
    } else {
      EXPECT_EQ(avisos, std::vector<Aviso>{});
      EXPECT_EQ(leer_archivo(ruta_estado(juego(c.perfil))), estado);
      // Held, the card says the same after the check.
      EXPECT_EQ(tarjeta_cargada(c.perfil), tarjeta);
    }
  }
}

// An undo killed at each of its steps: the background check that meets it
// finishes it, and then leaves the undone pack alone as after an undo that
// was never cut.
TEST_F(Revision, UnDeshacerCortadoLoTerminaLaRevisionYAguanta) {
  publicar({});
  instalar("vurmo");
  publicar({.version = "2", .archivos = kV3});
  ASSERT_FALSE(revisar());
  CarpetaTemporal trabajo;
  const fs::path plantilla = trabajo / "plantilla";
  prueba::copiar_arbol(juego(), plantilla);

  for (std::size_t n = 1;; ++n) {
    SCOPED_TRACE(testing::Message() << "cortado en la llamada " << n);
    fs::remove_all(juego());
    prueba::copiar_arbol(plantilla, juego());
    const prueba::Corte corte = prueba::cortar_en_llamada(n, prueba::esta_prueba("RevisionHijo.DISABLED_Deshacer", {"--vurmo-juego=" + juego().string()}));
    if (corte == prueba::Corte::SinTraza) GTEST_SKIP() << "esta máquina no deja seguir a un proceso hijo";
    // Whether the undo had begun: its marker, or its state, is there.
    const bool empezado = fs::exists(marca_aplicando(juego())) || leer_estado(juego()).version == "1";
    EXPECT_FALSE(revisar());
    EXPECT_EQ(avisos, std::vector<Aviso>{});
    EXPECT_FALSE(fs::exists(marca_aplicando(juego())));
    const std::string a = empezado ? "A1" : "A3";
    EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), a);
    EXPECT_EQ(fs::exists(juego() / "mods/b.jar"), empezado);
    EXPECT_EQ(fs::exists(juego() / "mods/c.jar"), !empezado);
    if (corte == prueba::Corte::Terminado) break;
  }
}

// The page's undo ("deshacer") or one background check ("revisar") of the
// program, on the home given in HOME, with the community of the
// "contexto.json" in `--vurmo-dir`; the undo writes "ok" or its failure's
// text to "salida" there. Both need the blocking pool, whose threads a
// copy of a test process lacks: a check killed at a step, or an undo as a
// user without privileges, runs so in a program of its own.
TEST(RevisionHijo, DISABLED_Orden) {
  const fs::path dir = prueba::argumento_propio("--vurmo-dir");
  ASSERT_FALSE(dir.empty());
  PruebaRevision prueba;
  const PruebaSincronizacion& s = prueba.sincronizacion;
  const auto propia = app_de_contexto(dir, prueba);
  App& app = *propia;
  if (prueba::argumento_propio("--vurmo-orden") == "deshacer") {
    Argumentos args;
    args.poner("perfil", std::string("vurmo"));
    PruebaComandos comandos;
    comandos.sincronizacion = s;
    const auto r = deshacer(app, args, &comandos);
    escribir_archivo(dir / "salida", r ? "ok" : r.fallo().texto());
    return;
  }
  Aplicacion a(app);
  a.ventana_visible = []() -> Resultado<bool> { return false; };
  (void)revision_automatica(a, &prueba);
}

// The player's undo of the game folder `--vurmo-juego` as the installer
// makes it, for a child cut short.
TEST(RevisionHijo, DISABLED_Deshacer) {
  const fs::path juego = prueba::argumento_propio("--vurmo-juego");
  ASSERT_FALSE(juego.empty());
  (void)deshacer_ultimo(juego);
}

// Becomes that program with `orden` on the home `home`, with the context
// and the answer in `dir`.
[[noreturn]] void ejecutar_orden(const fs::path& dir, const fs::path& home, const std::string& orden) {
  ejecutar_hijo("RevisionHijo.DISABLED_Orden", dir, home, orden);
}

// A background update cut short once it moved a file into its backup, then
// the player's undo, as a user without privileges, stopped by what it
// cannot see or change (a folder on the way, or the backup it would empty
// and remove). An undo that stops before it changed anything is
// not made: the marker stays the update's, and once the player puts it
// right the background check does what it would have done without that
// undo: it rolls the update back and installs the pack ("Perfil
// actualizado"), never holding it back. A folder that may be written but not
// listed stops nothing: the undo the player asked for is made, and held.
TEST_F(Revision, UnDeshacerQueNoSeHizoNoLoHaceLaRevision) {
  publicar({});
  instalar("vurmo");
  publicar({.version = "2", .archivos = kV2});
  CarpetaTemporal trabajo;
  escribir_archivo(trabajo / "contexto.json", contexto_hijo().dump());
  const fs::path plantilla = trabajo / "plantilla";
  prueba::copiar_arbol(juego(), plantilla);
  CarpetaTemporal unidad;

  struct Caso {
    const char* nombre;
    // Puts the obstacle in place, and takes it away.
    std::function<void()> trabar;
    std::function<void()> destrabar;
    const char* respuesta;  // the page's answer to the undo: its start
    bool deshecho;          // the undo was made
  };
  const fs::path mods = juego() / "mods";
  // The backup the cut update's marker names.
  const auto respaldo_marcado = [&] {
    const Marca m = leer_marca(leer_archivo(marca_aplicando(juego())));
    return juego() / ".vurmosync/respaldos" / m.nombre.value_or("?");
  };
  const Caso casos[] = {
      {"mods sin permisos", [&] { fs::permissions(mods, fs::perms::none); },
       [&] { fs::permissions(mods, fs::perms(0755)); }, "Error de archivos: mods: ", false},
      {"mods enlazada a una unidad que no está",
       [&] {
         fs::remove_all(unidad / "mods");
         fs::rename(mods, unidad / "mods");
         fs::create_directory_symlink(unidad / "mods", mods);
         fs::rename(unidad / "mods", unidad / "fuera");
       },
       [&] {
         fs::rename(unidad / "fuera", unidad / "mods");
         prueba::entregar_al_usuario_comun(unidad.ruta());
       },
       "Error de archivos: mods: ", false},
      {".vurmosync se puede escribir pero no listar",
       [&] { fs::permissions(juego() / ".vurmosync", fs::perms(0333)); },
       [&] { fs::permissions(juego() / ".vurmosync", fs::perms(0755)); }, "ok", true},
      {"el respaldo sin escritura", [&] { fs::permissions(respaldo_marcado(), fs::perms(0555)); },
       [&] { fs::permissions(respaldo_marcado(), fs::perms(0755)); }, "Error de archivos: .vurmosync/respaldos/",
       false},
      {"el respaldo sin lectura", [&] { fs::permissions(respaldo_marcado(), fs::perms(0311)); },
       [&] { fs::permissions(respaldo_marcado(), fs::perms(0755)); }, "Error de archivos: .vurmosync/respaldos/",
       false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    // The background update, killed at each of its calls in turn until it
    // has moved a file into its backup.
    std::string marca;
    for (std::size_t n = 1; marca.empty(); ++n) {
      fs::remove_all(juego());
      prueba::copiar_arbol(plantilla, juego());
      const prueba::Corte corte =
          prueba::cortar_en_llamada(n, [&] { ejecutar_orden(trabajo.ruta(), home_.ruta(), "revisar"); });
      if (corte == prueba::Corte::SinTraza) GTEST_SKIP() << "esta máquina no deja seguir a un proceso hijo";
      ASSERT_EQ(corte, prueba::Corte::Cortado);
      if (!fs::exists(marca_aplicando(juego()))) continue;
      const Marca m = leer_marca(leer_archivo(marca_aplicando(juego())));
      if (m.nombre && fs::exists(juego() / ".vurmosync/respaldos" / *m.nombre / "archivos/mods/a.jar"))
        marca = leer_archivo(marca_aplicando(juego()));
    }

    c.trabar();
    prueba::entregar_al_usuario_comun(home_.ruta());
    prueba::entregar_al_usuario_comun(proc_.ruta());
    prueba::entregar_al_usuario_comun(trabajo.ruta());
    fs::remove(trabajo / "salida");
    const auto hecho = prueba::como_usuario_comun([&]() -> std::string {
      ejecutar_orden(trabajo.ruta(), home_.ruta(), "deshacer");
    });
    if (!hecho) GTEST_SKIP() << prueba::kSinUsuarioComun;
    const std::string respuesta =
        fs::exists(trabajo / "salida") ? leer_archivo(trabajo / "salida") : "sin salida";
    EXPECT_TRUE(respuesta.starts_with(c.respuesta)) << respuesta;
    if (!c.deshecho) {
      // As the cut update left it.
      ASSERT_TRUE(fs::exists(marca_aplicando(juego())));
      EXPECT_EQ(leer_archivo(marca_aplicando(juego())), marca);
    }
    c.destrabar();

    EXPECT_FALSE(revisar());
    EXPECT_FALSE(fs::exists(marca_aplicando(juego())));
    EXPECT_EQ(leer_archivo(juego() / "mods/b.jar"), "B1");
    if (c.deshecho) {
      EXPECT_EQ(avisos, std::vector<Aviso>{});
      EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A1");
      EXPECT_EQ(leer_estado(juego()).version, "1");
    } else {
      EXPECT_EQ(avisos, std::vector<Aviso>{perfil_actualizado(kNombreRendimiento, "1 cambio")});
      EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A2");
      EXPECT_EQ(leer_estado(juego()).version, "2");
      EXPECT_EQ(leer_estado(juego()).deshechos, std::vector<PaqueteDeshecho>{});
    }
  }
}

// Runs the page's undo as the user without privileges, on the home `home`
// with the context in `trabajo`, and answers what the page was told ("ok",
// or the failure's text).
std::string deshacer_sin_privilegios(const fs::path& trabajo, const fs::path& home) {
  fs::remove(trabajo / "salida");
  const auto hecho = prueba::como_usuario_comun([&]() -> std::string { ejecutar_orden(trabajo, home, "deshacer"); });
  if (!hecho) return prueba::kSinUsuarioComun;
  return fs::exists(trabajo / "salida") ? leer_archivo(trabajo / "salida") : "sin salida";
}

// An undo that the player may not finish, as a user without privileges:
// the backups folder, the backup or its saved files at a mode that forbids
// emptying or removing them. It is refused naming what stops it, before it
// changes anything: no file comes back, no marker stays, so no later check
// carries it out. Once mended, the same undo goes through.
TEST_F(Revision, UnDeshacerQueNoPuedeQuitarSuRespaldoNoCambiaNada) {
  publicar({});
  instalar("vurmo");
  publicar({.version = "2", .archivos = kV3});
  ASSERT_FALSE(revisar());
  CarpetaTemporal trabajo;
  escribir_archivo(trabajo / "contexto.json", contexto_hijo().dump());
  const fs::path plantilla = trabajo / "plantilla";
  prueba::copiar_arbol(juego(), plantilla);
  const auto lista = listar_respaldos(carpeta_respaldos(juego()));
  ASSERT_EQ(lista.size(), 2u);
  const std::string respaldo = ".vurmosync/respaldos/" + lista.back().filename().string();

  for (const std::string& carpeta : {std::string(".vurmosync/respaldos"), respaldo, respaldo + "/archivos"}) {
    for (const auto modo : {0555, 0333, 0311, 0111}) {
      SCOPED_TRACE(testing::Message() << carpeta << " a " << std::oct << modo);
      fs::remove_all(juego());
      prueba::copiar_arbol(plantilla, juego());
      prueba::entregar_al_usuario_comun(home_.ruta());
      prueba::entregar_al_usuario_comun(trabajo.ruta());
      const auto antes = prueba::leer_arbol(juego());
      fs::permissions(juego() / carpeta, fs::perms(modo));
      const std::string respuesta = deshacer_sin_privilegios(trabajo.ruta(), home_.ruta());
      if (respuesta == prueba::kSinUsuarioComun) GTEST_SKIP() << respuesta;
      EXPECT_TRUE(respuesta.starts_with("Error de archivos: .vurmosync/respaldos")) << respuesta;
      fs::permissions(juego() / carpeta, fs::perms(0755));
      EXPECT_EQ(prueba::leer_arbol(juego()), antes);
      EXPECT_FALSE(fs::exists(marca_aplicando(juego())));
    }
  }
  EXPECT_EQ(deshacer_sin_privilegios(trabajo.ruta(), home_.ruta()), "ok");
  EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A1");
  EXPECT_EQ(leer_archivo(juego() / "mods/b.jar"), "B1");
  EXPECT_FALSE(fs::exists(juego() / "mods/c.jar"));
}

// An undo of a profile with variants puts the variant the files belong to
// back into the settings. Where the settings cannot take it (a file the
// user may not read, one root owns, a folder that takes no new file), the
// undo is refused before it changes anything; once mended, one undo goes
// back one version, and the variant is saved.
TEST_F(Revision, UnDeshacerQueNoPuedeGuardarLaVarianteNoCambiaNada) {
  publicar({});
  instalar("vurmo");
  publicar({.version = "2", .archivos = kV3});
  ASSERT_FALSE(revisar());
  cambiar([](Ajustes& x) { x.variantes["vurmo"] = "calidad"; });
  const auto guardado = ruta_ajustes();
  ASSERT_TRUE(guardado.ok());
  const fs::path ajustes = *guardado;
  ASSERT_TRUE(fs::exists(ajustes));
  CarpetaTemporal trabajo;
  escribir_archivo(trabajo / "contexto.json", contexto_hijo().dump());
  const fs::path plantilla = trabajo / "plantilla";
  prueba::copiar_arbol(juego(), plantilla);

  struct Caso {
    const char* nombre;
    std::function<void()> trabar;
    std::string lugar;  // what the refusal names
  };
  const Caso casos[] = {
      {"ajustes.json sin permisos", [&] { fs::permissions(ajustes, fs::perms::none); }, ajustes.string()},
      {"ajustes.json de root",
       [&] {
         ASSERT_EQ(::chown(ajustes.c_str(), 0, 0), 0);
         fs::permissions(ajustes, fs::perms(0600));
       },
       ajustes.string()},
      {"la carpeta de los ajustes sin escritura", [&] { fs::permissions(ajustes.parent_path(), fs::perms(0555)); },
       ajustes.parent_path().string()},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    fs::remove_all(juego());
    prueba::copiar_arbol(plantilla, juego());
    fs::permissions(ajustes, fs::perms(0644));
    fs::permissions(ajustes.parent_path(), fs::perms(0755));
    prueba::entregar_al_usuario_comun(home_.ruta());
    prueba::entregar_al_usuario_comun(trabajo.ruta());
    const auto antes = prueba::leer_arbol(juego());
    c.trabar();
    const std::string respuesta = deshacer_sin_privilegios(trabajo.ruta(), home_.ruta());
    if (respuesta == prueba::kSinUsuarioComun) GTEST_SKIP() << respuesta;
    EXPECT_TRUE(respuesta.starts_with("Error de archivos: " + c.lugar + ": ")) << respuesta;
    EXPECT_EQ(prueba::leer_arbol(juego()), antes);
    EXPECT_FALSE(fs::exists(marca_aplicando(juego())));

    fs::permissions(ajustes, fs::perms(0644));
    fs::permissions(ajustes.parent_path(), fs::perms(0755));
    prueba::entregar_al_usuario_comun(home_.ruta());
    EXPECT_EQ(deshacer_sin_privilegios(trabajo.ruta(), home_.ruta()), "ok");
    EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A1");
    EXPECT_EQ(leer_archivo(juego() / "mods/b.jar"), "B1");
    EXPECT_FALSE(fs::exists(juego() / "mods/c.jar"));
    EXPECT_EQ(leer_estado(juego()).version, "1");
    EXPECT_EQ(guardados().variantes["vurmo"], "rendimiento");
  }
}

// An update of an earlier release cut before it wrote its state: its record
// names no digest of what it wrote (no `escritos`, no `operacion`), and the
// state in place is the one from before. What stands at a replaced file
// cannot be told the update's from the player's: the saved copy comes back,
// and what stood there is kept aside under ".vurmosync/apartados/<backup>",
// whether the page's undo or the background check's rollback meets it.
TEST_F(Revision, UnRegistroSinDigestosNoPierdeLaCopiaGuardada) {
  publicar({});
  instalar("vurmo");
  const std::string estado_v1 = leer_archivo(ruta_estado(juego()));
  publicar({.version = "2", .archivos = kV2});
  ASSERT_FALSE(revisar());
  ASSERT_EQ(leer_archivo(juego() / "mods/a.jar"), "A2");
  const fs::path respaldo = listar_respaldos(carpeta_respaldos(juego())).back();
  json registro = json::parse(leer_archivo(respaldo / "respaldo.json"));
  for (const char* k : {"orden", "operacion", "operacionDeshacer", "escritos", "paquete", "ajustesEscritos"})
    registro.erase(k);
  escribir_archivo(respaldo / "respaldo.json", registro.dump(2));
  escribir_archivo(ruta_estado(juego()), estado_v1);
  escribir_archivo(marca_aplicando(juego()), respaldo.filename().string() + "\n");
  CarpetaTemporal trabajo;
  const fs::path plantilla = trabajo / "plantilla";
  prueba::copiar_arbol(juego(), plantilla);
  const fs::path apartado = juego() / ".vurmosync/apartados" / respaldo.filename() / "mods/a.jar";

  for (const bool pagina : {true, false}) {
    for (const char* en_su_lugar : {"A2", "A2 del jugador"}) {
      SCOPED_TRACE(testing::Message() << (pagina ? "deshacer" : "revisar") << ", " << en_su_lugar);
      fs::remove_all(juego());
      prueba::copiar_arbol(plantilla, juego());
      escribir_archivo(juego() / "mods/a.jar", en_su_lugar);
      if (pagina) {
        deshacer_pagina();
        EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A1");
        EXPECT_EQ(leer_estado(juego()).version, "1");
      } else {
        EXPECT_FALSE(revisar());
        // Rolled back, then installed again: the copy is in the new backup.
        EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A2");
        const auto ahora = listar_respaldos(carpeta_respaldos(juego()));
        ASSERT_FALSE(ahora.empty());
        EXPECT_EQ(leer_archivo(ahora.back() / "archivos/mods/a.jar"), "A1");
      }
      EXPECT_FALSE(fs::exists(marca_aplicando(juego())));
      EXPECT_EQ(leer_archivo(juego() / "mods/b.jar"), "B1");
      ASSERT_TRUE(fs::exists(apartado));
      EXPECT_EQ(leer_archivo(apartado), en_su_lugar);
    }
  }
}

// A state file that is there but cannot be read (a loop of links) is never
// taken for none: the background check stops on it and names it, and so
// does the page's undo, both changing nothing. Once it can be read, the
// check installs the pack, dropping what the pack no longer has.
TEST_F(Revision, UnEstadoQueNoSePuedeLeerParaLaRevisionYElDeshacer) {
  publicar({});
  instalar("vurmo");
  publicar({.version = "2", .archivos = kV2});
  ASSERT_FALSE(revisar());
  publicar({.version = "3", .archivos = kV3});
  const fs::path estado = ruta_estado(juego());
  const fs::path apartado = home_ / "estado.json";
  fs::rename(estado, apartado);
  fs::create_symlink("estado.json", estado);
  const auto antes = prueba::leer_arbol(juego());
  const std::string frase =
      "Error de archivos: .vurmosync/estado.json: " + Fallo::archivos(ELOOP).argumento();

  testing::internal::CaptureStderr();
  EXPECT_FALSE(revisar());
  const std::string errores = testing::internal::GetCapturedStderr();
  EXPECT_NE(errores.find("revisión automática de vurmo: " + frase + "\n"), std::string::npos) << errores;
  EXPECT_EQ(avisos, std::vector<Aviso>{});
  EXPECT_EQ(prueba::leer_arbol(juego()), antes);
  Argumentos args;
  args.poner("perfil", std::string("vurmo"));
  const auto r = deshacer(*app_, args, &comandos());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().texto(), frase);
  EXPECT_EQ(prueba::leer_arbol(juego()), antes);

  fs::remove(estado);
  fs::rename(apartado, estado);
  EXPECT_FALSE(revisar());
  EXPECT_EQ(avisos, std::vector<Aviso>{perfil_actualizado(kNombreRendimiento, "3 cambios")});
  EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A3");
  EXPECT_FALSE(fs::exists(juego() / "mods/b.jar"));
  EXPECT_EQ(leer_estado(juego()).version, "3");
}

TEST_F(Revision, CandadoOcupadoDejaElPerfilParaLaSiguiente) {
  publicar({});
  instalar("vurmo");
  instalar("extra");
  publicar({.version = "2", .archivos = kV2, .extra = {{.ruta = "mods/extra.jar", .contenido = "E2"}}});
  {
    auto sync = app_->sincronizacion.tomar();
    EXPECT_TRUE(revisar());
    EXPECT_EQ(avisos, std::vector<Aviso>{});
    EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A1");
    EXPECT_EQ(leer_archivo(juego("extra") / "mods/extra.jar"), "E1");
  }
  EXPECT_FALSE(app_->sincronizacion.ocupado());
  EXPECT_FALSE(revisar());
  EXPECT_EQ(avisos, (std::vector<Aviso>{perfil_actualizado(kNombreRendimiento, "1 cambio"),
                                        perfil_actualizado("Vurmo – Extra", "1 cambio")}));
  EXPECT_EQ(eventos, (std::vector<Evento>{{"perfil-actualizado", "vurmo"}, {"perfil-actualizado", "extra"}}));
  // The lock is released after each profile.
  EXPECT_FALSE(app_->sincronizacion.ocupado());
}

TEST_F(Revision, OtroFalloSeEscribeYSigueConElSiguiente) {
  publicar({});
  instalar("vurmo");
  instalar("extra");
  publicar({.version = "2",
            .archivos = kV2,
            .tipo_loader = "quilt",
            .extra = {{.ruta = "mods/extra.jar", .contenido = "E2"}}});
  testing::internal::CaptureStderr();
  const bool pronto = revisar();
  const std::string errores = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(pronto);
  EXPECT_NE(errores.find("revisión automática de vurmo: Loader no soportado todavía: quilt\n"), std::string::npos)
      << errores;
  EXPECT_EQ(avisos, std::vector<Aviso>{perfil_actualizado("Vurmo – Extra", "1 cambio")});
  EXPECT_EQ(leer_archivo(juego("extra") / "mods/extra.jar"), "E2");
}

TEST_F(Revision, ElAnuncioSeAvisaUnaSolaVez) {
  struct Caso {
    std::optional<std::string> anuncio{};
    bool avisado;
  };
  const Caso kCasos[] = {
      {std::nullopt, false},
      {" \t\u3000\n", false},  // only white space
      {"Mantenimiento el sábado", true},
      {"Mantenimiento el sábado", false},   // already seen
      {"Mantenimiento el sábado ", true},  // one more space is another text
      {"  Torneo  ", true},                 // notified untrimmed
  };
  std::optional<std::string> visto;
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.anuncio.value_or("(ninguno)"));
    publicar({.anuncio = c.anuncio});
    EXPECT_FALSE(revisar());
    if (c.avisado) {
      EXPECT_EQ(avisos, (std::vector<Aviso>{{"Aviso de Vurmo", *c.anuncio}}));
      EXPECT_EQ(eventos, (std::vector<Evento>{{"anuncio", *c.anuncio}}));
      visto = c.anuncio;
    } else {
      EXPECT_EQ(avisos, std::vector<Aviso>{});
      EXPECT_EQ(eventos, std::vector<Evento>{});
    }
    EXPECT_EQ(app_->leer_ajustes().anuncioVisto, visto);
    if (visto) {
      EXPECT_EQ(guardados().anuncioVisto, visto);
    }
  }
}

TEST_F(Revision, ElAvisoDeVarianteGraveUnaVezPorPerfil) {
  publicar({});
  cambiar([](Ajustes& x) {
    x.variantes["vurmo"] = "calidad";
    x.autoActualizar = false;
  });
  instalar("vurmo");

  // A mild warning (medio) is never notified.
  EXPECT_FALSE(revisar());
  EXPECT_EQ(avisos, std::vector<Aviso>{});

  hw_.nivel = NivelHardware::Bajo;
  iniciar_app(app_->leer_ajustes());
  EXPECT_FALSE(revisar());
  EXPECT_EQ(avisos, (std::vector<Aviso>{{"Te recomendamos cambiar de variante",
                                        "Con Calidad este PC podría ir muy lento o cerrarse: tu PC tiene 6 GB de "
                                        "RAM. Te recomendamos Rendimiento."}}));
  EXPECT_EQ(guardados().avisosVariante, std::vector<std::string>{"vurmo"});
  EXPECT_EQ(eventos, std::vector<Evento>{});

  // Saved: never again, not even after a restart.
  EXPECT_FALSE(revisar());
  EXPECT_EQ(avisos, std::vector<Aviso>{});
  iniciar_app(cargar_ajustes());
  EXPECT_FALSE(revisar());
  EXPECT_EQ(avisos, std::vector<Aviso>{});

  // A profile that is not installed gets no advice.
  cambiar([](Ajustes& x) { x.avisosVariante.clear(); });
  fs::remove_all(juego());
  EXPECT_FALSE(revisar());
  EXPECT_EQ(avisos, std::vector<Aviso>{});
}

// The program's own update: a real updater whose network is a table of
// answers, a signed ELF package and an AppImage in the test's folder.
class RevisionPrograma : public Revision {
 protected:
  static constexpr const char* kManifiesto = "https://actualizar.prueba/latest.json";
  static constexpr const char* kPaquete = "https://actualizar.prueba/VurmoSync-0.3.5.AppImage";

  void SetUp() override {
    Revision::SetUp();
    escribir_archivo(appimage(), kViejo);
    const std::string firma = base64_codificar(firmante_.firmar(kNuevo));
    respuestas_[kManifiesto] = json{{"version", "v0.3.5"}, {"url", kPaquete}, {"signature", firma}}.dump();
    respuestas_[kPaquete] = kNuevo;
    Actualizador act;
    act.endpoints = {kManifiesto};
    act.llave = firmante_.llave_publica_base64();
    act.version_actual = "0.3.4";
    act.plataformas = {"linux-x86_64-appimage", "linux-x86_64"};
    act.pedir = [this](const std::string& url, std::string_view, bool,
                       std::optional<std::size_t>) -> Resultado<RespuestaActualizador> {
      pedidos_.push_back(url);
      RespuestaActualizador r;
      auto it = respuestas_.find(url);
      r.estado = it == respuestas_.end() ? 404 : 200;
      if (it != respuestas_.end()) r.cuerpo = it->second;
      return r;
    };
    act.appimage = [this] { return std::optional<fs::path>(appimage()); };
    a_->actualizador = std::make_shared<const Actualizador>(act);
    sin_appimage_ = act;
    sin_appimage_.appimage = [] { return std::optional<fs::path>(); };
    publicar({.anuncio = "Hay torneo"});
  }

  // The same updater for a program that does not run as an AppImage.
  void sin_appimage() { a_->actualizador = std::make_shared<const Actualizador>(sin_appimage_); }

  fs::path appimage() const { return home_ / "VurmoSync.AppImage"; }

  static inline const std::string kViejo = std::string("\x7f" "ELF viejo", 9);
  static inline const std::string kNuevo = std::string("\x7f" "ELF nuevo 0.3.5", 15);
  prueba::Firmante firmante_;
  std::map<std::string, std::string> respuestas_;
  std::vector<std::string> pedidos_;  // every address the updater asked for
  Actualizador sin_appimage_;
};

TEST_F(RevisionPrograma, SoloSeAnunciaConLaVentanaVisible) {
  visible = true;
  EXPECT_FALSE(revisar());
  // The rest of the check ran: the announcement follows.
  EXPECT_EQ(eventos, (std::vector<Evento>{{"actualizacion-app", {{"version", "0.3.5"}, {"instalable", true}}},
                                          {"anuncio", "Hay torneo"}}));
  EXPECT_EQ(avisos, (std::vector<Aviso>{{"Aviso de Vurmo", "Hay torneo"}}));
  EXPECT_EQ(leer_archivo(appimage()), kViejo);
  EXPECT_EQ(reinicios, 0);
}

TEST_F(RevisionPrograma, OcultaYLibreSeInstalaYReinicia) {
  // A window that cannot answer counts as hidden.
  for (Resultado<bool> v : {Resultado<bool>(false), Resultado<bool>(Fallo::mensaje("sin respuesta"))}) {
    SCOPED_TRACE(v.ok() ? "oculta" : "sin respuesta");
    visible = v;
    escribir_archivo(appimage(), kViejo);
    reinicios = 0;
    EXPECT_FALSE(revisar());
    ASSERT_GE(avisos.size(), 1u);
    EXPECT_EQ(avisos.front(), (Aviso{"Actualizando VurmoSync", "Se está instalando la versión 0.3.5."}));
    EXPECT_EQ(leer_archivo(appimage()), kNuevo);
    EXPECT_EQ(reinicios, 1);
    EXPECT_FALSE(app_->sincronizacion.ocupado());
    cambiar([](Ajustes& x) { x.anuncioVisto.reset(); });
  }
}

TEST_F(RevisionPrograma, OcultaConUnaSincronizacionEnCursoEspera) {
  {
    auto sync = app_->sincronizacion.tomar();
    EXPECT_FALSE(revisar());
    EXPECT_EQ(avisos, (std::vector<Aviso>{{"Aviso de Vurmo", "Hay torneo"}}));
    EXPECT_EQ(eventos, (std::vector<Evento>{{"anuncio", "Hay torneo"}}));
    EXPECT_EQ(leer_archivo(appimage()), kViejo);
    EXPECT_EQ(reinicios, 0);
  }
  // The next check, with the lock free, installs.
  EXPECT_FALSE(revisar());
  EXPECT_EQ(avisos, (std::vector<Aviso>{{"Actualizando VurmoSync", "Se está instalando la versión 0.3.5."}}));
  EXPECT_EQ(leer_archivo(appimage()), kNuevo);
  EXPECT_EQ(reinicios, 1);
}

// Not an AppImage: the program cannot replace itself, so whether the window
// shows or not, nothing is downloaded or installed; the page hears of the
// version and the user is told once.
TEST_F(RevisionPrograma, SinAppImageSoloSeAvisaLaVersionUnaVez) {
  sin_appimage();
  const Evento version{"actualizacion-app", {{"version", "0.3.5"}, {"instalable", false}}};
  const Aviso aviso{"Hay una versión nueva de VurmoSync",
                    "VurmoSync 0.3.5 ya está disponible. Instálala con el gestor de paquetes de tu sistema."};
  EXPECT_FALSE(revisar());
  EXPECT_EQ(avisos, (std::vector<Aviso>{aviso, {"Aviso de Vurmo", "Hay torneo"}}));
  EXPECT_EQ(eventos, (std::vector<Evento>{version, {"anuncio", "Hay torneo"}}));

  // Later checks, the window hidden or shown: the page hears of it again, the user does not.
  for (bool v : {false, true}) {
    visible = v;
    EXPECT_FALSE(revisar());
    EXPECT_EQ(avisos, std::vector<Aviso>{});
    EXPECT_EQ(eventos, std::vector<Evento>{version});
  }

  // A newer release is told in its turn.
  respuestas_[kManifiesto] = json{{"version", "0.3.6"}, {"url", kPaquete}, {"signature", "x"}}.dump();
  EXPECT_FALSE(revisar());
  EXPECT_EQ(avisos, (std::vector<Aviso>{{"Hay una versión nueva de VurmoSync",
                                         "VurmoSync 0.3.6 ya está disponible. Instálala con el gestor de "
                                         "paquetes de tu sistema."}}));

  EXPECT_EQ(std::count(pedidos_.begin(), pedidos_.end(), std::string(kPaquete)), 0)
      << "the package was downloaded";
  EXPECT_EQ(leer_archivo(appimage()), kViejo);
  EXPECT_EQ(reinicios, 0);
}

TEST_F(RevisionPrograma, UnPaqueteQueNoVerificaNoSeInstalaNiSeDice) {
  respuestas_[kPaquete] = std::string("\x7f" "ELF otro", 8);
  EXPECT_FALSE(revisar());
  EXPECT_EQ(avisos, (std::vector<Aviso>{{"Actualizando VurmoSync", "Se está instalando la versión 0.3.5."},
                                        {"Aviso de Vurmo", "Hay torneo"}}));
  EXPECT_EQ(leer_archivo(appimage()), kViejo);
  EXPECT_EQ(reinicios, 0);
}

TEST_F(Revision, ElBucleEspera15Luego120O1800) {
  publicar({});
  instalar("vurmo");
  publicar({.version = "2", .archivos = kV2});
  std::vector<std::chrono::seconds> esperas;
  std::optional<CandadoFifo::Guardia> sync;
  prueba_.dormir = [&](std::chrono::seconds s) {
    esperas.push_back(s);
    switch (esperas.size()) {
      case 1:  // the next check finds the lock busy
        sync.emplace(app_->sincronizacion.tomar());
        return true;
      case 2:  // and the one after it finds it free
        sync.reset();
        return true;
      default:
        return false;
    }
  };
  tarea_fondo(*a_, &prueba_);
  EXPECT_EQ(esperas, (std::vector<std::chrono::seconds>{15s, 120s, 1800s}));
  EXPECT_EQ(avisos, std::vector<Aviso>{perfil_actualizado(kNombreRendimiento, "1 cambio")});

  // Stopped at the first wait: no check at all.
  esperas.clear();
  avisos.clear();
  prueba_.dormir = [&](std::chrono::seconds s) {
    esperas.push_back(s);
    return false;
  };
  tarea_fondo(*a_, &prueba_);
  EXPECT_EQ(esperas, std::vector<std::chrono::seconds>{15s});
  EXPECT_EQ(avisos, std::vector<Aviso>{});
}

TEST_F(Revision, LaRevisionDeLaBandejaTerminaConNull) {
  publicar({});
  instalar("vurmo");
  tarea_revisar(*a_, &prueba_);
  EXPECT_EQ(avisos, std::vector<Aviso>{});
  EXPECT_EQ(eventos, (std::vector<Evento>{{"perfil-actualizado", nullptr}}));

  // After an update: the profile's event, then null.
  publicar({.version = "2", .archivos = kV2});
  eventos.clear();
  tarea_revisar(*a_, &prueba_);
  EXPECT_EQ(eventos, (std::vector<Evento>{{"perfil-actualizado", "vurmo"}, {"perfil-actualizado", nullptr}}));
}

TEST_F(Revision, SinCatalogoOSinMinecraftContestaFalse) {
  publicar({});
  instalar("vurmo");
  publicar({.version = "2", .archivos = kV2, .anuncio = "Hay torneo"});

  // No Minecraft folder: the announcement, nothing else.
  fs::rename(minecraft() / "launcher_profiles.json", home_ / "apartado.json");
  EXPECT_FALSE(revisar());
  EXPECT_EQ(avisos, (std::vector<Aviso>{{"Aviso de Vurmo", "Hay torneo"}}));
  EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A1");
  fs::rename(home_ / "apartado.json", minecraft() / "launcher_profiles.json");

  // No catalogue (it does not verify, and the built-in servers cannot be
  // reached): nothing at all.
  prueba_.sincronizacion.catalogo.llave = prueba::Firmante().llave_publica();
  std::ostringstream lineas;
  prueba_.sincronizacion.catalogo.errores = &lineas;
  cambiar([](Ajustes& x) { x.anuncioVisto.reset(); });
  EXPECT_FALSE(revisar());
  EXPECT_EQ(avisos, std::vector<Aviso>{});
  EXPECT_EQ(eventos, std::vector<Evento>{});
  EXPECT_EQ(leer_archivo(juego() / "mods/a.jar"), "A1");
  EXPECT_NE(lineas.str().find("servidor " + comunidad_.base() + " no disponible: "), std::string::npos)
      << lineas.str();
}

}  // namespace
}  // namespace vurmo

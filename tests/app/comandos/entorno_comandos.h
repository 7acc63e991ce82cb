// The world the profile commands run in, for tests: a temporary HOME (with
// the settings folder and a Minecraft folder inside), the loopback community
// with its signed catalogue and packs, a fixture process list, a handle
// whose events and exit are recorded, and a program starter that records
// instead of running anything.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/aplicacion.h"
#include "app/app.h"
#include "app/comandos.h"
#include "app/comandos/comandos_programa.h"
#include "base/despliegue.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/comunidad_prueba.h"
#include "soporte/procesos_prueba.h"

namespace vurmo {

// Answers in test messages.
inline void PrintTo(const Respuesta& r, std::ostream* os) {
  *os << (r.aceptada ? "resuelta " : "rechazada ") << r.valor.dump();
}

}  // namespace vurmo

namespace vurmo::prueba {

// The Minecraft and Fabric loader versions shared by the Fabric publication, every pack and every
// catalogue entry, so each profile names exactly what the community publishes.
inline constexpr const char* kVersionMinecraft = "1.21.4";
inline constexpr const char* kVersionLoader = "0.16.10";

// The files of the server record's packs and of the plain profile's.
inline const std::vector<ArchivoComunidad> kArchivosRendimiento = {
    {.ruta = "mods/a.jar", .contenido = "A1"},
    {.ruta = "mods/opt.jar", .contenido = "OPT", .opcional = true, .por_defecto = true},
    {.ruta = "config/preservado.txt", .contenido = "P1", .metafile = false, .preservar = true},
};
// Shares mods/a.jar with the same "A1" content as the performance files, so the two server
// variants differ only in sombras.jar and in the performance pack's optional and preserved files.
inline const std::vector<ArchivoComunidad> kArchivosCalidad = {
    {.ruta = "mods/a.jar", .contenido = "A1"},
    {.ruta = "mods/sombras.jar", .contenido = "SH"},
};
// The one file of the pack behind the plain "vanilla" profile.
inline const std::vector<ArchivoComunidad> kArchivosVanilla = {
    {.ruta = "mods/v.jar", .contenido = "V"},
};

// The option key of the server record's optional file.
inline const std::string kOpcion = ComunidadPrueba::clave_opcion("mods/opt.jar");

// gtest builds a new fixture for each test, so every test starts with its own temporary HOME, a
// freshly published community and empty records.
class EntornoComandos : public ::testing::Test {
 protected:
  // The environment is set before the App is built, so any path derived from HOME or
  // XDG_CONFIG_HOME lands inside the temporary folder.
  EntornoComandos() {
    ::setenv("HOME", home_.ruta().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    // The Minecraft folder starts with a launcher_profiles.json whose profiles map is empty.
    escribir_archivo(minecraft() / "launcher_profiles.json", R"({"profiles": {}})");

    // Packs are published before the catalogue because catalogo_por_defecto reads the pack ids
    // that publicar_pack stores in pack_rendimiento, pack_calidad and pack_vanilla; with the order
    // reversed, the catalogue would carry empty pack ids.
    comunidad.publicar_fabric(kVersionMinecraft, kVersionLoader);
    pack_rendimiento = comunidad.publicar_pack("rend", "1", kVersionMinecraft, kVersionLoader, kArchivosRendimiento);
    pack_calidad = comunidad.publicar_pack("cal", "1", kVersionMinecraft, kVersionLoader, kArchivosCalidad);
    pack_vanilla = comunidad.publicar_pack("van", "1", kVersionMinecraft, kVersionLoader, kArchivosVanilla);
    comunidad.publicar_catalogo(catalogo_por_defecto().dump());

    // p aliases prueba.sincronizacion, which is pointed at the community's signing key, its HTTP
    // options and its Fabric service, and at the fixture process list.
    auto& p = prueba.sincronizacion;
    p.catalogo.llave = comunidad.llave();
    p.catalogo.http = comunidad.opciones_http();
    // A server list that falls through to the built-in servers stays on
    // this machine (nothing listens there).
    p.catalogo.http.hosts_locales.emplace_back(host_principal());
    p.catalogo.http.hosts_locales.emplace_back(host_respaldo());
    // The catalogue writes its error text into errores_, which the fixture owns for as long as
    // prueba lives.
    p.catalogo.errores = &errores_;
    p.servicio_fabric = comunidad.servicio_fabric();
    p.raiz_procesos = procesos_.raiz();
    // The starter records the program and its arguments joined by spaces, so program "p" with
    // {"a", "b"} is recorded as "p a b". It takes m_ because commands may call it from task
    // threads, and iniciados_registrados reads under the same lock.
    prueba.iniciar = [this](std::string_view programa, const std::vector<std::string>& argumentos) -> Resultado<void> {
      std::lock_guard lk(m_);
      std::string linea(programa);
      for (const auto& a : argumentos) linea += " " + a;
      // A program listed in ausentes fails with ENOENT before anything is recorded, so a missing
      // program never appears in iniciados.
      if (ausentes.contains(std::string(programa))) return Fallo::archivos(ENOENT);
      iniciados.push_back(linea);
      return {};
    };

    // The settings are the defaults, with only the server replaced by the community's base
    // address.
    Ajustes ajustes = ajustes_por_defecto();
    ajustes.servidor = comunidad.base();
    app_ = std::make_unique<App>(std::move(ajustes));
    // The recommended variant "rendimiento" is one of the two variant ids of the server record in
    // catalogo_por_defecto.
    hardware.nivel = NivelHardware::Medio;
    hardware.variante = "rendimiento";
    hardware.motivo = "Te recomendamos Rendimiento: tu PC tiene 12 GB de RAM.";
    hardware.resumen = "Intel Core i5 · 12 GB";
    hardware.hardware.cpu = "Intel Core i5";
    // 12288 MB is 12 × 1024, which matches the "12 GB" in motivo and resumen.
    hardware.hardware.ramMb = 12288;
    hardware.hardware.gpus = {{"Intel UHD", "Intel", std::nullopt, true}};
    // The machine's own detection never runs.
    app_->hardware.obtener([this] { return hardware; });

    aplicacion = std::make_shared<Aplicacion>(*app_);
    // Each event is recorded as its name, a space and the dumped payload, under m_.
    aplicacion->emitir = [this](std::string evento, const nlohmann::ordered_json& payload) {
      std::lock_guard lk(m_);
      eventos.push_back(evento + " " + payload.dump());
    };
    // Exit requests are only recorded, so nothing in the test process exits.
    aplicacion->salir = [this](int estado) { salidas.push_back(estado); };
    // The first callback counts the queries and reports autoinicio_activo; the second sets the
    // flag and the third clears it. Tests can therefore check both the state and how often it was
    // read.
    aplicacion->autoinicio = {[this]() -> Resultado<bool> {
                                consultas_autoinicio++;
                                return autoinicio_activo;
                              },
                              [this]() -> Resultado<void> {
                                autoinicio_activo = true;
                                return {};
                              },
                              [this]() -> Resultado<void> {
                                autoinicio_activo = false;
                                return {};
                              }};
    // Registration comes last, once prueba and aplicacion are fully configured.
    registrar_comandos_programa(comandos, aplicacion, &prueba);
  }

  // One server "Survival" (record "vurmo") in two variants, and the plain
  // profile "vanilla" that names its game server.
  nlohmann::json catalogo_por_defecto() const {
    // Every variant asks for 4096 MB of RAM and uses the shared Minecraft and loader versions;
    // only id, name and pack differ.
    const auto variante = [](const std::string& id, const std::string& nombre, const std::string& pack) {
      return nlohmann::json{{"id", id},
                            {"nombre", nombre},
                            {"descripcion", "Variante " + nombre},
                            {"pack", pack},
                            {"minecraft", kVersionMinecraft},
                            {"loader", {{"tipo", "fabric"}, {"version", kVersionLoader}}},
                            {"ramMB", 4096}};
    };
    // The server record's carpeta "vurmo" is the default id of juego(), and its only plain
    // profile, "vanilla", is built with con_servidor set, so it carries a game server.
    return {{"formato", 1},
            {"nombre", "Vurmo"},
            {"anuncio", "  Mantenimiento el sábado"},
            {"perfiles", {perfil_json("vanilla", pack_vanilla, true)}},
            {"servidores",
             {{{"id", "srv"},
               {"nombre", "Survival"},
               {"direccion", "mc.vurmo.net"},
               {"carpeta", "vurmo"},
               {"variantes",
                {variante("rendimiento", "Rendimiento", pack_rendimiento),
                 variante("calidad", "Calidad", pack_calidad)}}}}}};
  }

  // Names are derived from the id: "vanilla" yields nombre "Perfil vanilla" and, when con_servidor
  // is set, ip "vanilla.vurmo.net".
  static nlohmann::json perfil_json(const std::string& id, const std::string& pack, bool con_servidor) {
    nlohmann::json p = {{"id", id},
                        {"nombre", "Perfil " + id},
                        {"descripcion", "Descripción de " + id},
                        {"pack", pack},
                        {"minecraft", kVersionMinecraft},
                        {"loader", {{"tipo", "fabric"}, {"version", kVersionLoader}}}};
    if (con_servidor) p["servidor"] = {{"nombre", "Servidor " + id}, {"ip", id + ".vurmo.net"}};
    return p;
  }

  // Calls `comando` through the command handler and waits for its answer.
  Respuesta llamar(const std::string& comando, nlohmann::json argumentos = nlohmann::json::object()) {
    // The responder holds a share of the promise, so an answer that arrives after the 60-second
    // timeout still finds a live promise to set.
    auto promesa = std::make_shared<std::promise<Respuesta>>();
    auto futuro = promesa->get_future();
    EXPECT_TRUE(manejador_comandos(comandos, {comando, std::move(argumentos),
                                              [promesa](Respuesta r) { promesa->set_value(std::move(r)); }}));
    // On timeout the test records a failure and gets a default Respuesta instead of hanging.
    if (futuro.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << comando << ": sin respuesta";
      return {};
    }
    return futuro.get();
  }
  // The answer's value when the call resolved (a test failure otherwise).
  nlohmann::ordered_json valor(const std::string& comando, nlohmann::json argumentos = nlohmann::json::object()) {
    // Goes through llamar, so a missing answer and a rejected answer both become test failures.
    Respuesta r = llamar(comando, std::move(argumentos));
    EXPECT_TRUE(r.aceptada) << comando << ": " << r.valor.dump();
    return r.valor;
  }

  App& app() { return *app_; }
  std::filesystem::path minecraft() const { return home_ / ".minecraft"; }
  // Each profile's game folder sits under minecraft()/vurmosync; the default "vurmo" is the server
  // record's carpeta.
  std::filesystem::path juego(const std::string& id = "vurmo") const { return minecraft() / "vurmosync" / id; }
  // Lies under the XDG_CONFIG_HOME set in the constructor.
  std::filesystem::path archivo_ajustes() const { return home_ / ".config/VurmoSync/ajustes.json"; }
  std::filesystem::path home() const { return home_.ruta(); }

  // The fixture process list: the official launcher, or the game on a
  // profile's folder, running; or nothing.
  void launcher_abierto() { procesos_.proceso(100, "minecraft-launc", {"/usr/bin/minecraft-launcher"}); }
  // The java process carries --gameDir pointing at that profile's folder, at pid 200; the launcher
  // uses pid 100 and a name cut to 15 characters, as the kernel stores process names.
  void juego_abierto(const std::string& id = "vurmo") {
    procesos_.proceso(200, "java", {"/usr/lib/jvm/bin/java", "-Xmx4G", "--gameDir", juego(id).string()});
  }
  void sin_procesos() { procesos_.vaciar(); }

  // Returns a copy taken under m_, so a test reads a stable snapshot while task threads may still
  // be emitting.
  std::vector<std::string> eventos_registrados() {
    std::lock_guard lk(m_);
    return eventos;
  }
  std::vector<std::string> iniciados_registrados() {
    std::lock_guard lk(m_);
    return iniciados;
  }

  ComunidadPrueba comunidad;
  // Filled by the constructor from publicar_pack and read by catalogo_por_defecto.
  std::string pack_rendimiento, pack_calidad, pack_vanilla;
  PruebaComandos prueba;
  InfoHardware hardware;
  std::shared_ptr<Aplicacion> aplicacion;
  ComandosRegistrados comandos;

  // Programs the starter reports as missing.
  std::set<std::string> ausentes;
  // Written by the starter under m_; read it through iniciados_registrados.
  std::vector<std::string> iniciados;
  std::vector<std::string> eventos;
  std::vector<int> salidas;
  // Flipped by the second and third autoinicio callbacks; consultas_autoinicio counts calls to the
  // first.
  bool autoinicio_activo = false;
  int consultas_autoinicio = 0;

 private:
  CarpetaTemporal home_;
  ProcesosPrueba procesos_;
  std::ostringstream errores_;
  std::unique_ptr<App> app_;
  // Guards iniciados and eventos, which the starter and emitir append to from any thread.
  std::mutex m_;
};

}  // namespace vurmo::prueba

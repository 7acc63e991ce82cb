// The profile card's commands against the loopback community: the three
// refreshes, the sync and the undo, through the command handler.
#include "app/comandos/comandos_perfil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "entorno_comandos.h"
#include "instalador/aplicar.h"
#include "instalador/descargas.h"
#include "instalador/estado.h"
#include "instalador/respaldos.h"
#include "soporte/arbol.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using nlohmann::ordered_json;
using prueba::kOpcion;

const Fallo kSinLauncher = Fallo::sin_launcher();

class ComandosPerfil : public prueba::EntornoComandos {
 protected:
  Json perfil(const std::string& id = "vurmo") { return {{"perfil", id}}; }
  Json con_seleccion(const std::string& id, bool opcional) {
    return {{"perfil", id}, {"seleccion", {{kOpcion, opcional}}}};
  }
  // The settings file cannot be written: its place is taken by a folder.
  void ajustes_no_guardables() {
    fs::remove(archivo_ajustes());
    fs::create_directories(archivo_ajustes());
  }
  // The rejection of a save that meets that folder: it names the file.
  std::string fallo_ajustes() const {
    return Fallo::archivos(archivo_ajustes().string() + ": Is a directory (os error 21)").json().dump();
  }
  // The player's side of the game folder.
  std::map<std::string, std::string> carpeta(const std::string& id = "vurmo") {
    return prueba::leer_arbol(juego(id), {".vurmosync"});
  }
};

TEST_F(ComandosPerfil, RevisarMuestraLaSeleccionSinGuardarla) {
  const ordered_json con = valor("revisar", con_seleccion("vurmo", true));
  const ordered_json sin = valor("revisar", con_seleccion("vurmo", false));
  const ordered_json vacia = valor("revisar", {{"perfil", "vurmo"}, {"seleccion", Json::object()}});
  EXPECT_EQ(con["opciones"][0]["clave"], kOpcion);
  EXPECT_EQ(con["opciones"][0]["marcado"], true);
  EXPECT_EQ(sin["opciones"][0]["marcado"], false);
  EXPECT_EQ(vacia["opciones"][0]["marcado"], true);  // the file's default
  EXPECT_EQ(con["descargar"], 3);
  EXPECT_EQ(sin["descargar"], 2);
  EXPECT_EQ(vacia, con);
  // Nothing stored, nothing saved.
  EXPECT_TRUE(app().leer_ajustes().selecciones.empty());
  EXPECT_FALSE(fs::exists(archivo_ajustes()));
  EXPECT_EQ(valor("cargar")["perfiles"][0], vacia);
}

TEST_F(ComandosPerfil, ElegirVarianteGuardaLoQueLlega) {
  ordered_json v = valor("elegir_variante", {{"perfil", "vurmo"}, {"variante", "calidad"}});
  EXPECT_EQ(v["id"], "vurmo");
  EXPECT_EQ(v["variante"], "calidad");
  EXPECT_EQ(v["nombre"], "Survival · Calidad");
  EXPECT_EQ(v["descargar"], 2);  // the pack plan of the new variant
  EXPECT_EQ(v["avisoVariante"]["grave"], false);
  EXPECT_EQ(v["avisoVariante"]["sugerida"], "rendimiento");
  EXPECT_EQ(cargar_ajustes().variantes.at("vurmo"), "calidad");

  // An id the server does not offer is stored as sent; the card shows the
  // variant the record falls back to.
  v = valor("elegir_variante", {{"perfil", "vurmo"}, {"variante", "no-existe"}});
  EXPECT_EQ(cargar_ajustes().variantes.at("vurmo"), "no-existe");
  EXPECT_EQ(v["variante"], "rendimiento");

  // A profile gone from the catalogue: the setting is saved, then the refusal.
  EXPECT_EQ(llamar("elegir_variante", {{"perfil", "viejo"}, {"variante", "x"}}),
            Respuesta::fallo(Fallo::mensaje("El perfil viejo ya no está en el servidor.")));
  EXPECT_EQ(cargar_ajustes().variantes.at("viejo"), "x");
}

TEST_F(ComandosPerfil, CambiarEntradaDirecta) {
  Json c = catalogo_por_defecto();
  c["perfiles"].push_back(perfil_json("solo", pack_vanilla, false));
  comunidad.publicar_catalogo(c.dump());

  EXPECT_EQ(valor("cambiar_entrada_directa", {{"perfil", "vurmo"}, {"activo", false}})["entradaDirecta"], false);
  EXPECT_EQ(valor("cambiar_entrada_directa", {{"perfil", "vanilla"}, {"activo", true}})["entradaDirecta"], true);
  // Without a game server the value is stored, and the card has no switch.
  EXPECT_EQ(valor("cambiar_entrada_directa", {{"perfil", "solo"}, {"activo", true}})["entradaDirecta"], nullptr);
  EXPECT_EQ(cargar_ajustes().entrarDirecto, (std::map<std::string, bool>{{"vurmo", false}, {"vanilla", true}, {"solo", true}}));
}

TEST_F(ComandosPerfil, GuardadoFallidoRechazaYElCambioQuedaVivo) {
  ajustes_no_guardables();
  for (const auto& [comando, argumentos] :
       std::vector<std::pair<std::string, Json>>{{"elegir_variante", {{"perfil", "vurmo"}, {"variante", "calidad"}}},
                                                 {"cambiar_entrada_directa", {{"perfil", "vurmo"}, {"activo", false}}}}) {
    SCOPED_TRACE(comando);
    const Respuesta r = llamar(comando, argumentos);
    EXPECT_FALSE(r.aceptada);
    EXPECT_EQ(r.valor.dump(), fallo_ajustes());
  }
  const ordered_json vista = valor("cargar");
  EXPECT_EQ(vista["perfiles"][0]["variante"], "calidad");
  EXPECT_EQ(vista["perfiles"][0]["entradaDirecta"], false);
}

TEST_F(ComandosPerfil, SincronizarInstalaYAvisaElProgreso) {
  {
    std::lock_guard lk(app().avisados.candado);
    app().avisados.ids = {"vurmo", "vanilla"};
  }
  const ordered_json v = valor("sincronizar", con_seleccion("vurmo", false));
  EXPECT_EQ(v["id"], "vurmo");
  EXPECT_EQ(v["estado"], "al_dia");
  EXPECT_EQ(v["respetados"], ordered_json::array());
  EXPECT_EQ(carpeta(), (std::map<std::string, std::string>{{"config/preservado.txt", "P1"}, {"mods/a.jar", "A1"}}));
  EXPECT_EQ(cargar_ajustes().selecciones.at("vurmo"), (std::map<std::string, bool>{{kOpcion, false}}));

  // The run's events reached the page as "progreso", in order, each naming
  // its profile.
  const auto p = [](const std::string& fase, int hecho, int total, const std::string& detalle) {
    return "progreso " + ordered_json{{"fase", fase}, {"hecho", hecho}, {"total", total}, {"detalle", detalle}, {"perfil", "vurmo"}}.dump();
  };
  std::vector<std::string> recibidos = eventos_registrados();
  ASSERT_EQ(recibidos.size(), 5u);
  EXPECT_EQ(recibidos[0], p("descargando", 0, 2, ""));
  // Downloads finish in any order; the count follows the finishing order.
  EXPECT_TRUE((recibidos[1] == p("descargando", 1, 2, "a.jar") && recibidos[2] == p("descargando", 2, 2, "preservado.txt")) ||
              (recibidos[1] == p("descargando", 1, 2, "preservado.txt") && recibidos[2] == p("descargando", 2, 2, "a.jar")))
      << recibidos[1] << "\n" << recibidos[2];
  EXPECT_EQ(recibidos[3], p("aplicando", 0, 1, ""));
  EXPECT_EQ(recibidos[4], p("listo", 1, 1, ""));

  EXPECT_FALSE(app().sincronizacion.ocupado());
  EXPECT_EQ(app().avisados.ids, (std::set<std::string>{"vanilla"}));

  // A second run with nothing to change still goes through every phase.
  const ordered_json otra = valor("sincronizar", con_seleccion("vurmo", false));
  EXPECT_EQ(otra["estado"], "al_dia");
  recibidos = eventos_registrados();
  ASSERT_EQ(recibidos.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(recibidos.begin() + 5, recibidos.end()),
            (std::vector<std::string>{p("descargando", 0, 0, ""), p("aplicando", 0, 1, ""), p("listo", 1, 1, "")}));
}

TEST_F(ComandosPerfil, SincronizarRechazaYSueltaElCandado) {
  ASSERT_TRUE(valor("sincronizar", con_seleccion("vurmo", true)).is_object());
  {
    std::lock_guard lk(app().avisados.candado);
    app().avisados.ids = {"vurmo", "vanilla"};
  }
  struct Caso {
    const char* nombre;
    std::function<void()> preparar;
    Json argumentos;
    std::string rechazo;
  };
  const std::vector<Caso> casos = {
      {"launcher abierto y entrada nueva", [this] { launcher_abierto(); }, con_seleccion("vanilla", true),
       R"({"codigo":"launcher_abierto","mensaje":"Cierra el launcher de Minecraft para continuar."})"},
      {"juego abierto", [this] { juego_abierto(); }, con_seleccion("vurmo", false),
       R"({"codigo":"juego_abierto","mensaje":"Minecraft está abierto con este perfil. Ciérralo para continuar."})"},
      {"perfil que ya no está", [] {}, con_seleccion("viejo", true),
       R"({"codigo":"otro","mensaje":"El perfil viejo ya no está en el servidor."})"},
      {"sin carpeta de Minecraft", [this] { fs::rename(minecraft() / "launcher_profiles.json", home() / "lp.json"); },
       con_seleccion("vurmo", false), kSinLauncher.json().dump()},
      {"ajustes no guardables", [this] { ajustes_no_guardables(); }, con_seleccion("vurmo", false),
       fallo_ajustes()},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    c.preparar();
    const auto antes = carpeta();
    const Respuesta r = llamar("sincronizar", c.argumentos);
    EXPECT_FALSE(r.aceptada);
    EXPECT_EQ(r.valor.dump(), c.rechazo);
    EXPECT_FALSE(app().sincronizacion.ocupado());
    EXPECT_EQ(carpeta(), antes);
    // The selection stays live (and saved where the file can be written);
    // nobody leaves the notified set.
    const std::map<std::string, bool> enviada = {{kOpcion, c.argumentos["seleccion"][kOpcion].get<bool>()}};
    const std::string id = c.argumentos["perfil"].get<std::string>();
    EXPECT_EQ(app().leer_ajustes().selecciones[id], enviada);
    if (fs::is_regular_file(archivo_ajustes())) {
      EXPECT_EQ(cargar_ajustes().selecciones[id], enviada);
    }
    EXPECT_EQ(app().avisados.ids, (std::set<std::string>{"vurmo", "vanilla"}));
    sin_procesos();
  }
}

TEST_F(ComandosPerfil, SincronizarEsperaAlQueTieneElCandado) {
  auto guardia = app().sincronizacion.tomar();
  auto respuesta = std::async(std::launch::async, [this] { return llamar("sincronizar", con_seleccion("vurmo", true)); });
  EXPECT_EQ(respuesta.wait_for(300ms), std::future_status::timeout);
  EXPECT_FALSE(fs::exists(juego()));
  guardia.soltar();
  const Respuesta r = respuesta.get();
  EXPECT_TRUE(r.aceptada) << r.valor.dump();
  EXPECT_EQ(r.valor["estado"], "al_dia");
}

TEST_F(ComandosPerfil, DeshacerPasoAPaso) {
  EXPECT_EQ(llamar("deshacer", perfil()), Respuesta::fallo(Fallo::sin_respaldo()));

  ASSERT_TRUE(valor("sincronizar", con_seleccion("vurmo", true)).is_object());
  const auto v1 = carpeta();
  const Estado estado_v1 = leer_estado(juego());
  ASSERT_EQ(estado_v1.variante, "rendimiento");
  ASSERT_TRUE(valor("elegir_variante", {{"perfil", "vurmo"}, {"variante", "calidad"}}).is_object());
  ASSERT_TRUE(valor("sincronizar", con_seleccion("vurmo", true)).is_object());
  const Estado estado_calidad = leer_estado(juego());
  ASSERT_EQ(estado_calidad.variante, "calidad");

  // An open launcher does not stop an undo; the game does.
  launcher_abierto();
  juego_abierto();
  EXPECT_EQ(llamar("deshacer", perfil()), Respuesta::fallo(Fallo::juego_abierto()));
  EXPECT_EQ(leer_estado(juego()).variante, "calidad");
  sin_procesos();
  launcher_abierto();

  // Newest first: back to the first install, its variant stored again.
  EXPECT_EQ(valor("deshacer", perfil()), nullptr);
  EXPECT_EQ(carpeta(), v1);
  // The first install's state, written by the undo under its own identifier,
  // naming the pack it went back from.
  Estado restaurado = leer_estado(juego());
  ASSERT_TRUE(restaurado.operacion);
  EXPECT_NE(restaurado.operacion, estado_v1.operacion);
  restaurado.operacion = estado_v1.operacion;
  Estado esperado = estado_v1;
  esperado.deshechos = {paquete_de(estado_calidad)};
  EXPECT_EQ(restaurado, esperado);
  EXPECT_EQ(cargar_ajustes().variantes.at("vurmo"), "rendimiento");

  // The first install undone: its state named no variant, so the setting stays.
  EXPECT_EQ(valor("deshacer", perfil()), nullptr);
  EXPECT_TRUE(carpeta().empty());
  EXPECT_EQ(app().leer_ajustes().variantes.at("vurmo"), "rendimiento");
  EXPECT_EQ(llamar("deshacer", perfil()), Respuesta::fallo(Fallo::sin_respaldo()));
  EXPECT_FALSE(app().sincronizacion.ocupado());
}

TEST_F(ComandosPerfil, DeshacerGuardaLaVarianteRestauradaAunqueYaNoExista) {
  ASSERT_TRUE(valor("sincronizar", con_seleccion("vurmo", true)).is_object());
  ASSERT_TRUE(valor("sincronizar", con_seleccion("vurmo", false)).is_object());
  // The states before each run named variants the catalogue dropped since.
  const auto respaldos = listar_respaldos(carpeta_respaldos(juego()));
  ASSERT_EQ(respaldos.size(), 2u);
  for (const auto& [respaldo, variante] : {std::pair{respaldos[0], "previa"}, std::pair{respaldos[1], "antigua"}}) {
    Json registro = Json::parse(prueba::leer_archivo(respaldo / "respaldo.json"));
    registro["estadoAnterior"]["variante"] = variante;
    prueba::escribir_archivo(respaldo / "respaldo.json", registro.dump());
  }

  EXPECT_EQ(valor("deshacer", perfil()), nullptr);
  EXPECT_EQ(cargar_ajustes().variantes.at("vurmo"), "antigua");

  // Settings that cannot take the variant: the undo is refused before it
  // restores anything, so that the player, once the file is mended, does
  // not undo one version further than asked.
  ajustes_no_guardables();
  const auto antes = carpeta();
  ASSERT_FALSE(antes.empty());
  EXPECT_EQ(llamar("deshacer", perfil()).valor.dump(), fallo_ajustes());
  EXPECT_EQ(carpeta(), antes);
  EXPECT_FALSE(fs::exists(marca_aplicando(juego())));
  EXPECT_EQ(app().leer_ajustes().variantes.at("vurmo"), "antigua");
  EXPECT_FALSE(app().sincronizacion.ocupado());
  fs::remove(archivo_ajustes());
  EXPECT_EQ(valor("deshacer", perfil()), nullptr);
  EXPECT_TRUE(carpeta().empty());
  EXPECT_EQ(cargar_ajustes().variantes.at("vurmo"), "previa");
}

TEST_F(ComandosPerfil, DeshacerQuitaLosRestosDeUnaAplicacionCortadaYDeshace) {
  ASSERT_TRUE(valor("sincronizar", con_seleccion("vurmo", true)).is_object());
  ASSERT_FALSE(carpeta().empty());
  // A run was cut short before its backup record existed: nothing of it
  // had moved, so its leftovers go and the undo the player asked for runs.
  prueba::escribir_archivo(marca_aplicando(juego()), "20990101-000000\n");
  prueba::escribir_archivo(carpeta_staging(juego()) / "0", "a medias");
  EXPECT_EQ(valor("deshacer", perfil()), nullptr);
  EXPECT_FALSE(fs::exists(marca_aplicando(juego())));
  EXPECT_FALSE(fs::exists(carpeta_staging(juego())));
  EXPECT_TRUE(carpeta().empty());
  EXPECT_TRUE(listar_respaldos(carpeta_respaldos(juego())).empty());
}

TEST_F(ComandosPerfil, DeshacerRechazaNombresYSinLauncher) {
  for (const char* id : {"../vurmo", "a/b", "..", "", "a\\b"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(llamar("deshacer", perfil(id)), Respuesta::fallo(Fallo::ruta(id)));
  }
  // A name only Windows refuses is a game folder like any other: it has
  // nothing to undo yet.
  EXPECT_EQ(llamar("deshacer", perfil("CON")), Respuesta::fallo(Fallo::sin_respaldo()));
  fs::remove(minecraft() / "launcher_profiles.json");
  EXPECT_EQ(llamar("deshacer", perfil()), Respuesta::fallo(kSinLauncher));
  EXPECT_FALSE(app().sincronizacion.ocupado());
}

}  // namespace
}  // namespace vurmo

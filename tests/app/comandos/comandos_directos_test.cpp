// The inline commands: open a game folder, start the launcher on a profile,
// save the settings dialog, end the program; and the handler's refusals.
#include "app/comandos/comandos_directos.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/despliegue.h"
#include "entorno_comandos.h"
#include "instalador/launcher.h"
#include "soporte/arbol.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using nlohmann::ordered_json;
using prueba::escribir_archivo;
using prueba::leer_archivo;

// 2026-03-05T14:07:09.123Z
const auto kAhora = std::chrono::system_clock::time_point(std::chrono::milliseconds(1772719629123));

// Adds the launcher file's path, a direct call to abrir_launcher with a fixed clock, and a builder
// for the settings dialog's arguments.
class ComandosDirectos : public prueba::EntornoComandos {
 protected:
  fs::path perfiles_launcher() const { return minecraft() / "launcher_profiles.json"; }
  Resultado<std::string> abrir(const std::string& perfil) {
    // Calls abrir_launcher directly with the fixed kAhora and the fixture's test hooks, so
    // lastUsed is predictable; calls through the handler use the real clock instead.
    return abrir_launcher(app().leer_ajustes(), perfil, kAhora, &prueba);
  }
  // Numbers as the page's JSON text gives them: a whole number is unsigned.
  Json ajustes_dialogo(Json servidor, Json ram, bool segundo_plano = true, bool auto_actualizar = true) {
    // Callers pass unsigned values such as 4096u, so ramMb has the type a whole number gets when
    // the page's JSON text is parsed.
    return {{"servidor", servidor}, {"ramMb", ram}, {"segundoPlano", segundo_plano}, {"autoActualizar", auto_actualizar}};
  }
};

// The launcher's own order, with the program's entry among others.
constexpr const char* kPerfilesLauncher = R"({
  "profiles": {
    "vurmosync-vurmo": {"name": "Vurmo – Survival", "lastUsed": "2020-01-01T00:00:00.000Z", "type": "custom", "icon": "x"},
    "otro": {"type": "latest-release", "name": "Otro"}
  },
  "settings": {"showMenu": true, "enableAdvanced": false},
  "version": 3
})";

// The entry's lastUsed takes the clock as UTC with milliseconds and a Z, and the file is rewritten
// two-space indented with every object's keys sorted.
TEST_F(ComandosDirectos, JugarMarcaLaEntradaYAbreElLauncher) {
  escribir_archivo(perfiles_launcher(), kPerfilesLauncher);
  const auto r = abrir("vurmo");
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(*r, "seleccionado");
  // Written back with every object's keys sorted; only lastUsed changed.
  EXPECT_EQ(leer_archivo(perfiles_launcher()), R"({
  "profiles": {
    "otro": {
      "name": "Otro",
      "type": "latest-release"
    },
    "vurmosync-vurmo": {
      "icon": "x",
      "lastUsed": "2026-03-05T14:07:09.123Z",
      "name": "Vurmo – Survival",
      "type": "custom"
    }
  },
  "settings": {
    "enableAdvanced": false,
    "showMenu": true
  },
  "version": 3
})");
  // No file with the .vurmosync-tmp suffix may be left next to launcher_profiles.json after the
  // write.
  EXPECT_FALSE(fs::exists(minecraft() / "launcher_profiles.json.vurmosync-tmp"));
  EXPECT_EQ(iniciados_registrados(), (std::vector<std::string>{"minecraft-launcher"}));

  // Through the handler, inline, with the clock.
  const Respuesta viaje = llamar("jugar", {{"perfil", "vurmo"}});
  EXPECT_EQ(viaje, Respuesta::exito("seleccionado"));
  const Json escrito = Json::parse(leer_archivo(perfiles_launcher()));
  EXPECT_NE(escrito["profiles"]["vurmosync-vurmo"]["lastUsed"], "2026-03-05T14:07:09.123Z");
  // 24 characters is the length of the form "2026-03-05T14:07:09.123Z", so the handler writes the
  // same format from the real clock.
  EXPECT_EQ(escrito["profiles"]["vurmosync-vurmo"]["lastUsed"].get<std::string>().size(), 24u);
}

// With the launcher already running the result is "ya_abierto" and the file stays byte for byte as
// written.
TEST_F(ComandosDirectos, JugarConElLauncherAbiertoNoTocaElArchivo) {
  escribir_archivo(perfiles_launcher(), kPerfilesLauncher);
  launcher_abierto();
  EXPECT_EQ(*abrir("vurmo"), "ya_abierto");
  EXPECT_EQ(leer_archivo(perfiles_launcher()), kPerfilesLauncher);
  // The running launcher still gets the start.
  EXPECT_EQ(iniciados_registrados(), (std::vector<std::string>{"minecraft-launcher"}));
}

// When minecraft-launcher is missing, the flatpak command is started instead.
TEST_F(ComandosDirectos, JugarProgramasDeRepuesto) {
  escribir_archivo(perfiles_launcher(), kPerfilesLauncher);
  ausentes = {"minecraft-launcher"};
  EXPECT_EQ(*abrir("vurmo"), "seleccionado");
  EXPECT_EQ(iniciados_registrados(), (std::vector<std::string>{"flatpak run com.mojang.Minecraft"}));

  // Neither starts: the refusal, with lastUsed already written.
  ausentes = {"minecraft-launcher", "flatpak"};
  // The file is rewritten so the next call starts from the old lastUsed again.
  escribir_archivo(perfiles_launcher(), kPerfilesLauncher);
  const auto r = abrir("vurmo");
  ASSERT_FALSE(r.ok());
  // The refusal comes only after lastUsed is written, so the file change happens before any start
  // is tried and is kept when none succeeds.
  EXPECT_EQ(r.fallo(), Fallo::mensaje(std::string(kSinProgramaLauncher)));
  EXPECT_EQ(Json::parse(leer_archivo(perfiles_launcher()))["profiles"]["vurmosync-vurmo"]["lastUsed"],
            "2026-03-05T14:07:09.123Z");
}

TEST_F(ComandosDirectos, JugarSinEntradaNoIniciaNada) {
  struct Caso {
    const char* nombre;
    const char* archivo;
    Fallo fallo;
  };
  const Fallo sin_entrada = Fallo::mensaje(std::string(kPerfilSinEntrada));
  // Every malformed shape that still parses gives the same missing-entry failure, and the file is
  // left untouched.
  const Caso kCasos[] = {
      {"sin entrada", kPerfilesLauncher, sin_entrada},
      {"entrada que no es objeto", R"({"profiles": {"vurmosync-nuevo": "x"}})", sin_entrada},
      {"profiles que no es objeto", R"({"profiles": []})", sin_entrada},
      {"sin profiles", R"({"version": 3})", sin_entrada},
      {"documento que no es objeto", "[1]", sin_entrada},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    escribir_archivo(perfiles_launcher(), c.archivo);
    const auto r = abrir("nuevo");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo(), c.fallo);
    EXPECT_EQ(leer_archivo(perfiles_launcher()), c.archivo);
  }
  // Text that is not JSON fails as TipoFallo::Formato instead of the missing-entry message.
  escribir_archivo(perfiles_launcher(), "{no es json");
  auto r = abrir("vurmo");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Formato);

  fs::remove(perfiles_launcher());
  // With no launcher file at all the handler answers sin_launcher and starts nothing.
  EXPECT_EQ(llamar("jugar", {{"perfil", "vurmo"}}), Respuesta::fallo(Fallo::sin_launcher()));
  EXPECT_TRUE(iniciados_registrados().empty());
}

TEST_F(ComandosDirectos, JugarEscribeBajoElCerrojoDelArchivo) {
  escribir_archivo(perfiles_launcher(), kPerfilesLauncher);
  // Holding the launcher file's lock stands in for a sync run; abrir has to wait for it before
  // reading the file.
  std::unique_lock cerrojo(cerrojo_perfiles_launcher());
  auto r = std::async(std::launch::async, [this] { return abrir("vurmo"); });
  // A sync run holding the file's lock keeps jugar from reading it.
  EXPECT_EQ(r.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(leer_archivo(perfiles_launcher()), kPerfilesLauncher);
  cerrojo.unlock();
  EXPECT_EQ(*r.get(), "seleccionado");
  EXPECT_NE(leer_archivo(perfiles_launcher()), kPerfilesLauncher);
}

TEST_F(ComandosDirectos, AbrirCarpetaCreaYAbre) {
  // The game folder is created first, then xdg-open is started on its path.
  EXPECT_EQ(llamar("abrir_carpeta", {{"perfil", "vurmo"}}), Respuesta::exito(nullptr));
  EXPECT_TRUE(fs::is_directory(juego()));
  EXPECT_EQ(iniciados_registrados(), (std::vector<std::string>{"xdg-open " + juego().string()}));

  // Without xdg-open: the failure, and the folder stays made.
  ausentes = {"xdg-open"};
  EXPECT_EQ(llamar("abrir_carpeta", {{"perfil", "otro"}}),
            Respuesta::fallo(Fallo::archivos("No such file or directory (os error 2)")));
  EXPECT_TRUE(fs::is_directory(juego("otro")));
}

TEST_F(ComandosDirectos, AbrirCarpetaRechazaNombresYSinLauncher) {
  // Path separators of both kinds, "." and "..", and the empty name are refused as route failures
  // naming the id, before anything is made on disk.
  for (const char* id : {"../fuera", "a/b", "..", ".", "", "a\\b"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(llamar("abrir_carpeta", {{"perfil", id}}), Respuesta::fallo(Fallo::ruta(id)));
  }
  // The home tree holds one entry, the launcher file, so none of the refused ids created a folder.
  EXPECT_EQ(prueba::leer_arbol(home(), {}).size(), 1u);  // only launcher_profiles.json
  EXPECT_FALSE(fs::exists(minecraft() / "vurmosync"));
  EXPECT_FALSE(fs::exists(minecraft() / "fuera"));

  // A file where the folder should be.
  escribir_archivo(juego("archivo"), "x");
  const Respuesta r = llamar("abrir_carpeta", {{"perfil", "archivo"}});
  EXPECT_EQ(r.valor["codigo"], "otro");
  EXPECT_TRUE(r.valor["mensaje"].get<std::string>().starts_with("Error de archivos: ")) << r.valor.dump();

  fs::remove(perfiles_launcher());
  EXPECT_EQ(llamar("abrir_carpeta", {{"perfil", "vurmo"}}), Respuesta::fallo(Fallo::sin_launcher()));
  EXPECT_TRUE(iniciados_registrados().empty());
}

// Names Windows refuses, including a trailing space, are plain folder names here and are created
// and opened.
TEST_F(ComandosDirectos, AbrirCarpetaConNombresQueSoloWindowsRechaza) {
  for (const char* id : {"nul.txt", "con espacio ", "a:b"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(llamar("abrir_carpeta", {{"perfil", id}}), Respuesta::exito(nullptr));
    EXPECT_TRUE(fs::is_directory(juego(id)));
  }
}

// The server is trimmed of ASCII and Unicode spaces; the built-in main or fallback server in any
// letter case and with any trailing slashes, null, and blank text are all stored as ""; any other
// URL keeps its text minus surrounding spaces, double slash included.
TEST_F(ComandosDirectos, GuardarAjustesNormalizaElServidor) {
  const std::string principal = "https://" + std::string(host_principal()) + ":8443/vurmosync/";
  const std::string respaldo = "https://" + std::string(host_respaldo()) + "/";
  std::string mayusculas = principal;
  for (char& c : mayusculas) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Caso {
    Json enviado;
    std::string guardado;
  };
  const std::vector<Caso> casos = {
      {" \t" + mayusculas + "/ \n", ""},
      {respaldo.substr(0, respaldo.size() - 1), ""},
      {"\u00a0 \u3000", ""},
      {nullptr, ""},
      {"https://otro.example/ ", "https://otro.example/"},
      {"  https://otro.example//", "https://otro.example//"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.enviado.dump());
    EXPECT_EQ(llamar("guardar_ajustes", ajustes_dialogo(c.enviado, 4096u)), Respuesta::exito(nullptr));
    EXPECT_EQ(app().leer_ajustes().servidor, c.guardado);
  }
  // Without the key at all.
  EXPECT_EQ(llamar("guardar_ajustes", {{"segundoPlano", true}, {"autoActualizar", true}}), Respuesta::exito(nullptr));
  EXPECT_EQ(app().leer_ajustes().servidor, "");
  EXPECT_EQ(app().leer_ajustes().ramMb, std::nullopt);
}

// A server the catalogue fetch would refuse is refused before anything is
// stored, with the fetch's own reason; one it would try is stored.
TEST_F(ComandosDirectos, GuardarAjustesRechazaUnServidorQueNoSePodriaUsar) {
  // A stored RAM value first, so the check below can show a refused save leaves the settings, the
  // file and the login entry as they were.
  ASSERT_TRUE(app().cambiar_ajustes([](Ajustes& a) { a.ramMb = 6144; }).ok());
  const std::string archivo = leer_archivo(archivo_ajustes());
  const Ajustes antes = app().leer_ajustes();
  struct Caso {
    const char* enviado;
    const char* razon;
  };
  constexpr Caso kRechazados[] = {
      {.enviado = "mi-servidor.cl:8443", .razon = "el servidor tiene que usar https://"},
      {.enviado = " localhost:8443 ", .razon = "el servidor tiene que usar https://"},
      {.enviado = "http://otro.example/vurmo/", .razon = "el servidor tiene que usar https://"},
      {.enviado = "127.0.0.1:8443", .razon = "URL del servidor: relative URL without a base"},
  };
  // Each refusal carries the fetch's reason as a formato failure; stored settings, the file's text
  // and the login-entry query count stay unchanged, so checking happens before anything is
  // written.
  for (const Caso& c : kRechazados) {
    SCOPED_TRACE(c.enviado);
    EXPECT_EQ(llamar("guardar_ajustes", ajustes_dialogo(c.enviado, 2048u, false, false)),
              Respuesta::fallo(Fallo::formato(c.razon)));
    EXPECT_EQ(ajustes_json(app().leer_ajustes()), ajustes_json(antes));
    EXPECT_EQ(leer_archivo(archivo_ajustes()), archivo);
    EXPECT_EQ(consultas_autoinicio, 0);
  }
  // Plain http to this machine, as the fetch allows it.
  for (const char* aceptado : {"http://localhost:9/", "http://127.0.0.1:9/vurmo", "https://mi-servidor.cl:8443"}) {
    SCOPED_TRACE(aceptado);
    EXPECT_EQ(llamar("guardar_ajustes", ajustes_dialogo(aceptado, 2048u)), Respuesta::exito(nullptr));
    EXPECT_EQ(app().leer_ajustes().servidor, aceptado);
  }
}

// Fields the dialog does not send (variant choices, the tray notice flag) survive the save, and
// ramMb 0 is stored as 0, not as "no choice".
TEST_F(ComandosDirectos, GuardarAjustesEscribeElArchivoExacto) {
  ASSERT_TRUE(app().cambiar_ajustes([](Ajustes& a) {
    a.variantes["vurmo"] = "calidad";
    a.avisoBandejaMostrado = true;
  }).ok());
  autoinicio_activo = true;
  EXPECT_EQ(llamar("guardar_ajustes", ajustes_dialogo("https://otro.example/", 0u, false, false)),
            Respuesta::exito(nullptr));
  Ajustes esperado = ajustes_por_defecto();
  esperado.servidor = "https://otro.example/";
  esperado.ramMb = 0;
  esperado.segundoPlano = false;
  esperado.autoActualizar = false;
  esperado.avisoBandejaMostrado = true;
  esperado.variantes["vurmo"] = "calidad";
  EXPECT_EQ(leer_archivo(archivo_ajustes()), ajustes_json(esperado));
  // segundoPlano false switches the login entry off.
  EXPECT_FALSE(autoinicio_activo);

  // Unchanged segundoPlano still asks the login entry, which changes nothing.
  const int consultas = consultas_autoinicio;
  // Null servidor and ramMb clear both fields; autoActualizar goes back to true.
  EXPECT_EQ(llamar("guardar_ajustes", ajustes_dialogo(nullptr, nullptr, false, true)), Respuesta::exito(nullptr));
  EXPECT_EQ(consultas_autoinicio, consultas + 1);
  EXPECT_FALSE(autoinicio_activo);
  esperado.servidor = "";
  esperado.ramMb = std::nullopt;
  esperado.autoActualizar = true;
  EXPECT_EQ(leer_archivo(archivo_ajustes()), ajustes_json(esperado));
}

TEST_F(ComandosDirectos, GuardarAjustesFallidoQuedaVivoSinTocarElInicio) {
  // A directory where the settings file belongs makes the write fail with the OS error naming the
  // path.
  fs::create_directories(archivo_ajustes());
  const std::string servidor = comunidad.base() + "  ";
  EXPECT_EQ(llamar("guardar_ajustes", ajustes_dialogo(servidor, 2048u, true, false)).valor.dump(),
            Fallo::archivos(archivo_ajustes().string() + ": Is a directory (os error 21)").json().dump());
  // After the failed write the login entry is neither queried nor changed.
  EXPECT_EQ(consultas_autoinicio, 0);
  EXPECT_FALSE(autoinicio_activo);
  // The page model and leer_ajustes still show the dialog's values, the server trimmed, so the
  // settings in memory took the change although the file write failed.
  const ordered_json vista = valor("cargar");
  EXPECT_EQ(vista["ramElegidaMb"], 2048);
  EXPECT_EQ(vista["autoActualizar"], false);
  EXPECT_EQ(app().leer_ajustes().servidor, comunidad.base());
}

TEST_F(ComandosDirectos, SalirPideElFinYRespondeNulo) {
  // salir requests the end with code 0 exactly once and answers null.
  EXPECT_EQ(llamar("salir", nullptr), Respuesta::exito(nullptr));
  EXPECT_EQ(salidas, (std::vector<int>{0}));
}

// Each bad argument set is refused by the decoder with its message, and the checks after the loop
// show that nothing ran: no settings file, no game folder, the launcher file unchanged, nothing
// started and no events.
TEST_F(ComandosDirectos, RechazosDelManejadorNoEjecutanNada) {
  struct Caso {
    const char* comando;
    Json argumentos;
    const char* texto;
  };
  // ramMb must be a whole number from 0 to the largest 64-bit unsigned value, or null, so 4096.5
  // and -1 give the same message, and seleccion values must be booleans.
  const std::vector<Caso> casos = {
      {"jugar", Json::object(), "command jugar missing required key perfil"},
      {"abrir_carpeta", {{"perfil", 3}}, "command abrir_carpeta invalid type for key perfil: expected a string"},
      {"guardar_ajustes", {{"servidor", "https://x/"}, {"ramMb", 4096u}, {"autoActualizar", true}},
       "command guardar_ajustes missing required key segundoPlano"},
      {"guardar_ajustes", {{"ramMb", 4096.5}, {"segundoPlano", true}, {"autoActualizar", true}},
       "command guardar_ajustes invalid type for key ramMb: expected a whole number from 0 to "
       "18446744073709551615, or null"},
      {"guardar_ajustes", {{"ramMb", -1}, {"segundoPlano", true}, {"autoActualizar", true}},
       "command guardar_ajustes invalid type for key ramMb: expected a whole number from 0 to "
       "18446744073709551615, or null"},
      {"revisar", {{"perfil", "vurmo"}, {"seleccion", {{"a", "sí"}}}},
       "command revisar invalid type for key seleccion: expected an object whose every value is true or false"},
      {"sincronizar", {{"perfil", "vurmo"}}, "command sincronizar missing required key seleccion"},
      {"deshacer", {{"perfil", nullptr}}, "command deshacer invalid type for key perfil: expected a string"},
      {"elegir_variante", {{"perfil", "vurmo"}}, "command elegir_variante missing required key variante"},
      {"cambiar_entrada_directa", {{"perfil", "vurmo"}, {"activo", 1}},
       "command cambiar_entrada_directa invalid type for key activo: expected true or false"},
  };
  escribir_archivo(perfiles_launcher(), kPerfilesLauncher);
  for (const auto& c : casos) {
    SCOPED_TRACE(c.comando);
    EXPECT_EQ(llamar(c.comando, c.argumentos), Respuesta::rechazo(c.texto));
  }
  EXPECT_FALSE(fs::exists(archivo_ajustes()));
  EXPECT_FALSE(fs::exists(minecraft() / "vurmosync"));
  EXPECT_EQ(leer_archivo(perfiles_launcher()), kPerfilesLauncher);
  EXPECT_TRUE(iniciados_registrados().empty());
  EXPECT_TRUE(eventos_registrados().empty());
}

}  // namespace
}  // namespace vurmo

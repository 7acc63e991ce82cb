// The page model of the command cargar, against the loopback community.
#include "app/comandos/cargar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "entorno_comandos.h"
#include "instalador/launcher.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using nlohmann::ordered_json;

// Collects an object's keys in iteration order; with ordered_json that is the order the keys were
// written, so comparing against a vector checks both which keys appear and their order.
std::vector<std::string> claves(const ordered_json& objeto) {
  std::vector<std::string> r;
  for (const auto& [clave, valor] : objeto.items()) r.push_back(clave);
  return r;
}

// The exact key sequence every profile card must carry; compared through claves, a missing, extra
// or reordered key fails.
const std::vector<std::string> kClavesVistaPerfil = {
    "id",         "nombre",      "nombreLauncher", "descripcion", "minecraft",         "loader",
    "estado",     "descargar",   "quitar",         "ajustesPendientes", "opciones",    "carpeta",
    "respaldo",   "ramMb",       "ramMinimaMb",    "servidor",    "entradaDirecta",    "variantes",
    "variante",   "varianteInstalada", "avisoVariante", "respetados", "retenida"};

// Adds nothing to the shared command environment; the name only groups these tests.
class Cargar : public prueba::EntornoComandos {};

TEST_F(Cargar, ModeloCompletoEnSuOrden) {
  // The catalogue file lists the option maps out of order.
  ordered_json c = ordered_json::parse(catalogo_por_defecto().dump());
  // The maps go in with keys out of alphabetical order ("options.txt" before "config/a.ini", "z"
  // before "b"); the dump below expects them sorted, so the model reorders them rather than
  // copying the catalogue's order.
  c["servidores"][0]["variantes"][0]["ajustes"] =
      ordered_json::parse(R"({"options.txt": {"renderDistance": "8", "fov": "70"}, "config/a.ini": {"z": "1", "b": "2"}})");
  // The catalogue is reparsed as ordered_json before the edit so its other keys keep their
  // original order when published.
  comunidad.publicar_catalogo(c.dump());

  const ordered_json v = valor("cargar");
  // The whole top-level key order of the page model is fixed, not just the presence of each key.
  EXPECT_EQ(claves(v), (std::vector<std::string>{"versionApp", "servidor", "nombreServidor", "anuncio", "servidores",
                                                 "perfiles", "ramTotalMb", "ramElegidaMb", "avisoRam",
                                                 "avisoMinecraft", "segundoPlano", "autoActualizar", "hardware"}));
  EXPECT_EQ(v["versionApp"], "0.3.4");
  EXPECT_EQ(v["servidor"], comunidad.base());
  EXPECT_EQ(v["nombreServidor"], "Vurmo");
  EXPECT_EQ(v["anuncio"], "  Mantenimiento el sábado");  // passed untrimmed
  // Fields both variants share, spliced into the expected text between "pack" and "ajustes" so the
  // literal stays readable.
  const std::string variante_comun = R"("minecraft":"1.21.4","loader":{"tipo":"fabric","version":"0.16.10"},"ramMB":4096,)";
  // Compared as dumped text, so key order inside each server and variant counts; the catalogue's
  // server has no description or profile list, and both come out as "" and [].
  EXPECT_EQ(v["servidores"].dump(),
            R"([{"id":"srv","nombre":"Survival","direccion":"mc.vurmo.net","descripcion":"","perfiles":[],"carpeta":"vurmo",)"
            R"("variantes":[{"id":"rendimiento","nombre":"Rendimiento","descripcion":"Variante Rendimiento","pack":")" +
                pack_rendimiento + "\"," + variante_comun +
                R"("ajustes":{"config/a.ini":{"b":"2","z":"1"},"options.txt":{"fov":"70","renderDistance":"8"}},)"
                R"("ajustesNivelBajo":{},"ajustesExtra":{},"ajustesAntes":{},"ajustesMods":{}},)"
                R"({"id":"calidad","nombre":"Calidad","descripcion":"Variante Calidad","pack":")" +
                pack_calidad + "\"," + variante_comun +
                R"("ajustes":{},"ajustesNivelBajo":{},"ajustesExtra":{},"ajustesAntes":{},"ajustesMods":{}}]}])");

  // Server records first, then the plain profiles; each the card the
  // profile's own refresh gives for the stored (empty) selection.
  ASSERT_EQ(v["perfiles"].size(), 2u);
  // Only two cards are expected, and the server's record ("vurmo") comes before the plain profile
  // ("vanilla").
  EXPECT_EQ(v["perfiles"][0]["id"], "vurmo");
  EXPECT_EQ(v["perfiles"][1]["id"], "vanilla");
  for (const auto& p : v["perfiles"]) {
    EXPECT_EQ(claves(p), kClavesVistaPerfil);
    EXPECT_EQ(p["estado"], "no_instalado");
    EXPECT_EQ(p["respetados"], ordered_json::array());
    EXPECT_EQ(p["retenida"], nullptr);
    // Each card equals what revisar answers for the same profile with an empty selection, so both
    // commands must build the card the same way.
    EXPECT_EQ(p, valor("revisar", {{"perfil", p["id"]}, {"seleccion", Json::object()}}));
  }

  EXPECT_EQ(v["ramTotalMb"], ram_total_mb());
  // When aviso_ram has no warning for this machine's memory, the field is JSON null rather than
  // missing.
  EXPECT_EQ(v["avisoRam"], aviso_ram(ram_total_mb()) ? ordered_json(*aviso_ram(ram_total_mb())) : ordered_json());
  EXPECT_EQ(v["ramElegidaMb"], nullptr);
  EXPECT_EQ(v["avisoMinecraft"], nullptr);
  EXPECT_EQ(v["segundoPlano"], true);
  EXPECT_EQ(v["autoActualizar"], true);
  EXPECT_EQ(v["hardware"], hardware_json(hardware));
  EXPECT_EQ(claves(v["hardware"]["hardware"]),
            (std::vector<std::string>{"sistema", "cpu", "nucleos", "hilos", "ramMb", "gpus"}));

  // Nothing is written: no settings file, no game folder.
  EXPECT_FALSE(fs::exists(archivo_ajustes()));
  // Loading the model must not create the program's folder under the game directory.
  EXPECT_FALSE(fs::exists(minecraft() / "vurmosync"));
}

// Stored settings show up in the model, and a missing launcher_profiles.json gives a warning text
// while both profiles are still listed.
TEST_F(Cargar, AjustesYSinCarpetaDeMinecraft) {
  ASSERT_TRUE(app().cambiar_ajustes([](Ajustes& a) {
    a.ramMb = 6144;
    a.segundoPlano = false;
  }).ok());
  fs::remove(minecraft() / "launcher_profiles.json");
  const ordered_json v = valor("cargar");
  EXPECT_EQ(v["avisoMinecraft"],
            "No se encontró el launcher oficial de Minecraft. Ábrelo una vez y vuelve a intentar.");
  EXPECT_EQ(v["perfiles"].size(), 2u);
  EXPECT_EQ(v["ramElegidaMb"], 6144);
  EXPECT_EQ(v["segundoPlano"], false);
}

// A catalogue with no servidores key: servers are built from the profiles made with true ("uno",
// "tres") in catalogue order, each listing only its own profile, with carpeta null and no
// variants; "dos" is still among the three profile cards.
TEST_F(Cargar, ServidoresDeLosPerfilesSoloSinServidoresDelCatalogo) {
  Json c = {{"formato", 1},
            {"nombre", "Vurmo"},
            {"anuncio", " \n\t "},
            {"perfiles",
             {perfil_json("uno", pack_vanilla, true), perfil_json("dos", pack_vanilla, false),
              perfil_json("tres", pack_vanilla, true)}}};
  comunidad.publicar_catalogo(c.dump());
  ordered_json v = valor("cargar");
  // An announcement of only spaces, a newline and a tab becomes null.
  EXPECT_EQ(v["anuncio"], nullptr);
  EXPECT_EQ(v["servidores"].dump(),
            R"([{"id":"uno","nombre":"Servidor uno","direccion":"uno.vurmo.net","descripcion":"Descripción de uno",)"
            R"("perfiles":["uno"],"carpeta":null,"variantes":[]},)"
            R"({"id":"tres","nombre":"Servidor tres","direccion":"tres.vurmo.net","descripcion":"Descripción de tres",)"
            R"("perfiles":["tres"],"carpeta":null,"variantes":[]}])");
  EXPECT_EQ(v["perfiles"].size(), 3u);

  // With no profiles and no announcement key, both lists come out empty and anuncio is still null
  // rather than missing.
  c["perfiles"] = Json::array();
  c.erase("anuncio");
  comunidad.publicar_catalogo(c.dump());
  v = valor("cargar");
  EXPECT_EQ(v["anuncio"], nullptr);
  EXPECT_EQ(v["servidores"], ordered_json::array());
  EXPECT_EQ(v["perfiles"], ordered_json::array());
}

// "aux", "a:b" and "x." pass through as folder names unchanged; the second card's carpeta keeps
// the colon.
TEST_F(Cargar, PerfilesConNombresQueSoloWindowsRechaza) {
  // Fine folder names here: each profile has its view, and the page its model.
  const Json c = {{"formato", 1},
                  {"nombre", "Vurmo"},
                  {"perfiles",
                   {perfil_json("aux", pack_vanilla, false), perfil_json("a:b", pack_vanilla, false),
                    perfil_json("x.", pack_vanilla, false)}}};
  comunidad.publicar_catalogo(c.dump());
  const ordered_json v = valor("cargar");
  ASSERT_EQ(v["perfiles"].size(), 3u);
  for (const auto& p : v["perfiles"]) EXPECT_EQ(p["estado"], "no_instalado") << p["id"];
  EXPECT_EQ(v["perfiles"][1]["carpeta"], (minecraft() / "vurmosync/a:b").string());
}

// One profile's pack no longer matching its signature fails the whole command with codigo
// "seguridad", and the value holds only codigo and mensaje, with no partial model beside them.
TEST_F(Cargar, UnFalloRechazaSinModeloParcial) {
  // The last profile's pack no longer matches its signature.
  comunidad.servidor().poner("/" + pack_vanilla, "name = \"otro\"\n");
  Respuesta r = llamar("cargar");
  EXPECT_FALSE(r.aceptada);
  EXPECT_EQ(r.valor["codigo"], "seguridad");
  EXPECT_EQ(claves(r.valor), (std::vector<std::string>{"codigo", "mensaje"}));

  // No server gives a catalogue: the last one's failure.
  comunidad.servidor().estado("/catalogo.json", 404);
  r = llamar("cargar");
  EXPECT_FALSE(r.aceptada);
  EXPECT_EQ(r.valor["codigo"], "red");
  EXPECT_TRUE(r.valor["mensaje"].get<std::string>().starts_with("No se pudo conectar con el servidor: "));
}

// When no server gives a catalogue, the error card names the last server's
// failure and, on a line of its own, why the player's own server failed.
TEST_F(Cargar, SinCatalogoDiceTambienPorQueFalloElServidorPropio) {
  // Splits the message at its first newline; with no newline the second part is empty, which is
  // how the last case checks that no second line was added.
  const auto primera_y_resto = [](const Respuesta& r) {
    const std::string m = r.valor["mensaje"].get<std::string>();
    const auto salto = m.find('\n');
    return std::pair(m.substr(0, salto), salto == std::string::npos ? std::string() : m.substr(salto + 1));
  };
  // The built-in fallback server's URL, expected inside the first line because it is the last
  // server tried.
  const std::string respaldo = "https://" + std::string(host_respaldo()) + "/";

  // A mistyped server kept from before: the fetch never asked it.
  ASSERT_TRUE(app().cambiar_ajustes([](Ajustes& a) { a.servidor = " mi-servidor.cl:8443 "; }).ok());
  Respuesta r = llamar("cargar");
  ASSERT_FALSE(r.aceptada);
  EXPECT_EQ(r.valor["codigo"], "red");
  auto [ultimo, propio] = primera_y_resto(r);
  EXPECT_TRUE(ultimo.starts_with("No se pudo conectar con el servidor: ")) << ultimo;
  EXPECT_NE(ultimo.find(respaldo), std::string::npos) << ultimo;
  EXPECT_EQ(propio, "Tu servidor (mi-servidor.cl:8443): Formato inválido: el servidor tiene que usar https://");

  // A server that answers, but not with a catalogue.
  ASSERT_TRUE(app().cambiar_ajustes([&](Ajustes& a) { a.servidor = comunidad.base(); }).ok());
  // Here the player's own server is reachable but answers 404, so its line carries the connection
  // prefix and the status.
  comunidad.servidor().estado("/catalogo.json", 404);
  r = llamar("cargar");
  ASSERT_FALSE(r.aceptada);
  std::tie(ultimo, propio) = primera_y_resto(r);
  EXPECT_NE(ultimo.find(respaldo), std::string::npos) << ultimo;
  EXPECT_TRUE(propio.starts_with("Tu servidor (" + comunidad.base() + "): No se pudo conectar con el servidor: ")) << propio;
  EXPECT_NE(propio.find("404"), std::string::npos) << propio;

  // Only the built-in servers: the last one's failure alone.
  ASSERT_TRUE(app().cambiar_ajustes([](Ajustes& a) { a.servidor = ""; }).ok());
  r = llamar("cargar");
  ASSERT_FALSE(r.aceptada);
  std::tie(ultimo, propio) = primera_y_resto(r);
  EXPECT_NE(ultimo.find(respaldo), std::string::npos) << ultimo;
  EXPECT_EQ(propio, "");
}

// The table pins the threshold and rounding: 6500 MiB warns and 6501 does not; the GB figure is
// MiB/1024 rounded to nearest, so 5631 is 5.499 and shows "5", 5632 is exactly 5.5 and shows "6",
// 6500 is 6.35 and shows "6", and 0 still warns with "0".
TEST(ModeloPagina, AvisoDeMemoria) {
  const std::string texto = " GB de RAM: Minecraft con mods va a ir justo. Cierra el navegador y otros programas antes "
                            "de jugar.";
  struct Caso {
    std::uint64_t ram;
    const char* gb;  // null: no warning
  };
  constexpr Caso kCasos[] = {{6500, "6"}, {6501, nullptr}, {5631, "5"}, {5632, "6"}, {0, "0"}, {16384, nullptr}};
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.ram);
    if (c.gb)
      EXPECT_EQ(aviso_ram(c.ram), "Tu PC tiene " + std::string(c.gb) + texto);
    else
      EXPECT_EQ(aviso_ram(c.ram), std::nullopt);
  }
}

// Absent, empty or whitespace-only text (including U+3000) gives none; any other text comes back
// untouched, surrounding spaces and newline included.
TEST(ModeloPagina, AnuncioVisible) {
  EXPECT_EQ(anuncio_visible(std::nullopt), std::nullopt);
  EXPECT_EQ(anuncio_visible(""), std::nullopt);
  EXPECT_EQ(anuncio_visible(" \n\u3000\t"), std::nullopt);  // Unicode white space too
  EXPECT_EQ(anuncio_visible("  Hola \n"), "  Hola \n");
}

}  // namespace
}  // namespace vurmo

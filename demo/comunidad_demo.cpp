/*
 * Generates the demo community's content and hands it to ComunidadPrueba to serve. That content is
 * fake pack files, three packs in two releases, and a catalogue whose server addresses point at a
 * fake game server and at a closed port. The constructor starts the status server, reserves the
 * closed port, publishes the Fabric document and then release 1. After that, publicar_siguiente
 * can move to release 2 once. Each release publishes every pack's files, delayed if asked, before
 * the catalogue. The counters read request totals back from the test server.
 */
#include "demo/comunidad_demo.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "soporte/servidor_prueba.h"

namespace vurmo::demo {

namespace {

using json = nlohmann::ordered_json;
using prueba::ArchivoComunidad;

// These names are also the path segments `/packs/<name>/` that publicar delays and
// peticiones_packs counts.
constexpr const char* kPacks[] = {"vanilla-plus", "survival-rendimiento", "survival-calidad"};

// Bytes that look like a small archive: the zip signature, then a text that
// names the file, repeated up to about `kib` KiB.
std::string archivo_falso(std::string_view nombre, int kib) {
  // Whole lines are appended until the size reaches `kib` KiB, so the result can overrun by up to
  // one line. A `kib` of 0 leaves only the 4-byte signature. For "mods/x.jar" each line is
  // "VurmoSync demo: mods/x.jar\n".
  std::string linea = "VurmoSync demo: ";
  linea += nombre;
  linea += '\n';
  std::string s = "PK\x03\x04";
  while (s.size() < static_cast<std::size_t>(kib) * 1024) s += linea;
  return s;
}

ArchivoComunidad directo(std::string ruta, int kib) {
  ArchivoComunidad a;
  // The content is built from `ruta` before the next line moves it away; swapping the two lines
  // would name an empty path.
  a.contenido = archivo_falso(ruta, kib);
  a.ruta = std::move(ruta);
  a.metafile = false;
  return a;
}

// A file the pack ships once and the player may then change: kept as it is.
ArchivoComunidad preservado(std::string ruta, std::string contenido) {
  ArchivoComunidad a;
  a.ruta = std::move(ruta);
  a.contenido = std::move(contenido);
  a.metafile = false;
  a.preservar = true;
  return a;
}

// An optional file behind a metafile. Downloads may only come from the mod
// CDN hosts, so its address is on the real CDN: the page lists it, but
// installing it needs that host to serve these exact bytes, which it does
// not.
ArchivoComunidad opcional(std::string ruta, std::string descripcion) {
  ArchivoComunidad a;
  a.contenido = archivo_falso(ruta, 8);
  // The address takes the last path segment, so "resourcepacks/faithful-32x.zip" becomes
  // ".../vurmo-demo/faithful-32x.zip"; a path with no '/' gives rfind npos, and npos + 1 is 0, the
  // whole path. It must be read before `ruta` is moved below.
  a.url = "https://cdn.modrinth.com/data/vurmo-demo/" + ruta.substr(ruta.rfind('/') + 1);
  a.ruta = std::move(ruta);
  a.opcional = true;
  a.por_defecto = false;
  a.descripcion = std::move(descripcion);
  return a;
}

// The option files the packs ship hold none of the keys the variants set, so
// every preset value is written on the first install.
const std::string kOpciones = "version:3465\nlang:es_es\nguiScale:2\nfov:0.0\n";

// Release 2 swaps sodium 0.5.8 for 0.5.11 in every pack. It also adds zoomify to vanilla-plus and
// vurmo-emotes to the other two. Any name other than the first two takes the survival-calidad
// branch.
std::vector<ArchivoComunidad> archivos(std::string_view pack, int entrega) {
  std::vector<ArchivoComunidad> v = {
      directo("mods/fabric-api-0.92.2.jar", 96),
      directo(entrega == 1 ? "mods/sodium-fabric-0.5.8.jar" : "mods/sodium-fabric-0.5.11.jar", 64),
      preservado("options.txt", kOpciones),
  };
  if (pack == "vanilla-plus") {
    v.push_back(directo("mods/modmenu-7.2.2.jar", 24));
    v.push_back(directo("mods/lithium-fabric-0.11.2.jar", 40));
    v.push_back(opcional("resourcepacks/faithful-32x.zip", "Texturas clásicas a 32x32"));
    v.push_back(opcional("shaderpacks/complementary-r5.zip", "Sombras y agua realistas"));
    if (entrega >= 2) v.push_back(directo("mods/zoomify-2.11.2.jar", 20));
  } else if (pack == "survival-rendimiento") {
    v.push_back(directo("mods/lithium-fabric-0.11.2.jar", 40));
    v.push_back(directo("mods/ferritecore-6.0.1.jar", 16));
  } else {
    v.push_back(directo("mods/iris-1.6.11.jar", 72));
    v.push_back(directo("shaderpacks/vurmo-sombras.zip", 128));
    v.push_back(preservado("config/iris.properties", "maxShadowRenderDistance=32\n"));
  }
  if (pack != "vanilla-plus" && entrega >= 2) v.push_back(directo("mods/vurmo-emotes-1.0.jar", 12));
  return v;
}

json loader() { return {{"tipo", "fabric"}, {"version", kLoader}}; }

// The pack path is built from the variant id: "rendimiento" gives
// "packs/survival-rendimiento/pack.toml", which must match a name in kPacks.
json variante(std::string_view id, std::string_view nombre, std::string_view descripcion, int ram_mb,
              json ajustes, json nivel_bajo, json extra) {
  return {{"id", id},
          {"nombre", nombre},
          {"descripcion", descripcion},
          {"pack", "packs/survival-" + std::string(id) + "/pack.toml"},
          {"minecraft", kMinecraft},
          {"loader", loader()},
          {"ramMB", ram_mb},
          {"ajustes", std::move(ajustes)},
          {"ajustesNivelBajo", std::move(nivel_bajo)},
          {"ajustesExtra", std::move(extra)}};
}

// `survival` is the fake server's port and `creativo` the closed one. Only the announcement text
// changes between releases.
std::string catalogo(int entrega, std::uint16_t survival, std::uint16_t creativo) {
  const json rendimiento = variante(
      "rendimiento", "Rendimiento", "Más FPS en equipos modestos: distancia corta y gráficos rápidos.", 4096,
      {{"options.txt", {{"renderDistance", "8"}, {"simulationDistance", "6"}, {"graphicsMode", "0"}}}},
      {{"options.txt", {{"renderDistance", "6"}, {"particles", "2"}}}}, json::object());
  const json calidad = variante(
      "calidad", "Calidad", "Shaders y distancia larga para tarjetas de video dedicadas.", 6144,
      {{"options.txt", {{"renderDistance", "16"}, {"graphicsMode", "1"}, {"maxFps", "260"}}}},
      {{"options.txt", {{"renderDistance", "10"}}}},
      {{"config/iris.properties", {{"enableShaders", "true"}, {"shaderPack", "vurmo-sombras.zip"}}}});
  const json doc = {
      {"formato", 1},
      {"nombre", "Servidor Vurmo (demo)"},
      {"anuncio", entrega == 1 ? "¡Bienvenido a la demo de VurmoSync! Esta comunidad corre en tu propia máquina."
                               : "Salió la versión 1.1.0 de los packs: actualiza antes de entrar."},
      {"perfiles", json::array({json{{"id", "vanilla-plus"},
                                     {"nombre", "Vanilla+"},
                                     {"descripcion",
                                      "Minecraft casi vanilla, más fluido, con texturas y shaders opcionales."},
                                     {"pack", "packs/vanilla-plus/pack.toml"},
                                     {"minecraft", kMinecraft},
                                     {"loader", loader()},
                                     {"ramMinimaMB", 3072}}})},
      {"servidores", json::array({json{{"id", "survival"},
                                       {"nombre", "Survival"},
                                       {"direccion", "127.0.0.1:" + std::to_string(survival)},
                                       {"descripcion", "El mundo principal de la comunidad."},
                                       {"perfiles", json::array({"survival"})},
                                       {"carpeta", "survival"},
                                       {"variantes", json::array({rendimiento, calidad})}},
                                  json{{"id", "creativo"},
                                       {"nombre", "Creativo"},
                                       {"direccion", "127.0.0.1:" + std::to_string(creativo)},
                                       {"descripcion", "Construye con Vanilla+ (este mundo está apagado en la demo)."},
                                       {"perfiles", json::array({"vanilla-plus"})}}})}};
  // ordered_json keeps keys in the order written here; the text ends with a newline.
  return doc.dump(2) + "\n";
}

}  // namespace

// Members are set in declaration order, so comunidad_ exists before fabric_ uses it and demora_ms_
// is set before the body publishes. The handler answers one status query with seven players
// online. It sends nothing if reading the request fails.
ComunidadDemo::ComunidadDemo(prueba::Firmante firmante, int demora_ms)
    : comunidad_(std::move(firmante)),
      survival_(std::make_unique<prueba::ServidorMcFalso>([](prueba::ClienteMc& c) {
        if (!c.leer_peticion()) return;
        c.enviar(prueba::respuesta_mc(R"({"version":{"name":"1.20.1","protocol":763},)"
                                      R"("players":{"max":50,"online":7},)"
                                      R"("description":{"text":"Servidor Vurmo · demo"}})"));
        c.esperar_cierre();
      })),
      creativo_(prueba::puerto_cerrado()),
      fabric_(comunidad_.publicar_fabric(kMinecraft, kLoader)),
      demora_ms_(demora_ms) {
  publicar_siguiente();
}

bool ComunidadDemo::publicar_siguiente() {
  // Releases stop at 2, so from the second call on this returns false.
  if (entrega_ >= 2) return false;
  publicar(++entrega_);
  return true;
}

void ComunidadDemo::publicar(int entrega) {
  const std::string version = entrega == 1 ? "1.0.0" : "1.1.0";
  for (const char* pack : kPacks) {
    const auto lista = archivos(pack, entrega);
    comunidad_.publicar_pack(pack, version, kMinecraft, kLoader, lista);
    // Only files served as themselves are delayed, each under "/packs/<pack>/<ruta>"; metafile
    // entries answer at once.
    if (demora_ms_ > 0)
      for (const auto& a : lista)
        if (!a.metafile)
          comunidad_.servidor().demorar("/packs/" + std::string(pack) + "/" + a.ruta,
                                        std::chrono::milliseconds(demora_ms_));
  }
  // The catalogue last: a client that sees the new catalogue finds every
  // pack it names already in place.
  comunidad_.publicar_catalogo(catalogo(entrega, survival_->puerto(), creativo_));
}

int ComunidadDemo::peticiones_catalogo() { return comunidad_.servidor().peticiones("/catalogo.json"); }

int ComunidadDemo::consultas_estado() const { return static_cast<int>(survival_->conexiones()); }

// Sums the pack.toml requests over all three packs, whichever variant asked.
int ComunidadDemo::peticiones_packs() {
  int n = 0;
  for (const char* pack : kPacks) n += comunidad_.servidor().peticiones("/packs/" + std::string(pack) + "/pack.toml");
  return n;
}

}  // namespace vurmo::demo

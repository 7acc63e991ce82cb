#include "instalador/ajustes_juego.h"

#include <gtest/gtest.h>

#include "instalador/estado.h"
#include "instalador/perfiles.h"
#include "soporte/carpeta_temporal.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using prueba::escribir_archivo;

// ---- Presets ----

VarianteCatalogo variante(std::string id, MapaAjustes ajustes = {}) {
  VarianteCatalogo v;
  v.id = std::move(id);
  v.ajustes = std::move(ajustes);
  return v;
}

TEST(AjustesEfectivos, OrdenDeCapas) {
  struct Caso {
    const char* nombre;
    NivelHardware nivel;
    MapaAjustes deseados;
  };
  VarianteCatalogo v = variante("rendimiento", {{"f.txt", {{"a", "1"}, {"c", "0"}}}});
  v.ajustesExtra = {{"f.txt", {{"a", "2"}, {"b", "3"}}}};
  v.ajustesMods = {{"f.txt", {{"b", "4"}}}};
  v.ajustesNivelBajo = {{"f.txt", {{"a", "5"}}}, {"g.ini", {{"s.k", "1"}}}};
  ServidorCatalogo servidor;
  servidor.variantes = {v};

  const Caso casos[] = {
      // A layer that names one key of a file keeps the file's other keys.
      {"medio", NivelHardware::Medio, {{"f.txt", {{"a", "2"}, {"b", "4"}, {"c", "0"}}}}},
      {"alto ignora nivel bajo", NivelHardware::Alto, {{"f.txt", {{"a", "2"}, {"b", "4"}, {"c", "0"}}}}},
      {"bajo", NivelHardware::Bajo, {{"f.txt", {{"a", "5"}, {"b", "4"}, {"c", "0"}}}, {"g.ini", {{"s.k", "1"}}}}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(ajustes_efectivos(servidor, v, std::nullopt, {}, c.nivel).deseados, c.deseados);
  }
}

TEST(AjustesEfectivos, FuenteDePrevios) {
  VarianteCatalogo rendimiento = variante("rendimiento", {{"f.txt", {{"a", "r"}}}});
  rendimiento.ajustesAntes = {{"f.txt", {{"a", "0"}, {"c", "9"}}}};
  const VarianteCatalogo calidad = variante("calidad", {{"f.txt", {{"a", "q"}}}, {"g.txt", {{"x", "1"}}}});
  ServidorCatalogo servidor;
  servidor.variantes = {rendimiento, calidad, variante("calidad", {{"otro", {}}})};

  struct Caso {
    const char* nombre;
    std::optional<std::string> instalada;
    MapaAjustes estado;
    MapaAjustes previos;
  };
  const Caso casos[] = {
      {"el estado manda aunque la instalada sea otra", "calidad", {{"f.txt", {{"a", "e"}}}},
       {{"f.txt", {{"a", "e"}, {"c", "9"}}}}},
      {"un archivo vacío en el estado cuenta", "calidad", {{"f.txt", {}}}, {{"f.txt", {{"a", "0"}, {"c", "9"}}}}},
      // The first variant with that id, and the chosen variant's ajustesAntes.
      {"estado vacío: la instalada", "calidad", {}, {{"f.txt", {{"a", "q"}, {"c", "9"}}}, {"g.txt", {{"x", "1"}}}}},
      {"instalada que ya no existe: la elegida", "ultra", {}, {{"f.txt", {{"a", "r"}, {"c", "9"}}}}},
      {"sin estado ni instalada: la elegida", std::nullopt, {}, {{"f.txt", {{"a", "r"}, {"c", "9"}}}}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(ajustes_efectivos(servidor, rendimiento, c.instalada, c.estado, NivelHardware::Medio).previos,
              c.previos);
  }
}

TEST(AjustesEfectivos, PendientesCuentaParesDistintos) {
  struct Caso {
    const char* nombre;
    MapaAjustes deseados;
    MapaAjustes previos;
    std::size_t pendientes;
  };
  const Caso casos[] = {
      {"uno distinto", {{"f", {{"a", "1"}, {"b", "2"}}}}, {{"f", {{"a", "1"}, {"b", "3"}, {"z", "0"}}}}, 1},
      {"sin previos", {{"f", {{"a", "1"}, {"b", "2"}}}}, {}, 2},
      {"archivo sin la clave", {{"f", {{"a", "1"}}}, {"g", {{"a", "1"}}}}, {{"f", {}}, {"g", {{"a", "1"}}}}, 1},
      {"bytes exactos", {{"f", {{"a", "1"}, {"b", "true"}}}}, {{"f", {{"a", "1.0"}, {"b", "True"}}}}, 2},
      {"solo previos", {}, {{"f", {{"a", "1"}}}}, 0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(contar_ajustes_pendientes({c.deseados, c.previos}), c.pendientes);
  }
}

TEST(AjustesEfectivos, LoAplicadoDejaDeEstarPendiente) {
  // After a run the state holds `deseados`; the next computation finds
  // nothing pending, whatever the installed variant says.
  VarianteCatalogo v = variante("rendimiento", {{"f.txt", {{"a", "1"}}}});
  v.ajustesMods = {{"f.txt", {{"b", "2"}}}};
  ServidorCatalogo servidor;
  servidor.variantes = {v, variante("calidad", {{"f.txt", {{"a", "9"}}}})};
  const AjustesEfectivos primera = ajustes_efectivos(servidor, v, "calidad", {}, NivelHardware::Medio);
  EXPECT_EQ(contar_ajustes_pendientes(primera), 2u);
  const AjustesEfectivos despues = ajustes_efectivos(servidor, v, "calidad", primera.deseados, NivelHardware::Medio);
  EXPECT_EQ(contar_ajustes_pendientes(despues), 0u);
}

TEST(AjustesEfectivos, DeUnRegistroDePerfil) {
  VarianteCatalogo rendimiento = variante("rendimiento", {{"f.txt", {{"a", "r"}}}});
  rendimiento.ajustesNivelBajo = {{"f.txt", {{"b", "bajo"}}}};
  const VarianteCatalogo calidad = variante("calidad", {{"f.txt", {{"a", "q"}}}});
  ServidorCatalogo servidor;
  servidor.variantes = {rendimiento, calidad};
  Estado estado;
  estado.archivos = {{"mods/x.jar", "sha1:00"}};

  // A plain profile has no presets, whatever the state file holds.
  estado.ajustes = {{"f.txt", {{"a", "e"}}}};
  const PerfilLocal plano{.perfil = {}, .servidor_variantes = std::nullopt};
  EXPECT_EQ(ajustes_efectivos(plano, estado, NivelHardware::Bajo), AjustesEfectivos{});

  // A server record hands its server, chosen and installed variant and the
  // state's map on; without state values the installed variant's are previos.
  const PerfilLocal registro{
      .perfil = {},
      .servidor_variantes = ServidorVariantes{.servidor = servidor, .elegida = rendimiento, .instalada = "calidad"},
  };
  EXPECT_EQ(ajustes_efectivos(registro, estado, NivelHardware::Bajo),
            (AjustesEfectivos{.deseados = {{"f.txt", {{"a", "r"}, {"b", "bajo"}}}}, .previos = estado.ajustes}));
  estado.ajustes.clear();
  EXPECT_EQ(ajustes_efectivos(registro, estado, NivelHardware::Medio),
            (AjustesEfectivos{.deseados = {{"f.txt", {{"a", "r"}}}}, .previos = calidad.ajustes}));
}

// ---- Line helpers ----

TEST(ArchivosAjustes, TipoPorRuta) {
  using T = TipoArchivoAjustes;
  const std::pair<const char*, std::optional<T>> casos[] = {
      {"config/sodium-options.json", T::Json},
      {"config/iris.ini", T::Ini},
      {"server.properties", T::Igual},
      {"shaderpacks/BSL.zip.txt", T::Igual},
      {"shaderpacks/sub/x.txt", T::Igual},
      {"options.txt", T::DosPuntos},
      {"config/shaderpacks/x.txt", T::DosPuntos},
      {"OPTIONS.TXT", std::nullopt},
      {"a.JSON", std::nullopt},
      {"notas.md", std::nullopt},
      {".txt", T::DosPuntos},
      {"txt", std::nullopt},
  };
  for (const auto& [ruta, tipo] : casos) EXPECT_EQ(tipo_archivo_ajustes(ruta), tipo) << ruta;
}

TEST(ArchivosAjustes, SeccionYPar) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::pair<std::string, std::optional<std::string>> secciones[] = {
      {"[video]", "video"},
      {bom + bom + "  [ a b ]  ", "a b"},
      {"[ ]", ""},
      {"[]", ""},
      {"[", std::nullopt},
      {"x[video]", std::nullopt},
      {"[video] ; c", std::nullopt},
  };
  for (const auto& [linea, seccion] : secciones) EXPECT_EQ(seccion_ini(linea), seccion) << linea;

  const std::pair<std::string, std::optional<ParClaveValor>> pares[] = {
      {"a=b=c", ParClaveValor{"a", "b=c"}},
      {bom + "\t fov =  70 ; c ", ParClaveValor{"fov", "70 ; c"}},
      {"=x", ParClaveValor{"", "x"}},
      {"k=", ParClaveValor{"k", ""}},
      {"# a=b", std::nullopt},
      {"  ; a=b", std::nullopt},
      {"[a=b]", std::nullopt},
      {"sin igual", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [linea, par] : pares) EXPECT_EQ(par_clave_valor(linea), par) << linea;
}

TEST(ArchivosAjustes, BuscarClaveIni) {
  const std::vector<std::string> lineas = {
      "fov=1",            // 0: before any header
      "[video]",          // 1
      "; fov=2",          // 2
      "fov = 3",          // 3
      "[graficos.sombras]",  // 4
      "calidad=alta",     // 5
      "[video]",          // 6
      "vsync=1",          // 7
  };
  const std::pair<const char*, std::optional<std::size_t>> casos[] = {
      {"fov", 0},                        // a bare key matches anywhere, first line wins
      {"video.fov", 3},                  // lines before the first header never match a section
      {"graficos.sombras.calidad", 5},   // the section is split at the last dot
      {"calidad", 5},
      {"video.vsync", 7},                // a section may appear twice
      {"audio.fov", std::nullopt},
      {"sombras.calidad", std::nullopt},
      {"Video.fov", std::nullopt},
  };
  for (const auto& [buscado, i] : casos) EXPECT_EQ(buscar_clave_ini(lineas, buscado), i) << buscado;
}

// ---- Editing ----

// Stand-in for the program's relative-path check: keeps paths inside the base.
Resultado<fs::path> unir_dentro(const fs::path& base, std::string_view ruta) {
  if (ruta.empty() || ruta.front() == '/' || ruta.find("..") != std::string_view::npos)
    return Fallo::ruta(std::string(ruta));
  return base / ruta;
}

struct CasoEdicion {
  const char* nombre;
  std::string ruta;
  std::optional<std::string> antes;  // none: the file does not exist
  std::map<std::string, std::string> deseados;
  std::map<std::string, std::string> previos;
  std::optional<std::string> despues;  // none: no edit
  std::vector<std::string> respetados = {};
  // Keys that were to be written, left unwritten because the file's writer
  // refused the file.
  std::vector<std::string> rechazados = {};
};

void probar(const std::vector<CasoEdicion>& casos) {
  for (const CasoEdicion& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::CarpetaTemporal juego;
    if (c.antes) escribir_archivo(juego / c.ruta, *c.antes);
    AjustesEfectivos a;
    a.deseados[c.ruta] = c.deseados;
    if (!c.previos.empty()) a.previos[c.ruta] = c.previos;

    const ResultadoAjustes r = aplicar_ajustes_juego(juego.ruta(), a, unir_dentro);
    ResultadoAjustes esperado;
    if (c.despues) esperado.ediciones.push_back({c.ruta, *c.despues});
    esperado.respetados = c.respetados;
    if (!c.rechazados.empty()) esperado.rechazados[c.ruta] = c.rechazados;
    EXPECT_EQ(r, esperado);
    // Nothing is ever written.
    if (c.antes) EXPECT_EQ(prueba::leer_archivo(juego / c.ruta), *c.antes);
    else EXPECT_FALSE(fs::exists(juego / c.ruta));
  }
}

TEST(EditarAjustes, ArchivosDeLineas) {
  probar({
      {"dos puntos: solo lo que cambia", "options.txt", "a:1\nb:2\n", {{"a", "1"}, {"b", "5"}}, {{"b", "2"}},
       "a:1\nb:5\n"},
      {"valor del jugador", "options.txt", "a:1\nb:2\n", {{"a", "1"}, {"b", "5"}}, {{"b", "3"}}, std::nullopt,
       {"b"}},
      {"sin previo también es del jugador", "options.txt", "a:1\nb:2\n", {{"b", "5"}}, {}, std::nullopt, {"b"}},
      {"clave nueva antes de la línea vacía final", "options.txt", "a:1\nb:2\n", {{"c", "9"}}, {}, "a:1\nb:2\nc:9\n"},
      {"clave nueva sin salto final", "options.txt", "a:1\nb:2", {{"c", "9"}}, {}, "a:1\nb:2\nc:9"},
      {"CRLF se conserva", "options.txt", "a:1\r\nb:2\r\n", {{"a", "2"}, {"c", "9"}}, {{"a", "1"}},
       "a:2\r\nb:2\r\nc:9\r\n"},
      {"finales mezclados salen CRLF", "options.txt", "a:1\r\nb:2\nc:3", {{"d", "4"}}, {}, "a:1\r\nb:2\r\nc:3\r\nd:4"},
      {"la línea entera se reemplaza", "options.txt", "a:1:resto\r\r\n", {{"a", "2"}}, {{"a", "1:resto"}}, "a:2\r\n"},
      {"nada se recorta: blanco antes del separador", "server.properties", "gui.scale = 2\n", {{"gui.scale", "3"}},
       {{"gui.scale", "2"}}, "gui.scale = 2\ngui.scale=3\n"},
      {"nada se recorta: blancos al inicio", "options.txt", " a:1\n", {{"a", "2"}}, {{"a", "1"}}, " a:1\na:2\n"},
      {"igual en properties", "server.properties", "max-players=20\n# fin\n", {{"max-players", "8"}},
       {{"max-players", "20"}}, "max-players=8\n# fin\n"},
      {"shaderpacks es igual", "shaderpacks/BSL.zip.txt", "sombras=1\n", {{"sombras", "2"}}, {{"sombras", "1"}},
       "sombras=2\n"},
      {"otra carpeta es dos puntos", "config/BSL.zip.txt", "sombras=1\n", {{"sombras", "2"}}, {{"sombras", "1"}},
       "sombras=1\nsombras:2\n"},
      {"texto vacío: una línea vacía", "options.txt", "", {{"a", "1"}}, {}, "a:1\n"},
      {"sin tipo: nada", "OPTIONS.TXT", "a:1\n", {{"a", "2"}}, {}, std::nullopt},
      {"falta el archivo de líneas", "options.txt", std::nullopt, {{"a", "1"}}, {}, std::nullopt},
      {"UTF-8 inválido", "options.txt", "a:\xFF\n", {{"a", "1"}}, {}, std::nullopt},
  });
}

TEST(EditarAjustes, ClaveEnVariasLineasTieneElValorQueLeeElJuego) {
  // A real 1.7.10 options.txt holds this key binding on two lines. The game
  // reads the file line by line, so the last line gives the value it uses.
  const std::string k = "key_key.journeymap.minimap_type";
  probar({
      {"el preset llega a todas las líneas", "options.txt", k + ":0\nfov:0.0\n" + k + ":0\n", {{k, "48"}},
       {{k, "0"}}, k + ":48\nfov:0.0\n" + k + ":48\n"},
      {"el jugador cambió la última línea", "options.txt", k + ":0\nfov:0.0\n" + k + ":45\n", {{k, "48"}},
       {{k, "0"}}, std::nullopt, {k}},
      // The first line was never what the game used.
      {"la primera línea no cuenta", "options.txt", k + ":45\n" + k + ":0\n", {{k, "48"}}, {{k, "0"}},
       k + ":48\n" + k + ":48\n"},
      {"el valor ya está en la última línea", "options.txt", k + ":0\n" + k + ":48\n", {{k, "48"}}, {{k, "0"}},
       std::nullopt},
      {"igual: cada línea entera, CRLF", "server.properties", "max-players=20 x\r\nmotd=a\r\nmax-players=20\r\n",
       {{"max-players", "8"}}, {{"max-players", "20"}}, "max-players=8\r\nmotd=a\r\nmax-players=8\r\n"},
      {"igual: el jugador cambió la última línea", "shaderpacks/BSL.zip.txt", "sombras=1\nsombras=3\n",
       {{"sombras", "2"}}, {{"sombras", "1"}}, std::nullopt, {"sombras"}},
  });
}

TEST(EditarAjustes, ArchivosIni) {
  probar({
      {"archivo que falta se crea", "config/a.ini", std::nullopt, {{"general.a", "1"}, {"general.b", "2"}}, {},
       "[general]\n\ta = 1\n\tb = 2\n"},
      {"sección existente: valor del jugador y clave nueva", "config/v.ini", "[video]\nfov=70\n\n[audio]\nvol=1\n",
       {{"video.fov", "90"}, {"video.vsync", "1"}}, {},
       "[video]\nfov=70\nvsync = 1\n\n[audio]\nvol=1\n", {"video.fov"}},
      {"nueva clave tras la última línea de clave", "v.ini", "[v]\n  a = 1\n  ; fin\n\n[w]\n", {{"v.b", "2"}}, {},
       "[v]\n  a = 1\n  b = 2\n  ; fin\n\n[w]\n"},
      {"sección sin claves", "v.ini", "[video]\n; nada\n\n[audio]\n", {{"video.fov", "90"}}, {},
       "[video]\n\tfov = 90\n; nada\n\n[audio]\n"},
      {"sección nueva tras texto", "v.ini", "[a]\nx=1\n", {{"b.y", "2"}}, {}, "[a]\nx=1\n\n[b]\n\ty = 2\n"},
      {"sección nueva en archivo en blanco", "v.ini", "  \n\n", {{"b.y", "2"}}, {}, "  \n\n[b]\n\ty = 2\n"},
      {"reemplazo conserva hasta los blancos tras =", "v.ini", "[video]\n  fov =  70 ;viejo\n",
       {{"video.fov", "90"}}, {{"video.fov", "70 ;viejo"}}, "[video]\n  fov =  90\n"},
      {"clave sin sección, dentro de una sección", "v.ini", "[s]\nk=1\n", {{"k", "2"}}, {{"k", "1"}}, "[s]\nk=2\n"},
      {"clave sin sección que falta va al final", "v.ini", "[s]\nk=1\n", {{"n", "5"}}, {}, "[s]\nk=1\nn = 5\n"},
      {"sección con puntos", "v.ini", "[graficos.sombras]\ncalidad=1\n", {{"graficos.sombras.calidad", "2"}},
       {{"graficos.sombras.calidad", "1"}}, "[graficos.sombras]\ncalidad=2\n"},
      {"marca de orden en la cabecera", "v.ini", "\xEF\xBB\xBF[v]\na=1\n", {{"v.a", "2"}}, {{"v.a", "1"}},
       "\xEF\xBB\xBF[v]\na=2\n"},
      {"CRLF en líneas nuevas", "v.ini", "[a]\r\nx=1\r\n", {{"a.y", "2"}, {"b.z", "3"}}, {},
       "[a]\r\nx=1\r\ny = 2\r\n\r\n[b]\r\n\tz = 3\r\n"},
      {"el valor ya está", "v.ini", "[a]\nx = 1\n", {{"a.x", "1"}}, {{"a.x", "0"}}, std::nullopt},
      {"UTF-8 inválido no se crea", "v.ini", "[a]\nx=\xC3\n", {{"a.x", "1"}}, {}, std::nullopt},
  });
}

TEST(EditarAjustes, ArchivosJson) {
  const std::string doc = R"({"b": 1, "a": {"x": true}})";
  probar({
      {"valor igual: nada", "c.json", doc, {{"a.x", "true"}}, {}, std::nullopt},
      {"miembro nuevo: documento ordenado, número", "c.json", doc, {{"a.y", "2"}}, {},
       "{\n  \"a\": {\n    \"x\": true,\n    \"y\": 2\n  },\n  \"b\": 1\n}\n"},
      {"texto que no es JSON queda como cadena", "c.json", doc, {{"a.y", "dos"}}, {},
       "{\n  \"a\": {\n    \"x\": true,\n    \"y\": \"dos\"\n  },\n  \"b\": 1\n}\n"},
      {"cadena 5 y deseado 5: igual", "c.json", R"({"a": "5"})", {{"a", "5"}}, {}, std::nullopt},
      {"texto entre comillas da cadena", "c.json", R"({"a": 1})", {{"a", R"("1")"}}, {{"a", "1"}},
       "{\n  \"a\": \"1\"\n}\n"},
      {"compacto de no cadenas", "c.json", R"({"a": [1, 2], "o": {"k": null}})", {{"a", "[1,2]"}, {"o", R"({"k":null})"}},
       {}, std::nullopt},
      {"camino nuevo, arreglo y CRLF a LF", "c.json", "{\r\n  \"z\": \"ñ\"\r\n}\r\n", {{"a.b.c", "[1,2]"}, {"e", "{}"}},
       {}, "{\n  \"a\": {\n    \"b\": {\n      \"c\": [\n        1,\n        2\n      ]\n    }\n  },\n  \"e\": {},\n"
           "  \"z\": \"ñ\"\n}\n"},
      {"valor del jugador", "c.json", R"({"a": 3})", {{"a", "2"}}, {{"a", "1"}}, std::nullopt, {"a"}},
      // What the program wrote is compared as the value it wrote: "0.50"
      // went in as the number 0.5, which is no change of the player's.
      {"forma no canónica ya escrita", "c.json", R"({"g": 0.5})", {{"g", "0.50"}}, {{"g", "0.50"}}, std::nullopt},
      {"forma no canónica escrita antes", "c.json", R"({"g": 0.5})", {{"g", "0.70"}}, {{"g", "0.50"}},
       "{\n  \"g\": 0.7\n}\n"},
      {"forma no canónica y valor del jugador", "c.json", R"({"g": 0.8})", {{"g", "0.70"}}, {{"g", "0.50"}},
       std::nullopt, {"g"}},
      {"cadena con comillas escrita antes", "c.json", R"({"a": "1"})", {{"a", "2"}}, {{"a", R"("1")"}},
       "{\n  \"a\": 2\n}\n"},
      {"raíz arreglo", "c.json", "[1]", {{"a", "1"}, {"b", "2"}}, {}, std::nullopt, {}, {"a", "b"}},
      {"no objeto en el camino", "c.json", R"({"a": 5})", {{"a.b", "1"}}, {}, std::nullopt, {}, {"a.b"}},
      {"no objeto en el camino tras un respetado", "c.json", R"({"a": 5, "b": 1})", {{"a.b", "1"}, {"b", "2"}}, {},
       std::nullopt, {"b"}, {"a.b"}},
      // A value written for one key is lost with the file when another
      // key's path runs into it: neither counts as written.
      {"un valor y un camino que lo atraviesa", "c.json", R"({"a": 1})", {{"a", "2"}, {"a.x", "true"}},
       {{"a", "1"}}, std::nullopt, {}, {"a", "a.x"}},
      // A text that does not parse is skipped, as an unreadable file is.
      {"coma final", "c.json", R"({"a": 1,})", {{"a", "2"}}, {}, std::nullopt},
      {"comentario", "c.json", "{\"a\": 1} // x", {{"a", "2"}}, {}, std::nullopt},
      {"marca de orden", "c.json", "\xEF\xBB\xBF{\"a\": 1}", {{"a", "2"}}, {}, std::nullopt},
      {"vacío", "c.json", "", {{"a", "2"}}, {}, std::nullopt},
      {"falta el archivo", "c.json", std::nullopt, {{"a", "2"}}, {}, std::nullopt},
  });
}

// Runs the edit of one file again and again, writing each new text, as
// successive sync runs do: `previos` for the first, then what the state
// file records after it, the wanted values.
std::vector<ResultadoAjustes> corridas(const std::string& ruta, const std::string& texto,
                                      const std::map<std::string, std::string>& deseados,
                                      const std::map<std::string, std::string>& previos, int veces,
                                      std::string& final) {
  prueba::CarpetaTemporal juego;
  escribir_archivo(juego / ruta, texto);
  AjustesEfectivos a;
  a.deseados[ruta] = deseados;
  a.previos[ruta] = previos;
  std::vector<ResultadoAjustes> r;
  for (int i = 0; i < veces; ++i) {
    r.push_back(aplicar_ajustes_juego(juego.ruta(), a, unir_dentro));
    for (const auto& e : r.back().ediciones) escribir_archivo(juego / e.ruta, e.texto);
    a.previos[ruta] = deseados;
  }
  final = prueba::leer_archivo(juego / ruta);
  return r;
}

TEST(EditarAjustes, IniConClaveConSeccionYSinSeccionEnLaMismaLinea) {
  // "a.k" and a bare "k" land on one line: the sectioned key, the more
  // precise, has it; the bare key neither writes it nor reports it.
  struct Caso {
    const char* nombre;
    std::string texto;
    std::map<std::string, std::string> deseados;
    std::map<std::string, std::string> previos;
    std::string final;
  };
  const std::map<std::string, std::string> unos = {{"a.k", "1"}, {"k", "1"}, {"z.k", "1"}};
  const Caso casos[] = {
      {"línea existente", "[a]\nk=1\n", {{"a.k", "2"}, {"k", "3"}}, unos, "[a]\nk=2\n"},
      {"sección que va después de la clave sin sección", "[z]\nk=1\n", {{"k", "3"}, {"z.k", "2"}}, unos,
       "[z]\nk=2\n"},
      {"archivo vacío", "", {{"a.k", "2"}, {"k", "3"}}, {}, "[a]\n\tk = 2\n"},
      {"la clave sin sección que va al final cae en la sección", "[z]\nq=1\n", {{"k", "3"}, {"z.k", "2"}}, {},
       "[z]\nq=1\nk = 2\n"},
      // On separate lines each key keeps its own.
      {"líneas distintas", "k=1\n[a]\nk=1\n", {{"a.k", "2"}, {"k", "3"}}, unos, "k=3\n[a]\nk=2\n"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::string final;
    const auto r = corridas("v.ini", c.texto, c.deseados, c.previos, 3, final);
    EXPECT_EQ(final, c.final);
    // The same on every run: the second and third change and report nothing.
    EXPECT_TRUE(r[0].respetados.empty());
    EXPECT_EQ(r[1], ResultadoAjustes{});
    EXPECT_EQ(r[2], ResultadoAjustes{});
  }
}

TEST(EditarAjustes, LoEscritoNoVuelveComoDelJugador) {
  // Values whose written form differs from the preset's text.
  const std::pair<std::string, std::map<std::string, std::string>> casos[] = {
      {"c.json", {{"g", "0.50"}, {"e", "1e2"}, {"t", "\"x\""}}},
      {"v.ini", {{"a.k", " 8 "}, {"j", "9\t"}}},
      // A key and keys inside it: the inner ones are written into it.
      {"d.json", {{"e", "{}"}, {"e.b", "1"}}},
      {"n.json", {{"e", R"({"b": 5, "c": 2})"}, {"e.b", "1"}, {"f", "{}"}, {"f.g", "{}"}, {"f.g.h", "x"}}},
  };
  for (const auto& [ruta, deseados] : casos) {
    SCOPED_TRACE(ruta);
    std::string final;
    const auto r = corridas(ruta, ruta.ends_with(".json") ? "{}" : "", deseados, {}, 2, final);
    EXPECT_EQ(r[0].ediciones.size(), 1u);
    EXPECT_EQ(r[1], ResultadoAjustes{});
  }
}

// A preset that sets a JSON key and a key inside it ("e" = {} and "e.b" =
// 1): the file gets e holding b, and later runs take e as the program's
// own. What the player adds inside e is theirs, as a changed e.b is.
TEST(EditarAjustes, JsonConUnaClaveDentroDeOtra) {
  const std::map<std::string, std::string> deseados{{"e", "{}"}, {"e.b", "1"}};
  std::string final;
  const auto r = corridas("c.json", "{}", deseados, {}, 3, final);
  EXPECT_EQ(final, "{\n  \"e\": {\n    \"b\": 1\n  }\n}\n");
  EXPECT_TRUE(r[0].respetados.empty());
  EXPECT_EQ(r[1], ResultadoAjustes{});
  EXPECT_EQ(r[2], ResultadoAjustes{});

  // A key deeper inside makes the objects on its way.
  const std::map<std::string, std::string> hondos{{"e", "{}"}, {"e.a.b", "0"}};
  const auto h = corridas("c.json", "{}", hondos, {}, 3, final);
  EXPECT_EQ(final, "{\n  \"e\": {\n    \"a\": {\n      \"b\": 0\n    }\n  }\n}\n");
  EXPECT_TRUE(h[0].respetados.empty());
  EXPECT_EQ(h[1], ResultadoAjustes{});
  EXPECT_EQ(h[2], ResultadoAjustes{});

  // Keys that sort between a key and the keys inside it ("-" and "+" come
  // before "."): the inner keys are still the key's own.
  const std::string entres[] = {"e-x", "e+x"};
  for (const std::string& entre : entres) {
    SCOPED_TRACE(entre);
    const std::map<std::string, std::string> con_otra{{"e", "{}"}, {entre, "1"}, {"e.a", "0"}};
    const auto o = corridas("c.json", "{}", con_otra, {}, 3, final);
    EXPECT_EQ(final, "{\n  \"e\": {\n    \"a\": 0\n  },\n  \"" + entre + "\": 1\n}\n");
    EXPECT_TRUE(o[0].respetados.empty());
    EXPECT_EQ(o[1], ResultadoAjustes{});
    EXPECT_EQ(o[2], ResultadoAjustes{});

    // The next release's value of the key is written over the last one's.
    prueba::CarpetaTemporal juego;
    escribir_archivo(juego / "c.json", final);
    AjustesEfectivos a;
    a.previos["c.json"] = con_otra;
    a.deseados["c.json"] = {{"e", R"({"z": 2})"}, {entre, "1"}, {"e.a", "0"}};
    const ResultadoAjustes nueva = aplicar_ajustes_juego(juego.ruta(), a, unir_dentro);
    EXPECT_TRUE(nueva.respetados.empty());
    ASSERT_EQ(nueva.ediciones.size(), 1u);
    EXPECT_NE(nueva.ediciones[0].texto.find("\"e\": {\n    \"z\": 2\n  }"), std::string::npos)
        << nueva.ediciones[0].texto;
  }

  const std::pair<std::string, std::vector<std::string>> del_jugador[] = {
      {R"({"e": {"b": 1, "c": 7}})", {"e"}},
      {R"({"e": {"b": 3}})", {"e.b"}},
  };
  for (const auto& [texto, respetados] : del_jugador) {
    SCOPED_TRACE(texto);
    prueba::CarpetaTemporal juego;
    escribir_archivo(juego / "c.json", texto);
    AjustesEfectivos a;
    a.deseados["c.json"] = deseados;
    a.previos["c.json"] = deseados;
    ResultadoAjustes esperado;
    esperado.respetados = respetados;
    EXPECT_EQ(aplicar_ajustes_juego(juego.ruta(), a, unir_dentro), esperado);
  }
}

TEST(EditarAjustes, ArchivoRenovadoDesdeElPack) {
  // The run has just installed the pack's copy of each file; the copy it
  // replaced, if any, lies in the backup.
  struct Caso {
    const char* nombre;
    std::string ruta;
    std::string nuevo;                  // the pack's copy
    std::optional<std::string> antes;  // the replaced copy; none: a new file
    std::map<std::string, std::string> deseados;
    std::map<std::string, std::string> previos;
    std::optional<std::string> despues;
    std::vector<std::string> respetados = {};
  };
  const Caso casos[] = {
      {"el valor del pack no es del jugador", "options.txt", "fov:70\ngamma:1.0\n", std::nullopt,
       {{"gamma", "0.5"}}, {}, "fov:70\ngamma:0.5\n"},
      {"lo escrito antes se vuelve a escribir", "options.txt", "fov:70\n", "fov:90\ngamma:0.5\n",
       {{"gamma", "0.5"}}, {{"gamma", "0.5"}}, "fov:70\ngamma:0.5\n"},
      {"el valor del jugador pasa a la copia nueva", "options.txt", "fov:70\n", "fov:90\ngamma:0.8\n",
       {{"gamma", "0.5"}}, {{"gamma", "0.5"}}, "fov:70\ngamma:0.8\n", {"gamma"}},
      {"el valor del jugador ya en la copia nueva", "options.txt", "fov:70\ngamma:0.8\n", "gamma:0.8\n",
       {{"gamma", "0.5"}}, {{"gamma", "0.5"}}, std::nullopt, {"gamma"}},
      {"el valor del jugador en la última de dos líneas", "options.txt", "gamma:0.5\nfov:70\n",
       "gamma:0.5\nfov:90\ngamma:0.8\n", {{"gamma", "0.5"}}, {{"gamma", "0.5"}}, "gamma:0.8\nfov:70\n", {"gamma"}},
      {"JSON: el valor del jugador conserva su tipo", "c.json", R"({"a": 1, "b": 1})", R"({"a": "5", "b": 2})",
       {{"a", "7"}, {"b", "3"}}, {{"a", "7"}, {"b", "2"}}, "{\n  \"a\": \"5\",\n  \"b\": 3\n}\n", {"a"}},
      {"copia anterior que no se puede leer", "options.txt", "fov:70\n", "gamma:\xFF\n", {{"gamma", "0.5"}},
       {{"gamma", "0.4"}}, "fov:70\ngamma:0.5\n"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    prueba::CarpetaTemporal dir;
    escribir_archivo(dir / "juego" / c.ruta, c.nuevo);
    ArchivosRenovados renovados{{c.ruta, std::nullopt}};
    if (c.antes) {
      escribir_archivo(dir / "respaldo" / c.ruta, *c.antes);
      renovados[c.ruta] = dir / "respaldo" / c.ruta;
    }
    AjustesEfectivos a;
    a.deseados[c.ruta] = c.deseados;
    a.previos[c.ruta] = c.previos;
    const ResultadoAjustes r = aplicar_ajustes_juego(dir / "juego", a, unir_dentro, renovados);
    ResultadoAjustes esperado;
    if (c.despues) esperado.ediciones.push_back({c.ruta, *c.despues});
    esperado.respetados = c.respetados;
    EXPECT_EQ(r, esperado);
  }
}

// ---- Undoing option edits ----

// What an update wrote into a file it edited: only the keys it changed, with
// the values the presets gave.
TEST(DeshacerAjustes, ValoresEscritosSonLosQueCambio) {
  const std::map<std::string, std::string> deseados = {
      {"renderDistance", "10"}, {"fov", "70"}, {"gamma", "0.5"}, {"lang", "en_us"}};
  // fov was in place already, gamma is new, lang the player had set (left).
  EXPECT_EQ(valores_escritos("options.txt", "renderDistance:8\nfov:70\nlang:es_es\n",
                             "renderDistance:10\nfov:70\nlang:es_es\ngamma:0.5\n", deseados),
            (std::map<std::string, std::string>{{"gamma", "0.5"}, {"renderDistance", "10"}}));
  EXPECT_EQ(valores_escritos("config/a.json", R"({"a": {"x": 0.50}})", "{\n  \"a\": {\n    \"x\": 0.5\n  }\n}\n",
                             {{"a.x", "0.5"}}),
            (std::map<std::string, std::string>{}));
  EXPECT_EQ(valores_escritos("mods/a.jar", "x", "y", {{"k", "1"}}), (std::map<std::string, std::string>{}));
}

// The undo of an option edit, key by key: a value goes back only where the
// file still holds what the update wrote; everything else the game or the
// player changed since stays; a file nobody touched comes back whole. Every
// result, undone again, stays as it is (a retry after a cut).
TEST(DeshacerAjustes, SoloVuelveLoQueSigueComoLoEscribioLaActualizacion) {
  struct Caso {
    const char* nombre;
    const char* ruta;
    std::string antes;
    std::string ahora;
    std::map<std::string, std::string> escritos;
    std::string esperado;
  };
  const std::string juego_guardo =
      "version:3955\nfov:90\nkey_key.jump:key.keyboard.space\nlang:es_es\nrenderDistance:10\n"
      "soundCategory_master:0.4\n";
  const Caso casos[] = {
      {"nadie lo tocó", "options.txt", "renderDistance:8\nfov:70\n", "renderDistance:10\nfov:70\n",
       {{"renderDistance", "10"}}, "renderDistance:8\nfov:70\n"},
      {"el juego lo reescribió", "options.txt", "renderDistance:8\nfov:70\n", juego_guardo,
       {{"renderDistance", "10"}},
       "version:3955\nfov:90\nkey_key.jump:key.keyboard.space\nlang:es_es\nrenderDistance:8\n"
       "soundCategory_master:0.4\n"},
      {"el jugador puso su valor", "options.txt", "renderDistance:8\nfov:70\n",
       "fov:90\nlang:es_es\nrenderDistance:20\n", {{"renderDistance", "10"}},
       "fov:90\nlang:es_es\nrenderDistance:20\n"},
      {"una clave agregada se va", "options.txt", "fov:70\n", "fov:90\ngamma:0.6\nlang:es_es\n",
       {{"gamma", "0.6"}}, "fov:90\nlang:es_es\n"},
      {"una clave agregada que cambió se queda", "options.txt", "fov:70\n", "fov:90\ngamma:0.9\n",
       {{"gamma", "0.6"}}, "fov:90\ngamma:0.9\n"},
      {"una clave que el jugador quitó no vuelve", "options.txt", "renderDistance:8\nfov:70\n", "fov:90\n",
       {{"renderDistance", "10"}}, "fov:90\n"},
      {"finales de línea de Windows", "options.txt", "a:1\r\nb:2\r\n", "a:5\r\nb:3\r\n", {{"a", "5"}},
       "a:1\r\nb:3\r\n"},
      {"properties", "server.properties", "a=1\nb=2\n", "b=3\na=5\n", {{"a", "5"}}, "b=3\na=1\n"},
      {"ini", "config/vurmo.ini", "[video]\n\tdistancia = 8\n",
       "[video]\n\tdistancia = 10\n\tsombras = si\n\n[audio]\n\tvol = 5\n",
       {{"video.distancia", "10"}, {"audio.vol", "5"}}, "[video]\n\tdistancia = 8\n\tsombras = si\n"},
      {"ini, la sección nueva con algo del jugador se queda", "config/vurmo.ini", "[video]\n\tdistancia = 8\n",
       "[video]\n\tdistancia = 10\n\n[audio]\n\tvol = 5\n\tmusica = 2\n",
       {{"video.distancia", "10"}, {"audio.vol", "5"}}, "[video]\n\tdistancia = 8\n\n[audio]\n\tmusica = 2\n"},
      {"ini, nadie lo tocó", "config/vurmo.ini", "[video]\n\tdistancia = 8\n",
       "[video]\n\tdistancia = 10\n\n[audio]\n\tvol = 5\n", {{"video.distancia", "10"}, {"audio.vol", "5"}},
       "[video]\n\tdistancia = 8\n"},
      {"json", "config/a.json", R"({"b": 2, "a": {"x": 1}})",
       "{\n  \"a\": {\n    \"x\": 5\n  },\n  \"b\": 2,\n  \"c\": {\n    \"d\": true\n  },\n  \"z\": 1\n}\n",
       {{"a.x", "5"}, {"c.d", "true"}}, "{\n  \"a\": {\n    \"x\": 1\n  },\n  \"b\": 2,\n  \"z\": 1\n}\n"},
      {"json, nadie lo tocó", "config/a.json", R"({"b": 2, "a": {"x": 1}})",
       "{\n  \"a\": {\n    \"x\": 5\n  },\n  \"b\": 2\n}\n", {{"a.x", "5"}}, R"({"b": 2, "a": {"x": 1}})"},
      {"json que ya no se lee", "config/a.json", R"({"a": 1})", "{roto", {{"a", "5"}}, "{roto"},
      {"un archivo de otro tipo", "mods/a.jar", "A1", "A3", {{"k", "1"}}, "A3"},
      {"nada escrito", "options.txt", "fov:70\n", "fov:90\n", {}, "fov:90\n"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::string vuelto = revertir_ajustes(c.ruta, c.antes, c.ahora, c.escritos);
    EXPECT_EQ(vuelto, c.esperado);
    EXPECT_EQ(revertir_ajustes(c.ruta, c.antes, vuelto, c.escritos), vuelto);
  }
}

// The same with what the presets write: whatever the update made of a file,
// undone with what it reports as written, gives the file back whole.
TEST(DeshacerAjustes, LoQueEscribeUnaActualizacionVuelveEntero) {
  prueba::CarpetaTemporal dir;
  const std::map<std::string, std::string> antes = {
      {"options.txt", "fov:70\nrenderDistance:8\n"},
      {"config/vurmo.ini", "; comentario\n[video]\n  distancia =  8 ; lejos\n"},
      {"config/a.json", R"({"z": [1, 2], "a": {"x": "5"}})"},
  };
  for (const auto& [ruta, texto] : antes) escribir_archivo(dir / ruta, texto);
  AjustesEfectivos ajustes;
  ajustes.deseados = {{"options.txt", {{"renderDistance", "12"}, {"gamma", "0.5"}, {"fov", "70"}}},
                      {"config/vurmo.ini", {{"video.distancia", "10"}, {"audio.vol", "3"}, {"nuevo", "1"}}},
                      {"config/a.json", {{"a.x", "6"}, {"b.c.d", "si"}}}};
  const auto r = aplicar_ajustes_juego(dir.ruta(), ajustes, unir_dentro);
  ASSERT_EQ(r.ediciones.size(), 3u);
  for (const auto& e : r.ediciones) {
    SCOPED_TRACE(e.ruta);
    const auto escritos = valores_escritos(e.ruta, antes.at(e.ruta), e.texto, ajustes.deseados.at(e.ruta));
    EXPECT_FALSE(escritos.empty());
    EXPECT_FALSE(escritos.contains("fov"));
    EXPECT_EQ(revertir_ajustes(e.ruta, antes.at(e.ruta), e.texto, escritos), antes.at(e.ruta));
  }
}

TEST(EditarAjustes, JsonQueElLectorEstrictoNoAceptaNoSeToca) {
  using namespace std::string_literals;
  const auto anidado = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  probar({
      // Deeper than the record reader's 128 levels: not parsed, so neither
      // read nor rewritten (and the stack is never at risk).
      {"cien mil niveles", "config/c.json", "{\"a\": " + anidado(100000) + "}", {{"a", "1"}, {"b", "2"}},
       {{"a", "1"}}, std::nullopt},
      {"doscientos niveles", "config/c.json", "{\"a\": " + anidado(200) + "}", {{"b", "2"}}, {}, std::nullopt},
      // The file is read as a whole byte string: what follows a NUL counts.
      {"NUL y más texto", "config/c.json", "{\"a\": 1}\0basura"s, {{"b", "2"}}, {}, std::nullopt},
      {"NUL al final", "config/c.json", "{\"a\": 1}\0"s, {{"b", "2"}}, {}, std::nullopt},
      // A wanted value too deep to be a JSON value is written as a text.
      {"valor deseado demasiado anidado", "config/c.json", "{}", {{"a", anidado(100000)}}, {},
       "{\n  \"a\": \"" + anidado(100000) + "\"\n}\n"},
  });
}

TEST(EditarAjustes, VariosArchivosEnOrdenYRutasRechazadas) {
  prueba::CarpetaTemporal dir;
  const fs::path juego = dir / "juego";
  escribir_archivo(juego / "b.txt", "fov:80\n");
  escribir_archivo(juego / "a.ini", "fov=70\n");
  escribir_archivo(juego / "c.txt", "x:1\n");
  escribir_archivo(dir / "fuera.txt", "x:1\n");
  AjustesEfectivos a;
  a.deseados = {{"c.txt", {{"x", "2"}}},
                {"b.txt", {{"fov", "90"}, {"gamma", "1"}}},
                {"a.ini", {{"fov", "90"}}},
                {"../fuera.txt", {{"x", "2"}}}};
  a.previos = {{"c.txt", {{"x", "1"}}}, {"../fuera.txt", {{"x", "1"}}}};

  const ResultadoAjustes r = aplicar_ajustes_juego(juego, a, unir_dentro);
  const std::vector<EdicionArchivo> ediciones = {{"b.txt", "fov:80\ngamma:1\n"}, {"c.txt", "x:2\n"}};
  EXPECT_EQ(r.ediciones, ediciones);
  EXPECT_EQ(r.respetados, (std::vector<std::string>{"fov", "fov"}));
}

TEST(EditarAjustes, IniPresenteQueNoSePuedeLeerSeSalta) {
  // It exists (its metadata reads) but cannot be read as a file.
  prueba::CarpetaTemporal juego;
  fs::create_directories(juego / "a.ini");
  // A link that leads nowhere (the player's, to a drive not mounted) is
  // there all the same: never taken for a missing file and written over.
  fs::create_symlink("/nada/vurmo.ini", juego / "b.ini");
  AjustesEfectivos a;
  a.deseados = {{"a.ini", {{"a.y", "1"}}}, {"b.ini", {{"a.y", "1"}}}};
  EXPECT_EQ(aplicar_ajustes_juego(juego.ruta(), a, unir_dentro), ResultadoAjustes{});
}

}  // namespace
}  // namespace vurmo

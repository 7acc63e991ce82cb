#include "instalador/estado.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/json_estricto.h"
#include "instalador/respaldos.h"
#include "soporte/arbol.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/usuario_comun.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::leer_archivo;

class ArchivoEstado : public ::testing::Test {
 protected:
  fs::path archivo() const { return ruta_estado(juego_.ruta()); }

  CarpetaTemporal juego_;
};

TEST_F(ArchivoEstado, EstadoVacioExacto) {
  // No ".vurmosync" folder yet: writing creates it.
  ASSERT_TRUE(escribir_estado(archivo(), Estado{}).ok());
  EXPECT_EQ(leer_archivo(archivo()),
            "{\n"
            "  \"perfil\": \"\",\n"
            "  \"version\": null,\n"
            "  \"archivos\": {},\n"
            "  \"variante\": null,\n"
            "  \"ajustes\": {}\n"
            "}");
  EXPECT_FALSE(fs::exists(juego_ / ".vurmosync/estado.tmp"));
  EXPECT_EQ(leer_estado(juego_.ruta()), Estado{});
}

TEST_F(ArchivoEstado, BytesExactosYLecturaDeVuelta) {
  Estado e;
  e.perfil = "ñandú \"survival\"";
  e.version = "1.2\n3";
  // Added out of order: written by the bytes of the keys, so upper case and
  // then non-ASCII after lower case.
  e.archivos["mods/b.jar"] = "sha1:bb";
  e.archivos["mods/ñ.jar"] = "sha512:ee";
  e.archivos["Mods/A.jar"] = "sha256:aa";
  e.archivos["mods/a.jar"] = "sha1:cc";
  e.variante = "alto";
  e.ajustes["options.txt"]["renderDistance"] = "12";
  e.ajustes["options.txt"]["gamma"] = "0.5";
  e.ajustes["config/iris.properties"]["enableShaders"] = "true";
  ASSERT_TRUE(escribir_estado(archivo(), e).ok());
  EXPECT_EQ(leer_archivo(archivo()),
            "{\n"
            "  \"perfil\": \"ñandú \\\"survival\\\"\",\n"
            "  \"version\": \"1.2\\n3\",\n"
            "  \"archivos\": {\n"
            "    \"Mods/A.jar\": \"sha256:aa\",\n"
            "    \"mods/a.jar\": \"sha1:cc\",\n"
            "    \"mods/b.jar\": \"sha1:bb\",\n"
            "    \"mods/ñ.jar\": \"sha512:ee\"\n"
            "  },\n"
            "  \"variante\": \"alto\",\n"
            "  \"ajustes\": {\n"
            "    \"config/iris.properties\": {\n"
            "      \"enableShaders\": \"true\"\n"
            "    },\n"
            "    \"options.txt\": {\n"
            "      \"gamma\": \"0.5\",\n"
            "      \"renderDistance\": \"12\"\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(leer_estado(juego_.ruta()), e);

  // Writing again replaces the file whole.
  e.archivos.clear();
  ASSERT_TRUE(escribir_estado(archivo(), e).ok());
  EXPECT_EQ(leer_estado(juego_.ruta()), e);
}

TEST_F(ArchivoEstado, TextosQueSeEscapanExactos) {
  Estado e;
  e.perfil = "p";
  e.archivos["a\"b\\c/d.jar"] = "sha1:\x01\t\x7f";
  e.archivos["\x1f.jar"] = "sha1:x";
  e.ajustes["vacío.txt"] = {};
  e.ajustes["o.txt"]["k\n"] = "\"";
  ASSERT_TRUE(escribir_estado(archivo(), e).ok());
  EXPECT_EQ(leer_archivo(archivo()),
            "{\n"
            "  \"perfil\": \"p\",\n"
            "  \"version\": null,\n"
            "  \"archivos\": {\n"
            "    \"\\u001f.jar\": \"sha1:x\",\n"
            "    \"a\\\"b\\\\c/d.jar\": \"sha1:\\u0001\\t\x7f\"\n"
            "  },\n"
            "  \"variante\": null,\n"
            "  \"ajustes\": {\n"
            "    \"o.txt\": {\n"
            "      \"k\\n\": \"\\\"\"\n"
            "    },\n"
            "    \"vacío.txt\": {}\n"
            "  }\n"
            "}");
  EXPECT_EQ(leer_estado(juego_.ruta()), e);
}

// Thousands of entries, added in no order: the same layout, by the bytes of
// the keys, as a handful.
TEST_F(ArchivoEstado, MuchosArchivosExactos) {
  std::vector<std::string> rutas;
  for (const char* carpeta : {"mods", "Mods", "config", "ñ", "shaderpacks"})
    for (int i = 0; i < 1000; ++i) rutas.push_back(std::string(carpeta) + "/f" + std::to_string(i * 7919 % 1000) + ".jar");
  std::mt19937 azar(7);
  std::shuffle(rutas.begin(), rutas.end(), azar);
  Estado e{.perfil = "p", .version = "2"};
  for (const auto& r : rutas) e.archivos[r] = "sha512:" + std::to_string(r.size());
  e.ajustes["options.txt"]["gamma"] = "1";

  std::sort(rutas.begin(), rutas.end());
  std::string esperado = "{\n  \"perfil\": \"p\",\n  \"version\": \"2\",\n  \"archivos\": {\n";
  for (std::size_t i = 0; i < rutas.size(); ++i)
    esperado += "    \"" + rutas[i] + "\": \"sha512:" + std::to_string(rutas[i].size()) + "\"" +
                (i + 1 < rutas.size() ? ",\n" : "\n");
  esperado += "  },\n  \"variante\": null,\n  \"ajustes\": {\n    \"options.txt\": {\n      \"gamma\": \"1\"\n    }\n  }\n}";

  ASSERT_TRUE(escribir_estado(archivo(), e).ok());
  EXPECT_EQ(leer_archivo(archivo()), esperado);
  EXPECT_EQ(leer_estado(juego_.ruta()), e);
}

// The members beyond the first five come after them, each only when it has
// a value; a state file of an earlier release, without them, reads as none.
TEST_F(ArchivoEstado, MiembrosOpcionalesAlFinal) {
  const std::string comun =
      "{\n"
      "  \"perfil\": \"p\",\n"
      "  \"version\": null,\n"
      "  \"archivos\": {\n"
      "    \"options.txt\": \"sha1:aa\"\n"
      "  },\n"
      "  \"variante\": null,\n"
      "  \"ajustes\": {},\n"
      "  \"editados\": {\n"
      "    \"options.txt\": \"sha1:bb\"\n"
      "  }";
  const std::vector<PaqueteDeshecho> deshechos = {
      {.version = "2", .variante = "alto", .archivos = "sha256:ab", .ajustes = "sha256:ef"},
      {.archivos = "sha256:cd"}};
  struct Caso {
    std::optional<std::string> operacion;
    std::vector<PaqueteDeshecho> deshechos;
    std::string final;
  } casos[] = {
      {std::nullopt, {}, "\n}"},
      {"0f1e2d", {}, ",\n  \"operacion\": \"0f1e2d\"\n}"},
      {"0f1e2d", deshechos,
       ",\n  \"operacion\": \"0f1e2d\",\n"
       "  \"deshechos\": [\n"
       "    {\n"
       "      \"version\": \"2\",\n"
       "      \"variante\": \"alto\",\n"
       "      \"archivos\": \"sha256:ab\",\n"
       "      \"ajustes\": \"sha256:ef\"\n"
       "    },\n"
       "    {\n"
       "      \"version\": null,\n"
       "      \"variante\": null,\n"
       "      \"archivos\": \"sha256:cd\"\n"
       "    }\n"
       "  ]\n}"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.operacion.value_or("sin operacion") + ", " + std::to_string(c.deshechos.size()) + " deshechos");
    Estado e{.perfil = "p", .archivos = {{"options.txt", "sha1:aa"}}, .operacion = c.operacion,
             .deshechos = c.deshechos};
    e.editados["options.txt"] = "sha1:bb";
    ASSERT_TRUE(escribir_estado(archivo(), e).ok());
    EXPECT_EQ(leer_archivo(archivo()), comun + c.final);
    EXPECT_EQ(leer_estado(juego_.ruta()), e);
  }
  escribir_archivo(archivo(), R"({"perfil": "p", "archivos": {"options.txt": "sha1:aa"}})");
  const Estado anterior = leer_estado(juego_.ruta());
  EXPECT_TRUE(anterior.editados.empty());
  EXPECT_EQ(anterior.operacion, std::nullopt);
  EXPECT_TRUE(anterior.deshechos.empty());
}

// What an undo records of the pack it goes back from, and which pack an
// automatic update then leaves alone: the same version, variant, files and
// option values, whatever else the states say.
TEST(PaquetesDeshechos, LoQueSeDeshizoYLoQueSeDejaEstar) {
  const Estado v1{.perfil = "p", .version = "1", .archivos = {{"mods/a.jar", "sha1:a1"}}, .variante = "alto"};
  const Estado v2{.perfil = "p", .version = "2", .archivos = {{"mods/a.jar", "sha1:a2"}}, .variante = "alto"};
  const Estado v3{.perfil = "p", .version = "3", .archivos = {{"mods/a.jar", "sha1:a3"}}, .variante = "alto"};
  const auto con = [](Estado e, std::vector<PaqueteDeshecho> d) {
    e.deshechos = std::move(d);
    return e;
  };

  // Going back from v2 names v2; going back again from there names both,
  // the newest last; the earlier state's own list is the one of back then.
  EXPECT_EQ(con_deshecho(v1, v2), con(v1, {paquete_de(v2)}));
  EXPECT_EQ(con_deshecho(con(v1, {paquete_de(v3)}), con(v2, {paquete_de(v3)})),
            con(v1, {paquete_de(v3), paquete_de(v2)}));
  EXPECT_EQ(con_deshecho(con(v1, {paquete_de(v2)}), v3), con(v1, {paquete_de(v3)}));
  // Named once however often; nothing named when nothing was in place, or
  // when the state goes back to its own pack.
  EXPECT_EQ(con_deshecho(v1, con(v2, {paquete_de(v2)})), con(v1, {paquete_de(v2)}));
  EXPECT_EQ(con_deshecho(v1, Estado{.perfil = "p", .version = "9"}), v1);
  Estado v1_otra_vez = con(v1, {paquete_de(v3)});
  v1_otra_vez.operacion = "0f1e2d";
  EXPECT_EQ(con_deshecho(v1, v1_otra_vez), con(v1, {paquete_de(v3)}));
  // The same files with other option values: an update of the presets
  // alone, which is named like any other.
  Estado v1_otras_opciones = v1;
  v1_otras_opciones.ajustes["options.txt"]["gamma"] = "1";
  EXPECT_EQ(con_deshecho(v1, v1_otras_opciones), con(v1, {paquete_de(v1_otras_opciones)}));

  const Estado leido = con(v1, {paquete_de(v3), paquete_de(v2)});
  struct Caso {
    const char* nombre;
    Estado nuevo;
    bool deshecho;
  };
  const auto cambiado = [](Estado e, const std::function<void(Estado&)>& f) {
    f(e);
    return e;
  };
  const Caso casos[] = {
      {"v2", v2, true},
      {"v3", v3, true},
      {"v2 con sus ediciones y su identificador",
       cambiado(v2,
                [](Estado& e) {
                  e.editados["mods/a.jar"] = "sha1:ed";
                  e.operacion = "0f1e2d";
                }),
       true},
      {"v2 con otras opciones", cambiado(v2, [](Estado& e) { e.ajustes["options.txt"]["gamma"] = "1"; }),
       false},
      {"el que está", v1, false},
      {"el que está con otras opciones",
       cambiado(v1, [](Estado& e) { e.ajustes["options.txt"]["gamma"] = "1"; }), false},
      {"otra versión con los mismos archivos", cambiado(v2, [](Estado& e) { e.version = "2.1"; }), false},
      {"sin versión", cambiado(v2, [](Estado& e) { e.version.reset(); }), false},
      {"otra variante", cambiado(v2, [](Estado& e) { e.variante = "bajo"; }), false},
      {"sin variante", cambiado(v2, [](Estado& e) { e.variante.reset(); }), false},
      {"otro digesto", cambiado(v2, [](Estado& e) { e.archivos["mods/a.jar"] = "sha1:a9"; }), false},
      {"otra ruta", cambiado(v2, [](Estado& e) { e.archivos = {{"mods/b.jar", "sha1:a2"}}; }), false},
      {"un archivo más", cambiado(v2, [](Estado& e) { e.archivos["mods/b.jar"] = "sha1:b"; }), false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(deshecho_por_el_jugador(leido, c.nuevo), c.deshecho);
    EXPECT_FALSE(deshecho_por_el_jugador(con(v1, {}), c.nuevo));
  }
  // A path and a digest never run into each other, nor a key and a value.
  EXPECT_NE(paquete_de(Estado{.archivos = {{"a", "b:c"}}}), paquete_de(Estado{.archivos = {{"a\":\"b", "c"}}}));
  EXPECT_NE(paquete_de(Estado{.ajustes = {{"o", {{"a", "b:c"}}}}}),
            paquete_de(Estado{.ajustes = {{"o", {{"a\":\"b", "c"}}}}}));
  EXPECT_NE(paquete_de(Estado{.ajustes = {{"o", {{"a", "b"}}}}}),
            paquete_de(Estado{.ajustes = {{"o/a", {{"", "b"}}}}}));

  // An entry an earlier release wrote names no option values: it holds its
  // version, variant and files back whatever options come with them, as it
  // did then; a backup record of that release names its pack the same way,
  // and such a pack counts as the state's own, or as one listed, wherever
  // version, variant and files agree.
  // The files' digest is the one those releases wrote, so their entries
  // still name the packs they named.
  EXPECT_EQ(
      paquete_de(Estado{.archivos = {{"a", "b"}}, .ajustes = {{"o", {{"k", "v"}}}}}),
      (PaqueteDeshecho{.archivos = "sha256:db4a7ecb114bc66c623a06c4ff6fe8daa2f49cc270ebbf7a1f81e22ab061c837",
                       .ajustes = "sha256:4a3d1eecc45b6289c20713c4a22bfaf42e305390f6d438876200df8058353ea0"}));
  const auto sin_opciones = [](PaqueteDeshecho p) {
    p.ajustes.reset();
    return p;
  };
  const Estado v2_opciones = cambiado(v2, [](Estado& e) { e.ajustes["options.txt"]["gamma"] = "1"; });
  const Estado leido_antes = con(v1, {sin_opciones(paquete_de(v2))});
  EXPECT_TRUE(deshecho_por_el_jugador(leido_antes, v2));
  EXPECT_TRUE(deshecho_por_el_jugador(leido_antes, v2_opciones));
  EXPECT_FALSE(deshecho_por_el_jugador(leido_antes, v3));
  EXPECT_EQ(con_paquete_deshecho(leido_antes, paquete_de(v2_opciones)), leido_antes);
  EXPECT_EQ(con_paquete_deshecho(v1, sin_opciones(paquete_de(v1_otras_opciones))), v1);
  EXPECT_EQ(con_paquete_deshecho(con(v1, {paquete_de(v2)}), sin_opciones(paquete_de(v2_opciones))),
            con(v1, {paquete_de(v2)}));
  EXPECT_EQ(con_paquete_deshecho(v1, sin_opciones(paquete_de(v2))), con(v1, {sin_opciones(paquete_de(v2))}));

  // Written with the state and read back, and in the backup record's
  // earlier state as well.
  CarpetaTemporal juego;
  ASSERT_TRUE(escribir_estado(ruta_estado(juego.ruta()), leido).ok());
  EXPECT_EQ(leer_estado(juego.ruta()), leido);
  const Respaldo r{.fecha = "20260101-000000", .estadoAnterior = leido};
  ASSERT_TRUE(escribir_respaldo(juego / "r/respaldo.json", r).ok());
  const auto releido = leer_respaldo(juego / "r");
  ASSERT_TRUE(releido.ok()) << releido.fallo();
  EXPECT_EQ(*releido, r);
}

TEST_F(ArchivoEstado, TablaDeLectura) {
  const Estado minimo{.perfil = "p", .archivos = {{"a", "sha1:x"}}};
  struct Caso {
    const char* texto;
    Estado esperado;  // the empty state for every damaged file
  } casos[] = {
      {"", {}},
      {"   \n", {}},
      {"null", {}},
      {"\"estado\"", {}},
      {"[\"p\", null, {}]", {}},
      {"{\"archivos\": {}}", {}},
      {"{\"perfil\": \"p\"}", {}},
      {"{\"perfil\": \"p\", \"perfil\": \"q\", \"archivos\": {}}", {}},
      {"{\"perfil\": \"p\", \"archivos\": {}, \"version\": 3}", {}},
      {"{\"perfil\": \"p\", \"archivos\": {\"a\": 1}}", {}},
      {"{\"perfil\": \"p\", \"archivos\": {}, \"ajustes\": {\"o\": {\"k\": 1}}}", {}},
      {"{\"perfil\": \"p\", \"archivos\": {}, \"operacion\": 7}", {}},
      {"{\"perfil\": \"p\", \"archivos\": {}, \"deshechos\": [{\"version\": \"1\"}]}", {}},
      {"{\"perfil\": \"p\", \"archivos\": {}, \"deshechos\": {}}", {}},
      {"{\"perfil\": \"p\", \"archivos\": {}} {}", {}},
      {"{\"perfil\": \"p\", \"archivos\": {}} x", {}},
      {"{\"perfil\": \"p\", \"archivos\": {}", {}},
      // Valid ones.
      {"{\"perfil\": \"p\", \"archivos\": {\"a\": \"sha1:x\"}}", minimo},
      {" \t\r\n{\"archivos\": {\"a\": \"sha1:x\"}, \"perfil\": \"p\", \"otro\": [1, {\"x\": null}]} \n", minimo},
      {"{\"perfil\": \"p\", \"version\": null, \"variante\": null, \"archivos\": {\"a\": \"sha1:x\"}}", minimo},
      {"{\"perfil\": \"p\", \"archivos\": {\"a\": \"sha1:y\", \"a\": \"sha1:x\"}}", minimo},
      {"{\"perfil\": \"p\", \"archivos\": {}, \"version\": \"v\", \"variante\": \"bajo\","
       " \"ajustes\": {\"o.txt\": {\"k\": \"1\", \"k\": \"2\"}}}",
       {.perfil = "p", .version = "v", .variante = "bajo", .ajustes = {{"o.txt", {{"k", "2"}}}}}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string("texto: ") + c.texto);
    escribir_archivo(archivo(), c.texto);
    EXPECT_EQ(leer_estado(juego_.ruta()), c.esperado);
  }
}

TEST_F(ArchivoEstado, SinArchivoOIlegibleDaElEstadoVacio) {
  EXPECT_EQ(leer_estado(juego_ / "no-existe"), Estado{});
  EXPECT_EQ(leer_estado(juego_.ruta()), Estado{});
  fs::create_directories(archivo());  // a folder in its place
  EXPECT_EQ(leer_estado(juego_.ruta()), Estado{});
}

// For decisions, a state that is there but cannot be read (a link that
// leads nowhere included), or whose place cannot be looked at, fails naming
// what stops it; one that is not there,
// is damaged or has a folder in its place is the empty state, as it is for
// what is shown. Run as a user without privileges, whom modes stop.
TEST_F(ArchivoEstado, LoQueNoSePuedeLeerNoEsElEstadoVacio) {
  const Estado guardado{.perfil = "p", .archivos = {{"mods/a.jar", "sha1:aa"}}};
  const struct Caso {
    const char* nombre;
    std::function<void(const fs::path& juego)> poner;
    const char* lugar;  // below the game folder; "" for the empty state
    int error;
  } casos[] = {
      {"sin archivo", [](const fs::path&) {}, "", 0},
      {"sin la carpeta .vurmosync", [](const fs::path& j) { fs::remove_all(j / ".vurmosync"); }, "", 0},
      {"dañado", [](const fs::path& j) { escribir_archivo(ruta_estado(j), "{\"perfil\""); }, "", 0},
      {"una carpeta en su lugar", [](const fs::path& j) { fs::create_directory(ruta_estado(j)); }, "", 0},
      // The state is wherever the link led (a drive that is away).
      {"un enlace roto en su lugar",
       [](const fs::path& j) { fs::create_symlink("no-existe", ruta_estado(j)); }, ".vurmosync/estado.json",
       ENOENT},
      {"un bucle de enlaces",
       [](const fs::path& j) { fs::create_symlink("estado.json", ruta_estado(j)); }, ".vurmosync/estado.json",
       ELOOP},
      {"sin permiso de lectura",
       [&](const fs::path& j) {
         ASSERT_TRUE(escribir_estado(ruta_estado(j), guardado).ok());
         fs::permissions(ruta_estado(j), fs::perms::none);
       },
       ".vurmosync/estado.json", EACCES},
      {"una carpeta .vurmosync en la que no se puede entrar",
       [&](const fs::path& j) {
         ASSERT_TRUE(escribir_estado(ruta_estado(j), guardado).ok());
         fs::permissions(j / ".vurmosync", fs::perms::none);
       },
       ".vurmosync", EACCES},
      {".vurmosync enlazada a una unidad que no está",
       [](const fs::path& j) {
         fs::remove_all(j / ".vurmosync");
         fs::create_directory_symlink(j / "unidad", j / ".vurmosync");
       },
       ".vurmosync", ENOENT},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    CarpetaTemporal juego;
    fs::create_directories(juego / ".vurmosync");
    prueba::entregar_al_usuario_comun(juego.ruta());
    c.poner(juego.ruta());
    const auto hecho = prueba::como_usuario_comun([&] {
      const auto r = cargar_estado(juego.ruta());
      const std::string visto = leer_estado(juego.ruta()) == Estado{} ? "vacío" : "otro";
      if (r) return visto + (*r == Estado{} ? " vacío" : " otro");
      return visto + " " + r.fallo().texto() + " en " + r.fallo().lugar().value_or("?").string();
    });
    std::error_code ec;
    fs::permissions(juego / ".vurmosync", fs::perms(0755), ec);
    if (!hecho) GTEST_SKIP() << prueba::kSinUsuarioComun;
    const std::string lugar = c.lugar;
    const std::string fallo = Fallo::archivos(c.error).texto() + " en " + (juego / lugar).string();
    EXPECT_EQ(*hecho, lugar.empty() ? "vacío vacío" : "vacío " + fallo);
  }
}

TEST_F(ArchivoEstado, CarpetaTmpEnMedioFallaYConservaElArchivo) {
  const Estado viejo{.perfil = "viejo", .archivos = {{"mods/a.jar", "sha1:aa"}}};
  ASSERT_TRUE(escribir_estado(archivo(), viejo).ok());
  const std::string bytes = leer_archivo(archivo());
  fs::create_directories(juego_ / ".vurmosync/estado.tmp/dentro");

  const auto r = escribir_estado(archivo(), Estado{.perfil = "nuevo"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Archivos);
  EXPECT_EQ(leer_archivo(archivo()), bytes);
  EXPECT_EQ(leer_estado(juego_.ruta()), viejo);
}

TEST_F(ArchivoEstado, TextoQueNoEsUtf8FallaConFormatoSinTocarNada) {
  const Estado viejo{.perfil = "viejo"};
  ASSERT_TRUE(escribir_estado(archivo(), viejo).ok());
  const auto r = escribir_estado(archivo(), Estado{.perfil = "p", .archivos = {{"mods/\xFF.jar", "sha1:aa"}}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Formato);
  EXPECT_EQ(leer_estado(juego_.ruta()), viejo);
  EXPECT_FALSE(fs::exists(juego_ / ".vurmosync/estado.tmp"));
}

TEST_F(ArchivoEstado, UnArchivoEnLugarDeLaCarpetaFallaConArchivos) {
  escribir_archivo(juego_ / ".vurmosync", "no soy una carpeta");
  const auto r = escribir_estado(archivo(), Estado{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Archivos);
}

TEST_F(ArchivoEstado, UnEnlaceEnSuLugarSeReemplazaSinSeguirlo) {
  // A link standing where the state file or a backup record goes: the record
  // takes its place, and nothing outside the game folder is written.
  struct Caso {
    const char* nombre;
    std::string apunta;  // relative to the test folder
  };
  const Caso casos[] = {
      {"a una carpeta que no existe", "no-existe/estado.json"},
      {"a una carpeta fuera de la carpeta del juego", "fuera/estado.json"},
      {"a un archivo fuera de la carpeta del juego", "fuera/del-jugador.txt"},
  };
  const Estado estado{.perfil = "survival", .archivos = {{"mods/a.jar", "sha1:aa"}}};
  const Respaldo respaldo{.fecha = "20260101-000000", .estadoAnterior = estado, .orden = 3};
  for (const Caso& c : casos) {
    for (const bool es_respaldo : {false, true}) {
      SCOPED_TRACE(std::string(c.nombre) + (es_respaldo ? ", registro de respaldo" : ", estado"));
      CarpetaTemporal t;
      const fs::path juego = t / "juego";
      escribir_archivo(t / "fuera/del-jugador.txt", "mío");
      const fs::path archivo =
          es_respaldo ? carpeta_respaldos(juego) / respaldo.fecha / "respaldo.json" : ruta_estado(juego);
      fs::create_directories(archivo.parent_path());
      fs::create_symlink(t / c.apunta, archivo);

      const auto r = es_respaldo ? escribir_respaldo(archivo, respaldo) : escribir_estado(archivo, estado);
      EXPECT_TRUE(r.ok()) << r.fallo();
      if (fs::is_regular_file(fs::symlink_status(archivo))) {
        if (es_respaldo) {
          const auto leido = json::leer_como<Respaldo>(leer_archivo(archivo));
          EXPECT_TRUE(leido.ok() && *leido == respaldo);
        } else {
          EXPECT_EQ(leer_estado(juego), estado);
        }
      } else {
        ADD_FAILURE() << "no es un archivo: " << archivo;
      }
      EXPECT_EQ(prueba::leer_arbol(t / "fuera"), (std::map<std::string, std::string>{{"del-jugador.txt", "mío"}}));
      EXPECT_FALSE(fs::exists(t / "no-existe"));
    }
  }
}

}  // namespace
}  // namespace vurmo

/*
 * Tests the launcher helpers of the installer. They cover the checks on version ids and server
 * addresses, the choice of the launcher version for a profile, and the check that a version's
 * document exists. They also cover writing the direct-entry version (a JSON document plus an empty
 * jar) and installing Fabric from a metadata service run on a loopback test server. The
 * `VersionDirecta` and `Fabric` fixtures each own a temporary game folder, and `Fabric` also owns
 * the server and an HTTP client. Each test calls one helper, then checks the files left behind and
 * the request counters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "instalador/launcher.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/limite_tamano.h"
#include "soporte/servidor_prueba.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::string_literals;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using prueba::LimiteDeTamano;
using prueba::ServidorPrueba;

TEST(IdVersionValido, Tabla) {
  // Accepted ids are 1 to 99 bytes of ASCII letters, digits and `_+.-`. A lone "." passes but any
  // ".." is refused, so the dots are not the problem, only two in a row. The `s` suffix on "a\0b"
  // keeps the NUL inside the string, so the check sees three bytes instead of just "a".
  const std::pair<std::string, bool> casos[] = {
      {"fabric-loader-0.16.10-1.21.4", true},
      {"vurmosync-survival-directo", true},
      {"a", true},
      {"A_b+c.d-9", true},
      {std::string(99, 'x'), true},
      {std::string(100, 'x'), false},
      {"", false},
      {"a..b", false},
      {"..", false},
      {".", true},
      {"fabric-loader-0.16 10-1.21.4", false},
      {"fabric-loader-0.16/10-1.21.4", false},
      {"a\\b", false},
      {"a:b", false},
      {"a\0b"s, false},
      {"ñ", false},
      {"a\nb", false},
      // An 81-byte profile id gives a 99-byte direct-entry id, 82 bytes one too many.
      {id_directo(std::string(81, 'p')), true},
      {id_directo(std::string(82, 'p')), false},
  };
  for (const auto& [id, valido] : casos) {
    // Names the failing row in the test output, since the table has many entries.
    SCOPED_TRACE(id);
    EXPECT_EQ(id_version_valido(id), valido);
  }
}

TEST(DireccionServidorValida, Tabla) {
  // Addresses of up to 255 bytes pass, with or without a port, including a bracketed IPv6 host. A
  // path, a space, a newline, non-ASCII text, ';' or '@' is refused.
  const std::pair<std::string, bool> casos[] = {
      {"mc.example.org", true},      {"mc.example.org:25565", true},   {"192.168.1.20:25565", true},
      {"[2001:db8::1]:25565", true}, {"servidor_viejo-2.local", true}, {"A", true},
      {std::string(255, 'a'), true}, {std::string(256, 'a'), false},   {"", false},
      {"mc.example.org/x", false},   {"mc example.org", false},        {"mc.example.org\n", false},
      {"ñandú.example", false},      {"mc.example.org;rm", false},     {"user@mc.example.org", false},
  };
  for (const auto& [direccion, valida] : casos) {
    SCOPED_TRACE(direccion);
    EXPECT_EQ(direccion_servidor_valida(direccion), valida);
  }
}

// The profile id "survival" gives the direct-entry id "vurmosync-survival-directo". The loader
// version 0.16.10 and game 1.21.4 give "fabric-loader-0.16.10-1.21.4".
PerfilLocal perfil(std::optional<ServidorMc> servidor) {
  PerfilLocal p;
  p.perfil.id = "survival";
  p.perfil.minecraft = "1.21.4";
  p.perfil.loader = {"fabric", "0.16.10"};
  p.perfil.servidor = std::move(servidor);
  return p;
}

TEST(EntradaDirecta, ActivaPorDefectoParaPerfilesConServidor) {
  const auto con = perfil(ServidorMc{"Vurmo", "mc.example.org"});
  const auto sin = perfil(std::nullopt);
  Ajustes ajustes;
  // With default settings, direct entry depends only on whether the profile has a server.
  EXPECT_TRUE(entrada_directa_activa(con, ajustes));
  EXPECT_FALSE(entrada_directa_activa(sin, ajustes));
  EXPECT_EQ(version_launcher(con, ajustes), "vurmosync-survival-directo");
  EXPECT_EQ(version_launcher(sin, ajustes), "fabric-loader-0.16.10-1.21.4");

  // A key for another profile is ignored; only the profile's own id is looked up.
  ajustes.entrarDirecto["otro"] = false;
  EXPECT_TRUE(entrada_directa_activa(con, ajustes));
  ajustes.entrarDirecto["survival"] = false;
  // An explicit false turns direct entry off, and the launcher version falls back to the loader
  // id.
  EXPECT_FALSE(entrada_directa_activa(con, ajustes));
  EXPECT_EQ(version_launcher(con, ajustes), "fabric-loader-0.16.10-1.21.4");
  ajustes.entrarDirecto["survival"] = true;
  EXPECT_TRUE(entrada_directa_activa(con, ajustes));
  // An explicit true cannot turn direct entry on for a profile with no server.
  EXPECT_FALSE(entrada_directa_activa(sin, ajustes));
  EXPECT_EQ(version_launcher(sin, ajustes), "fabric-loader-0.16.10-1.21.4");

  // The loader kind is not looked at.
  auto forge = sin;
  forge.perfil.loader = {"forge", "52.0.1"};
  EXPECT_EQ(version_launcher(forge, ajustes), "fabric-loader-52.0.1-1.21.4");
}

TEST(ExisteVersion, SoloElDocumento) {
  // Only the file versions/<id>/<id>.json counts. A jar alone is not enough, and the document's
  // content is not parsed.
  CarpetaTemporal mc;
  EXPECT_FALSE(existe_version(mc.ruta(), "v1"));
  fs::create_directories(mc / "versions/v1");
  escribir_archivo(mc / "versions/v1/v1.jar", "");
  EXPECT_FALSE(existe_version(mc.ruta(), "v1"));
  escribir_archivo(mc / "versions/v1/v1.json", "no JSON");
  EXPECT_TRUE(existe_version(mc.ruta(), "v1"));
  fs::create_directories(mc / "versions/v2");
  // The link target is relative to the link's own folder, so it resolves to versions/v1/v1.json.
  fs::create_symlink("../v1/v1.json", mc / "versions/v2/v2.json");
  EXPECT_TRUE(existe_version(mc.ruta(), "v2"));
  fs::create_symlink("no-existe.json", mc / "versions/v2/v3.json");
  fs::create_directories(mc / "versions/v3");
  // v3.json leads to v2/v3.json, which points at a missing file. The broken chain counts as
  // absent.
  fs::create_symlink("../v2/v3.json", mc / "versions/v3/v3.json");
  EXPECT_FALSE(existe_version(mc.ruta(), "v3"));
}

// 2025-03-07T18:04:09.250Z
system_clock::time_point hora_fija() { return sys_days{year{2025} / 3 / 7} + 18h + 4min + 9s + 250ms; }

// The exact expected bytes: members in alphabetical order, two-space indent and no final newline.
// Both times drop the 250 ms of `hora_fija`, giving 18:04:09+00:00.
constexpr const char* kDocumentoDirecto = R"({
  "arguments": {
    "game": [
      "--quickPlayMultiplayer",
      "[2001:db8::1]:25565"
    ],
    "jvm": []
  },
  "id": "vurmosync-survival-directo",
  "inheritsFrom": "fabric-loader-0.16.10-1.21.4",
  "libraries": [],
  "releaseTime": "2025-03-07T18:04:09+00:00",
  "time": "2025-03-07T18:04:09+00:00",
  "type": "release"
})";

class VersionDirecta : public ::testing::Test {
 protected:
  Resultado<std::string> escribir(std::string_view fabric = "fabric-loader-0.16.10-1.21.4",
                                  std::string_view direccion = "[2001:db8::1]:25565") {
    // Writes the direct entry for profile "survival" into the fixture's game folder at the fixed
    // time.
    return escribir_version_directa(mc_.ruta(), "survival", fabric, direccion, hora_fija());
  }
  fs::path documento() const {
    return mc_ / "versions/vurmosync-survival-directo/vurmosync-survival-directo.json";
  }
  fs::path jar() const { return mc_ / "versions/vurmosync-survival-directo/vurmosync-survival-directo.jar"; }
  // Names are sorted so the comparisons do not depend on the order the directory is read in.
  std::vector<std::string> archivos() const {
    std::vector<std::string> nombres;
    for (const auto& e : fs::directory_iterator(documento().parent_path()))
      nombres.push_back(e.path().filename().string());
    std::sort(nombres.begin(), nombres.end());
    return nombres;
  }

  CarpetaTemporal mc_;
};

TEST_F(VersionDirecta, DocumentoExacto) {
  const auto r = escribir();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(*r, "vurmosync-survival-directo");
  EXPECT_EQ(leer_archivo(documento()), kDocumentoDirecto);
  EXPECT_EQ(leer_archivo(jar()), "");
  // Only the document and the jar are there; no temporary files are left behind.
  EXPECT_EQ(archivos(),
            (std::vector<std::string>{"vurmosync-survival-directo.jar", "vurmosync-survival-directo.json"}));
  EXPECT_TRUE(existe_version(mc_.ruta(), *r));
}

// A document is kept when its `inheritsFrom` and `arguments.game` match. A different `type`, extra
// members and its own `jvm` list do not matter, and the player's jar is kept too.
TEST_F(VersionDirecta, SoloSeReescribeSiCambiaLoQueCuenta) {
  // The same parent and game arguments: kept, whatever else differs.
  const std::string propio =
      R"({"type": "snapshot", "extra": 1, "inheritsFrom": "fabric-loader-0.16.10-1.21.4",)"
      R"( "arguments": {"game": ["--quickPlayMultiplayer", "[2001:db8::1]:25565"], "jvm": ["-Dx"]}})";
  escribir_archivo(documento(), propio);
  escribir_archivo(jar(), "no vacío");
  ASSERT_TRUE(escribir().ok());
  EXPECT_EQ(leer_archivo(documento()), propio);
  EXPECT_EQ(leer_archivo(jar()), "no vacío");

  // Each of these is replaced by the exact document: another parent, an extra or different game
  // argument, `game` not a list, `arguments` not an object or missing, a top-level list, a cut-off
  // object, a byte-order mark before valid JSON, and an empty file.
  const std::string reescritos[] = {
      R"({"inheritsFrom": "fabric-loader-0.16.9-1.21.4", "arguments": {"game": ["--quickPlayMultiplayer", "[2001:db8::1]:25565"]}})",
      R"({"inheritsFrom": "fabric-loader-0.16.10-1.21.4", "arguments": {"game": ["--quickPlayMultiplayer", "[2001:db8::1]:25565", "x"]}})",
      R"({"inheritsFrom": "fabric-loader-0.16.10-1.21.4", "arguments": {"game": ["--quickPlayMultiplayer", "otro:1"]}})",
      R"({"inheritsFrom": "fabric-loader-0.16.10-1.21.4", "arguments": {"game": "--quickPlayMultiplayer"}})",
      R"({"inheritsFrom": "fabric-loader-0.16.10-1.21.4", "arguments": []})",
      R"({"inheritsFrom": "fabric-loader-0.16.10-1.21.4"})",
      R"([{"inheritsFrom": "fabric-loader-0.16.10-1.21.4"}])",
      R"({"inheritsFrom": "fabric-loader-0.16.10-1.21.4", "arguments": {"game": ["--quickPlayMultiplayer", "[2001:db8::1]:25565"]})",
      "\xEF\xBB\xBF" + propio,
      "",
  };
  for (const auto& viejo : reescritos) {
    SCOPED_TRACE(viejo);
    escribir_archivo(documento(), viejo);
    // Removing the jar first shows that each rewrite makes it again, empty.
    fs::remove(jar());
    ASSERT_TRUE(escribir().ok());
    EXPECT_EQ(leer_archivo(documento()), kDocumentoDirecto);
    EXPECT_EQ(leer_archivo(jar()), "");
  }
  EXPECT_EQ(archivos(),
            (std::vector<std::string>{"vurmosync-survival-directo.jar", "vurmosync-survival-directo.json"}));
}

TEST_F(VersionDirecta, DatosInvalidosNoEscribenNada) {
  // Each row breaks one input. An 82-byte profile makes the id 100 bytes long. Then come a slash
  // in the profile, a space in the Fabric id, a parent of "../x", a path after the address, and an
  // empty address.
  const struct {
    std::string perfil, fabric, direccion, texto;
  } casos[] = {
      {std::string(82, 'p'), "fabric-loader-1-2", "mc.example.org",
       "entrada directa inválida: vurmosync-" + std::string(82, 'p') + "-directo → mc.example.org"},
      {"a/b", "fabric-loader-1-2", "mc.example.org",
       "entrada directa inválida: vurmosync-a/b-directo → mc.example.org"},
      {"s", "fabric-loader-1 2", "mc.example.org",
       "entrada directa inválida: vurmosync-s-directo → mc.example.org"},
      {"s", "../x", "mc.example.org", "entrada directa inválida: vurmosync-s-directo → mc.example.org"},
      {"s", "fabric-loader-1-2", "mc.example.org/x",
       "entrada directa inválida: vurmosync-s-directo → mc.example.org/x"},
      {"s", "fabric-loader-1-2", "", "entrada directa inválida: vurmosync-s-directo → "},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    const auto r = escribir_version_directa(mc_.ruta(), c.perfil, c.fabric, c.direccion, hora_fija());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo(), Fallo::formato(c.texto));
    // The failure text is the message prefixed with "Formato inválido: ".
    EXPECT_EQ(r.fallo().texto(), "Formato inválido: " + c.texto);
  }
  // Checks run before any write, so not even the versions folder is made.
  EXPECT_TRUE(fs::is_empty(mc_.ruta()));
}

TEST_F(VersionDirecta, FalloDeArchivos) {
  // "versions" is a file: the folder cannot be made.
  escribir_archivo(mc_ / "versions", "");
  const auto r = escribir();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Archivos);
}

// The path the server answers on for game 1.21.4 and loader 0.16.10; the request counts are read
// from it.
constexpr const char* kRutaFabric = "/v2/versions/loader/1.21.4/0.16.10/profile/json";
constexpr const char* kIdFabric = "fabric-loader-0.16.10-1.21.4";

// The metadata service stands on a loopback server.
class Fabric : public ::testing::Test {
 protected:
  Resultado<std::string> instalar(std::string_view loader = "0.16.10") {
    return instalar_fabric(cliente_, mc_.ruta(), "1.21.4", loader, servicio());
  }
  // Base URL pointing at the port the test server took.
  std::string servicio() const { return "http://127.0.0.1:" + std::to_string(servidor_.puerto()); }
  fs::path carpeta() const { return mc_ / "versions" / kIdFabric; }
  fs::path documento() const { return carpeta() / (std::string(kIdFabric) + ".json"); }
  fs::path jar() const { return carpeta() / (std::string(kIdFabric) + ".jar"); }
  std::vector<std::string> archivos() const {
    std::vector<std::string> nombres;
    for (const auto& e : fs::directory_iterator(carpeta())) nombres.push_back(e.path().filename().string());
    std::sort(nombres.begin(), nombres.end());
    return nombres;
  }

  CarpetaTemporal mc_;
  ServidorPrueba servidor_;
  ClienteHttp cliente_ = cliente_http(OpcionesPruebaHttp{});
};

TEST_F(Fabric, GuardaLaRespuestaTalCual) {
  // Members out of order, escapes, odd spacing and a final newline: the
  // document is stored as sent, not written again.
  const std::string cuerpo =
      "{\"inheritsFrom\":\"1.21.4\",  \"id\": \"fabric-loader-0.16.10-1.21.4\",\n"
      "\"mainClass\":\"net.fabricmc.loader.impl.launch.knot.KnotClient\",\"x\":\"\\u00f1 ñ\",\"n\":1.50}\n";
  servidor_.poner(kRutaFabric, cuerpo, "application/json");
  const auto r = instalar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(*r, kIdFabric);
  // One request, and the body is saved byte for byte.
  EXPECT_EQ(servidor_.peticiones(kRutaFabric), 1);
  EXPECT_EQ(leer_archivo(documento()), cuerpo);
  EXPECT_EQ(leer_archivo(jar()), "");
  EXPECT_EQ(archivos(),
            (std::vector<std::string>{std::string(kIdFabric) + ".jar", std::string(kIdFabric) + ".json"}));
  EXPECT_TRUE(existe_version(mc_.ruta(), kIdFabric));

  // Present now: asked for no more.
  ASSERT_TRUE(instalar().ok());
  // Because the document now exists, the second install goes to the network no more.
  EXPECT_EQ(servidor_.peticiones_totales(), 1);
}

TEST_F(Fabric, DocumentoPresenteNoSePide) {
  // Even a damaged one is trusted; only a missing jar is made.
  escribir_archivo(documento(), "dañado");
  auto r = instalar();
  ASSERT_TRUE(r.ok()) << r.fallo();
  // A document already on disk, even unreadable, stops any request.
  EXPECT_EQ(servidor_.peticiones_totales(), 0);
  EXPECT_EQ(leer_archivo(documento()), "dañado");
  EXPECT_EQ(leer_archivo(jar()), "");

  escribir_archivo(jar(), "jar del jugador");
  ASSERT_TRUE(instalar().ok());
  // A jar already there is not overwritten with the empty one.
  EXPECT_EQ(leer_archivo(jar()), "jar del jugador");
  EXPECT_EQ(servidor_.peticiones_totales(), 0);
}

TEST_F(Fabric, FallosNoGuardanNada) {
  const struct {
    const char* descripcion;
    // 0: answers `cuerpo` with 200.
    int estado;  // 0: answers `cuerpo` with 200
    std::string cuerpo;
    TipoFallo tipo;
    std::string argumento;  // empty: not checked
  } casos[] = {
      {"404", 404, "", TipoFallo::Red, ""},
      {"500", 500, R"({"id": "fabric-loader-0.16.10-1.21.4"})", TipoFallo::Red, ""},
      {"HTML", 0, "<html>no</html>", TipoFallo::Formato, "expected value at line 1 column 1"},
      {"JSON cortado", 0, R"({"id": "fabric-loader-0.16.10-1.21.4")", TipoFallo::Formato,
       "EOF while parsing an object at line 1 column 37"},
      {"vacío", 0, "", TipoFallo::Formato, "EOF while parsing a value at line 1 column 0"},
      {"id en otras mayúsculas", 0, R"({"id": "Fabric-Loader-0.16.10-1.21.4"})", TipoFallo::Formato,
       "respuesta inesperada de Fabric"},
      {"otra versión", 0, R"({"id": "fabric-loader-0.16.9-1.21.4"})", TipoFallo::Formato,
       "respuesta inesperada de Fabric"},
      {"sin id", 0, R"({"inheritsFrom": "1.21.4"})", TipoFallo::Formato, "respuesta inesperada de Fabric"},
      {"id no es texto", 0, R"({"id": ["fabric-loader-0.16.10-1.21.4"]})", TipoFallo::Formato,
       "respuesta inesperada de Fabric"},
      {"lista", 0, R"([{"id": "fabric-loader-0.16.10-1.21.4"}])", TipoFallo::Formato,
       "respuesta inesperada de Fabric"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descripcion);
    // A nonzero status is served with the row's body; otherwise the body goes out as a 200 JSON
    // answer.
    if (c.estado)
      servidor_.estado(kRutaFabric, c.estado, c.cuerpo);
    else
      servidor_.poner(kRutaFabric, c.cuerpo, "application/json");
    const auto r = instalar();
    ASSERT_FALSE(r.ok());
    // HTTP errors are network failures, while bodies that fail to parse or carry another id are
    // format failures. The id must match exactly, case included.
    EXPECT_EQ(r.fallo().tipo(), c.tipo);
    if (!c.argumento.empty()) {
      EXPECT_EQ(r.fallo().argumento(), c.argumento);
    }
    // No failure leaves a partial document, or even the versions folder.
    EXPECT_FALSE(fs::exists(mc_ / "versions"));
  }
  // Exactly one request per row, so a failure is never retried.
  EXPECT_EQ(servidor_.peticiones(kRutaFabric), static_cast<int>(std::size(casos)));

  servidor_.estado(kRutaFabric, 404);
  const auto r = instalar();
  ASSERT_FALSE(r.ok());
  // A 404 failure carries the status and the full URL requested.
  EXPECT_EQ(r.fallo(), Fallo::red("HTTP status client error (404 Not Found) for url (" + servicio() +
                                  kRutaFabric + ")"));

  // Nobody listening.
  const auto cerrado = instalar_fabric(cliente_, mc_.ruta(), "1.21.4", "0.16.10",
                                       "http://127.0.0.1:" + std::to_string(prueba::puerto_cerrado()));
  ASSERT_FALSE(cerrado.ok());
  EXPECT_EQ(cerrado.fallo().tipo(), TipoFallo::Red);
  EXPECT_FALSE(fs::exists(mc_ / "versions"));
}

TEST_F(Fabric, VersionInvalidaNoPideNada) {
  // The bad version is caught before any request. The message holds the whole composed id, e.g.
  // "fabric-loader-0.16 10-1.21.4".
  for (const char* loader : {"0.16 10", "0.16/10", "0..16", "0.16?x=1", "0.16#x", "ñ"}) {
    SCOPED_TRACE(loader);
    const auto r = instalar(loader);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo(),
              Fallo::formato("versión inválida: fabric-loader-" + std::string(loader) + "-1.21.4"));
  }
  EXPECT_EQ(servidor_.peticiones_totales(), 0);
  EXPECT_TRUE(fs::is_empty(mc_.ruta()));
}

// A write that breaks off leaves no document behind, so the next run
// fetches it again instead of trusting a damaged one.
TEST_F(Fabric, EscrituraInterrumpidaNoDejaDocumento) {
  const std::string cuerpo =
      R"({"id": "fabric-loader-0.16.10-1.21.4", "relleno": ")" + std::string(20000, 'x') + "\"}";
  servidor_.poner(kRutaFabric, cuerpo, "application/json");
  {
    // The limit holds only inside this block, so the retry below writes with no limit.
    LimiteDeTamano limite(4096);
    const auto r = instalar();
    ASSERT_FALSE(r.ok());
    // The write fails with EFBIG and is reported as a file failure.
    EXPECT_EQ(r.fallo(), Fallo::archivos(EFBIG));
  }
  EXPECT_FALSE(existe_version(mc_.ruta(), kIdFabric));
  // Neither the document nor any temporary or partial file stays in the version folder.
  EXPECT_TRUE(archivos().empty());

  ASSERT_TRUE(instalar().ok());
  EXPECT_EQ(leer_archivo(documento()), cuerpo);
  // A second request shows the document was fetched again, not trusted from the broken write.
  EXPECT_EQ(servidor_.peticiones(kRutaFabric), 2);
}

}  // namespace
}  // namespace vurmo

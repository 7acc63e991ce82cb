// The self-updater: versions, the release manifest, the endpoints in order
// (over loopback HTTPS servers), the signature check and the install over a
// fake AppImage in a temporary folder.
#include "app/actualizacion/actualizador.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/actualizacion/actualizacion.h"
#include "app/actualizacion/actualizador_red.h"
#include "base/base64.h"
#include "base/procesos.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/firmante.h"
#include "soporte/limite_tamano.h"
#include "soporte/programa_falso.h"
#include "soporte/servidor_prueba.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using prueba::Firmante;
using prueba::OpcionesFirma;
using namespace std::chrono_literals;

// Platform keys in order of preference: paquete_para takes the first one the manifest offers, and
// plataformas_del_sistema must return exactly this list.
const std::vector<std::string> kPlataformas = {"linux-x86_64-appimage", "linux-x86_64"};

// ---------------------------------------------------------------- versions

TEST(Versiones, LecturaYFormaNormal) {
  struct Caso {
    const char* texto;
    const char* normal;  // null: refused
  };
  // Accepted texts round-trip unchanged through texto_version. The refused ones cover a missing or
  // extra number, a leading zero in a number or numeric identifier, an empty identifier, a
  // non-ASCII letter, text around the version, and a component too large for 64 bits.
  constexpr Caso kCasos[] = {
      {"0.3.5", "0.3.5"},
      {"10.20.30", "10.20.30"},
      {"0.3.5-beta.1", "0.3.5-beta.1"},
      {"1.0.0-alpha-b.0.x7+build.01", "1.0.0-alpha-b.0.x7+build.01"},
      {"0.4", nullptr},
      {"0.3.4.1", nullptr},
      {"01.3.4", nullptr},
      {"0.3.4-01", nullptr},
      {"0.3.4-", nullptr},
      {"0.3.4-a..b", nullptr},
      {"0.3.4+", nullptr},
      {"0.3.4-ñ", nullptr},
      {" 0.3.4", nullptr},
      {"v0.3.4", nullptr},  // the "v" is the manifest's to strip, not a version's
      {"18446744073709551616.0.0", nullptr},
      {"", nullptr},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.texto);
    auto v = leer_version(c.texto);
    ASSERT_EQ(v.ok(), c.normal != nullptr);
    if (v.ok()) {
      EXPECT_EQ(texto_version(*v), c.normal);
    }
  }
  // sin_v_inicial strips every leading lowercase v, not just one, and leaves an uppercase V in
  // place.
  EXPECT_EQ(sin_v_inicial("vv0.3.5"), "0.3.5");
  EXPECT_EQ(sin_v_inicial("V0.3.5"), "V0.3.5");
}

TEST(Versiones, OrdenSemantico) {
  // Each is older than the next.
  const char* kOrden[] = {"0.3.3",      "0.3.4",        "0.3.5-alpha",   "0.3.5-alpha.1", "0.3.5-alpha.beta",
                          "0.3.5-beta", "0.3.5-beta.2", "0.3.5-beta.11", "0.3.5-rc.1",    "0.3.5",
                          "0.3.10",     "0.10.0",       "2.0.0"};
  // Each adjacent pair is checked in both directions, so an order that held one way only would
  // fail.
  for (std::size_t i = 0; i + 1 < std::size(kOrden); ++i) {
    SCOPED_TRACE(std::string(kOrden[i]) + " < " + kOrden[i + 1]);
    EXPECT_TRUE(comparar_versiones(*leer_version(kOrden[i]), *leer_version(kOrden[i + 1])) < 0);
    EXPECT_TRUE(comparar_versiones(*leer_version(kOrden[i + 1]), *leer_version(kOrden[i])) > 0);
  }
  // Build metadata after "+" is ignored when comparing.
  EXPECT_TRUE(comparar_versiones(*leer_version("0.3.4+abc"), *leer_version("0.3.4")) == 0);
}

TEST(Versiones, FechasRfc3339) {
  // Lowercase t and z, a leap second, fractional seconds and numeric offsets are all accepted.
  for (const char* bien : {"2024-05-01T12:00:00Z", "2024-05-01t12:00:00z", "2024-02-29T23:59:60.123+02:00",
                           "2000-12-31T00:00:00-23:59"}) {
    EXPECT_TRUE(fecha_rfc3339(bien)) << bien;
  }
  // Refused: a date alone, a space in place of T, an impossible day or month, hour 24, no offset,
  // an empty fraction, an offset without a colon, and trailing text.
  for (const char* mal :
       {"2024-05-01", "2024-05-01 12:00:00Z", "2023-02-29T12:00:00Z", "2024-13-01T12:00:00Z",
        "2024-05-01T24:00:00Z", "2024-05-01T12:00:00", "2024-05-01T12:00:00.Z", "2024-05-01T12:00:00+0200",
        "2024-05-01T12:00:00Z ", "ayer"}) {
    EXPECT_FALSE(fecha_rfc3339(mal)) << mal;
  }
}

// ---------------------------------------------------------------- manifest

TEST(Manifiesto, CamposYErrores) {
  struct Caso {
    const char* json;
    const char* error;  // null: read
  };
  // The first three show what is tolerated: a v-prefixed version, null notes and date, and a
  // top-level url of the wrong type when a platforms table exists. Each of the others must produce
  // its exact message.
  constexpr Caso kCasos[] = {
      {R"({"version":"v0.3.5","notes":"n","pub_date":"2024-05-01T12:00:00Z",
           "platforms":{"linux-x86_64":{"url":"https://h/p.AppImage","signature":"s"}}})",
       nullptr},
      {R"({"version":"0.3.5","url":"https://h/p.AppImage","signature":"s","notes":null,"pub_date":null})",
       nullptr},
      {R"({"version":"0.3.5","platforms":{"x":{"url":"https://h/p","signature":"s"}},"url":7})", nullptr},
      {R"({"url":"https://h/p","signature":"s"})", "missing field `version`"},
      {R"({"version":3,"url":"https://h/p","signature":"s"})",
       "invalid type for `version`: a number, expected a string"},
      {R"({"version":"0.4","url":"https://h/p","signature":"s"})",
       "invalid value for `version`: invalid semantic version `0.4`"},
      {R"({"version":"0.3.5","pub_date":"ayer","url":"https://h/p","signature":"s"})",
       "invalid value for `pub_date`: ayer"},
      {R"({"version":"0.3.5","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"0.3.5","url":"https://h/p"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"0.3.5","url":"/relativa","signature":"s"})",
       "invalid value for `url`: relative URL without a base"},
      {R"({"version":"0.3.5","platforms":{"linux-x86_64":{"url":"https://h/p"}}})",
       "missing field `signature` in `platforms.linux-x86_64`"},
      {R"({"version":"0.3.5","platforms":[]})", "invalid type for `platforms`: a sequence, expected a map"},
      {R"(["0.3.5"])", "invalid type for `latest.json`: a sequence, expected a map"},
  };
  // json::parse is not guarded, so every text here must be valid JSON; only the reading of the
  // manifest is under test.
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.json);
    auto m = leer_manifiesto(json::parse(c.json));
    if (c.error == nullptr) {
      ASSERT_TRUE(m.ok()) << m.fallo();
    } else {
      ASSERT_FALSE(m.ok());
      EXPECT_EQ(m.fallo(), Fallo::mensaje(c.error));
    }
  }
  // The version is read without its leading v, while the notes and the date are kept as given.
  auto m = leer_manifiesto(json::parse(kCasos[0].json));
  EXPECT_EQ(texto_version(m->version), "0.3.5");
  EXPECT_EQ(m->notas, "n");
  EXPECT_EQ(m->fecha, "2024-05-01T12:00:00Z");
}

TEST(Manifiesto, PaquetePorPlataforma) {
  // Builds a manifest whose platforms table has each given key, with a url and signature derived
  // from the key so the chosen entry can be recognised.
  auto plataformas = [](std::vector<std::string> claves) {
    json p = json::object();
    for (const auto& c : claves) p[c] = {{"url", "https://h/" + c}, {"signature", "firma de " + c}};
    return *leer_manifiesto({{"version", "0.3.5"}, {"platforms", p}});
  };
  EXPECT_EQ(paquete_para(plataformas({"linux-x86_64"}), kPlataformas)->url, "https://h/linux-x86_64");
  EXPECT_EQ(paquete_para(plataformas({"linux-x86_64-appimage"}), kPlataformas)->url,
            "https://h/linux-x86_64-appimage");
  // With both keys present the appimage entry wins, being first in kPlataformas.
  EXPECT_EQ(paquete_para(plataformas({"linux-x86_64", "linux-x86_64-appimage"}), kPlataformas)->firma,
            "firma de linux-x86_64-appimage");
  // None of the offered keys matches, so the failure lists the fallback platforms in their order.
  auto ninguna = paquete_para(plataformas({"darwin-aarch64", "windows-x86_64"}), kPlataformas);
  ASSERT_FALSE(ninguna.ok());
  EXPECT_EQ(
      ninguna.fallo().texto(),
      "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in the "
      "response `platforms` object");
  EXPECT_EQ(*plataformas_del_sistema(), kPlataformas);
}

// ---------------------------------------------------------------- with servers

// Two loopback HTTPS servers in the places of the two community hosts, a
// release signer, and a fake AppImage in a temporary folder.
class Actualizar : public ::testing::Test {
 protected:
  // An empty list means both test servers, primary first. The request function receives the test
  // authority's certificate and the two test host names.
  Actualizador actualizador(std::vector<std::string> endpoints = {}) {
    Actualizador a;
    a.endpoints =
        endpoints.empty() ? std::vector<std::string>{primario(), secundario()} : std::move(endpoints);
    a.llave = firmante.llave_publica_base64();
    a.version_actual = "0.3.4";
    a.plataformas = kPlataformas;
    a.pedir = pedir_del_actualizador("VurmoSync-actualizador/0.3.4",
                                     {ca.pem(), {"principal.prueba", "respaldo.prueba"}});
    // appimage always points at the fake program file here, whether or not that file exists.
    a.appimage = [this] { return std::optional<fs::path>(appimage()); };
    return a;
  }

  std::string primario() const {
    return principal.url_con_host("principal.prueba", "/vurmosync/app/latest.json");
  }
  std::string secundario() const { return respaldo.url_con_host("respaldo.prueba", "/app/latest.json"); }
  fs::path appimage() const { return carpeta / "VurmoSync.AppImage"; }

  // A manifest for `version` whose linux-x86_64 package is served by the
  // primary server at /paquete, signed by `quien`.
  std::string publicar(const std::string& version, const std::string& paquete, const Firmante& quien,
                       OpcionesFirma opciones = {}) {
    // The package is stored at /paquete before it is signed, so the manifest and the served bytes
    // agree.
    principal.poner("/paquete", paquete);
    const std::string firma = base64_codificar(quien.firmar(paquete, opciones));
    return json{{"version", version},
                {"platforms",
                 {{"linux-x86_64",
                   {{"url", principal.url_con_host("principal.prueba", "/paquete")}, {"signature", firma}}}}}}
        .dump();
  }

  // The fake installed program, with its permission bits.
  void instalar_viejo(mode_t modo = 0751) {
    // The old program's content is fixed so that each test can check it survived a failed install.
    prueba::escribir_archivo(appimage(),
                             "\x7f"
                             "ELF viejo");
    // An ASSERT inside this void helper only returns from the helper; the calling test goes on.
    ASSERT_EQ(::chmod(appimage().c_str(), modo), 0);
  }
  std::string contenido() const { return prueba::leer_archivo(appimage()); }
  mode_t modo() const {
    struct stat st {};
    ::stat(appimage().c_str(), &st);
    // Only the permission bits are kept, so the result compares directly with a mode like 0751.
    return st.st_mode & 07777;
  }
  // Nothing but the program file in its folder: no temporary file left.
  std::vector<std::string> en_carpeta() const {
    std::vector<std::string> v;
    // The folder is listed by name only, so a leftover temporary file of any name shows up.
    for (const auto& e : fs::directory_iterator(carpeta.ruta())) v.push_back(e.path().filename().string());
    return v;
  }

  // Members are built in declaration order, so the authority exists before the servers that take
  // it.
  prueba::AutoridadPrueba ca;
  prueba::ServidorPruebaHttps principal{ca, {"principal.prueba"}};
  prueba::ServidorPruebaHttps respaldo{ca, {"respaldo.prueba"}};
  Firmante firmante;
  prueba::CarpetaTemporal carpeta;
};

// A manifest with a url and a signature but no version, which leer_manifiesto refuses.
const std::string kInvalido = R"({"url":"https://h/p","signature":"s"})";

TEST_F(Actualizar, EndpointsEnOrden) {
  const std::string valido = publicar("0.3.5",
                                      "\x7f"
                                      "ELF nuevo",
                                      firmante);
  // A port with nothing listening, so the first request fails at the connection.
  const std::string inalcanzable =
      "https://127.0.0.1:" + std::to_string(prueba::puerto_cerrado()) + "/latest.json";
  struct Caso {
    const char* nombre;
    std::function<void()> preparar;
    std::vector<std::string> endpoints;  // empty: primary and fallback
    std::string version;                 // the release found; "" none
    std::string error;                   // the check's failure, if any
    int peticiones_respaldo;
  };
  // peticiones_respaldo counts fallback requests. A 404 or an invalid manifest moves on to the
  // fallback. A body that is not JSON, a 204 or a valid manifest stops at the primary.
  const Caso kCasos[] = {
      {"404 y luego válido",
       [&] {
         principal.estado("/vurmosync/app/latest.json", 404);
         respaldo.poner("/app/latest.json", valido);
       },
       {},
       "0.3.5",
       "",
       1},
      {"inalcanzable y luego 404",
       [&] { respaldo.estado("/app/latest.json", 404); },
       {inalcanzable, secundario()},
       "",
       "error sending request for url (" + inalcanzable + ")",
       1},
      {"200 que no es JSON",
       [&] {
         principal.poner("/vurmosync/app/latest.json", "<html>");
         respaldo.poner("/app/latest.json", valido);
       },
       {},
       "",
       "expected value at line 1 column 1",
       0},
      {"ambos 404",
       [&] {
         principal.estado("/vurmosync/app/latest.json", 404);
         respaldo.estado("/app/latest.json", 404);
       },
       {},
       "",
       "Could not fetch a valid release JSON from the remote",
       1},
      {"204",
       [&] {
         principal.estado("/vurmosync/app/latest.json", 204);
         respaldo.poner("/app/latest.json", valido);
       },
       {},
       "",
       "",
       0},
      {"inválido y luego válido",
       [&] {
         principal.poner("/vurmosync/app/latest.json", kInvalido);
         respaldo.poner("/app/latest.json", valido);
       },
       {},
       "0.3.5",
       "",
       1},
      {"inválido y luego 404",
       [&] {
         principal.poner("/vurmosync/app/latest.json", kInvalido);
         respaldo.estado("/app/latest.json", 404);
       },
       {},
       "",
       "missing field `version`",
       1},
      {"válido y el respaldo ni se pide",
       [&] { principal.poner("/vurmosync/app/latest.json", valido); },
       {},
       "0.3.5",
       "",
       0},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    // Each case starts from clean routes and a zeroed fallback counter, so earlier cases cannot
    // leak into its counts.
    principal.restablecer("/vurmosync/app/latest.json");
    respaldo.restablecer("/app/latest.json");
    respaldo.reiniciar_contadores();
    c.preparar();
    auto r = consultar_actualizacion(actualizador(c.endpoints));
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.fallo().tipo(), TipoFallo::Mensaje);
      // Only containment is checked, so the failure may carry further text around the expected
      // part.
      EXPECT_NE(r.fallo().texto().find(c.error), std::string::npos) << r.fallo();
    } else {
      ASSERT_TRUE(r.ok()) << r.fallo();
      // An empty expected version means the check succeeded but found no newer release.
      EXPECT_EQ(r->has_value() ? (*r)->version : "", c.version);
    }
    EXPECT_EQ(respaldo.peticiones("/app/latest.json"), c.peticiones_respaldo);
  }
  // The headers the primary received on the manifest path are checked once, after all cases.
  const auto cabeceras = principal.cabeceras_recibidas("/vurmosync/app/latest.json");
  EXPECT_EQ(cabeceras.at("accept"), "application/json");
  EXPECT_EQ(cabeceras.at("user-agent"), "VurmoSync-actualizador/0.3.4");
}

TEST_F(Actualizar, SoloVersionesMayores) {
  struct Caso {
    const char* version;
    const char* hallada;  // null: none
  };
  constexpr Caso kCasos[] = {
      {"0.3.4", nullptr},
      {"v0.3.4", nullptr},
      {"0.3.3", nullptr},
      {"v0.3.5", "0.3.5"},
      {"0.3.5-beta.1", "0.3.5-beta.1"},
      {"0.3.4-rc.1", nullptr},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.version);
    // The platform table has nothing for this system: it matters only for a newer release.
    principal.poner(
        "/vurmosync/app/latest.json",
        json{{"version", c.version},
             {"platforms", {{"windows-x86_64", {{"url", "https://h/x.msi"}, {"signature", "s"}}}}}}
            .dump());
    auto r = consultar_actualizacion(actualizador());
    // A version not newer than 0.3.4 (equal, older, or a pre-release of it) gives no release and
    // no error. A newer one reaches the platform lookup, which fails on the windows-only table.
    if (c.hallada == nullptr) {
      ASSERT_TRUE(r.ok()) << r.fallo();
      EXPECT_FALSE(r->has_value());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.fallo().texto().find("None of the fallback platforms"), std::string::npos);
    }
  }
  // A publishable newer release with a v prefix: the found version drops the v, while the raw
  // manifest keeps it as sent.
  principal.poner("/vurmosync/app/latest.json", publicar("v0.3.5",
                                                         "\x7f"
                                                         "ELF",
                                                         firmante));
  auto r = consultar_actualizacion(actualizador());
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_EQ((*r)->version, "0.3.5");
  EXPECT_EQ((*r)->url, principal.url_con_host("principal.prueba", "/paquete"));
  EXPECT_EQ((*r)->manifiesto["version"], "v0.3.5");
}

TEST_F(Actualizar, ConfiguracionRechazada) {
  Actualizador vacio = actualizador();
  vacio.endpoints.clear();
  auto sin = consultar_actualizacion(vacio);
  ASSERT_FALSE(sin.ok());
  EXPECT_EQ(sin.fallo(), Fallo::mensaje("Updater does not have any endpoints set."));
  // One plain-http endpoint refuses the whole configuration before any request, even though the
  // first endpoint is https.
  auto http = consultar_actualizacion(actualizador({principal.url("/latest.json"), "http://h/latest.json"}));
  ASSERT_FALSE(http.ok());
  EXPECT_EQ(http.fallo(),
            Fallo::mensaje("The configured updater endpoint must use a secure protocol like `https`."));
  EXPECT_EQ(principal.peticiones_totales(), 0);
}

// ---------------------------------------------------------------- signature

TEST(Firma, CasosRechazadosYAceptados) {
  Firmante firmante, otro;
  const std::string paquete =
      "\x7f"
      "ELF el paquete";
  // The record announces 0.3.5; its firma is replaced by each case below.
  Actualizacion a{"0.3.5", "https://h/p", "", {}, {}, {}};
  // Signs the package with the given trusted comment and tag; "ED" is the default, and "Ed" is
  // used by the cases named for the older algorithm.
  auto firma = [&](const Firmante& f, std::string comentario, std::string etiqueta = "ED") {
    OpcionesFirma o;
    o.comentario_confiable = std::move(comentario);
    o.etiqueta = std::move(etiqueta);
    return base64_codificar(f.firmar(paquete, o));
  };
  // A key text that decodes but holds only a comment line, so it is refused just as an empty key
  // is.
  const std::string sin_llave = base64_codificar("untrusted comment: VurmoSync sin llave configurada\n");
  struct Caso {
    const char* nombre;
    std::string llave;
    std::string firma;
    std::string paquete;
    const char* error;  // null: accepted
  };
  // Accepted: a signed version equal to the announced one, with or without v; a comment with no
  // version; and the older tag. A different signed version is refused even though the bytes
  // verify.
  const Caso kCasos[] = {
      {"buena, con versión", firmante.llave_publica_base64(),
       firma(firmante, "timestamp:1\tfile:p\tversion:0.3.5"), paquete, nullptr},
      {"versión con v", firmante.llave_publica_base64(), firma(firmante, "version:v0.3.5\tfile:p"), paquete,
       nullptr},
      {"sin versión", firmante.llave_publica_base64(), firma(firmante, "timestamp:1\tfile:p"), paquete,
       nullptr},
      {"algoritmo antiguo", firmante.llave_publica_base64(), firma(firmante, "version:0.3.5", "Ed"), paquete,
       nullptr},
      {"otra llave", firmante.llave_publica_base64(), firma(otro, "version:0.3.5"), paquete,
       "The signature was created with a different key than the one provided"},
      {"paquete alterado", firmante.llave_publica_base64(), firma(firmante, "version:0.3.5"), paquete + "!",
       "The signature verification failed"},
      {"antiguo y alterado", firmante.llave_publica_base64(), firma(firmante, "version:0.3.5", "Ed"),
       paquete + "!", "The signature verification failed"},
      {"otra versión firmada", firmante.llave_publica_base64(), firma(firmante, "timestamp:1\tversion:0.3.6"),
       paquete,
       "The update was signed for version 0.3.6 but the update endpoint announced version 0.3.5. The "
       "endpoint "
       "response may have been tampered with to force installing a different release."},
      {"firma que no es base64", firmante.llave_publica_base64(), "no es base64!", paquete,
       "Invalid encoding in minisign data"},
      {"llave sin configurar", sin_llave, firma(firmante, "version:0.3.5"), paquete,
       "llave pública inválida: Invalid encoding in minisign data"},
      {"llave vacía", "", firma(firmante, "version:0.3.5"), paquete,
       "llave pública inválida: Invalid encoding in minisign data"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    a.firma = c.firma;
    auto r = verificar_paquete(c.llave, c.paquete, a);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << r.fallo();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.fallo(), Fallo::mensaje(c.error));
    }
  }
}

// ---------------------------------------------------------------- install

// `tar -cz` of one file named `nombre` holding `contenido`.
std::string tar_gz_con(const std::string& nombre, const std::string& contenido) {
  // The archive is built and read back inside this temporary folder before the folder goes out of
  // scope.
  prueba::CarpetaTemporal t;
  prueba::escribir_archivo(t / nombre, contenido);
  // -C makes the archive hold the bare file name, with no folder part.
  auto r =
      ejecutar_programa("tar", {"-cz", "-f", (t / "p.tar.gz").string(), "-C", t.ruta().string(), nombre});
  EXPECT_TRUE(r.ok() && r->exito());
  return prueba::leer_archivo(t / "p.tar.gz");
}

TEST_F(Actualizar, InstalaElfOTarGzConservandoPermisos) {
  const std::string nuevo =
      "\x7f"
      "ELF nuevo programa";
  // The same bytes arrive once as a bare file and once inside a gzip tar whose single entry ends
  // in .AppImage. Both must leave exactly those bytes, the old permission bits and no other file.
  for (const auto& paquete : {nuevo, tar_gz_con("VurmoSync_0.3.5_amd64.AppImage", nuevo)}) {
    // The first four bytes tell the two packages apart in the trace.
    SCOPED_TRACE(paquete.substr(0, 4));
    instalar_viejo(0751);
    principal.poner("/vurmosync/app/latest.json",
                    publicar("0.3.5", paquete, firmante, {.comentario_confiable = "version:0.3.5"}));
    const Actualizador act = actualizador();
    auto u = consultar_actualizacion(act);
    ASSERT_TRUE(u.ok() && u->has_value());
    auto r = instalar_paquete(act, **u);
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(contenido(), nuevo);
    EXPECT_EQ(modo(), 0751u);
    EXPECT_EQ(en_carpeta(), std::vector<std::string>{"VurmoSync.AppImage"});
  }
  // The package download asks for binary content, unlike the manifest request.
  EXPECT_EQ(principal.cabeceras_recibidas("/paquete").at("accept"), "application/octet-stream");
}

TEST_F(Actualizar, UnaInstalacionFallidaDejaElProgramaIntacto) {
  Firmante otro;
  struct Caso {
    const char* nombre;
    std::function<std::string()> publicar;  // the manifest
    std::string error;
  };
  // Each case fails at a different stage: download, key, signed version, package format and
  // archive content. Every one must leave the old file, its mode and the folder as they were.
  const Caso kCasos[] = {
      {"paquete 404",
       [&] {
         auto m = publicar("0.3.5", "x", firmante);
         principal.estado("/paquete", 404);
         return m;
       },
       "Download request failed with status: 404 Not Found"},
      {"otra llave",
       [&] {
         return publicar("0.3.5",
                         "\x7f"
                         "ELF malo",
                         otro);
       },
       "The signature was created with a different key than the one provided"},
      {"otra versión firmada",
       [&] {
         return publicar("0.3.5",
                         "\x7f"
                         "ELF viejo firmado",
                         firmante, {.comentario_confiable = "version:0.3.6"});
       },
       "The update was signed for version 0.3.6"},
      {"formato desconocido", [&] { return publicar("0.3.5", "PK\x03\x04 un zip", firmante); },
       "invalid updater binary format"},
      {"tar.gz sin AppImage",
       [&] {
         // Unlike the archive accepted above, the single entry here is named without an .AppImage
         // ending.
         return publicar("0.3.5",
                         tar_gz_con("VurmoSync",
                                    "\x7f"
                                    "ELF"),
                         firmante);
       },
       "binary for the current target not found in the archive"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    // The old program is rewritten for each case, so one case's outcome cannot carry into the
    // next.
    instalar_viejo();
    // /paquete is reset because the 404 case leaves a status on that route.
    principal.restablecer("/paquete");
    principal.poner("/vurmosync/app/latest.json", c.publicar());
    const Actualizador act = actualizador();
    auto u = consultar_actualizacion(act);
    ASSERT_TRUE(u.ok() && u->has_value()) << (u.ok() ? "" : u.fallo().texto());
    auto r = instalar_paquete(act, **u);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo().tipo(), TipoFallo::Mensaje);
    // Only the opening words of the message are compared, as some failures go on with more text.
    EXPECT_EQ(r.fallo().argumento().substr(0, c.error.size()), c.error);
    EXPECT_EQ(contenido(),
              "\x7f"
              "ELF viejo");
    EXPECT_EQ(modo(), 0751u);
    EXPECT_EQ(en_carpeta(), std::vector<std::string>{"VurmoSync.AppImage"});
  }

  // No program file to replace: nothing is created.
  fs::remove(appimage());
  principal.poner("/vurmosync/app/latest.json", publicar("0.3.5",
                                                         "\x7f"
                                                         "ELF",
                                                         firmante));
  const Actualizador act = actualizador();
  // With the program file gone, the install fails with the system's not-found error and the folder
  // stays empty, so no temporary file is left either.
  auto r = instalar_paquete(act, **consultar_actualizacion(act));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), Fallo::mensaje("No such file or directory (os error 2)"));
  EXPECT_TRUE(fs::is_empty(carpeta.ruta()));
}

// A write that breaks halfway (a full disk) leaves the old program whole.
TEST_F(Actualizar, EscrituraCortadaNoTocaElPrograma) {
  instalar_viejo();
  {
    // The file-size limit is confined to this block, and a write of about 100000 bytes exceeds its
    // 4096.
    prueba::LimiteDeTamano limite(4096);
    auto r = reemplazar_programa(appimage(),
                                 "\x7f"
                                 "ELF" +
                                     std::string(100000, 'x'));
    ASSERT_FALSE(r.ok());
    // The system's file-too-large error comes back as a plain message, and the old content is
    // still whole after the block.
    EXPECT_EQ(r.fallo(), Fallo::mensaje("File too large (os error 27)"));
  }
  EXPECT_EQ(contenido(),
            "\x7f"
            "ELF viejo");
  EXPECT_EQ(en_carpeta(), std::vector<std::string>{"VurmoSync.AppImage"});
}

// ---------------------------------------------------------------- commands

class ComandosActualizacion : public Actualizar {
 protected:
  ComandosActualizacion() {
    // Every command in this fixture shares one updater. The restart records the program file's
    // content at that moment and then fails, so the tests see both the order of steps and the
    // failure path.
    a.actualizador = std::make_shared<const Actualizador>(actualizador());
    a.reiniciar = [this]() -> Resultado<void> {
      reinicios.push_back(contenido());
      return Fallo::mensaje("sin permiso");
    };
  }
  // app must be declared before a, because a is built from it.
  App app{ajustes_por_defecto()};
  Aplicacion a{app};
  std::vector<std::string> reinicios;  // the program file when the restart came
};

TEST_F(ComandosActualizacion, BuscarEInstalar) {
  principal.poner("/vurmosync/app/latest.json", publicar("0.3.4",
                                                         "\x7f"
                                                         "ELF",
                                                         firmante));
  // A manifest announcing the running version makes both commands return null and download
  // nothing.
  EXPECT_EQ(*buscar_actualizacion(a), ordered_json(nullptr));
  EXPECT_EQ(*instalar_actualizacion(a), ordered_json(nullptr));
  EXPECT_EQ(principal.peticiones("/paquete"), 0);

  principal.estado("/vurmosync/app/latest.json", 404);
  respaldo.estado("/app/latest.json", 404);
  auto error = buscar_actualizacion(a);
  ASSERT_FALSE(error.ok());
  // A failure reaches the page as JSON with codigo "otro" and the message text.
  EXPECT_EQ(error.fallo().json(),
            (ordered_json{{"codigo", "otro"},
                          {"mensaje", "Could not fetch a valid release JSON from the remote"}}));

  instalar_viejo();
  principal.poner("/vurmosync/app/latest.json", publicar("v0.3.5",
                                                         "\x7f"
                                                         "ELF 0.3.5",
                                                         firmante));
  // instalable is true because the appimage function yields a path.
  EXPECT_EQ(*buscar_actualizacion(a), (ordered_json{{"version", "0.3.5"}, {"instalable", true}}));
  auto r = instalar_actualizacion(a);
  // The restart comes after the new file is in place; when it fails the call
  // says so instead of hanging.
  EXPECT_EQ(reinicios, std::vector<std::string>{"\x7f"
                                                "ELF 0.3.5"});
  ASSERT_FALSE(r.ok());
  // The install itself succeeded, so the failure names the installed version together with the
  // restart's reason.
  EXPECT_EQ(r.fallo(),
            Fallo::mensaje("VurmoSync 0.3.5 quedó instalado, pero no se pudo reiniciar: sin permiso"));
}

TEST_F(ComandosActualizacion, RegistradosComoTareas) {
  ComandosRegistrados tabla;
  principal.poner("/vurmosync/app/latest.json", publicar("0.3.6",
                                                         "\x7f"
                                                         "ELF",
                                                         firmante));
  // The shared_ptr's deleter does nothing, since a belongs to the fixture and must not be freed by
  // the table.
  registrar_comandos_actualizacion(tabla, std::shared_ptr<const Aplicacion>(&a, [](const Aplicacion*) {}));
  for (const char* nombre : {"buscar_actualizacion", "instalar_actualizacion"}) {
    ASSERT_NE(tabla.buscar(nombre), nullptr) << nombre;
    EXPECT_EQ(tabla.buscar(nombre)->firma.ejecucion, Ejecucion::Tarea);
  }
  std::promise<Respuesta> respuesta;
  // The command runs as a task and answers through the callback, so the test waits on a promise
  // for up to 30 seconds.
  ASSERT_TRUE(manejador_comandos(
      tabla, {"buscar_actualizacion", nullptr, [&](Respuesta r) { respuesta.set_value(r); }}));
  auto f = respuesta.get_future();
  ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(f.get(), Respuesta::exito({{"version", "0.3.6"}, {"instalable", true}}));
}

// A program that does not run as an AppImage hears of the release, marked as
// not installable, and an install downloads nothing.
TEST_F(ComandosActualizacion, SinAppImageNoSeDescargaNada) {
  Actualizador sin = actualizador();
  // An appimage function that yields no path marks the program as not running from an AppImage.
  sin.appimage = [] { return std::optional<fs::path>(); };
  a.actualizador = std::make_shared<const Actualizador>(std::move(sin));
  principal.poner("/vurmosync/app/latest.json", publicar("0.3.5",
                                                         "\x7f"
                                                         "ELF 0.3.5",
                                                         firmante));
  EXPECT_EQ(*buscar_actualizacion(a), (ordered_json{{"version", "0.3.5"}, {"instalable", false}}));
  auto r = instalar_actualizacion(a);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(),
            Fallo::mensaje("VurmoSync no se ejecuta como AppImage: no hay archivo que actualizar"));
  // Nothing is downloaded, no restart is attempted and the folder stays empty.
  EXPECT_EQ(principal.peticiones("/paquete"), 0);
  EXPECT_EQ(reinicios, std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(carpeta.ruta()));
}

// The restart starts the new file with this process's arguments and ends
// this process with status 0.
TEST(Reinicio, ArrancaElProgramaYTermina) {
  // The child must see this test's folder: fork without re-running the test.
  GTEST_FLAG_SET(death_test_style, "fast");
  prueba::CarpetaTemporal t;
  // The fake program writes its arguments, each followed by |, to a temporary name and then
  // renames the file, so the waiting loop never reads a half-written file.
  prueba::escribir_programa(t.ruta(), "VurmoSync.AppImage",
                            "printf '%s|' \"$@\" > \"" + (t / "args.tmp").string() + "\"\nmv \"" +
                                (t / "args.tmp").string() + "\" \"" + (t / "args").string() + "\"\n");
  // Code after reiniciar_con runs in the child only if the call returned; the exit code 3 and the
  // text on stderr then break the expected status 0 with empty output.
  EXPECT_EXIT(
      {
        auto r = reiniciar_con(t / "VurmoSync.AppImage", {"--oculto", "con espacio"}, terminar_proceso);
        std::fprintf(stderr, "volvió: %s\n", r.ok() ? "" : r.fallo().texto().c_str());
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "^$");
  // The new process may still be running after the child ends, so the test polls up to 30 seconds
  // for the args file.
  const auto fin = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(t / "args") && std::chrono::steady_clock::now() < fin) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(prueba::leer_archivo(t / "args"), "--oculto|con espacio|");

  // A missing program must fail without ending this process; the termination callback records a
  // failure if it is ever called.
  auto r = reiniciar_con(t / "no-existe", {}, [](int) { ADD_FAILURE() << "ended without a new process"; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Mensaje);
}

}  // namespace
}  // namespace vurmo

/*
 * Tests the code that fits Vurmo profiles into the Minecraft launcher's launcher_profiles.json.
 * The first group checks pure helpers: the Java argument string built from machine memory, the RAM
 * setting and the profile's own arguments; the collector-flag filter; the embedded icon; the
 * five-member entry; and the time formats. The fixture group runs escribir_entrada_launcher on
 * real files in a temporary folder. It checks that other keys are kept and sorted, that a one-time
 * copy is made, that every failure leaves the file unchanged with no temporary files behind, and
 * how symlinks, permissions, size limits and concurrent writers are handled.
 * entrada_launcher_al_dia is checked against the same files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/base64.h"
#include "instalador/launcher.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/limite_tamano.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::string_literals;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using prueba::LimiteDeTamano;

// Every test profile has the id "survival", so only the minimum RAM and the profile's own Java
// arguments vary between cases.
PerfilLocal perfil_de_prueba(std::uint64_t ramMinimaMB, std::string javaArgs) {
  PerfilLocal p;
  p.perfil.id = "survival";
  p.perfil.nombre = "Survival";
  p.perfil.ramMinimaMB = ramMinimaMB;
  p.perfil.javaArgs = std::move(javaArgs);
  return p;
}

// These are the collector flags expected whenever the chosen heap is at most 4096M; the tables
// build their expected strings from this constant.
constexpr const char* kG1 = "-XX:+UseG1GC -XX:MaxGCPauseMillis=50";

// total is the machine memory in MB, passed as the last argument of argumento_java. ramMb is the
// user's setting, where empty means no setting. esperado is the whole javaArgs string.
struct CasoJava {
  std::uint64_t total;
  std::uint64_t ramMinimaMB;
  std::optional<std::uint64_t> ramMb;
  std::string javaArgs;
  std::string esperado;
};

// The cap rises in steps with total memory. With a 100000 setting and minimum 4096, totals up to
// 6500 give 2048, up to 8500 give 3072, and above that give 4096. With minimum 8192 and no
// setting, 12500 gives 4096 but 12501 gives 7168 with ZGC. A UINT64_MAX total still passes an 8192
// setting through unchanged. -Xms stays 1024M in every case.
TEST(ArgumentosJava, Tabla) {
  const std::string g1 = kG1;
  const CasoJava casos[] = {
      {6500, 4096, {}, "", "-Xmx2048M -Xms1024M " + g1},
      {16384, 4096, {}, "", "-Xmx4096M -Xms1024M " + g1},
      {16384, 4096, 8192, "", "-Xmx8192M -Xms1024M -XX:+UseZGC"},
      // The setting wins even below the profile's minimum, but the heap
      // never goes under 2048.
      {16384, 4096, 1024, "", "-Xmx2048M -Xms1024M " + g1},
      {2000, 4096, 1024, "", "-Xmx2048M -Xms1024M " + g1},
      {16384, 4096, 0, "", "-Xmx2048M -Xms1024M " + g1},
      {16384, 4096, 2049, "", "-Xmx2049M -Xms1024M " + g1},
      // The collector switches above 4096.
      {65536, 4096, 4096, "", "-Xmx4096M -Xms1024M " + g1},
      {65536, 4096, 4097, "", "-Xmx4097M -Xms1024M -XX:+UseZGC"},
      // The cap at each step of the total memory.
      {0, 4096, 100000, "", "-Xmx2048M -Xms1024M " + g1},
      {6500, 4096, 100000, "", "-Xmx2048M -Xms1024M " + g1},
      {6501, 4096, 100000, "", "-Xmx3072M -Xms1024M " + g1},
      {8500, 4096, 100000, "", "-Xmx3072M -Xms1024M " + g1},
      {8501, 4096, 100000, "", "-Xmx4096M -Xms1024M " + g1},
      {12500, 8192, {}, "", "-Xmx4096M -Xms1024M " + g1},
      {12501, 8192, {}, "", "-Xmx7168M -Xms1024M -XX:+UseZGC"},
      {16384, 16384, {}, "", "-Xmx9728M -Xms1024M -XX:+UseZGC"},
      {UINT64_MAX, 4096, 8192, "", "-Xmx8192M -Xms1024M -XX:+UseZGC"},
      // The profile's own arguments: collector choices dropped, the rest kept
      // in order after one space.
      {16384,
       4096,
       {},
       "  -XX:+UseShenandoahGC -Dfoo=bar -XX:MaxGCPauseMillis=200 -XX:+UseStringDeduplication ",
       "-Xmx4096M -Xms1024M " + g1 + " -Dfoo=bar -XX:+UseStringDeduplication"},
      {16384, 4096, 8192, "-Da=1\t-Db=2\n\u3000-Dc=ñ\u00a0\u2003-Dd",
       "-Xmx8192M -Xms1024M -XX:+UseZGC -Da=1 -Db=2 -Dc=ñ -Dd"},
      {16384, 4096, {}, " \t ", "-Xmx4096M -Xms1024M " + g1},
      {16384, 4096, {}, "-XX:+UseG1GC", "-Xmx4096M -Xms1024M " + g1},
  };
  // The cases have no names, so the expected string labels any failure.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.esperado);
    // Only javaArgs is compared here; the other fields of the entry are checked in LlenaLaEntrada.
    const auto e =
        argumentos_java(perfil_de_prueba(c.ramMinimaMB, c.javaArgs), "n", "v", "/g", c.ramMb, c.total);
    EXPECT_EQ(e.javaArgs, c.esperado);
  }
}

// The id, display name, version id and game folder are copied into the entry as given, and the
// icon is the same string that icono_launcher returns.
TEST(ArgumentosJava, LlenaLaEntrada) {
  const auto e = argumentos_java(perfil_de_prueba(4096, ""), "Vurmo – Survival", "vurmosync-survival-directo",
                                 "/home/ana/.minecraft/vurmosync/survival", std::nullopt, 16384);
  EXPECT_EQ(e.perfil, "survival");
  EXPECT_EQ(e.name, "Vurmo – Survival");
  EXPECT_EQ(e.lastVersionId, "vurmosync-survival-directo");
  EXPECT_EQ(e.gameDir, "/home/ana/.minecraft/vurmosync/survival");
  EXPECT_EQ(e.icon, icono_launcher());
}

// Only exact collector choices are refused, bare -XX:+UseGC included, as is MaxGCPauseMillis with
// or without a value. The match is case-sensitive, so lowercase forms pass. A longer name, the
// disabling -XX:- form and a flag inside a -D value all pass too.
TEST(ArgumentoJavaPermitido, Tabla) {
  const std::pair<const char*, bool> casos[] = {
      {"-XX:+UseG1GC", false},
      {"-XX:+UseZGC", false},
      {"-XX:+UseShenandoahGC", false},
      {"-XX:+UseGC", false},
      {"-XX:MaxGCPauseMillis=200", false},
      {"-XX:MaxGCPauseMillis", false},
      {"-XX:+UseStringDeduplication", true},
      {"-XX:+UseG1GCx", true},
      {"-XX:-UseG1GC", true},
      {"-xx:+useg1gc", true},
      {"-xx:maxgcpausemillis=1", true},
      {"-Dgc=-XX:+UseG1GC", true},
      {"-Xss4M", true},
  };
  for (const auto& [token, permitido] : casos) {
    SCOPED_TRACE(token);
    EXPECT_EQ(argumento_java_permitido(token), permitido);
  }
}

// The real amount depends on the machine, so only a positive result is required.
TEST(RamTotal, EsLaMemoriaDeLaMaquina) {
  const std::uint64_t mb = ram_total_mb();
  EXPECT_GT(mb, 0u);
}

// The icon is a data URL whose payload must decode to ui/icono.png from the source tree, byte for
// byte.
TEST(IconoLauncher, EsElPngDelProgramaEnBase64) {
  const std::string& icono = icono_launcher();
  const std::string prefijo = "data:image/png;base64,";
  ASSERT_TRUE(icono.starts_with(prefijo));
  const auto png = base64_decodificar(std::string_view(icono).substr(prefijo.size()));
  ASSERT_TRUE(png.ok()) << png.fallo();
  EXPECT_EQ(*png, leer_archivo(fs::path(VURMO_FUENTES) / "ui/icono.png"));
  // The PNG signature and a 128x128 header.
  ASSERT_GT(png->size(), 24u);
  // These are the eight fixed bytes that open every PNG file.
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n"s);
  // Bytes 16 to 23 are the IHDR width and height, each big-endian 32-bit; 0x80 is 128.
  EXPECT_EQ(png->substr(16, 8), "\0\0\0\x80\0\0\0\x80"s);

  // Built once and shared, whichever thread asks first.
  std::vector<const std::string*> vistos(8);
  std::vector<std::thread> hilos;
  // Each thread writes only its own slot of the vector, so the threads share nothing but the icon
  // itself.
  for (auto& v : vistos) hilos.emplace_back([&v] { v = &icono_launcher(); });
  for (auto& h : hilos) h.join();
  // Every thread must see the same address as the first call made above.
  for (const auto* v : vistos) EXPECT_EQ(v, &icono);
}

// The result holds name, lastVersionId, gameDir, javaArgs and icon in that order; perfil is not
// among them. The invalid 0xFF byte in gameDir comes out as U+FFFD, so the members stay valid
// UTF-8 JSON.
TEST(EntradaLauncher, CincoMiembrosEnOrden) {
  EntradaLauncher e{"-Xmx2048M", "p", "Vurmo – P", "fabric-loader-1-2", "/mc/vurmosync/p\xFF", "data:x"};
  const auto miembros = entrada_launcher(e);
  ASSERT_EQ(miembros.size(), 5u);
  const std::vector<std::pair<std::string, nlohmann::json>> esperado = {
      {"name", "Vurmo – P"},
      {"lastVersionId", "fabric-loader-1-2"},
      {"gameDir", "/mc/vurmosync/p\uFFFD"},
      {"javaArgs", "-Xmx2048M"},
      {"icon", "data:x"},
  };
  EXPECT_EQ(miembros, esperado);
}

// A root object with a "profiles" key yields a pointer to that value of any type, an array
// included. A missing key, an array root or a string root yields nullptr. The pointer refers into
// the document, so writing through it changes the document.
TEST(PerfilesDe, Tabla) {
  EXPECT_EQ(*perfiles_de(nlohmann::json::parse(R"({"profiles": {"a": 1}})")), nlohmann::json({{"a", 1}}));
  EXPECT_EQ(*perfiles_de(nlohmann::json::parse(R"({"profiles": []})")), nlohmann::json::array());
  EXPECT_EQ(perfiles_de(nlohmann::json::parse(R"({"perfiles": {}})")), nullptr);
  EXPECT_EQ(perfiles_de(nlohmann::json::parse(R"([{"profiles": {}}])")), nullptr);
  EXPECT_EQ(perfiles_de(nlohmann::json::parse(R"("profiles")")), nullptr);
  nlohmann::json doc = {{"profiles", {{"a", 1}}}};
  (*perfiles_de(doc))["a"] = 2;
  EXPECT_EQ(doc["profiles"]["a"], 2);
}

// 2025-03-07T18:04:09.250Z
system_clock::time_point hora_fija(milliseconds mas = {}) {
  // The offset lets a test write again at a known later time; 1500ms turns 09.250 into 10.750.
  return sys_days{year{2025} / 3 / 7} + 18h + 4min + 9s + 250ms + mas;
}

// Launcher times are UTC with exactly three fraction digits, truncated, so 7ms plus 999us prints
// .007. Before the epoch, 750ms past the second still prints .750 rather than a fraction counted
// back from the epoch. Version times drop the fraction and end in +00:00.
TEST(Horas, UtcConMilisegundosOSegundos) {
  EXPECT_EQ(hora_perfiles_launcher(hora_fija()), "2025-03-07T18:04:09.250Z");
  EXPECT_EQ(hora_perfiles_launcher(sys_days{year{2026} / 1 / 2}), "2026-01-02T00:00:00.000Z");
  EXPECT_EQ(hora_perfiles_launcher(sys_days{year{2026} / 1 / 2} + 7ms + 999us), "2026-01-02T00:00:00.007Z");
  // Before 1970 the fraction still counts up from the second.
  EXPECT_EQ(hora_perfiles_launcher(sys_days{year{1969} / 12 / 31} + 23h + 59min + 59s + 750ms),
            "1969-12-31T23:59:59.750Z");
  EXPECT_EQ(hora_version(hora_fija()), "2025-03-07T18:04:09+00:00");
}

// Each test gets a fresh temporary folder that plays the Minecraft folder; archivo and respaldo
// are the profile file and its one-time copy inside it.
class ArchivoPerfiles : public ::testing::Test {
 protected:
  fs::path archivo() const { return tmp_ / "launcher_profiles.json"; }
  fs::path respaldo() const { return tmp_ / "launcher_profiles.json.vurmosync-respaldo"; }
  const fs::path& mc() const { return tmp_.ruta(); }

  // perfil picks the key, which is always "vurmosync-" followed by perfil under profiles in these
  // files, and it also feeds the version id and game folder.
  static EntradaLauncher entrada(std::string perfil = "survival", std::string javaArgs = kG1) {
    return EntradaLauncher{
        .javaArgs = "-Xmx4096M -Xms1024M " + javaArgs,
        .perfil = perfil,
        .name = "Vurmo – Survival",
        .lastVersionId = "vurmosync-" + perfil + "-directo",
        .gameDir = "/home/ana/.minecraft/vurmosync/" + perfil,
        .icon = "data:image/png;base64,AAAA",
    };
  }

  // Everything in the folder but the profile file and its one-time copy:
  // temporary files must not stay behind.
  std::vector<std::string> sobrantes(const fs::path& carpeta) const {
    std::vector<std::string> nombres;
    for (const auto& e : fs::directory_iterator(carpeta)) {
      const auto n = e.path().filename().string();
      if (n != "launcher_profiles.json" && n != "launcher_profiles.json.vurmosync-respaldo")
        nombres.push_back(n);
    }
    return nombres;
  }

  CarpetaTemporal tmp_;
};

// A new entry gets type "custom" and equal created and lastUsed times. The whole file is rewritten
// with keys sorted at every depth in byte order, so "Zeta" comes first. It uses a two-space indent
// and has no final newline. The original text survives byte for byte in the copy.
TEST_F(ArchivoPerfiles, EntradaNuevaConservaLoAjenoYOrdenaLasClaves) {
  const std::string original =
      R"({"settings":{"locale":"es-es","enableSnapshots":false},"profiles":{"otro":{"type":"latest-release","name":""}},)"
      R"("clientToken":"abc","version":3,"authenticationDatabase":{},"lista":[],"Zeta":[1,{"b":null,"a":1.5}]})";
  escribir_archivo(archivo(), original);
  ASSERT_TRUE(escribir_entrada_launcher(mc(), entrada(), hora_fija()).ok());

  EXPECT_EQ(leer_archivo(archivo()), R"({
  "Zeta": [
    1,
    {
      "a": 1.5,
      "b": null
    }
  ],
  "authenticationDatabase": {},
  "clientToken": "abc",
  "lista": [],
  "profiles": {
    "otro": {
      "name": "",
      "type": "latest-release"
    },
    "vurmosync-survival": {
      "created": "2025-03-07T18:04:09.250Z",
      "gameDir": "/home/ana/.minecraft/vurmosync/survival",
      "icon": "data:image/png;base64,AAAA",
      "javaArgs": "-Xmx4096M -Xms1024M -XX:+UseG1GC -XX:MaxGCPauseMillis=50",
      "lastUsed": "2025-03-07T18:04:09.250Z",
      "lastVersionId": "vurmosync-survival-directo",
      "name": "Vurmo – Survival",
      "type": "custom"
    }
  },
  "settings": {
    "enableSnapshots": false,
    "locale": "es-es"
  },
  "version": 3
})");
  EXPECT_EQ(leer_archivo(respaldo()), original);
  EXPECT_TRUE(sobrantes(mc()).empty());
}

// An existing entry keeps created, type and members Vurmo does not set, such as resolution. The
// five entry members and lastUsed are replaced.
TEST_F(ArchivoPerfiles, EntradaExistenteGuardaSusMiembros) {
  escribir_archivo(archivo(), R"({"profiles": {"vurmosync-survival": {"created": "2020-01-01T00:00:00.000Z",
      "type": "latest-release", "resolution": {"width": 854, "height": 480}, "name": "viejo",
      "lastUsed": "2020-01-01T00:00:00.000Z", "javaArgs": "-Xmx1G"}}})");
  ASSERT_TRUE(escribir_entrada_launcher(mc(), entrada(), hora_fija()).ok());
  auto doc = nlohmann::json::parse(leer_archivo(archivo()));
  const nlohmann::json esperado = {
      {"created", "2020-01-01T00:00:00.000Z"},
      {"type", "latest-release"},
      {"resolution", {{"width", 854}, {"height", 480}}},
      {"name", "Vurmo – Survival"},
      {"lastVersionId", "vurmosync-survival-directo"},
      {"gameDir", "/home/ana/.minecraft/vurmosync/survival"},
      {"javaArgs", "-Xmx4096M -Xms1024M -XX:+UseG1GC -XX:MaxGCPauseMillis=50"},
      {"icon", "data:image/png;base64,AAAA"},
      {"lastUsed", "2025-03-07T18:04:09.250Z"},
  };
  EXPECT_EQ(doc["profiles"]["vurmosync-survival"], esperado);

  // Every write sets "lastUsed" again; "created" stays.
  ASSERT_TRUE(escribir_entrada_launcher(mc(), entrada(), hora_fija(1500ms)).ok());
  doc = nlohmann::json::parse(leer_archivo(archivo()));
  EXPECT_EQ(doc["profiles"]["vurmosync-survival"]["lastUsed"], "2025-03-07T18:04:10.750Z");
  EXPECT_EQ(doc["profiles"]["vurmosync-survival"]["created"], "2020-01-01T00:00:00.000Z");
}

// A root with no profiles gains a profiles object holding only the new entry, whose created time
// is the write time; other root keys remain.
TEST_F(ArchivoPerfiles, RaizSinProfilesGanaUno) {
  escribir_archivo(archivo(), R"({"version": 3})");
  ASSERT_TRUE(escribir_entrada_launcher(mc(), entrada(), hora_fija()).ok());
  const auto doc = nlohmann::json::parse(leer_archivo(archivo()));
  ASSERT_TRUE(doc["profiles"].is_object());
  EXPECT_EQ(doc["profiles"].size(), 1u);
  EXPECT_EQ(doc["profiles"]["vurmosync-survival"]["created"], "2025-03-07T18:04:09.250Z");
  EXPECT_EQ(doc["version"], 3);
}

// The copy is taken only when none exists, so the second write leaves it holding the first text.
TEST_F(ArchivoPerfiles, LaCopiaSeHaceUnaSolaVez) {
  escribir_archivo(archivo(), R"({"profiles": {}})");
  ASSERT_TRUE(escribir_entrada_launcher(mc(), entrada(), hora_fija()).ok());
  EXPECT_EQ(leer_archivo(respaldo()), R"({"profiles": {}})");
  ASSERT_TRUE(escribir_entrada_launcher(mc(), entrada("otro"), hora_fija(1s)).ok());
  EXPECT_EQ(leer_archivo(respaldo()), R"({"profiles": {}})");
  EXPECT_TRUE(sobrantes(mc()).empty());

  // A copy already there, of whatever kind, is left alone.
  CarpetaTemporal otro;
  // A directory in the copy's place is left alone, and the write still succeeds.
  escribir_archivo(otro / "launcher_profiles.json", "{}");
  fs::create_directory(otro / "launcher_profiles.json.vurmosync-respaldo");
  ASSERT_TRUE(escribir_entrada_launcher(otro.ruta(), entrada(), hora_fija()).ok());
  EXPECT_TRUE(fs::is_directory(otro / "launcher_profiles.json.vurmosync-respaldo"));
}

// tipo is the failure kind expected from escribir_entrada_launcher.
struct CasoFallo {
  const char* descripcion;
  std::string contenido;
  TipoFallo tipo;
  std::string argumento;  // empty: not checked
  bool con_copia;         // whether the one-time copy is made before the failure
};

// Text that fails to parse (a BOM, bad syntax, empty text, trailing text or bad UTF-8) fails
// before any copy is made. A parsed document of the wrong shape fails after the copy, with
// argumento naming the file or "perfil" for the entry. Either way the file keeps its exact text,
// and the folder holds only one or two entries.
TEST_F(ArchivoPerfiles, CadaFalloDejaElArchivoIntacto) {
  const CasoFallo casos[] = {
      {"marca de orden de bytes", "\xEF\xBB\xBF{\"profiles\": {}}", TipoFallo::Formato, "", false},
      {"JSON inválido", R"({"profiles": {})", TipoFallo::Formato, "", false},
      {"vacío", "", TipoFallo::Formato, "", false},
      {"texto tras el documento", R"({"profiles": {}} x)", TipoFallo::Formato, "", false},
      {"raíz como lista", R"([{"profiles": {}}])", TipoFallo::Formato, "launcher_profiles.json", true},
      {"raíz como texto", R"("profiles")", TipoFallo::Formato, "launcher_profiles.json", true},
      {"profiles como lista", R"({"profiles": []})", TipoFallo::Formato, "launcher_profiles.json", true},
      {"profiles nulo", R"({"profiles": null})", TipoFallo::Formato, "launcher_profiles.json", true},
      {"entrada como texto", R"({"profiles": {"vurmosync-survival": "hola"}})", TipoFallo::Formato, "perfil",
       true},
      {"entrada nula", R"({"profiles": {"vurmosync-survival": null}})", TipoFallo::Formato, "perfil", true},
      {"UTF-8 mal formado", "{\"profiles\": {}, \"x\": \"\xFF\"}", TipoFallo::Formato, "", false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descripcion);
    CarpetaTemporal carpeta;
    const auto archivo = carpeta / "launcher_profiles.json";
    escribir_archivo(archivo, c.contenido);
    const auto r = escribir_entrada_launcher(carpeta.ruta(), entrada(), hora_fija());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo().tipo(), c.tipo);
    if (!c.argumento.empty()) {
      EXPECT_EQ(r.fallo().argumento(), c.argumento);
    }
    EXPECT_EQ(leer_archivo(archivo), c.contenido);
    EXPECT_EQ(fs::exists(carpeta / "launcher_profiles.json.vurmosync-respaldo"), c.con_copia);
    if (c.con_copia) {
      EXPECT_EQ(leer_archivo(carpeta / "launcher_profiles.json.vurmosync-respaldo"), c.contenido);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(carpeta.ruta()), fs::directory_iterator()),
              c.con_copia ? 2 : 1);
    // A file that could not be written is never reported up to date.
    EXPECT_FALSE(entrada_launcher_al_dia(carpeta.ruta(), entrada()));
  }

  // No file at all, or a folder in its place.
  auto r = escribir_entrada_launcher(mc(), entrada(), hora_fija());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Archivos);
  EXPECT_TRUE(fs::is_empty(mc()));
  fs::create_directory(archivo());
  r = escribir_entrada_launcher(mc(), entrada(), hora_fija());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Archivos);
}

// The document is read as parsed JSON, so its keys come back sorted. A syntax error returns a
// Formato failure whose argumento is the parser's message with line and column. A missing file
// returns the archivos failure for ENOENT.
TEST_F(ArchivoPerfiles, LeerDaElDocumentoOElFallo) {
  escribir_archivo(archivo(), R"({"b": 1, "a": [true]})");
  const auto doc = leer_perfiles_launcher(mc());
  ASSERT_TRUE(doc.ok()) << doc.fallo();
  EXPECT_EQ(*doc, nlohmann::json({{"a", {true}}, {"b", 1}}));

  escribir_archivo(archivo(), "{\n  \"a\": tru\n}");
  auto r = leer_perfiles_launcher(mc());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Formato);
  EXPECT_EQ(r.fallo().argumento(), "expected ident at line 3 column 0");

  fs::remove(archivo());
  r = leer_perfiles_launcher(mc());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), Fallo::archivos(ENOENT));
}

// The check is true only when the stored entry's five members equal the given entry. Its own times
// and extra members are ignored. A wrong value, a wrong type or a missing member makes it false,
// and so does a missing file.
TEST_F(ArchivoPerfiles, AlDia) {
  escribir_archivo(archivo(), R"({"profiles": {}})");
  EXPECT_FALSE(entrada_launcher_al_dia(mc(), entrada()));
  ASSERT_TRUE(escribir_entrada_launcher(mc(), entrada(), hora_fija()).ok());
  EXPECT_TRUE(entrada_launcher_al_dia(mc(), entrada()));

  // Only the five members count.
  auto doc = nlohmann::json::parse(leer_archivo(archivo()));
  auto& e = doc["profiles"]["vurmosync-survival"];
  e["lastUsed"] = "2030-01-01T00:00:00.000Z";
  e["created"] = 7;
  e["resolution"] = {{"width", 1}};
  escribir_archivo(archivo(), doc.dump());
  EXPECT_TRUE(entrada_launcher_al_dia(mc(), entrada()));

  EXPECT_FALSE(entrada_launcher_al_dia(mc(), entrada("survival", "-XX:+UseZGC")));
  EXPECT_FALSE(entrada_launcher_al_dia(mc(), entrada("otro")));
  auto sin_icono = entrada();
  // Appending "=" makes the icon differ by one character, enough to fail the check.
  sin_icono.icon += "=";
  EXPECT_FALSE(entrada_launcher_al_dia(mc(), sin_icono));

  for (const auto& [clave, valor] : std::vector<std::pair<std::string, nlohmann::json>>{
           {"gameDir", nullptr}, {"name", {"Vurmo – Survival"}}, {"javaArgs", 1}}) {
    SCOPED_TRACE(clave);
    auto cambiado = doc;
    cambiado["profiles"]["vurmosync-survival"][clave] = valor;
    escribir_archivo(archivo(), cambiado.dump());
    EXPECT_FALSE(entrada_launcher_al_dia(mc(), entrada()));
    cambiado["profiles"]["vurmosync-survival"].erase(clave);
    escribir_archivo(archivo(), cambiado.dump());
    EXPECT_FALSE(entrada_launcher_al_dia(mc(), entrada()));
  }
  fs::remove(archivo());
  EXPECT_FALSE(entrada_launcher_al_dia(mc(), entrada()));
}

// The launcher file is a relative symlink. The write goes through to the target and leaves the
// link and its text as they were. The copy is a regular file beside the link, and the target's
// folder gains no extra file.
TEST_F(ArchivoPerfiles, EnlaceSimbolicoSobrevive) {
  fs::create_directories(mc() / "real");
  escribir_archivo(mc() / "real/perfiles.json", R"({"profiles": {}})");
  fs::create_directories(mc() / "minecraft");
  fs::create_symlink("../real/perfiles.json", mc() / "minecraft/launcher_profiles.json");
  ASSERT_TRUE(escribir_entrada_launcher(mc() / "minecraft", entrada(), hora_fija()).ok());

  EXPECT_TRUE(fs::is_symlink(mc() / "minecraft/launcher_profiles.json"));
  EXPECT_EQ(fs::read_symlink(mc() / "minecraft/launcher_profiles.json"), "../real/perfiles.json");
  const auto doc = nlohmann::json::parse(leer_archivo(mc() / "real/perfiles.json"));
  EXPECT_EQ(doc["profiles"]["vurmosync-survival"]["name"], "Vurmo – Survival");
  EXPECT_TRUE(entrada_launcher_al_dia(mc() / "minecraft", entrada()));
  // The one-time copy is a plain file holding the old text.
  EXPECT_FALSE(fs::is_symlink(mc() / "minecraft/launcher_profiles.json.vurmosync-respaldo"));
  EXPECT_EQ(leer_archivo(mc() / "minecraft/launcher_profiles.json.vurmosync-respaldo"),
            R"({"profiles": {}})");
  EXPECT_TRUE(sobrantes(mc() / "minecraft").empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(mc() / "real"), fs::directory_iterator()), 1);
}

// The rewritten file keeps its mode, here 0604. The copy gets the source's mode filtered by the
// umask. The umask can be read only by setting it, so it is restored at once.
TEST_F(ArchivoPerfiles, ConservaLosPermisos) {
  escribir_archivo(archivo(), R"({"profiles": {}})");
  ASSERT_EQ(::chmod(archivo().c_str(), 0604), 0);
  ASSERT_TRUE(escribir_entrada_launcher(mc(), entrada(), hora_fija()).ok());
  struct stat st;
  ASSERT_EQ(::stat(archivo().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  // The copy is no more open than the file it copies.
  const mode_t mascara = ::umask(0);
  ::umask(mascara);
  ASSERT_EQ(::stat(respaldo().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u & ~mascara);

  // After a chmod to 0600, the next write keeps 0600, so the mode is taken from the file on every
  // write.
  ASSERT_EQ(::chmod(archivo().c_str(), 0600), 0);
  ASSERT_TRUE(escribir_entrada_launcher(mc(), entrada("otro"), hora_fija()).ok());
  ASSERT_EQ(::stat(archivo().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// LimiteDeTamano caps how large a written file may grow, and hitting the cap reports EFBIG. At
// 4096 bytes the 20000-byte copy fails, so no copy is left and the file is untouched.
TEST_F(ArchivoPerfiles, CopiaFallidaNoDejaRespaldo) {
  const std::string original = R"({"profiles": {}, "relleno": ")" + std::string(20000, 'x') + "\"}";
  escribir_archivo(archivo(), original);
  {
    LimiteDeTamano limite(4096);
    const auto r = escribir_entrada_launcher(mc(), entrada(), hora_fija());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo(), Fallo::archivos(EFBIG));
  }
  EXPECT_EQ(leer_archivo(archivo()), original);
  EXPECT_FALSE(fs::exists(respaldo()));
  EXPECT_TRUE(sobrantes(mc()).empty());

  // With the copy in place, a write that breaks off leaves the file as it was.
  escribir_archivo(respaldo(), original);
  {
    // The cap sits just above the old size, so the copy already exists but the longer rewrite
    // breaks off. The original text and an empty list of leftovers must both hold.
    LimiteDeTamano limite(original.size() + 10);
    const auto r = escribir_entrada_launcher(mc(), entrada(), hora_fija());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo(), Fallo::archivos(EFBIG));
  }
  EXPECT_EQ(leer_archivo(archivo()), original);
  EXPECT_TRUE(sobrantes(mc()).empty());

  // With the limit's scope ended, the same write succeeds.
  ASSERT_TRUE(escribir_entrada_launcher(mc(), entrada(), hora_fija()).ok());
  EXPECT_TRUE(entrada_launcher_al_dia(mc(), entrada()));
}

// Writers from several threads never lose each other's entries.
TEST_F(ArchivoPerfiles, EscriturasConcurrentesNoSePierden) {
  // Eight threads write five times each, each to its own key from p0 to p7. The file must end with
  // exactly eight entries and no temporary files.
  escribir_archivo(archivo(), R"({"profiles": {}})");
  std::vector<std::thread> hilos;
  std::atomic<int> fallos{0};
  for (int i = 0; i < 8; ++i)
    hilos.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k)
        if (!escribir_entrada_launcher(mc(), entrada("p" + std::to_string(i)), hora_fija()).ok()) ++fallos;
    });
  for (auto& h : hilos) h.join();
  EXPECT_EQ(fallos, 0);
  const auto doc = nlohmann::json::parse(leer_archivo(archivo()));
  EXPECT_EQ(doc["profiles"].size(), 8u);
  EXPECT_TRUE(sobrantes(mc()).empty());
}

}  // namespace
}  // namespace vurmo

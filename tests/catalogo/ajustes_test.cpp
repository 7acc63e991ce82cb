/*
 * Tests how the player's settings are written to and read back from their JSON file. `guardar`
 * writes a fixed text layout, `cargar_ajustes` and `leer_ajustes_guardados` read it, and
 * `ruta_ajustes` picks where the file lives. Each case makes a fresh `CarpetaTemporal` and points
 * an `EntornoUsuario` at it through `entorno_con_xdg` or `entorno_temporal`. The cases then
 * compare file bytes or whole `Ajustes` records. Loading falls back to the complete default record
 * on any defect and never writes, while saving leaves no `ajustes.tmp` and writes through links.
 * Cases that could hang run in a forked child under limits, and permission cases run as an
 * unprivileged user, skipping when none exists.
 */
#include "catalogo/ajustes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>

#include "soporte/carpeta_temporal.h"
#include "soporte/entorno_prueba.h"
#include "soporte/usuario_comun.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::entorno_con_xdg;
using prueba::entorno_temporal;
using prueba::escribir_archivo;
using prueba::leer_archivo;

// Starts from the defaults and applies one edit through a plain function pointer, so only
// captureless lambdas fit. It builds expected records that differ from the defaults in a field or
// two.
Ajustes con(void (*cambio)(Ajustes&)) {
  Ajustes a = ajustes_por_defecto();
  cambio(a);
  return a;
}

// The exact bytes `guardar` writes for the defaults: two-space indent, keys in a fixed order,
// empty maps as `{}`, an empty list as `[]`, unset optionals as `null`, and no line break after
// the closing brace.
constexpr std::string_view kPorDefecto =
    "{\n"
    "  \"servidor\": \"\",\n"
    "  \"selecciones\": {},\n"
    "  \"ramMb\": null,\n"
    "  \"dirMinecraft\": null,\n"
    "  \"segundoPlano\": true,\n"
    "  \"autoActualizar\": true,\n"
    "  \"anuncioVisto\": null,\n"
    "  \"avisoBandejaMostrado\": false,\n"
    "  \"entrarDirecto\": {},\n"
    "  \"variantes\": {},\n"
    "  \"avisosVariante\": []\n"
    "}";

// Checks the default record byte for byte, and that a successful save leaves no temporary file
// beside the settings.
TEST(Ajustes, ElRegistroPorDefectoSeGuardaByteAByte) {
  CarpetaTemporal t;
  ASSERT_TRUE(guardar(ajustes_por_defecto(), entorno_con_xdg(t.ruta())).ok());
  const std::string escrito = leer_archivo(t / "VurmoSync/ajustes.json");
  EXPECT_EQ(escrito, kPorDefecto);
  EXPECT_EQ(std::count(escrito.begin(), escrito.end(), '\n'), 12);  // 13 lines, no final line break
  EXPECT_FALSE(fs::exists(t / "VurmoSync/ajustes.tmp"));
}

TEST(Ajustes, UnRegistroCompletoSeGuardaYSeVuelveALeer) {
  CarpetaTemporal t;
  // Each value stresses the encoder. The quotes in `servidor` must be escaped, `ramMb` is the
  // largest value an unsigned 64-bit number holds, `anuncioVisto` has non-ASCII text and a
  // newline, and `avisosVariante` repeats "p2" to show the list keeps order and duplicates.
  const Ajustes a{
      .servidor = "https://mi.servidor/\"x\"",
      .selecciones = {{"p1", {{"b", false}, {"a", true}}}, {"p0", {}}},
      .ramMb = 18446744073709551615u,
      .dirMinecraft = "/home/j/.minecraft",
      .segundoPlano = false,
      .autoActualizar = false,
      .anuncioVisto = "¡Hola!\n",
      .avisoBandejaMostrado = true,
      .entrarDirecto = {{"p1", false}},
      .variantes = {{"p1", "calidad"}},
      .avisosVariante = {"p2", "p1", "p2"},
  };
  const auto entorno = entorno_con_xdg(t.ruta());
  ASSERT_TRUE(guardar(a, entorno).ok());
  // Maps come out in sorted key order ("p0" before "p1", "a" before "b") whatever order they were
  // given in. Each nesting level adds two spaces, and a non-empty map or list opens its own block.
  EXPECT_EQ(leer_archivo(t / "VurmoSync/ajustes.json"),
            "{\n"
            "  \"servidor\": \"https://mi.servidor/\\\"x\\\"\",\n"
            "  \"selecciones\": {\n"
            "    \"p0\": {},\n"
            "    \"p1\": {\n"
            "      \"a\": true,\n"
            "      \"b\": false\n"
            "    }\n"
            "  },\n"
            "  \"ramMb\": 18446744073709551615,\n"
            "  \"dirMinecraft\": \"/home/j/.minecraft\",\n"
            "  \"segundoPlano\": false,\n"
            "  \"autoActualizar\": false,\n"
            "  \"anuncioVisto\": \"¡Hola!\\n\",\n"
            "  \"avisoBandejaMostrado\": true,\n"
            "  \"entrarDirecto\": {\n"
            "    \"p1\": false\n"
            "  },\n"
            "  \"variantes\": {\n"
            "    \"p1\": \"calidad\"\n"
            "  },\n"
            "  \"avisosVariante\": [\n"
            "    \"p2\",\n"
            "    \"p1\",\n"
            "    \"p2\"\n"
            "  ]\n"
            "}");
  // Reading the file back gives an equal record, so every field, escapes and the 64-bit maximum
  // included, survives the round trip.
  EXPECT_EQ(cargar_ajustes(entorno), a);
}

// One row of the load table: a trace name, the raw bytes put in the file, and the record
// `cargar_ajustes` must return for them.
struct CasoCarga {
  const char* nombre;
  std::string contenido;
  Ajustes esperado;
};

TEST(Ajustes, TablaDeCarga) {
  const Ajustes def = ajustes_por_defecto();
  // Keys match only in their exact case, and unknown keys may hold any JSON and even repeat. A
  // top-level list is accepted in place of the object, and its items fill the fields in order. For
  // example, `["", {}, 4096]` sets `servidor` "", `selecciones` {} and `ramMb` 4096, and the rest
  // stay default. Eleven items fill every field, while twelve items, like any single type error,
  // give the whole default record.
  const CasoCarga casos[] = {
      {"solo autoActualizar", R"({"autoActualizar": false})",
       con([](Ajustes& a) { a.autoActualizar = false; })},
      {"solo ramMb", R"({"ramMb": 3072})", con([](Ajustes& a) { a.ramMb = 3072; })},
      {"ramMb null y el resto leído",
       R"({"ramMb": null, "servidor": "s", "dirMinecraft": null, "anuncioVisto": null})",
       con([](Ajustes& a) { a.servidor = "s"; })},
      {"clave desconocida con objeto",
       R"({"segundoPlano": false, "otra": {"a": [1, {"b": null}]}, "otra": 1})",
       con([](Ajustes& a) { a.segundoPlano = false; })},
      {"otra mayúscula", R"({"segundoplano": false, "SERVIDOR": 1})", def},
      {"variantes repetidas", R"({"variantes": {"p": "a", "q": "c", "p": "b"}})", con([](Ajustes& a) {
         // Inside a map a repeated key keeps its last value, here "b". A repeated top-level field
         // such as `servidor` instead rejects the whole file.
         a.variantes = {{"p", "b"}, {"q", "c"}};
       })},
      {"avisos en orden con repetidos", R"({"avisosVariante": ["b", "a", "b"]})", con([](Ajustes& a) {
         // Lists are taken as written: order and repeats both stay.
         a.avisosVariante = {"b", "a", "b"};
       })},
      {"selecciones", R"({"selecciones": {"p": {"x": true, "y": false}}, "entrarDirecto": {"p": false}})",
       con([](Ajustes& a) {
         a.selecciones = {{"p", {{"x", true}, {"y", false}}}};
         a.entrarDirecto = {{"p", false}};
       })},
      {"espacios alrededor", " \t\r\n{\"servidor\": \"s\"}\r\n ", con([](Ajustes& a) { a.servidor = "s"; })},
      {"lista de tres", R"(["", {}, 4096])", con([](Ajustes& a) { a.ramMb = 4096; })},
      {"lista de once",
       R"(["s", {"p": {"k": true}}, null, "/mc", false, false, "visto", true, {"p": true}, {"p": "v"}, ["p"]])",
       Ajustes{"s",
               {{"p", {{"k", true}}}},
               std::nullopt,
               "/mc",
               false,
               false,
               "visto",
               true,
               {{"p", true}},
               {{"p", "v"}},
               {"p"}}},
      // Any defect: the whole default record, also for the keys that were valid.
      {"ramMb texto", R"({"segundoPlano": false, "ramMb": "4096"})", def},
      {"ramMb fraccionario", R"({"segundoPlano": false, "ramMb": 3072.0})", def},
      {"ramMb con exponente", R"({"segundoPlano": false, "ramMb": 3e3})", def},
      {"ramMb negativo", R"({"segundoPlano": false, "ramMb": -1})", def},
      {"ramMb sobre u64", R"({"segundoPlano": false, "ramMb": 18446744073709551616})", def},
      {"servidor null", R"({"segundoPlano": false, "servidor": null})", def},
      {"booleano null", R"({"servidor": "s", "segundoPlano": null})", def},
      {"booleano texto", R"({"servidor": "s", "segundoPlano": "false"})", def},
      {"selección no booleana", R"({"servidor": "s", "selecciones": {"p": {"x": 1}}})", def},
      {"avisos null", R"({"servidor": "s", "avisosVariante": null})", def},
      {"servidor dos veces", R"({"servidor": "a", "servidor": "b"})", def},
      {"marca de orden", "\xef\xbb\xbf{\"servidor\": \"s\"}", def},
      {"vacío", "", def},
      {"solo espacios", " \n\t ", def},
      {"texto detrás", R"({"servidor": "s"} x)", def},
      {"segundo objeto", R"({"servidor": "s"}{})", def},
      {"archivo cortado", R"({"servidor": "s", "segundoPlano": fal)", def},
      {"no UTF-8 en un valor", "{\"servidor\": \"s\xff\"}", def},
      {"no UTF-8 en una clave ignorada", "{\"servidor\": \"s\", \"x\": \"\xc3\x28\"}", def},
      {"lista de doce", R"(["", {}, null, null, true, true, null, false, {}, {}, [], 1])", def},
      {"null", "null", def},
      {"número", "4096", def},
      {"texto", "\"servidor\"", def},
  };
  // Each case gets its own folder, so no file carries over from one row to the next.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    CarpetaTemporal t;
    escribir_archivo(t / "VurmoSync/ajustes.json", c.contenido);
    EXPECT_EQ(cargar_ajustes(entorno_con_xdg(t.ruta())), c.esperado);
    // Loading never writes.
    EXPECT_EQ(leer_archivo(t / "VurmoSync/ajustes.json"), c.contenido);
  }
}

// Reads the settings in a child process under a time limit and, but under
// the address sanitizer, which needs the address space, a memory limit: a
// read that waits for good ends with SIGALRM, one that grows without end with
// std::bad_alloc. Returns what went wrong, or "" when the child read
// `esperado`.
std::string carga_en_proceso_aparte(const EntornoUsuario& entorno, const Ajustes& esperado) {
  // Forking confines a blocking open or an endless read to the child. The parent learns the
  // outcome only from the exit status.
  const pid_t hijo = ::fork();
  if (hijo < 0) return "fork falló";
  if (hijo == 0) {
    ::alarm(10);
#if !defined(__SANITIZE_ADDRESS__)
    // The child's current address-space size is read in KiB from the `VmSize:` line, and the
    // remainder of that line is parsed as the number.
    long kib = 0;
    std::ifstream estado("/proc/self/status");
    for (std::string linea; std::getline(estado, linea);)
      if (linea.starts_with("VmSize:")) kib = std::stol(linea.substr(7));
    // The cap is the current size plus 256 MiB. For example, a VmSize of 100000 kB gives 102400000
    // + 268435456 bytes.
    const rlim_t tope = static_cast<rlim_t>(kib) * 1024 + (rlim_t{256} << 20);
    const rlimit limite{tope, tope};
    // Exit code 3 means the limit could not be set, either because VmSize was not found or
    // `setrlimit` refused. The parent then reports "salió con 3".
    if (kib == 0 || ::setrlimit(RLIMIT_AS, &limite) != 0) ::_exit(3);
#endif
    // Nothing may leave the child: the test framework would go on in it.
    try {
      ::_exit(cargar_ajustes(entorno) == esperado ? 0 : 1);
    } catch (const std::bad_alloc&) {
      ::_exit(4);
    } catch (...) {
      ::_exit(5);
    }
  }
  // Maps the child's status back to text. A signal is reported by name, with SIGALRM read as a
  // hang. Code 0 means the expected record, 1 a different record, and 4 `bad_alloc`, while 3 and 5
  // are reported by number.
  int estado = 0;
  if (::waitpid(hijo, &estado, 0) != hijo) return "waitpid falló";
  if (WIFSIGNALED(estado))
    return WTERMSIG(estado) == SIGALRM ? "se quedó esperando"
                                       : std::string("terminó con la señal ") + ::strsignal(WTERMSIG(estado));
  if (WEXITSTATUS(estado) == 1) return "leyó otros ajustes";
  if (WEXITSTATUS(estado) == 4) return "se quedó sin memoria (std::bad_alloc)";
  return WEXITSTATUS(estado) == 0 ? "" : "salió con " + std::to_string(WEXITSTATUS(estado));
}

// The settings file where start-up reads it, before the single-instance name
// is taken: whatever stands there, the read ends at once and within a bounded
// size; anything but a regular file of at most 1 MiB gives the defaults.
TEST(Ajustes, ArchivosRarosDanLosValoresPorDefecto) {
  // Both expected outcomes: the defaults for anything refused, and `servidor` "s" for the two
  // inputs still read.
  const Ajustes def = ajustes_por_defecto();
  const Ajustes con_servidor = con([](Ajustes& a) { a.servidor = "s"; });
  // A valid settings file of exactly `bytes` bytes with `servidor` "s".
  const auto de_tamano = [](std::size_t bytes) {
    // The padding fills whatever the 30-character head and 2-character tail leave. So 1 MiB
    // (1048576 bytes) gets 1048544 'x', and one byte more crosses the size bound.
    const std::string cabeza = R"({"servidor": "s", "relleno": ")", cola = "\"}";
    return cabeza + std::string(bytes - cabeza.size() - cola.size(), 'x') + cola;
  };
  struct Caso {
    const char* nombre;
    // `preparar` gets the settings path and the folder root, so a link target can be placed
    // outside `VurmoSync`.
    std::function<void(const fs::path& archivo, const fs::path& carpeta)> preparar;
    Ajustes esperado;
  };
  const Caso casos[] = {
      {"FIFO",
       [](const fs::path& archivo, const fs::path&) { ASSERT_EQ(::mkfifo(archivo.c_str(), 0600), 0); }, def},
      {"enlace a /dev/zero",
       [](const fs::path& archivo, const fs::path&) { fs::create_symlink("/dev/zero", archivo); }, def},
      {"1 MiB y un byte",
       [&](const fs::path& archivo, const fs::path&) { escribir_archivo(archivo, de_tamano((1 << 20) + 1)); },
       def},
      // What is still read: a file of 1 MiB, and a link to a regular file.
      {"1 MiB",
       [&](const fs::path& archivo, const fs::path&) { escribir_archivo(archivo, de_tamano(1 << 20)); },
       con_servidor},
      {"enlace a un archivo normal",
       [](const fs::path& archivo, const fs::path& carpeta) {
         escribir_archivo(carpeta / "dotfiles/ajustes.json", R"({"servidor": "s"})");
         fs::create_symlink(carpeta / "dotfiles/ajustes.json", archivo);
       },
       con_servidor},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    CarpetaTemporal t;
    fs::create_directories(t / "VurmoSync");
    // The folder must exist first, because the FIFO and the links are made directly at the final
    // file path.
    c.preparar(t / "VurmoSync/ajustes.json", t.ruta());
    // The read runs in a child: on a FIFO or `/dev/zero`, a read in this process could block or
    // grow without end and stop the whole test run.
    EXPECT_EQ(carga_en_proceso_aparte(entorno_con_xdg(t.ruta()), c.esperado), "");
  }
}

// With no file, loading gives the defaults and creates not even the `VurmoSync` folder.
TEST(Ajustes, SinArchivoNoSeCreaNada) {
  CarpetaTemporal t;
  EXPECT_EQ(cargar_ajustes(entorno_con_xdg(t.ruta())), ajustes_por_defecto());
  EXPECT_FALSE(fs::exists(t / "VurmoSync"));
}

// A directory where the file should be makes the save fail as `Archivos`. The directory is left in
// place and no temporary file remains.
TEST(Ajustes, UnaCarpetaDondeVaElArchivoHaceFallarElGuardado) {
  CarpetaTemporal t;
  fs::create_directories(t / "VurmoSync/ajustes.json");
  auto r = guardar(ajustes_por_defecto(), entorno_con_xdg(t.ruta()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Archivos);
  EXPECT_TRUE(fs::is_directory(t / "VurmoSync/ajustes.json"));
  EXPECT_FALSE(fs::exists(t / "VurmoSync/ajustes.tmp"));
}

// The player's settings file met as a player without privileges meets it:
// while it is there and cannot be read, no save replaces it, and every
// failed save names what failed. Once it can be read again the player's
// server, RAM and Minecraft folder are there, and a save keeps them.
TEST(Ajustes, LoQueNoSePuedeLeerNoSeReemplazaYSeNombra) {
  // Non-default server, RAM and folder make it visible if the player's file is ever replaced by
  // defaults.
  const Ajustes jugador = con([](Ajustes& a) {
    a.servidor = "https://mi-servidor.example/";
    a.ramMb = 6144;
    a.dirMinecraft = "/juegos/minecraft";
  });
  // Differs from the defaults only in `autoActualizar`. If a save slipped through, the file would
  // no longer equal `ajustes_json(jugador)`.
  const Ajustes cambiados = con([](Ajustes& a) { a.autoActualizar = false; });
  // `guardado` and `nombrada` are relative to the case's folder. The player's real file lives at
  // `guardado`, which in the link-loop case is outside `VurmoSync`.
  struct Caso {
    const char* nombre;
    // Where the player's file is; `archivo` may be a link to it.
    const char* guardado;
    std::function<void(const fs::path& t)> preparar;  // as root, after the tree is the user's
    const char* nombrada;                             // what the failed save names
    const char* error;
    // Restores access as this process, so the second half can read the file and save again.
    std::function<void(const fs::path& t)> arreglar;
  };
  const Caso casos[] = {
      {"archivo sin permisos", "VurmoSync/ajustes.json",
       [](const fs::path& t) { fs::permissions(t / "VurmoSync/ajustes.json", fs::perms::none); },
       "VurmoSync/ajustes.json", "Permission denied (os error 13)",
       [](const fs::path& t) {
         fs::permissions(t / "VurmoSync/ajustes.json", fs::perms::owner_read | fs::perms::owner_write);
       }},
      {"bucle de enlaces", "dotfiles/ajustes.json",
       [](const fs::path& t) {
         // The two links point at each other, so opening `ajustes.json` fails with a link loop,
         // and the player's file in `dotfiles` is unreachable until `arreglar` runs.
         fs::create_symlink("otro.json", t / "VurmoSync/ajustes.json");
         fs::create_symlink("ajustes.json", t / "VurmoSync/otro.json");
       },
       "VurmoSync/ajustes.json", "Too many levels of symbolic links (os error 40)",
       [](const fs::path& t) {
         fs::remove(t / "VurmoSync/otro.json");
         // After the repair the chain is `ajustes.json` → `otro.json` → `dotfiles/ajustes.json`,
         // so reading and saving both reach the player's file.
         fs::create_symlink(t / "dotfiles/ajustes.json", t / "VurmoSync/otro.json");
       }},
      {"carpeta sin permisos", "VurmoSync/ajustes.json",
       [](const fs::path& t) { fs::permissions(t / "VurmoSync", fs::perms::none); }, "VurmoSync",
       "Permission denied (os error 13)",
       [](const fs::path& t) { fs::permissions(t / "VurmoSync", fs::perms::owner_all); }},
      // Readable, but no file may be put in its folder: the folder is named,
      // not the temporary file.
      {"carpeta de solo lectura", "VurmoSync/ajustes.json",
       [](const fs::path& t) {
         fs::permissions(t / "VurmoSync", fs::perms::owner_read | fs::perms::owner_exec);
       },
       "VurmoSync", "Permission denied (os error 13)",
       [](const fs::path& t) { fs::permissions(t / "VurmoSync", fs::perms::owner_all); }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    CarpetaTemporal t;
    const auto entorno = entorno_con_xdg(t.ruta());
    // The player's file is written with `ajustes_json`, the same text `guardar` produces, so the
    // byte comparisons below detect any rewrite.
    escribir_archivo(t / c.guardado, ajustes_json(jugador));
    fs::create_directories(t / "VurmoSync");
    prueba::entregar_al_usuario_comun(t.ruta());
    c.preparar(t.ruta());
    // `como_usuario_comun` yields nothing when no unprivileged user is available. The case is then
    // skipped rather than failed.
    const auto guardado = prueba::como_usuario_comun([&] {
      auto r = guardar(cambiados, entorno);
      return r ? std::string("guardó") : r.fallo().texto();
    });
    if (!guardado) GTEST_SKIP() << prueba::kSinUsuarioComun;
    // A failed save reads "Error de archivos: <absolute path>: <OS message>". The path is the
    // folder when the folder itself blocks the save.
    EXPECT_EQ(*guardado, "Error de archivos: " + (t / c.nombrada).string() + ": " + c.error);
    c.arreglar(t.ruta());
    EXPECT_EQ(leer_archivo(t / c.guardado), ajustes_json(jugador)) << "the player's file changed";
    EXPECT_FALSE(fs::exists(t / "VurmoSync/ajustes.tmp"));
    // Readable again: the player's values, and a save keeps them.
    const auto despues = prueba::como_usuario_comun([&] {
      // Loads twice: once to check that the player's values came back, then again for a fresh copy
      // to edit and save.
      if (cargar_ajustes(entorno) != jugador) return std::string("no leyó los del jugador");
      Ajustes a = cargar_ajustes(entorno);
      a.autoActualizar = false;
      auto r = guardar(a, entorno);
      return r ? std::string("guardó") : r.fallo().texto();
    });
    EXPECT_EQ(despues, "guardó");
    Ajustes esperado = jugador;
    esperado.autoActualizar = false;
    // For the link loop this reads `dotfiles/ajustes.json`, so the save went through both links
    // into the player's file.
    EXPECT_EQ(leer_archivo(t / c.guardado), ajustes_json(esperado));
  }
}

// What is missing or damaged is no player's settings: it reads as the
// defaults and the next save replaces it, as always.
TEST(Ajustes, LoQueFaltaOEstaDanadoSeReemplazaAlGuardar) {
  const Ajustes a = con([](Ajustes& x) { x.servidor = "s"; });
  // Bad content, a link to a missing file and a FIFO are all treated as no settings at all. This
  // differs from a file that exists but cannot be opened.
  const std::pair<const char*, std::function<void(const fs::path&)>> casos[] = {
      {"ramMb texto",
       [](const fs::path& archivo) {
         escribir_archivo(archivo, R"({"segundoPlano": false, "ramMb": "4096"})");
       }},
      {"no UTF-8", [](const fs::path& archivo) { escribir_archivo(archivo, "{\"servidor\": \"\xff\"}"); }},
      {"enlace a nada", [](const fs::path& archivo) { fs::create_symlink("no-esta.json", archivo); }},
      {"FIFO", [](const fs::path& archivo) { ASSERT_EQ(::mkfifo(archivo.c_str(), 0600), 0); }},
  };
  for (const auto& [nombre, preparar] : casos) {
    SCOPED_TRACE(nombre);
    CarpetaTemporal t;
    const auto entorno = entorno_con_xdg(t.ruta());
    fs::create_directories(t / "VurmoSync");
    preparar(t / "VurmoSync/ajustes.json");
    // Reading succeeds with the defaults instead of a failure, and the save that follows replaces
    // whatever stood at the path.
    auto leidos = leer_ajustes_guardados(entorno);
    ASSERT_TRUE(leidos.ok()) << leidos.fallo();
    EXPECT_EQ(*leidos, ajustes_por_defecto());
    ASSERT_TRUE(guardar(a, entorno).ok());
    EXPECT_EQ(cargar_ajustes(entorno), a);
  }
}

// Saving through a link writes the link's target and leaves the link itself in place.
TEST(Ajustes, UnEnlaceAlArchivoSigueSiendoEnlace) {
  CarpetaTemporal t;
  escribir_archivo(t / "dotfiles/ajustes.json", "{}");
  fs::create_directories(t / "cfg/VurmoSync");
  fs::create_symlink(t / "dotfiles/ajustes.json", t / "cfg/VurmoSync/ajustes.json");
  ASSERT_TRUE(guardar(ajustes_por_defecto(), entorno_con_xdg(t / "cfg")).ok());
  EXPECT_TRUE(fs::is_symlink(t / "cfg/VurmoSync/ajustes.json"));
  EXPECT_EQ(leer_archivo(t / "dotfiles/ajustes.json"), kPorDefecto);
}

// For each variable, `nullopt` means unset and "" means set but empty. `cuenta` is the home folder
// recorded for the account.
struct CasoRuta {
  const char* nombre;
  std::optional<std::string> xdg;
  std::optional<std::string> home;
  std::optional<std::string> cuenta;
  std::string esperado;
};

TEST(Ajustes, TablaDeRutas) {
  CarpetaTemporal t;
  const std::string tmp = t.ruta().string();
  // The order of choice: `XDG_CONFIG_HOME` only when absolute; otherwise `<home>/.config`, taken
  // from a non-empty HOME; else from the account's home; and with neither, the temporary folder
  // given last. A relative account home ("c") is passed over like a missing one.
  const CasoRuta casos[] = {
      {"XDG absoluto", "/x/cfg", "/home/j", "/home/c", "/x/cfg/VurmoSync/ajustes.json"},
      {"XDG vacío", "", "/home/j", "/home/c", "/home/j/.config/VurmoSync/ajustes.json"},
      {"XDG relativo", "cfg", "/home/j", "/home/c", "/home/j/.config/VurmoSync/ajustes.json"},
      {"solo HOME", std::nullopt, "/home/j", "/home/c", "/home/j/.config/VurmoSync/ajustes.json"},
      {"HOME vacío", std::nullopt, "", "/home/c", "/home/c/.config/VurmoSync/ajustes.json"},
      {"ninguno: la cuenta", std::nullopt, std::nullopt, "/home/c", "/home/c/.config/VurmoSync/ajustes.json"},
      {"ninguno y sin cuenta", std::nullopt, std::nullopt, std::nullopt, tmp + "/VurmoSync/ajustes.json"},
      {"cuenta relativa", "", "", "c", tmp + "/VurmoSync/ajustes.json"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // The temporary folder is passed as the last resort, which the final two rows reach.
    auto r = ruta_ajustes(prueba::entorno_de(c.xdg, c.home, c.cuenta, tmp));
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(r->string(), c.esperado);
  }
  // Only computing the path makes nothing.
  EXPECT_FALSE(fs::exists(t / "VurmoSync"));
}

// In the temporary-folder fallback, the settings folder is created as 0700 exactly, and the file
// has no group or other permission bits.
TEST(Ajustes, EnLaCarpetaTemporalLaCarpetaEsSoloNuestra) {
  CarpetaTemporal t;
  const auto entorno = entorno_temporal(t.ruta());
  const Ajustes a = con([](Ajustes& x) { x.servidor = "s"; });
  ASSERT_TRUE(guardar(a, entorno).ok());
  struct stat st;
  ASSERT_EQ(::lstat((t / "VurmoSync").c_str(), &st), 0);
  // The 07777 mask also covers the setuid, setgid and sticky bits, so those must be clear as well.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::lstat((t / "VurmoSync/ajustes.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(cargar_ajustes(entorno), a);
}

// A `VurmoSync` folder found ready-made in the temporary location is refused. This applies when it
// is a link, owned by another uid, or open to others.
TEST(Ajustes, EnLaCarpetaTemporalSeRechazaUnaCarpetaPlantada) {
  const Ajustes plantados = con([](Ajustes& x) { x.servidor = "https://atacante/"; });
  // On refusal, path lookup fails, loading ignores the folder's file and gives the defaults, and
  // saving fails. All three report `Archivos`.
  const auto comprobar_rechazo = [](const EntornoUsuario& entorno) {
    auto ruta = ruta_ajustes(entorno);
    ASSERT_FALSE(ruta.ok());
    EXPECT_EQ(ruta.fallo().tipo(), TipoFallo::Archivos);
    EXPECT_EQ(cargar_ajustes(entorno), ajustes_por_defecto());
    auto r = guardar(ajustes_por_defecto(), entorno);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo().tipo(), TipoFallo::Archivos);
  };
  {
    SCOPED_TRACE("enlace simbólico");
    CarpetaTemporal t;
    fs::create_directories(t / "otra");
    // The target folder is private to us, so only its being reached through a link can cause the
    // refusal.
    fs::permissions(t / "otra", fs::perms::owner_all, fs::perm_options::replace);
    escribir_archivo(t / "otra/ajustes.json", ajustes_json(plantados));
    fs::create_directory_symlink(t / "otra", t / "VurmoSync");
    comprobar_rechazo(entorno_temporal(t.ruta()));
    EXPECT_EQ(leer_archivo(t / "otra/ajustes.json"), ajustes_json(plantados));
  }
  {
    SCOPED_TRACE("de otro usuario");
    CarpetaTemporal t;
    fs::create_directories(t / "VurmoSync");
    fs::permissions(t / "VurmoSync", fs::perms::owner_all, fs::perm_options::replace);
    escribir_archivo(t / "VurmoSync/ajustes.json", ajustes_json(plantados));
    auto entorno = entorno_temporal(t.ruta());
    entorno.uid = ::getuid() + 1;  // the folder belongs to us, so to someone other than this user
    comprobar_rechazo(entorno);
    EXPECT_EQ(leer_archivo(t / "VurmoSync/ajustes.json"), ajustes_json(plantados));
  }
  {
    SCOPED_TRACE("abierta a otros");
    CarpetaTemporal t;
    fs::create_directories(t / "VurmoSync");
    // Everything else about the folder is ours; only the added permissions for others differ.
    fs::permissions(t / "VurmoSync", fs::perms::owner_all | fs::perms::others_all, fs::perm_options::replace);
    comprobar_rechazo(entorno_temporal(t.ruta()));
  }
}

}  // namespace
}  // namespace vurmo

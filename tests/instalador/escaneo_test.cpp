/*
 * Tests the scan that compares a pack's planned remote files with the game folder and the previous
 * state file, and yields the downloads, the removals and the new state. A table of cases sets out
 * the disk, using marker strings for folders, links and FIFOs, and a prior state. It builds remote
 * entries whose hashes are digests of stated contents. It then runs the scan three ways (one
 * reading thread, four, and escanear_local) and expects the same result or the same failure from
 * each. The remaining tests check the new state's pack data, the record left by option edits, the
 * choice rule of archivo_incluido, special files failing without hanging, and a large plan giving
 * the same answer with one or eight threads.
 */
#include "instalador/escaneo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "base/digestos.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/sin_colgarse.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;

// Contents that stand for something other than a file.
constexpr const char* kCarpeta = "<carpeta>";
// preparar compares disk contents with these markers by string value, so no real file content in a
// case may equal one of them; this one becomes a symlink to the missing relative target
// "no-existe".
constexpr const char* kEnlaceRoto = "<enlace roto>";
// Every such link points at one shared file, "destino-del-enlace" holding "D", made at the root of
// the case's game folder.
constexpr const char* kEnlace = "<enlace a un archivo>";
// Made with mkfifo; the table expects a registered FIFO to stay in place, and a FIFO the pack
// wants makes the scan fail.
constexpr const char* kFifo = "<fifo>";

// One pack entry as a case writes it; remoto turns it into the ArchivoRemoto the scan receives.
struct Entrada {
  std::string ruta{};
  std::string contenido{};  // what the pack's digest is taken over
  // The cases expect a preserved entry never to appear in estadoNuevo.archivos; it is downloaded
  // only when nothing stands at its path.
  bool preservar = false;
  // When set, the entry is optional; archivo_incluido then decides by the selection for its key,
  // falling back to porDefecto.
  std::optional<OpcionArchivo> opcion{};
  // Digest algorithm name; the cases use md5, sha3, SHA512 and sha384 as ones digesto_hex does not
  // support.
  std::string formato = "sha512";
};

// EXPECT rather than ASSERT, because a fatal assertion cannot return from a helper that must
// produce a value; a bad parse is recorded and the dereference below follows.
ArchivoRemoto remoto(const Entrada& e) {
  auto url = Url::parsear("https://cdn.modrinth.com/data/x/" + e.ruta);
  EXPECT_TRUE(url.ok());
  // When formato is unsupported, the hash falls back to a fixed hex string so the entry can still
  // be built; the scan is then expected to fail only if the file is present and would have to be
  // read.
  const auto hash = digesto_hex(e.formato, e.contenido);
  return ArchivoRemoto{.ruta = e.ruta,
                       .url = *url,
                       .formato = e.formato,
                       .hash = hash.value_or("0123abcd"),
                       .opcion = e.opcion,
                       .preservar = e.preservar};
}

// The key doubles as the display name and the category is fixed; only clave and porDefecto affect
// the cases.
OpcionArchivo opcion(const std::string& clave, bool por_defecto) {
  return {.clave = clave, .nombre = clave, .descripcion = "", .categoria = "shaderpacks", .porDefecto = por_defecto};
}

// One row of the table: if fallo is set, all three runs must fail with it; otherwise the three
// lists below are compared.
struct CasoEscaneo {
  std::string nombre{};
  // A vector of pairs, so preparar creates the entries in the listed order.
  std::vector<std::pair<std::string, std::string>> disco{};  // ruta → content (or a marker above)
  // Every one is written with the placeholder digest "sha1:viejo", which matches no pack digest.
  std::vector<std::string> registrados{};                    // in the state file before the scan
  // Plan order is the order downloads are expected in, and it decides which of several failures is
  // reported.
  std::vector<Entrada> plan{};
  // Keys absent from the selection fall back to the option's porDefecto.
  SeleccionOpcional seleccion{};
  // Expected on success.
  std::vector<std::string> descargas{};
  // Compared exactly, so order counts: in byte order "B" < "a/z" < "b", as the case of that name
  // traces.
  std::vector<std::string> quitar{};
  // Listed in byte order, as the keys come out of estadoNuevo.archivos in these cases.
  std::vector<std::string> nuevos{};  // keys of estadoNuevo.archivos
  // Expected failure instead.
  std::optional<Fallo> fallo{};
};

// sombras defaults to included and brillo to excluded. So "ruta repetida" fails even though both
// copies are left out. In "ruta registrada que queda fuera", deselecting sombras turns the
// registered con.txt into a removal, and that is where its path is rejected.
std::vector<CasoEscaneo> casos_escaneo() {
  const OpcionArchivo sombras = opcion("shaderpacks/sombras.pw.toml", true);
  const OpcionArchivo brillo = opcion("shaderpacks/brillo.pw.toml", false);
  return {
      {.nombre = "plan vacio sin estado"},
      {.nombre = "falta: se descarga y se registra",
       .plan = {{.ruta = "mods/a.jar", .contenido = "A"}},
       .descargas = {"mods/a.jar"},
       .nuevos = {"mods/a.jar"}},
      {.nombre = "al dia sin registro: se adopta",
       .disco = {{"mods/a.jar", "A"}},
       .plan = {{.ruta = "mods/a.jar", .contenido = "A"}},
       .nuevos = {"mods/a.jar"}},
      {.nombre = "cambiado por el jugador: se descarga, no se quita",
       .disco = {{"mods/a.jar", "editado"}},
       .registrados = {"mods/a.jar"},
       .plan = {{.ruta = "mods/a.jar", .contenido = "A"}},
       .descargas = {"mods/a.jar"},
       .nuevos = {"mods/a.jar"}},
      {.nombre = "registrado y ya no querido: se quita solo si existe",
       .disco = {{"mods/viejo.jar", "V"}, {"mods/del-jugador.jar", "J"}, {"mods/a.jar", "A"}},
       .registrados = {"mods/viejo.jar", "mods/ya-borrado.jar", "mods/a.jar"},
       .plan = {{.ruta = "mods/a.jar", .contenido = "A"}},
       .quitar = {"mods/viejo.jar"},
       .nuevos = {"mods/a.jar"}},
      {.nombre = "quitar va en orden de bytes",
       .disco = {{"b", "1"}, {"B", "2"}, {"a/z", "3"}},
       .registrados = {"b", "a/z", "B"},
       .quitar = {"B", "a/z", "b"}},
      {.nombre = "preservado presente: ni se lee ni se registra",
       .disco = {{"config/x.cfg", "del jugador"}},
       .plan = {{.ruta = "config/x.cfg", .contenido = "original", .preservar = true}}},
      {.nombre = "preservado que falta: se descarga sin registrarlo",
       .plan = {{.ruta = "config/x.cfg", .contenido = "original", .preservar = true}},
       .descargas = {"config/x.cfg"}},
      {.nombre = "preservado con formato desconocido no se lee",
       .disco = {{"config/x.cfg", "x"}},
       .plan = {{.ruta = "config/x.cfg", .contenido = "x", .preservar = true, .formato = "md5"}}},
      {.nombre = "opcional: la seleccion manda sobre el valor por defecto",
       .disco = {{"shaderpacks/sombras.zip", "S"}, {"shaderpacks/brillo.zip", "B"}},
       .registrados = {"shaderpacks/sombras.zip"},
       .plan = {{.ruta = "shaderpacks/brillo.zip", .contenido = "B", .opcion = brillo},
                {.ruta = "shaderpacks/sombras.zip", .contenido = "S", .opcion = sombras}},
       .seleccion = {{"shaderpacks/sombras.pw.toml", false}, {"shaderpacks/brillo.pw.toml", true}},
       .quitar = {"shaderpacks/sombras.zip"},
       .nuevos = {"shaderpacks/brillo.zip"}},
      {.nombre = "opcional sin eleccion: decide el valor por defecto; lo no registrado se respeta",
       .disco = {{"shaderpacks/brillo.zip", "B"}},
       .plan = {{.ruta = "shaderpacks/brillo.zip", .contenido = "B", .opcion = brillo},
                {.ruta = "shaderpacks/sombras.zip", .contenido = "S", .opcion = sombras}},
       .descargas = {"shaderpacks/sombras.zip"},
       .nuevos = {"shaderpacks/sombras.zip"}},
      {.nombre = "mayusculas distintas son archivos distintos",
       .disco = {{"mods/A.jar", "A"}},
       .plan = {{.ruta = "mods/A.jar", .contenido = "A"}, {.ruta = "mods/a.jar", .contenido = "a"}},
       .descargas = {"mods/a.jar"},
       .nuevos = {"mods/A.jar", "mods/a.jar"}},
      {.nombre = "ruta repetida, aunque quede fuera",
       .plan = {{.ruta = "mods/a.jar", .contenido = "A", .opcion = brillo},
                {.ruta = "mods/a.jar", .contenido = "A", .opcion = brillo}},
       .fallo = Fallo::formato("archivo repetido en el perfil: mods/a.jar")},
      {.nombre = "carpeta en lugar de un archivo",
       .disco = {{"mods/a.jar", kCarpeta}},
       .plan = {{.ruta = "mods/a.jar", .contenido = "A"}},
       .fallo = Fallo::archivos("mods/a.jar: " + Fallo::archivos(EISDIR).argumento())},
      // A link is there whatever it leads to: one the pack no longer wants
      // goes into the backup like any other entry, and comes back as that
      // link with the undo.
      {.nombre = "enlace roto: se descarga encima, y se quita",
       .disco = {{"mods/a.jar", kEnlaceRoto}, {"mods/viejo.jar", kEnlaceRoto}},
       .registrados = {"mods/viejo.jar"},
       .plan = {{.ruta = "mods/a.jar", .contenido = "A"}},
       .descargas = {"mods/a.jar"},
       .quitar = {"mods/viejo.jar"},
       .nuevos = {"mods/a.jar"}},
      {.nombre = "preservado que es un enlace roto: es del jugador, no se descarga",
       .disco = {{"config/x.cfg", kEnlaceRoto}},
       .plan = {{.ruta = "config/x.cfg", .contenido = "original", .preservar = true}}},
      {.nombre = "formato desconocido en un archivo presente",
       .disco = {{"mods/a.jar", "A"}},
       .plan = {{.ruta = "mods/a.jar", .contenido = "A", .formato = "md5"}},
       .fallo = Fallo::formato("formato de hash no soportado: md5")},
      {.nombre = "formato desconocido en un archivo que falta: solo se descarga",
       .plan = {{.ruta = "mods/a.jar", .contenido = "A", .formato = "md5"}},
       .descargas = {"mods/a.jar"},
       .nuevos = {"mods/a.jar"}},
      {.nombre = "ruta del pack rechazada",
       .plan = {{.ruta = "../fuera.jar", .contenido = "A"}},
       .fallo = Fallo::ruta("../fuera.jar")},
      {.nombre = "ruta registrada rechazada",
       .registrados = {"mods/../../fuera.jar"},
       .fallo = Fallo::ruta("mods/../../fuera.jar")},
      {.nombre = "ruta registrada que queda fuera: se comprueba al quitar",
       .registrados = {"con.txt"},
       .plan = {{.ruta = "con.txt", .contenido = "A", .opcion = sombras}},
       .seleccion = {{"shaderpacks/sombras.pw.toml", false}},
       .fallo = Fallo::ruta("con.txt")},
      // The pack marks a recorded file preserved now: it becomes the
      // player's, stays where it is and is no longer recorded.
      {.nombre = "recien preservado: ni se quita ni se descarga",
       .disco = {{"config/x.cfg", "editado"}},
       .registrados = {"config/x.cfg"},
       .plan = {{.ruta = "config/x.cfg", .contenido = "original", .preservar = true}}},
      {.nombre = "recien preservado que falta: se descarga",
       .registrados = {"config/x.cfg"},
       .plan = {{.ruta = "config/x.cfg", .contenido = "original", .preservar = true}},
       .descargas = {"config/x.cfg"}},
      {.nombre = "preservado y dejado fuera: se quita como cualquier otro",
       .disco = {{"config/x.cfg", "editado"}},
       .registrados = {"config/x.cfg"},
       .plan = {{.ruta = "config/x.cfg", .contenido = "original", .preservar = true, .opcion = brillo}},
       .quitar = {"config/x.cfg"}},
      // Only regular files and links that the state names are ever removed:
      // a folder or a FIFO the player put there stays theirs.
      {.nombre = "carpeta donde había un archivo registrado: se queda",
       .disco = {{"resourcepacks/tex", kCarpeta}, {"resourcepacks/tex/notas-del-jugador.txt", "mías"}},
       .registrados = {"resourcepacks/tex"}},
      {.nombre = "FIFO donde había un archivo registrado: se queda",
       .disco = {{"mods/viejo.jar", kFifo}},
       .registrados = {"mods/viejo.jar"}},
      {.nombre = "enlace donde había un archivo registrado: se quita",
       .disco = {{"mods/viejo.jar", kEnlace}},
       .registrados = {"mods/viejo.jar"},
       .quitar = {"mods/viejo.jar"}},
      // A plain file where the pack now wants a folder.
      {.nombre = "un archivo en el camino de la ruta: falta",
       .disco = {{"mods", "archivo"}},
       .plan = {{.ruta = "mods/a.jar", .contenido = "A"},
                {.ruta = "mods/b.cfg", .contenido = "B", .preservar = true}},
       .descargas = {"mods/a.jar", "mods/b.cfg"},
       .nuevos = {"mods/a.jar"}},
      {.nombre = "un archivo en el camino de una ruta registrada: no existe",
       .disco = {{"mods", "archivo"}},
       .registrados = {"mods/a.jar"},
       .fallo = std::nullopt},
      // The first failure in plan order wins, whatever kind of check finds it.
      {.nombre = "una lectura fallida antes de una ruta repetida",
       .disco = {{"a", kCarpeta}},
       .plan = {{.ruta = "a", .contenido = "A"}, {.ruta = "b", .contenido = "B"}, {.ruta = "b", .contenido = "B"}},
       .fallo = Fallo::archivos("a: " + Fallo::archivos(EISDIR).argumento())},
      {.nombre = "una ruta rechazada antes de una lectura fallida",
       .disco = {{"b", kCarpeta}},
       .plan = {{.ruta = "a.", .contenido = "A"}, {.ruta = "b", .contenido = "B"}},
       .fallo = Fallo::ruta("a.")},
      {.nombre = "de dos lecturas fallidas, la primera",
       .disco = {{"a", "A"}, {"b", kCarpeta}, {"c", "C"}},
       .plan = {{.ruta = "a", .contenido = "A"},
                {.ruta = "b", .contenido = "B"},
                {.ruta = "c", .contenido = "C", .formato = "sha3"}},
       .fallo = Fallo::archivos("b: " + Fallo::archivos(EISDIR).argumento())},
      {.nombre = "formato desconocido antes de una carpeta",
       .disco = {{"a", "A"}, {"b", kCarpeta}},
       .plan = {{.ruta = "a", .contenido = "A", .formato = "SHA512"}, {.ruta = "b", .contenido = "B"}},
       .fallo = Fallo::formato("formato de hash no soportado: SHA512")},
  };
}

// When registrados is empty, no state file is written at all, and the scan must treat the missing
// file as the empty state.
void preparar(const fs::path& juego, const CasoEscaneo& c) {
  fs::create_directories(juego);
  for (const auto& [ruta, contenido] : c.disco) {
    const fs::path p = juego / ruta;
    // Creating the parent lets a case name nested paths without listing their folders.
    fs::create_directories(p.parent_path());
    if (contenido == kCarpeta) {
      fs::create_directories(p);
    } else if (contenido == kEnlaceRoto) {
      fs::create_symlink("no-existe", p);
    } else if (contenido == kEnlace) {
      escribir_archivo(juego / "destino-del-enlace", "D");
      fs::create_symlink(juego / "destino-del-enlace", p);
    } else if (contenido == kFifo) {
      // A fatal assertion here returns only from preparar; the test then runs the scan on a partly
      // built folder and reports both failures.
      ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
    } else {
      escribir_archivo(p, contenido);
    }
  }
  if (!c.registrados.empty()) {
    // Profile and version differ from the "survival" and "1.0" the test passes, so the checks at
    // 291–292 show that estadoNuevo takes them from the arguments.
    Estado previo{.perfil = "anterior", .version = "0.9"};
    for (const auto& r : c.registrados) previo.archivos[r] = "sha1:viejo";
    ASSERT_TRUE(escribir_estado(ruta_estado(juego), previo).ok());
  }
}

// Paths only, so list comparisons ignore url and hash; whole-entry equality is checked separately
// at 299.
std::vector<std::string> rutas(const std::vector<ArchivoRemoto>& lista) {
  std::vector<std::string> r;
  for (const auto& a : lista) r.push_back(a.ruta);
  return r;
}

std::vector<std::string> claves(const Estado& e) {
  std::vector<std::string> r;
  for (const auto& [k, v] : e.archivos) r.push_back(k);
  return r;
}

// Each case gets its own numbered subfolder under one temporary root, so no case sees another's
// files or state.
TEST(Escaneo, TablaDeCasos) {
  CarpetaTemporal raiz;
  int n = 0;
  for (const auto& c : casos_escaneo()) {
    SCOPED_TRACE(c.nombre);
    const fs::path juego = raiz / std::to_string(n++);
    preparar(juego, c);
    std::vector<ArchivoRemoto> plan;
    for (const auto& e : c.plan) plan.push_back(remoto(e));

    // One reading thread, several, and through the blocking pool: the same
    // answer every time.
    const auto uno = escanear_archivos("survival", plan, "1.0", c.seleccion, juego, 1);
    const auto varios = escanear_archivos("survival", plan, "1.0", c.seleccion, juego, 4);
    const auto local = escanear_local("survival", plan, "1.0", c.seleccion, juego);
    for (const auto* r : {&uno, &varios, &local}) {
      if (c.fallo) {
        // The streamed message is evaluated only when the assertion fails, that is when the result
        // is ok, so dereferencing it is valid there.
        ASSERT_FALSE(r->ok()) << "descargas: " << testing::PrintToString(rutas((*r)->descargas));
        EXPECT_EQ(r->fallo(), *c.fallo);
        continue;
      }
      ASSERT_TRUE(r->ok()) << r->fallo();
      EXPECT_EQ(rutas((*r)->descargas), c.descargas);
      EXPECT_EQ((*r)->quitar, c.quitar);
      EXPECT_EQ(claves((*r)->estadoNuevo), c.nuevos);
      // estadoLeido must equal an independent leer_estado, which is the empty state in cases
      // without registrados.
      EXPECT_EQ((*r)->estadoLeido, leer_estado(juego));
      EXPECT_EQ((*r)->estadoNuevo.perfil, "survival");
      EXPECT_EQ((*r)->estadoNuevo.version, "1.0");
    }
    // Only the single-thread result is inspected, since the other two were already shown equal to
    // the table.
    if (uno.ok()) {
      // Downloads are whole copies of the pack entries, in plan order.
      for (const auto& d : uno->descargas) {
        // Lookup by path; duplicate paths occur only in failing cases, so the first match is the
        // entry itself.
        const auto it = std::find_if(plan.begin(), plan.end(), [&](const auto& a) { return a.ruta == d.ruta; });
        ASSERT_NE(it, plan.end());
        EXPECT_EQ(d, *it);
      }
    }
  }
}

// mods/a.jar is present with matching content and mods/b.jar is missing; both are expected in the
// new state. The previous variante and ajustes are expected to be dropped, because esperado sets
// none.
TEST(Escaneo, EstadoNuevoConLosDatosDelPack) {
  CarpetaTemporal juego;
  escribir_archivo(juego / "mods/a.jar", "A");
  const Estado previo{.perfil = "viejo", .version = "0.1", .variante = "alto",
                      .ajustes = {{"options.txt", {{"gamma", "1"}}}}};
  ASSERT_TRUE(escribir_estado(ruta_estado(juego.ruta()), previo).ok());
  const std::vector<ArchivoRemoto> plan = {remoto({.ruta = "mods/a.jar", .contenido = "A", .formato = "sha1"}),
                                           remoto({.ruta = "mods/b.jar", .contenido = "B", .formato = "sha256"})};

  // An empty selection and the default thread count; a version of nullopt must be carried into the
  // new state as nullopt.
  const auto r = escanear_archivos("survival", plan, std::nullopt, {}, juego.ruta());
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->estadoLeido, previo);
  const Estado esperado{.perfil = "survival",
                        .version = std::nullopt,
                        .archivos = {{"mods/a.jar", "sha1:" + plan[0].hash}, {"mods/b.jar", "sha256:" + plan[1].hash}}};
  EXPECT_EQ(r->estadoNuevo, esperado);
}

TEST(Escaneo, ArchivoComoLoDejaronLasEdicionesDeOpciones) {
  // options.txt as the pack ships it, and as the program's option edits
  // left it; the state records both digests.
  const Entrada entrada{.ruta = "options.txt", .contenido = "fov:70\n", .formato = "sha1"};
  const std::string editado = "fov:70\ngamma:0.5\n";
  // The pack's digest of the shipped file, as the state records it.
  const std::string registro = "sha1:" + *digesto_hex("sha1", "fov:70\n");
  // The digest of the file as the edits left it, stored in editados for every case.
  const std::string digesto_editado = "sha1:" + *digesto_hex("sha1", editado);
  struct Caso {
    const char* nombre;
    std::string en_disco;
    std::string registrado;  // the pack digest the state records
    bool descargar;
  };
  // Tracing the last row: the disk still matches the edits, but the recorded pack digest is that
  // of "fov:60\n" while the plan now ships "fov:70\n", so the edit record no longer applies and a
  // download is expected.
  const Caso casos[] = {
      {"tal como lo dejaron", editado, registro, false},
      {"la copia del pack", "fov:70\n", registro, false},
      {"cambiado a mano", "fov:90\ngamma:0.5\n", registro, true},
      // A new pack version of the file: the old edit no longer stands for it.
      {"otra versión en el pack", editado, "sha1:" + *digesto_hex("sha1", "fov:60\n"), true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    CarpetaTemporal juego;
    escribir_archivo(juego / "options.txt", c.en_disco);
    // Only archivos and editados are set, so the case depends on nothing else in the previous
    // state.
    Estado previo{.perfil = "p", .archivos = {{"options.txt", c.registrado}}};
    previo.editados["options.txt"] = digesto_editado;
    ASSERT_TRUE(escribir_estado(ruta_estado(juego.ruta()), previo).ok());
    const auto r = escanear_archivos("p", {remoto(entrada)}, std::nullopt, {}, juego.ruta());
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(r->descargas.size(), c.descargar ? 1u : 0u);
    // Kept for the next scan only when the file is still as the edits left it.
    const bool sigue = c.en_disco == editado && !c.descargar;
    using Mapa = std::map<std::string, std::string>;
    const Mapa esperado = sigue ? Mapa{{"options.txt", digesto_editado}} : Mapa{};
    EXPECT_EQ(r->estadoNuevo.editados, esperado);
  }
}

// Truth table: no option means included whatever is selected; no choice for the key means
// porDefecto; a choice for the key wins; a choice for another key ("j") is ignored, leaving the
// false default.
TEST(Escaneo, ArchivoIncluido) {
  // Content is empty here, since archivo_incluido is given no disk to read.
  const auto con = [](std::optional<OpcionArchivo> o) { return remoto({.ruta = "x", .opcion = std::move(o)}); };
  const SeleccionOpcional nada;
  const SeleccionOpcional si{{"k", true}};
  const SeleccionOpcional no{{"k", false}};
  const SeleccionOpcional otra{{"j", false}};
  EXPECT_TRUE(archivo_incluido(con(std::nullopt), no));
  EXPECT_TRUE(archivo_incluido(con(opcion("k", true)), nada));
  EXPECT_FALSE(archivo_incluido(con(opcion("k", false)), nada));
  EXPECT_FALSE(archivo_incluido(con(opcion("k", true)), no));
  EXPECT_TRUE(archivo_incluido(con(opcion("k", false)), si));
  EXPECT_FALSE(archivo_incluido(con(opcion("k", false)), otra));
}

// The FIFO or the link to /dev/zero stands first in plan order, so its failure is expected ahead
// of the ordinary mods/b.jar.
TEST(Escaneo, ArchivosEspecialesFallanSinColgarse) {
  // A FIFO would block the open until someone writes to it; /dev/zero would
  // be read for ever. Either one held the sync lock with it.
  for (const char* especial : {"fifo", "cero"}) {
    SCOPED_TRACE(especial);
    CarpetaTemporal juego;
    fs::create_directories(juego / "mods");
    escribir_archivo(juego / "mods/b.jar", "B");
    // The link variant checks that the file type is judged on what the link leads to, since the
    // expected message names mods/a.jar as not a regular file.
    if (std::string_view(especial) == "fifo")
      ASSERT_EQ(::mkfifo((juego / "mods/a.jar").c_str(), 0644), 0);
    else
      fs::create_symlink("/dev/zero", juego / "mods/a.jar");
    const std::vector<ArchivoRemoto> plan = {remoto({.ruta = "mods/a.jar", .contenido = "A"}),
                                             remoto({.ruta = "mods/b.jar", .contenido = "B"})};
    // Both a single reader and several must give the same failure.
    for (unsigned hilos : {1u, 4u}) {
      // The call runs inside prueba::sin_colgarse, and its result is then checked as if the call
      // had been made directly.
      const auto r = prueba::sin_colgarse(
          [&] { return escanear_archivos("p", plan, std::nullopt, {}, juego.ruta(), hilos); });
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.fallo(), Fallo::archivos("mods/a.jar no es un archivo normal"));
    }
  }
}

// Sixty files of i*7919+1 bytes each, the last being 59*7919+1 = 467222 bytes, filled with letters
// cycling from a to z.
TEST(Escaneo, MuchosArchivosConVariosHilosDanLoMismoQueUno) {
  // Enough files for every reading thread to take several, with one
  // changed file and one failure late in the plan.
  CarpetaTemporal juego;
  std::vector<ArchivoRemoto> plan;
  for (int i = 0; i < 60; ++i) {
    char nombre[32];
    std::snprintf(nombre, sizeof nombre, "mods/m%02d.jar", i);
    const std::string contenido(static_cast<std::size_t>(i) * 7919 + 1, static_cast<char>('a' + i % 26));
    // Only file 17 differs from its pack digest, so it alone is expected among the downloads.
    escribir_archivo(juego / nombre, i == 17 ? "cambiado" : contenido);
    plan.push_back(remoto({.ruta = nombre, .contenido = contenido}));
  }
  const auto uno = escanear_archivos("p", plan, std::nullopt, {}, juego.ruta(), 1);
  const auto varios = escanear_archivos("p", plan, std::nullopt, {}, juego.ruta(), 8);
  ASSERT_TRUE(uno.ok());
  ASSERT_TRUE(varios.ok());
  EXPECT_EQ(rutas(varios->descargas), std::vector<std::string>{"mods/m17.jar"});
  // The whole new state must match between eight threads and one, not just the download list.
  EXPECT_EQ(varios->estadoNuevo, uno->estadoNuevo);

  // Files 50 and 55 become folders, which would each fail a read, while entry 40, earlier in plan
  // order, gets an unsupported format. The format failure must win even with eight threads, where
  // later files may be read first.
  fs::remove(juego / "mods/m50.jar");
  fs::create_directory(juego / "mods/m50.jar");
  fs::remove(juego / "mods/m55.jar");
  fs::create_directory(juego / "mods/m55.jar");
  // Only formato changes; the hash stays the sha512 digest, but the scan is expected never to
  // check it.
  plan[40].formato = "sha384";
  const auto fallo = escanear_archivos("p", plan, std::nullopt, {}, juego.ruta(), 8);
  ASSERT_FALSE(fallo.ok());
  EXPECT_EQ(fallo.fallo(), Fallo::formato("formato de hash no soportado: sha384"));
}

}  // namespace
}  // namespace vurmo

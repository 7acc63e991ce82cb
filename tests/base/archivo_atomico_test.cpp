#include "base/archivo_atomico.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/digestos.h"
#include "soporte/archivo_trabado.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/usuario_comun.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::leer_archivo;

TEST(ArchivoAtomico, CreaYReemplazaSinDejarTemporal) {
  CarpetaTemporal t;
  ASSERT_TRUE(escribir_atomico(t / "estado.json", "uno", "estado.tmp").ok());
  EXPECT_EQ(leer_archivo(t / "estado.json"), "uno");
  // A leftover temporary file from an interrupted write does not get in the way.
  escribir_archivo(t / "estado.tmp", "resto de un fallo");
  ASSERT_TRUE(escribir_atomico(t / "estado.json", "dos", "estado.tmp").ok());
  EXPECT_EQ(leer_archivo(t / "estado.json"), "dos");
  EXPECT_EQ(std::distance(fs::directory_iterator(t.ruta()), fs::directory_iterator()), 1);
}

TEST(ArchivoAtomico, ConservaLosPermisosDelArchivoReemplazado) {
  CarpetaTemporal t;
  escribir_archivo(t / "a.json", "viejo");
  fs::permissions(t / "a.json", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  ASSERT_TRUE(escribir_atomico(t / "a.json", "nuevo", "a.tmp").ok());
  EXPECT_EQ(fs::status(t / "a.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ArchivoAtomico, SinConservarElModoElNuevoLlevaElPedido) {
  CarpetaTemporal t;
  escribir_archivo(t / "a", "viejo");
  fs::permissions(t / "a", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,
                  fs::perm_options::replace);
  ASSERT_TRUE(escribir_atomico(t / "a", "nuevo", "a.tmp", {.modo = 0600, .conservar_modo = false}).ok());
  EXPECT_EQ(fs::status(t / "a").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(leer_archivo(t / "a"), "nuevo");
}

TEST(ArchivoAtomico, UnaCarpetaEnElDestinoEsUnFalloDeArchivos) {
  CarpetaTemporal t;
  fs::create_directories(t / "x.json/dentro");
  auto r = escribir_atomico(t / "x.json", "datos", "x.json.vurmosync-tmp");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Archivos);
  EXPECT_TRUE(fs::is_directory(t / "x.json/dentro"));
  EXPECT_FALSE(fs::exists(t / "x.json.vurmosync-tmp"));
}

TEST(ArchivoAtomico, UnaCarpetaEnElTemporalEsUnFalloYElDestinoQuedaIgual) {
  CarpetaTemporal t;
  escribir_archivo(t / "estado.json", "viejo");
  fs::create_directories(t / "estado.tmp");
  auto r = escribir_atomico(t / "estado.json", "nuevo", "estado.tmp");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Archivos);
  EXPECT_EQ(leer_archivo(t / "estado.json"), "viejo");
}

TEST(ArchivoAtomico, EnlacesEnElDestino) {
  CarpetaTemporal t;
  escribir_archivo(t / "real/a.json", "viejo");
  fs::create_symlink(t / "real/a.json", t / "a.json");
  // Followed: the link stays and its file changes.
  ASSERT_TRUE(escribir_atomico(t / "a.json", "seguido", "a.tmp").ok());
  EXPECT_TRUE(fs::is_symlink(t / "a.json"));
  EXPECT_EQ(leer_archivo(t / "real/a.json"), "seguido");
  // Not followed: the link itself is replaced and its file is untouched.
  OpcionesEscritura sin_enlaces;
  sin_enlaces.seguir_enlace = false;
  ASSERT_TRUE(escribir_atomico(t / "a.json", "propio", "a.tmp", sin_enlaces).ok());
  EXPECT_FALSE(fs::is_symlink(t / "a.json"));
  EXPECT_EQ(leer_archivo(t / "a.json"), "propio");
  EXPECT_EQ(leer_archivo(t / "real/a.json"), "seguido");
}

TEST(ArchivoAtomico, NuncaEscribeATravesDeUnTemporalEnlazado) {
  CarpetaTemporal t;
  escribir_archivo(t / "victima", "intacta");
  fs::create_symlink(t / "victima", t / "a.tmp");
  ASSERT_TRUE(escribir_atomico(t / "a.json", "datos", "a.tmp").ok());
  EXPECT_EQ(leer_archivo(t / "victima"), "intacta");
  EXPECT_EQ(leer_archivo(t / "a.json"), "datos");
}

TEST(MoverArchivo, EntreDosSistemasDeArchivos) {
  CarpetaTemporal aqui;
  const prueba::CarpetaEnOtroDisco disco(aqui.ruta());
  if (!disco.ruta()) GTEST_SKIP() << prueba::kSinOtroDisco;
  const fs::path alli = *disco.ruta();

  // A file keeps its bytes and permission bits; a link stays a link; a
  // leftover temporary file of an earlier attempt is replaced.
  escribir_archivo(aqui / "a.jar", "contenido");
  fs::permissions(aqui / "a.jar", fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  escribir_archivo(alli / "a.jar", "viejo");
  escribir_archivo(alli / ".a.jar.vurmosync-tmp", "resto de un corte");
  ASSERT_TRUE(mover_archivo(aqui / "a.jar", alli / "a.jar").ok());
  EXPECT_FALSE(fs::exists(aqui / "a.jar"));
  EXPECT_EQ(leer_archivo(alli / "a.jar"), "contenido");
  EXPECT_EQ(fs::status(alli / "a.jar").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("a.jar", aqui / "enlace");
  ASSERT_TRUE(mover_archivo(aqui / "enlace", alli / "enlace").ok());
  EXPECT_EQ(fs::read_symlink(alli / "enlace"), "a.jar");
  EXPECT_FALSE(fs::is_symlink(aqui / "enlace"));
  EXPECT_EQ(std::distance(fs::directory_iterator(alli), fs::directory_iterator()), 2);

  // A folder is never moved across.
  fs::create_directories(aqui / "carpeta/dentro");
  EXPECT_EQ(mover_archivo(aqui / "carpeta", alli / "carpeta").fallo(), Fallo::archivos(EXDEV));
  EXPECT_TRUE(fs::exists(aqui / "carpeta/dentro"));
}

TEST(MoverArchivo, NombresDeHasta255BytesEntreDosSistemasDeArchivos) {
  CarpetaTemporal aqui;
  const prueba::CarpetaEnOtroDisco disco(aqui.ruta());
  if (!disco.ruta()) GTEST_SKIP() << prueba::kSinOtroDisco;
  const fs::path alli = *disco.ruta();

  // Up to 240 bytes the temporary name keeps the whole name; past that it
  // would pass the folder's 255-byte limit, and a fixed name of our own
  // stands in for it.
  for (const std::size_t largo : {240u, 241u, 255u}) {
    SCOPED_TRACE(largo);
    const std::string nombre = std::string(largo - 4, 'x') + ".jar";
    fs::remove_all(alli / "mods");
    fs::create_directory(alli / "mods");
    escribir_archivo(aqui / nombre, "contenido");
    if (largo > 240) escribir_archivo(alli / "mods" / ("." + *digesto_hex("sha256", nombre) + ".vurmosync-tmp"), "resto");
    ASSERT_TRUE(mover_archivo(aqui / nombre, alli / "mods" / nombre).ok());
    EXPECT_FALSE(fs::exists(aqui / nombre));
    EXPECT_EQ(leer_archivo(alli / "mods" / nombre), "contenido");
    // ... and back, as an undo does; a leftover of an interrupted move is
    // replaced, and nothing else is left.
    ASSERT_TRUE(mover_archivo(alli / "mods" / nombre, aqui / nombre).ok());
    EXPECT_EQ(leer_archivo(aqui / nombre), "contenido");
    EXPECT_TRUE(fs::is_empty(alli / "mods"));
    // A link goes across the same way.
    fs::remove(aqui / nombre);
    fs::create_symlink("destino", aqui / nombre);
    ASSERT_TRUE(mover_archivo(aqui / nombre, alli / "mods" / nombre).ok());
    EXPECT_EQ(fs::read_symlink(alli / "mods" / nombre), "destino");
    EXPECT_EQ(std::distance(fs::directory_iterator(alli / "mods"), fs::directory_iterator()), 1);
  }
}

TEST(CopiarArchivo, SoloArchivosNormales) {
  CarpetaTemporal t;
  escribir_archivo(t / "a.txt", "hola");
  escribir_archivo(t / "copia.txt", "antes");
  ASSERT_TRUE(copiar_archivo(t / "a.txt", t / "copia.txt").ok());
  EXPECT_EQ(leer_archivo(t / "copia.txt"), "hola");
  EXPECT_EQ(leer_archivo(t / "a.txt"), "hola");
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0644), 0);
  EXPECT_EQ(copiar_archivo(t / "fifo", t / "copia.txt").fallo(),
            Fallo::archivos((t / "fifo").string() + " no es un archivo normal"));
  EXPECT_EQ(leer_archivo(t / "copia.txt"), "hola");
  EXPECT_EQ(std::distance(fs::directory_iterator(t.ruta()), fs::directory_iterator()), 3);
}

// Each failure keeps the path that blocks it, for the installer to name;
// its text stays the system's alone, as every other caller shows it.
TEST(ArchivoAtomico, CadaFalloGuardaLaRutaQueLoTraba) {
  const struct Caso {
    const char* nombre;
    // Puts the obstacle in `t` and runs the call; the path it must keep is
    // `lugar` below `t`, its error number `error`.
    std::function<Resultado<void>(const fs::path& t)> llamar;
    const char* lugar;
    int error;
  } casos[] = {
      {"una carpeta donde va el temporal",
       [](const fs::path& t) {
         fs::create_directory(t / "estado.tmp");
         return escribir_atomico(t / "estado.json", "nuevo", "estado.tmp");
       },
       "estado.tmp", EEXIST},
      {"una carpeta con algo dentro en el destino",
       [](const fs::path& t) {
         escribir_archivo(t / "estado.json/dentro", "x");
         return escribir_atomico(t / "estado.json", "nuevo", "estado.tmp");
       },
       "estado.json", EISDIR},
      {"un enlace en el destino que lleva a una carpeta con algo dentro",
       [](const fs::path& t) {
         escribir_archivo(t / "real/dentro", "x");
         fs::create_symlink(t / "real", t / "estado.json");
         return escribir_atomico(t / "estado.json", "nuevo", "estado.tmp");
       },
       "real", EISDIR},
      {"copia de un origen que no está",
       [](const fs::path& t) { return copiar_archivo(t / "no-esta", t / "copia"); }, "no-esta", ENOENT},
      {"copia de una carpeta",
       [](const fs::path& t) {
         fs::create_directory(t / "carpeta");
         return copiar_archivo(t / "carpeta", t / "copia");
       },
       "carpeta", EISDIR},
      {"una carpeta donde va el temporal de la copia",
       [](const fs::path& t) {
         escribir_archivo(t / "a.jar", "a");
         fs::create_directory(t / ".copia.vurmosync-tmp");
         return copiar_archivo(t / "a.jar", t / "copia");
       },
       ".copia.vurmosync-tmp", EISDIR},
      {"una carpeta con algo dentro en el destino de la copia",
       [](const fs::path& t) {
         escribir_archivo(t / "a.jar", "a");
         escribir_archivo(t / "copia/dentro", "x");
         return copiar_archivo(t / "a.jar", t / "copia");
       },
       "copia", EISDIR},
      {"mudanza de un origen que no está",
       [](const fs::path& t) { return mover_archivo(t / "no-esta", t / "destino"); }, "no-esta", ENOENT},
      {"mudanza sobre una carpeta con algo dentro",
       [](const fs::path& t) {
         escribir_archivo(t / "a.jar", "a");
         escribir_archivo(t / "mods/a.jar/dentro", "x");
         return mover_archivo(t / "a.jar", t / "mods/a.jar");
       },
       "mods/a.jar", EISDIR},
      {"mudanza bajo un archivo que ocupa el lugar de una carpeta",
       [](const fs::path& t) {
         escribir_archivo(t / "a.jar", "a");
         escribir_archivo(t / "mods", "x");
         return mover_archivo(t / "a.jar", t / "mods/a.jar");
       },
       "mods/a.jar", ENOTDIR},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    CarpetaTemporal t;
    const auto r = c.llamar(t.ruta());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo().texto(), Fallo::archivos(c.error).texto());
    EXPECT_EQ(r.fallo().lugar(), std::optional<fs::path>(t / c.lugar));
  }
}

// A rename that the file itself or its folder refuses names that one, not
// the destination.
TEST(MoverArchivo, UnaMudanzaQueElOrigenNoPermiteLoNombra) {
  CarpetaTemporal t;
  escribir_archivo(t / "mods/a.jar", "a");
  fs::create_directory(t / "respaldo");
  prueba::ArchivoTrabado traba(t / "mods/a.jar");
  if (!traba.trabado()) GTEST_SKIP() << prueba::kSinTraba;
  // The immutable flag refuses the file itself; without it, a folder the
  // player may not write to refuses the move.
  const fs::path lugar = traba.error() == EPERM ? t / "mods/a.jar" : t / "mods";
  const auto r = mover_archivo(t / "mods/a.jar", t / "respaldo/a.jar");
  traba.liberar();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().texto(), Fallo::archivos(traba.error()).texto());
  EXPECT_EQ(r.fallo().lugar(), std::optional<fs::path>(lugar));
  EXPECT_EQ(leer_archivo(t / "mods/a.jar"), "a");
}

// As a user without privileges: in a folder that may be written but not
// listed (0333), which cannot be opened to be flushed, a write, a copy and
// the folder's flush are done, not failed; in a read-only folder (0555) the
// write and the copy fail naming that folder, not our temporary file.
TEST(ArchivoAtomico, UnaCarpetaQueNoSePuedeListarOEscribir) {
  CarpetaTemporal t;
  escribir_archivo(t / "origen", "copiado");
  fs::create_directory(t / "sin-lista");
  fs::create_directory(t / "solo-lectura");
  prueba::entregar_al_usuario_comun(t.ruta());
  fs::permissions(t / "sin-lista", fs::perms(0333));
  fs::permissions(t / "solo-lectura", fs::perms(0555));
  const auto como_texto = [&](const Resultado<void>& r) {
    if (r) return std::string("ok");
    return r.fallo().texto() + " en " + r.fallo().lugar().value_or("?").string();
  };
  const auto hecho = prueba::como_usuario_comun([&] {
    return como_texto(escribir_atomico(t / "sin-lista/estado.json", "nuevo", "estado.tmp")) + "\n" +
           como_texto(copiar_archivo(t / "origen", t / "sin-lista/copia")) + "\n" +
           como_texto(sincronizar_carpeta(t / "sin-lista")) + "\n" +
           como_texto(escribir_atomico(t / "solo-lectura/estado.json", "nuevo", "estado.tmp")) + "\n" +
           como_texto(copiar_archivo(t / "origen", t / "solo-lectura/copia"));
  });
  if (!hecho) GTEST_SKIP() << prueba::kSinUsuarioComun;
  const std::string negado = Fallo::archivos(EACCES).texto() + " en " + (t / "solo-lectura").string();
  EXPECT_EQ(*hecho, "ok\nok\nok\n" + negado + "\n" + negado);
  fs::permissions(t / "sin-lista", fs::perms(0755));
  fs::permissions(t / "solo-lectura", fs::perms(0755));
  EXPECT_EQ(leer_archivo(t / "sin-lista/estado.json"), "nuevo");
  EXPECT_EQ(leer_archivo(t / "sin-lista/copia"), "copiado");
  EXPECT_EQ(std::distance(fs::directory_iterator(t / "sin-lista"), fs::directory_iterator()), 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(t / "solo-lectura"), fs::directory_iterator()), 0);
}

TEST(ArchivoAtomico, NombreConExtension) {
  EXPECT_EQ(nombre_con_extension("/g/.vurmosync/estado.json", "tmp"), "estado.tmp");
  EXPECT_EQ(nombre_con_extension("/m/launcher_profiles.json", "json.vurmosync-tmp"),
            "launcher_profiles.json.vurmosync-tmp");
  EXPECT_EQ(nombre_con_extension("/g/config/a.b.txt", "vurmosync-tmp"), "a.b.vurmosync-tmp");
  EXPECT_EQ(nombre_con_extension("/g/options", "vurmosync-tmp"), "options.vurmosync-tmp");
}

}  // namespace
}  // namespace vurmo

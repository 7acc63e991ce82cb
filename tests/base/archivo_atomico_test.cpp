#include "base/archivo_atomico.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "soporte/carpeta_temporal.h"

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

TEST(ArchivoAtomico, NombreConExtension) {
  EXPECT_EQ(nombre_con_extension("/g/.vurmosync/estado.json", "tmp"), "estado.tmp");
  EXPECT_EQ(nombre_con_extension("/m/launcher_profiles.json", "json.vurmosync-tmp"),
            "launcher_profiles.json.vurmosync-tmp");
  EXPECT_EQ(nombre_con_extension("/g/config/a.b.txt", "vurmosync-tmp"), "a.b.vurmosync-tmp");
  EXPECT_EQ(nombre_con_extension("/g/options", "vurmosync-tmp"), "options.vurmosync-tmp");
}

}  // namespace
}  // namespace vurmo

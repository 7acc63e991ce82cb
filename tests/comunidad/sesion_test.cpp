#include "comunidad/sesion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "soporte/carpeta_temporal.h"
#include "soporte/entorno_prueba.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::entorno_con_xdg;
using prueba::escribir_archivo;
using prueba::leer_archivo;

mode_t modo_de(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

mode_t mascara() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

class Sesion : public ::testing::Test {
 protected:
  CarpetaTemporal t;
  EntornoUsuario entorno = entorno_con_xdg(t / "cfg");
  fs::path archivo = t / "cfg/VurmoSync/sesion-mercado";
};

struct CasoRuta {
  const char* nombre;
  std::optional<std::string> xdg;
  std::optional<std::string> home;
  std::optional<std::string> cuenta;
  std::string esperado;  // relative to the temporary folder when it does not start with '/'
};

// The settings file's folder rule, file name "sesion-mercado".
TEST(SesionRuta, SigueLaReglaDeLaCarpetaDeAjustes) {
  CarpetaTemporal t;
  const CasoRuta casos[] = {
      {"XDG y HOME", "/x/cfg", "/home/j", "/home/c", "/x/cfg/VurmoSync/sesion-mercado"},
      {"solo HOME", std::nullopt, "/home/j", "/home/c", "/home/j/.config/VurmoSync/sesion-mercado"},
      {"XDG vacío", "", "/home/j", "/home/c", "/home/j/.config/VurmoSync/sesion-mercado"},
      {"XDG relativo", "cfg", "/home/j", "/home/c", "/home/j/.config/VurmoSync/sesion-mercado"},
      {"ninguno: la cuenta", std::nullopt, std::nullopt, "/home/c",
       "/home/c/.config/VurmoSync/sesion-mercado"},
      {"ninguno y sin cuenta", std::nullopt, std::nullopt, std::nullopt, "VurmoSync/sesion-mercado"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    auto r = ruta_sesion(prueba::entorno_de(c.xdg, c.home, c.cuenta, t.ruta()));
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(*r, c.esperado.starts_with('/') ? fs::path(c.esperado) : t / c.esperado);
  }
  EXPECT_FALSE(fs::exists(t / "VurmoSync"));
}

TEST_F(Sesion, GuardarCreaLasCarpetasYUnArchivoSoloDelUsuario) {
  ASSERT_TRUE(guardar_sesion("tok-123", entorno).ok());
  EXPECT_EQ(leer_archivo(archivo), "tok-123");
  EXPECT_EQ(modo_de(archivo), 0600 & ~mascara());
  EXPECT_EQ(leer_sesion(entorno), "tok-123");
  EXPECT_FALSE(fs::exists(t / "cfg/VurmoSync/sesion-mercado.tmp"));
}

TEST_F(Sesion, GuardarReemplazaTodoYDejaElModoEnSeiscientos) {
  ASSERT_TRUE(guardar_sesion("un-token-bastante-largo", entorno).ok());
  // A mode opened wider by hand is not kept: the token is for the user alone.
  fs::permissions(archivo, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,
                  fs::perm_options::replace);
  ASSERT_TRUE(guardar_sesion("corto", entorno).ok());
  EXPECT_EQ(leer_archivo(archivo), "corto");
  EXPECT_EQ(modo_de(archivo), 0600 & ~mascara());
}

struct CasoLectura {
  const char* nombre;
  std::string contenido;
  std::optional<std::string> token;
};

TEST_F(Sesion, LecturaRecortaYRechazaLoQueNoEsUnToken) {
  const CasoLectura casos[] = {
      {"bare", "abc", "abc"},
      {"trailing line break", "abc\n", "abc"},
      {"blanks around", " \t abc \r\n", "abc"},
      {"Unicode white space around", "\u00a0\u2003abc\u3000", "abc"},
      {"inner blank kept", "a b", "a b"},
      {"only white space", " \n\t\u00a0", std::nullopt},
      {"empty", "", std::nullopt},
      {"not UTF-8", "ab\xff", std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    escribir_archivo(archivo, c.contenido);
    EXPECT_EQ(leer_sesion(entorno), c.token);
  }
  // An empty token is stored as an empty file, which is no session.
  ASSERT_TRUE(guardar_sesion("", entorno).ok());
  EXPECT_EQ(leer_archivo(archivo), "");
  EXPECT_EQ(leer_sesion(entorno), std::nullopt);
}

TEST_F(Sesion, SinArchivoNoHaySesionYBorrarNoFalla) {
  EXPECT_EQ(leer_sesion(entorno), std::nullopt);
  borrar_sesion(entorno);
  EXPECT_FALSE(fs::exists(t / "cfg"));
  ASSERT_TRUE(guardar_sesion("x", entorno).ok());
  borrar_sesion(entorno);
  EXPECT_FALSE(fs::exists(archivo));
  EXPECT_EQ(leer_sesion(entorno), std::nullopt);
}

// A link in the file's place is never followed: not to read a token from
// another file, and not to write the token into one.
TEST_F(Sesion, UnEnlaceNoSeSigue) {
  escribir_archivo(t / "otro", "ajeno");
  fs::create_directories(archivo.parent_path());
  fs::create_symlink(t / "otro", archivo);
  EXPECT_EQ(leer_sesion(entorno), std::nullopt);

  ASSERT_TRUE(guardar_sesion("propio", entorno).ok());
  EXPECT_EQ(leer_archivo(t / "otro"), "ajeno");
  EXPECT_FALSE(fs::is_symlink(archivo));
  EXPECT_EQ(leer_sesion(entorno), "propio");

  fs::remove(archivo);
  fs::create_symlink(t / "otro", archivo);
  borrar_sesion(entorno);
  EXPECT_FALSE(fs::exists(fs::symlink_status(archivo)));
  EXPECT_EQ(leer_archivo(t / "otro"), "ajeno");
}

TEST_F(Sesion, UnaCarpetaEnSuLugarEsUnFalloDeArchivos) {
  fs::create_directories(archivo / "dentro");
  auto r = guardar_sesion("x", entorno);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Archivos);
  EXPECT_EQ(r.fallo().codigo(), "otro");
  EXPECT_TRUE(r.fallo().texto().starts_with("Error de archivos: "));
  EXPECT_EQ(leer_sesion(entorno), std::nullopt);
  borrar_sesion(entorno);
  EXPECT_TRUE(fs::is_directory(archivo / "dentro"));
  EXPECT_FALSE(fs::exists(t / "cfg/VurmoSync/sesion-mercado.tmp"));

  // A file where the folder should be.
  CarpetaTemporal otra;
  escribir_archivo(otra / "cfg", "no soy carpeta");
  auto r2 = guardar_sesion("x", entorno_con_xdg(otra / "cfg"));
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.fallo().tipo(), TipoFallo::Archivos);
}

// In the shared temporary folder the folder must be ours alone, as for the
// settings; a planted one is neither read nor written.
TEST(SesionTemporal, SoloEnUnaCarpetaPropia) {
  CarpetaTemporal t;
  const EntornoUsuario e = prueba::entorno_temporal(t.ruta());
  ASSERT_TRUE(guardar_sesion("tok", e).ok());
  EXPECT_EQ(modo_de(t / "VurmoSync"), 0700u);
  EXPECT_EQ(modo_de(t / "VurmoSync/sesion-mercado") & 077, 0u);
  EXPECT_EQ(leer_sesion(e), "tok");

  fs::permissions(t / "VurmoSync", fs::perms::owner_all | fs::perms::others_all, fs::perm_options::replace);
  EXPECT_EQ(leer_sesion(e), std::nullopt);
  auto r = guardar_sesion("otro", e);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Archivos);
  borrar_sesion(e);
  EXPECT_EQ(leer_archivo(t / "VurmoSync/sesion-mercado"), "tok");
}

TEST_F(Sesion, BorrarSiSoloQuitaLaSesionQueSeEsperaba) {
  ASSERT_TRUE(guardar_sesion("nuevo", entorno).ok());
  // Answers that belong to an older session, or to a call made without one,
  // leave the newer token alone.
  borrar_sesion_si(std::string("viejo"), entorno);
  borrar_sesion_si(std::nullopt, entorno);
  EXPECT_EQ(leer_sesion(entorno), "nuevo");
  // The session the call carried goes.
  borrar_sesion_si(std::string("nuevo"), entorno);
  EXPECT_EQ(leer_sesion(entorno), std::nullopt);
  EXPECT_FALSE(fs::exists(archivo));
  // A blank file is no session, so a call made without one removes it.
  escribir_archivo(archivo, "  \n");
  borrar_sesion_si(std::nullopt, entorno);
  EXPECT_FALSE(fs::exists(archivo));
}

}  // namespace
}  // namespace vurmo

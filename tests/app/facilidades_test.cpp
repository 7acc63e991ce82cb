#include "app/facilidades.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/actualizacion/actualizacion.h"
#include "soporte/carpeta_temporal.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;

// APPIMAGE is this program's only while the running executable lies inside
// the runtime's mount; anything else is another AppImage's variables passed
// on to a program it started.
TEST(AppimagePropio, SoloDesdeDentroDelMontaje) {
  struct Caso {
    std::optional<std::string_view> appimage;
    std::optional<std::string_view> appdir;
    const char* ejecutable;
    bool propio;
  };
  constexpr Caso kCasos[] = {
      {"/home/ana/VurmoSync.AppImage", "/tmp/.mount_ab", "/tmp/.mount_ab/usr/bin/vurmosync", true},
      {"/home/ana/VurmoSync.AppImage", "/tmp/.mount_ab/", "/tmp/.mount_ab/usr/bin/vurmosync", true},
      {"/home/ana/VurmoSync.AppImage", "/tmp/.mount_ab//", "/tmp/.mount_ab/vurmosync", true},
      {"/home/ana/VurmoSync.AppImage", "/tmp/./.mount_ab", "/tmp/.mount_ab/usr/bin/vurmosync", true},
      // Started by another AppImage's program: its variables, our executable elsewhere.
      {"/home/ana/OtraApp.AppImage", "/tmp/.mount_xy", "/usr/bin/vurmosync", false},
      // Names that merely begin alike are other folders.
      {"/home/ana/OtraApp.AppImage", "/tmp/.mount_ab", "/tmp/.mount_abc/usr/bin/vurmosync", false},
      {"/home/ana/OtraApp.AppImage", "/tmp/.mount_ab/", "/tmp/.mount_abc/usr/bin/vurmosync", false},
      {"/home/ana/OtraApp.AppImage", "/tmp/.mount_abc", "/tmp/.mount_ab/usr/bin/vurmosync", false},
      // Climbing out of the mount is not being inside it, nor is the mount itself.
      {"/home/ana/OtraApp.AppImage", "/tmp/.mount_ab", "/tmp/.mount_ab/../vurmosync", false},
      {"/home/ana/OtraApp.AppImage", "/tmp/.mount_ab", "/tmp/.mount_ab", false},
      // The root holds everything, so it says nothing.
      {"/home/ana/OtraApp.AppImage", "/", "/usr/bin/vurmosync", false},
      {"/home/ana/OtraApp.AppImage", "//", "/usr/bin/vurmosync", false},
      // Missing, empty or relative values.
      {std::nullopt, "/tmp/.mount_ab", "/tmp/.mount_ab/usr/bin/vurmosync", false},
      {"/home/ana/VurmoSync.AppImage", std::nullopt, "/tmp/.mount_ab/usr/bin/vurmosync", false},
      {"", "/tmp/.mount_ab", "/tmp/.mount_ab/usr/bin/vurmosync", false},
      {"VurmoSync.AppImage", "/tmp/.mount_ab", "/tmp/.mount_ab/usr/bin/vurmosync", false},
      {"/home/ana/VurmoSync.AppImage", "", "/tmp/.mount_ab/usr/bin/vurmosync", false},
      {"/home/ana/VurmoSync.AppImage", "tmp/.mount_ab", "tmp/.mount_ab/usr/bin/vurmosync", false},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(::testing::Message() << "APPIMAGE=" << c.appimage.value_or("(none)")
                                      << " APPDIR=" << c.appdir.value_or("(none)") << " exe=" << c.ejecutable);
    const auto r = appimage_propio(c.appimage, c.appdir, c.ejecutable);
    EXPECT_EQ(r, c.propio ? std::optional<fs::path>(*c.appimage) : std::nullopt);
  }
}

// Sets an environment variable for one test and puts back what was there.
class VariableDeEntorno {
 public:
  VariableDeEntorno(const char* nombre, const std::string& valor) : nombre_(nombre) {
    if (const char* v = ::getenv(nombre)) antes_ = v;
    ::setenv(nombre, valor.c_str(), 1);
  }
  ~VariableDeEntorno() {
    if (antes_)
      ::setenv(nombre_, antes_->c_str(), 1);
    else
      ::unsetenv(nombre_);
  }

 private:
  const char* nombre_;
  std::optional<std::string> antes_;
};

// This test binary started with another AppImage's APPIMAGE and APPDIR: the
// file a new start runs (the start-at-login entry's Exec) is this executable,
// and the self-updater has no file to replace. From inside the mount (here:
// the test binary's folder, reached through a link and with a trailing
// slash) the AppImage counts.
TEST(AppimagePropio, ElProgramaSegunElEntorno) {
  prueba::CarpetaTemporal t;
  const fs::path ejecutable = fs::read_symlink("/proc/self/exe");
  const fs::path otra = t / "OtraApp.AppImage";
  prueba::escribir_archivo(otra, "\x7f" "ELF otra");
  fs::create_directory(t / ".mount_otra");
  ConfigActualizador config{{"https://127.0.0.1:8443/latest.json"}, "", {}};

  {
    VariableDeEntorno appimage("APPIMAGE", otra);
    VariableDeEntorno appdir("APPDIR", t / ".mount_otra");
    EXPECT_EQ(appimage_en_ejecucion(), std::nullopt);
    auto programa = programa_en_ejecucion();
    ASSERT_TRUE(programa.ok()) << programa.fallo();
    EXPECT_EQ(*programa, ejecutable);
    auto actualizador = actualizador_del_programa(config, "0.3.4");
    ASSERT_TRUE(actualizador.ok()) << actualizador.fallo();
    EXPECT_EQ(actualizador->appimage(), std::nullopt);
    EXPECT_FALSE(puede_instalar(*actualizador));
  }
  {
    // APPIMAGE alone, as some launchers pass it on.
    VariableDeEntorno appimage("APPIMAGE", otra);
    ::unsetenv("APPDIR");
    EXPECT_EQ(appimage_en_ejecucion(), std::nullopt);
    EXPECT_EQ(*programa_en_ejecucion(), ejecutable);
  }
  {
    fs::create_directory_symlink(ejecutable.parent_path(), t / "montaje");
    VariableDeEntorno appimage("APPIMAGE", otra);
    VariableDeEntorno appdir("APPDIR", (t / "montaje").string() + "/");
    EXPECT_EQ(appimage_en_ejecucion(), std::optional<fs::path>(otra));
    EXPECT_EQ(*programa_en_ejecucion(), otra);
    auto actualizador = actualizador_del_programa(config, "0.3.4");
    ASSERT_TRUE(actualizador.ok()) << actualizador.fallo();
    EXPECT_EQ(actualizador->appimage(), std::optional<fs::path>(otra));
  }
}

}  // namespace
}  // namespace vurmo

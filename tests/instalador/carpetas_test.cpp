/*
 * Tests how the installer finds the Minecraft folder and the per-game folder below it. The fixture
 * gives each test a temporary home and a helper that drops the launcher_profiles.json marker under
 * it, and the tests pass that home in explicitly instead of reading HOME. candidatas_minecraft
 * lists the default places to look. carpeta_minecraft picks the first candidate holding the
 * marker, or uses a configured folder literally. carpeta_juego and carpeta_juego_de append
 * vurmosync/<name> once the name passes the same check.
 */
#include "instalador/carpetas.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "soporte/carpeta_temporal.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;

// Second default candidate, relative to home; it is checked after <home>/.minecraft.
constexpr const char* kFlatpak = ".var/app/com.mojang.Minecraft/.minecraft";

class Carpetas : public ::testing::Test {
 protected:
  // Puts the launcher's marker into <home>/<rel>.
  void marcar(const std::string& rel) { escribir_archivo(home_ / rel / "launcher_profiles.json", "{}"); }
  // Optional so it matches the home parameter, where nullopt means HOME is unset rather than
  // empty.
  std::optional<std::string> home() const { return home_.ruta().string(); }

  CarpetaTemporal home_;
};

TEST_F(Carpetas, CandidatasPorDefecto) {
  EXPECT_EQ(candidatas_minecraft(home()), (std::vector<fs::path>{home_ / ".minecraft", home_ / kFlatpak}));
  // HOME set but empty: the same two places, relative.
  EXPECT_EQ(candidatas_minecraft(""s), (std::vector<fs::path>{".minecraft", kFlatpak}));
  // An unset home yields no candidates at all, whereas an empty one yields the two relative paths
  // above.
  EXPECT_TRUE(candidatas_minecraft(std::nullopt).empty());
  // Production reads HOME as it is.
  EXPECT_EQ(candidatas_minecraft(), candidatas_minecraft(home_del_entorno()));
  const char* h = std::getenv("HOME");
  EXPECT_EQ(home_del_entorno(), h ? std::optional<std::string>(h) : std::nullopt);
}

TEST_F(Carpetas, LaPrimeraCandidataConMarcaGana) {
  EXPECT_EQ(carpeta_minecraft(std::nullopt, home()).fallo(), Fallo::sin_launcher());

  // Only the Flatpak folder carries the marker, so it wins even though it is the second candidate.
  marcar(kFlatpak);
  EXPECT_EQ(*carpeta_minecraft(std::nullopt, home()), home_ / kFlatpak);

  // With both marked, <home>/.minecraft wins because it comes first in the candidate order, not
  // because it was marked last.
  marcar(".minecraft");
  EXPECT_EQ(*carpeta_minecraft(std::nullopt, home()), home_ / ".minecraft");
  // An empty dirMinecraft is the same as none.
  EXPECT_EQ(*carpeta_minecraft(""s, home()), home_ / ".minecraft");
}

TEST_F(Carpetas, DirMinecraftEsLaUnicaCandidataYSeTomaLiteral) {
  marcar(".minecraft");
  marcar("propia");
  EXPECT_EQ(*carpeta_minecraft((home_ / "propia").string(), home()), home_ / "propia");

  // A configured folder without the marker does not fall back to the defaults.
  fs::create_directories(home_ / "sin-marca");
  // The error is the same sin_launcher as when nothing is found at all.
  EXPECT_EQ(carpeta_minecraft((home_ / "sin-marca").string(), home()).fallo(), Fallo::sin_launcher());
  // No trimming and no expansion of "~" or variables.
  for (const std::string& literal : {(home_ / "propia ").string(), "~/.minecraft"s, "$HOME/.minecraft"s}) {
    // Labels each failure with the literal that produced it.
    SCOPED_TRACE(literal);
    EXPECT_EQ(carpeta_minecraft(literal, home()).fallo(), Fallo::sin_launcher());
  }
}

TEST_F(Carpetas, SoloCuentaQueLaEntradaExista) {
  const auto mc = home_ / ".minecraft";
  // The marker is a directory here, yet it still qualifies: only the entry's existence is checked,
  // not its type.
  fs::create_directories(mc / "launcher_profiles.json");
  EXPECT_EQ(*carpeta_minecraft(std::nullopt, home()), mc);

  fs::remove(mc / "launcher_profiles.json");
  escribir_archivo(home_ / "real.json", "{}");
  // A symlink to an existing file also qualifies.
  fs::create_symlink(home_ / "real.json", mc / "launcher_profiles.json");
  EXPECT_EQ(*carpeta_minecraft(std::nullopt, home()), mc);

  // A link to nothing does not qualify.
  fs::remove(home_ / "real.json");
  EXPECT_EQ(carpeta_minecraft(std::nullopt, home()).fallo(), Fallo::sin_launcher());
}

TEST_F(Carpetas, SinHome) {
  EXPECT_EQ(carpeta_minecraft(std::nullopt, std::nullopt).fallo(), Fallo::sin_launcher());
  // With neither a Minecraft folder nor a home, the game folder comes out as a relative path.
  EXPECT_EQ(*carpeta_juego_de(std::nullopt, "survival", std::nullopt), fs::path("vurmosync/survival"));
}

TEST_F(Carpetas, CarpetaJuegoDe) {
  // With a Minecraft folder: joined without any marker test.
  EXPECT_EQ(*carpeta_juego_de(fs::path("/no/existe"), "survival", home()),
            fs::path("/no/existe/vurmosync/survival"));
  // Without one: below <home>/.minecraft even when that does not exist.
  EXPECT_EQ(*carpeta_juego_de(std::nullopt, "survival", home()), home_ / ".minecraft/vurmosync/survival");
  // Resolving the game folder creates nothing on disk.
  EXPECT_FALSE(fs::exists(home_ / ".minecraft"));
}

struct CasoNombre {
  std::string nombre;
  bool valido;
};

TEST(CarpetaJuego, NombresDeCarpeta) {
  // Each name is checked through both entry points, and they must agree on validity and on the
  // error.
  const CasoNombre casos[] = {
      {.nombre = "survival", .valido = true},   {.nombre = "ñandú-1.21", .valido = true},
      {.nombre = "creativo_2", .valido = true}, {.nombre = "", .valido = false},
      {.nombre = ".", .valido = false},         {.nombre = "..", .valido = false},
      {.nombre = "../x", .valido = false},      {.nombre = "a/b", .valido = false},
      {.nombre = "/abs", .valido = false},      {.nombre = "a\\b", .valido = false},
      {.nombre = "a\0b"s, .valido = false},     {.nombre = "a\xFF" "b", .valido = false},
      // Names only Windows refuses are fine folder names here.
      {.nombre = "con", .valido = true},        {.nombre = "aux", .valido = true},
      {.nombre = "COM1.txt", .valido = true},   {.nombre = "a:b", .valido = true},
      {.nombre = "x.", .valido = true},         {.nombre = "x ", .valido = true},
      {.nombre = ".vurmosync", .valido = true}, {.nombre = "...", .valido = true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE("nombre: \"" + c.nombre + "\"");
    const auto directa = carpeta_juego("/mc", c.nombre);
    // With no Minecraft folder, the path is built under <home>/.minecraft and then the name check
    // applies as for carpeta_juego.
    const auto sin_mc = carpeta_juego_de(std::nullopt, c.nombre, "/home/ana"s);
    if (c.valido) {
      ASSERT_TRUE(directa.ok()) << directa.fallo();
      EXPECT_EQ(*directa, fs::path("/mc/vurmosync") / c.nombre);
      ASSERT_TRUE(sin_mc.ok());
      EXPECT_EQ(*sin_mc, fs::path("/home/ana/.minecraft/vurmosync") / c.nombre);
    } else {
      ASSERT_FALSE(directa.ok()) << *directa;
      // A rejected name reports a ruta failure carrying the name unchanged.
      EXPECT_EQ(directa.fallo(), Fallo::ruta(c.nombre));
      ASSERT_FALSE(sin_mc.ok());
      EXPECT_EQ(sin_mc.fallo(), Fallo::ruta(c.nombre));
    }
  }
}

}  // namespace
}  // namespace vurmo

// Archives made by GNU tar itself, in its three formats, so the reader meets
// the headers real release packages carry.
#include "app/desempaquetar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/procesos.h"
#include "soporte/carpeta_temporal.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;

// `tar -cz` over `archivos` (relative path → content) in the given format.
std::string tar_gz(const std::vector<std::pair<std::string, std::string>>& archivos,
                   const std::string& formato) {
  // Files are written under raiz and tar runs with -C on raiz, so the entries carry relative names
  // exactly as given.
  prueba::CarpetaTemporal t;
  std::vector<std::string> args{"-cz", "--format=" + formato, "-f", (t / "paquete.tar.gz").string(),
                                "-C",  (t / "raiz").string()};
  for (const auto& [ruta, contenido] : archivos) {
    fs::create_directories((t / "raiz" / ruta).parent_path());
    prueba::escribir_archivo(t / "raiz" / ruta, contenido);
    args.push_back(ruta);
  }
  // Runs the system tar, which must be on PATH; a failure is recorded but the test still reads
  // whatever file exists.
  auto r = ejecutar_programa("tar", args);
  EXPECT_TRUE(r.ok() && r->exito()) << "tar failed";
  return prueba::leer_archivo(t / "paquete.tar.gz");
}

TEST(Desempaquetar, PrimeraEntradaConLaExtensionEnCadaFormato) {
  // 120 + 1 + 90 + 9 = 220 characters, beyond the header's 100-byte name field. ustar splits the
  // name across the prefix and name fields, while gnu and pax need their extra headers.
  const std::string largo = std::string(120, 'd') + "/" + std::string(90, 'n') + ".AppImage";
  for (const std::string formato : {"gnu", "pax", "ustar"}) {
    SCOPED_TRACE(formato);
    const std::string gz = tar_gz({{"LEEME.txt", "hola"},
                                   {"VurmoSync.appimage", "minúsculas: no"},
                                   {"carpeta/VurmoSync_0.3.5_amd64.AppImage", "el programa"},
                                   {"otro.AppImage", "el segundo"}},
                                  formato);
    // The chosen entry is the first whose name ends in ".AppImage", case-sensitively: LEEME.txt
    // and the lowercase .appimage are skipped, and carpeta/…AppImage wins over the later
    // otro.AppImage.
    auto r = archivo_de_tar_gz(gz, ".AppImage");
    ASSERT_TRUE(r.ok()) << r.fallo();
    EXPECT_EQ(r->value_or("<nada>"), "el programa");

    // A name longer than the header's field (prefix, GNU long name or pax path).
    auto l = archivo_de_tar_gz(tar_gz({{largo, "nombre largo"}}, formato), ".AppImage");
    ASSERT_TRUE(l.ok()) << l.fallo();
    EXPECT_EQ(l->value_or("<nada>"), "nombre largo");
  }
}

TEST(Desempaquetar, SinEntradaOArchivoDanado) {
  auto sin = archivo_de_tar_gz(
      tar_gz({{"VurmoSync", "sin extensión"}, {".AppImage", "solo extensión"}}, "gnu"), ".AppImage");
  ASSERT_TRUE(sin.ok()) << sin.fallo();
  EXPECT_FALSE(sin->has_value());

  const std::string bueno = tar_gz({{"VurmoSync.AppImage", std::string(5000, 'x')}}, "gnu");
  struct Caso {
    const char* nombre;
    std::string gz;
  };
  // Three kinds of damage: the archive cut in half, bytes 12 to 19 overwritten with 0x55, and text
  // that is not gzip at all. Each must fail with a TipoFallo::Mensaje rather than yield an entry.
  const Caso kCasos[] = {
      {"cortado", bueno.substr(0, bueno.size() / 2)},
      {"gzip alterado", bueno.substr(0, 12) + std::string(8, '\x55') + bueno.substr(20)},
      {"no es gzip", "esto no es un archivo"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.nombre);
    auto r = archivo_de_tar_gz(c.gz, ".AppImage");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo().tipo(), TipoFallo::Mensaje);
  }
}

}  // namespace
}  // namespace vurmo

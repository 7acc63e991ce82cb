// Archives made by GNU tar itself, in its three formats, so the reader meets
// the headers real release packages carry.
#include "app/actualizacion/desempaquetar.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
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
  // The tree to pack and the archive are both built under t, and the archive's bytes are read back
  // before t goes out of scope.
  prueba::CarpetaTemporal t;
  // With -C, tar stores each entry under the exact relative name in `archivos`, in the order the
  // names are pushed below.
  std::vector<std::string> args{"-cz", "--format=" + formato, "-f", (t / "paquete.tar.gz").string(),
                                "-C",  (t / "raiz").string()};
  for (const auto& [ruta, contenido] : archivos) {
    // Nested names such as "carpeta/x.AppImage" need their folders first; a top-level name's
    // parent is raiz itself.
    fs::create_directories((t / "raiz" / ruta).parent_path());
    prueba::escribir_archivo(t / "raiz" / ruta, contenido);
    args.push_back(ruta);
  }
  auto r = ejecutar_programa("tar", args);
  // EXPECT rather than ASSERT: a gtest ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(r.ok() && r->exito()) << "tar failed";
  return prueba::leer_archivo(t / "paquete.tar.gz");
}

TEST(Desempaquetar, PrimeraEntradaConLaExtensionEnCadaFormato) {
  // 120 + 1 + 90 + 9 = 220 characters. The 120-character folder fits the 155-byte ustar prefix and
  // the 99-character file name fits the 100-byte name field, so even ustar holds it by splitting
  // at the slash.
  const std::string largo = std::string(120, 'd') + "/" + std::string(90, 'n') + ".AppImage";
  for (const std::string formato : {"gnu", "pax", "ustar"}) {
    SCOPED_TRACE(formato);
    // ".appimage" differs only in case and must not match; "otro.AppImage" also matches, but the
    // expected result is the earlier "carpeta/..." entry.
    const std::string gz = tar_gz({{"LEEME.txt", "hola"},
                                   {"VurmoSync.appimage", "minúsculas: no"},
                                   {"carpeta/VurmoSync_0.3.5_amd64.AppImage", "el programa"},
                                   {"otro.AppImage", "el segundo"}},
                                  formato);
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
  // A name without the suffix, and one that is only the suffix, must give an ok result with no
  // value rather than a failure.
  auto sin = archivo_de_tar_gz(
      tar_gz({{"VurmoSync", "sin extensión"}, {".AppImage", "solo extensión"}}, "gnu"), ".AppImage");
  ASSERT_TRUE(sin.ok()) << sin.fallo();
  EXPECT_FALSE(sin->has_value());

  // 5000 bytes gives the cut and the overwritten cases a stream long enough to damage.
  const std::string bueno = tar_gz({{"VurmoSync.AppImage", std::string(5000, 'x')}}, "gnu");
  struct Caso {
    const char* nombre;
    std::string gz;
  };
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

// gzip of `datos`, in memory.
std::string gzip(const std::string& datos) {
  // windowBits 16 + 15 asks zlib for a gzip wrapper around a 32 KB window, the same format tar -z
  // produces.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound is an upper bound for one-shot compression, so a single deflate with Z_FINISH
  // fits and ends with Z_STREAM_END.
  std::string salida(deflateBound(&z, datos.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(datos.data()));
  z.avail_in = static_cast<uInt>(datos.size());
  z.next_out = reinterpret_cast<Bytef*>(salida.data());
  z.avail_out = static_cast<uInt>(salida.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  salida.resize(z.total_out);
  deflateEnd(&z);
  return salida;
}

// A size field in the base-256 form that no archive can hold (2^64 - 1) must
// not wrap round to a small entry that takes the rest of the archive.
TEST(Desempaquetar, TamanoImposibleEsArchivoIncompleto) {
  // A ustar header with name at byte 0, mode at 100, size at 124, checksum at 148, type at 156 and
  // magic at 257.
  std::string h(512, '\0');
  std::memcpy(h.data(), "VurmoSync.AppImage", 18);
  std::memcpy(h.data() + 100, "0000644", 7);
  // 0x80 marks the base-256 size form. Bytes 125 to 127 stay zero and 128 to 135 are 0xff, so the
  // size is 2^64 - 1.
  h[124] = '\x80';
  for (int i = 128; i < 136; ++i) h[static_cast<std::size_t>(i)] = '\xff';
  h[156] = '0';
  std::memcpy(h.data() + 257, "ustar\00000", 8);
  // The POSIX header checksum is the sum of all 512 bytes, with the checksum field counted as
  // eight spaces.
  unsigned suma = 0;
  for (std::size_t i = 0; i < 512; ++i)
    suma += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
  char campo[8];
  // Six octal digits plus snprintf's NUL fill bytes 148 to 154, and byte 155 is set to a space.
  std::snprintf(campo, sizeof campo, "%06o", suma);
  std::memcpy(h.data() + 148, campo, 7);
  h[155] = ' ';
  std::string datos = "no es el programa";
  datos.resize(512, '\0');
  // One data block holds a decoy, then two zero blocks end the archive; a size that wrapped would
  // hand back the decoy.
  auto r = archivo_de_tar_gz(gzip(h + datos + std::string(1024, '\0')), ".AppImage");
  ASSERT_FALSE(r.ok()) << "entregó " << r->value_or("<nada>").size() << " bytes";
  EXPECT_EQ(r.fallo().tipo(), TipoFallo::Mensaje);
}

}  // namespace
}  // namespace vurmo

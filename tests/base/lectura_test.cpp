#include "base/lectura.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "soporte/carpeta_temporal.h"
#include "soporte/sin_colgarse.h"
#include "soporte/usuario_comun.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;

TEST(Lectura, SoloArchivosNormalesYSinEsperar) {
  CarpetaTemporal dir;
  escribir_archivo(dir / "normal", "hola");
  fs::create_symlink("normal", dir / "enlace");
  fs::create_symlink("falta", dir / "roto");
  fs::create_directory(dir / "carpeta");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_symlink(dir / "fifo", dir / "enlace-fifo");
  fs::create_symlink("/dev/zero", dir / "cero");
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un dir_socket{};
  dir_socket.sun_family = AF_UNIX;
  const std::string ruta_socket = (dir / "socket").string();
  ASSERT_LT(ruta_socket.size(), sizeof dir_socket.sun_path);
  std::strcpy(dir_socket.sun_path, ruta_socket.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&dir_socket), sizeof dir_socket), 0);

  const auto no_normal = [&](const char* nombre) {
    return Fallo::archivos((dir / nombre).string() + " no es un archivo normal");
  };
  struct Caso {
    const char* nombre;
    std::optional<std::string> datos;
    std::optional<Fallo> fallo;
  };
  const Caso casos[] = {
      {"normal", "hola", {}},
      {"enlace", "hola", {}},
      {"roto", {}, Fallo::archivos(ENOENT)},
      {"falta", {}, Fallo::archivos(ENOENT)},
      {"carpeta", {}, Fallo::archivos(EISDIR)},
      // Opening or reading these would wait for a writer, or never end.
      {"fifo", {}, no_normal("fifo")},
      {"enlace-fifo", {}, no_normal("enlace-fifo")},
      {"cero", {}, no_normal("cero")},
      {"socket", {}, Fallo::archivos(ENXIO)},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const auto r = prueba::sin_colgarse([&] { return leer_archivo_completo(dir / c.nombre); });
    if (c.datos) {
      ASSERT_TRUE(r.ok()) << r.fallo();
      EXPECT_EQ(*r, *c.datos);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.fallo(), *c.fallo);
    }
  }
  ::close(s);
}

// What stands at a path, links not followed: only "no such entry", or a
// file where a folder of the way should be, is nothing; what cannot be
// looked at (no permission on the way, a loop of links on the way, a link on
// the way that leads nowhere) fails, naming the path, or the folder or link
// that hides it. The permissions are met as a user without privileges.
TEST(Lectura, MirarEntradaSoloFaltaLoQueNoEsta) {
  CarpetaTemporal dir;
  escribir_archivo(dir / "normal", "hola");
  fs::create_symlink("falta", dir / "roto");
  fs::create_symlink("bucle", dir / "bucle");
  fs::create_directory(dir / "carpeta");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_directory(dir / "cerrada");
  escribir_archivo(dir / "cerrada/dentro", "x");
  prueba::entregar_al_usuario_comun(dir.ruta());
  fs::permissions(dir / "cerrada", fs::perms::none);
  struct Caso {
    const char* ruta;
    std::optional<Entrada> entrada;  // none: cannot be looked at
    const char* nombrada = "";       // then the path the failure keeps, when not `ruta`
  };
  const Caso casos[] = {
      {"normal", Entrada::Archivo},
      {"roto", Entrada::Enlace},
      {"bucle", Entrada::Enlace},
      {"carpeta", Entrada::Carpeta},
      {"fifo", Entrada::Otra},
      {"falta", Entrada::Ninguna},
      {"carpeta/falta", Entrada::Ninguna},
      {"normal/debajo", Entrada::Ninguna},
      {"roto/debajo", std::nullopt, "roto"},
      {"roto/falta/mas", std::nullopt, "roto"},
      {"bucle/debajo", std::nullopt},
      {"cerrada", Entrada::Carpeta},
      {"cerrada/dentro", std::nullopt, "cerrada"},
      {"cerrada/falta/mas", std::nullopt, "cerrada"},
  };
  const auto texto = prueba::como_usuario_comun([&] {
    std::string t;
    for (const Caso& c : casos) {
      const auto e = mirar_entrada(dir / c.ruta);
      const auto hay = hay_entrada(dir / c.ruta);
      t += std::string(c.ruta) + " ";
      if (e) {
        t += std::to_string(static_cast<int>(*e)) + (hay && *hay == (*e != Entrada::Ninguna) ? "" : " distinto");
      } else {
        t += "fallo " + (e.fallo().lugar() ? e.fallo().lugar()->lexically_relative(dir.ruta()).string() : "") +
             (hay ? " distinto" : "");
      }
      t += "\n";
    }
    return t;
  });
  fs::permissions(dir / "cerrada", fs::perms::owner_all);
  if (!texto) GTEST_SKIP() << prueba::kSinUsuarioComun;
  std::string esperado;
  for (const Caso& c : casos)
    esperado += std::string(c.ruta) + " " +
                (c.entrada ? std::to_string(static_cast<int>(*c.entrada))
                           : "fallo " + std::string(*c.nombrada ? c.nombrada : c.ruta)) +
                "\n";
  EXPECT_EQ(*texto, esperado);
}

}  // namespace
}  // namespace vurmo

#include "base/archivo_atomico.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/digestos.h"
#include "base/lectura.h"

namespace vurmo {
namespace {

// Where the bytes really go: the destination with any chain of symbolic links
// at it resolved (a link to a missing file resolves to that file's path).
Resultado<std::filesystem::path> resolver_enlaces(std::filesystem::path ruta) {
  for (int saltos = 0; saltos < 40; ++saltos) {
    struct stat st;
    if (::lstat(ruta.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return ruta;
    std::string destino(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(ruta.c_str(), destino.data(), destino.size());
    if (n < 0) return Fallo::archivos(errno).en(ruta);
    destino.resize(static_cast<std::size_t>(n));
    std::filesystem::path siguiente(destino);
    ruta = siguiente.is_absolute() ? siguiente : ruta.parent_path() / siguiente;
  }
  return Fallo::archivos(ELOOP).en(ruta);
}

Resultado<void> escribir_todo(int fd, std::string_view datos) {
  while (!datos.empty()) {
    const ssize_t n = ::write(fd, datos.data(), datos.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fallo::archivos(errno);
    }
    datos.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Whether the folder of `ruta` refuses to have entries added or removed: a
// permission, the immutable flag, a read-only mount.
bool carpeta_cerrada(const std::filesystem::path& ruta) {
  std::filesystem::path carpeta = ruta.parent_path();
  if (carpeta.empty()) carpeta = ".";
  return ::access(carpeta.c_str(), W_OK | X_OK) != 0;
}

// A temporary file of ours that could not be made or taken away, failing
// with `err`: what stops it is its folder when that folder refuses the
// change (a read-only folder, a read-only mount), which the player has to
// deal with; the temporary file's own name would tell them nothing.
Fallo fallo_del_temporal(const std::filesystem::path& temporal, int err) {
  const bool refusada = err == EACCES || err == EPERM || err == EROFS;
  if (refusada && carpeta_cerrada(temporal)) {
    const std::filesystem::path carpeta = temporal.parent_path();
    return Fallo::archivos(err).en(carpeta.empty() ? std::filesystem::path(".") : carpeta);
  }
  return Fallo::archivos(err).en(temporal);
}

// A leftover temporary file from an interrupted copy is replaced, never
// written through.
Resultado<void> quitar_sobrante(const std::filesystem::path& temporal) {
  if (::unlink(temporal.c_str()) != 0 && errno != ENOENT) return fallo_del_temporal(temporal, errno);
  return {};
}

// Whether the entry `ruta` itself may not be renamed: the immutable flag,
// which even root cannot pass, or a read-only mount. A mere missing write
// permission on a file does not keep it from being renamed. A link has no
// flags of its own.
bool entrada_cerrada(const std::filesystem::path& ruta) {
  struct stat st;
  if (::lstat(ruta.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
  return ::access(ruta.c_str(), W_OK) != 0 && (errno == EPERM || errno == EROFS);
}

// Which path stops a rename of `origen` onto `destino` that failed with
// `err`: the origin when it is gone (or its way is); the destination when
// something stands there or its way is broken; else the side whose folder
// or entry refuses the change, the destination when neither says so.
std::filesystem::path traba_del_renombre(const std::filesystem::path& origen,
                                         const std::filesystem::path& destino, int err) {
  struct stat st;
  if (::lstat(origen.c_str(), &st) != 0) return origen;
  if (err == EISDIR || err == ENOTEMPTY || err == EEXIST || err == EBUSY || err == ENOENT || err == ENOTDIR)
    return destino;
  if (carpeta_cerrada(origen)) return origen.parent_path();
  if (entrada_cerrada(origen)) return origen;
  if (carpeta_cerrada(destino)) return destino.parent_path();
  return destino;
}

// The temporary file goes over `destino` in one rename, flushed with its folder.
Resultado<void> colocar(const std::filesystem::path& temporal, const std::filesystem::path& destino) {
  if (::rename(temporal.c_str(), destino.c_str()) != 0) {
    const int err = errno;
    const std::filesystem::path traba = traba_del_renombre(temporal, destino, err);
    ::unlink(temporal.c_str());
    return Fallo::archivos(err).en(traba);
  }
  std::filesystem::path carpeta = destino.parent_path();
  return sincronizar_carpeta(carpeta.empty() ? std::filesystem::path(".") : carpeta);
}

Resultado<void> copiar_contenido(const std::filesystem::path& origen, const std::filesystem::path& destino) {
  const int entrada = abrir_sin_esperar(origen);
  if (entrada < 0) return Fallo::archivos(errno).en(origen);
  struct stat st;
  if (auto normal = exigir_archivo_normal(entrada, origen.native(), origen);
      !normal || ::fstat(entrada, &st) != 0) {
    Fallo f = normal ? Fallo::archivos(errno).en(origen) : std::move(normal).fallo();
    ::close(entrada);
    return f;
  }
  const std::filesystem::path temporal = temporal_de_copia(destino);
  if (auto r = quitar_sobrante(temporal); !r) {
    ::close(entrada);
    return r;
  }
  const int salida = ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (salida < 0) {
    const int err = errno;
    ::close(entrada);
    return fallo_del_temporal(temporal, err);
  }
  // What fails while the bytes go across is the file being read or the
  // temporary one being written.
  auto fallar = [&](int err, const std::filesystem::path& donde) -> Resultado<void> {
    ::close(entrada);
    ::close(salida);
    ::unlink(temporal.c_str());
    return Fallo::archivos(err).en(donde);
  };
  if (::fchmod(salida, st.st_mode & 07777) != 0) return fallar(errno, temporal);
  char bufer[65536];
  for (;;) {
    const ssize_t n = ::read(entrada, bufer, sizeof bufer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fallar(errno, origen);
    }
    if (auto r = escribir_todo(salida, std::string_view(bufer, static_cast<std::size_t>(n))); !r) {
      ::close(entrada);
      ::close(salida);
      ::unlink(temporal.c_str());
      return std::move(r).fallo().en(temporal);
    }
  }
  if (::fsync(salida) != 0) return fallar(errno, temporal);
  ::close(entrada);
  if (::close(salida) != 0) {
    const int err = errno;
    ::unlink(temporal.c_str());
    return Fallo::archivos(err).en(temporal);
  }
  return colocar(temporal, destino);
}

Resultado<void> copiar_enlace(const std::filesystem::path& origen, const std::filesystem::path& destino) {
  std::error_code ec;
  const std::filesystem::path apunta = std::filesystem::read_symlink(origen, ec);
  if (ec) return Fallo::archivos(ec).en(origen);
  const std::filesystem::path temporal = temporal_de_copia(destino);
  VURMO_EXIGIR(quitar_sobrante(temporal));
  if (::symlink(apunta.c_str(), temporal.c_str()) != 0) return fallo_del_temporal(temporal, errno);
  return colocar(temporal, destino);
}

// Flushes the file system `carpeta` lies on, through the nearest folder
// above it on that same file system that may be opened; nothing when none
// may. For a folder that cannot be opened itself.
void sincronizar_sistema_de(const std::filesystem::path& carpeta) {
  std::error_code ec;
  const std::filesystem::path absoluta = std::filesystem::absolute(carpeta, ec);
  struct stat propia;
  if (ec || ::stat(absoluta.c_str(), &propia) != 0) return;
  for (auto p = absoluta.parent_path(); !p.empty(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || st.st_dev != propia.st_dev) return;
    if (const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
      (void)::syncfs(fd);
      ::close(fd);
      return;
    }
    if (p == p.parent_path()) return;
  }
}

}  // namespace

Resultado<void> sincronizar_carpeta(const std::filesystem::path& carpeta) {
  const int fd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // A folder that may be entered and written but not listed (mode 0333)
    // cannot be opened to be flushed: the change made in it stands all the
    // same, and reaches the disk with its whole file system.
    if (errno == EACCES) {
      sincronizar_sistema_de(carpeta);
      return {};
    }
    return Fallo::archivos(errno).en(carpeta);
  }
  const int r = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  // Some file systems cannot flush a folder; the change stands all the same.
  if (r != 0 && err != EINVAL && err != ENOTSUP) return Fallo::archivos(err).en(carpeta);
  return {};
}

std::string temporal_con_digesto(std::string_view nombre) {
  return "." + *digesto_hex("sha256", nombre) + ".vurmosync-tmp";
}

// A hidden name that keeps the whole file name, so that no file of the
// folder is ever taken for a leftover one; a name too long for that (the
// folder's limit is 255 bytes) gives way to the digest of the name: still
// one fixed name per destination, so a leftover of an interrupted move is
// replaced by the next one.
std::filesystem::path temporal_de_copia(const std::filesystem::path& destino) {
  constexpr std::string_view kMarca = ".vurmosync-tmp";
  const std::string nombre = destino.filename().string();
  if (1 + nombre.size() + kMarca.size() <= kLargoMaximoNombre)
    return destino.parent_path() / ("." + nombre + std::string(kMarca));
  return destino.parent_path() / temporal_con_digesto(nombre);
}

Resultado<void> copiar_archivo(const std::filesystem::path& origen, const std::filesystem::path& destino) {
  return copiar_contenido(origen, destino);
}

Resultado<void> mover_archivo(const std::filesystem::path& origen, const std::filesystem::path& destino) {
  if (::rename(origen.c_str(), destino.c_str()) == 0) return {};
  if (const int err = errno; err != EXDEV)
    return Fallo::archivos(err).en(traba_del_renombre(origen, destino, err));
  struct stat st;
  if (::lstat(origen.c_str(), &st) != 0) return Fallo::archivos(errno).en(origen);
  if (S_ISLNK(st.st_mode)) {
    VURMO_EXIGIR(copiar_enlace(origen, destino));
  } else if (S_ISREG(st.st_mode)) {
    VURMO_EXIGIR(copiar_contenido(origen, destino));
  } else {
    return Fallo::archivos(EXDEV).en(origen);
  }
  // The destination is whole by now; the origin goes last.
  if (::unlink(origen.c_str()) != 0) return Fallo::archivos(errno).en(origen);
  return {};
}

Resultado<void> escribir_atomico(const std::filesystem::path& destino, std::string_view datos,
                                 std::string_view nombre_temporal, const OpcionesEscritura& opciones) {
  std::filesystem::path final = destino;
  if (opciones.seguir_enlace) {
    VURMO_PROBAR(final, resolver_enlaces(destino));
  }
  std::filesystem::path carpeta = final.parent_path();
  if (carpeta.empty()) carpeta = ".";
  const std::filesystem::path temporal = carpeta / nombre_temporal;

  // A leftover temporary file from an interrupted write is replaced, never
  // written through (it could be a link or a second name of another file).
  if (::unlink(temporal.c_str()) != 0 && errno != ENOENT && errno != EISDIR)
    return fallo_del_temporal(temporal, errno);
  const int fd =
      ::open(temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, opciones.modo);
  if (fd < 0) return fallo_del_temporal(temporal, errno);
  auto fallar = [&](int err) -> Resultado<void> {
    ::unlink(temporal.c_str());
    return Fallo::archivos(err).en(temporal);
  };
  // A file that is replaced keeps its permission bits.
  struct stat previo;
  if (opciones.conservar_modo && ::stat(final.c_str(), &previo) == 0 && S_ISREG(previo.st_mode) &&
      ::fchmod(fd, previo.st_mode & 07777) != 0) {
    const int err = errno;
    ::close(fd);
    return fallar(err);
  }
  if (auto r = escribir_todo(fd, datos); !r) {
    ::close(fd);
    ::unlink(temporal.c_str());
    return std::move(r).fallo().en(temporal);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fallar(err);
  }
  if (::close(fd) != 0) return fallar(errno);
  return colocar(temporal, final);
}

std::string nombre_con_extension(const std::filesystem::path& destino, std::string_view extension) {
  return destino.filename().stem().string() + "." + std::string(extension);
}

}  // namespace vurmo

#include "instalador/mayusculas.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <set>

#include "base/lectura.h"
#include "base/texto_unicode.h"
#include "instalador/sync.h"

namespace vurmo {

namespace fs = std::filesystem;

namespace {

// Calls `nombre` with each name listed in `carpeta` ("." and ".." left
// out) until it returns true.
template <typename F>
Resultado<void> recorrer(const fs::path& carpeta, F&& nombre) {
  DIR* d = ::opendir(carpeta.c_str());
  if (!d) return Fallo::archivos(errno).en(carpeta);
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      const int err = errno;
      ::closedir(d);
      if (err != 0) return Fallo::archivos(err).en(carpeta);
      return {};
    }
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (nombre(n)) break;
  }
  ::closedir(d);
  return {};
}

// Whether the names `x` and `y` (different texts, one key), both standing
// in `carpeta`, are one entry there.
Resultado<bool> un_nombre(const fs::path& carpeta, std::string_view x, std::string_view y) {
  struct stat sx, sy;
  if (::lstat((carpeta / x).c_str(), &sx) != 0) return Fallo::archivos(errno).en(carpeta / x);
  if (::lstat((carpeta / y).c_str(), &sy) != 0) return Fallo::archivos(errno).en(carpeta / y);
  if (sx.st_dev != sy.st_dev) return false;
  // The listing holds each entry once, under its own name: a folder that
  // lists both holds two entries, even two links to one file. Else the
  // same inode is one entry; but a driver that numbers each name it is
  // asked for gives one entry an inode per name, and for a moment after a
  // rename may even show a name that has gone: one entry then when the
  // listing has a single one of their key.
  const std::string clave = clave_sin_mayusculas(x);
  bool hay_x = false, hay_y = false;
  int con_clave = 0;
  VURMO_EXIGIR(recorrer(carpeta, [&](std::string_view n) {
    hay_x = hay_x || n == x;
    hay_y = hay_y || n == y;
    if (clave_sin_mayusculas(n) == clave) ++con_clave;
    return false;
  }));
  if (hay_x && hay_y) return false;
  return sx.st_ino == sy.st_ino || con_clave == 1;
}

// What the walk along two paths of one key came to.
enum class Camino {
  Distintos,  // the drive tells them apart (or their parts do not match)
  Uno,        // every part where they differ names one entry
  Nada,       // at the first part where they differ, neither stands
};

// Walks `a` and `b` part by part below `base`; `carpeta` ends as the folder
// of the last part looked at.
Resultado<Camino> recorrer_caminos(const fs::path& base, std::string_view a, std::string_view b, fs::path& carpeta) {
  const auto pa = dividir(a, '/');
  const auto pb = dividir(b, '/');
  carpeta = base;
  if (pa.size() != pb.size()) return Camino::Distintos;
  for (std::size_t i = 0; i < pa.size(); ++i) {
    if (pa[i] != pb[i]) {
      if (clave_sin_mayusculas(pa[i]) != clave_sin_mayusculas(pb[i])) return Camino::Distintos;
      VURMO_PROBAR(const Entrada ea, mirar_entrada(carpeta / pa[i]));
      VURMO_PROBAR(const Entrada eb, mirar_entrada(carpeta / pb[i]));
      if (ea == Entrada::Ninguna && eb == Entrada::Ninguna) return Camino::Nada;
      if (ea == Entrada::Ninguna || eb == Entrada::Ninguna) return Camino::Distintos;
      VURMO_PROBAR(const bool uno, un_nombre(carpeta, pa[i], pb[i]));
      if (!uno) return Camino::Distintos;
    }
    if (i + 1 < pa.size()) carpeta /= pa[i];
  }
  return Camino::Uno;
}

// The name with its ASCII letters changed to the other case.
std::string otra_caja(std::string_view nombre) {
  std::string otro(nombre);
  for (char& c : otro) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return otro;
}

// What a standing folder tells by itself (see ignora_mayusculas).
Resultado<std::optional<bool>> ignora_por_su_lista(const fs::path& carpeta) {
  std::optional<std::string> nombre;
  std::set<std::string, std::less<>> listados;
  VURMO_EXIGIR(recorrer(carpeta, [&](std::string_view n) {
    listados.emplace(n);
    if (!nombre && otra_caja(n) != n) nombre = std::string(n);
    return false;
  }));
  if (!nombre) return std::optional<bool>();
  const std::string otro = otra_caja(*nombre);
  if (listados.contains(otro)) return std::optional<bool>(false);
  VURMO_PROBAR(const Entrada hay, mirar_entrada(carpeta / otro));
  return std::optional<bool>(hay != Entrada::Ninguna);
}

// What the folder `carpeta`, standing, tells when a file is made there: one
// of a name of its own, with letters of both cases, is looked up with each
// letter in the other case, then removed. None when no such file can be made
// (a folder that may not be written, whose run stops there anyway).
Resultado<std::optional<bool>> sondear_carpeta(const fs::path& carpeta) {
  static std::atomic<unsigned> contador{0};
  for (int intento = 0; intento < 16; ++intento) {
    const std::string nombre =
        ".VurmoSync-sonda-" + std::to_string(::getpid()) + "-" + std::to_string(contador.fetch_add(1));
    const fs::path sonda = carpeta / nombre;
    const int fd = ::open(sonda.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::optional<bool>();
    }
    ::close(fd);
    auto hay = mirar_entrada(carpeta / otra_caja(nombre));
    (void)::unlink(sonda.c_str());
    if (!hay) return std::move(hay).fallo();
    return std::optional<bool>(*hay != Entrada::Ninguna);
  }
  return std::optional<bool>();
}

}  // namespace

std::string clave_sin_mayusculas(std::string_view texto) {
  std::string clave;
  clave.reserve(texto.size());
  std::size_t i = 0;
  while (i < texto.size()) {
    const std::size_t desde = i;
    const auto c = decodificar_utf8(texto, i);
    if (!c) {
      clave.append(texto.substr(desde, i - desde));
      continue;
    }
    anadir_utf8(clave, static_cast<std::uint32_t>(u_foldCase(static_cast<UChar32>(*c), U_FOLD_CASE_DEFAULT)));
  }
  return clave;
}

Resultado<bool> misma_entrada(const fs::path& base, std::string_view a, std::string_view b) {
  fs::path carpeta;
  VURMO_PROBAR(const Camino camino, recorrer_caminos(base, a, b, carpeta));
  if (camino != Camino::Uno) return false;
  // Parts of the same text were not looked at: the entry itself must stand.
  VURMO_PROBAR(const Entrada hay, mirar_entrada(base / a));
  return hay != Entrada::Ninguna;
}

Resultado<bool> serian_una(const fs::path& base, std::string_view a, std::string_view b, bool sondear) {
  fs::path carpeta;
  VURMO_PROBAR(const Camino camino, recorrer_caminos(base, a, b, carpeta));
  if (camino != Camino::Nada) return camino == Camino::Uno;
  VURMO_PROBAR(const auto ignora, ignora_mayusculas(carpeta, sondear));
  return ignora.value_or(false);
}

Resultado<std::optional<bool>> ignora_mayusculas(const fs::path& carpeta, bool sondear) {
  fs::path p = carpeta;
  for (;; p = p.parent_path()) {
    VURMO_PROBAR(const Entrada hay, mirar_entrada(p));
    struct stat st;
    if (hay != Entrada::Ninguna && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) break;
    if (!p.has_relative_path()) return std::optional<bool>();
  }
  // The folders above it on its drive are those above where the links on
  // its way lead (a mods folder linked to a folder of another drive), not
  // those the way passes through.
  std::error_code ec;
  fs::path real = fs::canonical(p, ec);
  if (ec) real = p;
  std::optional<dev_t> dispositivo;
  for (fs::path q = real;; q = q.parent_path()) {
    struct stat st;
    if (::stat(q.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) break;
    // Above a mount point lies another drive, which tells nothing of
    // this one.
    if (dispositivo && st.st_dev != *dispositivo) break;
    dispositivo = st.st_dev;
    VURMO_PROBAR(const auto dice, ignora_por_su_lista(q));
    if (dice) return dice;
    if (!q.has_relative_path()) break;
  }
  if (sondear) return sondear_carpeta(p);
  return std::optional<bool>();
}

fs::path como_se_lista(const fs::path& ruta) {
  const std::string nombre = ruta.filename().string();
  if (nombre.empty()) return ruta;
  const std::string clave = clave_sin_mayusculas(nombre);
  bool exacto = false;
  int con_clave = 0;
  std::string listado;
  const auto r = recorrer(ruta.parent_path(), [&](std::string_view n) {
    if (n == nombre) exacto = true;
    if (clave_sin_mayusculas(n) == clave) {
      ++con_clave;
      listado = std::string(n);
    }
    return exacto;
  });
  if (!r || exacto || con_clave != 1) return ruta;
  return ruta.parent_path() / listado;
}

Resultado<void> crear_carpetas(const fs::path& carpeta) {
  if (::mkdir(carpeta.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err == ENOENT && carpeta.has_relative_path() && carpeta.parent_path() != carpeta) {
    VURMO_EXIGIR(crear_carpetas(carpeta.parent_path()));
    if (::mkdir(carpeta.c_str(), 0777) == 0) return {};
    err = errno;
  }
  if (err != EEXIST) return Fallo::archivos(err).en(carpeta);
  struct stat st;
  if (::stat(carpeta.c_str(), &st) != 0) return Fallo::archivos(errno).en(carpeta);
  if (!S_ISDIR(st.st_mode)) return Fallo::archivos(ENOTDIR).en(carpeta);
  return {};
}

Resultado<void> rechazar_rutas_que_son_una(const fs::path& juego, const std::vector<ArchivoRemoto>& plan,
                                           const SeleccionOpcional& seleccion, bool sondear) {
  std::map<std::string, std::vector<const std::string*>> por_clave;
  for (const ArchivoRemoto& archivo : plan)
    if (archivo_incluido(archivo, seleccion)) por_clave[clave_sin_mayusculas(archivo.ruta)].push_back(&archivo.ruta);
  for (const auto& [clave, rutas] : por_clave) {
    for (std::size_t i = 0; i < rutas.size(); ++i) {
      for (std::size_t j = i + 1; j < rutas.size(); ++j) {
        VURMO_PROBAR(const bool una, serian_una(juego, *rutas[i], *rutas[j], sondear));
        if (una)
          return Fallo::mensaje("El perfil trae " + *rutas[i] + " y " + *rutas[j] +
                                ", que en la unidad de la carpeta del juego son un mismo archivo: esa unidad no "
                                "distingue mayúsculas de minúsculas.");
      }
    }
  }
  return {};
}

Resultado<void> renombrados_en_la_unidad(const fs::path& juego, const std::vector<ArchivoRemoto>& plan,
                                         const SeleccionOpcional& seleccion, RevisionLocal& revision) {
  if (revision.quitar.empty()) return {};
  std::map<std::string, std::vector<std::string>> por_clave;
  for (const std::string& ruta : revision.quitar) por_clave[clave_sin_mayusculas(ruta)].push_back(ruta);
  std::set<std::string> bajar, quedan;
  for (const auto& d : revision.descargas) bajar.insert(d.ruta);
  bool cambia = false;
  for (const ArchivoRemoto& archivo : plan) {
    if (bajar.contains(archivo.ruta) || !archivo_incluido(archivo, seleccion)) continue;
    const auto parecidas = por_clave.find(clave_sin_mayusculas(archivo.ruta));
    if (parecidas == por_clave.end()) continue;
    for (const std::string& ruta : parecidas->second) {
      VURMO_PROBAR(const bool una, misma_entrada(juego, archivo.ruta, ruta));
      if (!una) continue;
      if (archivo.preservar) {
        quedan.insert(ruta);
      } else {
        bajar.insert(archivo.ruta);
      }
      cambia = true;
    }
  }
  if (!cambia) return {};
  std::erase_if(revision.quitar, [&](const std::string& ruta) { return quedan.contains(ruta); });
  revision.descargas.clear();
  for (const ArchivoRemoto& archivo : plan)
    if (bajar.contains(archivo.ruta) && archivo_incluido(archivo, seleccion)) revision.descargas.push_back(archivo);
  return {};
}

Resultado<bool> uno_de(const fs::path& juego, const std::string& ruta, const std::vector<std::string>& lista) {
  const std::string clave = clave_sin_mayusculas(ruta);
  for (const std::string& otra : lista) {
    if (otra == ruta || clave_sin_mayusculas(otra) != clave) continue;
    VURMO_PROBAR(const bool una, misma_entrada(juego, ruta, otra));
    if (una) return true;
  }
  return false;
}

}  // namespace vurmo

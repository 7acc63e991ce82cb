#include "instalador/escaneo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <limits>
#include <set>
#include <system_error>
#include <thread>

#include "base/lectura.h"
#include "base/tareas.h"
#include "instalador/mayusculas.h"
#include "instalador/sync.h"

namespace vurmo {
namespace {

constexpr std::size_t kBufer = 65536;
constexpr unsigned kHilosMaximos = 8;

// Metadata readable, links followed: what "exists" means for preserved and
// recorded files.
// An existing, not preserved file to read in full.
struct Lectura {
  std::size_t indice;  // in the plan
  std::filesystem::path ruta;
  // The digest the program's option edits left the file with, when the
  // state records one for the same pack copy.
  std::optional<std::string> editado{};
};

struct Comparacion {
  bool descargar = false;
  bool editado = false;  // it matched the digest of the program's edits
  std::optional<Fallo> fallo{};
};

Comparacion comparar(const ArchivoRemoto& archivo, const Lectura& lectura, std::vector<char>& bufer,
                     UsoEscaneo uso) {
  const std::filesystem::path& ruta = lectura.ruta;
  const int fd = abrir_sin_esperar(ruta);
  if (fd < 0) {
    const int err = errno;
    // Nothing there: not found, a dangling link, or a plain file where a
    // folder of the path should be (the pack turned "x" into "x/y"). Unless
    // the way to it cannot be seen (a folder linked to a drive that is not
    // mounted): a run would download the whole pack only to stop there.
    const bool falta = err == ENOENT || err == ENOTDIR;
    if (falta && uso == UsoEscaneo::Vista) return {.descargar = true};
    // What stops the open is named: the folder that may not be entered, the
    // link that leads nowhere, else the file itself.
    if (auto mirada = mirar_entrada(ruta); !mirada) return {.fallo = std::move(mirada).fallo()};
    if (falta) return {.descargar = true};
    return {.fallo = Fallo::archivos(err).en(ruta)};
  }
  // A FIFO or a device is never read (the read could wait for ever) and so
  // never replaced either.
  if (auto normal = exigir_archivo_normal(fd, archivo.ruta, ruta); !normal) {
    ::close(fd);
    return {.fallo = std::move(normal).fallo()};
  }
  auto hash = hash_nuevo(archivo.formato);
  if (!hash) {
    ::close(fd);
    return {.fallo = std::move(hash).fallo()};
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  for (;;) {
    const ssize_t n = ::read(fd, bufer.data(), bufer.size());
    if (n > 0) {
      hash_agregar(*hash, std::string_view(bufer.data(), static_cast<std::size_t>(n)));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int e = errno;
      ::close(fd);
      return {.fallo = Fallo::archivos(e).en(ruta)};
    }
  }
  ::close(fd);
  const std::string hex = hash_terminar(std::move(*hash));
  if (hex == archivo.hash) return {};
  // The pack's copy as the program's own option edits left it.
  if (lectura.editado && *lectura.editado == archivo.formato + ":" + hex) return {.editado = true};
  return {.descargar = true};
}

// Reads and compares every file of `lecturas`, several at once. Files are
// taken in list order, so once a failure is known no later file needs
// reading: whatever it gives, the failure comes first in plan order.
std::vector<Comparacion> comparar_todos(const std::vector<ArchivoRemoto>& plan, const std::vector<Lectura>& lecturas,
                                        unsigned hilos, UsoEscaneo uso) {
  std::vector<Comparacion> resultados(lecturas.size());
  std::atomic<std::size_t> siguiente{0};
  std::atomic<std::size_t> primer_fallo{std::numeric_limits<std::size_t>::max()};
  const auto trabajar = [&] {
    std::vector<char> bufer(kBufer);
    for (;;) {
      const std::size_t k = siguiente.fetch_add(1);
      if (k >= lecturas.size() || k > primer_fallo.load()) return;
      resultados[k] = comparar(plan[lecturas[k].indice], lecturas[k], bufer, uso);
      if (resultados[k].fallo) {
        std::size_t actual = primer_fallo.load();
        while (k < actual && !primer_fallo.compare_exchange_weak(actual, k)) {
        }
      }
    }
  };

  // The scan itself runs on the blocking pool, whose work must never wait
  // for other work queued there; so the helpers are threads of our own.
  const unsigned n = std::min<std::size_t>(hilos, lecturas.size());
  std::vector<std::jthread> ayudantes;
  for (unsigned i = 1; i < n; ++i) {
    try {
      ayudantes.emplace_back(trabajar);
    } catch (const std::system_error&) {
      break;  // fewer helpers just means a slower scan
    }
  }
  trabajar();
  ayudantes.clear();  // joins
  return resultados;
}

// On a drive that ignores case two paths of the pack may be one file, and
// a file the pack renamed only in case is the one the run removes.
// Only a run, which is about to write there anyway, may write to learn how
// an empty folder takes names.
Resultado<void> en_unidad_sin_mayusculas(const std::filesystem::path& juego, const std::vector<ArchivoRemoto>& plan,
                                         const SeleccionOpcional& seleccion, RevisionLocal& r, UsoEscaneo uso) {
  VURMO_EXIGIR(rechazar_rutas_que_son_una(juego, plan, seleccion, uso == UsoEscaneo::Corrida));
  return renombrados_en_la_unidad(juego, plan, seleccion, r);
}

unsigned hilos_por_defecto() { return std::clamp(std::thread::hardware_concurrency(), 1u, kHilosMaximos); }

}  // namespace

bool archivo_incluido(const ArchivoRemoto& archivo, const SeleccionOpcional& seleccion) {
  if (!archivo.opcion) return true;
  const auto eleccion = seleccion.find(archivo.opcion->clave);
  return eleccion != seleccion.end() ? eleccion->second : archivo.opcion->porDefecto;
}

Resultado<RevisionLocal> escanear_archivos(std::string_view perfil, const std::vector<ArchivoRemoto>& plan,
                                           const std::optional<std::string>& version,
                                           const SeleccionOpcional& seleccion, const std::filesystem::path& juego,
                                           unsigned hilos, UsoEscaneo uso) {
  RevisionLocal r;
  if (uso == UsoEscaneo::Vista) {
    r.estadoLeido = leer_estado(juego);
  } else {
    auto leido = cargar_estado(juego);
    if (!leido) return fallo_en_ruta(juego, ruta_estado(juego), std::move(leido).fallo());
    r.estadoLeido = std::move(leido).valor();
  }
  r.estadoNuevo.perfil = std::string(perfil);
  r.estadoNuevo.version = version;

  // First every check that reads no file, in plan order, up to the first
  // failure among them; the files before that failure are then read in
  // parallel. A read failure there comes earlier in plan order, so it wins.
  std::optional<Fallo> fallo_sin_lectura;
  std::vector<bool> descargar(plan.size(), false);
  std::vector<Lectura> lecturas;
  std::set<std::string_view> vistas;
  // Included preserved files: the pack still wants them where they are.
  std::set<std::string_view> preservadas;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const ArchivoRemoto& archivo = plan[i];
    if (!vistas.insert(archivo.ruta).second) {
      fallo_sin_lectura = Fallo::formato("archivo repetido en el perfil: " + archivo.ruta);
      break;
    }
    if (!archivo_incluido(archivo, seleccion)) continue;
    auto ruta = ruta_segura(juego, archivo.ruta);
    if (!ruta) {
      fallo_sin_lectura = std::move(ruta).fallo();
      break;
    }
    if (archivo.preservar) {
      preservadas.insert(archivo.ruta);
      // Whatever stands there, a link included, is the player's by now;
      // what cannot be looked at stops the run.
      auto hay = hay_entrada(*ruta);
      if (!hay && uso == UsoEscaneo::Corrida) {
        fallo_sin_lectura = fallo_en_su_ruta(juego, std::move(hay).fallo());
        break;
      }
      // The card counts what cannot be looked at as missing.
      descargar[i] = !hay || !*hay;
      continue;
    }
    const std::string registro = archivo.formato + ":" + archivo.hash;
    std::optional<std::string> editado;
    if (const auto antes = r.estadoLeido.archivos.find(archivo.ruta);
        antes != r.estadoLeido.archivos.end() && antes->second == registro) {
      if (const auto e = r.estadoLeido.editados.find(archivo.ruta); e != r.estadoLeido.editados.end())
        editado = e->second;
    }
    r.estadoNuevo.archivos[archivo.ruta] = registro;
    lecturas.push_back({i, std::move(ruta).valor(), std::move(editado)});
  }

  const auto comparaciones = comparar_todos(plan, lecturas, hilos ? hilos : hilos_por_defecto(), uso);
  for (std::size_t k = 0; k < lecturas.size(); ++k) {
    // A folder where a pack file goes stops every run: the failure names it.
    if (comparaciones[k].fallo) return fallo_en_su_ruta(juego, *comparaciones[k].fallo);
    descargar[lecturas[k].indice] = comparaciones[k].descargar;
    if (comparaciones[k].editado) r.estadoNuevo.editados[plan[lecturas[k].indice].ruta] = *lecturas[k].editado;
  }
  if (fallo_sin_lectura) return *fallo_sin_lectura;

  for (std::size_t i = 0; i < plan.size(); ++i)
    if (descargar[i]) r.descargas.push_back(plan[i]);

  for (const auto& [registrada, hash] : r.estadoLeido.archivos) {
    if (r.estadoNuevo.archivos.contains(registrada)) continue;
    // A file the pack now marks preserved belongs to the player from now on;
    // removing it would also keep it from being downloaded, since it exists.
    if (preservadas.contains(registrada)) continue;
    VURMO_PROBAR(const auto ruta, ruta_segura(juego, registrada));
    // Only a file or a link is ever removed. A folder the player made there
    // (notes, a resource pack unpacked by hand), or anything else, is theirs:
    // it stays, and the path simply leaves the record.
    auto hay = mirar_entrada(ruta);
    if (!hay) {
      // What cannot be looked at (a folder on a drive that is away) is not
      // on the card's list: one card that fails would take the whole page
      // down with it. A run stops on it, named.
      if (uso == UsoEscaneo::Vista) continue;
      return fallo_en_su_ruta(juego, std::move(hay).fallo());
    }
    if (*hay == Entrada::Archivo || *hay == Entrada::Enlace) r.quitar.push_back(registrada);
  }
  // The card shows the profile as the scan found it: refusing such a pack,
  // or stopping on what cannot be looked at, is the run's to say, and one
  // card that fails would take the whole page down with it.
  if (auto una = en_unidad_sin_mayusculas(juego, plan, seleccion, r, uso); !una && uso == UsoEscaneo::Corrida)
    return fallo_en_su_ruta(juego, std::move(una).fallo());
  return r;
}

Resultado<RevisionLocal> escanear_local(std::string_view perfil, const std::vector<ArchivoRemoto>& plan,
                                        const std::optional<std::string>& version,
                                        const SeleccionOpcional& seleccion, const std::filesystem::path& juego,
                                        UsoEscaneo uso) {
  auto futuro = en_bloqueante([perfil = std::string(perfil), plan, version, seleccion, juego, uso] {
    return escanear_archivos(perfil, plan, version, seleccion, juego, 0, uso);
  });
  try {
    return futuro.get();
  } catch (const std::exception& e) {
    return Fallo::mensaje(std::string("la revisión local terminó sin resultado: ") + e.what());
  }
}

}  // namespace vurmo

#include "instalador/descargas.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "instalador/sync.h"

namespace vurmo {

namespace fs = std::filesystem;

namespace {

// Chunks are gathered up to this size before they are written, so a fast
// transfer costs few system calls; a file is never held whole.
constexpr std::size_t kBufferEscritura = 256 * 1024;
// Threads that wait for the staged files to reach the disk.
constexpr std::size_t kHilosDeDisco = 8;

// A staged file open for writing; closes (without flushing) when dropped.
class ArchivoStaging {
 public:
  static Resultado<ArchivoStaging> crear(const fs::path& ruta) {
    const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Fallo::archivos(errno);
    return ArchivoStaging(fd);
  }
  ArchivoStaging(ArchivoStaging&& otro) noexcept : fd_(std::exchange(otro.fd_, -1)), pendiente_(std::move(otro.pendiente_)) {}
  ArchivoStaging& operator=(ArchivoStaging&&) = delete;
  ~ArchivoStaging() {
    if (fd_ >= 0) ::close(fd_);
  }

  Resultado<void> escribir(std::string_view trozo) {
    if (pendiente_.size() + trozo.size() > kBufferEscritura) {
      VURMO_EXIGIR(vaciar());
      if (trozo.size() >= kBufferEscritura) return escribir_todo(trozo);
    }
    pendiente_.append(trozo);
    return {};
  }

  // Writes what is buffered, starts writing it to disk without waiting for
  // it (the run waits for all staged files at once), closes.
  Resultado<void> cerrar() {
    VURMO_EXIGIR(vaciar());
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return Fallo::archivos(errno);
    return {};
  }

 private:
  explicit ArchivoStaging(int fd) : fd_(fd) { pendiente_.reserve(kBufferEscritura); }

  Resultado<void> vaciar() {
    VURMO_EXIGIR(escribir_todo(pendiente_));
    pendiente_.clear();
    return {};
  }

  Resultado<void> escribir_todo(std::string_view datos) {
    while (!datos.empty()) {
      const ssize_t n = ::write(fd_, datos.data(), datos.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fallo::archivos(errno);
      }
      datos.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  int fd_;
  std::string pendiente_;
};

void quitar_staging(const fs::path& staging) {
  std::error_code ec;
  fs::remove_all(staging, ec);
}

// Waits until the disk holds every byte of the first `n` staged files. One
// flush per file costs a journal commit each when made one after another;
// made from several threads at once, the file system commits them together.
Resultado<void> asegurar_en_disco(const fs::path& staging, std::size_t n) {
  std::atomic<std::size_t> siguiente{0};
  std::mutex m;
  std::optional<Fallo> fallo;
  const auto trabajar = [&] {
    for (std::size_t i; (i = siguiente.fetch_add(1)) < n;) {
      const int fd = ::open(archivo_staging(staging, i).c_str(), O_RDONLY | O_CLOEXEC);
      const int error = fd < 0 ? errno : ::fsync(fd) != 0 ? errno : 0;
      if (fd >= 0) ::close(fd);
      if (error != 0) {
        std::lock_guard lk(m);
        if (!fallo) fallo = Fallo::archivos(error);
        siguiente.store(n);
        return;
      }
    }
  };
  std::vector<std::jthread> ayudantes;
  for (std::size_t h = 1; h < std::min(kHilosDeDisco, n); ++h) {
    try {
      ayudantes.emplace_back(trabajar);
    } catch (const std::system_error&) {
      break;  // fewer helpers only make it slower
    }
  }
  trabajar();
  ayudantes.clear();  // joins
  if (fallo) return std::move(*fallo);
  return {};
}

// What one download reports back to the run.
struct Terminada {
  std::size_t indice;
  Resultado<void> resultado;
};

}  // namespace

nlohmann::ordered_json progreso_json(std::string_view perfil, const Progreso& progreso) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["fase"] = progreso.fase;
  j["hecho"] = progreso.hecho;
  j["total"] = progreso.total;
  j["detalle"] = progreso.detalle;
  j["perfil"] = perfil;
  return j;
}

void avisar_progreso(const AlProgresar& progreso, Progreso p) {
  if (!progreso) return;
  try {
    progreso(std::move(p));
  } catch (...) {
    // An event that cannot be delivered is lost; the run goes on.
  }
}

fs::path carpeta_staging(const fs::path& juego) { return juego / ".vurmosync" / "staging"; }

fs::path archivo_staging(const fs::path& staging, std::size_t indice) { return staging / std::to_string(indice); }

std::string nombre_detalle(std::string_view ruta) {
  const auto barra = ruta.rfind('/');
  return std::string(barra == std::string_view::npos ? ruta : ruta.substr(barra + 1));
}

Resultado<void> descargar_archivo(const ClienteHttp& cliente, const ArchivoRemoto& archivo, const fs::path& destino,
                                  const Cancelacion* cancelar) {
  // The file and the digest are made when the answer starts, after its
  // status has passed, so an error answer leaves nothing behind.
  std::optional<ArchivoStaging> salida;
  std::optional<HashParcial> digesto;
  auto preparar = [&]() -> Resultado<void> {
    VURMO_PROBAR(auto f, ArchivoStaging::crear(destino));
    salida.emplace(std::move(f));
    VURMO_PROBAR(auto h, hash_nuevo(archivo.formato));
    digesto.emplace(std::move(h));
    return {};
  };
  auto al_recibir = [&](std::string_view trozo) -> Resultado<void> {
    if (!salida) VURMO_EXIGIR(preparar());
    hash_agregar(*digesto, trozo);
    return salida->escribir(trozo);
  };
  VURMO_EXIGIR(bajar_flujo(cliente, archivo.url.href(), al_recibir, cancelar));
  // An empty body never calls back.
  if (!salida) VURMO_EXIGIR(preparar());
  VURMO_EXIGIR(salida->cerrar());
  if (hash_terminar(std::move(*digesto)) != archivo.hash) {
    std::error_code ec;
    fs::remove(destino, ec);
    return Fallo::hash(archivo.ruta);
  }
  return {};
}

Resultado<void> descargar_pendientes(const ClienteHttp& cliente, const fs::path& juego,
                                     const std::vector<ArchivoRemoto>& descargas, const AlProgresar& progreso) {
  const fs::path staging = carpeta_staging(juego);
  quitar_staging(staging);
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return Fallo::archivos(ec);

  const std::uint64_t total = descargas.size();
  avisar_progreso(progreso, Progreso{"descargando", 0, total, ""});
  if (descargas.empty()) return {};

  // Each worker takes the next entry as soon as its last one is done, which
  // keeps exactly min(4, left) transfers in flight. Results come back here
  // so that events leave from the caller's thread in completion order.
  std::atomic<std::size_t> siguiente{0};
  Cancelacion cancelar;
  std::mutex m;
  std::condition_variable cv;
  std::deque<Terminada> terminadas;

  auto trabajar = [&] {
    for (;;) {
      if (cancelar.cancelada()) return;
      const std::size_t i = siguiente.fetch_add(1);
      if (i >= descargas.size()) return;
      Resultado<void> r = [&]() -> Resultado<void> {
        try {
          const ArchivoRemoto copia = descargas[i];
          return descargar_archivo(cliente, copia, archivo_staging(staging, i), &cancelar);
        } catch (const std::exception& e) {
          return Fallo::mensaje(e.what());
        }
      }();
      {
        std::lock_guard lk(m);
        terminadas.push_back({i, std::move(r)});
      }
      cv.notify_one();
    }
  };

  std::vector<std::thread> hilos;
  const std::size_t n_hilos = std::min(kDescargasSimultaneas, descargas.size());
  hilos.reserve(n_hilos);
  for (std::size_t h = 0; h < n_hilos; ++h) {
    try {
      hilos.emplace_back(trabajar);
    } catch (const std::system_error& e) {
      // Fewer workers only narrow the window; with none nothing would ever
      // finish, so the run ends here, as any other failure does.
      if (!hilos.empty()) break;
      quitar_staging(staging);
      return Fallo::mensaje(std::string("no se pudo empezar ninguna descarga: ") + e.what());
    }
  }
  auto esperar_hilos = [&] {
    for (auto& h : hilos) h.join();
  };

  std::uint64_t hechas = 0;
  while (hechas < total) {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return !terminadas.empty(); });
    Terminada t = std::move(terminadas.front());
    terminadas.pop_front();
    lk.unlock();
    if (!t.resultado) {
      cancelar.cancelar();
      esperar_hilos();
      quitar_staging(staging);
      return std::move(t.resultado).fallo();
    }
    ++hechas;
    avisar_progreso(progreso, Progreso{"descargando", hechas, total, nombre_detalle(descargas[t.indice].ruta)});
  }
  esperar_hilos();
  if (auto r = asegurar_en_disco(staging, descargas.size()); !r) {
    quitar_staging(staging);
    return r;
  }
  return {};
}

}  // namespace vurmo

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

#include "base/quitar_arbol.h"
#include "instalador/sync.h"

namespace vurmo {

namespace fs = std::filesystem;

namespace {

// Chunks are gathered up to this size before they are written, so a fast
// transfer costs few system calls; a file is never held whole.
constexpr std::size_t kBufferEscritura = 256 * 1024;
// Threads that wait for the staged files to reach the disk.
constexpr std::size_t kHilosDeDisco = 8;

// Writes all of `datos` at the end of `fd`; the errno of a failure, else 0.
int escribir_todo(int fd, std::string_view datos) {
  while (!datos.empty()) {
    const ssize_t n = ::write(fd, datos.data(), datos.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    datos.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Writes buffers into files on a thread of its own, so that the transfer
// and the digest of the next chunks go on while the last ones are copied
// into the file. Each download worker keeps one for all its files. At most
// kEnEspera buffers wait at once; their order is kept.
class Escritor {
 public:
  Escritor() {
    try {
      hilo_ = std::jthread([this] { trabajar(); });
    } catch (const std::system_error&) {
      // Without the thread, buffers are written as they are handed over.
    }
  }
  Escritor(const Escritor&) = delete;
  Escritor& operator=(const Escritor&) = delete;
  ~Escritor() {
    {
      std::lock_guard lk(m_);
      fin_ = true;
    }
    cv_.notify_all();
  }

  // Queues `datos` to be written at the end of `fd` and gives back an empty
  // buffer to fill next. Fails with the first write error since the last
  // esperar(), once it has happened.
  Resultado<std::string> entregar(int fd, std::string datos) {
    if (!hilo_.joinable()) {
      if (const int e = escribir_todo(fd, datos); e != 0) return Fallo::archivos(e);
      datos.clear();
      return datos;
    }
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return cola_.size() < kEnEspera || error_ != 0; });
    if (error_ != 0) return Fallo::archivos(error_);
    cola_.push_back({fd, std::move(datos)});
    cv_.notify_all();
    return tomar_con_cerrojo();
  }

  // An empty buffer to fill; one handed back earlier when there is one.
  std::string tomar() {
    std::lock_guard lk(m_);
    return tomar_con_cerrojo();
  }

  // Keeps `buffer` for a later file.
  void devolver(std::string buffer) {
    buffer.clear();
    std::lock_guard lk(m_);
    if (libres_.size() < kEnEspera) libres_.push_back(std::move(buffer));
  }

  // Waits until everything handed over is written (or dropped after an
  // error); returns the first error since the last call.
  Resultado<void> esperar() {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return cola_.empty() && !escribiendo_; });
    if (const int e = std::exchange(error_, 0); e != 0) return Fallo::archivos(e);
    return {};
  }

 private:
  static constexpr std::size_t kEnEspera = 4;

  struct Trabajo {
    int fd;
    std::string datos;
  };

  std::string tomar_con_cerrojo() {
    if (libres_.empty()) {
      std::string nuevo;
      nuevo.reserve(kBufferEscritura);
      return nuevo;
    }
    std::string libre = std::move(libres_.back());
    libres_.pop_back();
    return libre;
  }

  void trabajar() {
    std::unique_lock lk(m_);
    for (;;) {
      cv_.wait(lk, [&] { return fin_ || !cola_.empty(); });
      if (cola_.empty()) return;
      Trabajo t = std::move(cola_.front());
      cola_.pop_front();
      const bool saltar = error_ != 0;  // the rest of a failed file
      escribiendo_ = true;
      lk.unlock();
      const int e = saltar ? 0 : escribir_todo(t.fd, t.datos);
      t.datos.clear();
      lk.lock();
      escribiendo_ = false;
      if (e != 0) error_ = e;
      if (libres_.size() < kEnEspera) libres_.push_back(std::move(t.datos));
      cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Trabajo> cola_;
  std::vector<std::string> libres_;
  bool escribiendo_ = false;
  bool fin_ = false;
  int error_ = 0;
  std::jthread hilo_;  // last: joins before the members above go
};

// A staged file open for writing; closes (without flushing) when dropped.
// With an Escritor its writes happen on that writer's thread.
class ArchivoStaging {
 public:
  static Resultado<ArchivoStaging> crear(const fs::path& ruta, Escritor* escritor) {
    const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Fallo::archivos(errno);
    return ArchivoStaging(fd, escritor);
  }
  ArchivoStaging(ArchivoStaging&& otro) noexcept
      : fd_(std::exchange(otro.fd_, -1)), escritor_(otro.escritor_), pendiente_(std::move(otro.pendiente_)) {}
  ArchivoStaging& operator=(ArchivoStaging&&) = delete;
  ~ArchivoStaging() {
    if (fd_ < 0) return;
    // The writer may still hold buffers for this descriptor.
    if (escritor_) {
      (void)escritor_->esperar();
      escritor_->devolver(std::move(pendiente_));
    }
    ::close(fd_);
  }

  Resultado<void> escribir(std::string_view trozo) {
    if (pendiente_.size() + trozo.size() > kBufferEscritura) {
      VURMO_EXIGIR(vaciar());
      if (trozo.size() >= kBufferEscritura && !escritor_) return archivos(escribir_todo(fd_, trozo));
    }
    pendiente_.append(trozo);
    return {};
  }

  // Writes what is buffered (after what the writer still holds), starts
  // writing it to disk without waiting for it (the run waits for the staged
  // files on its own), closes.
  Resultado<void> cerrar() {
    if (escritor_) VURMO_EXIGIR(escritor_->esperar());
    VURMO_EXIGIR(archivos(escribir_todo(fd_, pendiente_)));
    if (escritor_) escritor_->devolver(std::move(pendiente_));
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return Fallo::archivos(errno);
    return {};
  }

 private:
  ArchivoStaging(int fd, Escritor* escritor) : fd_(fd), escritor_(escritor) {
    if (escritor_)
      pendiente_ = escritor_->tomar();
    else
      pendiente_.reserve(kBufferEscritura);
  }

  static Resultado<void> archivos(int error) {
    if (error != 0) return Fallo::archivos(error);
    return {};
  }

  Resultado<void> vaciar() {
    if (pendiente_.empty()) return {};
    if (escritor_) {
      VURMO_PROBAR(pendiente_, escritor_->entregar(fd_, std::move(pendiente_)));
      return {};
    }
    VURMO_EXIGIR(archivos(escribir_todo(fd_, pendiente_)));
    pendiente_.clear();
    return {};
  }

  int fd_;
  Escritor* escritor_;
  std::string pendiente_;
};

// Errors are ignored; no link is followed (see quitar_arbol).
void quitar_staging(const fs::path& staging) { (void)quitar_arbol(staging); }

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
        if (!fallo) fallo = Fallo::archivos(error).en(archivo_staging(staging, i));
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

// A head start for the flush at the end of a large run. Writing a file out
// only moves it into the disk's own cache; what a flush then waits for grows
// with everything written since the last one, so after a gigabyte of
// downloads the last flush alone would take a good part of a second. Each
// time another kAdelantoCada bytes have arrived, the newest finished file is
// flushed on a thread of its own while the downloads go on; with the usual
// file systems that flush carries everything written out before it. Nothing
// relies on it (every staged file is flushed once all are in), but an error
// it meets is kept: the system reports a failed write-back only once.
class VolcadoAdelantado {
 public:
  explicit VolcadoAdelantado(fs::path staging) : staging_(std::move(staging)) {
    try {
      hilo_ = std::jthread([this] { trabajar(); });
    } catch (const std::system_error&) {
      // Without it the flush at the end does all the work.
    }
  }
  VolcadoAdelantado(const VolcadoAdelantado&) = delete;
  VolcadoAdelantado& operator=(const VolcadoAdelantado&) = delete;
  ~VolcadoAdelantado() { parar(); }

  // Stops the thread; the error of a flush it made, if one failed, with
  // the file it flushed.
  Resultado<void> terminar() {
    parar();
    if (error_ != 0) return Fallo::archivos(error_).en(archivo_staging(staging_, con_error_));
    return {};
  }

  // The `indice`-th staged file is complete, with `bytes` in it.
  void terminado(std::size_t indice, std::uint64_t bytes) {
    acumulado_ += bytes;
    if (acumulado_ < kAdelantoCada) return;
    acumulado_ = 0;
    {
      std::lock_guard lk(m_);
      pedido_ = indice;
    }
    cv_.notify_one();
  }

 private:
  static constexpr std::uint64_t kAdelantoCada = 16ull << 20;

  void parar() {
    {
      std::lock_guard lk(m_);
      fin_ = true;
    }
    cv_.notify_one();
    if (hilo_.joinable()) hilo_.join();
  }

  void trabajar() {
    std::unique_lock lk(m_);
    for (;;) {
      cv_.wait(lk, [&] { return fin_ || pedido_; });
      if (fin_) return;
      const std::size_t i = *std::exchange(pedido_, std::nullopt);
      lk.unlock();
      int error = 0;
      if (const int fd = ::open(archivo_staging(staging_, i).c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        if (::fsync(fd) != 0) error = errno;
        ::close(fd);
      }
      lk.lock();
      if (error != 0 && error_ == 0) {
        error_ = error;
        con_error_ = i;
      }
    }
  }

  const fs::path staging_;
  std::uint64_t acumulado_ = 0;  // the run's thread only
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<std::size_t> pedido_;
  bool fin_ = false;
  int error_ = 0;
  std::size_t con_error_ = 0;  // the file whose flush gave error_
  std::jthread hilo_;  // last: joins before the members above go
};

// What one download reports back to the run.
struct Terminada {
  std::size_t indice;
  Resultado<std::uint64_t> resultado;  // the file's size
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

namespace {

// descargar_archivo, giving the size of the file.
Resultado<std::uint64_t> descargar_con(const ClienteHttp& cliente, const ArchivoRemoto& archivo,
                                       const fs::path& destino, const Cancelacion* cancelar, Escritor* escritor) {
  // The file and the digest are made when the answer starts, after its
  // status has passed, so an error answer leaves nothing behind.
  std::optional<ArchivoStaging> salida;
  std::optional<HashParcial> digesto;
  auto preparar = [&]() -> Resultado<void> {
    VURMO_PROBAR(auto f, ArchivoStaging::crear(destino, escritor));
    salida.emplace(std::move(f));
    VURMO_PROBAR(auto h, hash_nuevo(archivo.formato));
    digesto.emplace(std::move(h));
    return {};
  };
  std::uint64_t bytes = 0;
  auto al_recibir = [&](std::string_view trozo) -> Resultado<void> {
    if (!salida) VURMO_EXIGIR(preparar());
    bytes += trozo.size();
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
  return bytes;
}

}  // namespace

Resultado<void> descargar_archivo(const ClienteHttp& cliente, const ArchivoRemoto& archivo, const fs::path& destino,
                                  const Cancelacion* cancelar) {
  VURMO_EXIGIR(descargar_con(cliente, archivo, destino, cancelar, nullptr));
  return {};
}

Resultado<void> descargar_pendientes(const ClienteHttp& cliente, const fs::path& juego,
                                     const std::vector<ArchivoRemoto>& descargas, const AlProgresar& progreso) {
  const fs::path staging = carpeta_staging(juego);
  quitar_staging(staging);
  std::error_code ec;
  fs::create_directories(staging, ec);
  // The program's own folder made unusable (a file or a dangling link in its
  // place) stops every run here: the failure names it.
  if (ec) return fallo_en_ruta(juego, staging, Fallo::archivos(ec));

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
  VolcadoAdelantado adelanto(staging);

  auto trabajar = [&] {
    Escritor escritor;
    for (;;) {
      if (cancelar.cancelada()) return;
      const std::size_t i = siguiente.fetch_add(1);
      if (i >= descargas.size()) return;
      Resultado<std::uint64_t> r = [&]() -> Resultado<std::uint64_t> {
        try {
          const ArchivoRemoto copia = descargas[i];
          return descargar_con(cliente, copia, archivo_staging(staging, i), &cancelar, &escritor);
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
    for (auto& h : hilos)
      if (h.joinable()) h.join();
  };
  // Should anything here throw, the workers are stopped and joined before
  // the frame goes: a joinable thread destroyed on the way out ends the
  // program.
  struct AlSalir {
    const Cancelacion& cancelar;
    const decltype(esperar_hilos)& esperar;
    ~AlSalir() {
      cancelar.cancelar();
      esperar();
    }
  } al_salir{cancelar, esperar_hilos};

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
      // Every file failure of a download is its staged file's.
      Fallo fallo = fallo_en_ruta(juego, archivo_staging(staging, t.indice), std::move(t.resultado).fallo());
      quitar_staging(staging);
      return fallo;
    }
    ++hechas;
    adelanto.terminado(t.indice, *t.resultado);
    avisar_progreso(progreso, Progreso{"descargando", hechas, total, nombre_detalle(descargas[t.indice].ruta)});
  }
  esperar_hilos();
  Resultado<void> en_disco = adelanto.terminar();
  if (en_disco.ok()) en_disco = asegurar_en_disco(staging, descargas.size());
  if (en_disco.ok()) return {};
  Fallo fallo = fallo_en_su_ruta(juego, std::move(en_disco).fallo());
  quitar_staging(staging);
  return fallo;
}

}  // namespace vurmo

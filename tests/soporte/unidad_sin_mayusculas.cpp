#include "soporte/unidad_sin_mayusculas.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

extern char** environ;

namespace vurmo::prueba {

namespace fs = std::filesystem;

namespace {

constexpr off_t kTamano = 64 << 20;
constexpr int kMayorLoop = 7;  // the block major number of loop devices

// The program `nombre` in PATH or in the system folders that a root PATH
// has and a user's may lack.
std::optional<fs::path> buscar_programa(const std::string& nombre) {
  std::string carpetas = "/usr/sbin:/sbin:/usr/bin:/bin";
  if (const char* path = std::getenv("PATH")) carpetas = std::string(path) + ":" + carpetas;
  std::size_t desde = 0;
  while (desde <= carpetas.size()) {
    const std::size_t fin = std::min(carpetas.find(':', desde), carpetas.size());
    const fs::path p = fs::path(carpetas.substr(desde, fin - desde)) / nombre;
    if (fin > desde && ::access(p.c_str(), X_OK) == 0) return p;
    desde = fin + 1;
  }
  return std::nullopt;
}

// Runs `argv` with its output into `salida`; empty when it exits with 0,
// else what went wrong, its output included.
std::string ejecutar(const std::vector<std::string>& argv, const fs::path& salida) {
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_addopen(&acciones, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&acciones, 1, salida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&acciones, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int e = ::posix_spawn(&pid, args[0], &acciones, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  if (e != 0) return argv[0] + ": " + std::strerror(e);
  int estado = 0;
  while (::waitpid(pid, &estado, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(estado) && WEXITSTATUS(estado) == 0) return "";
  std::ifstream f(salida);
  return argv[0] + " terminó con " + std::to_string(WIFEXITED(estado) ? WEXITSTATUS(estado) : -1) + ": " +
         std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A descriptor that closes itself.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

UnidadSinMayusculas::UnidadSinMayusculas(TipoUnidad tipo) {
  std::string plantilla = (fs::temp_directory_path() / "vurmo-unidad-XXXXXX").string();
  if (!::mkdtemp(plantilla.data())) {
    motivo_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  carpeta_ = plantilla;
  montar(tipo);
  if (!ruta_) desmontar();
}

UnidadSinMayusculas::~UnidadSinMayusculas() { desmontar(); }

void UnidadSinMayusculas::montar(TipoUnidad tipo) {
  if (::geteuid() != 0) {
    motivo_ = "montar una unidad de prueba pide root";
    return;
  }
  const bool exfat = tipo == TipoUnidad::Exfat;
  const auto formatear = buscar_programa(exfat ? "mkfs.exfat" : "mkntfs");
  const auto driver = buscar_programa(exfat ? "mount.exfat-fuse" : "lowntfs-3g");
  if (!formatear || !driver) {
    motivo_ = exfat ? "faltan mkfs.exfat o mount.exfat-fuse (exfatprogs, exfat-fuse)"
                    : "faltan mkntfs o lowntfs-3g (ntfs-3g)";
    return;
  }
  const fs::path imagen = carpeta_ / "imagen";
  const fs::path salida = carpeta_ / "salida";
  {
    Descriptor f{::open(imagen.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (f.fd < 0 || ::ftruncate(f.fd, kTamano) != 0) {
      motivo_ = std::string("imagen: ") + std::strerror(errno);
      return;
    }
  }
  motivo_ = exfat ? ejecutar({formatear->string(), imagen.string()}, salida)
                  : ejecutar({formatear->string(), "-F", "-Q", "-q", imagen.string()}, salida);
  if (!motivo_.empty()) return;

  // A loop device of its own, attached to go away with its last user: the
  // driver, once unmounted, or this process if it dies before that.
  Descriptor control{::open("/dev/loop-control", O_RDWR | O_CLOEXEC)};
  Descriptor respaldo{::open(imagen.c_str(), O_RDWR | O_CLOEXEC)};
  if (control.fd < 0 || respaldo.fd < 0) {
    motivo_ = std::string("/dev/loop-control: ") + std::strerror(errno);
    return;
  }
  Descriptor loop;
  fs::path dispositivo;
  for (int intento = 0; intento < 50 && loop.fd < 0; ++intento) {
    const int n = ::ioctl(control.fd, LOOP_CTL_GET_FREE);
    if (n < 0) {
      motivo_ = std::string("LOOP_CTL_GET_FREE: ") + std::strerror(errno);
      return;
    }
    dispositivo = "/dev/loop" + std::to_string(n);
    int fd = ::open(dispositivo.c_str(), O_RDWR | O_CLOEXEC);
    // A /dev of its own (a container) may lack the nodes of new devices.
    if (fd < 0 && errno == ENOENT && ::mknod(dispositivo.c_str(), S_IFBLK | 0600, makedev(kMayorLoop, n)) == 0) {
      nodo_ = dispositivo;
      fd = ::open(dispositivo.c_str(), O_RDWR | O_CLOEXEC);
    }
    if (fd < 0) {
      motivo_ = dispositivo.string() + ": " + std::strerror(errno);
      return;
    }
    loop_config config{};
    config.fd = static_cast<__u32>(respaldo.fd);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
      loop.fd = fd;
      break;
    }
    const int e = errno;
    ::close(fd);
    // Another test took that device between the two calls.
    if (e != EBUSY) {
      motivo_ = "LOOP_CONFIGURE: " + std::string(std::strerror(e));
      return;
    }
  }
  if (loop.fd < 0) {
    motivo_ = "ningún dispositivo loop libre";
    return;
  }

  const fs::path punto = carpeta_ / "unidad";
  fs::create_directory(punto);
  motivo_ = exfat ? ejecutar({driver->string(), dispositivo.string(), punto.string()}, salida)
                  : ejecutar({driver->string(), "-o", "ignore_case", dispositivo.string(), punto.string()}, salida);
  if (!motivo_.empty()) return;
  montada_ = punto;
  // Only a drive that really takes "A" for "a" is worth a test.
  const fs::path prueba = punto / "Mayusculas";
  {
    std::ofstream(prueba).put('x');
  }
  struct stat st;
  if (::lstat((punto / "mayusculas").c_str(), &st) != 0) {
    motivo_ = "la unidad montada distingue mayúsculas de minúsculas";
    return;
  }
  fs::remove(prueba);
  ruta_ = punto;
}

void UnidadSinMayusculas::desmontar() {
  ruta_.reset();
  if (!montada_.empty()) {
    // A file still open (a test that failed midway) keeps it busy a moment.
    bool hecho = false;
    for (int i = 0; i < 100 && !hecho; ++i) {
      hecho = ::umount2(montada_.c_str(), 0) == 0 || errno == EINVAL || errno == ENOENT;
      if (!hecho) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!hecho) (void)::umount2(montada_.c_str(), MNT_DETACH);
    montada_.clear();
  }
  if (!nodo_.empty()) {
    (void)::unlink(nodo_.c_str());
    nodo_.clear();
  }
  if (!carpeta_.empty()) {
    std::error_code ec;
    fs::remove_all(carpeta_, ec);
  }
}

}  // namespace vurmo::prueba

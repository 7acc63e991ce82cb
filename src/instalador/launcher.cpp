/*
 * Tells whether the Minecraft launcher or the game is running by listing the numeric folders under
 * <raiz>/proc and reading each one's comm and cmdline into a Proceso. The launcher check compares
 * only the short name from nombre_proceso with a fixed list. The game check also requires a Java
 * runtime name, plus an argument that contains the lowercased game folder path. Every check lists
 * the processes again, and nothing is kept between calls.
 */
#include "instalador/launcher.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <string_view>

#include "base/lectura.h"
#include "base/texto_unicode.h"

namespace vurmo {
namespace {

// Compared with nombre_proceso's lowercased result, so every entry must be lowercase.
constexpr std::array<std::string_view, 4> kNombresLauncher = {"minecraftlauncher.exe", "minecraft.exe",
                                                              "minecraft.windows.exe", "minecraft-launcher"};
constexpr std::array<std::string_view, 3> kNombresJava = {"javaw.exe", "java.exe", "java"};

template <size_t N>
bool es_uno_de(const std::string& nombre, const std::array<std::string_view, N>& nombres) {
  // Whole-text equality: "java8" or "javaw" do not match "java".
  return std::find(nombres.begin(), nombres.end(), nombre) != nombres.end();
}

// A file of the process file system. A process that ends between the open
// and the read makes the read fail (ESRCH): that is a failure like any other
// here, and such a process simply does not match.
std::optional<std::string> leer_entero(const std::filesystem::path& p) {
  auto datos = leer_archivo_completo(p);
  if (!datos) return std::nullopt;
  return std::move(datos).valor();
}

// Only all-digit names are process folders; /proc entries such as "self" or "meminfo" are skipped.
bool es_pid(const std::string& nombre) {
  return !nombre.empty() &&
         std::all_of(nombre.begin(), nombre.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string nombre_proceso(const Proceso& proceso) {
  if (!proceso.argumentos.empty()) {
    const std::string& programa = proceso.argumentos.front();
    const size_t barra = programa.find_last_of("/\\");
    // "C:\Program Files\Java\bin\javaw.exe" gives "javaw.exe" and "/usr/bin/java" gives "java"; a
    // first argument ending in a separator gives nothing, so the reported name is used.
    auto corto = minusculas_ascii(barra == std::string::npos ? programa : programa.substr(barra + 1));
    if (!corto.empty()) return corto;
  }
  return minusculas_ascii(proceso.nombre);
}

std::vector<Proceso> procesos_en_marcha(const std::filesystem::path& raiz) {
  std::vector<Proceso> procesos;
  std::error_code ec;
  std::filesystem::directory_iterator it(raiz / "proc", ec);
  // Stops at the first listing error, so a root whose proc folder cannot be opened gives an empty
  // list.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (!es_pid(pid)) continue;
    // A process may end while it is read; whatever is missing stays empty.
    Proceso p;
    if (auto comm = leer_entero(it->path() / "comm")) {
      // The comm file ends with a newline, which is not part of the name.
      if (!comm->empty() && comm->back() == '\n') comm->pop_back();
      p.nombre = utf8_con_reemplazo(*comm);
    }
    if (auto linea = leer_entero(it->path() / "cmdline")) {
      // Arguments are NUL-terminated; kernel threads and zombies have none.
      size_t inicio = 0;
      // "java\0-jar\0x.jar\0" gives three arguments: the final NUL moves `inicio` to the end, so
      // no empty last argument appears, while two NULs in a row give an empty one.
      while (inicio < linea->size()) {
        size_t fin = linea->find('\0', inicio);
        if (fin == std::string::npos) fin = linea->size();
        p.argumentos.push_back(utf8_con_reemplazo(std::string_view(*linea).substr(inicio, fin - inicio)));
        inicio = fin + 1;
      }
    }
    procesos.push_back(std::move(p));
  }
  return procesos;
}

bool launcher_en_marcha() { return launcher_en_marcha("/"); }

bool launcher_en_marcha(const std::filesystem::path& raiz) {
  const auto procesos = procesos_en_marcha(raiz);
  return std::any_of(procesos.begin(), procesos.end(),
                     [](const Proceso& p) { return es_uno_de(nombre_proceso(p), kNombresLauncher); });
}

bool juego_en_marcha(const std::filesystem::path& carpeta_juego) {
  return juego_en_marcha(carpeta_juego, "/");
}

bool juego_en_marcha(const std::filesystem::path& carpeta_juego, const std::filesystem::path& raiz) {
  // Both sides are ASCII-lowercased, so the match ignores only ASCII case.
  const std::string aguja = minusculas_ascii(utf8_con_reemplazo(carpeta_juego.string()));
  for (const auto& p : procesos_en_marcha(raiz)) {
    if (!es_uno_de(nombre_proceso(p), kNombresJava)) continue;
    for (const auto& arg : p.argumentos)
      if (minusculas_ascii(arg).find(aguja) != std::string::npos) return true;
  }
  return false;
}

}  // namespace vurmo

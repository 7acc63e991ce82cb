#include "instalador/sync.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "base/texto_unicode.h"

namespace vurmo {
namespace {

bool es_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// Names that Windows file systems cannot hold whatever their extension; the
// player's game folder may be shared with such a system.
bool es_reservado(std::string_view parte) {
  static constexpr std::array<std::string_view, 22> reservados = {
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  std::string raiz(parte.substr(0, parte.find('.')));
  for (char& c : raiz)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return std::find(reservados.begin(), reservados.end(), raiz) != reservados.end();
}

bool parte_permitida(std::string_view parte, bool primera) {
  if (parte.empty() || parte == "." || parte == "..") return false;
  if (parte.back() == ' ' || parte.back() == '.') return false;
  if (es_reservado(parte)) return false;
  // The program keeps its own state there; pack content must never reach it.
  if (primera && minusculas_ascii(parte) == ".vurmosync") return false;
  return true;
}

}  // namespace

Resultado<std::filesystem::path> ruta_segura(const std::filesystem::path& base, std::string_view ruta) {
  const auto rechazo = [&] { return Fallo::ruta(std::string(ruta)); };
  if (ruta.empty() || ruta.front() == '/') return rechazo();
  if (ruta.find_first_of("\\:") != std::string_view::npos) return rechazo();
  for (size_t i = 0; i < ruta.size();) {
    const auto cp = decodificar_utf8(ruta, i);
    if (!cp || es_control(*cp)) return rechazo();
  }

  std::filesystem::path resultado = base;
  size_t inicio = 0;
  for (bool primera = true;; primera = false) {
    const size_t fin = ruta.find('/', inicio);
    const std::string_view parte = ruta.substr(inicio, fin == std::string_view::npos ? fin : fin - inicio);
    if (!parte_permitida(parte, primera)) return rechazo();
    resultado /= parte;
    if (fin == std::string_view::npos) break;
    inicio = fin + 1;
  }
  return resultado;
}

namespace {

// `ruta` relative to the game folder `juego`, and whether it lies inside it
// (the folder itself does not).
std::pair<std::filesystem::path, bool> relativa_al_juego(const std::filesystem::path& juego,
                                                         const std::filesystem::path& ruta) {
  std::filesystem::path relativa = ruta.lexically_relative(juego);
  const bool dentro = !relativa.empty() && relativa != "." && *relativa.begin() != "..";
  return {std::move(relativa), dentro};
}

}  // namespace

Fallo fallo_en_ruta(const std::filesystem::path& juego, const std::filesystem::path& ruta, Fallo fallo) {
  if (fallo.tipo() != TipoFallo::Archivos) return fallo;
  const std::filesystem::path donde = fallo.lugar().value_or(ruta);
  const auto [relativa, dentro] = relativa_al_juego(juego, donde);
  if (!dentro && !donde.is_absolute()) return Fallo::archivos(donde.string() + ": " + fallo.argumento());
  // The way is walked from the game folder, or from the root for a path
  // outside it.
  const std::filesystem::path base = dentro ? juego : donde.root_path();
  const std::filesystem::path camino = dentro ? relativa : donde.relative_path();
  // A file, or a link to nothing, where a folder of the way should be is
  // what blocks the work, not the entry below it.
  std::filesystem::path nombrada = camino;
  std::filesystem::path parcial;
  for (auto parte = camino.begin(); parte != camino.end(); ++parte) {
    if (std::next(parte) == camino.end()) break;
    parcial /= *parte;
    struct stat propio, final;
    if (::lstat((base / parcial).c_str(), &propio) != 0) break;
    if (::stat((base / parcial).c_str(), &final) != 0 || !S_ISDIR(final.st_mode)) {
      nombrada = parcial;
      break;
    }
  }
  const std::string texto = dentro ? nombrada.generic_string() : (base / nombrada).string();
  return Fallo::archivos(texto + ": " + fallo.argumento());
}

Resultado<void> en_ruta(const std::filesystem::path& juego, const std::filesystem::path& ruta,
                        Resultado<void> r) {
  if (r) return r;
  return fallo_en_ruta(juego, ruta, std::move(r).fallo());
}

Fallo fallo_en_su_ruta(const std::filesystem::path& juego, Fallo fallo) {
  if (fallo.tipo() != TipoFallo::Archivos || !fallo.lugar()) return fallo;
  const std::filesystem::path lugar = *fallo.lugar();
  return fallo_en_ruta(juego, lugar, std::move(fallo));
}

Fallo fallo_de_registro(const std::filesystem::path& juego, const std::filesystem::path& archivo,
                        Fallo fallo) {
  if (fallo.tipo() != TipoFallo::Formato) return fallo_en_ruta(juego, archivo, std::move(fallo));
  const auto [relativa, dentro] = relativa_al_juego(juego, archivo);
  const std::string texto = dentro ? relativa.generic_string() : archivo.string();
  return Fallo::formato(texto + ": " + fallo.argumento());
}

Resultado<HashParcial> hash_nuevo(std::string_view formato) {
  auto digestor = Digestor::crear(formato);
  if (!digestor) return Fallo::formato("formato de hash no soportado: " + std::string(formato));
  return HashParcial{std::move(*digestor)};
}

void hash_agregar(HashParcial& hash, std::string_view datos) { hash.digestor.agregar(datos); }

std::string hash_terminar(HashParcial hash) { return hash.digestor.terminar_hex(); }

}  // namespace vurmo

// The game option file editor on any option file. An input is a header, an
// empty line and the file's text, every byte of it:
//   - the header's first line is the file's path in the game folder (its
//     kind follows from it);
//   - each further line "+key=value" is a wanted value, "-key=value" the
//     value the program wrote there before;
//   - without the empty line there is no file.
// Checks: a JSON option file holding a byte that JSON never allows is never
// rewritten; and an edit is stable: once the edits are written, a second pass
// with the wanted values as the previous ones (as a sync records them) edits
// nothing and leaves alone just the keys the first pass left alone.
//
// Stability only holds for what a preset can hold stably, so the keys and
// values are kept to those: keys of letters, digits, "_" and "-" joined by
// dots, values of printable ASCII without blanks at either end, and in a
// JSON file a value that reads back as itself (12 does, 012 and 1e2 do not).
// A bare key and a sectioned key ending in the same name may share one line
// of a sectioned file, as that format allows; such pairs are left out.
#include <climits>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "comun.h"
#include "instalador/ajustes_juego.h"
#include "instalador/sync.h"

namespace {

using namespace vurmo;
namespace fs = std::filesystem;

bool clave_simple(std::string_view clave) {
  bool parte_vacia = true;
  for (char c : clave) {
    if (c == '.') {
      if (parte_vacia) return false;
      parte_vacia = true;
      continue;
    }
    const bool bien = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-';
    if (!bien) return false;
    parte_vacia = false;
  }
  return !parte_vacia;
}

bool valor_simple(std::string_view valor) {
  for (char c : valor)
    if (c < 0x20 || c > 0x7E) return false;
  return valor.empty() || (valor.front() != ' ' && valor.back() != ' ');
}

// Whether a wanted value, written into a JSON document, reads back as itself.
bool estable_en_json(const std::string& valor) {
  const auto j = nlohmann::json::parse(valor, nullptr, false);
  if (j.is_discarded()) return true;  // written as a string
  return (j.is_string() ? j.get<std::string>() : j.dump()) == valor;
}

// A byte that JSON text never holds as it is: a control character other than
// the four blanks (inside strings they must be escaped).
bool json_imposible(std::string_view texto) {
  for (unsigned char c : texto)
    if (c < 0x20 && c != ' ' && c != '\t' && c != '\n' && c != '\r') return true;
  return false;
}

// Whether the file system takes the file's name: no part longer than it
// allows, nor the whole path. A file it refuses cannot be written, and a
// second pass would find it missing where the first pass wrote it.
bool nombre_admitido(const fs::path& archivo) {
  for (const fs::path& parte : archivo)
    if (parte.native().size() > NAME_MAX) return false;
  return archivo.native().size() < PATH_MAX;
}

void escribir(const fs::path& archivo, std::string_view texto) {
  std::error_code ec;
  fs::create_directories(archivo.parent_path(), ec);
  std::ofstream f(archivo, std::ios::binary | std::ios::trunc);
  f.write(texto.data(), static_cast<std::streamsize>(texto.size()));
  f.close();
  // Both passes must see what the harness meant to write.
  fuzz::exigir(!ec && f.good(), "the harness writes the option file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
  std::string_view resto = fuzz::como_texto(datos, n);
  std::string ruta;
  std::map<std::string, std::string> deseados, previos;
  std::optional<std::string_view> contenido;
  for (bool es_ruta = true; !resto.empty(); es_ruta = false) {
    const std::size_t fin = resto.find('\n');
    const std::string_view linea = resto.substr(0, fin);
    resto = fin == std::string_view::npos ? std::string_view() : resto.substr(fin + 1);
    if (es_ruta) {
      ruta = linea;
      continue;
    }
    if (linea.empty()) {
      contenido = resto;
      break;
    }
    const std::size_t igual = linea.find('=');
    if (igual == std::string_view::npos || (linea[0] != '+' && linea[0] != '-')) return 0;
    const std::string clave(linea.substr(1, igual - 1));
    const std::string valor(linea.substr(igual + 1));
    if (!clave_simple(clave) || !valor_simple(valor)) return 0;
    (linea[0] == '+' ? deseados : previos)[clave] = valor;
  }
  const auto tipo = tipo_archivo_ajustes(ruta);
  for (const auto& [clave, valor] : deseados) {
    if (tipo == TipoArchivoAjustes::Json && !estable_en_json(valor)) return 0;
    if (tipo == TipoArchivoAjustes::Ini && clave.find('.') == std::string::npos) {
      for (const auto& [otra, v] : deseados) {
        const std::size_t punto = otra.rfind('.');
        if (punto != std::string::npos && std::string_view(otra).substr(punto + 1) == clave) return 0;
      }
    }
  }

  const fs::path juego = fuzz::carpeta_de_trabajo() / "juego";
  std::error_code ec;
  fs::remove_all(juego, ec);
  fs::create_directories(juego, ec);
  const auto archivo = ruta_segura(juego, ruta);
  if (!archivo.ok() || !nombre_admitido(*archivo)) return 0;
  if (contenido) escribir(*archivo, *contenido);

  AjustesEfectivos ajustes;
  ajustes.deseados[ruta] = deseados;
  if (!previos.empty()) ajustes.previos[ruta] = previos;
  const ResultadoAjustes primera = aplicar_ajustes_juego(juego, ajustes, ruta_segura);
  for (const EdicionArchivo& e : primera.ediciones) {
    if (contenido && tipo == TipoArchivoAjustes::Json)
      fuzz::exigir(!json_imposible(*contenido), "a file that is no JSON text is not rewritten as JSON");
    escribir(*ruta_segura(juego, e.ruta), e.texto);
  }

  ajustes.previos = ajustes.deseados;
  const ResultadoAjustes segunda = aplicar_ajustes_juego(juego, ajustes, ruta_segura);
  fuzz::exigir(segunda.ediciones.empty(), "a second pass edits nothing");
  fuzz::exigir(segunda.respetados == primera.respetados, "a second pass leaves alone what the first did");
  return 0;
}

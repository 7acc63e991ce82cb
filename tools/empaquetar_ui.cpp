// Build-time generator of the packaged page table.
//   empaquetar_ui --salida ARCHIVO.cpp --funcion NOMBRE --carpeta CARPETA
//                 [--archivo CLAVE RUTA]... [--reemplazo TEXTO VALOR]...
// Every file below CARPETA becomes one entry keyed "/" + its path (and every
// --archivo one entry with the key given), compressed as one brotli stream.
// HTML pages first get each --reemplazo applied, the style-nonce placeholder
// on every inline style element, and the hashes of their inline scripts; every
// .js file's SHA-256 becomes a script hash for all pages. The output defines
// `vurmo::TablaActivos NOMBRE()` over read-only arrays.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "configuracion/marcador.h"

namespace fs = std::filesystem;

namespace {

struct Error {
  std::string texto;
};

std::string leer(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw Error{"no se puede leer " + p.string()};
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool termina_en(std::string_view s, std::string_view fin) {
  return s.size() >= fin.size() && s.substr(s.size() - fin.size()) == fin;
}

std::string minusculas(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "'sha256-" + base64(SHA-256(datos)) + "'"
std::string hash_csp(std::string_view datos) {
  unsigned char digesto[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  if (EVP_Digest(datos.data(), datos.size(), digesto, &largo, EVP_sha256(), nullptr) != 1)
    throw Error{"SHA-256 falló"};
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digesto, static_cast<int>(largo));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

std::string comprimir(const std::string& datos, BrotliEncoderMode modo) {
  std::string salida(BrotliEncoderMaxCompressedSize(datos.size()), '\0');
  size_t largo = salida.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, modo, datos.size(),
                             reinterpret_cast<const uint8_t*>(datos.data()), &largo,
                             reinterpret_cast<uint8_t*>(salida.data())))
    throw Error{"brotli no pudo comprimir"};
  salida.resize(largo);
  return salida;
}

void reemplazar_todo(std::string& texto, std::string_view de, std::string_view a) {
  if (de.empty()) return;
  for (size_t pos = 0; (pos = texto.find(de, pos)) != std::string::npos; pos += a.size())
    texto.replace(pos, de.size(), a);
}

// Position just after "<tag" when the opening tag of that element starts at `pos`.
bool abre_etiqueta(const std::string& minus, size_t pos, std::string_view etiqueta) {
  if (minus.compare(pos, etiqueta.size() + 1, "<" + std::string(etiqueta)) != 0) return false;
  size_t sig = pos + etiqueta.size() + 1;
  return sig < minus.size() &&
         (minus[sig] == '>' || minus[sig] == '/' || std::isspace(static_cast<unsigned char>(minus[sig])));
}

struct Pagina {
  std::string texto;
  std::vector<std::string> hashes_script;
};

// Marks every inline style element with the nonce placeholder and hashes the
// text of every inline script (a script element without src).
Pagina preparar_pagina(const std::string& original) {
  Pagina p;
  const std::string minus = minusculas(original);
  size_t copiado = 0;
  for (size_t pos = 0; pos < minus.size(); ++pos) {
    if (minus[pos] != '<') continue;
    if (abre_etiqueta(minus, pos, "style")) {
      size_t tras = pos + 6;
      p.texto.append(original, copiado, tras - copiado);
      p.texto += " nonce=\"" + std::string(vurmo::kMarcadorNonceEstilo) + "\"";
      copiado = tras;
    } else if (abre_etiqueta(minus, pos, "script")) {
      size_t cierre_apertura = minus.find('>', pos);
      if (cierre_apertura == std::string::npos) throw Error{"etiqueta <script> sin cerrar"};
      std::string_view apertura(minus.data() + pos, cierre_apertura - pos);
      size_t fin = minus.find("</script", cierre_apertura);
      if (fin == std::string::npos) throw Error{"elemento <script> sin </script>"};
      bool externo = apertura.find(" src=") != std::string_view::npos ||
                     apertura.find("\tsrc=") != std::string_view::npos ||
                     apertura.find("\nsrc=") != std::string_view::npos;
      if (!externo && fin > cierre_apertura + 1)
        p.hashes_script.push_back(
            hash_csp(std::string_view(original).substr(cierre_apertura + 1, fin - cierre_apertura - 1)));
      pos = fin;
    }
  }
  p.texto.append(original, copiado);
  return p;
}

BrotliEncoderMode modo_de(std::string_view clave) {
  for (std::string_view ext : {".html", ".css", ".js", ".txt", ".json", ".svg"})
    if (termina_en(clave, ext)) return BROTLI_MODE_TEXT;
  for (std::string_view ext : {".ttf", ".otf", ".woff2"})
    if (termina_en(clave, ext)) return BROTLI_MODE_FONT;
  return BROTLI_MODE_GENERIC;
}

std::string literal(std::string_view s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    o += c;
  }
  return o + "\"";
}

void escribir_bytes(std::ostringstream& out, const std::string& datos) {
  for (size_t k = 0; k < datos.size(); ++k) {
    if (k % 24 == 0) out << "\n";
    out << static_cast<unsigned>(static_cast<unsigned char>(datos[k])) << ",";
  }
}

int ejecutar(int argc, char** argv) {
  std::string salida, funcion;
  fs::path carpeta;
  std::map<std::string, fs::path> archivos;  // key -> source, sorted by key
  std::vector<std::pair<std::string, std::string>> reemplazos;
  auto agregar = [&](std::string clave, fs::path ruta) {
    if (!clave.starts_with('/')) throw Error{"la clave " + clave + " no empieza con /"};
    if (!archivos.emplace(clave, std::move(ruta)).second) throw Error{"clave repetida: " + clave};
  };

  std::vector<std::pair<std::string, fs::path>> extra;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto siguiente = [&]() -> std::string {
      if (i + 1 >= argc) throw Error{"falta el valor de " + a};
      return argv[++i];
    };
    if (a == "--salida") {
      salida = siguiente();
    } else if (a == "--funcion") {
      funcion = siguiente();
    } else if (a == "--carpeta") {
      carpeta = siguiente();
    } else if (a == "--archivo") {
      std::string clave = siguiente();
      extra.emplace_back(clave, siguiente());
    } else if (a == "--reemplazo") {
      std::string de = siguiente();
      reemplazos.emplace_back(de, siguiente());
    } else {
      throw Error{"argumento desconocido: " + a};
    }
  }
  if (salida.empty() || funcion.empty() || carpeta.empty())
    throw Error{
        "uso: empaquetar_ui --salida ARCHIVO.cpp --funcion NOMBRE --carpeta CARPETA "
        "[--archivo CLAVE RUTA]... [--reemplazo TEXTO VALOR]..."};
  if (!fs::is_directory(carpeta)) throw Error{carpeta.string() + " no es una carpeta"};

  for (const auto& e : fs::recursive_directory_iterator(carpeta)) {
    if (!e.is_regular_file()) continue;
    agregar("/" + fs::relative(e.path(), carpeta).generic_string(), e.path());
  }
  for (auto& [clave, ruta] : extra) agregar(clave, ruta);

  std::ostringstream out;
  out << "// Generated by empaquetar_ui from " << carpeta.generic_string() << ". Do not edit.\n"
      << "#include \"configuracion/activos.h\"\n\nnamespace vurmo {\nnamespace {\n";
  std::vector<std::string> hashes_globales;
  std::vector<std::pair<std::string, std::vector<std::string>>> paginas;
  size_t n = 0;
  for (const auto& [clave, ruta] : archivos) {
    std::string datos = leer(ruta);
    if (termina_en(clave, ".html")) {
      for (const auto& [de, a] : reemplazos) reemplazar_todo(datos, de, a);
      Pagina p = preparar_pagina(datos);
      datos = std::move(p.texto);
      paginas.emplace_back(clave, std::move(p.hashes_script));
    } else if (termina_en(clave, ".js")) {
      hashes_globales.push_back(hash_csp(datos));
    }
    out << "// " << clave << ": " << datos.size() << " bytes\nconst unsigned char datos_" << n++ << "[] = {";
    escribir_bytes(out, comprimir(datos, modo_de(clave)));
    out << "};\n";
  }

  out << "\nconstexpr ArchivoEmpaquetado kArchivos[] = {\n";
  n = 0;
  for (const auto& [clave, ruta] : archivos) {
    out << "    {" << literal(clave) << ", datos_" << n << "},\n";
    ++n;
  }
  out << "};\n";

  auto lista_hashes = [&](const std::string& nombre, const std::vector<std::string>& hashes) {
    if (hashes.empty()) return false;
    out << "constexpr HashCsp " << nombre << "[] = {\n";
    for (const auto& h : hashes) out << "    {TipoHashCsp::Script, " << literal(h) << "},\n";
    out << "};\n";
    return true;
  };
  bool hay_globales = lista_hashes("kHashesCsp", hashes_globales);
  std::vector<bool> con_lista;
  for (size_t i = 0; i < paginas.size(); ++i)
    con_lista.push_back(lista_hashes("kPagina" + std::to_string(i), paginas[i].second));
  if (!paginas.empty()) {
    out << "constexpr HashesDePagina kHashesPagina[] = {\n";
    for (size_t i = 0; i < paginas.size(); ++i)
      out << "    {" << literal(paginas[i].first) << ", "
          << (con_lista[i] ? "kPagina" + std::to_string(i) : std::string("{}")) << "},\n";
    out << "};\n";
  }
  out << "\n}  // namespace\n\nTablaActivos " << funcion << "() {\n  return {"
      << (archivos.empty() ? "{}" : "kArchivos") << ", " << (hay_globales ? "kHashesCsp" : "{}") << ", "
      << (paginas.empty() ? "{}" : "kHashesPagina") << "};\n}\n\n}  // namespace vurmo\n";

  // Leave an unchanged file alone, so what depends on it is not rebuilt.
  std::string texto = out.str();
  if (fs::exists(salida) && leer(salida) == texto) return 0;
  std::ofstream o(salida, std::ios::binary | std::ios::trunc);
  o << texto;
  o.close();
  if (!o) throw Error{"no se pudo escribir " + salida};
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return ejecutar(argc, argv);
  } catch (const Error& e) {
    std::cerr << "empaquetar_ui: " << e.texto << "\n";
  } catch (const std::exception& e) {
    std::cerr << "empaquetar_ui: " << e.what() << "\n";
  }
  return 1;
}

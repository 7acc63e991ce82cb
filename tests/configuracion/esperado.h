// What the build should have packed for a page folder, worked out again here
// from the files themselves, so the tests never copy a generated value.
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "configuracion/marcador.h"
#include "soporte/carpeta_temporal.h"

namespace vurmo::prueba {

// "'sha256-" + base64 of the SHA-256 digest + "'".
inline std::string hash_csp_de(std::string_view datos) {
  unsigned char digesto[EVP_MAX_MD_SIZE];
  unsigned int largo = 0;
  EVP_Digest(datos.data(), datos.size(), digesto, &largo, EVP_sha256(), nullptr);
  unsigned char b64[96];
  int n = EVP_EncodeBlock(b64, digesto, static_cast<int>(largo));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n)) + "'";
}

// Key ("/" + path below the folder) to file, for every file of the folder.
inline std::map<std::string, std::filesystem::path> archivos_de(const std::filesystem::path& carpeta) {
  std::map<std::string, std::filesystem::path> archivos;
  for (const auto& e : std::filesystem::recursive_directory_iterator(carpeta))
    if (e.is_regular_file())
      archivos["/" + std::filesystem::relative(e.path(), carpeta).generic_string()] = e.path();
  return archivos;
}

// A page as packed: `token` replaced by `valor`, and every inline style element
// (tag name in any case) marked with the nonce placeholder.
inline std::string pagina_empaquetada(std::string texto, std::string_view token = {},
                                      std::string_view valor = {}) {
  if (!token.empty())
    for (size_t p = 0; (p = texto.find(token, p)) != std::string::npos; p += valor.size())
      texto.replace(p, token.size(), valor);
  std::string minus = texto;
  std::transform(minus.begin(), minus.end(), minus.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string marca = " nonce=\"" + std::string(kMarcadorNonceEstilo) + "\"";
  std::vector<size_t> tras_etiqueta;
  for (size_t p = minus.find("<style"); p != std::string::npos; p = minus.find("<style", p + 1)) {
    char sig = p + 6 < minus.size() ? minus[p + 6] : '\0';
    if (sig == '>' || std::isspace(static_cast<unsigned char>(sig))) tras_etiqueta.push_back(p + 6);
  }
  for (auto it = tras_etiqueta.rbegin(); it != tras_etiqueta.rend(); ++it) texto.insert(*it, marca);
  return texto;
}

}  // namespace vurmo::prueba

// Writes the seeds of the minisign fuzz target into the folder given as the
// only argument: key and signature files made by the tests' signer with a
// fresh key (no key is kept in the repository), valid ones and the broken
// variants the verifier must refuse. Each seed is a mode byte (bit 0: legacy
// signatures accepted), the key file, a NUL and the signature file.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "minisign_fuzz.h"
#include "soporte/firmante.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using vurmo::prueba::Firmante;
  using vurmo::prueba::OpcionesFirma;
  if (argc != 2) {
    std::fprintf(stderr, "usage: semillas_minisign FOLDER\n");
    return 2;
  }
  const fs::path carpeta = argv[1];
  fs::create_directories(carpeta);
  const Firmante firmante, otro;
  const std::string archivo(vurmo::fuzz::kArchivoFirmado);
  const std::string llave = firmante.llave_publica();

  const auto escribir = [&](const std::string& nombre, char modo, const std::string& clave, const std::string& firma) {
    std::ofstream f(carpeta / nombre, std::ios::binary | std::ios::trunc);
    f << modo << clave << '\0' << firma;
  };
  OpcionesFirma legado;
  legado.etiqueta = "Ed";
  OpcionesFirma crlf;
  crlf.crlf = true;
  OpcionesFirma sin_prefijo;
  sin_prefijo.sin_prefijo = true;
  OpcionesFirma alterado;
  alterado.comentario_alterado = true;
  OpcionesFirma no_utf8;
  no_utf8.no_utf8 = true;
  OpcionesFirma etiqueta_rara;
  etiqueta_rara.etiqueta = "XY";

  escribir("valida", '0', llave, firmante.firmar(archivo));
  escribir("legada-aceptada", '1', llave, firmante.firmar(archivo, legado));
  escribir("legada-rechazada", '0', llave, firmante.firmar(archivo, legado));
  escribir("crlf", '0', llave, firmante.firmar(archivo, crlf));
  escribir("sin-prefijo", '0', llave, firmante.firmar(archivo, sin_prefijo));
  escribir("comentario-alterado", '0', llave, firmante.firmar(archivo, alterado));
  escribir("no-utf8", '0', llave, firmante.firmar(archivo, no_utf8));
  escribir("etiqueta-desconocida", '0', llave, firmante.firmar(archivo, etiqueta_rara));
  escribir("otra-llave", '0', otro.llave_publica(), firmante.firmar(archivo));
  escribir("otro-archivo", '0', llave, firmante.firmar(archivo + " "));
  escribir("llave-base64", '0', firmante.llave_publica_base64(), firmante.firmar(archivo));
  return 0;
}

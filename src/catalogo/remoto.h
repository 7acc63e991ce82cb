// Talking to the community server: signed downloads, the ordered list of
// server addresses to try, and the fetch of the signed catalogue.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "base/resultado.h"
#include "base/tareas.h"
#include "base/url.h"
#include "catalogo/catalogo.h"

namespace vurmo {

// The server that answered a catalogue fetch, handed on to everything that
// reads further files from it (the packs and what they list).
struct Conexion {
  // The server's base address; its path always ends with "/".
  Url url;
  // Text of the minisign public key file that verifies this server's files.
  std::string llave;
  // The client built for this server; later requests reuse it.
  ClienteHttp cliente;
};

// GET `url` whole on the connection's client (see `bajar` in base/http.h).
Resultado<std::string> bajar(const Conexion& conexion, const Url& url, const Cancelacion* cancelar = nullptr);

// Downloads the file at `url` and its signature at the same address with
// ".minisig" appended, both at once, and returns the file's bytes only when
// the signature verifies with the connection's key.
//   - The signature address does not parse: Formato with the parser's text.
//   - Either download fails: that Red failure, the first one observed; the
//     other transfer is cancelled at once.
//   - The signature does not verify: the Firma failure of
//     `verificar_minisign` (base/minisign.h).
Resultado<std::string> bajar_firmado(const Conexion& conexion, const Url& url);

// The base address a catalogue fetch uses for one server text: the text
// with "/" appended unless it ends with one, parsed as an absolute address.
// It must use https unless its host is exactly "127.0.0.1" or "localhost".
//   - It does not parse: Formato "URL del servidor: <parser's text>".
//   - Another scheme for another host: Formato "el servidor tiene que usar https://".
Resultado<Url> url_base_servidor(std::string_view servidor);

// The ordered list of server base addresses to try: the settings' server
// text (trimmed of white space) first when it is not empty and does not name
// a built-in server (compared trimmed, without trailing "/", ASCII case
// folded), then the primary and the fallback built-in servers.
std::vector<std::string> lista_servidores(std::string_view servidor_ajustes);

// The result of a successful catalogue fetch.
struct CatalogoObtenido {
  Conexion conexion;
  Catalogo catalogo;
};

// Test-only settings of `obtener_catalogo`; production code never builds one.
struct PruebaCatalogo {
  // The key text used instead of the program's catalogue key.
  std::string llave;
  // Options of the client built for each server.
  OpcionesPruebaHttp http{};
  // Where the "servidor … no disponible" lines go (standard error when null).
  std::ostream* errores = nullptr;
};

// Tries the servers strictly in order, each with a fresh client, until one
// serves "catalogo.json" (under its base address, `url_base_servidor`) with
// a valid signature and a valid catalogue; returns that server's connection
// and catalogue. Every failed server writes
// "servidor <text as listed> no disponible: <failure text>\n" to standard
// error, and the last server's failure is returned; an empty list fails with
// Mensaje "no hay servidores configurados". When `fallos` is given, each
// failed server's failure is appended to it, in list order.
Resultado<CatalogoObtenido> obtener_catalogo(const std::vector<std::string>& servidores,
                                             std::vector<Fallo>* fallos = nullptr);
Resultado<CatalogoObtenido> obtener_catalogo(const std::vector<std::string>& servidores,
                                             const PruebaCatalogo& prueba, std::vector<Fallo>* fallos = nullptr);

}  // namespace vurmo

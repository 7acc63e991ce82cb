// A whole community server on loopback for end-to-end runs: the signed
// catalogue, signed packs with their index and metafiles, the final files on
// a stand-in of the mod CDN (HTTPS, under the CDN's host name, signed by a
// test authority), and the Fabric metadata documents.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.h"
#include "soporte/firmante.h"
#include "soporte/servidor_prueba.h"

namespace vurmo::prueba {

// One file of a published pack.
struct ArchivoComunidad {
  std::string ruta;       // destination in the game folder, "/"-separated
  std::string contenido;  // the file's bytes
  // Through a metafile whose download is on the CDN host; otherwise a direct
  // index entry served beside the index.
  bool metafile = true;
  bool preservar = false;
  // Only for metafiles: the player may leave the file out.
  bool opcional = false;
  bool por_defecto = false;
  std::string formato = "sha512";
  // Only for metafiles: the download address the metafile names; empty
  // means the file on the CDN stand-in.
  std::string url{};
  // Only for optional files: the option's description; empty means
  // "Opcional <file name>".
  std::string descripcion{};
};

// The CDN host name the pack's downloads use.
inline constexpr std::string_view kHostCdn = "cdn.modrinth.com";

class ComunidadPrueba {
 public:
  ComunidadPrueba();
  // Signing with a key of the caller's (one the program was built to trust).
  explicit ComunidadPrueba(Firmante firmante);
  ~ComunidadPrueba();

  // The server's base address, "http://127.0.0.1:PORT/": the settings'
  // `servidor` text.
  std::string base() const;
  // The catalogue key (a public key file's text).
  std::string llave() const;
  // The HTTP options every client of a run needs: the test authority, and
  // the CDN host name sent to 127.0.0.1.
  OpcionesPruebaHttp opciones_http() const;
  // Base address of the Fabric metadata stand-in.
  std::string servicio_fabric() const;

  // Signs and serves `json` as catalogo.json.
  void publicar_catalogo(const std::string& json);
  // Publishes the signed pack "packs/<nombre>/pack.toml" with its index,
  // metafiles and files, replacing any earlier pack of that name (its old
  // final files stay served). Its versions name `minecraft` and the loader
  // `tipo_loader` at `version_loader`. Returns the pack address relative to
  // the base.
  std::string publicar_pack(const std::string& nombre, const std::string& version, const std::string& minecraft,
                            const std::string& version_loader, const std::vector<ArchivoComunidad>& archivos,
                            const std::string& tipo_loader = "fabric");
  // Serves the Fabric profile document of these versions and returns it.
  std::string publicar_fabric(const std::string& minecraft, const std::string& loader);

  // The option key of an optional file (its metafile's index path).
  static std::string clave_opcion(std::string_view ruta);
  // Where the final file of a metafile entry is served.
  std::string ruta_cdn(const std::string& pack, std::string_view ruta) const;

  ServidorPrueba& servidor() { return *servidor_; }
  ServidorPruebaHttps& cdn() { return *cdn_; }

 private:
  Firmante firmante_;
  AutoridadPrueba autoridad_;
  std::unique_ptr<ServidorPrueba> servidor_;
  std::unique_ptr<ServidorPruebaHttps> cdn_;
};

}  // namespace vurmo::prueba

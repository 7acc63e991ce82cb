/*
 * Stands up a test community for a client. A plain test server carries the signed catalogue, each
 * pack's TOML files and signatures, and Fabric profiles. An HTTPS server, certified by autoridad_
 * for kHostCdn, carries the files that metafiles point to. firmante_ signs the catalogue and every
 * pack.toml. pack.toml holds the sha256 of index.toml, and the index holds a digest of each file
 * or metafile, so everything hangs from the signed files. opciones_http() gives a client the extra
 * root certificate and the local host name it needs to reach the CDN.
 */
#include "soporte/comunidad_prueba.h"

#include <gtest/gtest.h>

#include "base/digestos.h"

namespace vurmo::prueba {

namespace {

// A TOML basic string.
std::string toml(std::string_view texto) {
  // Wraps the text in double quotes and puts a backslash before each quote or backslash: a"b
  // becomes "a\"b".
  std::string s = "\"";
  for (char c : texto) {
    if (c == '"' || c == '\\') s += '\\';
    s += c;
  }
  return s + "\"";
}

std::string digesto(std::string_view formato, std::string_view datos) {
  auto d = digesto_hex(formato, datos);
  // A format digesto_hex does not know records a non-fatal failure and yields an empty digest.
  EXPECT_TRUE(d.has_value()) << formato;
  return d.value_or("");
}

std::string nombre_de(std::string_view ruta) {
  const auto barra = ruta.rfind('/');
  // "mods/a.jar" gives "a.jar". A path without "/" is returned whole.
  return std::string(barra == std::string_view::npos ? ruta : ruta.substr(barra + 1));
}

}  // namespace

ComunidadPrueba::ComunidadPrueba() : ComunidadPrueba(Firmante()) {}

ComunidadPrueba::ComunidadPrueba(Firmante firmante)
    : firmante_(std::move(firmante)),
      servidor_(std::make_unique<ServidorPrueba>()),
      cdn_(std::make_unique<ServidorPruebaHttps>(autoridad_, std::vector<std::string>{std::string(kHostCdn)})) {}

ComunidadPrueba::~ComunidadPrueba() = default;

std::string ComunidadPrueba::base() const { return servidor_->url("/"); }

std::string ComunidadPrueba::llave() const { return firmante_.llave_publica(); }

OpcionesPruebaHttp ComunidadPrueba::opciones_http() const {
  OpcionesPruebaHttp o;
  // The authority's PEM lets the client trust the CDN's certificate.
  o.raices_extra_pem = autoridad_.pem();
  o.hosts_locales = {std::string(kHostCdn)};
  return o;
}

std::string ComunidadPrueba::servicio_fabric() const { return servidor_->url("/fabric"); }

void ComunidadPrueba::publicar_catalogo(const std::string& json) {
  servidor_->poner("/catalogo.json", json, "application/json");
  // The signature covers exactly the bytes served at /catalogo.json, so the two must be published
  // together.
  servidor_->poner("/catalogo.json.minisig", firmante_.firmar(json), "text/plain");
}

// "mods/a.jar" gives "mods/a.jar.pw.toml".
std::string ComunidadPrueba::clave_opcion(std::string_view ruta) { return std::string(ruta) + ".pw.toml"; }

std::string ComunidadPrueba::ruta_cdn(const std::string& pack, std::string_view ruta) const {
  return "/data/" + pack + "/" + std::string(ruta);
}

std::string ComunidadPrueba::publicar_pack(const std::string& nombre, const std::string& version,
                                           const std::string& minecraft, const std::string& version_loader,
                                           const std::vector<ArchivoComunidad>& archivos,
                                           const std::string& tipo_loader) {
  // Every pack's files live under /packs/<nombre>/ on the plain server.
  const std::string carpeta = "/packs/" + nombre + "/";
  std::string index = "hash-format = \"sha256\"\n";
  for (const auto& a : archivos) {
    std::string entrada = "\n[[files]]\n";
    // For a metafile entry, the file's bytes go to the CDN under /data/<pack>/<ruta>. A TOML
    // metafile naming their URL and digest goes to the plain server, and the index points at that
    // metafile.
    if (a.metafile) {
      std::string meta = "name = " + toml(nombre_de(a.ruta)) + "\nfilename = " + toml(nombre_de(a.ruta)) +
                         "\nside = \"client\"\n\n[download]\nurl = " +
                         toml(a.url.empty() ? cdn_->url_con_host(kHostCdn, ruta_cdn(nombre, a.ruta)) : a.url) +
                         "\nhash-format = " + toml(a.formato) + "\nhash = " + toml(digesto(a.formato, a.contenido)) +
                         "\n";
      // The [option] table is written only for optional files. Its description defaults to
      // "Opcional <name>".
      if (a.opcional)
        meta += std::string("\n[option]\noptional = true\ndefault = ") + (a.por_defecto ? "true" : "false") +
                "\ndescription = " +
                toml(a.descripcion.empty() ? "Opcional " + nombre_de(a.ruta) : a.descripcion) + "\n";
      const std::string clave = clave_opcion(a.ruta);
      servidor_->poner(carpeta + clave, meta, "application/toml");
      cdn_->poner(ruta_cdn(nombre, a.ruta), a.contenido);
      // A metafile's hash is always sha256, the index's own hash-format, so this entry writes no
      // hash-format line. Plain entries write their own.
      entrada += "file = " + toml(clave) + "\nhash = " + toml(digesto("sha256", meta)) + "\nmetafile = true\n";
    } else {
      // A plain entry is served directly at its path inside the pack folder.
      servidor_->poner(carpeta + a.ruta, a.contenido);
      entrada += "file = " + toml(a.ruta) + "\nhash = " + toml(digesto(a.formato, a.contenido)) +
                 "\nhash-format = " + toml(a.formato) + "\n";
    }
    if (a.preservar) entrada += "preserve = true\n";
    index += entrada;
  }
  servidor_->poner(carpeta + "index.toml", index, "application/toml");

  // pack.toml embeds the sha256 of the index, so any change to an entry changes pack.toml and its
  // signature.
  const std::string pack = "name = " + toml(nombre) + "\nversion = " + toml(version) +
                           "\n\n[index]\nfile = \"index.toml\"\nhash-format = \"sha256\"\nhash = " +
                           toml(digesto("sha256", index)) + "\n\n[versions]\nminecraft = " + toml(minecraft) +
                           "\n" + tipo_loader + " = " + toml(version_loader) + "\n";
  servidor_->poner(carpeta + "pack.toml", pack, "application/toml");
  servidor_->poner(carpeta + "pack.toml.minisig", firmante_.firmar(pack), "text/plain");
  // The path is returned relative to base(), without the leading "/".
  return "packs/" + nombre + "/pack.toml";
}

std::string ComunidadPrueba::publicar_fabric(const std::string& minecraft, const std::string& loader) {
  // For example, loader "L" with minecraft "M" gives the id "fabric-loader-L-M".
  const std::string id = "fabric-loader-" + loader + "-" + minecraft;
  const std::string doc = "{\"id\": \"" + id + "\", \"inheritsFrom\": \"" + minecraft +
                          "\", \"mainClass\": \"net.fabricmc.loader.impl.launch.knot.KnotClient\"}";
  // The profile is served under /fabric, which servicio_fabric() gives as its base; the JSON text
  // is also returned.
  servidor_->poner("/fabric/v2/versions/loader/" + minecraft + "/" + loader + "/profile/json", doc,
                   "application/json");
  return doc;
}

}  // namespace vurmo::prueba

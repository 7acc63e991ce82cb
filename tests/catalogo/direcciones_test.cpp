/*
 * Tests that check which URLs the catalogue accepts and how each refusal is reported.
 * `url_permitida` resolves a text against a base and admits it only in the server's own origin.
 * `descarga_permitida` admits absolute https URLs only on the fixed hosts in `kHostsDescarga`.
 * `hash_hex` accepts only the lower-case names sha1, sha256 and sha512. Each test is a table of
 * cases run in a loop under `SCOPED_TRACE`, so a failure names its row.
 */
#include "catalogo/direcciones.h"

#include <gtest/gtest.h>

namespace vurmo {
namespace {

// Parses a fixture URL that every row expects to be valid; the streamed text names the fixture if
// that expectation fails.
Url url(std::string_view texto) {
  auto r = Url::parsear(texto);
  EXPECT_TRUE(r.ok()) << texto;
  return std::move(r).valor();
}

// "ok <href>" or the failure as "<variant>: <argument>".
std::string resumen(const Resultado<Url>& r) {
  // A successful result is shown by its normalised `href()`, so rows compare the URL as it was
  // resolved, not as it was written.
  if (r) return "ok " + r->href();
  // Only the two variants these functions are expected to give get their argument printed;
  // anything else shows its full text under "otro", so an unexpected variant still fails the
  // comparison visibly.
  switch (r.fallo().tipo()) {
    case TipoFallo::Formato:
      return "Formato: " + r.fallo().argumento();
    case TipoFallo::SitioNoPermitido:
      return "SitioNoPermitido: " + r.fallo().argumento();
    default:
      return "otro: " + r.fallo().texto();
  }
}

// In these rows a `SitioNoPermitido` carries the resolved href, not the input.
// "//otro.example/a.toml" takes the base's https, and a written default port 443 is dropped. A
// `Formato` carries the input text followed by the parser's message.
TEST(Direcciones, UrlPermitida) {
  const std::string servidor = "https://vurmo.example:8443/vurmosync/";
  const std::string pack = "https://vurmo.example:8443/vurmosync/packs/base/pack.toml";
  struct Caso {
    const char* nombre;
    std::string servidor, base, texto, esperado;
  };
  const Caso casos[] = {
      {"relativa a la carpeta del servidor", servidor, servidor, "packs/base/pack.toml", "ok " + pack},
      {"relativa al pack", servidor, pack, "index.toml",
       "ok https://vurmo.example:8443/vurmosync/packs/base/index.toml"},
      {"con ./ y ../", servidor, pack, "./../otro/index.toml",
       "ok https://vurmo.example:8443/vurmosync/packs/otro/index.toml"},
      {"desde la raíz", servidor, pack, "/raiz/a.toml", "ok https://vurmo.example:8443/raiz/a.toml"},
      {"consulta y fragmento", servidor, pack, "?v=2#x",
       "ok https://vurmo.example:8443/vurmosync/packs/base/pack.toml?v=2#x"},
      {"absoluta en el mismo origen", servidor, pack, "https://vurmo.example:8443/a.toml",
       "ok https://vurmo.example:8443/a.toml"},
      {"esquema y host en mayúsculas", servidor, servidor, "HTTPS://VURMO.Example:8443/A.toml",
       "ok https://vurmo.example:8443/A.toml"},
      {"puerto por defecto escrito", "https://vurmo.example/", "https://vurmo.example/",
       "https://vurmo.example:443/a.toml", "ok https://vurmo.example/a.toml"},
      {"otro puerto", "https://vurmo.example/", "https://vurmo.example/", "https://vurmo.example:444/a.toml",
       "SitioNoPermitido: https://vurmo.example:444/a.toml"},
      {"puerto por defecto frente a puerto propio", servidor, servidor, "https://vurmo.example/a.toml",
       "SitioNoPermitido: https://vurmo.example/a.toml"},
      {"otro host", servidor, pack, "https://otro.example:8443/a.toml",
       "SitioNoPermitido: https://otro.example:8443/a.toml"},
      {"otro host sin esquema", servidor, pack, "//otro.example/a.toml",
       "SitioNoPermitido: https://otro.example/a.toml"},
      {"subdominio", servidor, pack, "https://cdn.vurmo.example:8443/a.toml",
       "SitioNoPermitido: https://cdn.vurmo.example:8443/a.toml"},
      {"http frente a servidor https", servidor, pack, "http://vurmo.example:8443/a.toml",
       "SitioNoPermitido: http://vurmo.example:8443/a.toml"},
      {"servidor local por http", "http://127.0.0.1:8080/", "http://127.0.0.1:8080/", "mods/a.toml",
       "ok http://127.0.0.1:8080/mods/a.toml"},
      {"IPv4 escrita de otra forma", "http://127.0.0.1:8080/", "http://127.0.0.1:8080/",
       "http://2130706433:8080/a", "ok http://127.0.0.1:8080/a"},
      {"base de archivo: origen opaco", "file:///srv/vurmo/", "file:///srv/vurmo/", "a.toml",
       "SitioNoPermitido: file:///srv/vurmo/a.toml"},
      {"esquema propio: origen opaco", "vurmo://srv/packs/", "vurmo://srv/packs/", "a.toml",
       "SitioNoPermitido: vurmo://srv/packs/a.toml"},
      {"corchete IPv6 sin cerrar", servidor, pack, "https://[::1/a.toml",
       "Formato: https://[::1/a.toml: invalid IPv6 address"},
      {"puerto inválido", servidor, pack, "https://vurmo.example:99999/a",
       "Formato: https://vurmo.example:99999/a: invalid port number"},
      {"host vacío", servidor, pack, "https:///", "Formato: https:///: empty host"},
  };
  // Each row parses its server and base afresh; the server fixes the allowed origin and the base
  // is what relative texts resolve against.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(resumen(url_permitida(url(c.servidor), url(c.base), c.texto)), c.esperado);
  }
}

TEST(Direcciones, DescargaPermitida) {
  // Pins the allowed hosts exactly, in this order, so adding or removing a host has to change this
  // test too.
  EXPECT_EQ(
      std::vector<std::string_view>(kHostsDescarga.begin(), kHostsDescarga.end()),
      (std::vector<std::string_view>{"cdn.modrinth.com", "edge.forgecdn.net", "mediafilez.forgecdn.net"}));
  struct Caso {
    const char* nombre;
    std::string url, esperado;
  };
  // Hosts match only in full: a subdomain, a longer suffix or a trailing dot is refused. Any port,
  // credentials, query and fragment are kept on an allowed host. Spaces in the path come back
  // percent-encoded.
  const Caso casos[] = {
      {"modrinth", "https://cdn.modrinth.com/data/AB/versions/1/a.jar",
       "ok https://cdn.modrinth.com/data/AB/versions/1/a.jar"},
      {"curseforge edge", "https://edge.forgecdn.net/files/1/2/b.jar",
       "ok https://edge.forgecdn.net/files/1/2/b.jar"},
      {"curseforge mediafilez", "https://mediafilez.forgecdn.net/files/1/2/c d.jar",
       "ok https://mediafilez.forgecdn.net/files/1/2/c%20d.jar"},
      {"esquema y host en mayúsculas", "HTTPS://CDN.Modrinth.COM/a.jar", "ok https://cdn.modrinth.com/a.jar"},
      {"puerto explícito", "https://cdn.modrinth.com:8443/a.jar", "ok https://cdn.modrinth.com:8443/a.jar"},
      {"credenciales, consulta y fragmento", "https://u:p@edge.forgecdn.net/a.jar?x=1#y",
       "ok https://u:p@edge.forgecdn.net/a.jar?x=1#y"},
      {"http en host permitido", "http://cdn.modrinth.com/a.jar",
       "SitioNoPermitido: http://cdn.modrinth.com/a.jar"},
      {"ftp en host permitido", "ftp://cdn.modrinth.com/a.jar",
       "SitioNoPermitido: ftp://cdn.modrinth.com/a.jar"},
      {"subdominio", "https://x.cdn.modrinth.com/a.jar",
       "SitioNoPermitido: https://x.cdn.modrinth.com/a.jar"},
      {"sufijo engañoso", "https://cdn.modrinth.com.evil.example/a.jar",
       "SitioNoPermitido: https://cdn.modrinth.com.evil.example/a.jar"},
      {"punto final", "https://cdn.modrinth.com./a.jar", "SitioNoPermitido: https://cdn.modrinth.com./a.jar"},
      {"otro host, texto tal cual", "HTTPS://Evil.Example/A.jar",
       "SitioNoPermitido: HTTPS://Evil.Example/A.jar"},
      {"dirección IP", "https://104.18.0.1/a.jar", "SitioNoPermitido: https://104.18.0.1/a.jar"},
      {"sin host", "file:///cdn.modrinth.com/a.jar", "SitioNoPermitido: file:///cdn.modrinth.com/a.jar"},
      {"relativa", "mods/a.jar", "Formato: Sodium: relative URL without a base"},
      {"raíz relativa", "/a.jar", "Formato: Sodium: relative URL without a base"},
      {"puerto inválido", "https://cdn.modrinth.com:70000/a.jar", "Formato: Sodium: invalid port number"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    // "Sodium" stands for the name of the item whose download is checked, and it is what a format
    // failure reports.
    EXPECT_EQ(resumen(descarga_permitida(c.url, "Sodium")), c.esperado);
  }
}

// Digests come back as lower-case hex. An unknown name gives a `Formato` failure carrying "formato
// de hash no soportado: " plus the name as given, even when the name is empty.
TEST(Direcciones, HashHex) {
  struct Caso {
    std::string formato, datos, esperado;
  };
  const Caso casos[] = {
      {"sha1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"sha256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"sha512", "",
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b93"
       "1bd47417a"
       "81a538327af927da3e"},
      {"sha1", std::string("a\0b", 3), "4a3dec2d1f8245280855c42db0ee4239f917fdb8"},
      {"SHA256", "abc", "formato de hash no soportado: SHA256"},
      {"sha-256", "abc", "formato de hash no soportado: sha-256"},
      {"md5", "abc", "formato de hash no soportado: md5"},
      {"", "abc", "formato de hash no soportado: "},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.formato);
    auto r = hash_hex(c.formato, c.datos);
    // Rows whose expectation begins with "formato" describe a failure; the rest describe a digest.
    if (c.esperado.starts_with("formato")) {
      // If the call unexpectedly succeeds, the digest is wrapped in `Fallo::mensaje` so that the
      // comparison fails and shows it instead of dereferencing a missing failure.
      EXPECT_EQ(r.ok() ? Fallo::mensaje(*r) : r.fallo(), Fallo::formato(c.esperado));
    } else {
      // On an unexpected failure its text is compared instead, so the message appears in the test
      // output.
      EXPECT_EQ(r.ok() ? *r : r.fallo().texto(), c.esperado);
    }
  }
}

}  // namespace
}  // namespace vurmo

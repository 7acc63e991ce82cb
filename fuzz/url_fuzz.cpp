// The URL parser on any text, alone and against bases of each kind: what it
// gives back is printable ASCII and parses again to itself.
#include <cstdint>
#include <string>

#include "base/url.h"
#include "comun.h"

namespace {

using vurmo::Url;
using vurmo::fuzz::exigir;

void comprobar(const vurmo::Resultado<Url>& r) {
  if (!r.ok()) return;
  const std::string href = r->href();
  for (unsigned char c : href) exigir(c >= 0x20 && c <= 0x7E, "href is printable ASCII");
  (void)r->origen().serializar();
  const auto otra = Url::parsear(href);
  exigir(otra.ok(), "href parses again");
  exigir(otra->href() == href, "href parses again to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
  static const Url bases[] = {
      *Url::parsear("https://usuario:clave@srv.example:8080/packs/main/pack.toml?v=1#x"),
      *Url::parsear("file:///C:/juegos/a"),
      *Url::parsear("sc://h/a/b"),
      *Url::parsear("mailto:a@b.example"),
  };
  const auto texto = vurmo::fuzz::como_texto(datos, n);
  comprobar(Url::parsear(texto));
  for (const Url& base : bases) comprobar(Url::parsear(texto, &base));
  return 0;
}

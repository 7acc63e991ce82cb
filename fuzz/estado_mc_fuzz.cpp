// The reader of a Minecraft server's status reply, over a stream that hands
// out the input's bytes in pieces of changing size, as a socket may. Also
// the split of a server address into host and port.
#include <algorithm>
#include <cstdint>
#include <string>

#include "comun.h"
#include "comunidad/estado_mc.h"

namespace {

using namespace vurmo;

class FlujoFijo final : public FlujoMc {
 public:
  explicit FlujoFijo(std::string_view datos) : datos_(datos) {}

  Resultado<std::size_t> leer(std::span<std::uint8_t> destino) override {
    const std::size_t pieza = 1 + (lecturas_++ * 37) % 113;
    const std::size_t n = std::min({destino.size(), pieza, datos_.size() - pos_});
    std::copy_n(datos_.begin() + static_cast<std::ptrdiff_t>(pos_), n, destino.begin());
    pos_ += n;
    return n;
  }
  Resultado<void> escribir(std::span<const std::uint8_t>) override { return {}; }

 private:
  std::string_view datos_;
  std::size_t pos_ = 0;
  std::size_t lecturas_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
  const auto texto = fuzz::como_texto(datos, n);
  FlujoFijo flujo(texto);
  const auto r = conversar(flujo, "mc.vurmo.test", kPuertoMinecraft);
  if (r.ok()) {
    fuzz::exigir(r->en_linea, "a reply read is a server online");
    // What the page receives must serialize: an exception here would end the query.
    (void)estado_mc_json(*r).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  }
  const DireccionMc d = separar_direccion(texto);
  if (texto.find(':') == std::string_view::npos) fuzz::exigir(d.host == texto, "an address without a port is a host");
  return 0;
}

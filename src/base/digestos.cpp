/*
 * Wraps an OpenSSL message-digest context behind a pimpl so that callers see no OpenSSL types.
 * crear maps the three exact names to an EVP algorithm and initialises the context; agregar feeds
 * it pieces, and terminar_hex finalises it once and renders the digest as lower-case hex.
 * digesto_hex does all three steps for one buffer.
 */
#include "base/digestos.h"

#include <openssl/evp.h>

namespace vurmo {

struct Digestor::Impl {
  EVP_MD_CTX* ctx = nullptr;
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Digestor::Digestor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Digestor::Digestor(Digestor&&) noexcept = default;
Digestor& Digestor::operator=(Digestor&&) noexcept = default;
Digestor::~Digestor() = default;

std::optional<Digestor> Digestor::crear(std::string_view algoritmo) {
  const EVP_MD* md = nullptr;
  if (algoritmo == "sha1") md = EVP_sha1();
  else if (algoritmo == "sha256") md = EVP_sha256();
  else if (algoritmo == "sha512") md = EVP_sha512();
  else return std::nullopt;
  auto impl = std::make_unique<Impl>();
  impl->ctx = EVP_MD_CTX_new();
  // An allocation or initialisation failure aborts the process; an empty result is reserved for
  // unknown names.
  if (!impl->ctx || EVP_DigestInit_ex(impl->ctx, md, nullptr) != 1) std::abort();
  return Digestor(std::move(impl));
}

void Digestor::agregar(std::string_view datos) {
  if (EVP_DigestUpdate(impl_->ctx, datos.data(), datos.size()) != 1) std::abort();
}

std::string Digestor::terminar_hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, md, &n) != 1) std::abort();
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned i = 0; i < n; ++i) {
    // Each byte becomes two hex digits, high nibble first: 0xA7 gives "a7".
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

std::optional<std::string> digesto_hex(std::string_view algoritmo, std::string_view datos) {
  auto d = Digestor::crear(algoritmo);
  if (!d) return std::nullopt;
  d->agregar(datos);
  return d->terminar_hex();
}

}  // namespace vurmo

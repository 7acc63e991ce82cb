// SHA-1, SHA-256 and SHA-512 digests over OpenSSL, whole buffers or streamed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vurmo {

// A digest fed in pieces. Only "sha1", "sha256" and "sha512" (exact names) exist.
class Digestor {
 public:
  // Empty when the name is not one of the three.
  static std::optional<Digestor> crear(std::string_view algoritmo);
  Digestor(Digestor&&) noexcept;
  Digestor& operator=(Digestor&&) noexcept;
  ~Digestor();

  void agregar(std::string_view datos);
  // Lower-case hexadecimal of the digest. The digestor is spent afterwards.
  std::string terminar_hex();

 private:
  struct Impl;
  explicit Digestor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Lower-case hex digest of a whole buffer, or empty when the name is unknown.
std::optional<std::string> digesto_hex(std::string_view algoritmo, std::string_view datos);

}  // namespace vurmo

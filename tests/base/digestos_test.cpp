/*
 * Checks that one-shot and incremental hashing give the same known hex digest for each supported
 * algorithm name, and that unknown or differently cased names give nothing. Each case is hashed
 * once with digesto_hex, then fed to a fresh Digestor in slices of 1, 7, 64 and 4096 bytes.
 */
#include "base/digestos.h"

#include <gtest/gtest.h>

namespace vurmo {
namespace {

TEST(Digestos, VectoresConocidosEnTrozos) {
  struct Caso {
    const char* alg;
    std::string datos;
    const char* hex;
  };
  const Caso casos[] = {
      {"sha1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"sha1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"sha256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha512", "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
       "454d4423643ce80e2a9ac94fa54ca49f"},
      {"sha256", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.alg);
    EXPECT_EQ(digesto_hex(c.alg, c.datos), c.hex);
    // Every slicing must reach the same digest, so the chunk boundaries must never affect the
    // result.
    for (size_t trozo : {1u, 7u, 64u, 4096u}) {
      auto d = Digestor::crear(c.alg);
      ASSERT_TRUE(d);
      // substr clips the last slice, so 1000000 bytes in 4096-byte slices end with a 576-byte
      // piece; an empty input feeds nothing at all.
      for (size_t i = 0; i < c.datos.size(); i += trozo) d->agregar(std::string_view(c.datos).substr(i, trozo));
      EXPECT_EQ(d->terminar_hex(), c.hex);
    }
  }
  // Names are matched exactly, so an upper-case spelling is refused.
  EXPECT_FALSE(Digestor::crear("SHA256"));
  EXPECT_FALSE(digesto_hex("md5", "x"));
}

}  // namespace
}  // namespace vurmo

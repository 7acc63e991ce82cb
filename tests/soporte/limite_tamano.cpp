/*
 * Lowers the soft file-size limit for the object's lifetime with SIGXFSZ ignored, then restores
 * both the earlier limit and the earlier handler.
 */
#include "soporte/limite_tamano.h"

#include <gtest/gtest.h>

namespace vurmo::prueba {

LimiteDeTamano::LimiteDeTamano(rlim_t bytes) {
  struct sigaction ignorar {};
  ignorar.sa_handler = SIG_IGN;
  EXPECT_EQ(::sigaction(SIGXFSZ, &ignorar, &senal_antes_), 0);
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &antes_), 0);
  // Only the soft limit changes; the hard limit is copied unchanged.
  rlimit nuevo = antes_;
  nuevo.rlim_cur = bytes;
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &nuevo), 0);
}

LimiteDeTamano::~LimiteDeTamano() {
  ::setrlimit(RLIMIT_FSIZE, &antes_);
  ::sigaction(SIGXFSZ, &senal_antes_, nullptr);
}

}  // namespace vurmo::prueba

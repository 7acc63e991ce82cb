// Makes file writes past a size fail, the way a full disk breaks a write
// halfway.
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace vurmo::prueba {

// While it lives, every write that would take a file past `bytes` fails with
// EFBIG (SIGXFSZ is ignored meanwhile). Not for tests that run threads which
// write files of their own.
class LimiteDeTamano {
 public:
  explicit LimiteDeTamano(rlim_t bytes);
  ~LimiteDeTamano();
  LimiteDeTamano(const LimiteDeTamano&) = delete;
  LimiteDeTamano& operator=(const LimiteDeTamano&) = delete;

 private:
  rlimit antes_{};
  struct sigaction senal_antes_ {};
};

}  // namespace vurmo::prueba

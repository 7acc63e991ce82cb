// The token that stands for a style nonce in a packaged page. The build puts it
// into every inline style element; serving a page replaces each occurrence by a
// fresh nonce. Shared by the library and the build-time table generator.
#pragma once

#include <string_view>

namespace vurmo {

inline constexpr std::string_view kMarcadorNonceEstilo = "__VURMO_NONCE_ESTILO__";

}  // namespace vurmo

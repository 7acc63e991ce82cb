// Domain to ASCII for the URL parser: UTS #46 processing, non-transitional,
// with hyphens and DNS lengths left unchecked and joiners and bidi checked.
// Internal to the URL parser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vurmo::url_interno {

// The ASCII form of a domain given as valid UTF-8, or nullopt when UTS #46
// processing reports an error. The result may be empty and may hold code
// points that a host forbids: the caller checks both.
std::optional<std::string> dominio_a_ascii(std::string_view dominio);

}  // namespace vurmo::url_interno

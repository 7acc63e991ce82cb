// Domain to ASCII for the URL parser: UTS #46 processing through ICU,
// non-transitional, with hyphens and DNS lengths left unchecked and joiners
// and bidi checked. Internal to the URL parser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vurmo::url_interno {

// The ASCII form of a domain given as valid UTF-8, or nullopt when UTS #46
// processing reports an error. The result may be empty and may hold code
// points that a host forbids: the caller checks both. A label longer than
// ICU converts (about a thousand code points, or an A-label of about two
// thousand characters) is an error too, so that every result parses again
// to itself.
std::optional<std::string> dominio_a_ascii(std::string_view dominio);

}  // namespace vurmo::url_interno

// Telling, from screenshots of the virtual screen, when the page is on
// screen and done drawing: the web view may run the page's script and its
// commands well before it paints a frame, so the demo's own signals (the
// requests the page makes) say only that the page has drawn in its document.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vurmo::demo {

// Whether a screenshot (8-bit RGB, three bytes a pixel) shows a drawn page
// rather than an empty window: text, icons and gradients give it at least
// `colores` different colours.
bool pantalla_dibujada(std::string_view rgb, std::size_t colores = 200);

// Feeds successive screenshots; says when the screen is drawn and stands
// still: `iguales` drawn screenshots in a row with the same bytes. The
// loading skeleton shimmers, so it never stands still.
class Quietud {
 public:
  explicit Quietud(int iguales = 3) : iguales_(iguales) {}
  // Takes the next screenshot; true once the screen stands still.
  bool ver(std::string rgb);

 private:
  int iguales_;
  std::string anterior_;
  int seguidas_ = 0;
};

}  // namespace vurmo::demo

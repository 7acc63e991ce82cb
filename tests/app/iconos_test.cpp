// The scalable icon is the same drawing as the bundle's PNG icons: rendered at
// their larger sizes it matches them, up to the edges' antialiasing (at 32
// pixels the two ways of antialiasing differ too much to tell a drawing
// apart).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vurmo {
namespace {

namespace fs = std::filesystem;

const fs::path kIconos = fs::path(VURMO_FUENTES) / "icons";

GdkPixbuf* cargar(const fs::path& archivo, int tam) {
  GError* error = nullptr;
  GdkPixbuf* p = gdk_pixbuf_new_from_file_at_size(archivo.c_str(), tam, tam, &error);
  EXPECT_NE(p, nullptr) << archivo << ": " << (error != nullptr ? error->message : "");
  g_clear_error(&error);
  return p;
}

TEST(Iconos, ElSvgDibujaLoMismoQueLosPng) {
  struct Caso {
    const char* png;
    int tam;
  };
  constexpr Caso kCasos[] = {{"128x128.png", 128}, {"128x128@2x.png", 256}};
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.png);
    GdkPixbuf* png = cargar(kIconos / c.png, c.tam);
    GdkPixbuf* svg = cargar(kIconos / "icono.svg", c.tam);
    if (png == nullptr || svg == nullptr) continue;
    ASSERT_EQ(gdk_pixbuf_get_width(png), c.tam);
    ASSERT_EQ(gdk_pixbuf_get_width(svg), c.tam);
    ASSERT_EQ(gdk_pixbuf_get_n_channels(png), 4);
    ASSERT_EQ(gdk_pixbuf_get_n_channels(svg), 4);
    // Colours are compared premultiplied by their opacity, so the colour of a
    // pixel nobody sees does not count. Only edge pixels may differ much: a
    // missing shadow or band, or another colour, moves several percent.
    const guchar* a = gdk_pixbuf_read_pixels(png);
    const guchar* b = gdk_pixbuf_read_pixels(svg);
    const int fa = gdk_pixbuf_get_rowstride(png), fb = gdk_pixbuf_get_rowstride(svg);
    int distintos = 0;
    for (int y = 0; y < c.tam; ++y)
      for (int x = 0; x < c.tam; ++x) {
        const guchar* pa = a + y * fa + x * 4;
        const guchar* pb = b + y * fb + x * 4;
        int peor = 0;
        for (int k = 0; k < 4; ++k) {
          const int va = k == 3 ? pa[3] : pa[k] * pa[3] / 255;
          const int vb = k == 3 ? pb[3] : pb[k] * pb[3] / 255;
          peor = std::max(peor, std::abs(va - vb));
        }
        if (peor > 40) ++distintos;
      }
    EXPECT_LT(distintos, c.tam * c.tam / 100);
    g_object_unref(png);
    g_object_unref(svg);
  }
}

}  // namespace
}  // namespace vurmo

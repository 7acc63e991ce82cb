/*
 * Builds the notification-area icon by loading an indicator library with dlopen, taking five of
 * its functions by name, and driving them with a GTK menu and a PNG written to disk. crear_bandeja
 * first loads a library and checks the image, throwing BandejaImposible when either is lacking,
 * then builds the menu, writes the icon file, creates the indicator and gives it the theme path,
 * icon, menu and active status in that order. The menu owns the selection callback, and each item
 * carries its own id, so choosing an item calls that callback with the item's id.
 */
#include "app/integracion/bandeja.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/archivo_atomico.h"

namespace vurmo {

namespace {

// The few functions of the indicator library the icon needs, with the
// library's own types reduced to what crosses the call.
struct Indicador {
  using Nuevo = GObject* (*)(const gchar* id, const gchar* icono, int categoria);
  using PonerEstado = void (*)(GObject*, int estado);
  using PonerMenu = void (*)(GObject*, GtkMenu*);
  using PonerRutaTema = void (*)(GObject*, const gchar*);
  using PonerIcono = void (*)(GObject*, const gchar* icono, const gchar* descripcion);

  // Passed as plain ints where the library takes its category and status.
  static constexpr int kCategoriaEstadoAplicacion = 0;
  static constexpr int kEstadoActivo = 1;

  Nuevo nuevo = nullptr;
  PonerEstado poner_estado = nullptr;
  PonerMenu poner_menu = nullptr;
  PonerRutaTema poner_ruta_tema = nullptr;
  PonerIcono poner_icono = nullptr;
};

// Looks up a symbol and casts it to the function pointer type F; a missing symbol throws
// BandejaImposible naming it.
template <class F>
F simbolo(void* biblioteca, const char* nombre) {
  void* s = dlsym(biblioteca, nombre);
  if (s == nullptr) throw BandejaImposible(std::string("falta ") + nombre);
  return reinterpret_cast<F>(s);
}

// Uses the first name that opens; a library that opens but lacks any of the five symbols throws at
// once, so later names are not tried. An empty list throws.
Indicador cargar_indicador(const std::vector<std::string>& bibliotecas) {
  for (const auto& nombre : bibliotecas) {
    // Never closed: the icon and its menu live until the process ends.
    void* b = dlopen(nombre.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (b == nullptr) continue;
    Indicador i;
    i.nuevo = simbolo<Indicador::Nuevo>(b, "app_indicator_new");
    i.poner_estado = simbolo<Indicador::PonerEstado>(b, "app_indicator_set_status");
    i.poner_menu = simbolo<Indicador::PonerMenu>(b, "app_indicator_set_menu");
    i.poner_ruta_tema = simbolo<Indicador::PonerRutaTema>(b, "app_indicator_set_icon_theme_path");
    i.poner_icono = simbolo<Indicador::PonerIcono>(b, "app_indicator_set_icon_full");
    return i;
  }
  throw BandejaImposible("sin librería de indicadores");
}

// The icon as a PNG file in `carpeta`; gives the icon's name (the file name
// without its extension), which the indicator looks up in that folder.
Resultado<std::string> escribir_icono(const IconoRgba& icono, const std::filesystem::path& carpeta) {
  // A fixed name, so each call replaces the same file in the folder.
  const std::string nombre = "vurmosync-bandeja";
  GBytes* bytes = g_bytes_new(icono.pixeles.data(), icono.pixeles.size());
  // The row stride is ancho*4 because pixels are RGBA with 8 bits per channel; a 22×22 icon has
  // rows of 88 bytes and needs 1936 bytes, which icono_valido checked beforehand.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icono.ancho, icono.alto, icono.ancho * 4);
  // The pixbuf keeps its own reference to the bytes, so only the local one is dropped here.
  g_bytes_unref(bytes);
  gchar* png = nullptr;
  gsize tam = 0;
  GError* error = nullptr;
  const bool ok = gdk_pixbuf_save_to_buffer(pixbuf, &png, &tam, "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!ok) {
    std::string texto = error->message;
    g_error_free(error);
    return Fallo::mensaje(texto);
  }
  const std::string datos(png, tam);
  g_free(png);
  // Private to the user: other users must not swap the image.
  std::error_code ec;
  std::filesystem::create_directories(carpeta, ec);
  if (ec) return Fallo::mensaje(ec.message());
  // Runs even when the folder already existed, so a folder made earlier with wider permissions is
  // narrowed.
  if (::chmod(carpeta.c_str(), 0700) != 0) return Fallo::mensaje(Fallo::archivos(errno).argumento());
  auto escrito = escribir_atomico(carpeta / (nombre + ".png"), datos, "." + nombre + ".tmp");
  if (!escrito) return Fallo::mensaje(escrito.fallo().argumento());
  return nombre;
}

// Positive sides and exactly four bytes per pixel; the size_t casts keep the product from
// overflowing int.
bool icono_valido(const IconoRgba& i) {
  return i.ancho > 0 && i.alto > 0 &&
         i.pixeles.size() == static_cast<std::size_t>(i.ancho) * static_cast<std::size_t>(i.alto) * 4;
}

}  // namespace

Resultado<Bandeja> crear_bandeja(const OpcionesBandeja& o) {
  Indicador ind = cargar_indicador(o.bibliotecas);
  // Checked after the library is loaded, so a missing library is reported before a missing image.
  if (!o.icono || !icono_valido(*o.icono)) throw BandejaImposible("sin icono de ventana");

  GtkWidget* menu = gtk_menu_new();
  // Sinking turns the floating menu into a reference this function owns: it is dropped on the
  // failure paths below and kept in the returned Bandeja on success.
  g_object_ref_sink(menu);
  // The callback outlives this call: it is owned by the menu's items.
  auto* al_elegir = new std::function<void(const std::string&)>(o.al_elegir);
  g_object_set_data_full(G_OBJECT(menu), "vurmo-al-elegir", al_elegir,
                         [](gpointer d) { delete static_cast<std::function<void(const std::string&)>*>(d); });
  for (const auto& e : o.menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(e.texto.c_str());
    // Each item owns a copy of its id, freed with the item, which the handler reads back on
    // activation.
    g_object_set_data_full(G_OBJECT(item), "vurmo-id", g_strdup(e.id.c_str()), g_free);
    // The unary plus turns the captureless lambda into a plain function pointer that G_CALLBACK
    // can cast; an empty callback is skipped.
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer datos) {
                       const auto* f = static_cast<std::function<void(const std::string&)>*>(datos);
                       if (*f) (*f)(static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vurmo-id")));
                     }),
                     al_elegir);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);

  auto nombre_icono = escribir_icono(*o.icono, o.carpeta_icono);
  if (!nombre_icono) {
    g_object_unref(menu);
    return std::move(nombre_icono).fallo();
  }
  // Created with an empty icon name; the real name is set only after the theme path points at the
  // icon folder, where that name is looked up.
  GObject* indicador = ind.nuevo(o.id.c_str(), "", Indicador::kCategoriaEstadoAplicacion);
  if (indicador == nullptr) {
    g_object_unref(menu);
    return Fallo::mensaje("no se pudo crear el icono de la bandeja");
  }
  ind.poner_ruta_tema(indicador, o.carpeta_icono.c_str());
  ind.poner_icono(indicador, nombre_icono->c_str(), o.descripcion.c_str());
  ind.poner_menu(indicador, GTK_MENU(menu));
  ind.poner_estado(indicador, Indicador::kEstadoActivo);
  return Bandeja{GTK_MENU(menu), indicador};
}

}  // namespace vurmo

// The notification-area icon through the desktop's indicator library
// (libayatana-appindicator3, or the older libappindicator3), loaded at run
// time so that the program also runs where neither is installed.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/escritorio.h"
#include "base/resultado.h"

namespace vurmo {

struct ElementoBandeja {
  std::string id;
  std::string texto;
};

struct OpcionesBandeja {
  std::string id;           // the indicator's id
  std::string descripcion;  // the icon's accessible description
  std::optional<IconoRgba> icono;
  // Where the icon's image file is written (a private folder, made when
  // missing): the indicator takes icons only by file.
  std::filesystem::path carpeta_icono;
  std::vector<ElementoBandeja> menu;  // in this order, all enabled
  // Called on the main thread with the id of the item the user chose.
  std::function<void(const std::string& id)> al_elegir;
  // Libraries tried in this order.
  std::vector<std::string> bibliotecas = {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};
};

// The built icon; it stays for the rest of the process.
struct Bandeja {
  GtkMenu* menu = nullptr;
  GObject* indicador = nullptr;
};

// Thrown when the icon cannot be built at all: no indicator library (or one
// without the expected functions), or no icon image.
struct BandejaImposible : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Builds the icon with its menu and shows it. Fails with Mensaje when the
// icon's image cannot be written or the indicator cannot be created; throws
// BandejaImposible as above. Main thread; GTK initialised.
Resultado<Bandeja> crear_bandeja(const OpcionesBandeja& opciones);

}  // namespace vurmo

// The yardstick of primer_pintado_bench: a bare GTK 3 + WebKitGTK window of
// the main window's size, centred like it, holding a static page that is
// only the main page's background colour. Nothing else happens in it: no
// scheme of its own, no scripts, no settings.
//
//   ventana_desnuda [ANCHO ALTO FONDO]
//
// Defaults: 980 × 700, #fff7f1. The window ends the program when closed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  int ancho = 980;
  int alto = 700;
  std::string fondo = "#fff7f1";
  if (argc == 4) {
    ancho = std::atoi(argv[1]);
    alto = std::atoi(argv[2]);
    fondo = argv[3];
  }
  gtk_init(&argc, &argv);

  GtkWidget* ventana = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(ventana), "ventana desnuda");
  gtk_window_set_default_size(GTK_WINDOW(ventana), ancho, alto);
  gtk_window_set_position(GTK_WINDOW(ventana), GTK_WIN_POS_CENTER);
  g_signal_connect(ventana, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* vista = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(ventana), vista);
  const std::string pagina = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
                             "<body style=\"margin:0;background:" +
                             fondo + "\"></body></html>";
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(vista), pagina.c_str(), "about:blank");
  gtk_widget_show_all(ventana);
  gtk_main();
  return 0;
}

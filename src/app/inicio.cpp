#include "app/inicio.h"

#include <pthread.h>

#include <iostream>
#include <memory>

namespace vurmo {

namespace {

// What the start-up thread hands to the build step: the shell's options less
// the command handler, which start-up adds itself.
// TODO(configuracion): replace with crear_contexto and ContextoApp once the
// application context lands; until then the window and a minimal page are
// built in here.
OpcionesEscritorio contexto_provisional() {
  OpcionesEscritorio o;
  o.identificador = "online.serversvurmo.vurmosync";
  o.ventana = {"main", "index.html", "VurmoSync", 980, 700, 780, 580, true};
  o.servir = [](std::string_view) {
    return PaginaServida{"<!doctype html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>VurmoSync</title>"
                         "</head><body><h1>VurmoSync</h1></body></html>",
                         "text/html", "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:"};
  };
  o.permitido = [](std::string_view clave, std::string_view ventana, bool local) {
    return local && ventana == "main" && clave == "plugin:event|listen";
  };
  return o;
}

// The registration points of the four facilities; their set-up comes with
// their own work (single instance, start at login, notifications, self-update).
void registrar_instancia_unica(Constructor& c) { c.facilidades.push_back({"instancia_unica", {}}); }
void registrar_autoinicio(Constructor& c, std::vector<std::string> /*argumentos*/) {
  c.facilidades.push_back({"autoinicio", {}});
}
void registrar_notificaciones(Constructor& c) { c.facilidades.push_back({"notificaciones", {}}); }
void registrar_actualizador(Constructor& c) { c.facilidades.push_back({"actualizador", {}}); }

}  // namespace

int hilo_con_pila(std::size_t pila, std::function<void()> f) {
  pthread_attr_t atributos;
  if (int n = pthread_attr_init(&atributos); n != 0) return n;
  int n = pthread_attr_setstacksize(&atributos, pila);
  pthread_t hilo;
  if (n == 0) {
    n = pthread_create(
        &hilo, &atributos,
        [](void* datos) -> void* {
          (*static_cast<std::function<void()>*>(datos))();
          return nullptr;
        },
        &f);
  }
  pthread_attr_destroy(&atributos);
  if (n != 0) return n;
  pthread_join(hilo, nullptr);
  return 0;
}

void abortar_inicio(const std::string& mensaje) {
  std::cerr << mensaje << std::endl;
  std::exit(101);
}

void preparar(Escritorio& escritorio, std::span<const std::string> argumentos) {
  for (const auto& a : argumentos)
    if (a == "--oculto") return;
  escritorio.mostrar_ventana();
}

void iniciar(int argc, char** argv, const GanchosInicio& ganchos) {
  const std::vector<std::string> argumentos(argv + (argc > 0 ? 1 : 0), argv + argc);

  Constructor c;
  registrar_instancia_unica(c);
  registrar_autoinicio(c, {"--oculto"});
  registrar_notificaciones(c);
  registrar_actualizador(c);
  // TODO(ajustes, App): load the settings once and build App here.
  c.preparar = preparar;
  // Commands join this table as their work is built.

  OpcionesEscritorio opciones =
      en_hilo_de_arranque<OpcionesEscritorio>(contexto_provisional, ganchos.crear_hilo);

  // Build the application.
  if (!gtk_init_check(&argc, &argv)) {
    const char* pantalla = gdk_get_display_arg_name();
    abortar_inicio(std::string("error al iniciar VurmoSync: cannot open display") +
                   (pantalla != nullptr && *pantalla != '\0' ? std::string(": ") + pantalla : std::string()));
  }
  for (const auto& f : c.facilidades)
    if (f.al_construir) f.al_construir();
  auto comandos = std::make_shared<const ComandosRegistrados>(std::move(c.comandos));
  opciones.manejador = [comandos](Llamada l) { return manejador_comandos(*comandos, std::move(l)); };
  opciones.al_cerrar_ventana = [] { gtk_main_quit(); };
  std::unique_ptr<Escritorio> escritorio = Escritorio::crear(std::move(opciones));

  // Run: the setup hook once the loop runs, then the loop until the window closes.
  if (ganchos.en_lugar_del_bucle) {
    ganchos.en_lugar_del_bucle(*escritorio);
    std::exit(0);
  }
  en_hilo_principal([&] { c.preparar(*escritorio, argumentos); });
  gtk_main();
  std::exit(0);
}

}  // namespace vurmo

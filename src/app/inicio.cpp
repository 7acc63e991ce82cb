#include "app/inicio.h"

#include <pthread.h>

#include <iostream>
#include <memory>

#include "app/comandos_cuenta.h"
#include "app/estado_servidor.h"

namespace vurmo {

namespace {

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

OpcionesEscritorio opciones_de_contexto(ContextoApp contexto) {
  auto c = std::make_shared<const ContextoApp>(std::move(contexto));
  OpcionesEscritorio o;
  o.identificador = c->configuracion.identidad.identificador;
  for (const auto& v : c->configuracion.app.ventanas) {
    if (v.label != "main") continue;
    o.ventana = {v.label,
                 v.url,
                 v.title,
                 static_cast<int>(v.width),
                 static_cast<int>(v.height),
                 static_cast<int>(v.minWidth.value_or(0)),
                 static_cast<int>(v.minHeight.value_or(0)),
                 v.center};
  }
  o.icono = IconoRgba{static_cast<int>(c->icono.ancho), static_cast<int>(c->icono.alto),
                      std::vector<unsigned char>(c->icono.rgba.begin(), c->icono.rgba.end())};
  o.servir = [c](std::string_view ruta) {
    return servir_activo(c->activos, c->configuracion.app.seguridad.csp, ruta);
  };
  o.permitido = [c](std::string_view clave, std::string_view ventana, bool local) {
    return comprobar_llamada(
               c->capacidad,
               {clave, local ? ContextoEjecucion::Local : ContextoEjecucion::Remoto, ventana, ""})
        .ok();
  };
  return o;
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
  // The settings are read once, here, and never written at start-up; App holds
  // the only live copy until the process ends.
  auto app = std::make_unique<App>(cargar_ajustes());
  c.preparar = preparar;
  // The window-event handler joins with the window's own work; until then a
  // closed window ends the program, as the shell does by default.
  // Commands join this table as their work is built.
  c.comandos.registrar("estado_servidor", comando_estado_servidor);
  registrar_comandos_cuenta(c.comandos);

  ContextoApp contexto = en_hilo_de_arranque<ContextoApp>([] { return crear_contexto(tabla_empaquetada()); },
                                                          ganchos.crear_hilo);

  // Build the application.
  if (!gtk_init_check(&argc, &argv)) {
    const char* pantalla = gdk_get_display_arg_name();
    abortar_inicio(std::string("error al iniciar VurmoSync: cannot open display") +
                   (pantalla != nullptr && *pantalla != '\0' ? std::string(": ") + pantalla : std::string()));
  }
  for (const auto& f : c.facilidades)
    if (f.al_construir) f.al_construir();
  OpcionesEscritorio opciones = opciones_de_contexto(std::move(contexto));
  auto comandos = std::make_shared<const ComandosRegistrados>(std::move(c.comandos));
  opciones.manejador = [comandos](Llamada l) { return manejador_comandos(*comandos, std::move(l)); };
  opciones.al_cerrar_ventana = [] { gtk_main_quit(); };
  std::unique_ptr<Escritorio> escritorio = Escritorio::crear(std::move(opciones));

  // Run: the setup hook once the loop runs, then the loop until the window closes.
  if (ganchos.en_lugar_del_bucle) {
    ganchos.en_lugar_del_bucle(*escritorio, *app);
    std::exit(0);
  }
  en_hilo_principal([&] { c.preparar(*escritorio, argumentos); });
  gtk_main();
  std::exit(0);
}

}  // namespace vurmo

#include "app/inicio.h"

#include <pthread.h>

#include <iostream>
#include <memory>

#include "app/actualizacion/actualizacion.h"
#include "app/actualizacion/revision.h"
#include "app/comandos/comandos_cuenta.h"
#include "app/comandos/comandos_programa.h"
#include "app/comandos/estado_servidor.h"
#include "app/integracion/autoinicio.h"
#include "app/integracion/bandeja.h"
#include "app/integracion/esquema_color.h"
#include "app/integracion/instancia_unica.h"
#include "app/integracion/notificaciones.h"

namespace vurmo {

namespace {

// The single-instance guard claims the application's name on the session bus.
// A later launch hands its arguments and working folder to the holder and ends
// here with status 0, before any window exists.
void registrar_instancia_unica(Constructor& c, void (*segunda)(Aplicacion&, const std::vector<std::string>&,
                                                               const std::string&)) {
  c.facilidades.push_back(
      {"instancia_unica", [segunda](Aplicacion& a, const ContextoApp& ctx) -> Resultado<void> {
         gchar* cwd = g_get_current_dir();
         const std::string carpeta = cwd;
         g_free(cwd);
         auto r = InstanciaUnica::reclamar(
             ctx.configuracion.identidad.identificador,
             [&a, segunda](std::vector<std::string> args, std::string donde) { segunda(a, args, donde); },
             a.argumentos, carpeta);
         // Without a session bus there is nobody to hand over to: start alone.
         if (!r) return {};
         if ((*r)->papel() == InstanciaUnica::Papel::Segunda) terminar_proceso(0);
         a.instancia = std::move(r).valor();
         return {};
       }});
}

// The login entry starts the program with exactly `argumentos`; its name is
// the product's.
void registrar_autoinicio(Constructor& c, std::vector<std::string> argumentos) {
  c.facilidades.push_back(
      {"autoinicio", [argumentos](Aplicacion& a, const ContextoApp& ctx) -> Resultado<void> {
         a.autoinicio = autoinicio_del_usuario(ctx.configuracion.identidad.nombre_producto, argumentos);
         return {};
       }});
}

void registrar_notificaciones(Constructor& c) {
  c.facilidades.push_back({"notificaciones", [](Aplicacion& a, const ContextoApp& ctx) -> Resultado<void> {
                             a.notificador =
                                 notificador_del_escritorio(ctx.configuracion.identidad.nombre_producto);
                             return {};
                           }});
}

// The self-updater from the configuration's update settings; it refuses a
// configuration without endpoints or with one that is not https.
void registrar_actualizador(Constructor& c) {
  c.facilidades.push_back({"actualizador", [](Aplicacion& a, const ContextoApp& ctx) -> Resultado<void> {
                             VURMO_PROBAR(Actualizador act,
                                          actualizador_del_programa(ctx.configuracion.actualizador,
                                                                    ctx.configuracion.identidad.version));
                             a.actualizador = std::make_shared<const Actualizador>(std::move(act));
                             return {};
                           }});
}

// The tray icon "principal" with its menu, the window's icon as its image.
OpcionesBandeja opciones_bandeja(Aplicacion& a, const OpcionesEscritorio& escritorio) {
  OpcionesBandeja o;
  o.id = std::string(kIdBandeja);
  o.descripcion = std::string(kDescripcionBandeja);
  o.icono = escritorio.icono;
  o.carpeta_icono = std::filesystem::path(g_get_user_runtime_dir()) / escritorio.identificador;
  for (const auto& e : menu_bandeja_elementos()) o.menu.push_back({std::string(e.id), std::string(e.texto)});
  o.al_elegir = [&a](const std::string& id) { menu_bandeja(a, id); };
  return o;
}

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

void iniciar(int argc, char** argv, const GanchosInicio& ganchos) {
  const std::vector<std::string> argumentos(argv, argv + argc);

  Constructor c;
  registrar_instancia_unica(c, segunda_instancia);
  registrar_autoinicio(c, {"--oculto"});
  registrar_notificaciones(c);
  registrar_actualizador(c);
  // The settings are read once, here, and never written at start-up; App holds
  // the only live copy until the process ends (and reads a file that cannot
  // be read yet again once it can).
  auto app = std::make_unique<App>(leer_ajustes_guardados());
  auto aplicacion = std::make_shared<Aplicacion>(*app);
  aplicacion->argumentos = argumentos;
  c.preparar = preparar;
  c.evento_ventana = evento_ventana;
  registrar_comandos_actualizacion(c.comandos, aplicacion);
  c.comandos.registrar("estado_servidor", comando_estado_servidor);
  registrar_comandos_cuenta(c.comandos);
  registrar_comandos_programa(c.comandos, aplicacion);

  ContextoApp contexto = en_hilo_de_arranque<ContextoApp>([] { return crear_contexto(tabla_empaquetada()); },
                                                          ganchos.crear_hilo);

  // Build the application. The application id is the program's name to the
  // desktop (the Wayland app id, both halves of the X11 WM_CLASS), so that
  // docks match the window with the desktop entry of the same name.
  const std::string identificador = contexto.configuracion.identidad.identificador;
  g_set_prgname(identificador.c_str());
  if (!gtk_init_check(&argc, &argv)) {
    const char* pantalla = gdk_get_display_arg_name();
    abortar_inicio(std::string("error al iniciar VurmoSync: cannot open display") +
                   (pantalla != nullptr && *pantalla != '\0' ? std::string(": ") + pantalla : std::string()));
  }
  gdk_set_program_class(identificador.c_str());
  for (const auto& f : c.facilidades)
    if (f.al_construir)
      if (auto r = f.al_construir(*aplicacion, contexto); !r)
        abortar_inicio("error al iniciar VurmoSync: " + r.fallo().argumento());
  // The pages' light or dark scheme follows the desktop's, as its settings
  // portal tells it, for the rest of the process.
  const auto esquema = EsquemaDelEscritorio::seguir(gtk_settings_get_default());
  OpcionesEscritorio opciones = opciones_de_contexto(std::move(contexto));
  auto comandos = std::make_shared<const ComandosRegistrados>(std::move(c.comandos));
  opciones.manejador = [comandos](Llamada l) { return manejador_comandos(*comandos, std::move(l)); };
  opciones.al_pedir_cierre = [aplicacion, manejar = c.evento_ventana] {
    EventoVentana evento;
    manejar(*aplicacion, evento);
    return evento.cierre_rechazado;
  };
  // A close that goes through ends the program, as the shell does by default.
  opciones.al_cerrar_ventana = [] { gtk_main_quit(); };
  const OpcionesBandeja bandeja = opciones_bandeja(*aplicacion, opciones);
  std::unique_ptr<Escritorio> escritorio = Escritorio::crear(std::move(opciones));

  Escritorio* e = escritorio.get();
  aplicacion->mostrar = [e] { e->mostrar_ventana(); };
  aplicacion->ocultar = [e] { e->ocultar_ventana(); };
  aplicacion->ventana_visible = [e] { return e->ventana_visible(); };
  aplicacion->emitir = [e](std::string evento, const nlohmann::ordered_json& payload) {
    e->emitir(std::move(evento), payload);
  };
  aplicacion->crear_bandeja = [bandeja]() -> Resultado<void> {
    VURMO_EXIGIR(crear_bandeja(bandeja));
    return {};
  };
  aplicacion->salir = terminar_proceso;
  aplicacion->reiniciar = [a = aplicacion.get()]() -> Resultado<void> {
    auto programa = programa_en_ejecucion();
    if (!programa) return Fallo::mensaje(programa.fallo().argumento());
    // The new process must find the name free, or it would hand over to this
    // one just as it ends.
    if (a->instancia) a->instancia->soltar();
    auto r = reiniciar_con(*programa, {a->argumentos.begin() + (a->argumentos.empty() ? 0 : 1), a->argumentos.end()},
                           a->salir);
    // No new process: this one goes on, and must be the one later launches find.
    if (!r && a->instancia) a->instancia->volver_a_reclamar();
    return r;
  };
  aplicacion->tarea_fondo = [](Aplicacion& a) { tarea_fondo(a); };
  aplicacion->tarea_revisar = [](Aplicacion& a) { tarea_revisar(a); };

  // Run: the setup hook once the loop runs, then the loop until the program ends.
  if (ganchos.en_lugar_del_bucle) {
    ganchos.en_lugar_del_bucle(*escritorio, *aplicacion);
    std::exit(0);
  }
  en_hilo_principal([&] { c.preparar(*aplicacion); });
  gtk_main();
  terminar_proceso(0);
}

}  // namespace vurmo

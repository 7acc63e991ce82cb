#include "app/actualizacion/actualizacion.h"

#include <glib.h>

#include "app/actualizacion/actualizador_red.h"

namespace vurmo {

namespace {

Fallo sin_actualizador() { return Fallo::mensaje("el actualizador no está disponible"); }

}  // namespace

Resultado<Actualizador> actualizador_del_programa(const ConfigActualizador& config,
                                                  const std::string& version) {
  VURMO_EXIGIR(validar_endpoints(config.endpoints));
  VURMO_PROBAR(auto plataformas, plataformas_del_sistema());
  Actualizador a;
  a.endpoints = config.endpoints;
  a.llave = config.pubkey;
  a.version_actual = version;
  a.plataformas = std::move(plataformas);
  a.pedir = pedir_del_actualizador("VurmoSync-actualizador/" + version);
  a.appimage = appimage_en_ejecucion;
  return a;
}

Resultado<std::optional<Actualizacion>> consultar_actualizacion(const Aplicacion& a) {
  if (!a.actualizador) return sin_actualizador();
  return consultar_actualizacion(*a.actualizador);
}

Resultado<void> instalar_paquete(const Aplicacion& a, const Actualizacion& u) {
  if (!a.actualizador) return sin_actualizador();
  return instalar_paquete(*a.actualizador, u);
}

bool actualizacion_instalable(const Aplicacion& a) {
  return a.actualizador && puede_instalar(*a.actualizador);
}

nlohmann::ordered_json datos_actualizacion(const Actualizacion& u, bool instalable) {
  return {{"version", u.version}, {"instalable", instalable}};
}

Resultado<nlohmann::ordered_json> buscar_actualizacion(const Aplicacion& a) {
  VURMO_PROBAR(auto u, consultar_actualizacion(a));
  if (!u) return nlohmann::ordered_json(nullptr);
  return datos_actualizacion(*u, actualizacion_instalable(a));
}

Resultado<nlohmann::ordered_json> instalar_actualizacion(const Aplicacion& a) {
  VURMO_PROBAR(auto u, consultar_actualizacion(a));
  if (!u) return nlohmann::ordered_json(nullptr);
  VURMO_EXIGIR(instalar_paquete(a, *u));
  auto r = a.reiniciar ? a.reiniciar() : Resultado<void>(Fallo::mensaje("sin reinicio"));
  return Fallo::mensaje("VurmoSync " + u->version + " quedó instalado, pero no se pudo reiniciar: " +
                        (r.ok() ? std::string("sin reinicio") : r.fallo().argumento()));
}

void registrar_comandos_actualizacion(ComandosRegistrados& comandos, std::shared_ptr<const Aplicacion> a) {
  comandos.registrar("buscar_actualizacion", [a](const Argumentos&) { return buscar_actualizacion(*a); });
  comandos.registrar("instalar_actualizacion", [a](const Argumentos&) { return instalar_actualizacion(*a); });
}

Resultado<void> reiniciar_con(const std::filesystem::path& programa,
                              const std::vector<std::string>& argumentos,
                              const std::function<void(int)>& salir) {
  std::vector<std::string> textos{programa.string()};
  textos.insert(textos.end(), argumentos.begin(), argumentos.end());
  std::vector<gchar*> argv;
  for (auto& t : textos) argv.push_back(t.data());
  argv.push_back(nullptr);
  GError* error = nullptr;
  // Without DO_NOT_REAP_CHILD GLib detaches the new process from this one.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    std::string texto = error->message;
    g_error_free(error);
    return Fallo::mensaje(texto);
  }
  salir(0);
  return {};
}

}  // namespace vurmo

#include "app/comandos/comandos_directos.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "base/texto_unicode.h"
#include "catalogo/remoto.h"
#include "instalador/carpetas.h"
#include "instalador/launcher.h"

namespace vurmo {

namespace {

// The form in which the dialog's text and a built-in server are compared.
std::string comparable(std::string_view servidor) {
  while (!servidor.empty() && servidor.back() == '/') servidor.remove_suffix(1);
  return minusculas_ascii(servidor);
}

}  // namespace

Resultado<nlohmann::ordered_json> abrir_carpeta(App& app, const Argumentos& argumentos,
                                                const PruebaComandos* prueba) {
  const Ajustes ajustes = app.leer_ajustes();
  VURMO_PROBAR(const std::filesystem::path minecraft, carpeta_minecraft(ajustes.dirMinecraft));
  // The id comes from the page; one that is no plain folder name would make
  // a folder somewhere else.
  VURMO_PROBAR(const std::filesystem::path juego, carpeta_juego(minecraft, argumentos.texto("perfil")));
  std::error_code ec;
  std::filesystem::create_directories(juego, ec);
  if (ec) return Fallo::archivos(ec);
  VURMO_EXIGIR(iniciar_con(prueba, "xdg-open", {juego.string()}));
  return nlohmann::ordered_json(nullptr);
}

Resultado<std::string> abrir_launcher(const Ajustes& ajustes, std::string_view perfil,
                                      std::chrono::system_clock::time_point ahora, const PruebaComandos* prueba) {
  VURMO_PROBAR(const std::filesystem::path minecraft, carpeta_minecraft(ajustes.dirMinecraft));
  std::string resultado = "ya_abierto";
  if (!launcher_en_marcha(raiz_procesos(prueba))) {
    // A sync run rewrites the same file; holding the writers' lock from the
    // read to the rename keeps either from losing the other's change.
    std::lock_guard lk(cerrojo_perfiles_launcher());
    VURMO_PROBAR(nlohmann::json documento, leer_perfiles_launcher(minecraft));
    nlohmann::json* entrada = nullptr;
    if (nlohmann::json* perfiles = perfiles_de(documento); perfiles && perfiles->is_object()) {
      if (auto it = perfiles->find(clave_entrada_launcher(perfil)); it != perfiles->end() && it->is_object())
        entrada = &*it;
    }
    if (entrada == nullptr) return Fallo::mensaje(std::string(kPerfilSinEntrada));
    (*entrada)["lastUsed"] = hora_perfiles_launcher(ahora);
    VURMO_EXIGIR(guardar_perfiles_launcher(minecraft, documento));
    resultado = "seleccionado";
  }
  // A launcher that already runs gets the second start and handles it itself.
  if (!iniciar_con(prueba, "minecraft-launcher", {}).ok() &&
      !iniciar_con(prueba, "flatpak", {"run", "com.mojang.Minecraft"}).ok())
    return Fallo::mensaje(std::string(kSinProgramaLauncher));
  return resultado;
}

Resultado<nlohmann::ordered_json> jugar(App& app, const Argumentos& argumentos, const PruebaComandos* prueba) {
  VURMO_PROBAR(std::string r, abrir_launcher(app.leer_ajustes(), argumentos.texto("perfil"),
                                             std::chrono::system_clock::now(), prueba));
  return nlohmann::ordered_json(std::move(r));
}

std::string servidor_para_guardar(const std::optional<std::string>& servidor) {
  const std::string_view texto = recortar(servidor ? std::string_view(*servidor) : std::string_view());
  // With no own server the built-in list holds exactly the built-in ones.
  for (const std::string& integrado : lista_servidores(""))
    if (comparable(texto) == comparable(integrado)) return "";
  return std::string(texto);
}

Resultado<nlohmann::ordered_json> guardar_ajustes(const Aplicacion& a, const Argumentos& argumentos) {
  const std::string servidor = servidor_para_guardar(argumentos.texto_o_nada("servidor"));
  // A server no fetch could use is refused here, with the fetch's own
  // reason, rather than stored to fail silently on every load.
  if (!servidor.empty()) VURMO_EXIGIR(url_base_servidor(servidor));
  const std::optional<std::uint64_t> ram = argumentos.cuenta_o_nada("ramMb");
  const bool segundo_plano = argumentos.booleano("segundoPlano");
  const bool auto_actualizar = argumentos.booleano("autoActualizar");
  VURMO_EXIGIR(a.app.cambiar_ajustes([&](Ajustes& x) {
    x.servidor = servidor;
    x.ramMb = ram;
    x.segundoPlano = segundo_plano;
    x.autoActualizar = auto_actualizar;
  }));
  sincronizar_autoinicio(a, segundo_plano);
  return nlohmann::ordered_json(nullptr);
}

Resultado<nlohmann::ordered_json> salir(const Aplicacion& a) {
  if (a.salir)
    a.salir(0);
  else
    terminar_proceso(0);
  return nlohmann::ordered_json(nullptr);
}

}  // namespace vurmo

// The single-instance guard on the session bus. A launch claims the well-known
// name "<application id>.SingleInstance"; when another process already holds
// it, the launch hands its arguments and working folder to that process
// (org.SingleInstance.DBus.ExecuteCallback) instead of starting.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultado.h"

namespace vurmo {

inline constexpr std::string_view kInterfazInstancia = "org.SingleInstance.DBus";
inline constexpr std::string_view kMetodoInstancia = "ExecuteCallback";

// "<identificador>.SingleInstance".
std::string nombre_instancia_unica(std::string_view identificador);
// The object path of that name: "/" then the name with every "." turned into
// "/" and every "-" into "_".
std::string ruta_instancia_unica(std::string_view nombre);

// A later launch's argument list (its program path first) and working folder.
using AlRelanzar = std::function<void(std::vector<std::string> argumentos, std::string carpeta)>;

class InstanciaUnica {
 public:
  enum class Papel {
    Primera,  // this process holds the name
    Segunda,  // another process held it and got our arguments
  };

  // Connects to the session bus (a connection of its own), exports the
  // callback object and claims the name. As Primera, `al_relanzar` runs on the
  // main loop that was the thread's default context at this call for every
  // later launch. As Segunda, `argumentos` and `carpeta` have been handed to
  // the holder (whether it took them or not). Fails with Mensaje when there is
  // no session bus or the bus refuses the claim.
  static Resultado<std::unique_ptr<InstanciaUnica>> reclamar(std::string_view identificador,
                                                             AlRelanzar al_relanzar,
                                                             const std::vector<std::string>& argumentos,
                                                             const std::string& carpeta);
  ~InstanciaUnica();
  InstanciaUnica(const InstanciaUnica&) = delete;
  InstanciaUnica& operator=(const InstanciaUnica&) = delete;

  Papel papel() const;
  // Gives up the name at once (the bus has handled it when this returns), so
  // that a new process can claim it. Later launches then start on their own.
  void soltar();
  // Claims the name again after soltar (a restart whose new process could not
  // start). True when this process holds it again; later launches then hand
  // over to it as before.
  bool volver_a_reclamar();

  struct Estado;

 private:
  explicit InstanciaUnica(std::unique_ptr<Estado> e);
  std::unique_ptr<Estado> e_;
};

}  // namespace vurmo

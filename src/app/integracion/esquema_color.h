// The desktop's light or dark preference, as the settings portal announces it
// on the session bus, passed on to GTK's prefer-dark setting, which the web
// view's prefers-color-scheme follows.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vurmo {

// The portal's value of org.freedesktop.appearance color-scheme.
enum class EsquemaPortal : std::uint32_t {
  SinPreferencia = 0,
  Oscuro = 1,
  Claro = 2,
};

// Whether GTK should prefer dark: what the desktop's portal says (none when
// there is no portal or it gave no answer), over GTK's own setting as it was
// at start-up. Only a portal that prefers dark changes anything: no
// preference, light, a value this program does not know or no answer leave
// GTK as the player (settings.ini, XSETTINGS) had it, so a player's dark GTK
// is never turned light.
bool preferir_oscuro(std::optional<std::uint32_t> portal, bool oscuro_al_inicio);

// The color-scheme value inside a portal reply or signal value: a uint32,
// possibly inside variants (ReadOne answers (v), the older Read a variant in a
// variant) or inside the one-element tuple of a method reply. None for any
// other shape.
std::optional<std::uint32_t> valor_esquema(GVariant* valor);

// Follows the portal for as long as it lives: asks once at once, then on every
// SettingChanged of the color-scheme sets `ajustes`' gtk-application-prefer-dark-theme
// with preferir_oscuro. Everything is asynchronous on the main context of
// the thread that creates it; a missing bus or portal only means nothing
// changes. Destroying it stops following (an answer still on its way is
// dropped).
class EsquemaDelEscritorio {
 public:
  // `al_aplicar`, for tests only, is called after every answer or signal has
  // been applied (and once when the first question ends without an answer),
  // with the portal value used. The program passes none.
  static std::unique_ptr<EsquemaDelEscritorio> seguir(
      GtkSettings* ajustes, std::function<void(std::optional<std::uint32_t>)> al_aplicar = {});
  ~EsquemaDelEscritorio();
  EsquemaDelEscritorio(const EsquemaDelEscritorio&) = delete;
  EsquemaDelEscritorio& operator=(const EsquemaDelEscritorio&) = delete;

  struct Estado;

 private:
  explicit EsquemaDelEscritorio(std::shared_ptr<Estado> e) : e_(std::move(e)) {}
  std::shared_ptr<Estado> e_;
};

}  // namespace vurmo

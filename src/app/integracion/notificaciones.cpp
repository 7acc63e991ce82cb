#include "app/integracion/notificaciones.h"

#include <libnotify/notify.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace vurmo {

namespace {

struct Aviso {
  std::string titulo;
  std::string cuerpo;
};

// The one queue and worker of the process. libnotify keeps global state, so
// every call into it happens on this one thread.
class Cartero {
 public:
  static Cartero& del_proceso() {
    // Never destroyed: the worker may still be sending while the process ends.
    static Cartero* c = new Cartero;
    return *c;
  }

  void enviar(const std::string& nombre_aplicacion, Aviso aviso) {
    std::lock_guard lk(m_);
    if (nombre_.empty()) nombre_ = nombre_aplicacion;
    cola_.push_back(std::move(aviso));
    if (!trabajando_) {
      trabajando_ = true;
      try {
        std::thread([this] { trabajar(); }).detach();
      } catch (const std::system_error&) {
        trabajando_ = false;  // no thread: the notices wait for the next try
      }
    }
    cv_.notify_one();
  }

 private:
  void trabajar() {
    std::unique_lock lk(m_);
    for (;;) {
      cv_.wait(lk, [this] { return !cola_.empty(); });
      Aviso a = std::move(cola_.front());
      cola_.pop_front();
      const std::string nombre = nombre_;
      lk.unlock();
      mostrar(nombre, a);
      lk.lock();
    }
  }

  static void mostrar(const std::string& nombre, const Aviso& a) {
    if (!notify_is_initted() && !notify_init(nombre.c_str())) return;
    NotifyNotification* n = notify_notification_new(a.titulo.c_str(), a.cuerpo.c_str(), nullptr);
    GError* error = nullptr;
    if (!notify_notification_show(n, &error)) g_clear_error(&error);
    g_object_unref(n);
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Aviso> cola_;
  std::string nombre_;
  bool trabajando_ = false;
};

}  // namespace

Notificador notificador_del_escritorio(std::string nombre_aplicacion) {
  return [nombre = std::move(nombre_aplicacion)](const std::string& titulo, const std::string& cuerpo) {
    Cartero::del_proceso().enviar(nombre, {titulo, cuerpo});
  };
}

}  // namespace vurmo

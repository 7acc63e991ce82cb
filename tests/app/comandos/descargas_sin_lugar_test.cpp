// What a player without privileges meets when an update cannot land: the
// real background check and the page's "sincronizar", each in a program of
// its own running as that user, against the loopback community; and a
// profile whose mods folder is on a drive that is away, or whose state file
// is a link that leads nowhere, on the page.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/actualizacion/revision.h"
#include "app/comandos/comandos_perfil.h"
#include "../contexto_hijo.h"
#include "entorno_comandos.h"
#include "instalador/aplicar.h"
#include "instalador/estado.h"
#include "instalador/respaldos.h"
#include "soporte/arbol.h"
#include "soporte/corte.h"
#include "soporte/usuario_comun.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using prueba::ArchivoComunidad;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;
using prueba::leer_archivo;
using prueba::leer_arbol;
using Arbol = std::map<std::string, std::string>;

// v1 of the server record's "rendimiento" pack, and v2: a.jar changed, b.jar
// dropped, a new file in config. Both keep a file of the player's in mods.
const std::vector<ArchivoComunidad> kV1 = {
    {.ruta = "mods/a.jar", .contenido = "A1"},
    {.ruta = "mods/b.jar", .contenido = "B1"},
    {.ruta = "mods/preservado.txt", .contenido = "P", .metafile = false, .preservar = true},
    {.ruta = "config/x.txt", .contenido = "X1"},
};
const std::vector<ArchivoComunidad> kV2 = {
    {.ruta = "mods/a.jar", .contenido = "A2"},
    {.ruta = "mods/preservado.txt", .contenido = "P", .metafile = false, .preservar = true},
    {.ruta = "config/x.txt", .contenido = "X1"},
    {.ruta = "config/nuevo.txt", .contenido = "N"},
};

// The child: this same program, started with the filter of this test and
// the folder that holds the community's context; it runs one background
// check ("revisar") or the page's "sincronizar" of the record "vurmo", and
// writes the page's answer to "salida".
TEST(DescargasSinLugarHijo, DISABLED_Orden) {
  const fs::path dir = prueba::argumento_propio("--vurmo-dir");
  ASSERT_FALSE(dir.empty());
  PruebaRevision prueba;
  const PruebaSincronizacion& s = prueba.sincronizacion;
  const auto propia = app_de_contexto(dir, prueba);
  App& app = *propia;
  Aplicacion a(app);
  a.ventana_visible = []() -> Resultado<bool> { return false; };
  a.notificador = [](const std::string&, const std::string&) {};
  a.emitir = [](const std::string&, const nlohmann::ordered_json&) {};
  if (prueba::argumento_propio("--vurmo-orden") == "sincronizar") {
    Argumentos args;
    args.poner("perfil", std::string("vurmo"));
    args.poner("seleccion", MapaSeleccion{});
    PruebaComandos comandos;
    comandos.sincronizacion = s;
    const auto r = sincronizar(a, args, &comandos);
    escribir_archivo(dir / "salida", r ? "ok" : r.fallo().texto());
    return;
  }
  (void)revision_automatica(a, &prueba);
}

// Becomes that program, on the home `home`, with the context in `dir`;
// its standard error goes to "<dir>/errores".
[[noreturn]] void ejecutar_orden(const fs::path& dir, const fs::path& home, const std::string& orden) {
  ejecutar_hijo("DescargasSinLugarHijo.DISABLED_Orden", dir, home, orden, dir / "errores");
}

// A tmpfs mounted at a folder, removed with the fixture.
class Montaje {
 public:
  explicit Montaje(fs::path punto) : punto_(std::move(punto)) {
    montado_ = ::mount("tmpfs", punto_.c_str(), "tmpfs", 0, "size=4m") == 0;
  }
  ~Montaje() {
    if (montado_) ::umount2(punto_.c_str(), MNT_DETACH);
  }
  Montaje(const Montaje&) = delete;
  Montaje& operator=(const Montaje&) = delete;
  bool montado() const { return montado_; }
  bool solo_lectura() const {
    return ::mount(nullptr, punto_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  bool escritura() const { return ::mount(nullptr, punto_.c_str(), nullptr, MS_REMOUNT, nullptr) == 0; }

 private:
  fs::path punto_;
  bool montado_ = false;
};

class DescargasSinLugar : public prueba::EntornoComandos {
 protected:
  // The server record's "rendimiento" pack at `version`.
  void publicar(const std::string& version, const std::vector<ArchivoComunidad>& archivos) {
    pack_rendimiento = comunidad.publicar_pack("rend", version, prueba::kVersionMinecraft, prueba::kVersionLoader,
                                               archivos);
    comunidad.publicar_catalogo(catalogo_por_defecto().dump());
  }
  // The page's "sincronizar" of `id`: "ok" or the failure's text.
  std::string sincronizar_pagina(const std::string& id = "vurmo") {
    const Respuesta r = llamar("sincronizar", {{"perfil", id}, {"seleccion", Json::object()}});
    return r.aceptada ? "ok" : r.valor["mensaje"].get<std::string>();
  }
  Json contexto_hijo() const { return contexto_de(prueba.sincronizacion, comunidad.base()); }
  // The child, as the user without privileges, on the home `home`: what
  // the background check wrote about the record "vurmo" on its standard
  // error ("" for nothing), or the page's answer.
  std::optional<std::string> como_jugador(const fs::path& dir, const fs::path& home, const std::string& orden) {
    fs::remove(dir / "salida");
    fs::remove(dir / "errores");
    const auto hecho = prueba::como_usuario_comun([&]() -> std::string { ejecutar_orden(dir, home, orden); });
    if (!hecho) return std::nullopt;
    if (orden == "sincronizar") return fs::exists(dir / "salida") ? leer_archivo(dir / "salida") : "sin salida";
    const std::string errores = fs::exists(dir / "errores") ? leer_archivo(dir / "errores") : "";
    const std::string linea = "revisión automática de vurmo: ";
    const auto desde = errores.find(linea);
    if (desde == std::string::npos) return "";
    const auto inicio = desde + linea.size();
    const auto fin = errores.find('\n', inicio);
    return errores.substr(inicio, fin == std::string::npos ? std::string::npos : fin - inicio);
  }
};

// An update the player's own user cannot put in place is never downloaded:
// before anything is fetched, the run looks that each folder it will write
// can take it (the folders of the files it replaces, adds and removes, the
// program's folder and the backups), and stops naming the first that
// cannot, the background check at every check as the page's button. No
// file is fetched from the mod server, no staging folder stays, nothing
// changes; once the folder is put right, the next check installs the pack.
TEST_F(DescargasSinLugar, NadaSeDescargaDondeNoPuedeQuedar) {
  publicar("1", kV1);
  ASSERT_EQ(sincronizar_pagina(), "ok");
  publicar("2", kV2);
  CarpetaTemporal trabajo;
  const fs::path plantilla = home();
  // Where a drive that is not mounted would be: the empty folder the system
  // keeps for it, root's, that others may enter and list.
  CarpetaTemporal sistema;
  fs::permissions(sistema.ruta(), fs::perms(0755));
  const fs::path punto = sistema / "juegos";
  fs::create_directory(punto);
  fs::permissions(punto, fs::perms(0755));
  std::optional<Montaje> montaje;

  struct Caso {
    const char* nombre;
    // Puts the obstacle in place in the game folder; gives the path that
    // the stop names, or "" when the machine cannot make the obstacle.
    std::function<std::string(const fs::path& juego)> trabar;
    std::function<void(const fs::path& juego)> destrabar;
    int error;
  };
  const auto modo = [](const char* rel, fs::perms m) {
    return [rel, m](const fs::path& j) {
      fs::permissions(j / rel, m);
      return std::string(rel);
    };
  };
  const auto devolver = [](const char* rel) {
    return [rel](const fs::path& j) { fs::permissions(j / rel, fs::perms(0755)); };
  };
  const auto ultimo_respaldo = [](const fs::path& j) {
    return ".vurmosync/respaldos/" + listar_respaldos(carpeta_respaldos(j)).back().filename().string();
  };
  const std::vector<Caso> casos = {
      {"mods de solo lectura", modo("mods", fs::perms(0555)), devolver("mods"), EACCES},
      {"mods que solo se puede cruzar", modo("mods", fs::perms(0111)), devolver("mods"), EACCES},
      {"config de solo lectura", modo("config", fs::perms(0555)), devolver("config"), EACCES},
      {"config que solo se puede cruzar", modo("config", fs::perms(0111)), devolver("config"), EACCES},
      {"mods enlazada al punto de montaje de una unidad que no está montada",
       [&](const fs::path& j) {
         fs::rename(j / "mods", trabajo / "mods-unidad");
         fs::create_directory_symlink(punto, j / "mods");
         return std::string("mods");
       },
       [&](const fs::path& j) {
         fs::remove(j / "mods");
         fs::rename(trabajo / "mods-unidad", j / "mods");
       },
       EACCES},
      {"mods en un montaje de solo lectura",
       [&](const fs::path& j) {
         const fs::path mods = trabajo / "mods-ro";
         fs::create_directory(mods);
         montaje.emplace(mods);
         if (!montaje->montado()) return std::string();
         prueba::copiar_arbol(j / "mods", mods);
         prueba::entregar_al_usuario_comun(mods);
         fs::remove_all(j / "mods");
         fs::create_directory_symlink(mods, j / "mods");
         if (!montaje->solo_lectura()) return std::string();
         return std::string("mods");
       },
       [&](const fs::path&) { ASSERT_TRUE(montaje->escritura()); },
       EROFS},
      {".vurmosync de solo lectura", modo(".vurmosync", fs::perms(0555)), devolver(".vurmosync"), EACCES},
      {"respaldos sin permisos", modo(".vurmosync/respaldos", fs::perms::none), devolver(".vurmosync/respaldos"),
       EACCES},
      {"respaldos de solo lectura", modo(".vurmosync/respaldos", fs::perms(0555)),
       devolver(".vurmosync/respaldos"), EACCES},
      {"respaldos que se puede escribir y cruzar pero no listar", modo(".vurmosync/respaldos", fs::perms(0333)),
       devolver(".vurmosync/respaldos"), EACCES},
      {"respaldos que su dueño escribe y cruza, y los demás cruzan", modo(".vurmosync/respaldos", fs::perms(0311)),
       devolver(".vurmosync/respaldos"), EACCES},
      {"respaldos que solo se puede cruzar", modo(".vurmosync/respaldos", fs::perms(0111)),
       devolver(".vurmosync/respaldos"), EACCES},
      {"el respaldo más nuevo sin permisos",
       [&](const fs::path& j) {
         const std::string rel = ultimo_respaldo(j);
         fs::permissions(j / rel, fs::perms::none);
         return rel;
       },
       [&](const fs::path& j) {
         for (const auto& e : fs::directory_iterator(carpeta_respaldos(j))) fs::permissions(e.path(), fs::perms(0755));
       },
       EACCES},
  };

  int copia = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const fs::path dir = trabajo / std::to_string(++copia);
    const fs::path casa = dir / "home";
    prueba::copiar_arbol(plantilla, casa);
    escribir_archivo(dir / "contexto.json", contexto_hijo().dump());
    const fs::path juego = casa / ".minecraft/vurmosync/vurmo";
    prueba::entregar_al_usuario_comun(dir);
    prueba::entregar_al_usuario_comun(prueba.sincronizacion.raiz_procesos);
    const std::string nombrado = c.trabar(juego);
    if (nombrado.empty()) {
      std::cout << "[ omitido ] " << c.nombre << ": esta máquina no monta un tmpfs de solo lectura\n";
      continue;
    }
    const Arbol antes = leer_arbol(juego);
    const int bajadas = comunidad.cdn().peticiones_totales();
    const std::string frase = "Error de archivos: " + nombrado + ": " + Fallo::archivos(c.error).argumento();
    for (const char* orden : {"revisar", "revisar", "sincronizar"}) {
      SCOPED_TRACE(orden);
      const auto r = como_jugador(dir, casa, orden);
      if (!r) GTEST_SKIP() << prueba::kSinUsuarioComun;
      EXPECT_EQ(*r, frase);
      EXPECT_EQ(comunidad.cdn().peticiones_totales(), bajadas);
      EXPECT_FALSE(fs::exists(fs::symlink_status(juego / ".vurmosync/staging")));
      EXPECT_EQ(leer_arbol(juego), antes);
    }
    c.destrabar(juego);
    const auto r = como_jugador(dir, casa, "revisar");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "");
    EXPECT_EQ(leer_archivo(juego / "mods/a.jar"), "A2");
    EXPECT_FALSE(fs::exists(juego / "mods/b.jar"));
    EXPECT_EQ(leer_archivo(juego / "config/nuevo.txt"), "N");
    EXPECT_EQ(leer_estado(juego).version, "2");
    EXPECT_FALSE(fs::exists(fs::symlink_status(juego / ".vurmosync/staging")));
    montaje.reset();
  }
}

// One profile's mods folder on a drive that is away (its link leads
// nowhere), once the community drops a mod the state records: the page
// still shows every card, that one with nothing to remove (what cannot be
// looked at is not listed) and the player's preserved file there counted
// as missing, while a run on it still stops, naming the link.
TEST_F(DescargasSinLugar, UnaUnidadQueNoEstaNoTumbaLaPagina) {
  publicar("1", kV1);
  ASSERT_EQ(sincronizar_pagina(), "ok");
  ASSERT_EQ(sincronizar_pagina("vanilla"), "ok");
  CarpetaTemporal unidad;
  fs::rename(juego() / "mods", unidad / "mods");
  fs::create_directory_symlink(unidad / "mods", juego() / "mods");
  publicar("2", kV2);
  fs::rename(unidad / "mods", unidad / "fuera");

  const Respuesta r = llamar("cargar");
  ASSERT_TRUE(r.aceptada) << r.valor.dump();
  ASSERT_EQ(r.valor["perfiles"].size(), 2u);
  const auto& vurmo = r.valor["perfiles"][0];
  EXPECT_EQ(vurmo["id"], "vurmo");
  EXPECT_EQ(vurmo["quitar"], 0);
  EXPECT_EQ(vurmo["estado"], "actualizar");
  EXPECT_EQ(r.valor["perfiles"][1]["id"], "vanilla");
  EXPECT_EQ(r.valor["perfiles"][1]["estado"], "al_dia");

  const std::string frase = "Error de archivos: mods: " + Fallo::archivos(ENOENT).argumento();
  const Arbol antes = leer_arbol(juego());
  EXPECT_EQ(sincronizar_pagina(), frase);
  EXPECT_EQ(leer_arbol(juego()), antes);

  fs::rename(unidad / "fuera", unidad / "mods");
  EXPECT_EQ(sincronizar_pagina(), "ok");
  EXPECT_EQ(leer_archivo(unidad / "mods/a.jar"), "A2");
  EXPECT_FALSE(fs::exists(unidad / "mods/b.jar"));
}

// A state file that is a link leading nowhere is never taken for none: the
// update stops naming it, leaving the mod the pack drops, and the link, as
// they were; so does the undo. The page still shows the card.
TEST_F(DescargasSinLugar, UnEstadoEnlazadoANadaNoSeTomaPorNinguno) {
  publicar("1", kV1);
  ASSERT_EQ(sincronizar_pagina(), "ok");
  publicar("2", kV2);
  const fs::path estado = ruta_estado(juego());
  const fs::path apartado = home() / "estado.json";
  fs::rename(estado, apartado);
  fs::create_symlink(home() / "no-existe.json", estado);
  const Arbol antes = leer_arbol(juego());
  const std::string frase = "Error de archivos: .vurmosync/estado.json: " + Fallo::archivos(ENOENT).argumento();

  EXPECT_EQ(sincronizar_pagina(), frase);
  const Respuesta d = llamar("deshacer", {{"perfil", "vurmo"}});
  EXPECT_FALSE(d.aceptada);
  EXPECT_EQ(d.valor["mensaje"], frase);
  EXPECT_EQ(leer_arbol(juego()), antes);
  EXPECT_TRUE(fs::is_symlink(estado));
  EXPECT_EQ(leer_archivo(juego() / "mods/b.jar"), "B1");
  EXPECT_TRUE(llamar("cargar").aceptada);

  fs::remove(estado);
  fs::rename(apartado, estado);
  EXPECT_EQ(sincronizar_pagina(), "ok");
  EXPECT_FALSE(fs::exists(juego() / "mods/b.jar"));
  EXPECT_EQ(leer_estado(juego()).version, "2");
}

}  // namespace
}  // namespace vurmo

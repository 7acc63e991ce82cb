#include "base/procesos.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "soporte/carpeta_temporal.h"
#include "soporte/programa_falso.h"

namespace vurmo {
namespace {

using prueba::escribir_programa;
using prueba::leer_archivo;

class Procesos : public ::testing::Test {
 protected:
  OpcionesPrograma opciones(std::chrono::milliseconds limite = std::chrono::seconds(20)) const {
    OpcionesPrograma o;
    o.limite = limite;
    o.ruta_busqueda = bin_.string();
    return o;
  }

  prueba::CarpetaTemporal dir_;
  std::filesystem::path bin_ = dir_ / "bin";
};

TEST_F(Procesos, ArgumentosLleganTalCualSinShell) {
  escribir_programa(bin_, "eco", R"(for a in "$@"; do printf '[%s]\n' "$a"; done; exit 3)");
  // Shell syntax in an argument stays text: nothing is expanded or run.
  const std::string peligroso = "$(touch " + (dir_ / "creado").string() + "); *";
  auto r = ejecutar_programa("eco", {"uno dos", peligroso, ""}, opciones());
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->salida, "[uno dos]\n[" + peligroso + "]\n[]\n");
  EXPECT_EQ(r->codigo, 3);
  EXPECT_FALSE(r->exito());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "creado"));
}

TEST_F(Procesos, ExitoArgv0YEntradaVacia) {
  escribir_programa(bin_, "nombre", R"(echo "$0"; cat; echo fin)");
  auto r = ejecutar_programa("nombre", {}, opciones());
  ASSERT_TRUE(r.ok()) << r.fallo();
  // Standard input is /dev/null, so cat ends at once.
  EXPECT_EQ(r->salida, (bin_ / "nombre").string() + "\nfin\n");
  EXPECT_TRUE(r->exito());
}

TEST_F(Procesos, SalidaGrandeCompleta) {
  escribir_programa(bin_, "mucho", "head -c 1000000 /dev/zero");
  auto r = ejecutar_programa("mucho", {}, opciones());
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->salida, std::string(1000000, '\0'));
}

TEST_F(Procesos, TerminadoPorSenalNoTieneCodigo) {
  escribir_programa(bin_, "muere", "echo antes; kill -9 $$");
  auto r = ejecutar_programa("muere", {}, opciones());
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->salida, "antes\n");
  EXPECT_EQ(r->codigo, std::nullopt);
  EXPECT_FALSE(r->exito());
}

TEST_F(Procesos, SinCapturarLaSalidaVaANingunLado) {
  escribir_programa(bin_, "habla", "echo hola; exit 0");
  OpcionesPrograma o = opciones();
  o.capturar_salida = false;
  auto r = ejecutar_programa("habla", {}, o);
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->salida, "");
  EXPECT_TRUE(r->exito());
}

TEST_F(Procesos, BusquedaComoExecvp) {
  const auto a = dir_ / "a";
  const auto b = dir_ / "b";
  escribir_programa(b, "prog", "echo b");
  escribir_programa(dir_ / "c", "prog", "echo c");
  prueba::escribir_archivo(a / "prog", "#!/bin/sh\necho a\n");  // not executable: skipped
  std::filesystem::create_directories(a / "dir" / "prog");       // a folder: skipped

  auto r = buscar_programa("prog", a.string() + ":" + (a / "dir").string() + ":" + b.string() + ":" +
                                       (dir_ / "c").string());
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(*r, b / "prog");

  // Only a non-executable match: EACCES, as execvp reports it.
  auto solo_a = buscar_programa("prog", a.string());
  ASSERT_FALSE(solo_a.ok());
  EXPECT_EQ(solo_a.fallo(), Fallo::archivos(EACCES));

  // A name with "/" is taken as it is.
  auto directo = buscar_programa((b / "prog").string(), std::string());
  ASSERT_TRUE(directo.ok());
  EXPECT_EQ(*directo, b / "prog");
}

TEST_F(Procesos, ProgramaQueNoExisteFalla) {
  std::filesystem::create_directories(bin_);
  for (const char* nombre : {"no-existe", ""}) {
    auto r = ejecutar_programa(nombre, {}, opciones());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo(), Fallo::archivos(ENOENT));
  }
  auto ruta = ejecutar_programa((bin_ / "tampoco").string(), {}, opciones());
  ASSERT_FALSE(ruta.ok());
  EXPECT_EQ(ruta.fallo(), Fallo::archivos(ENOENT));
}

TEST_F(Procesos, LimiteDeTiempoMataAlGrupoYFalla) {
  // The script starts a helper in its own group and then hangs; both must go.
  const auto pids = dir_ / "pids";
  escribir_programa(bin_, "cuelga",
                    "echo parcial; sleep 60 & echo $! > '" + pids.string() + "'; echo $$ >> '" + pids.string() +
                        "'; wait");
  auto r = ejecutar_programa("cuelga", {}, opciones(std::chrono::milliseconds(300)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.fallo(), Fallo::mensaje("El programa cuelga no terminó en 300 ms y se detuvo."));

  const std::string texto = leer_archivo(pids);
  const long ayudante = std::stol(texto);
  const long script = std::stol(texto.substr(texto.find('\n') + 1));
  EXPECT_TRUE(prueba::proceso_terminado(ayudante));
  EXPECT_TRUE(prueba::proceso_terminado(script));
}

TEST_F(Procesos, AyudanteQueSigueVivoNoRetieneElResultado) {
  // The program ends but leaves a helper holding its output open; the call
  // returns what the program wrote and its status.
  const auto pid = dir_ / "pid";
  escribir_programa(bin_, "deja", "echo listo; sleep 600 & echo $! > '" + pid.string() + "'; exit 0");
  // A limit far beyond the test's own time-out: waiting for the helper would
  // show as a hung test, not as a pass.
  auto r = ejecutar_programa("deja", {}, opciones(std::chrono::hours(1)));
  ASSERT_TRUE(r.ok()) << r.fallo();
  EXPECT_EQ(r->salida, "listo\n");
  EXPECT_TRUE(r->exito());
  ::kill(static_cast<pid_t>(std::stol(leer_archivo(pid))), SIGKILL);
}

// The reaper of a killed program is a thread; when none can be started the
// call still fails with its own message instead of throwing. The child process
// limits its address space so that no thread stack fits.
TEST_F(Procesos, SinHiloParaRecogerElLimiteSigueSiendoUnFallo) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer needs the address space this test takes away";
#endif
  escribir_programa(bin_, "cuelga", "sleep 60");
  const OpcionesPrograma o = opciones(std::chrono::milliseconds(200));
  const pid_t hijo = ::fork();
  ASSERT_GE(hijo, 0);
  if (hijo == 0) {
    long kb = 0;
    std::ifstream estado("/proc/self/status");
    for (std::string linea; std::getline(estado, linea);)
      if (linea.starts_with("VmSize:")) kb = std::stol(linea.substr(7));
    const rlimit limite{static_cast<rlim_t>(kb) * 1024 + (2 << 20),
                        static_cast<rlim_t>(kb) * 1024 + (2 << 20)};
    if (kb == 0 || ::setrlimit(RLIMIT_AS, &limite) != 0) ::_exit(3);
    try {
      auto r = ejecutar_programa("cuelga", {}, o);
      ::_exit(!r.ok() && r.fallo() == Fallo::mensaje("El programa cuelga no terminó en 200 ms y se detuvo.")
                  ? 0
                  : 2);
    } catch (...) {
      ::_exit(4);
    }
  }
  int estado = 0;
  ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
  ASSERT_TRUE(WIFEXITED(estado)) << "señal " << WTERMSIG(estado);
  EXPECT_EQ(WEXITSTATUS(estado), 0);
}

}  // namespace
}  // namespace vurmo

// Starting an outside program that nobody waits for.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/procesos.h"
#include "soporte/carpeta_temporal.h"
#include "soporte/programa_falso.h"

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using prueba::escribir_programa;
using prueba::leer_archivo;

// Waits up to ten seconds for `archivo` to exist.
bool aparece(const fs::path& archivo) {
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(archivo)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Waits up to ten seconds for `archivo` to be gone.
bool desaparece(const fs::path& archivo) {
  for (int i = 0; i < 1000; ++i) {
    if (!fs::exists(archivo)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class IniciarPrograma : public ::testing::Test {
 protected:
  prueba::CarpetaTemporal dir_;
  fs::path bin_ = dir_ / "bin";
};

TEST_F(IniciarPrograma, VuelveMientrasElProgramaSigueYLoRecoge) {
  // The program records itself, then waits for the test's go-ahead: the call
  // must have returned before it can end.
  const fs::path datos = dir_ / "datos";
  const fs::path seguir = dir_ / "seguir";
  escribir_programa(bin_, "lento",
                    "printf '%s\\n' \"$0\" \"$@\" \"$PWD\" \"$VURMO_MARCA\" > " + (dir_ / "tmp").string() +
                        "; echo $$ > " + (dir_ / "pid").string() + "; mv " + (dir_ / "tmp").string() + " " +
                        datos.string() + "\nn=0; while [ ! -e " + seguir.string() +
                        " ] && [ $n -lt 1000 ]; do sleep 0.01; n=$((n+1)); done");
  ASSERT_EQ(::setenv("VURMO_MARCA", "heredada", 1), 0);
  const std::string peligroso = "$(touch " + (dir_ / "creado").string() + ") *";
  auto r = iniciar_programa("lento", {"una cosa", peligroso}, bin_.string());
  ASSERT_TRUE(r.ok()) << r.fallo();

  ASSERT_TRUE(aparece(datos));
  // Found on the search path; arguments stay text; the environment and the
  // working folder are this process's.
  EXPECT_EQ(leer_archivo(datos), (bin_ / "lento").string() + "\nuna cosa\n" + peligroso + "\n" + fs::current_path().string() + "\nheredada\n");
  EXPECT_FALSE(fs::exists(dir_ / "creado"));
  const long pid = std::stol(leer_archivo(dir_ / "pid"));
  EXPECT_TRUE(fs::exists("/proc/" + std::to_string(pid)));
  prueba::escribir_archivo(seguir, "");
  // Reaped in the background: not even a zombie stays behind.
  EXPECT_TRUE(desaparece("/proc/" + std::to_string(pid)));
  ::unsetenv("VURMO_MARCA");
}

TEST_F(IniciarPrograma, ProgramaQueNoSePuedeIniciar) {
  fs::create_directories(bin_);
  prueba::escribir_archivo(bin_ / "sin_permiso", "#!/bin/sh\n");
  struct Caso {
    const char* programa;
    std::string texto;
  };
  const Caso kCasos[] = {
      {"no_existe", "Error de archivos: No such file or directory (os error 2)"},
      {"sin_permiso", "Error de archivos: Permission denied (os error 13)"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.programa);
    auto r = iniciar_programa(c.programa, {}, bin_.string());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.fallo().tipo(), TipoFallo::Archivos);
    EXPECT_EQ(r.fallo().texto(), c.texto);
  }
}

}  // namespace
}  // namespace vurmo

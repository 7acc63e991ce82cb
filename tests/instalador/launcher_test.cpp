#include "instalador/launcher.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

#include "soporte/carpeta_temporal.h"

extern char** environ;

namespace vurmo {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using prueba::CarpetaTemporal;
using prueba::escribir_archivo;

struct CasoNombre {
  Proceso proceso;
  const char* esperado;
};

TEST(NombreProceso, Tabla) {
  const CasoNombre casos[] = {
      {{"minecraft-launc", {"/opt/minecraft-launcher/minecraft-launcher", "--x"}}, "minecraft-launcher"},
      {{"MinecraftLaunch", {"C:\\Program Files\\Minecraft Launcher\\MinecraftLauncher.exe"}},
       "minecraftlauncher.exe"},
      {{"x", {"Z:\\jdk/bin\\Java.EXE"}}, "java.exe"},
      {{"x", {"java"}}, "java"},
      // Nothing after the last separator, or no arguments: the reported name.
      {{"Minecraft.exe", {"/opt/x/"}}, "minecraft.exe"},
      {{"Minecraft.exe", {"C:\\x\\"}}, "minecraft.exe"},
      {{"kworker/0:1", {}}, "kworker/0:1"},
      {{"JAVA", {""}}, "java"},
      // Lowercasing is ASCII only.
      {{"x", {"/usr/bin/JÁVA"}}, "jÁva"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.esperado);
    EXPECT_EQ(nombre_proceso(c.proceso), c.esperado);
  }
}

// A stand-in for the process file system below a root of our own.
class ProcFalso : public ::testing::Test {
 protected:
  void proceso(int pid, const std::string& comm, const std::string& cmdline) {
    const auto dir = raiz_ / "proc" / std::to_string(pid);
    escribir_archivo(dir / "comm", comm + "\n");
    escribir_archivo(dir / "cmdline", cmdline);
  }
  // What a real system also holds: kernel threads, non-process entries, and
  // a process that ended while being listed.
  void ruido() {
    proceso(2, "kthreadd", "");
    proceso(90, "bash", "-bash\0"s);
    escribir_archivo(raiz_ / "proc/self/comm", "java\n");
    escribir_archivo(raiz_ / "proc/meminfo", "MemTotal: 1 kB\n");
    fs::create_directories(raiz_ / "proc/4242");
  }
  const fs::path& raiz() const { return raiz_.ruta(); }

  CarpetaTemporal raiz_;
};

TEST_F(ProcFalso, LeeNombresYLineasDeOrden) {
  ruido();
  proceso(100, "java", "/usr/bin/java\0-jar\0a b.jar\0"s);
  proceso(101, "raro\xFF", "x\xC3\0\0"s);
  auto lista = procesos_en_marcha(raiz());
  std::sort(lista.begin(), lista.end(),
            [](const Proceso& a, const Proceso& b) { return a.nombre < b.nombre; });
  ASSERT_EQ(lista.size(), 5u);
  EXPECT_EQ(lista[0].nombre, "");  // the process that ended
  EXPECT_TRUE(lista[0].argumentos.empty());
  EXPECT_EQ(lista[1].nombre, "bash");
  EXPECT_EQ(lista[1].argumentos, std::vector<std::string>{"-bash"});
  EXPECT_EQ(lista[2].nombre, "java");
  EXPECT_EQ(lista[2].argumentos, (std::vector<std::string>{"/usr/bin/java", "-jar", "a b.jar"}));
  EXPECT_EQ(lista[3].nombre, "kthreadd");
  EXPECT_TRUE(lista[3].argumentos.empty());
  // Ill-formed UTF-8 becomes U+FFFD; an empty argument is kept.
  EXPECT_EQ(lista[4].nombre, "raro\xEF\xBF\xBD");
  EXPECT_EQ(lista[4].argumentos, (std::vector<std::string>{"x\xEF\xBF\xBD", ""}));

  EXPECT_TRUE(procesos_en_marcha(raiz() / "no-existe").empty());
  EXPECT_FALSE(launcher_en_marcha(raiz() / "no-existe"));
  EXPECT_FALSE(juego_en_marcha("/x", raiz() / "no-existe"));
}

struct CasoProceso {
  const char* descripcion;
  std::string comm;
  std::string cmdline;
  bool launcher;
  bool juego;
};

TEST_F(ProcFalso, TablaDeLauncherYJuego) {
  const fs::path carpeta = "/home/ana/.minecraft/vurmosync/survival-ñ";
  const CasoProceso casos[] = {
      {"launcher con capa de compatibilidad de Windows", "MinecraftLaunch",
       "C:\\Program Files\\Minecraft Launcher\\MinecraftLauncher.exe\0--workDir\0Z:\\home\0"s, true, false},
      {"launcher nativo", "minecraft-launc", "/opt/minecraft-launcher/minecraft-launcher\0"s, true, false},
      {"launcher de la tienda", "Minecraft.Windo", "C:\\XboxGames\\Minecraft.Windows.exe\0"s, true, false},
      {"launcher por el nombre informado", "Minecraft.exe", "/opt/x/\0"s, true, false},
      {"launcher sin línea de orden", "minecraft.exe", "", true, false},
      {"nombre parecido al launcher", "minecraft-launc", "/usr/bin/minecraft-launcher-helper\0"s, false,
       false},
      {"java con la carpeta", "java",
       "/usr/lib/jvm/bin/java\0-Xmx2G\0--gameDir\0/home/ana/.minecraft/vurmosync/survival-ñ\0"s, false, true},
      {"java con la carpeta en otras mayúsculas ASCII", "java",
       "/usr/lib/jvm/bin/java\0-Dx=/HOME/Ana/.MINECRAFT/VurmoSync/SURVIVAL-ñ/mods\0"s, false, true},
      {"mayúscula no ASCII no coincide", "java",
       "/usr/lib/jvm/bin/java\0/home/ana/.minecraft/vurmosync/survival-Ñ\0"s, false, false},
      {"javaw.exe por capa de compatibilidad", "javaw.exe",
       "C:\\Java\\bin\\javaw.exe\0--gameDir=/home/ana/.minecraft/vurmosync/survival-ñ\0"s, false, true},
      {"JAVA.EXE en mayúsculas", "x", "Z:\\JDK\\BIN\\JAVA.EXE\0/home/ana/.minecraft/vurmosync/survival-ñ\0"s,
       false, true},
      {"java21 no es el juego", "java21", "/opt/jdk/bin/java21\0/home/ana/.minecraft/vurmosync/survival-ñ\0"s,
       false, false},
      {"otro programa con la carpeta", "bash", "/bin/bash\0/home/ana/.minecraft/vurmosync/survival-ñ\0"s,
       false, false},
      {"java sin la carpeta", "java", "/usr/bin/java\0/home/ana/.minecraft/vurmosync/creativo\0"s, false,
       false},
      {"carpeta partida en dos argumentos", "java",
       "/usr/bin/java\0/home/ana/.minecraft/vurmosync/\0survival-ñ\0"s, false, false},
      // A substring test: a folder that extends this one counts too.
      {"carpeta que empieza igual", "java", "/usr/bin/java\0/home/ana/.minecraft/vurmosync/survival-ñ2\0"s,
       false, true},
      {"bytes no UTF-8 junto a la carpeta", "java",
       "/usr/bin/java\0\xFF/home/ana/.minecraft/vurmosync/survival-ñ\xFE\0"s, false, true},
      {"java solo por el nombre informado", "java", "/usr/bin/\0/home/ana/.minecraft/vurmosync/survival-ñ\0"s,
       false, true},
  };
  int pid = 1000;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.descripcion);
    fs::remove_all(raiz() / "proc");
    ruido();
    proceso(++pid, c.comm, c.cmdline);
    EXPECT_EQ(launcher_en_marcha(raiz()), c.launcher);
    EXPECT_EQ(juego_en_marcha(carpeta, raiz()), c.juego);
  }
}

// The real process file system: a program started as ".../java" with an
// argument holding the game folder counts as the game.
TEST(ProcesosReales, JavaConLaCarpetaDelJuego) {
  CarpetaTemporal tmp;
  const fs::path carpeta = tmp / "mc/vurmosync/prueba-real";
  EXPECT_FALSE(juego_en_marcha(carpeta));

  // The shell says "listo" once it runs (the kernel lets posix_spawn return
  // before the new command line is in place), then waits on a pipe that the
  // test holds open, so it runs until the test lets it go.
  int entrada[2], salida[2];
  ASSERT_EQ(pipe(entrada), 0);
  ASSERT_EQ(pipe(salida), 0);
  posix_spawn_file_actions_t acciones;
  posix_spawn_file_actions_init(&acciones);
  posix_spawn_file_actions_adddup2(&acciones, entrada[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&acciones, salida[1], STDOUT_FILENO);
  for (int fd : {entrada[0], entrada[1], salida[0], salida[1]})
    posix_spawn_file_actions_addclose(&acciones, fd);
  const std::string programa = (tmp / "jdk/bin/java").string();
  const std::string argumento = "--gameDir=" + carpeta.string();
  std::vector<char*> argv = {const_cast<char*>(programa.c_str()),         const_cast<char*>("-c"),
                             const_cast<char*>("echo listo; read linea"), const_cast<char*>("java"),
                             const_cast<char*>(argumento.c_str()),        nullptr};
  pid_t hijo = 0;
  const int r = posix_spawn(&hijo, "/bin/sh", &acciones, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&acciones);
  close(entrada[0]);
  close(salida[1]);
  ASSERT_EQ(r, 0);
  char listo[6] = {};
  EXPECT_EQ(read(salida[0], listo, sizeof listo), 6);
  close(salida[0]);

  EXPECT_TRUE(juego_en_marcha(carpeta));
  std::string mayusculas = carpeta.string();
  std::transform(mayusculas.begin(), mayusculas.end(), mayusculas.begin(),
                 [](char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; });
  EXPECT_TRUE(juego_en_marcha(mayusculas));
  EXPECT_FALSE(juego_en_marcha(tmp / "mc/vurmosync/otra"));

  close(entrada[1]);
  int estado = 0;
  ASSERT_EQ(waitpid(hijo, &estado, 0), hijo);
  EXPECT_FALSE(juego_en_marcha(carpeta));
}

// Processes that end and are reaped while the checks read them, as during a
// build: a read of /proc/<pid>/comm or cmdline then fails (ESRCH). The
// checks still answer, every time, and a process gone that way is no game.
TEST(ProcesosReales, ProcesosQueTerminanMientrasSeLeen) {
  CarpetaTemporal tmp;
  const fs::path carpeta = tmp / "mc/vurmosync/efimeros";
  std::atomic<bool> parar{false};
  const auto lanzar = [&parar] {
    char programa[] = "/bin/true";
    char* argv[] = {programa, nullptr};
    while (!parar.load()) {
      pid_t hijo = 0;
      if (posix_spawn(&hijo, "/bin/true", nullptr, nullptr, argv, environ) == 0) waitpid(hijo, nullptr, 0);
    }
  };
  std::thread a(lanzar), b(lanzar);
  int excepciones = 0;
  std::string primera;
  for (int i = 0; i < 3000; ++i) {
    try {
      EXPECT_FALSE(juego_en_marcha(carpeta));
      (void)launcher_en_marcha();  // the machine's own launcher may run
    } catch (const std::exception& e) {
      if (excepciones++ == 0) primera = e.what();
    }
  }
  parar = true;
  a.join();
  b.join();
  EXPECT_EQ(excepciones, 0) << "de 6000 llamadas; la primera: " << primera;
}

}  // namespace
}  // namespace vurmo

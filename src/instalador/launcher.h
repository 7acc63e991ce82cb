// Whether the official Minecraft launcher, or the game with a given game
// folder, is running right now.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vurmo {

// A running process as the checks see it. Both fields are UTF-8, with every
// ill-formed sequence replaced by U+FFFD.
struct Proceso {
  std::string nombre;                   // the name the system reports (may be shortened)
  std::vector<std::string> argumentos;  // the command line, the program path first
};

// The lowercased (ASCII only) short name: the first argument after its last
// "/" or "\", or the reported name when that gives nothing.
std::string nombre_proceso(const Proceso& proceso);

// A fresh list of the processes under <raiz>/proc; production passes "/". A
// process whose details cannot be read is listed with what could be read.
std::vector<Proceso> procesos_en_marcha(const std::filesystem::path& raiz);

// True when a process's short name is one of the launcher's:
// "minecraftlauncher.exe", "minecraft.exe", "minecraft.windows.exe",
// "minecraft-launcher". Never fails.
bool launcher_en_marcha();
bool launcher_en_marcha(const std::filesystem::path& raiz);

// True when a Java runtime ("javaw.exe", "java.exe", "java") runs with one
// argument that contains the game folder's path, ASCII case ignored.
// Never fails.
bool juego_en_marcha(const std::filesystem::path& carpeta_juego);
bool juego_en_marcha(const std::filesystem::path& carpeta_juego, const std::filesystem::path& raiz);

}  // namespace vurmo

// Runs a fuzz target without libFuzzer: every file in the folders and files
// named on the command line (folders walked in depth, in name order) goes
// once through LLVMFuzzerTestOneInput. Missing paths are skipped, so a target
// without saved failures needs no empty folder. A crash or a broken property
// aborts the run, and the input's name is the last line printed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<fs::path> entradas;
  for (int i = 1; i < argc; ++i) {
    const fs::path ruta(argv[i]);
    std::error_code ec;
    if (fs::is_directory(ruta, ec)) {
      for (const auto& e : fs::recursive_directory_iterator(ruta))
        if (e.is_regular_file()) entradas.push_back(e.path());
    } else if (fs::is_regular_file(ruta, ec)) {
      entradas.push_back(ruta);
    }
  }
  std::sort(entradas.begin(), entradas.end());
  for (const fs::path& ruta : entradas) {
    std::printf("%s\n", ruta.c_str());
    std::fflush(stdout);
    std::ifstream f(ruta, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("%zu inputs replayed\n", entradas.size());
  return entradas.empty() ? 1 : 0;
}

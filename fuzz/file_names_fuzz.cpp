// The file-name service over a project folder with links that stay inside, lead out, dangle and loop:
// a name is refused with failure 52, or it resolves to a path that, with every link followed, lies inside
// the project folder.
#include <filesystem>
#include <string>

#include "fuzz/Scratch.h"
#include "host/real/ProjectFileNames.h"

using namespace tolvaric;
namespace fs = std::filesystem;

namespace {

const fs::path& Project() {
  static const fs::path root = [] {
    fs::path outside = fs::path(fuzz::Scratch()) / "outside";
    fs::path p = fs::path(fuzz::Scratch()) / "project";
    fuzz::WriteFile((outside / "secret.txt").string(), "x");
    fuzz::WriteFile((p / "Parameter/Program.ini").string(), "[Project]\n");
    fuzz::WriteFile((p / "Standard/OK.wmf").string(), "x");
    fuzz::WriteFile((p / "gleich/Datei.txt").string(), "1");
    fuzz::WriteFile((p / "gleich/datei.txt").string(), "2");
    fs::create_directory_symlink(outside, p / "aus");
    fs::create_directory_symlink("Parameter", p / "innen");
    fs::create_symlink("../../outside/secret.txt", p / "Parameter" / "hinaus");
    fs::create_symlink("../Standard", p / "Parameter" / "hinueber");
    fs::create_symlink("../../tot", p / "Parameter" / "tot");
    fs::create_symlink("schleife2", p / "schleife1");
    fs::create_symlink("schleife1", p / "schleife2");
    fs::create_symlink("/", p / "wurzel");
    return fs::canonical(p);
  }();
  return root;
}

bool Inside(const fs::path& path, const fs::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static host::real::ProjectFileNames names(Project().string());
  std::string name(reinterpret_cast<const char*>(data), size);
  std::string path;
  try {
    path = names.Resolve(name);
  } catch (const Fehler& f) {
    if (f.Nummer != 52) fuzz::Broken("a refusal that is not failure 52: " + std::to_string(f.Nummer));
    return 0;
  }
  // Independently of the service: what the path names once every link of it is followed.
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  if (ec) {
    // A loop or an unreadable link: then at least the text of the path must stay inside.
    if (!Inside(fs::path(path).lexically_normal(), Project()))
      fuzz::Broken("'" + name + "' left the project");
    return 0;
  }
  if (!Inside(real, Project()))
    fuzz::Broken("'" + name + "' resolved to " + real.string() + ", outside the project");
  return 0;
}

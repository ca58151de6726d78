/*
 * Turns a relative Windows-style name into a path below one project folder, or throws. The
 * constructor fixes the root as a canonical path. Resolve then refuses bad forms, splits the name,
 * matches its components one after another against the disk, and finally follows the links of the
 * result to check that it ends inside the root. That last comparison relies on both paths being
 * free of links.
 */
#include "host/real/ProjectFileNames.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <optional>
#include <vector>

#include "support/Umwandlung.h"

namespace tolvaric::host::real {
namespace fs = std::filesystem;
namespace {

constexpr const char* kQuelle = "ProjectFileNames";
// Bounds the links followed in one walk, so a loop ends with a failure at the 41st link instead of
// running forever.
constexpr int kMaxLinks = 40;

Fehler Falsch(const std::string& name, const std::string& warum) {
  return Fehler(fehlernummer::DateinameFalsch, "Bad file name or number: '" + name + "' " + warum, kQuelle);
}

// The entry of `ordner` that `teil` names: the exact spelling first, else any spelling of other case.
std::optional<std::string> Eintrag(const fs::path& ordner, const std::string& teil) {
  std::error_code ec;
  // symlink_status looks at the entry itself, so a dangling link counts as present.
  if (fs::exists(fs::symlink_status(ordner / teil, ec))) return teil;
  if (!fs::is_directory(ordner, ec)) return std::nullopt;
  std::string gesucht = GrossText(teil);
  std::vector<std::string> treffer;
  for (fs::directory_iterator it(ordner, ec), ende; !ec && it != ende; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (GrossText(name) == gesucht) treffer.push_back(name);
  }
  if (treffer.empty()) return std::nullopt;
  // Directory order is unspecified, and taking the smallest name makes the choice repeatable:
  // DATEI.TXT gives Datei.txt rather than datei.txt, as D sorts before d.
  return *std::min_element(treffer.begin(), treffer.end());
}

// The path with every symbolic link followed, also dangling ones, and ".." applied afterwards (like
// realpath, but a missing tail stays as it is).
fs::path Verfolgt(const fs::path& pfad, const std::string& name) {
  std::deque<std::string> teile;
  for (const auto& t : pfad.relative_path()) teile.push_back(t.string());
  fs::path ergebnis = "/";
  int links = 0;
  while (!teile.empty()) {
    std::string t = std::move(teile.front());
    teile.pop_front();
    if (t.empty() || t == ".") continue;
    if (t == "..") {
      // ergebnis holds no links at this point, so its parent is the real one. The parent of "/" is
      // "/" again.
      ergebnis = ergebnis.parent_path();
      continue;
    }
    fs::path naechster = ergebnis / t;
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(naechster, ec))) {
      ergebnis = std::move(naechster);
      continue;
    }
    if (++links > kMaxLinks) throw Falsch(name, "runs through too many symbolic links");
    fs::path ziel = fs::read_symlink(naechster, ec);
    if (ec) throw Falsch(name, "runs through an unreadable symbolic link");
    std::vector<std::string> neu;
    for (const auto& z : ziel.relative_path()) neu.push_back(z.string());
    // The target's components go in front of those still waiting. A relative target continues from
    // the folder that holds the link: Parameter/tot pointing to ../../tot ends beside the project
    // folder.
    teile.insert(teile.begin(), neu.begin(), neu.end());
    if (ziel.is_absolute()) ergebnis = "/";
  }
  return ergebnis;
}

bool Innerhalb(const fs::path& pfad, const fs::path& ordner) {
  // Compares whole components, so /p/ab is not inside /p/a, while the folder itself counts as
  // inside.
  auto [o, p] = std::mismatch(ordner.begin(), ordner.end(), pfad.begin(), pfad.end());
  return o == ordner.end();
}

}  // namespace

ProjectFileNames::ProjectFileNames(const std::string& project_folder) {
  std::error_code ec;
  root_ = fs::canonical(fs::absolute(project_folder, ec), ec);
  if (ec || !fs::is_directory(root_, ec))
    throw Fehler(fehlernummer::PfadNichtGefunden, "Path not found: project folder '" + project_folder + "'",
                 kQuelle);
}

std::string ProjectFileNames::Resolve(const std::string& relative_name) {
  const std::string& name = relative_name;
  if (name.empty()) throw Falsch(name, "is empty");
  if (name.find('\0') != std::string::npos) throw Falsch(name, "contains a NUL character");
  if (name[0] == '\\' || name[0] == '/')
    throw Falsch(name, "is absolute, not relative to the project folder");
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    throw Falsch(name, "names a drive, not a file of the project folder");

  std::vector<std::string> teile;
  size_t anfang = 0;
  while (anfang <= name.size()) {
    size_t ende = name.find_first_of("\\/", anfang);
    if (ende == std::string::npos) ende = name.size();
    std::string teil = name.substr(anfang, ende - anfang);
    // Only a whole component is refused: Program..ini passes, while a\..\b fails although it would
    // stay inside.
    if (teil == "..") throw Falsch(name, "leaves the project folder");
    if (!teil.empty() && teil != ".") teile.push_back(std::move(teil));
    anfang = ende + 1;
  }
  if (teile.empty()) throw Falsch(name, "names no file of the project folder");

  fs::path pfad = root_;
  bool vorhanden = true;
  for (const std::string& teil : teile) {
    std::optional<std::string> eintrag;
    if (vorhanden) eintrag = Eintrag(pfad, teil);
    vorhanden = eintrag.has_value();
    pfad /= vorhanden ? *eintrag : teil;
  }
  if (!Innerhalb(Verfolgt(pfad, name), root_)) throw Falsch(name, "leads outside the project folder");
  return pfad.string();
}

}  // namespace tolvaric::host::real

/*
 * Turns a relative name into a path below the project folder, matching each component to an
 * existing entry without regard to letter case. Resolve refuses bad forms first, walks the
 * components next, and finally checks where symbolic links lead.
 */
#include "runtime/ProjectFileNames.h"

#include <cctype>
#include <filesystem>

namespace tolvaric::runtime {
namespace fs = std::filesystem;
namespace {

Fehler Refused() { return Fehler::Standard(fehlernummer::DateinameFalsch, "FileNameService"); }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Compares whole components, so "/p/line2" is not inside "/p/line" although the text begins alike;
// the root itself counts as inside.
bool Inside(const fs::path& path, const fs::path& root) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p)
    if (p == path.end() || *p != *r) return false;
  return true;
}

}  // namespace

ProjectFileNames::ProjectFileNames(const std::string& root) : root_(fs::canonical(root).string()) {}

std::string ProjectFileNames::Resolve(const std::string& relative_name) {
  if (relative_name.empty() || relative_name[0] == '\\' || relative_name[0] == '/') throw Refused();
  if (relative_name.size() >= 2 && relative_name[1] == ':') throw Refused();  // drive letter
  if (relative_name.find('\0') != std::string::npos) throw Refused();
  fs::path current(root_);
  // Once a component has no match, the rest is appended as written, so the name of a file yet to
  // be created resolves too.
  bool exists = true;
  size_t start = 0;
  while (start <= relative_name.size()) {
    size_t end = relative_name.find_first_of("\\/", start);
    if (end == std::string::npos) end = relative_name.size();
    std::string part = relative_name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") throw Refused();
    fs::path next = current / part;
    std::error_code ec;
    // symlink_status does not follow the link, so a dangling link still counts as an existing
    // entry.
    if (exists && !fs::exists(fs::symlink_status(next, ec))) {
      // Take the entry that differs only in letter case; several such entries: the first in name order.
      std::string found;
      for (const auto& entry : fs::directory_iterator(current, ec)) {
        std::string name = entry.path().filename().string();
        if (SameIgnoringCase(name, part) && (found.empty() || name < found)) found = name;
      }
      if (!found.empty())
        next = current / found;
      else
        exists = false;
    }
    current = next;
  }
  std::error_code ec;
  // Links are resolved only for this check; the caller gets the path by its unresolved name.
  fs::path real = fs::weakly_canonical(current, ec);
  if (ec || !Inside(real, fs::path(root_))) throw Refused();
  return current.string();
}

}  // namespace tolvaric::runtime

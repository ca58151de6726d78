#pragma once
// A fresh folder under the test temp dir, removed with the object; files are written as raw bytes.
#include <filesystem>
#include <string>

namespace tolvaric::testing {

class TempOrdner {
 public:
  TempOrdner();
  ~TempOrdner();
  TempOrdner(const TempOrdner&) = delete;
  TempOrdner& operator=(const TempOrdner&) = delete;

  const std::filesystem::path& pfad() const { return pfad_; }
  std::string str() const { return pfad_.string(); }
  // Writes `bytes` to the relative path (folders are created); returns the full path.
  std::string Schreibe(const std::string& relativ, const std::string& bytes) const;

 private:
  std::filesystem::path pfad_;
};

}  // namespace tolvaric::testing

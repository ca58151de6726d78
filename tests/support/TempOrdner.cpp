/*
 * Creates a uniquely named folder, writes test files below it and deletes the whole tree on
 * destruction.
 */
#include "tests/support/TempOrdner.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace tolvaric::testing {

TempOrdner::TempOrdner() {
  std::string muster = (std::filesystem::path(::testing::TempDir()) / "tolvaric-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable copy with a terminating zero.
  std::vector<char> puffer(muster.begin(), muster.end());
  puffer.push_back('\0');
  if (mkdtemp(puffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + muster);
  // Resolves symbolic links, so paths built from pfad_ are absolute and canonical.
  pfad_ = std::filesystem::canonical(puffer.data());
}

TempOrdner::~TempOrdner() {
  // With an error code, a failed removal is ignored instead of throwing from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(pfad_, ec);
}

std::string TempOrdner::Schreibe(const std::string& relativ, const std::string& bytes) const {
  std::filesystem::path ziel = pfad_ / relativ;
  std::filesystem::create_directories(ziel.parent_path());
  std::ofstream aus(ziel, std::ios::binary);
  aus.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!aus) throw std::runtime_error("cannot write " + ziel.string());
  return ziel.string();
}

}  // namespace tolvaric::testing

// A fuzz target without libFuzzer: runs it once over the inputs named (files, and the files of folders in
// name order), each in a buffer of its exact size so that the sanitizers see a read past its end. The
// sanitizer build's per-commit check over the corpora; exploring for new inputs is libFuzzer's.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  size_t runs = 0;
  for (int i = 1; i < argc; ++i) {
    fs::path named(argv[i]);
    std::error_code ec;
    std::vector<fs::path> files;
    if (fs::is_directory(named, ec)) {
      for (const auto& entry : fs::directory_iterator(named, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
    } else if (fs::is_regular_file(named, ec)) {
      files.push_back(named);
    } else {
      std::cerr << "replay: " << named << " is no file or folder\n";
      return 2;
    }
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (in.bad()) {
        std::cerr << "replay: cannot read " << file << "\n";
        return 2;
      }
      std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
      std::memcpy(exact.get(), bytes.data(), bytes.size());
      LLVMFuzzerTestOneInput(exact.get(), bytes.size());
      ++runs;
    }
  }
  std::cout << "replayed " << runs << " inputs\n";
  return runs > 0 ? 0 : 2;  // no input at all: a corpus went missing
}

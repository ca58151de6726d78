// One language's texts file: a TextsError naming the file, or texts that every key finds again.
#include <string>

#include "runtime/Texts.h"

using namespace tolvaric::runtime;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  Texts texts;
  try {
    texts.Parse("de", text, "Texts/de.txt");
  } catch (const TextsError& e) {
    if (std::string(e.what()).rfind("Texts/de.txt:", 0) != 0) __builtin_trap();
    if (!texts.Languages().empty()) __builtin_trap();  // nothing of a broken file is kept
    return 0;
  }
  if (texts.Current() != "de") __builtin_trap();
  // Every text shown is UTF-8, also for keys the file never had.
  for (const std::string& key :
       {std::string("@Tolvaric.0"), text.substr(0, 40), std::string("@") + text.substr(0, 40)})
    if (!IsUtf8(texts.Show(key)) && IsUtf8(key)) __builtin_trap();
  return 0;
}

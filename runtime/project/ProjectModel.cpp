/*
 * Works out which items a page shows from the channel masks, and builds the text keys, picture
 * names and pixel sizes that belong to them. The functions keep no state: the same arguments give
 * the same answer, except for ComponentName, which asks for the component's own file. The sizes
 * all go through FactorsOf, so screen, key slots and key pictures scale together.
 */
#include "runtime/project/ProjectModel.h"

#include <cmath>
#include <filesystem>

#include "support/Dateien.h"

namespace tolvaric::runtime::project {
namespace {

// The mask is widened with its sign, so -1 has every bit set, bit 15 included.
bool Bit(int16_t mask, int b) {
  int word = mask;
  return (word & (1 << b)) == (1 << b);
}

struct Factors {
  double x, y;
};
// Factors against 1280 x 1024: 800 / 1280 = 0.625 and 600 / 1024 = 0.5859375. Any other width
// scales only across and keeps the full height.
Factors FactorsOf(int w) {
  if (w == 800) return {0.625, 0.5859375};
  if (w == 1024) return {0.8, 0.75};
  return {w / 1280.0, 1.0};
}

}  // namespace

// A failed lookup and an empty name both fall back to the fixed name, so callers get a usable one.
std::string ComponentName() {
  try {
    std::string stem = std::filesystem::path(EigeneKomponentenDatei()).stem().string();
    if (!stem.empty()) return stem;
  } catch (...) {
  }
  return "Tolvaric";
}

// The page must be 1 to 4, because the element index is not checked: page 5 would reach element 8
// of arrays that hold 0 to 7. Pages 3 and 4 repeat the numbering of 1 and 2, raised by 300.
PageItems ItemsOfPage(const Masks& masks, int page) {
  PageItems items;
  int o = page <= 2 ? 0 : 300;
  int g = page <= 2 ? page : page - 2;
  for (int c = 1; c <= 2; ++c) {
    size_t element = static_cast<size_t>(2 * (page - 1) + c - 1);
    for (int i = 1; i <= 8; ++i)
      if (Bit(masks.switches[element], i - 1)) {
        int k = 8 * (c - 1) + i;
        items.switches[k] = 200 + o + 16 * (g - 1) + k;
      }
    for (int i = 1; i <= 16; ++i) {
      int v = 16 * (c - 1) + i;
      bool in = Bit(masks.inputs[element], i - 1), out = Bit(masks.outputs[element], i - 1);
      if (in && out)
        items.conflicts.push_back("slot " + std::to_string(v) +
                                  " is set in both the Input and the Output mask (it becomes an output)");
      if (out)
        items.outputs[v] = 100 + o + 32 * (g - 1) + v;
      else if (in)
        items.inputs[v] = o + 32 * (g - 1) + v;
    }
  }
  // Slots under a switch stay in the maps and are only reported. This runs after both columns, so
  // these conflicts follow the mask conflicts.
  for (const auto& [k, number] : items.switches)
    for (int v : {2 * k - 1, 2 * k})
      if (items.inputs.count(v) || items.outputs.count(v))
        items.conflicts.push_back("slot " + std::to_string(v) + " shares its place with the shown switch " +
                                  std::to_string(k) + " (the slot is neither read nor shown)");
  return items;
}

std::string TitleKey(const std::string& ocx, bool four_pages, int page) {
  return ocx + "." + (four_pages ? std::to_string(page) : std::string("0"));
}

std::string LabelKey(const std::string& ocx, const std::string& machine, int number) {
  return ocx + "." + machine + "." + std::to_string(number);
}

// Machine 2 gives "1201" to "1211".
std::vector<std::string> FooterTextKeys(int machine) {
  std::vector<std::string> keys;
  for (int k = 1; k <= 11; ++k) keys.push_back(std::to_string(1000 + 100 * machine + k));
  return keys;
}

std::string BackgroundPicture(const std::string& ocx, int w) {
  return ocx + "\\" + ocx + "_" + std::to_string(w) + ".bmp";
}
std::string EmptyKeyPicture(int w) {
  return "Standard\\empty_" + std::to_string(w) + ".gif";
}
std::string PageUpPicture(int w) {
  return "standard\\F_PageUp_" + std::to_string(w) + ".gif";
}
std::string PageDownPicture(int w) {
  return "standard\\F_PageDown_" + std::to_string(w) + ".gif";
}
std::string ExitPicture(int w) {
  return "Standard\\F_Exit_" + std::to_string(w) + ".gif";
}
std::string EnginePicture(int w) {
  return "Standard\\F_engine_" + std::to_string(w) + ".gif";
}
std::string MachineSymbolPicture(const std::string& machine, int w) {
  return "Standard\\Machinesymbol_" + machine + "_" + std::to_string(w) + ".gif";
}
std::string LevelPicture(const std::string& stem, int level, int w) {
  return stem + std::to_string(level) + "_" + std::to_string(w) + ".gif";
}

Size ScreenSize(int w) {
  Factors f = FactorsOf(w);
  return {w, static_cast<int>(std::lround(15360 * f.y / 15))};
}

// Fractions are cut off so the slot is never overstated: 800 / 11 = 72.7 gives 72.
Size KeySlot(int w) {
  Factors f = FactorsOf(w);
  return {static_cast<int>(19200 * f.x / 15 / 11), static_cast<int>(1620 * f.y / 15)};
}

Size KeyPictureSize(int w) {
  Factors f = FactorsOf(w);
  return {static_cast<int>(std::lround(100 * f.x)), static_cast<int>(std::lround(80 * f.y))};
}

// Both limits are kept as they are, and so is a width between them such as 900.
int WidthInUse(int aufloesung) {
  return aufloesung > 1280 || aufloesung < 800 ? 1280 : aufloesung;
}

}  // namespace tolvaric::runtime::project

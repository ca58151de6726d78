#pragma once
// What the control reads from a project folder, worked out by the control's own rules, so that the
// project skeleton (tolvaric-runtime init) writes and the project check (tolvaric-runtime check) expects
// exactly the same masks, text keys, picture names and definition keys. docs/integrating.md explains
// them for the integrator.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tolvaric::runtime::project {

// The screen widths the control is drawn for, and its password levels 0..5.
inline constexpr int kWidths[] = {800, 1024, 1280};
inline constexpr int kLevels = 6;

// The component name: the base name of the component file (Tolvaric.so), the folder and base name of
// the machine INI, the background and the definition database, and the first part of the text keys.
std::string ComponentName();

// The channel masks of one machine, entries Switch<n>, Input<n>, Output<n> of [Tolvaric<machine>] in
// Parameter\Program.ini; element n - 1 belongs to entry n. A missing entry reads as -1 (every bit set).
struct Masks {
  std::array<int16_t, 8> switches{}, inputs{}, outputs{};
};

// What one page shows, each item with the number of its label's text key.
struct PageItems {
  std::map<int, int> switches;         // switch k (1..16) -> 200 + o + 16(g - 1) + k
  std::map<int, int> inputs;           // value slot v (1..32) -> o + 32(g - 1) + v
  std::map<int, int> outputs;          // value slot v -> 100 + o + 32(g - 1) + v
  std::vector<std::string> conflicts;  // a slot in both masks, a slot under a shown switch
};
// Page p (1..4) as the control builds it: column c uses elements 2(p - 1) + c of the masks; switch
// mask bits 0..7 show switches 8(c - 1) + 1.., input and output mask bits 0..15 the slots 16(c - 1) + 1..;
// the output mask wins over the input mask. Switch k covers slots 2k - 1 and 2k.
PageItems ItemsOfPage(const Masks& masks, int page);

// Text keys as the texts files write them (without the control's leading "@").
std::string TitleKey(const std::string& ocx, bool four_pages, int page);  // "Tolvaric.0" or "Tolvaric.<p>"
std::string LabelKey(const std::string& ocx, const std::string& machine, int number);
// Footer key text numbers of machine number m: 1000 + 100 m + k for the keys k = 1..11.
std::vector<std::string> FooterTextKeys(int machine);
// Keys the control asks for whatever the layout: OK/ESC armed (10000), entry not permitted, and the
// two captions of the definition input.
inline constexpr const char* kFixedTextKeys[] = {"10000", "Standard.15000", "param_l1", "param_l2"};

// Picture names the control builds (relative, Windows style) for the resolution text w.
std::string BackgroundPicture(const std::string& ocx, int w);         // <ocx>\<ocx>_<w>.bmp
std::string EmptyKeyPicture(int w);                                   // Standard\empty_<w>.gif
std::string PageUpPicture(int w);                                     // standard\F_PageUp_<w>.gif
std::string PageDownPicture(int w);                                   // standard\F_PageDown_<w>.gif
std::string ExitPicture(int w);                                       // Standard\F_Exit_<w>.gif
std::string EnginePicture(int w);                                     // Standard\F_engine_<w>.gif
std::string MachineSymbolPicture(const std::string& machine, int w);  // Standard\Machinesymbol_<T>_<w>.gif
std::string LevelPicture(const std::string& stem, int level, int w);  // <F3 stem><level>_<w>.gif
inline constexpr const char* kOkPicture = "Standard\\OK.wmf";
inline constexpr const char* kEscPicture = "Standard\\ESC.wmf";

struct Size {
  int width = 0, height = 0;
};
// The control's surface at a width (and so the exact size of its background): 800 x 600, 1024 x 768,
// 1280 x 1024.
Size ScreenSize(int w);
// The room of one of the eleven footer keys: a key picture must not be larger.
Size KeySlot(int w);
// The size of the placeholder key pictures init draws (100 x 80 at 1280, scaled like the screen).
Size KeyPictureSize(int w);

// The width the control works with for a value of parameter<.aufloesung>: below 800 or above 1280 it
// takes 1280.
int WidthInUse(int aufloesung);

}  // namespace tolvaric::runtime::project

// The control itself over the built sample project, with the project's real files behind the file-name
// service: every machine at every screen width shows its four pages without one error report or message
// box, every shown label and title has a text in every language, every footer picture it names loads,
// every shown input has its definition and its first value, and an entry written with OK reaches the
// controller.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "control/Tolvaric.h"
#include "host/memory/MemoryHost.h"
#include "host/real/Pictures.h"
#include "host/real/ProjectFileNames.h"
#include "pages/VorgabeNamen.h"

namespace tolvaric {
namespace {

namespace fs = std::filesystem;
using host::memory::MemoryHost;

// Compiled-in folder of the built sample project. The settings, texts and pictures are looked up
// from here, and SetUp stops a test when it is not a directory.
const fs::path kProject = TOLVARIC_SAMPLE_PROJECT;

// A sectioned key=value file: Runtime.ini and the texts ("#" lines and blank lines skipped).
using Sections = std::map<std::string, std::map<std::string, std::string>>;
// Entries before the first bracketed section line land in the section named "", which is where
// SetUp picks up the texts. Nothing is trimmed, a repeated key keeps its last value, and a file
// that cannot be opened fails the test but still yields an empty map.
Sections ReadKeyValues(const fs::path& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  Sections s;
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    auto eq = line.find('=');
    // The first '=' separates key and value, so a value may contain further ones; a line without
    // any is dropped.
    if (eq != std::string::npos) s[section][line.substr(0, eq)] = line.substr(eq + 1);
  }
  return s;
}

// An empty text gives no parts and a trailing comma adds none, but an empty field between two
// commas is kept: "a,,b" gives "a", "" and "b".
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
  return parts;
}

// The prefix before the first colon picks the Variant's type: "int16:1280" becomes the 16-bit
// number 1280. An unlisted prefix such as "text" gives the rest as a string. Without a colon, npos
// + 1 wraps to 0, so the value is the whole text.
Variant Typed(const std::string& text) {
  auto colon = text.find(':');
  std::string type = text.substr(0, colon), value = text.substr(colon + 1);
  if (type == "int16") return static_cast<int16_t>(std::stoi(value));
  if (type == "int32") return static_cast<int32_t>(std::stol(value));
  if (type == "double") return std::stod(value);
  if (type == "bool") return value == "true";
  return value;
}

// Fills a block of 64 doubles from the front: "0,5" sets element 1 to 5 and leaves elements 2 to
// 63 at 0. Values past the 64th are ignored; one that is not a number makes std::stod throw.
Variant Block(const std::string& values) {
  std::vector<Variant> block(64, Variant(0.0));
  auto parts = Split(values);
  for (size_t i = 0; i < parts.size() && i < block.size(); ++i) block[i] = std::stod(parts[i]);
  return block;
}

// The in-memory children and variables, with the project's own files: names resolve inside the project
// without regard to letter case, pictures are read and checked from disk.
class SampleHost : public MemoryHost {
 public:
  SampleHost() : names_(kProject.string()) {
    platform.real_files = true;
    platform.component_file = "/opt/tolvaric/Tolvaric.so";
  }
  host::FileNameService& FileNames() override { return names_; }

 private:
  host::real::ProjectFileNames names_;
};

// Loads the project's settings and texts afresh for each test. Its members are public because the
// free function ForEveryPage calls Variables on it.
class SampleLine : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(fs::is_directory(kProject)) << kProject << " is not built";
    settings_ = ReadKeyValues(kProject / "Runtime.ini");
    machines_ = Split(settings_["Runtime"]["Machines"]);
    for (const auto& lang : Split(settings_["Runtime"]["Languages"]))
      texts_[lang] = ReadKeyValues(kProject / "Texts" / (lang + ".txt"))[""];
    // The tests count machines from 1 and index machines_ with machine - 1, so a shorter list
    // would be read past its end. A fatal failure here keeps the test body from running.
    ASSERT_EQ(machines_.size(), 2u);
    ASSERT_EQ(texts_.size(), 2u);
  }

  // The runtime's variables from the settings, and each machine's controller with its first values.
  void Variables(SampleHost& host, int machine, int width) {
    auto& v = host.variables.values;
    for (const auto& [name, value] : settings_["Variables"]) v[name] = Typed(value);
    // Written after the settings' own variables, so the machine and width a test asks for replace
    // those from Runtime.ini.
    v["Ch-1.intern<.aktuelle_maschine>"] = static_cast<int16_t>(machine);
    v["parameter<.aufloesung>"] = static_cast<int16_t>(width);
    for (const auto& m : machines_) {
      auto& initial = settings_["Initial." + m];
      // In page order: words[0] belongs to page 1, words[3] to page 4. A missing entry reads as an
      // empty string, on which std::stol throws.
      const char* words[] = {"schalter1", "schalter2", "schalter21", "schalter22"};
      for (int p = 1; p <= 4; ++p)
        v[SchalterwortName(m, p)] = static_cast<int32_t>(std::stol(initial[words[p - 1]]));
      // Blocks are stored under the names for pages 1 and 3 alone. The page tests look blocks up
      // by the current page, so the names for pages 2 and 4 have to lead to these same blocks.
      v[EingabeblockName(m, 1)] = Block(initial["input"]);
      v[EingabeblockName(m, 3)] = Block(initial["input2"]);
      v[AusgabeblockName(m, 1)] = Block(initial["output"]);
      v[AusgabeblockName(m, 3)] = Block(initial["output2"]);
      v[AenderungsflagName(m)] = int16_t{0};
    }
  }

  void ExpectText(const std::string& key, const std::string& where) {
    // Searching backwards from position 0 is a prefix test. The assertion leaves only this helper,
    // so a key without "@" skips the language lookup while the caller carries on with its next
    // label.
    ASSERT_EQ(key.rfind("@", 0), 0u) << where << ": text key " << key;
    for (const auto& [lang, texts] : texts_)
      EXPECT_TRUE(texts.count(key.substr(1))) << where << ": no " << lang << " text for " << key;
  }

  void ExpectPicture(const std::string& name, const std::string& where) {
    if (name.empty()) return;  // a key without picture
    host::real::ProjectFileNames names(kProject.string());
    // An exception from resolving the name or from loading the file is recorded as a failure, and
    // the remaining keys are still checked.
    EXPECT_NO_THROW(host::real::LoadPictureFile(names.Resolve(name))) << where << ": " << name;
  }

  Sections settings_;
  std::vector<std::string> machines_;
  std::map<std::string, std::map<std::string, std::string>> texts_;
};

// Shows the control for one machine at one width and level, and calls check on each of the four pages.
template <class Check>
void ForEveryPage(SampleLine& t, int machine, int width, int level, Check check) {
  // Fresh for every call, so no variable or module state carries over between combinations, and
  // declared before the control so that they outlive it.
  SampleHost host;
  ModulZustand modul;
  t.Variables(host, machine, width);
  // Startup copies this variable into PasswortStufe, so it must be set before the control is
  // built.
  host.variables.values["Ch-1.intern<.passwort>"] = static_cast<int16_t>(level);
  Tolvaric control(host, modul);
  control.UserControl_Show();
  // Startup sets four pages only when WithMoreTolvaric is true in Program.ini, otherwise two. A
  // failure here returns from the function, so neither the pages nor the reports are checked for
  // this combination.
  ASSERT_EQ(control.SeitenAnzahl, 4);
  for (int page = 1; page <= 4; ++page) {
    // Key 6 moves one page forward. UserControl_Show has already shown page 1, so three clicks
    // reach page 4.
    if (page > 1) control.Fußzeile_TasteClick(6);
    ASSERT_EQ(control.Seite, page);
    check(host, control, page);
  }
  EXPECT_FALSE(host.footer->key(6).enabled) << "page forward on the last page";
  // UserControl_Initialize and UserControl_Show are noexcept and guard their statements one by
  // one, so a failed step does not reach the test as an exception; it is looked for in what the
  // host collected.
  for (const auto& r : host.reports)
    ADD_FAILURE() << "error report " << r.number << " " << r.description << " in " << r.text;
  for (const auto& text : host.platform.messages) ADD_FAILURE() << "message box: " << text;
}

TEST_F(SampleLine, EveryMachineShowsItsFourPagesAtEveryWidth) {
  for (int machine = 1; machine <= 2; ++machine) {
    for (int width : {800, 1024, 1280}) {
      const std::string m = machines_[machine - 1];
      SCOPED_TRACE(m + " at " + std::to_string(width));
      ForEveryPage(*this, machine, width, 5, [&](SampleHost& host, Tolvaric& control, int page) {
        const std::string where = m + " page " + std::to_string(page);
        EXPECT_EQ(control.MaschinenName, m);
        EXPECT_FALSE(host.surface->props.Get("Picture").RohText().empty()) << "no background picture";
        ExpectText(host.title->TextKey(), where + " title");
        int shown = 0;
        for (int i = 1; i <= 32; ++i) {
          if (!host.labels[i]->Visible()) continue;
          ++shown;
          ExpectText(host.labels[i]->TextKey(), where + " label " + std::to_string(i));
        }
        // Hidden labels are skipped above, so without a minimum an empty page would pass.
        EXPECT_GE(shown, 8) << where;
        const auto input = host.variables.values[EingabeblockName(m, page)];
        const auto output = host.variables.values[AusgabeblockName(m, page)];
        for (int r = 21; r <= 52; ++r) {
          auto& box = *host.boxes[r];
          if (!box.Visible()) continue;
          // Boxes 21 to 52 stand for rows 1 to 32, hence r - 20. The frame colour decides whether
          // a box is compared with the input or the output block.
          const auto& block = box.FrameColour() == kRahmenEingabe ? input : output;
          EXPECT_EQ(box.Value().RohDouble(), block.Element(BlockElement(page, r - 20)).RohDouble())
              << where << " box " << r;
        }
        for (int key = 1; key <= 11; ++key)
          ExpectPicture(host.footer->key(key).picture, where + " key " + std::to_string(key));
      });
    }
  }
}

// A row or switch must be open exactly when its definition's Pass is not above the level: with
// Pass 3 it is closed at level 1 and open at levels 3 and 5.
TEST_F(SampleLine, EveryShownRowGetsItsDefinitionAndIsOpenByItsLevel) {
  for (int machine = 1; machine <= 2; ++machine) {
    for (int level : {1, 3, 5}) {
      const std::string m = machines_[machine - 1];
      SCOPED_TRACE(m + " at password level " + std::to_string(level));
      ForEveryPage(*this, machine, 1280, level, [&](SampleHost& host, Tolvaric& control, int page) {
        const std::string where = m + " page " + std::to_string(page);
        const auto input = host.variables.values[EingabeblockName(m, page)];
        for (int r = 21; r <= 52; ++r) {
          auto& box = *host.boxes[r];
          if (!box.Visible() || box.FrameColour() != kRahmenEingabe) continue;
          // Switches and boxes share one array: switch k is at k - 1 (0 to 15), box r at r - 1 (20
          // to 51).
          const auto& def = control.Vorgaben[r - 1];
          const std::string row = where + " input box " + std::to_string(r);
          EXPECT_EQ(def.var_name, DefinitionEingabeName(m, page)) << row << ": no definition";
          EXPECT_EQ(def.offset_or_bitno, BlockElement(page, r - 20)) << row;
          EXPECT_FALSE(box.LowerLimit().empty()) << row;
          EXPECT_EQ(box.Enabled(), def.Pass <= level) << row << " with Pass " << def.Pass;
          const double first = input.Element(BlockElement(page, r - 20)).RohDouble();
          EXPECT_GE(first, def.Min) << row;
          EXPECT_LE(first, def.Max) << row;
        }
        for (int k = 1; k <= 16; ++k) {
          if (!host.switches[k]->Visible()) continue;
          const auto& def = control.Vorgaben[k - 1];
          EXPECT_EQ(def.var_name, DefinitionSchalterName(m, page)) << where << " switch " << k << ": no definition";
          // For a switch this field is a bit number, so switch 1 expects 0 and switch 16 expects
          // 15; for an input box it is the element within the block.
          EXPECT_EQ(def.offset_or_bitno, k - 1) << where << " switch " << k;
          EXPECT_EQ(host.switches[k]->SwitchEnabled(), def.Pass <= level) << where << " switch " << k;
        }
      });
    }
  }
}

TEST_F(SampleLine, AnEntryWrittenWithOkReachesTheController) {
  SampleHost host;
  ModulZustand modul;
  Variables(host, 1, 1280);
  Tolvaric control(host, modul);
  control.UserControl_Show();
  const std::string m = machines_[0];
  // Taken before the edit, so the loop at the end can show that the write left the other 63
  // elements unchanged.
  const auto before = host.variables.values[EingabeblockName(m, 1)];
  ASSERT_TRUE(host.boxes[21]->Visible());
  ASSERT_EQ(host.boxes[21]->FrameColour(), kRahmenEingabe);
  // These callbacks carry the mask's events to the control; they must be set before the click and
  // the entry below.
  host.mask->on_change = [&] { control.Eingabemaske_EingabeAenderung(); };
  host.mask->on_finished = [&] { control.Eingabemaske_Eingabefertig(); };

  control.Wert_MouseDown(21);
  std::string why;
  EXPECT_FALSE(host.mask->Enter(301.0, &why)) << "above the definition's upper limit 300";
  // Entered into the same open mask, so a refused value must not end the entry.
  ASSERT_TRUE(host.mask->Enter(190.0, &why)) << why;
  host.mask->Finish();
  // Key 10 is OK. The controller's block is read only after this click.
  control.Fußzeile_TasteClick(10);

  const auto after = host.variables.values[EingabeblockName(m, 1)];
  EXPECT_EQ(after.Element(0).RohDouble(), 190.0);
  for (int e = 1; e < 64; ++e) EXPECT_EQ(after.Element(e).RohDouble(), before.Element(e).RohDouble()) << e;
  // Variables set this flag to 0, so 1 shows that the control raised it along with the write.
  EXPECT_EQ(host.variables.values[AenderungsflagName(m)].RohGanz(), 1);
  EXPECT_TRUE(host.reports.empty());
  EXPECT_TRUE(host.platform.messages.empty());
}

}  // namespace
}  // namespace tolvaric

/*
 * Turns an InitOptions into a project folder on disk. RunInit parses the command line and checks
 * it with Validate; InitProject checks again, has a Writer fill a temporary folder beside the
 * target and renames that folder into place at the end. LayoutMasks is the shared source of the
 * page layout: the page configuration, the texts and the definitions are derived from it, so they
 * name the same switches and slots. The Writer's steps run in a fixed order, because the README
 * lists the pictures drawn before it. Errors travel as exceptions, which RunInit turns into exit
 * codes.
 */
#include "runtime/project/Init.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "pages/VorgabeNamen.h"
#include "presets/DatenbankSchema.h"
#include "runtime/ScreenTexts.h"
#include "runtime/Settings.h"
#include "runtime/project/PictureFiles.h"
#include "runtime/project/ProjectModel.h"
#include "tools/Csv.h"
#include "tools/PresetTool.h"

namespace tolvaric::runtime::project {
namespace {

namespace fs = std::filesystem;

// The masks of every page: column 1 switches 1-4 and input slots 9-16, column 2 setpoint (odd slot) and
// actual value (even slot) pairs.
constexpr int16_t kColumn1Switches = 0x000F, kColumn1Inputs = static_cast<int16_t>(0xFF00);
// Bit 0 of a value mask is the first slot of its column, so 0x5555 sets bits 0, 2, .. (slots 17,
// 19, ..) and 0xAAAA the bits between them. 0xFF00 starts at bit 8 because switches 1-4 already
// take slots 1-8. 0xAAAA and 0xFF00 exceed the range of int16_t; the casts keep their bit patterns
// as -21846 and -256.
constexpr int16_t kColumn2Inputs = 0x5555, kColumn2Outputs = static_cast<int16_t>(0xAAAA);

// Fills the masks for four pages whatever the page count is; ProgramIni reads the first 2 x pages
// entries, and the others ask ItemsOfPage for one page at a time. Column c of page p, both counted
// from 1, sits at index 2(p-1)+c-1, so page 2, column 1 is index 2.
Masks LayoutMasks() {
  Masks m;
  for (size_t page = 0; page < 4; ++page) {
    m.switches[2 * page] = kColumn1Switches;
    m.inputs[2 * page] = kColumn1Inputs;
    m.outputs[2 * page] = 0;
    m.switches[2 * page + 1] = 0;
    m.inputs[2 * page + 1] = kColumn2Inputs;
    m.outputs[2 * page + 1] = kColumn2Outputs;
  }
  return m;
}

// Limits of the template definitions.
struct Limits {
  // Definitions prints these fields as the columns Pass, abs_min, abs_max, Min and Max. The two
  // constants below are initialised by position, so reordering the fields would silently change
  // their meaning.
  int pass;
  double abs_min, abs_max, min, max;
};
constexpr Limits kSwitchLimits{1, 0, 1, 0, 1};
// Unlike the switch limits, these leave room between the two ranges: Max is 100 while abs_max is
// 1000.
constexpr Limits kInputLimits{1, 0, 1000, 0, 100};

// The fixed words of one language. Both tables below are initialised by position, so a field added
// here needs a value at the same place in each; a shifted entry would still compile, since nearly
// every field is a const char*.
struct Words {
  const char* marker;
  const char* titles_two;  // the title of both pages without WithMoreTolvaric
  const char* page;
  // Entry k - 1 is the text of footer key k. TextsFile pairs it by index with the keys from
  // FooterTextKeys, which must therefore return no more than 11.
  const char* footer[11];
  const char* pending;
  const char* not_permitted;
  const char* limits;
  const char* level;
  const char* switch_word;
  const char* input;
  const char* setpoint;
  const char* actual;
};
// Used for every language other than de, so a file for fr also starts with these words.
constexpr Words kEnglish{"(placeholder)",
                         "Presets",
                         "Page",
                         {"Help", "Key 2", "Log in", "Definitions", "Page back", "Page forward", "Key 7",
                          "Key 8", "Machine", "Accept", "Exit"},
                         "Entry pending",
                         "Value entry is not permitted at the moment.",
                         "Entry limits",
                         "Access level",
                         "Switch",
                         "Input",
                         "Setpoint",
                         "Actual value"};
constexpr Words kGerman{"(Platzhalter)",
                        "Vorgaben",
                        "Seite",
                        {"Hilfe", "Taste 2", "Anmelden", "Definitionen", "Seite zurück", "Seite vor",
                         "Taste 7", "Taste 8", "Maschine", "Übernehmen", "Beenden"},
                        "Eingabe offen",
                        "Eine Werteingabe ist zur Zeit nicht erlaubt.",
                        "Eingabegrenzen",
                        "Zugriffsstufe",
                        "Schalter",
                        "Eingabe",
                        "Sollwert",
                        "Istwert"};

// Pictures of the [Footer] entries of the machine INI; keys 4, 5, 6 and 9 the control draws itself.
const char* FooterPicture(int k) {
  // An empty result becomes an empty entry such as F4= in the machine INI. Key 3 yields only a
  // stem, which LevelPicture completes; handed to Picture as it is, it would fail for want of an
  // extension.
  switch (k) {
    case 1:
      return "Standard\\F_Help.gif";
    case 2:
      return "Standard\\F_Key2.gif";
    case 3:
      return "Standard\\F_Level_";
    case 7:
      return "Standard\\F_Key7.gif";
    case 8:
      return "Standard\\F_Key8.gif";
    case 10:
      return "Standard\\F_Accept.gif";
    default:
      return "";
  }
}
// Keys configured for every machine: help, log-in (key 3 with the level pictures) and accept.
bool Configured(int k) {
  // Keys 2, 7 and 8 are written as FALSE although their pictures and texts are made as well.
  return k == 1 || k == 3 || k == 10;
}
// The text drawn on a key's picture. Key 3 is absent because Pictures labels the level pictures
// itself.
const char* FooterLabel(int k) {
  switch (k) {
    case 1:
      return "HELP";
    case 2:
      return "KEY 2";
    case 7:
      return "KEY 7";
    case 8:
      return "KEY 8";
    case 10:
      return "ACCEPT";
    default:
      return "";
  }
}

// The comma depends on whether out already holds something, not on the position, so an empty first
// item would leave no trace.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ",") + s;
  return out;
}

// Expects bare \n line ends; a \r\n already in the text would become \r\r\n. File writes in binary
// mode, so the result reaches the disk unchanged.
std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string UpperCase(std::string s) {
  // std::toupper is undefined for negative values other than EOF, and a plain char can be
  // negative, hence the cast to unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Keeps a reference to the options, so they must outlive the Writer. They must also have passed
// Validate: RuntimeIni, for one, takes the front of both lists without a check. ocx_ is the
// component name that the INI file, the database, their folder and many of the text keys share.
class Writer {
 public:
  Writer(const InitOptions& o, std::string work) : o_(o), work_(std::move(work)), ocx_(ComponentName()) {}

  // Readme must come last, since Picture collects the list it prints. MachineIni makes the folder
  // in which Definitions later puts the database. The first failure throws and skips the remaining
  // steps; removing what was written so far is left to InitProject.
  void All() {
    RuntimeIni();
    ProgramIni();
    MachineIni();
    for (const std::string& language : o_.languages) TextsFile(language);
    Pictures();
    Definitions();
    Readme();
  }

 private:
  void File(const std::string& rel, const std::string& bytes) {
    fs::path path = fs::path(work_) / rel;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // A failed open or write leaves the stream in a failed state, which flush passes on, so this
    // single check covers opening, writing and flushing.
    if (!out.flush()) throw std::runtime_error("cannot write '" + path.string() + "'");
  }
  bool FourPages() const { return o_.pages == 4; }

  void RuntimeIni() {
    std::ostringstream s;
    s << "; Runtime settings (docs/settings.md), written by tolvaric-runtime init.\n"
      << "[Runtime]\n"
      << "Languages=" << Join(o_.languages) << "\n"
      << "Language=" << o_.languages.front() << "\n"
      << "BlockElementType=double\n"
      << "Machines=" << Join(o_.machines) << "\n"
      << "EntryPermission=1\n"
      << "; each actual value (output, even slot) follows the setpoint in the slot above it\n"
      << "ActualOffset=1\n\n"
      << "[Variables]\n"
      << "; the screen width: 800, 1024 or 1280 (the pictures are drawn for " << o_.width << ")\n"
      << "parameter<.aufloesung>=int16:" << o_.width << "\n"
      << "parameter<.maschinenanzahl>=int16:" << o_.machines.size() << "\n";
    // Machines are numbered from 1 in the order given: with A and B, maschinenbez_1 is A and
    // maschinenbez_2 is B. The sections [Tolvaric<n>] and [Machine<n>] of the other INI files
    // count the same way.
    for (size_t n = 0; n < o_.machines.size(); ++n)
      s << "parameter<.maschinenbez_" << n + 1 << ">=text:" << o_.machines[n] << "\n";
    s << "; the machine shown; an operator switches machines by setting it and showing the control anew\n"
      << "Ch-1.intern<.aktuelle_maschine>=int16:1\n"
      << "; password level 0..5 of the automation interface's control (a screen has its own, below)\n"
      << "Ch-1.intern<.passwort>=int16:5\n"
      << "Ch-1.intern<.ocxname>=text:\n"
      << "Ch-1.param_client<.arabisch>=bool:false\n\n"
      << "[Screen]\n"
      << "; the level of a screen on this machine without a login: rows up to it are open; editing\n"
      << "; definitions (footer key 4) needs a login (tolvaric-runtime user add)\n"
      << "LevelWithoutLogin=1\n\n"
      << "; First controller values of a machine (optional; the rest start at 0), for example:\n"
      << "; [Initial." << o_.machines.front() << "]\n"
      << "; schalter1=5\n"
      << "; input=10,20.5\n";
    File("Runtime.ini", s.str());
  }

  void ProgramIni() {
    Masks m = LayoutMasks();
    std::ostringstream s;
    s << "; Page and channel configuration, read by the control at startup (docs/integrating.md).\n"
      << "; [Tolvaric<n>] belongs to machine n. Entry 2(p-1)+c configures column c of page p: Switch bits\n"
      << "; 0..7 show switches 8(c-1)+1..8(c-1)+8, Input and Output bits 0..15 show the value slots\n"
      << "; 16(c-1)+1..16(c-1)+16 as input or output boxes; switch k takes the place of slots 2k-1 and 2k.\n"
      << "; Here every page shows: column 1 switches 1-4 (Switch 15) and input slots 9-16 (Input 65280);\n"
      << "; column 2 setpoints in slots 17, 19, .., 31 (Input 21845) and their actual values below them in\n"
      << "; slots 18, 20, .., 32 (Output 43690).\n"
      << "[Project]\n"
      << "WithMoreTolvaric=" << (FourPages() ? "TRUE" : "FALSE") << "\n\n"
      << "[Machine1]\n"
      << "Tolvaric_NoCancelBrandChange=0\n";
    // Turns a signed mask back into the number the file's comments announce: -256 prints as 65280
    // and -21846 as 43690.
    auto word = [](int16_t v) { return static_cast<uint16_t>(v); };
    for (size_t n = 0; n < o_.machines.size(); ++n) {
      s << "\n; machine " << n + 1 << ", " << o_.machines[n] << "\n[Tolvaric" << n + 1 << "]\n";
      // Entry e is mask index e - 1. With 2 pages, entries 1 to 4 are written and the masks of
      // pages 3 and 4 stay unused.
      for (int e = 1; e <= 2 * o_.pages; ++e) {
        size_t i = static_cast<size_t>(e - 1);
        s << "Switch" << e << "=" << word(m.switches[i]) << "\n"
          << "Input" << e << "=" << word(m.inputs[i]) << "\n"
          << "Output" << e << "=" << word(m.outputs[i]) << "\n";
      }
    }
    File("Parameter/Program.ini", Crlf(s.str()));
  }

  void MachineIni() {
    std::ostringstream s;
    s << "; Footer keys, read by the control at show with its own INI reader: no comments below this block.\n"
      << "; [Machine<n>] F1..F10: TRUE configures the key for machine n; [Footer] F1..F10: its picture\n"
      << "; (F3 is the stem of key 3's picture: stem & password level & \"_\" & width & \".gif\").\n"
      << "; Keys 4, 5, 6, 9 and 11 are drawn by the control itself.\n";
    for (size_t n = 0; n < o_.machines.size(); ++n) {
      s << "[Machine" << n + 1 << "]\n";
      for (int k = 1; k <= 10; ++k) s << "F" << k << "=" << (Configured(k) ? "TRUE" : "FALSE") << "\n";
    }
    s << "[Footer]\n";
    for (int k = 1; k <= 10; ++k) s << "F" << k << "=" << FooterPicture(k) << "\n";
    File(ocx_ + "/" + ocx_ + ".ini", Crlf(s.str()));
  }

  void TextsFile(const std::string& language) {
    const Words& w = language == "de" ? kGerman : kEnglish;
    // The values below go through this lambda, which ends each with the marker: "Switch" and 1
    // become "Switch 1 (placeholder)".
    auto text = [&](const std::string& t) { return t + " " + w.marker; };
    std::ostringstream s;
    s << "# Texts in '" << language << "', written by tolvaric-runtime init: one key=text per line, UTF-8.\n"
      << "# Every text ending in \"" << w.marker << "\" is still to be written.\n\n# Page titles\n";
    // The title keys depend on the page mode: four pages get a title each, two pages share one.
    if (FourPages())
      for (int p = 1; p <= 4; ++p)
        s << TitleKey(ocx_, true, p) << "=" << text(std::string(w.page) + " " + std::to_string(p)) << "\n";
    else
      s << TitleKey(ocx_, false, 1) << "=" << text(w.titles_two) << "\n";
    s << "\n# While an entry waits for OK or ESC; value entry refused; captions of the definition input\n"
      << "10000=" << text(w.pending) << "\n"
      << "Standard.15000=" << text(w.not_permitted) << "\n"
      << "param_l1=" << text(w.limits) << "\n"
      << "param_l2=" << text(w.level) << "\n";
    Masks masks = LayoutMasks();
    for (size_t n = 0; n < o_.machines.size(); ++n) {
      const std::string& t = o_.machines[n];
      s << "\n# Footer keys 1-11 of machine " << n + 1 << " (" << t << "): 1000 + 100 x machine + key\n";
      auto keys = FooterTextKeys(static_cast<int>(n + 1));
      for (size_t k = 0; k < keys.size(); ++k) s << keys[k] << "=" << text(w.footer[k]) << "\n";
      for (int p = 1; p <= o_.pages; ++p) {
        // Each item holds two numbers: the switch or slot number within the page, which appears in
        // the text, and a second one that goes into the label key.
        PageItems items = ItemsOfPage(masks, p);
        s << "\n# " << t << ", page " << p << "\n";
        for (const auto& [k, number] : items.switches)
          s << LabelKey(ocx_, t, number) << "=" << text(std::string(w.switch_word) + " " + std::to_string(k))
            << "\n";
        // Slots up to 16 lie in column 1 and are plain inputs; higher ones are setpoints of column
        // 2. Slot 9 becomes "Input 9", slot 17 "Setpoint 17" and the output beneath it "Actual
        // value 18".
        for (const auto& [v, number] : items.inputs)
          s << LabelKey(ocx_, t, number) << "="
            << text(std::string(v <= 16 ? w.input : w.setpoint) + " " + std::to_string(v)) << "\n";
        for (const auto& [v, number] : items.outputs)
          s << LabelKey(ocx_, t, number) << "=" << text(std::string(w.actual) + " " + std::to_string(v))
            << "\n";
      }
    }
    if (!HasBuiltInLanguage(language)) {
      // The runtime's own screen texts exist in German and English only; this language starts with the
      // English ones to be translated.
      s << "\n# The runtime's screen texts (refusals, warnings, dialogs), in English until translated\n";
      for (const BuiltInText& t : BuiltInScreenTexts())
        s << kScreenTextPrefix << t.name << "=" << text(std::string(t.en)) << "\n";
    }
    File("Texts/" + language + ".txt", s.str());
  }

  // Draws one picture and records it for the README. Backslashes in a name become forward slashes,
  // so that it leads into a subfolder here too. The name is recorded after the write, so a picture
  // that failed is not listed.
  void Picture(const std::string& name, Size size, Rgb face, const std::string& label) {
    std::string rel = name;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    if (rel.rfind("standard/", 0) == 0) rel.replace(0, 8, "Standard");  // one folder for both spellings
    fs::path path = fs::path(work_) / rel;
    fs::create_directories(path.parent_path());
    WritePlaceholderPicture(path.string(), size, face, label);
    pictures_.push_back(rel);
  }

  // The width goes into both sizes and into most of the name functions, so the set is made for one
  // screen width. kOkPicture and kEscPicture have names that do not depend on it.
  void Pictures() {
    const int w = o_.width;
    Size screen = ScreenSize(w), key = KeyPictureSize(w);
    const Rgb grey{184, 184, 184}, blue{47, 111, 179}, red{142, 43, 43}, amber{194, 122, 18},
        green{46, 139, 58}, violet{91, 75, 138}, slate{60, 110, 143};
    Picture(
        BackgroundPicture(ocx_, w), screen, {217, 222, 228},
        "PLACEHOLDER BACKGROUND\n" + std::to_string(screen.width) + " X " + std::to_string(screen.height));
    Picture(EmptyKeyPicture(w), key, grey, "EMPTY");
    Picture(PageUpPicture(w), key, blue, "PAGE\nUP");
    Picture(PageDownPicture(w), key, blue, "PAGE\nDOWN");
    Picture(ExitPicture(w), key, red, "EXIT");
    Picture(EnginePicture(w), key, amber, "DEFS");
    for (const std::string& t : o_.machines) Picture(MachineSymbolPicture(t, w), key, slate, UpperCase(t));
    // One picture per level from 0 to kLevels - 1, each name built on the stem of footer key 3.
    for (int level = 0; level < kLevels; ++level)
      Picture(LevelPicture(FooterPicture(3), level, w), key, violet, "LEVEL\n" + std::to_string(level));
    // These are the keys for which FooterPicture returns a complete name. A key added there needs
    // an entry here and a label in FooterLabel.
    for (int k : {1, 2, 7, 8, 10}) Picture(FooterPicture(k), key, k == 10 ? green : slate, FooterLabel(k));
    Picture(kOkPicture, key, green, "OK");
    Picture(kEscPicture, key, red, "ESC");
  }

  // Builds the definitions once as CSV text and uses the same string for the file and for the
  // import, so file and database start out with the same rows. Only switches and inputs get a row;
  // the actual values are outputs and have none.
  void Definitions() {
    std::string csv = "machine_type,var_name,offset_or_bitno,Pass,abs_min,abs_max,Min,Max\r\n";
    // Both names pass through AppendCsvField, while the numbers are appended as they are. Doubles
    // with whole values print without a decimal point, so an input row ends in 1,0,1000,0,100.
    auto row = [&](const std::string& t, const std::string& var, int offset, const Limits& l) {
      std::string line;
      tools::AppendCsvField(line, t);
      line += ',';
      tools::AppendCsvField(line, var);
      std::ostringstream rest;
      rest << ',' << offset << ',' << l.pass << ',' << l.abs_min << ',' << l.abs_max << ',' << l.min << ','
           << l.max;
      csv += line + rest.str() + "\r\n";
    };
    Masks masks = LayoutMasks();
    for (const std::string& t : o_.machines)
      for (int p = 1; p <= o_.pages; ++p) {
        PageItems items = ItemsOfPage(masks, p);
        // Switches are addressed by a bit counted from 0: switch 1 is bit 0 and switch 4 is bit 3.
        // The inputs below use the element that BlockElement gives for the page and slot.
        for (const auto& [k, number] : items.switches)
          row(t, DefinitionSchalterName(t, p), k - 1, kSwitchLimits);
        for (const auto& [v, number] : items.inputs)
          row(t, DefinitionEingabeName(t, p), BlockElement(p, v), kInputLimits);
      }
    File("Definitions.csv", csv);
    std::string db = (fs::path(work_) / ocx_ / (ocx_ + ".mdb")).string();
    // Has to come before the import, which loads its rows into this database.
    DefinitionsDatenbankAnlegen(db);
    tools::ImportCsv(db, csv, tools::ImportMode::Replace);
  }

  void Readme() {
    std::ostringstream s;
    s << "Project skeleton written by tolvaric-runtime init (" << o_.machines.size()
      << " machine(s): " << Join(o_.machines) << "; " << o_.pages << " pages; " << o_.width
      << " pixels; languages " << Join(o_.languages) << ").\n\n"
      << "Everything here works as it is and is meant to be replaced; docs/integrating.md explains each "
         "file.\n"
      << "  Runtime.ini            languages, machines, the variables the control reads\n"
      << "  Parameter/Program.ini  which switches, inputs and outputs each page shows\n"
      << "  " << ocx_ << "/" << ocx_ << ".ini   footer keys per machine and their pictures\n"
      << "  Texts/*.txt            every text the control asks for, marked as placeholders\n"
      << "  Definitions.csv        the definition of every switch and input row: edit it, then\n"
      << "                         tolvaric-presets import " << ocx_ << "/" << ocx_
      << ".mdb Definitions.csv\n"
      << "  tolvaric-runtime check --project <this folder>   tells what is missing or wrong\n\n"
      << "Placeholder pictures (each labelled with what it stands for):\n";
    for (const std::string& p : pictures_) s << "  " << p << "\n";
    File("README.txt", s.str());
  }

  const InitOptions& o_;
  std::string work_, ocx_;
  std::vector<std::string> pictures_;
};

// Throws std::invalid_argument for the first bad option it meets. The type matters: RunInit
// answers it with the usage text and exit code 2. The messages reach the user as they are, so they
// name the options as typed on the command line.
void Validate(const InitOptions& o) {
  if (o.folder.empty()) throw std::invalid_argument("no project folder given");
  if (o.machines.empty()) throw std::invalid_argument("give at least one --machine");
  std::set<std::string> seen;
  for (const std::string& m : o.machines) {
    if (!IsValidDesignation(m))
      throw std::invalid_argument("machine designation '" + m +
                                  "' may hold letters, digits, '_' and '-' only");
    // insert returns false in second when the set already holds the name. A machine given twice
    // would produce the same label keys twice in each texts file.
    if (!seen.insert(m).second) throw std::invalid_argument("machine '" + m + "' is given twice");
  }
  if (o.pages != 2 && o.pages != 4) throw std::invalid_argument("--pages takes 2 or 4");
  if (o.width != 800 && o.width != 1024 && o.width != 1280)
    throw std::invalid_argument("--width takes 800, 1024 or 1280");
  if (o.languages.empty()) throw std::invalid_argument("--languages names no language");
  // The set starts afresh, so a language may have the same name as a machine.
  seen.clear();
  for (const std::string& l : o.languages) {
    // The language becomes the file name in Texts/<language>.txt, which is one reason to limit its
    // characters.
    if (!IsValidDesignation(l))
      throw std::invalid_argument("language '" + l + "' may hold letters, digits, '_' and '-' only");
    if (!seen.insert(l).second) throw std::invalid_argument("language '" + l + "' is given twice");
  }
}

// Keeps empty items so that Validate gets to see them: "de,,en" gives three. getline yields
// nothing after a final comma, so that item is added by hand, and "de," gives "de" and an empty
// one. An empty string gives no items at all.
std::vector<std::string> SplitComma(const std::string& s) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(s);
  while (std::getline(in, item, ',')) out.push_back(item);
  if (!s.empty() && s.back() == ',') out.push_back("");
  return out;
}

}  // namespace

// Validates for itself, as it can be called without RunInit. The project appears at the target
// only with the final rename.
void InitProject(const InitOptions& options) {
  try {
    Validate(options);
  } catch (const std::invalid_argument& e) {
    // std::invalid_argument is a std::logic_error, so without this conversion a caller catching
    // std::runtime_error would miss it.
    throw std::runtime_error(e.what());
  }
  // Given "." in /a/b, this yields /a/b/, and the next line reduces that to /a/b. The temporary
  // name is made by appending to this path, so a trailing slash would put the temporary folder
  // inside the target instead of beside it.
  fs::path target = fs::absolute(options.folder).lexically_normal();
  if (!target.has_filename()) target = target.parent_path();  // "dir/" names the folder "dir"
  std::error_code ec;
  bool existed = fs::exists(target, ec);
  // With an error code these calls return false instead of throwing, so a folder whose contents
  // cannot be read counts as not empty and is refused.
  if (existed && (!fs::is_directory(target, ec) || !fs::is_empty(target, ec)))
    throw std::runtime_error("'" + options.folder +
                             "' is not an empty folder; init writes only into a new or empty one");
  fs::create_directories(target.parent_path(), ec);
  // Lies beside the target because rename cannot move a folder to another file system. mkdtemp
  // replaces the six X in the string itself, so work holds the real name afterwards.
  std::string work = target.string() + ".init-XXXXXX";
  if (!mkdtemp(work.data())) throw std::runtime_error("cannot make a folder beside '" + options.folder + "'");
  try {
    Writer(options, work).All();
    // mkdtemp makes a folder that only its owner can enter. This lets others read and enter it
    // before it takes its final place.
    fs::permissions(work, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // fs::remove does not delete a folder with contents: if something has been put there since the
    // check, it throws and those files stay.
    if (existed) fs::remove(target);  // empty: checked above
    fs::rename(work, target);
  } catch (...) {
    // The error code keeps a failing clean-up from throwing, so the rethrow passes on the original
    // cause.
    fs::remove_all(work, ec);
    throw;
  }
}

// Options and DIR may come in any order. A repeated --machine adds a machine, while a repeated
// --pages, --width or --languages replaces the earlier value.
int RunInit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto usage = [&](const std::string& why) {
    err << "tolvaric-runtime init: " << why
        << "\nusage: tolvaric-runtime init DIR --machine T [--machine T2 ...] [--pages 2|4] "
           "[--width 800|1024|1280] [--languages de,en]\n";
    return 2;
  };
  InitOptions o;
  o.languages.clear();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option that ends the line without its value matches none of the branches that need one,
    // and is reported as unexpected.
    bool has_value = i + 1 < args.size();
    // Consumes the next argument by advancing i. used is the number of characters stoi read, so
    // "4x" is rejected although stoi returns 4; text without digits and numbers too large for int
    // arrive as exceptions. Whether the number is an allowed one is left to Validate.
    auto number = [&](int* target) {
      try {
        size_t used = 0;
        *target = std::stoi(args[++i], &used);
        return used == args[i].size();
      } catch (const std::exception&) {
        return false;
      }
    };
    if (a == "--machine" && has_value) {
      o.machines.push_back(args[++i]);
    } else if (a == "--pages" && has_value) {
      if (!number(&o.pages)) return usage("--pages takes 2 or 4");
    } else if (a == "--width" && has_value) {
      if (!number(&o.width)) return usage("--width takes 800, 1024 or 1280");
    } else if (a == "--languages" && has_value) {
      o.languages = SplitComma(args[++i]);
    } else if (!a.empty() && a[0] != '-' && o.folder.empty()) {
      // Only the first argument without a leading dash is taken as the folder; a second one falls
      // through to the branch below.
      o.folder = a;
    } else {
      return usage("unexpected '" + a + "'");
    }
  }
  // Applies when --languages is absent or its value is empty, and must precede Validate, which
  // refuses an empty list.
  if (o.languages.empty()) o.languages = {"en"};
  try {
    // Checked before InitProject so that bad options give exit code 2 with the usage text, while
    // trouble with the folder or the files gives 1.
    Validate(o);
  } catch (const std::invalid_argument& e) {
    return usage(e.what());
  }
  try {
    InitProject(o);
  } catch (const std::exception& e) {
    err << "tolvaric-runtime init: " << e.what() << "; nothing written\n";
    return 1;
  }
  out << "project skeleton written to " << o.folder << "; next: tolvaric-runtime check --project " << o.folder
      << ", then edit what README.txt lists\n";
  return 0;
}

}  // namespace tolvaric::runtime::project

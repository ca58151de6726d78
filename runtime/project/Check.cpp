/*
 * Checks a project folder by reading its settings, masks, footer keys, pictures, texts and
 * definition database, and collects findings that each carry a severity, a place, a problem and
 * mostly a remedy. Checker::Run calls the steps in a fixed order, because they pass their results
 * on through members: the settings give the machines, the masks give the items shown on each page,
 * and the later steps compare pictures, texts, definitions and first values with these. A step
 * that lacks its input returns early or works on what there is, so one run can report faults in
 * several files. RunCheck prints the findings and turns them into an exit code.
 */
#include "runtime/project/Check.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

#include "host/real/ProjectFileNames.h"
#include "pages/VorgabeNamen.h"
#include "presets/Ini.h"
#include "runtime/Settings.h"
#include "runtime/TextTools.h"
#include "runtime/ScreenTexts.h"
#include "runtime/Texts.h"
#include "runtime/project/PictureFiles.h"
#include "runtime/project/ProjectModel.h"
#include "support/Fehler.h"
#include "support/Textdatei.h"
#include "tools/PresetTool.h"

namespace tolvaric::runtime::project {
namespace {

namespace fs = std::filesystem;
using Severity = Finding::Severity;

// Works byte by byte. The cast to unsigned char is needed because toupper is undefined for the
// negative values that bytes of non-ASCII letters have where char is signed.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// For messages only: the stream keeps six significant digits, so 1234567 appears as 1.23457e+06.
// Comparisons use the doubles themselves.
std::string Number(double d) {
  std::ostringstream out;
  out << d;
  return out.str();
}

// The machine INI as the control's line model reads it (presets/Ini.h): a header is the whole line
// "[" & section & "]" without regard to letter case, an entry a body line beginning with name & "=",
// its value untrimmed; the first header and the first entry win.
class LineModel {
 public:
  explicit LineModel(const std::string& text) : lines_(TextZeilen(text)) {}
  // Header returns the number of lines when there is no such header, one past the last valid
  // index.
  bool HasSection(const std::string& section) const { return Header(section) != lines_.size(); }
  // The lines of a section's body with their 1-based numbers.
  std::vector<std::pair<size_t, std::string>> Body(const std::string& section) const {
    std::vector<std::pair<size_t, std::string>> body;
    // A body ends before the next line whose first character is '[', whether or not that line is a
    // proper header; a '[' after a blank does not end it. For a missing section the loop starts
    // beyond the end, and the body is empty.
    for (size_t i = Header(section) + 1; i < lines_.size() && !(lines_[i].size() && lines_[i][0] == '['); ++i)
      body.push_back({i + 1, lines_[i]});
    return body;
  }
  std::optional<std::string> Find(const std::string& section, const std::string& entry) const {
    size_t h = Header(section);
    // The '=' belongs to the comparison, so a search for F1 does not stop at a line beginning with
    // F10=. Upper keeps the length, which is why the value can be cut from the original line with
    // its letter case intact.
    std::string wanted = Upper(entry) + "=";
    for (size_t i = h + 1; i < lines_.size() && !(lines_[i].size() && lines_[i][0] == '['); ++i)
      if (Upper(lines_[i].substr(0, wanted.size())) == wanted) return lines_[i].substr(wanted.size());
    return std::nullopt;
  }

 private:
  // The whole line is compared, so a blank after the closing bracket already makes it no header.
  size_t Header(const std::string& section) const {
    std::string head = "[" + Upper(section) + "]";
    for (size_t i = 0; i < lines_.size(); ++i)
      if (Upper(lines_[i]) == head) return i;
    return lines_.size();
  }
  std::vector<std::string> lines_;
};

// Variables makes the entry with number and designation; masks and pages stay empty until
// ProgramIni fills them.
struct Machine {
  int number = 0;
  std::string designation;
  Masks masks;
  std::vector<PageItems> pages;  // index p - 1
};

// One usable row of PRESET_DEFS. min and max are the entry limits, not the absolute ones, and may
// be used only when limits_valid is set: all four limits are then numbers in rising order. `used`
// is set once a shown switch or input asks for the row.
struct Definition {
  int64_t rowid = 0;
  double min = 0, max = 0;
  bool limits_valid = false;
  bool used = false;
  std::string var_name;
  int offset = 0;
};

// The members gather state from step to step and are not reset, so an instance serves a single
// Run.
class Checker {
 public:
  explicit Checker(const std::string& folder) : folder_(folder) {}

  std::vector<Finding> Run() {
    std::error_code ec;
    if (!fs::is_directory(folder_, ec)) {
      Add(Severity::Error, folder_, "is no folder",
          "give the project folder (tolvaric-runtime init makes one)");
      return findings_;
    }
    // Shorten and the file name resolver both rely on this absolute path, so it must be set before
    // the first step.
    root_ = fs::canonical(folder_, ec).string();
    names_ = std::make_unique<host::real::ProjectFileNames>(root_);
    ocx_ = ComponentName();
    std::string scratch = (fs::temp_directory_path(ec) / "tolvaric-check-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself. If it fails, scratch_ stays empty and there
    // is nothing to remove at the end.
    if (mkdtemp(scratch.data())) scratch_ = scratch;
    // The order matters. Variables needs the settings and makes the machine list and the width;
    // ProgramIni gives the machines their pages; MachineIni finds the key pictures that Pictures
    // looks at; TextFiles and Definitions need the pages, and FirstValues needs the limits from
    // Definitions.
    ReadRuntimeIni();
    Variables();
    ProgramIni();
    MachineIni();
    Pictures();
    TextFiles();
    Definitions();
    FirstValues();
    if (!scratch_.empty()) fs::remove_all(scratch_, ec);
    return findings_;
  }

 private:
  void Add(Severity s, std::string where, std::string problem, std::string todo) {
    findings_.push_back({s, std::move(where), Shorten(std::move(problem)), std::move(todo)});
  }
  // Messages of the readers name full paths; the project's own files are named relative to it.
  std::string Shorten(std::string text) const {
    // With an empty root_ the prefix would be a lone '/', and every slash would vanish from the
    // text.
    if (root_.empty()) return text;
    std::string prefix = root_ + "/";
    for (size_t at; (at = text.find(prefix)) != std::string::npos;) text.erase(at, prefix.size());
    return text;
  }
  // Full path of an existing file of the project, or nullopt.
  std::optional<std::string> Existing(const std::string& name) {
    try {
      std::string path = names_->Resolve(name);
      std::error_code ec;
      if (fs::is_regular_file(path, ec)) return path;
    } catch (const Fehler& e) {
      // A refused name gives this finding and then nullopt, so a caller that reports missing files
      // adds its own finding for the same name.
      Add(Severity::Error, name, "the name is refused: " + e.Beschreibung,
          "name a file inside the project folder");
    }
    return std::nullopt;
  }
  // The name must match exactly, letter case included.
  std::optional<Variant> Variable(const std::string& name) const {
    auto it = variables_.find(name);
    if (it == variables_.end()) return std::nullopt;
    return it->second;
  }
  // A Boolean true counts as -1, and a fraction is cut towards zero, so 2.9 gives 2. An undeclared
  // variable and one that holds no number both give nullopt, which callers treat as nothing to
  // check, since NeedVariable reports those cases.
  std::optional<long> WholeVariable(const std::string& name) const {
    auto v = Variable(name);
    if (!v || !v->IstZahl()) return std::nullopt;
    double d = v->Typ() == VarTyp::Double    ? v->RohDouble()
               : v->Typ() == VarTyp::Boolean ? -double(v->RohBool())
                                             : v->RohGanz();
    return static_cast<long>(d);
  }

  // On failure settings_ stays empty. Variables, Pictures, TextFiles and FirstValues then return
  // at once, and without machines Definitions does too; ProgramIni and MachineIni still look for
  // their files.
  void ReadRuntimeIni() {
    auto path = Existing("Runtime.ini");
    if (!path) {
      Add(Severity::Error, "Runtime.ini",
          "missing: serve does not start without it, and the control finds none of its variables",
          "write it as docs/settings.md describes (tolvaric-runtime init writes one)");
      return;
    }
    try {
      settings_ = ReadSettings(*path);
    } catch (const SettingsError& e) {
      std::string what = e.what();
      // The finding's place already names the file and line, so the same prefix is cut from the
      // front of the message.
      std::string prefix = e.file() + ":" + std::to_string(e.line()) + ": ";
      if (what.rfind(prefix, 0) == 0) what.erase(0, prefix.size());
      Add(Severity::Error, "Runtime.ini:" + std::to_string(e.line()), what,
          "correct the line; the runtime does not start with this file");
      return;
    }
    for (const auto& [name, value] : settings_->variables) variables_[name] = value;
  }

  // `why` completes the sentence "but the control ...", and `example` is the typed value as it
  // would stand after the '='. A variable gets one finding at most: either it is not declared, or
  // it holds no number although `number` asks for one.
  void NeedVariable(const std::string& name, const char* why, bool number, const char* example) {
    auto v = Variable(name);
    std::string where = "Runtime.ini [Variables] " + name;
    if (!v)
      Add(Severity::Error, where, std::string("not declared, but the control ") + why,
          std::string("add the line '") + name + "=" + example + "'");
    else if (number && !v->IstZahl())
      Add(Severity::Error, where, std::string("holds no number, but the control ") + why + " as a number",
          std::string("declare it like '") + name + "=" + example + "'");
  }

  // Builds machines_ as well as checking: the later steps see only the machines accepted here.
  // Also sets width_ and several_machines_.
  void Variables() {
    if (!settings_) return;
    NeedVariable("Ch-1.intern<.ocxname>", "writes its component name into it at startup", false, "text:");
    NeedVariable("Ch-1.intern<.aktuelle_maschine>", "reads the current machine number from it", true,
                 "int16:1");
    NeedVariable("Ch-1.intern<.passwort>", "reads the operator's password level from it", true, "int16:0");
    NeedVariable("parameter<.aufloesung>", "reads the screen width from it", true, "int16:1280");
    NeedVariable("Ch-1.param_client<.arabisch>", "reads the right-to-left flag from it", false, "bool:false");
    NeedVariable(MaschinenAnzahlName(), "reads the number of machines from it (footer key 9)", true,
                 "int16:1");

    // Machine numbers are those N with a parameter<.maschinenbez_N>.
    const auto& listed = settings_->machines;
    auto count = WholeVariable(MaschinenAnzahlName());
    const std::string stem = "parameter<.maschinenbez_";
    std::map<int, std::string> designations;
    for (const auto& [name, value] : variables_) {
      // Takes the part between the stem and the closing '>', so parameter<.maschinenbez_12> gives
      // "12". The size condition demands at least one character there.
      std::string number = name.size() > stem.size() + 1 && name.rfind(stem, 0) == 0 && name.back() == '>'
                               ? name.substr(stem.size(), name.size() - stem.size() - 1)
                               : std::string();
      // A leading zero is refused, so "01" cannot stand for machine 1 a second time, and the limit
      // of four digits keeps stoi within range.
      if (number.empty() || number.size() > 4 || number[0] == '0' ||
          !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      // A value that is no text becomes an empty designation, which is then looked up in Machines
      // like any other.
      designations[std::stoi(number)] = value.Typ() == VarTyp::String ? value.RohText() : std::string();
    }
    // Every gap is counted but only the first five are listed. With a count of 9 and designations
    // for 1 and 2 alone, the message names 3, 4, 5, 6, 7 "and 2 more".
    std::string missing;
    int missing_count = 0;
    for (long n = 1; count && n <= *count; ++n)
      if (!designations.count(static_cast<int>(n)) && ++missing_count <= 5)
        missing += (missing.empty() ? "" : ", ") + std::to_string(n);
    if (missing_count)
      Add(Severity::Error, "Runtime.ini [Variables] " + MaschinenAnzahlName(),
          "counts " + std::to_string(*count) + " machines, but machine " + missing +
              (missing_count > 5 ? " and " + std::to_string(missing_count - 5) + " more" : "") +
              " has no parameter<.maschinenbez_N>",
          "declare 'parameter<.maschinenbez_N>=text:<designation>' for each, or lower the count");
    std::set<std::string> named;
    for (const auto& [n, designation] : designations) {
      std::string name = MaschinenBezeichnungName(n);
      // Entered before the lookup in Machines, so the set holds the refused designations too.
      named.insert(designation);
      if (std::find(listed.begin(), listed.end(), designation) == listed.end()) {
        Add(Severity::Error, "Runtime.ini [Variables] " + name,
            "names '" + designation +
                "', which is not in [Runtime] Machines: the controller serves no variables for it",
            "write the designation exactly as in Machines, letter case included");
        // A refused machine stays out of machines_, so masks, texts and definitions are not
        // checked for it.
        continue;
      }
      // The map is sorted, so machines_ is in ascending order of machine number.
      machines_.push_back({n, designation, {}, {}});
    }
    // Also catches a count that is too low: with a count of 2 and designations for 1, 2 and 3 no
    // number is missing, but 2 differs from 3. A negative count becomes a huge size_t and differs
    // as well.
    if (count && static_cast<size_t>(*count) != machines_.size() && !machines_.empty())
      Add(Severity::Warning, "Runtime.ini [Variables] " + MaschinenAnzahlName(),
          "is " + std::to_string(*count) + ", but " + std::to_string(machines_.size()) +
              " machines have a designation",
          "make it the number of parameter<.maschinenbez_N> entries");
    for (const std::string& m : listed)
      if (!named.count(m))
        Add(Severity::Warning, "Runtime.ini [Runtime] Machines",
            "'" + m + "' is named by no parameter<.maschinenbez_N>",
            "add 'parameter<.maschinenbez_N>=text:" + m +
                "' for its machine number N, or drop it from Machines");
    if (auto current = WholeVariable("Ch-1.intern<.aktuelle_maschine>")) {
      bool known = std::any_of(machines_.begin(), machines_.end(),
                               [&](const Machine& m) { return m.number == *current; });
      if (!known)
        Add(Severity::Error, "Runtime.ini [Variables] Ch-1.intern<.aktuelle_maschine>",
            "is " + std::to_string(*current) + ", which is no machine number with a designation",
            "set it to one of the numbers N of parameter<.maschinenbez_N>");
    }
    if (auto level = WholeVariable("Ch-1.intern<.passwort>"); level && (*level < 0 || *level >= kLevels))
      Add(Severity::Warning, "Runtime.ini [Variables] Ch-1.intern<.passwort>",
          "is " + std::to_string(*level) + ", no password level 0 to 5", "set a level from 0 to 5");
    // When the variable is missing or no number, width_ keeps its default of 1280 and the pictures
    // are checked for that.
    if (auto w = WholeVariable("parameter<.aufloesung>")) {
      width_ = WidthInUse(static_cast<int>(*w));
      if (width_ != 800 && width_ != 1024 && width_ != 1280)
        Add(Severity::Warning, "Runtime.ini [Variables] parameter<.aufloesung>",
            "is " + std::to_string(*w) + ": the control is drawn for 800, 1024 and 1280 pixels only",
            "use 800, 1024 or 1280");
    }
    // Decides whether the machine symbols of footer key 9 are looked for in PicturesAt.
    several_machines_ = count && *count > 1;
  }

  // Settles the number of pages, reads the masks of each machine and derives from them which items
  // each page shows.
  void ProgramIni() {
    const std::string where = "Parameter/Program.ini";
    auto path = Existing("Parameter\\Program.ini");
    if (!path && !machines_.empty())
      Add(Severity::Error, where,
          "missing: every mask reads -1, so each page shows all 16 switches, which cover every value slot",
          "write the masks as docs/integrating.md describes");
    std::string file = path.value_or("");
    // Only TRUE, in any letter case, switches to four pages; another value or a missing entry
    // leaves two.
    four_pages_ =
        Upper(Trim(ProfilText(file, "Project", "WithMoreTolvaric", std::string(255, ' '), 255))) == "TRUE";
    pages_ = four_pages_ ? 4 : 2;
    // A default that no mask would contain: getting it back from ProfilText means the entry is not
    // there.
    const char sentinel[] = "\x01";
    for (Machine& m : machines_) {
      std::string section = "Tolvaric" + std::to_string(m.number);
      // Each page has two mask columns. n = 5 is column 1 of page 3 (2 - 1, 6 / 2) and n = 6 is
      // column 2 of page 3 (2 - 0, 7 / 2 cut to 3).
      for (int n = 1; n <= 2 * pages_; ++n)
        for (auto [kind, masks] :
             {std::pair{"Switch", &m.masks.switches}, std::pair{"Input", &m.masks.inputs},
              std::pair{"Output", &m.masks.outputs}}) {
          std::string entry = kind + std::to_string(n);
          // Without the file there is a single finding for the whole of it, not one for each
          // entry.
          if (path && ProfilText(file, section, entry, sentinel, 64) == sentinel)
            Add(Severity::Warning, where + " [" + section + "] " + entry,
                "missing: it reads -1 and shows every item of column " + std::to_string(2 - n % 2) +
                    " of page " + std::to_string((n + 1) / 2),
                "write the mask (0 shows nothing)");
          (*masks)[static_cast<size_t>(n - 1)] =
              static_cast<int16_t>(ProfilZahl(file, section, entry, -1) & 0xFFFF);
        }
      // Runs after all masks of the machine are read, since a page's items and conflicts come from
      // the three kinds together. The pages are appended in order, so page p lies at index p - 1.
      for (int p = 1; p <= pages_; ++p) {
        m.pages.push_back(ItemsOfPage(m.masks, p));
        for (const std::string& c : m.pages.back().conflicts)
          Add(Severity::Warning, where + " [" + section + "]",
              "machine " + std::to_string(m.number) + " (" + m.designation + "), page " + std::to_string(p) +
                  ": " + c,
              "clear the bit in one of the masks");
      }
    }
  }

  void MachineIni() {
    std::string rel = ocx_ + "/" + ocx_ + ".ini";
    auto path = Existing(ocx_ + "\\" + ocx_ + ".ini");
    if (!path) {
      Add(Severity::Error, rel,
          "missing: no footer key is configured, and each show opens a message box for [Footer] F3",
          "write [Machine<n>] F1..F10 and [Footer] F1..F10 as docs/integrating.md describes");
      return;
    }
    // A file that cannot be read counts as empty, and its sections and entries are then reported
    // as missing.
    LineModel model(TextdateiLesen(*path).value_or(""));
    auto footer = [&](int k) { return model.Find("Footer", "F" + std::to_string(k)); };
    // Checked whether or not a machine configures key 3.
    if (!footer(3))
      Add(Severity::Error, rel + " [Footer] F3",
          "missing: the control reads it at every show (the stem of key 3's picture) and opens a message box",
          "add 'F3=Standard\\F_Level_' (or your stem); it is read even when key 3 is not configured");
    // Lines meant as entries that the control's reader does not take: "F1 = TRUE", "F1=TRUE ".
    auto near_entries = [&](const std::string& section, bool flags) {
      // Looks at the raw lines of a section, because Find passes over these near misses silently.
      // The line is split at its first '=', so a further one stays in the value.
      for (const auto& [number, line] : model.Body(section)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, eq), value = line.substr(eq + 1);
        std::string trimmed = Upper(Trim(name));
        // True for an F followed by digits alone, after trimming and in any letter case; other
        // lines are ignored.
        bool key_name = trimmed.size() >= 2 && trimmed[0] == 'F' &&
                        trimmed.find_first_not_of("0123456789", 1) == std::string::npos;
        std::string where = rel + ":" + std::to_string(number) + " [" + section + "]";
        if (key_name && name != Trim(name))
          Add(Severity::Warning, where,
              "'" + line + "' is no entry for the control: it reads no blanks around the name",
              "write '" + Trim(name) + "=" + Trim(value) + "'");
        else if (key_name && flags && Upper(Trim(value)) == "TRUE" && Upper(value) != "TRUE")
          Add(Severity::Warning, where,
              "'" + line + "' does not configure the key: only the exact value TRUE counts",
              "write '" + name + "=TRUE' without blanks");
      }
    };
    // The values of this section are picture names, not flags, so only the blanks around the name
    // are looked for.
    near_entries("Footer", false);
    for (Machine& m : machines_) {
      std::string section = "Machine" + std::to_string(m.number);
      near_entries(section, true);
      if (!model.HasSection(section)) {
        Add(Severity::Warning, rel + " [" + section + "]",
            "missing: machine " + std::to_string(m.number) + " (" + m.designation +
                ") has no footer key of its own",
            "add the section with F1..F10=TRUE or FALSE");
        // Without the section the machine configures no key, so there is nothing more to check for
        // it.
        continue;
      }
      for (int k = 1; k <= 10; ++k) {
        auto v = model.Find(section, "F" + std::to_string(k));
        // The value is compared untrimmed, as the control does: "TRUE " with a blank does not
        // configure the key.
        if (!v || Upper(*v) != "TRUE") continue;
        // Gathers the keys over all machines, so that the loop further down looks at each key
        // once, however many machines use it.
        configured_.insert(k);
        if (!footer(k))
          Add(Severity::Error, rel + " [Footer] F" + std::to_string(k),
              "missing, but key " + std::to_string(k) + " is configured for machine " +
                  std::to_string(m.number) + ": each show opens a message box",
              "add the picture name of the key, or set F" + std::to_string(k) + "=FALSE in [" + section +
                  "]");
      }
    }
    for (int k : configured_) {
      auto v = footer(k);
      if (!v) continue;
      // Key 3's entry is the stem of one picture per password level and is kept untrimmed. For the
      // five keys below it is the picture name itself, and keys 4, 5, 6 and 9 get their pictures
      // in PicturesAt by other names.
      if (k == 3) {
        level_stem_ = *v;
      } else if (k == 1 || k == 2 || k == 7 || k == 8 || k == 10) {
        if (Trim(*v).empty())
          Add(Severity::Warning, rel + " [Footer] F" + std::to_string(k),
              "empty: the configured key stays without picture", "name the picture of the key");
        else
          footer_pictures_[k] = Trim(*v);
      }
    }
  }

  // Each picture is looked at once (missing, cannot be drawn); its size against every use.
  void Picture(const std::string& name, const std::string& use, std::optional<Size> exact,
               std::optional<Size> fit) {
    // The lower-case name is the cache key, so two spellings of one name share an entry.
    auto known = picture_sizes_.find(Lower(name));
    if (known == picture_sizes_.end()) {
      std::optional<Size> drawn;
      if (auto path = Existing(name); !path) {
        Add(Severity::Error, name, "missing (" + use + ")",
            "put the picture into the project under this name");
      } else if (Size size; auto problem = PictureProblem(*path, scratch_, &size)) {
        Add(Severity::Error, name, "cannot be drawn (" + use + "): " + *problem,
            "replace it by a bitmap, GIF or metafile");
      } else {
        drawn = size;
      }
      // A missing or broken picture is stored as nullopt. Later uses of it then end at the next
      // check, and the fault is reported once, with the use that came first.
      known = picture_sizes_.emplace(Lower(name), drawn).first;
    }
    if (!known->second) return;
    Size size = *known->second;
    auto text = [](Size s) { return std::to_string(s.width) + " x " + std::to_string(s.height); };
    if (exact && (size.width != exact->width || size.height != exact->height))
      Add(Severity::Error, name,
          "is " + text(size) + " pixels; the control's surface at this width is " + text(*exact),
          "draw it exactly " + text(*exact));
    // insert comes last in the condition, so a name is recorded only when it really is too large,
    // and the warning appears once even if the picture exceeds its key in several uses or widths.
    if (fit && (size.width > fit->width || size.height > fit->height) &&
        size_reported_.insert(Lower(name)).second)
      Add(Severity::Warning, name,
          "is " + text(size) + " pixels, larger than its footer key (" + text(*fit) + ")",
          "draw it at most " + text(*fit));
  }

  // The pictures of the width in use, and of every other width the project has a background for.
  void Pictures() {
    if (!settings_) return;
    // The width in use is always checked, so its missing background is reported. At another width
    // a missing background just means that the project does not draw for it.
    std::set<int> widths = {width_};
    for (int w : kWidths)
      if (Existing(BackgroundPicture(ocx_, w))) widths.insert(w);
    for (int w : widths) PicturesAt(w);
  }

  void PicturesAt(int w) {
    // For any other width no sizes are known; the pictures must then merely exist and be drawable.
    bool drawn_width = w == 800 || w == 1024 || w == 1280;
    Picture(BackgroundPicture(ocx_, w), "background of the control",
            drawn_width ? std::optional<Size>(ScreenSize(w)) : std::nullopt, std::nullopt);
    std::optional<Size> slot = drawn_width ? std::optional<Size>(KeySlot(w)) : std::nullopt;
    Picture(EmptyKeyPicture(w), "empty page key", std::nullopt, slot);
    Picture(PageUpPicture(w), "footer key 5, page up", std::nullopt, slot);
    Picture(PageDownPicture(w), "footer key 6, page down", std::nullopt, slot);
    Picture(ExitPicture(w), "footer key 11, exit", std::nullopt, slot);
    Picture(EnginePicture(w), "footer key 4 at password level 5", std::nullopt, slot);
    if (several_machines_)
      for (const Machine& m : machines_)
        Picture(MachineSymbolPicture(m.designation, w), "footer key 9, machine symbol of " + m.designation,
                std::nullopt, slot);
    // level_stem_ is set only when a machine configures key 3 and the footer entry exists. Each
    // level from 0 on needs its own picture.
    if (level_stem_)
      for (int level = 0; level < kLevels; ++level)
        Picture(LevelPicture(*level_stem_, level, w),
                "picture of footer key 3 at password level " + std::to_string(level), std::nullopt, slot);
    // These names do not change with the width: their size is checked against the width in use.
    std::optional<Size> own_slot = w == width_ ? slot : std::nullopt;
    for (const auto& [k, name] : footer_pictures_)
      Picture(name, "picture of footer key " + std::to_string(k), std::nullopt, own_slot);
    Picture(kOkPicture, "footer key 10 while an entry waits for OK", std::nullopt, own_slot);
    Picture(kEscPicture, "footer key 11 while an entry waits for OK", std::nullopt, own_slot);
  }

  // First lists every key the control will ask for, with a description for the message, and then
  // holds each language file against that list in both directions: keys without text, and labels
  // that belong to no shown item.
  void TextFiles() {
    if (!settings_) return;
    std::vector<std::pair<std::string, std::string>> needed;  // key, what it is
    // With four pages this runs over 1 to 4; otherwise it runs once with p = 0, for the single
    // title the pages share.
    for (int p = four_pages_ ? 1 : 0; p <= (four_pages_ ? 4 : 0); ++p)
      needed.push_back({TitleKey(ocx_, four_pages_, p),
                        four_pages_ ? "title of page " + std::to_string(p) : "page title"});
    for (const char* key : kFixedTextKeys) needed.push_back({key, "text the control asks for"});
    std::set<std::string> labels;
    for (const Machine& m : machines_) {
      for (const std::string& key : FooterTextKeys(m.number))
        needed.push_back({key, "footer key text of machine " + std::to_string(m.number)});
      for (size_t p = 0; p < m.pages.size(); ++p) {
        std::string page = m.designation + ", page " + std::to_string(p + 1) + ", ";
        for (const auto& [k, n] : m.pages[p].switches)
          needed.push_back(
              {LabelKey(ocx_, m.designation, n), "label of " + page + "switch " + std::to_string(k)});
        for (const auto& [v, n] : m.pages[p].inputs)
          needed.push_back(
              {LabelKey(ocx_, m.designation, n), "label of " + page + "input slot " + std::to_string(v)});
        for (const auto& [v, n] : m.pages[p].outputs)
          needed.push_back(
              {LabelKey(ocx_, m.designation, n), "label of " + page + "output slot " + std::to_string(v)});
      }
    }
    for (const auto& [key, what] : needed) labels.insert(key);
    for (const std::string& language : settings_->languages) {
      std::string rel = "Texts/" + language + ".txt";
      auto path = Existing("Texts\\" + language + ".txt");
      if (!path) {
        Add(Severity::Error, rel,
            "missing, but [Runtime] Languages names " + language + ": the runtime does not start",
            "write the file (UTF-8, key=text lines)");
        // A missing or faulty file ends the check of this language only; the others are still
        // looked at.
        continue;
      }
      Texts texts;
      try {
        texts.Load(language, *path);
      } catch (const TextsError& e) {
        Add(Severity::Error, rel, e.what(), "correct the line; the runtime does not start with this file");
        continue;
      }
      // Makes this the language in which the Find calls below look up their keys.
      texts.Select(language);
      // Only keys that begin with the component name and a machine's designation are judged here,
      // so other additional keys raise no warning.
      for (const std::string& key : texts.Keys())
        for (const Machine& m : machines_)
          if (key.rfind(ocx_ + "." + m.designation + ".", 0) == 0 && !labels.count(key))
            Add(Severity::Warning, rel + ": key " + key, "belongs to no shown item of " + m.designation,
                "check the number against the masks, or drop the line");
      for (const auto& [key, what] : needed)
        if (!texts.Find(key))
          Add(Severity::Warning, rel + ": key " + key,
              "no text (" + what + "); the screen shows the key itself", "add the line '" + key + "=…'");
      ScreenTexts(rel, language, texts);
    }
  }

  // The runtime's own screen texts: built in for German and English; another language shows the English
  // ones for every text it does not give. A Screen.* key that names no screen text is a slip.
  void ScreenTexts(const std::string& rel, const std::string& language, const Texts& texts) {
    std::set<std::string> names;
    std::string lacking;
    size_t count = 0;
    // The names are collected for every language, since the loop below needs the full list, but
    // gaps count only in a language without built-in texts. They go into one warning instead of
    // one per text.
    for (const BuiltInText& t : BuiltInScreenTexts()) {
      std::string key = std::string(kScreenTextPrefix) + std::string(t.name);
      names.insert(key);
      if (!HasBuiltInLanguage(language) && !texts.Find(key, language)) {
        lacking += (lacking.empty() ? "" : ", ") + key;
        ++count;
      }
    }
    if (count)
      Add(Severity::Warning, rel,
          "lacks " + std::to_string(count) + " screen texts of the runtime, which show in English: " + lacking,
          "add 'Screen.<name>=…' lines (docs/screen.md, Screen texts)");
    for (const std::string& key : texts.Keys())
      if (key.rfind(kScreenTextPrefix, 0) == 0 && !names.count(key))
        Add(Severity::Warning, rel + ": key " + key, "names no screen text of the runtime",
            "check the name against the list in docs/screen.md, or drop the line");
  }

  void Definitions() {
    // Rows are compared by designation, so without machines there is nothing to hold them against.
    if (machines_.empty()) return;
    std::string rel = ocx_ + "/" + ocx_ + ".mdb";
    auto path = Existing(ocx_ + "\\" + ocx_ + ".mdb");
    if (!path) {
      Add(Severity::Error, rel,
          "missing: no row gets a definition, so no limits and every row open at level 0",
          "make it with 'tolvaric-presets create' and 'tolvaric-presets import'");
      return;
    }
    try {
      // Asked before SQLite opens the file, so that the message can name the foreign format.
      if (auto kind = tools::ForeignFormat(*path)) {
        Add(Severity::Error, rel, "is " + *kind + ", not an SQLite definition database",
            "export its table to CSV and import that into a database made with 'tolvaric-presets create'");
        return;
      }
    } catch (const std::exception& e) {
      Add(Severity::Error, rel, e.what(), "make the file readable");
      return;
    }
    sqlite3* db = nullptr;
    // Read-only, so the check cannot change the database. SQLite usually hands out a handle even
    // when opening fails, and it has to be closed as well; closing a null handle does nothing.
    if (sqlite3_open_v2(path->c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      Add(Severity::Error, rel,
          std::string("cannot be opened: ") + (db ? sqlite3_errmsg(db) : "out of memory"), "");
      sqlite3_close(db);
      return;
    }
    ReadDefinitions(db, rel);
    // ReadDefinitions must have finalized its statements by now, because sqlite3_close refuses to
    // close a connection that still has open ones.
    sqlite3_close(db);
  }

  void ReadDefinitions(sqlite3* db, const std::string& rel) {
    std::set<std::string> columns;
    {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v2(db, "PRAGMA table_info(PRESET_DEFS)", -1, &s, nullptr) == SQLITE_OK)
        while (sqlite3_step(s) == SQLITE_ROW)
          columns.insert(Lower(reinterpret_cast<const char*>(sqlite3_column_text(s, 1))));
      sqlite3_finalize(s);
    }
    if (columns.empty()) {
      Add(Severity::Error, rel, "has no table PRESET_DEFS (or cannot be read)",
          "make it with 'tolvaric-presets create'");
      return;
    }
    std::string missing;
    // Compared in lower case, since SQLite does not distinguish letter case in column names.
    for (const char* c :
         {"machine_type", "var_name", "offset_or_bitno", "abs_min", "abs_max", "min", "max", "pass"})
      if (!columns.count(c)) missing += (missing.empty() ? "" : ", ") + std::string(c);
    if (!missing.empty()) {
      Add(Severity::Error, rel, "table PRESET_DEFS lacks the columns " + missing,
          "add them (see tools/README.md)");
      return;
    }
    sqlite3_stmt* s = nullptr;
    // The code below uses the positions in this list: 3 is the offset, 4 to 7 are the limits from
    // the lowest to the highest, 8 is Pass. The order by rowid makes the later of two equal rows
    // win.
    if (sqlite3_prepare_v2(
            db,
            "SELECT rowid, machine_type, var_name, offset_or_bitno, abs_min, Min, Max, abs_max, Pass "
            "FROM PRESET_DEFS ORDER BY rowid",
            -1, &s, nullptr) != SQLITE_OK) {
      Add(Severity::Error, rel, std::string("cannot be read: ") + sqlite3_errmsg(db), "");
      return;
    }
    std::map<std::string, int> exact, near_miss;
    auto text = [&](int i) -> std::optional<std::string> {
      // SQLite returns a null pointer for NULL, from which no std::string may be made.
      if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)));
    };
    while (sqlite3_step(s) == SQLITE_ROW) {
      int64_t rowid = sqlite3_column_int64(s, 0);
      auto type = text(1);
      if (!type) continue;
      const Machine* machine = nullptr;
      // The designation must match exactly. Rows that differ only in letter case are counted
      // apart, so that the message at the end can give this as the reason for missing definitions.
      for (const Machine& m : machines_) {
        if (m.designation == *type)
          machine = &m;
        else if (Lower(m.designation) == Lower(*type))
          ++near_miss[m.designation];
      }
      if (!machine) continue;
      // Counted before the row is examined: a machine whose rows are all faulty still has
      // definitions, and the faults are reported row by row.
      ++exact[machine->designation];
      auto var = text(2);
      std::string where = rel + " row " + std::to_string(rowid) + " (" + *type + " " + var.value_or("NULL") +
                          " " + text(3).value_or("NULL") + ")";
      if (!var || var->empty()) {
        Add(Severity::Error, where, "var_name is empty: the row belongs to no switch or input",
            "write the definition key");
        // The row does not enter definitions_, so a shown item that depends on it is reported as
        // having no definition too.
        continue;
      }
      if (sqlite3_column_type(s, 3) != SQLITE_INTEGER || sqlite3_column_int64(s, 3) < -32768 ||
          sqlite3_column_int64(s, 3) > 32767) {
        Add(Severity::Error, where,
            "offset_or_bitno is no 16-bit whole number: the control never finds the row",
            "write the bit number or element");
        continue;
      }
      Definition d;
      d.rowid = rowid;
      d.var_name = *var;
      d.offset = static_cast<int>(sqlite3_column_int64(s, 3));
      static const char* kLimits[] = {"abs_min", "Min", "Max", "abs_max"};
      double limit[4] = {};
      bool complete = true;
      // Goes through all four limits even after a bad one, so each gets its own finding.
      for (int i = 0; i < 4; ++i) {
        int t = sqlite3_column_type(s, 4 + i);
        if (t == SQLITE_NULL) {
          Add(Severity::Error, where,
              std::string("empty limit ") + kLimits[i] +
                  ": the control reports it (94) and keeps the limit of the row shown before",
              "fill in the limit");
          complete = false;
        } else if (t != SQLITE_INTEGER && t != SQLITE_FLOAT) {
          Add(Severity::Error, where, std::string("limit ") + kLimits[i] + " is no number", "write a number");
          complete = false;
        } else {
          limit[i] = sqlite3_column_double(s, 4 + i);
        }
      }
      // The order is tested only when all four are numbers, and only the first wrong pair is
      // reported. Limits 0, 10, 5, 100 fail at i = 1: Min 10 is above Max 5, so no value can be
      // entered. Equal neighbours are allowed.
      if (complete) {
        for (int i = 0; i + 1 < 4; ++i)
          if (limit[i] > limit[i + 1]) {
            Add(Severity::Error, where,
                std::string(kLimits[i]) + " " + Number(limit[i]) + " is above " + kLimits[i + 1] + " " +
                    Number(limit[i + 1]) +
                    (i == 1 ? ": no value can be entered" : ": entry limits outside the absolute bounds"),
                "keep abs_min <= Min <= Max <= abs_max");
            complete = false;
            break;
          }
        d.min = limit[1];
        d.max = limit[2];
        // False after a wrong order as well, which makes FirstValues skip the row.
        d.limits_valid = complete;
      }
      if (sqlite3_column_type(s, 8) != SQLITE_INTEGER)
        Add(Severity::Error, where,
            "Pass is empty or no whole number: the control keeps the level of the row shown before",
            "write the access level 0 to 5");
      else if (int64_t level = sqlite3_column_int64(s, 8); level < 0 || level >= kLevels)
        Add(Severity::Error, where,
            "Pass " + std::to_string(level) + " is no access level 0 to 5" +
                (level > 5 ? ": nobody can change the row" : ""),
            "write the access level 0 to 5");
      // The variable name is compared without regard to letter case, the designation exactly.
      auto key = std::make_tuple(machine->designation, Lower(d.var_name), d.offset);
      if (auto it = definitions_.find(key); it != definitions_.end())
        Add(Severity::Warning, where,
            "defines the same row as row " + std::to_string(it->second.rowid) +
                "; the control uses the later one",
            "delete one of the two rows");
      definitions_[key] = d;
    }
    sqlite3_finalize(s);

    for (const Machine& m : machines_) {
      // One finding for the machine replaces one for each of its shown items.
      if (!exact[m.designation]) {
        if (near_miss[m.designation])
          Add(Severity::Error, rel,
              "no definitions for machine type '" + m.designation + "', but " +
                  std::to_string(near_miss[m.designation]) +
                  " rows carry it in another letter case: the load compares exactly",
              "write machine_type exactly '" + m.designation + "' and import again");
        else
          Add(Severity::Error, rel, "no definitions for machine type '" + m.designation + "'",
              "import its definitions ('tolvaric-presets import'; init writes Definitions.csv as a "
              "template)");
        continue;
      }
      for (size_t i = 0; i < m.pages.size(); ++i) {
        int p = static_cast<int>(i) + 1;
        // Finds the definition of a shown item and marks it as used, or reports that it is
        // missing. Definitions still unmarked after all machines are the superfluous ones.
        auto need = [&](const std::string& var, int offset, const std::string& what) {
          auto it = definitions_.find(std::make_tuple(m.designation, Lower(var), offset));
          if (it != definitions_.end()) {
            it->second.used = true;
            return;
          }
          Add(Severity::Error, rel,
              m.designation + ", page " + std::to_string(p) + ", " + what + " has no definition (var_name " +
                  var + ", offset_or_bitno " + std::to_string(offset) +
                  "): the row keeps the definition of the page shown before",
              "add the row and import again");
        };
        // The definition holds the bit number, counted from 0: switch 1 looks for offset 0, switch
        // 16 for 15.
        for (const auto& [k, n] : m.pages[i].switches)
          need(DefinitionSchalterName(m.designation, p), k - 1, "switch " + std::to_string(k));
        // A switch covers two value slots: slots 5 and 6 both give (v + 1) / 2 = 3. An input under
        // a shown switch is not visible and needs no definition.
        for (const auto& [v, n] : m.pages[i].inputs)
          if (!m.pages[i].switches.count((v + 1) / 2))
            need(DefinitionEingabeName(m.designation, p), BlockElement(p, v),
                 "input slot " + std::to_string(v));
      }
    }
    // Must follow the loop over all machines, which sets the marks.
    for (const auto& [key, d] : definitions_)
      if (!d.used)
        Add(Severity::Warning,
            rel + " row " + std::to_string(d.rowid) + " (" + std::get<0>(key) + " " + d.var_name + " " +
                std::to_string(d.offset) + ")",
            "belongs to no shown switch or input", "check the var_name and offset_or_bitno, or the masks");
  }

  void FirstValues() {
    if (!settings_) return;
    for (const Machine& m : machines_) {
      auto initial = settings_->initial.find(m.designation);
      // A machine without first values in the settings is skipped altogether.
      if (initial == settings_->initial.end()) continue;
      for (size_t i = 0; i < m.pages.size(); ++i) {
        int p = static_cast<int>(i) + 1;
        // Pages 1 and 2 share the first block, pages 3 and 4 the second.
        const char* block = p <= 2 ? "input" : "input2";
        auto values = initial->second.blocks.find(block);
        for (const auto& [v, n] : m.pages[i].inputs) {
          int e = BlockElement(p, v);
          auto d = definitions_.find(
              std::make_tuple(m.designation, Lower(DefinitionEingabeName(m.designation, p)), e));
          // Nothing to compare with; ReadDefinitions has already reported rows with bad limits.
          if (d == definitions_.end() || !d->second.limits_valid) continue;
          // An element that is not given, or is no number, is checked as 0. With limits 10 to 50
          // and no entry for it, the warning reads "= 0 ... lies outside its limits 10..50". The
          // limits themselves are allowed values.
          double x = 0;
          if (values != initial->second.blocks.end() && static_cast<size_t>(e) < values->second.size() &&
              values->second[static_cast<size_t>(e)].IstZahl())
            x = values->second[static_cast<size_t>(e)].Typ() == VarTyp::Double
                    ? values->second[static_cast<size_t>(e)].RohDouble()
                    : values->second[static_cast<size_t>(e)].RohGanz();
          if (x < d->second.min || x > d->second.max)
            Add(Severity::Warning, "Runtime.ini [Initial." + m.designation + "] " + block,
                "element " + std::to_string(e) + " = " + Number(x) + " (page " + std::to_string(p) +
                    ", slot " + std::to_string(v) + ") lies outside its limits " + Number(d->second.min) +
                    ".." + Number(d->second.max),
                "give a first value within the limits");
        }
      }
    }
  }

  std::string folder_, root_, ocx_, scratch_;
  std::unique_ptr<host::real::ProjectFileNames> names_;
  std::vector<Finding> findings_;
  std::optional<runtime::Settings> settings_;
  // Stays empty when the settings cannot be read; Variable and WholeVariable look here.
  std::map<std::string, Variant> variables_;
  std::vector<Machine> machines_;
  // several_machines_ follows the declared machine count, not the size of machines_.
  bool four_pages_ = false, several_machines_ = false;
  int pages_ = 2, width_ = 1280;
  // Footer keys that are TRUE for at least one machine.
  std::set<int> configured_;
  std::optional<std::string> level_stem_;  // [Footer] F3 when key 3 is configured for a machine
  std::map<int, std::string> footer_pictures_;
  std::map<std::string, std::optional<Size>> picture_sizes_;  // by name in lower case; nullopt: broken
  std::set<std::string> size_reported_;
  // By designation, variable name in lower case, and bit number or block element.
  std::map<std::tuple<std::string, std::string, int>, Definition> definitions_;
};

}  // namespace

std::vector<Finding> CheckProject(const std::string& folder) {
  return Checker(folder).Run();
}

// Gives "error: place: problem; remedy", and leaves out the last part when a finding has no
// remedy.
std::string FindingLine(const Finding& f) {
  std::string line = (f.severity == Severity::Error ? "error: " : "warning: ") + f.where + ": " + f.problem;
  if (!f.todo.empty()) line += "; " + f.todo;
  return line;
}

// Returns 2 for wrong arguments, 0 when there are no findings and 1 otherwise. Warnings alone also
// give 1, so a script cannot tell them from errors by the exit code.
int RunCheck(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 2 || args[0] != "--project") {
    err << "usage: tolvaric-runtime check --project DIR\n";
    return 2;
  }
  std::vector<Finding> findings = CheckProject(args[1]);
  size_t errors = 0;
  for (const Finding& f : findings) {
    out << FindingLine(f) << "\n";
    if (f.severity == Severity::Error) ++errors;
  }
  if (findings.empty()) {
    out << args[1] << ": no findings\n";
    return 0;
  }
  out << args[1] << ": " << errors << " error(s), " << findings.size() - errors << " warning(s)\n";
  return 1;
}

}  // namespace tolvaric::runtime::project

// Automation lines through the runtime's line handler over a small two-machine project: the input is up to
// 32 lines, handled in order by a runtime started afresh. Every line gets exactly one answer line, a JSON
// object with a Boolean "ok"; nothing else leaves the handler.
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "fuzz/Scratch.h"
#include "presets/DatenbankSchema.h"
#include "runtime/core/Runtime.h"

using namespace tolvaric;
using namespace tolvaric::runtime;
namespace fs = std::filesystem;

namespace {

// The length is given because the bytes contain zeros, at which a string built from the bare
// literal would end. It must be recounted whenever the literal changes, since a larger number
// reads past it.
std::string Gif() {
  return std::string("GIF89a\4\0\2\0\x80\0\0\0\0\0\xff\xff\xff,\0\0\0\0\4\0\2\0\0\2\2\x44\1\0;", 35);
}

// Built in three pieces: 30 literal header bytes, 24 zero bytes that fill the header to 54, then
// 16 bytes of pixel data, 70 in all.
std::string Bmp() {
  std::string b("BM\x46\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\2\0\0\0\2\0\0\0\1\0\x18\0", 30);
  b.append(24, '\0');
  b.append(16, '\x7f');
  return b;
}

// Writes the whole project below the scratch folder and returns its root. The pieces depend on
// each other: machine number 1 in Runtime.ini selects the sections Tolvaric1 and Machine1 of the
// two INI files written below.
std::string MakeProject() {
  std::string root = fuzz::Scratch() + "/project";
  fuzz::WriteFile(root + "/Runtime.ini",
                  "[Runtime]\nLanguages=de,en\nLanguage=de\nBlockElementType=double\nMachines=M1,M2\n"
                  "[Variables]\nparameter<.aufloesung>=int16:1280\nparameter<.maschinenanzahl>=int16:2\n"
                  "parameter<.maschinenbez_1>=text:M1\nparameter<.maschinenbez_2>=text:M2\n"
                  "Ch-1.intern<.aktuelle_maschine>=int16:1\nCh-1.intern<.passwort>=int16:5\n"
                  "Ch-1.intern<.ocxname>=text:\nCh-1.param_client<.arabisch>=bool:false\n"
                  "[Initial.M1]\nschalter1=1\ninput=0,0,0,0,12.5,30\n");
  std::string program =
      "[Project]\nWithMoreTolvaric=TRUE\n[Machine1]\nTolvaric_NoCancelBrandChange=0\n[Tolvaric1]\n";
  // All eight channels are written because the control reads 5 to 8 only when WithMoreTolvaric is
  // true, as it is here. Channel 1 gets numbers of its own (3, 240, 768), the others share 0, 1
  // and 2.
  for (int n = 1; n <= 8; ++n)
    program += "Switch" + std::to_string(n) + "=" + (n == 1 ? "3" : "0") + "\nInput" + std::to_string(n) +
               "=" + (n == 1 ? "240" : "1") + "\nOutput" + std::to_string(n) + "=" + (n == 1 ? "768" : "2") +
               "\n";
  fuzz::WriteFile(root + "/Parameter/Program.ini", program);
  fuzz::WriteFile(
      root + "/Tolvaric/Tolvaric.ini",
      "[Machine1]\nF1=TRUE\nF10=TRUE\n[Footer]\nF1=Standard\\F_Help_1280.gif\nF10=Standard\\F_OK_1280.gif\n");
  for (const char* lang : {"de", "en"})
    fuzz::WriteFile(root + "/Texts/" + lang + ".txt",
                    "Tolvaric.0=Vorgaben\nTolvaric.1=Seite 1\nTolvaric.M1.201=Heizung\nStandard.15000=Nein\n"
                    "param_l1=Min\nparam_l2=Max\n1101=Hilfe\n");
  for (const char* width : {"800", "1024", "1280"})
    fuzz::WriteFile(root + "/Tolvaric/Tolvaric_" + width + ".bmp", Bmp());
  for (const char* name : {"F_Help", "F_OK", "F_Exit", "F_PageUp", "F_PageDown", "empty", "Machinesymbol_M1"})
    fuzz::WriteFile(root + "/Standard/" + name + "_1280.gif", Gif());
  std::string db = root + "/Tolvaric/Tolvaric.mdb";
  // Creates the table that the inserts below fill, so it has to run before them.
  DefinitionsDatenbankAnlegen(db);
  sqlite3* handle = nullptr;
  sqlite3_open(db.c_str(), &handle);
  sqlite3_exec(handle,
               "INSERT INTO PRESET_DEFS VALUES ('M1','Ch1.M1_T_kx<.mM1_kx_input1>',4,1,-100,500,0,250);"
               "INSERT INTO PRESET_DEFS VALUES ('M1','Ch1.M1_T_kx<.mM1_kx_input1>',5,1,-100,500,0,250);"
               "INSERT INTO PRESET_DEFS VALUES ('M1','Ch1.M1_T_kx<.mM1_kx_schalter1>',0,1,0,1,0,1);",
               nullptr, nullptr, nullptr);
  // Closed before the caller copies the file as the pristine database.
  sqlite3_close(handle);
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string project = MakeProject();
  static const std::string database = fuzz::Scratch() + "/Tolvaric.mdb.original";
  // Runs once per process, before the first runtime can edit the database. A static initializer is
  // used so that later inputs don't copy again, which would throw because the target exists.
  static const bool saved = fs::copy_file(project + "/Tolvaric/Tolvaric.mdb", database);
  (void)saved;
  const std::string state = fuzz::Scratch() + "/state";
  // Removes what the previous input left, so that a failing input reproduces on its own.
  fs::remove_all(state);
  // Edited definitions are written back into the project: every input starts from the same database.
  fs::copy_file(database, project + "/Tolvaric/Tolvaric.mdb", fs::copy_options::overwrite_existing);

  RuntimeOptions options;
  options.project = project;
  options.state = state;
  options.settings_required = false;
  Runtime runtime(options);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  bool quit = false;
  for (int lines = 0; lines < 32 && !quit && !input.empty(); ++lines) {
    size_t end = input.find('\n');
    std::string line(input.substr(0, end));
    // Without a line end the rest of the input is the last line. npos + 1 would wrap to 0 and
    // remove nothing, handling that line again. "a\n" gives one line, "a\n\nb" three, the middle
    // one empty.
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    std::string answer = runtime.Handle(line, &quit);
    if (answer.find('\n') != std::string::npos) fuzz::Broken("an answer of more than one line");
    Json j = Json::parse(answer);
    // The order matters: "ok" is looked up only in an object known to contain it.
    if (!j.is_object() || !j.contains("ok") || !j["ok"].is_boolean())
      fuzz::Broken("an answer without ok: " + answer);
  }
  return 0;
}

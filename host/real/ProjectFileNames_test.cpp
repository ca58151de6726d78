/*
 * Runs ProjectFileNames against real files and symbolic links in two temporary folders, one as the
 * project and one as the outside. One table lists names with the path they must give, another
 * lists names that must fail with 52. The last test covers the permission value, a missing folder
 * and a project opened through a link.
 */
#include "host/real/ProjectFileNames.h"

#include <gtest/gtest.h>

#include "tests/support/TempOrdner.h"

namespace tolvaric::host::real {
namespace {

namespace fs = std::filesystem;
using tolvaric::testing::TempOrdner;

class ProjectFileNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    projekt.Schreibe("Parameter/Program.ini", "[Project]\r\n");
    projekt.Schreibe("Standard/F_PageUp_1280.gif", "GIF89a");
    projekt.Schreibe("Standard/OK.wmf", "x");
    // These two names differ only in case, so the tree needs a case-sensitive file system.
    projekt.Schreibe("gleich/Datei.txt", "1");
    projekt.Schreibe("gleich/datei.txt", "2");
    draussen.Schreibe("geheim.txt", "x");
    fs::create_directory_symlink(draussen.pfad(), projekt.pfad() / "aus");
    fs::create_directory_symlink("Parameter", projekt.pfad() / "innen");
    // A relative link target counts from the folder of the link, so this one climbs from Parameter
    // out of the project.
    fs::create_symlink("../../tot", projekt.pfad() / "Parameter" / "tot");
    fs::create_symlink("schleife2", projekt.pfad() / "schleife1");
    fs::create_symlink("schleife1", projekt.pfad() / "schleife2");
    // This ".." stays inside: Parameter/.. is the project again, so the link leads to
    // Standard/OK.wmf.
    fs::create_symlink("Parameter/../Standard/OK.wmf", projekt.pfad() / "umweg.wmf");
  }
  // Resolve answers with the canonical root in front, so equality with this path needs a temporary
  // folder whose own path has no links.
  std::string Im(const std::string& relativ) { return (projekt.pfad() / relativ).string(); }

  TempOrdner projekt, draussen;
};

TEST_F(ProjectFileNamesTest, ComponentsMatchWithoutRegardToCase) {
  ProjectFileNames namen(projekt.str());
  struct Fall {
    const char* name;
    const char* pfad;
  } faelle[] = {
      {"Parameter\\Program.ini", "Parameter/Program.ini"},
      {"parameter\\PROGRAM.INI", "Parameter/Program.ini"},
      {"standard\\F_PageUp_1280.gif", "Standard/F_PageUp_1280.gif"},
      {"STANDARD/ok.WMF", "Standard/OK.wmf"},
      {".\\Parameter\\\\Program.ini", "Parameter/Program.ini"},
      {"parameter\\Neu.ini", "Parameter/Neu.ini"},   // missing file: the path it would have
      {"Fehlt\\Unter\\X.ini", "Fehlt/Unter/X.ini"},  // missing folder: kept as given
      {"gleich\\datei.txt", "gleich/datei.txt"},     // exact spelling first
      {"gleich\\Datei.txt", "gleich/Datei.txt"},
      {"gleich\\DATEI.TXT", "gleich/Datei.txt"},              // first in byte order
      {"Parameter\\Program..ini", "Parameter/Program..ini"},  // ".." inside a name is a name
      {"innen\\program.ini", "innen/Program.ini"},            // a link that stays inside
      {"umweg.wmf", "umweg.wmf"},
      {"Parameter\\", "Parameter"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(namen.Resolve(f.name), Im(f.pfad));
  }
}

TEST_F(ProjectFileNamesTest, NeverResolvesOutsideTheProject) {
  ProjectFileNames namen(projekt.str());
  // The elements are std::string because a const char* would end the last name at its NUL. The
  // case with schleife1 fails only through the link limit.
  const std::string faelle[] = {
      "",
      "\\x",
      "/etc/passwd",
      "C:\\x",
      "c:x",
      "..\\..\\x",
      "..",
      "a\\..\\b",
      "Parameter/../../x",
      "aus\\geheim.txt",
      "AUS",
      "Parameter\\tot",
      "schleife1\\x",
      ".",
      std::string("a\0b", 3),
  };
  for (const auto& name : faelle) {
    SCOPED_TRACE(name);
    try {
      std::string pfad = namen.Resolve(name);
      ADD_FAILURE() << "resolved to " << pfad;
    } catch (const Fehler& f) {
      EXPECT_EQ(f.Nummer, 52);
      EXPECT_TRUE(f.Beschreibung.starts_with("Bad file name or number: '" + name + "'")) << f.Beschreibung;
    }
  }
}

TEST_F(ProjectFileNamesTest, EntryPermissionAndMissingFolder) {
  ProjectFileNames namen(projekt.str());
  EXPECT_EQ(namen.EntryPermission(), 1);
  namen.SetEntryPermission(0);
  EXPECT_EQ(namen.EntryPermission(), 0);
  try {
    // fs::canonical fails on a path that does not exist, so the constructor throws and no object
    // comes into being.
    ProjectFileNames fehlt(projekt.str() + "/fehlt");
    ADD_FAILURE();
  } catch (const Fehler& f) {
    EXPECT_EQ(f.Nummer, 76);
  }
  // A project reached through a link resolves inside its real folder.
  fs::create_directory_symlink(projekt.pfad(), draussen.pfad() / "projekt");
  ProjectFileNames ueber_link((draussen.pfad() / "projekt").string());
  // The root is the target of the link, so the result lies under projekt and not under draussen.
  EXPECT_EQ(ueber_link.Resolve("parameter\\program.ini"), Im("Parameter/Program.ini"));
}

}  // namespace
}  // namespace tolvaric::host::real

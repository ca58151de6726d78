/*
 * Reads regular files, a folder, a FIFO, symbolic links and missing paths with a bound of 10
 * bytes, and compares outcome, bytes and message text with a table. The files are set up once and
 * no row changes them, so rows can be added or moved freely.
 */
#include "support/Dateizugriff.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/Fifo.h"
#include "tests/support/TempOrdner.h"

namespace tolvaric {
namespace {
using testing::TempOrdner;

TEST(DateizugriffTest, OnlyRegularFilesWithinTheBoundAreRead) {
  TempOrdner ordner;
  ordner.Schreibe("klein.ini", "12345");
  // This file and the next sit on both sides of the bound: 10 bytes pass, 11 are too many unless
  // only the head is asked for.
  ordner.Schreibe("genau.ini", std::string(10, 'x'));
  ordner.Schreibe("gross.ini", std::string(11, 'x'));
  std::filesystem::create_directory(ordner.pfad() / "ordner.ini");
  std::string fifo = ordner.str() + "/fifo.ini";
  testing::MacheFifo(fifo);
  // Opening follows links, so a link is judged by its target. The target is relative and resolves
  // against the folder that holds the link.
  std::filesystem::create_symlink("klein.ini", ordner.pfad() / "link.ini");
  std::filesystem::create_symlink("fifo.ini", ordner.pfad() / "link_fifo.ini");
  struct Fall {
    const char* name;
    bool nur_anfang;
    Leseergebnis ergebnis;
    std::string bytes;
    const char* text;
  } faelle[] = {
      {"klein.ini", false, Leseergebnis::Gelesen, "12345", ""},
      {"genau.ini", false, Leseergebnis::Gelesen, std::string(10, 'x'), ""},
      {"gross.ini", false, Leseergebnis::ZuGross, "", "is larger than 10 bytes"},
      {"gross.ini", true, Leseergebnis::Gelesen, std::string(10, 'x'), ""},
      {"ordner.ini", false, Leseergebnis::KeineDatei, "", "is no regular file"},
      {"fifo.ini", false, Leseergebnis::KeineDatei, "", "is no regular file"},
      {"fifo.ini", true, Leseergebnis::KeineDatei, "", "is no regular file"},
      {"link.ini", false, Leseergebnis::Gelesen, "12345", ""},
      {"link_fifo.ini", false, Leseergebnis::KeineDatei, "", "is no regular file"},
      {"fehlt.ini", false, Leseergebnis::Fehlt, "", "is missing"},
      {"klein.ini/x", false, Leseergebnis::Fehlt, "", "is missing"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(std::string(f.name) + (f.nur_anfang ? " (head)" : ""));
    testing::OhneWartenAuf(fifo, [&] {
      Dateiinhalt d = DateiLesen(ordner.str() + "/" + f.name, 10, f.nur_anfang);
      EXPECT_EQ(d.ergebnis, f.ergebnis);
      EXPECT_EQ(d.bytes, f.bytes);
      EXPECT_EQ(LesefehlerText(d, 10), f.text);
    });
  }
}

}  // namespace
}  // namespace tolvaric

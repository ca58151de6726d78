/*
 * Checks the built-in table, the order in which a text is looked up, and the names the web scripts
 * use. The first three tests need only texts given in the code; the last one reads the .js files
 * of the folder in TOLVARIC_WEB_ASSETS. Placeholders is the helper that makes the two languages of
 * an entry comparable.
 */
#include "runtime/ScreenTexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <set>

namespace tolvaric::runtime {
namespace {

// A multiset ignores the order but counts repeats: a translation may turn "{1} … {2}" round, but
// it may not lose one or use it a different number of times.
std::multiset<std::string> Placeholders(std::string_view text) {
  std::multiset<std::string> out;
  // The regex iterator works on string iterators and needs the characters to stay alive through
  // the loop, so the view is copied first.
  std::string s(text);
  std::regex place(R"(\{[1-9]\})");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), place); it != std::sregex_iterator(); ++it)
    out.insert(it->str());
  return out;
}

TEST(ScreenTexts, EveryBuiltInTextHasBothLanguagesWithTheSameArguments) {
  std::set<std::string_view> names;
  for (const BuiltInText& t : BuiltInScreenTexts()) {
    SCOPED_TRACE(std::string(t.name));
    // insert reports false for a name that is already there, which finds duplicates without a
    // second pass.
    EXPECT_TRUE(names.insert(t.name).second) << "given twice";
    EXPECT_FALSE(t.en.empty());
    EXPECT_FALSE(t.de.empty());
    EXPECT_EQ(Placeholders(t.en), Placeholders(t.de));
  }
}

TEST(ScreenTexts, TheProjectsTextComesFirstThenTheBuiltInOneOfTheLanguage) {
  Texts texts;
  // Each language gives only some of the texts on purpose, so that the cases below meet a project
  // text, a built-in German or English one, and the English fallback for "fr".
  texts.Parse("de", "Screen.refused=Abgelehnt\n", "de.txt");
  texts.Parse("fr", "Screen.refused=Refusé\nScreen.refused_outside=Hors limites {1} à {2}\n", "fr.txt");
  texts.Parse("en", "", "en.txt");
  struct Case {
    const char* language;
    const char* name;
    std::vector<std::string> args;
    const char* shown;
  } cases[] = {
      {"de", "refused", {}, "Abgelehnt"},
      {"de", "refused_outside", {"10", "250"}, "Außerhalb der Grenzen 10 … 250"},
      {"en", "refused", {}, "Not accepted"},
      {"en", "refused_outside", {"10", "250"}, "Outside the limits 10 … 250"},
      {"fr", "refused_outside", {"10", "250"}, "Hors limites 10 à 250"},
      {"fr", "cancel", {}, "Cancel"},  // a language without built-in texts: English
      {"de", "no_such_text", {}, "no_such_text"},
      // An argument is put in as it is, never read again.
      {"de", "error_no_language", {"{1}"}, "Für die Sprache '{1}' gibt es keine Texte."},
      {"de", "refused_outside", {"10"}, "Außerhalb der Grenzen 10 … "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.name);
    EXPECT_EQ(ScreenText(texts, c.language, c.name, c.args), c.shown);
  }
  EXPECT_EQ(EnglishText(Phrase{"refused_outside", {"1", "2"}}), "Outside the limits 1 … 2");
}

TEST(ScreenTexts, TheBrowsersTableHoldsEveryTextInTheLanguage) {
  Texts texts;
  texts.Parse("de", "Screen.cancel=Zurück\n", "de.txt");
  Json de = ScreenTextTable(texts, "de");
  // Equal sizes show that no name is missing and that no two entries share one, since equal names
  // would fall together in the object.
  EXPECT_EQ(de.size(), BuiltInScreenTexts().size());
  EXPECT_EQ(de["cancel"], "Zurück");
  EXPECT_EQ(de["refused"], "Nicht übernommen");
  EXPECT_EQ(ScreenTextTable(texts, "en")["cancel"], "Cancel");
}

// Every text the page's scripts ask for by name exists, so that no screen shows a bare name ("refused").
// Names made up at run time ("link_" + state, "help_" + n, "history_" + name) are checked by their stems.
TEST(ScreenTexts, EveryTextThePageAsksForIsATextOfTheRuntime) {
  std::set<std::string> names;
  for (const BuiltInText& t : BuiltInScreenTexts()) names.insert(std::string(t.name));
  // The second group tells the two uses apart: ',' or ')' after the name means it is complete, '+'
  // means more is added at run time. \b keeps a call such as format("x") from matching through its
  // last letter. The backslash before the second quote is needed, because a ')' directly followed
  // by '"' would end the raw string.
  std::regex asked(R"(\bt\("([A-Za-z_0-9]+)\"(\s*[,)]|\s*\+))");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TOLVARIC_WEB_ASSETS)) {
    if (entry.path().extension() != ".js") continue;
    ++files;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    for (auto it = std::sregex_iterator(s.begin(), s.end(), asked); it != std::sregex_iterator(); ++it) {
      std::string name = (*it)[1];
      // For a stem such as "link_" it is enough that some text begins with it; whether each name
      // made from it exists is not covered here.
      bool stem = (*it)[2].str().find('+') != std::string::npos;
      SCOPED_TRACE(entry.path().filename().string() + ": " + name);
      if (stem)
        EXPECT_TRUE(std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(name, 0) == 0; }));
      else
        EXPECT_TRUE(names.count(name));
    }
  }
  // Without this a folder holding no scripts would let the test pass with nothing checked.
  EXPECT_GT(files, 0u) << "no scripts in " << TOLVARIC_WEB_ASSETS;
}

}  // namespace
}  // namespace tolvaric::runtime

/*
 * Checks reading and writing of CSV text held in memory, with no files involved. Tables of cases
 * run through ParseCsv, and each case is named by SCOPED_TRACE, so a failure tells which input
 * caused it. Records are first reduced to plain text and quoting flags, which lets the expected
 * values be written as nested braces. The last test joins both directions: it writes a line with
 * AppendCsvField and parses it again.
 */
#include "tools/Csv.h"

#include <gtest/gtest.h>

namespace tolvaric::tools {
namespace {

struct Feld {
  std::string text;
  bool quoted;
};

// Drops the line numbers, so the table cases compare content and quoting only; lines have their
// own test below.
std::vector<std::vector<Feld>> Felder(std::string_view text) {
  std::vector<std::vector<Feld>> out;
  for (const auto& r : ParseCsv(text)) {
    out.emplace_back();
    for (const auto& f : r.fields) out.back().push_back({f.text, f.quoted});
  }
  return out;
}

// EXPECT_EQ on the nested vectors compares them element by element and needs this operator for the
// innermost type.
bool operator==(const Feld& a, const Feld& b) {
  return a.text == b.text && a.quoted == b.quoted;
}
// GoogleTest finds this by argument lookup. The quotes show in a failure message whether an empty
// field was "" or nothing.
void PrintTo(const Feld& f, std::ostream* os) {
  *os << (f.quoted ? "\"" : "") << f.text << (f.quoted ? "\"" : "");
}

TEST(CsvTest, ParsesRecordsFieldsAndQuoting) {
  struct Fall {
    const char* name;
    std::string text;
    std::vector<std::vector<Feld>> felder;
  } faelle[] = {
      {"crlf", "a,b\r\nc,d\r\n", {{{"a", false}, {"b", false}}, {{"c", false}, {"d", false}}}},
      {"bare lf, no final break", "a,b\nc,d", {{{"a", false}, {"b", false}}, {{"c", false}, {"d", false}}}},
      {"empty fields", ",\"\",x", {{{"", false}, {"", true}, {"x", false}}}},
      {"comma, quote and line break inside quotes",
       "\"a,b\",\"say \"\"hi\"\"\",\"l1\r\nl2\"\r\n",
       {{{"a,b", true}, {"say \"hi\"", true}, {"l1\r\nl2", true}}}},
      {"blanks are data", " a , b ", {{{" a ", false}, {" b ", false}}}},
      {"empty lines skipped", "a\r\n\r\n\nb\r\n", {{{"a", false}}, {{"b", false}}}},
      {"byte order mark", "\xEF\xBB\xBFmachine_type,x", {{{"machine_type", false}, {"x", false}}}},
      {"trailing comma", "a,\r\n", {{{"a", false}, {"", false}}}},
      {"umlauts kept", "\"Fußzeile\",Übersicht", {{{"Fußzeile", true}, {"Übersicht", false}}}},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(Felder(f.text), f.felder);
  }
}

TEST(CsvTest, RecordsKnowTheirLines) {
  auto r = ParseCsv("h1,h2\r\n\"multi\nline\",x\r\n\r\nlast,y\r\n");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].line, 1u);
  EXPECT_EQ(r[1].line, 2u);
  EXPECT_EQ(r[1].fields[1].line, 3u);  // the second field starts after the quoted line break
  EXPECT_EQ(r[2].line, 5u);
}

TEST(CsvTest, MalformedTextNamesLineAndField) {
  struct Fall {
    const char* name;
    std::string text;
    size_t line, field;
    std::string what;
  } faelle[] = {
      {"quote inside unquoted field", "a,b\r\nx,ab\"c\r\n", 2, 2, "quote inside an unquoted field"},
      {"text after closing quote", "a,b\r\n\"ab\"c,d\r\n", 2, 1, "unexpected text after the closing quote"},
      {"unclosed quote", "a,b\r\nx,\"open\r\nmore\r\n", 2, 2, "not closed"},
      {"unclosed quote at the very end", "\"", 1, 1, "not closed"},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    try {
      ParseCsv(f.text);
      // Reached only if ParseCsv returns. The failure is not fatal, so the remaining cases still
      // run.
      ADD_FAILURE() << "no error";
    } catch (const CsvError& e) {
      EXPECT_EQ(e.line(), f.line);
      EXPECT_EQ(e.field(), f.field);
      EXPECT_NE(std::string(e.what()).find(f.what), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(
                    "line " + std::to_string(f.line) + ", field " + std::to_string(f.field), 0),
                0u)
          << e.what();
    }
  }
}

TEST(CsvTest, WrittenFieldsReadBackUnchanged) {
  const std::vector<std::string> werte = {"plain",      "",         "a,b",
                                          "say \"hi\"", "l1\r\nl2", "lone\rcr",
                                          " lead",      "trail\t",  "Ch1.M1_T_kx<.mM1_kx_input1>",
                                          "\""};
  std::string zeile;
  for (size_t i = 0; i < werte.size(); ++i) {
    if (i) zeile += ',';
    AppendCsvField(zeile, werte[i]);
  }
  zeile += ',';
  // Written as nothing, so the line ends with a comma before the break and reads back as one extra
  // field.
  AppendCsvField(zeile, "", true);  // NULL
  zeile += kCsvLineBreak;
  auto r = ParseCsv(zeile);
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].fields.size(), werte.size() + 1);
  for (size_t i = 0; i < werte.size(); ++i) {
    SCOPED_TRACE(werte[i]);
    EXPECT_EQ(r[0].fields[i].text, werte[i]);
  }
  EXPECT_TRUE(r[0].fields[1].quoted) << "the empty text must stay apart from NULL";
  EXPECT_FALSE(r[0].fields.back().quoted);
  EXPECT_EQ(r[0].fields.back().text, "");
  std::string einfach;
  // Reading back cannot show needless quoting, so the written text itself is compared.
  AppendCsvField(einfach, "plain");
  EXPECT_EQ(einfach, "plain");
}

}  // namespace
}  // namespace tolvaric::tools

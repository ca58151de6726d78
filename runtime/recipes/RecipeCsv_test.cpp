/*
 * Tests the CSV export and import together, first by sending recipes through both and comparing,
 * then by importing hand-written texts with unusual but valid headers, and last with a table of
 * broken texts. The broken ones check the reported line and field as well as part of the message,
 * because a user finds the fault in a file by them.
 */
#include "runtime/recipes/RecipeCsv.h"

#include <gtest/gtest.h>

#include "tools/Csv.h"

namespace tolvaric::runtime::recipes {
namespace {

using tools::CsvEncoding;
using tools::CsvError;

// The keys sit on the edges of the permitted ranges: bits 0 and 15, elements 0 and 63. The values
// cover a tiny negative number and a switch that is stored as 0, which must not be lost as if it
// were unset.
Recipe Sample(const std::string& name, const std::string& type) {
  Recipe r;
  r.name = name;
  r.machine_type = type;
  r.values[{"schalter1", 0, 0}] = 1;
  r.values[{"schalter22", 0, 15}] = 0;
  r.values[{"input", 0, -1}] = 0.1;  // no short binary form: the text must still read back exactly
  r.values[{"input", 63, -1}] = -1e-300;
  r.values[{"input2", 40, -1}] = 84321.125;
  return r;
}

// The names hold a comma, quotes, an umlaut and a leading blank. They are given out of order so
// that the sorting shows in the result.
TEST(RecipeCsvTest, ExportAndImportRoundTripNamesThatNeedQuoting) {
  const std::vector<Recipe> recipes = {Sample("Düse, \"fein\"", "EX1"), Sample(" leading blank", "EX1"),
                                       Sample("B", "WI1")};
  const std::string csv = RecipesToCsv(recipes);
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")), "name,machine_type,variable,element,bit,value");
  auto back = RecipesFromCsv(csv, CsvEncoding::Utf8);
  ASSERT_EQ(back.size(), 3u);
  // Exported by machine type and name.
  EXPECT_EQ(back[0].name, " leading blank");
  EXPECT_EQ(back[1].name, "Düse, \"fein\"");
  EXPECT_EQ(back[2].machine_type, "WI1");
  // Sample gives the same values whatever its name and type, so one call with empty texts serves
  // as the expectation for all three recipes.
  for (const Recipe& r : back) EXPECT_EQ(r.values, Sample("", "").values) << r.name;
  EXPECT_EQ(RecipesToCsv(back), csv) << "a second export gives the same text";
}

TEST(RecipeCsvTest, ColumnsInAnyOrderABomAndWindows1252) {
  // A hex escape swallows all hex digits that follow it, so the header begins with "Value";
  // beginning with "BIT" would make the B part of the escape.
  const std::string utf8 =
      "\xEF\xBB\xBFValue,BIT,variable,element,machine_type,name\n1,3,schalter2,0,EX1,Kühl\n"
      "2.5,,input,7,EX1,Kühl\n";
  auto r = RecipesFromCsv(utf8, CsvEncoding::Utf8, "EX1");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].name, "Kühl");
  // Two rows with different variables merge into one recipe, and the empty bit comes back as -1.
  EXPECT_EQ(r[0].values, (std::map<RecipeKey, double>{{{"schalter2", 0, 3}, 1}, {{"input", 7, -1}, 2.5}}));
  // The same in Windows-1252 (0xFC is "ü"), and without a bit column.
  auto w = RecipesFromCsv("name,machine_type,variable,element,value\r\nK\xFChl,EX1,input,7,2.5\r\n",
                          CsvEncoding::Windows1252);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].name, "Kühl");
}

// Each broken file is reported with the line and field of its fault.
TEST(RecipeCsvTest, ABrokenFileIsReportedWithItsLine) {
  const std::string head = "name,machine_type,variable,element,bit,value\n";
  const std::string good = "A,EX1,input,0,,1\n";
  // The text in says need only occur somewhere in the message; an empty one matches any message,
  // leaving line and field as the check.
  struct Case {
    std::string csv;
    size_t line, field;
    std::string says;
  };
  // An unquoted 12,5 splits into two fields and fails on the field count, while the quoted one
  // stays whole and fails as a number.
  const Case cases[] = {
      {"", 1, 1, "no header"},
      {"name;machine_type;variable;element;bit;value\n", 1, 1, "';'-separated"},
      {"name,machine_type,variable,element,bit,value,colour\n", 1, 7, "unknown column"},
      {"name,machine_type,variable,element,bit\n", 1, 1, "no column value"},
      {"name,Name,machine_type,variable,element,bit,value\n", 1, 2, "named twice"},
      {head + good + "A,EX1,input,1,,12,5\n", 3, 7, "7 fields"},
      {head + good + "A,EX1,input,1,,\"12,5\"\n", 3, 6, "is no number"},
      {head + good + "A,EX1,input,1,,nan\n", 3, 6, "is no number"},
      {head + good + "A,EX1,input,64,,1\n", 3, 4, "0 to 63"},
      {head + good + "A,EX1,input,1,2,1\n", 3, 5, "has no bit"},
      {head + good + "A,EX1,output,1,,1\n", 3, 3, "no preset variable"},
      {head + good + "A,EX1,schalter1,0,16,1\n", 3, 5, "bit 0 to 15"},
      {head + good + "A,EX1,schalter1,0,,1\n", 3, 5, "bit 0 to 15"},
      {head + good + "A,EX1,schalter1,1,3,1\n", 3, 4, "element 0"},
      {head + good + "A,EX1,schalter1,0,3,2\n", 3, 6, "0 or 1"},
      {head + good + ",EX1,input,1,,1\n", 3, 1, "1 to 64 characters"},
      {head + good + "A,,input,1,,1\n", 3, 2, "no machine type"},
      {head + good + "A,WI1,input,1,,1\n", 3, 2, "belongs to machine type WI1, not to EX1"},
      {head + good + "B,EX1,input,3,,1\nA,EX1,input,0,,2\n", 4, 1, "already on line 2"},
      {head + good + "A,EX1,\"input\n", 3, 3, ""},
      {head + "K\xFChl,EX1,input,0,,1\n", 2, 1, "not valid UTF-8"},
  };
  for (const Case& c : cases) {
    try {
      // The required type EX1 applies to all cases; the WI1 row is refused because of it alone.
      RecipesFromCsv(c.csv, CsvEncoding::Utf8, "EX1");
      ADD_FAILURE() << "taken: " << c.csv;
    } catch (const CsvError& e) {
      EXPECT_EQ(std::make_pair(e.line(), e.field()), std::make_pair(c.line, c.field)) << e.what() << "\n"
                                                                                      << c.csv;
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tolvaric::runtime::recipes

/*
 * Runs the SQLite store against real files, each test in a temporary folder of its own. Most
 * checks save a Sample recipe, read it back through the store and compare the value maps exactly.
 * Where the store's answers would not show the effect, a test opens the file with SQLite directly
 * or compares its bytes before and after. Further connections also hold locks, to make saves fail
 * and show that nothing of them is kept.
 */
#include "runtime/recipes/RecipeStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tolvaric::runtime::recipes {
namespace {
namespace fs = std::filesystem;

// Reads in binary mode, so a comparison sees the file byte for byte.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RecipeStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tolvaric-recipes-XXXXXX";
    folder_ = mkdtemp(pattern);
    path_ = folder_ + "/Recipes.db";
  }
  void TearDown() override {
    // One test takes the write permission from the folder; without it back, the files inside could
    // not be removed.
    chmod(folder_.c_str(), 0700);
    fs::remove_all(folder_);
  }
  // Values that use the high half of a block, a second block and the top switch bit.
  static Recipe Sample(const std::string& name, const std::string& type, double shift = 0) {
    Recipe r;
    r.name = name;
    r.machine_type = type;
    r.values[{"schalter1", 0, 0}] = 1;
    r.values[{"schalter22", 0, 15}] = 1;
    // `shift` tells versions of a recipe apart: with 1 this is 186.5 and the input2 value 84322,
    // while the other three values stay the same.
    r.values[{"input", 0, -1}] = 185.5 + shift;
    r.values[{"input", 63, -1}] = -12.25;
    r.values[{"input2", 40, -1}] = 84321 + shift;
    return r;
  }
  std::string folder_, path_;
};

TEST_F(RecipeStoreTest, ARecipeComesBackAsSavedAndOnlyForItsMachineType) {
  SqliteRecipeStore store(path_);
  EXPECT_TRUE(store.List("EX1").empty());
  EXPECT_FALSE(fs::exists(path_)) << "reading creates no file";
  store.Save(Sample("Product B", "EX1"), "anna", false);
  // The same name under a second machine type is a recipe of its own, so this needs no overwrite
  // flag.
  store.Save(Sample("Product B", "WI1", 1), "bert", false);
  store.Save(Sample("product c", "EX1"), "anna", false);

  auto got = store.Get("Product B", "EX1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->values, Sample("Product B", "EX1").values);
  EXPECT_EQ(got->created_by, "anna");
  EXPECT_EQ(got->changed_by, "anna");
  // A time such as 2027-01-04T16:45:00Z: 10 characters of date, the T, 8 of time and the Z.
  EXPECT_EQ(got->created_at.size(), 20u) << got->created_at;
  EXPECT_EQ(store.Get("Product B", "WI1")->values, Sample("Product B", "WI1", 1).values);
  EXPECT_FALSE(store.Get("Product B", "XX9"));
  EXPECT_EQ(store.MachineTypesOf("Product B"), (std::vector<std::string>{"EX1", "WI1"}));

  struct Case {
    std::string filter;
    std::vector<std::string> names;
  };
  // The expected order is SQLite's byte order, in which the capital P comes before the small p.
  for (const Case& c : {Case{"", {"Product B", "product c"}}, Case{"PRODUCT C", {"product c"}},
                        Case{"duct", {"Product B", "product c"}}, Case{"z", {}}}) {
    std::vector<std::string> names;
    for (const auto& r : store.List("EX1", c.filter)) names.push_back(r.name);
    EXPECT_EQ(names, c.names) << "filter '" << c.filter << "'";
  }
  // A fresh store on the same file reads the same.
  SqliteRecipeStore again(path_);
  // Only the values are compared, so the name given to Sample does not matter.
  EXPECT_EQ(again.Get("product c", "EX1")->values, Sample("x", "EX1").values);
}

TEST_F(RecipeStoreTest, SavingOverANameNeedsTheFlagAndKeepsTheCreation) {
  SqliteRecipeStore store(path_);
  store.Save(Sample("A", "EX1"), "anna", false);
  EXPECT_THROW(store.Save(Sample("A", "EX1", 5), "bert", false), RecipeExists);
  EXPECT_EQ(store.Get("A", "EX1")->values, Sample("A", "EX1").values) << "a refused save changes nothing";
  Recipe fewer = Sample("A", "EX1", 5);
  // Leaves four values of five. Had the save merged instead of replaced, the -12.25 would still be
  // there.
  fewer.values.erase({"input", 63, -1});
  store.Save(fewer, "bert", true);
  auto got = store.Get("A", "EX1");
  EXPECT_EQ(got->values, fewer.values) << "the old values are gone, not merged";
  EXPECT_EQ(got->created_by, "anna");
  EXPECT_EQ(got->changed_by, "bert");
  EXPECT_TRUE(store.Delete("A", "EX1"));
  EXPECT_FALSE(store.Delete("A", "EX1"));
  EXPECT_FALSE(store.Get("A", "EX1"));
  // Get finds nothing once the recipe row is gone, so leftover value rows can only be seen by
  // counting them in the table itself.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM recipe_values", -1, &s, nullptr);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 0) << "a delete takes the values along";
  sqlite3_finalize(s);
  sqlite3_close(db);
}

TEST_F(RecipeStoreTest, NamesAreDataNeverStatementText) {
  SqliteRecipeStore store(path_);
  // Would end the statement and drop the table if it were pasted into SQL. The machine type, user
  // and filter below carry quotes for the same reason.
  const std::string name = "x'); DROP TABLE recipes; --";
  store.Save(Sample(name, "EX1'"), "o'brien", false);
  EXPECT_EQ(store.Get(name, "EX1'")->created_by, "o'brien");
  EXPECT_EQ(store.List("EX1'", "'").size(), 1u);
  // One name for each rule: empty, only blanks, a control character, and 65 bytes where 64 are
  // allowed.
  for (const std::string& bad : std::vector<std::string>{"", "   ", "tab\there", std::string(65, 'a')})
    EXPECT_THROW(store.Save(Sample(bad, "EX1"), "anna", false), RecipeError) << "'" << bad << "'";
}

TEST_F(RecipeStoreTest, AFileItCannotUseIsReportedAndLeftAsItWas) {
  // Not SQLite.
  {
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // it is read back.
    std::ofstream(path_, std::ios::binary) << "this is no database, but somebody's notes\n";
    const std::string before = ReadFile(path_);
    SqliteRecipeStore store(path_);
    EXPECT_THROW(store.List("EX1"), RecipeError);
    // The failed List left no connection behind, so this save opens the file anew and has to
    // refuse it again.
    EXPECT_THROW(store.Save(Sample("A", "EX1"), "anna", false), RecipeError);
    EXPECT_EQ(ReadFile(path_), before);
    fs::remove(path_);
  }
  // A later schema.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    // Version 7 is above the 1 this store knows, so Open must refuse before it runs its own
    // schema.
    sqlite3_exec(db, "CREATE TABLE future(x); PRAGMA user_version = 7;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const std::string before = ReadFile(path_);
    SqliteRecipeStore store(path_);
    try {
      store.Save(Sample("A", "EX1"), "anna", false);
      // Reached only when Save returns without throwing.
      ADD_FAILURE() << "a store of a later version was written to";
    } catch (const RecipeError& e) {
      EXPECT_NE(std::string(e.what()).find("version 7"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFile(path_), before);
    fs::remove(path_);
  }
  // A folder nobody may write to (root may write anywhere: then there is nothing to see).
  if (geteuid() != 0) {
    // Read and enter, but no write: looking for the file works, creating it does not.
    chmod(folder_.c_str(), 0500);
    SqliteRecipeStore store(path_);
    EXPECT_THROW(store.Save(Sample("A", "EX1"), "anna", false), RecipeError);
    EXPECT_FALSE(fs::exists(path_));
  }
}

TEST_F(RecipeStoreTest, AFailedSaveLeavesTheStoredRecipe) {
  SqliteRecipeStore store(path_);
  store.Save(Sample("A", "EX1"), "anna", false);
  // Another connection holds the write lock past the wait: the save over it fails as a whole.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  // The store's BEGIN IMMEDIATE waits for this lock until its busy timeout of 5000 ms runs out, so
  // the test takes about five seconds.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_THROW(store.Save(Sample("A", "EX1", 9), "bert", true), RecipeError);
  // Releases the lock, which would also block the Get below.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(store.Get("A", "EX1")->values, Sample("A", "EX1").values);
}

// An import is one transaction: a recipe that exists (without overwrite) or a lock held past the wait
// stores none of the others.
TEST_F(RecipeStoreTest, SavingSeveralIsAllOrNothing) {
  SqliteRecipeStore store(path_);
  store.Save(Sample("B", "EX1"), "anna", false);
  // The order matters: A is inserted before B is found to exist, so the single recipe listed
  // afterwards proves that A was rolled back.
  const std::vector<Recipe> batch = {Sample("A", "EX1", 1), Sample("B", "EX1", 2), Sample("C", "EX1", 3)};
  EXPECT_THROW(store.SaveAll(batch, "bert", false), RecipeExists);
  EXPECT_EQ(store.List("EX1").size(), 1u) << "A was not kept";
  EXPECT_EQ(store.Get("B", "EX1")->values, Sample("B", "EX1").values);
  // CheckRecipesToSave refuses this before any transaction begins, though neither D is in the
  // store yet.
  EXPECT_THROW(store.SaveAll({Sample("D", "EX1"), Sample("D", "EX1", 1)}, "bert", false), RecipeError)
      << "one name twice";
  EXPECT_FALSE(store.Get("D", "EX1"));

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // With overwrite set, B is no obstacle any more, so the lock is the only reason to fail.
  EXPECT_THROW(store.SaveAll(batch, "bert", true), RecipeError);
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(store.List("EX1").size(), 1u);

  // The same batch goes through once the lock is gone: A and C are inserted and B is replaced.
  store.SaveAll(batch, "bert", true);
  for (const Recipe& r : batch) EXPECT_EQ(store.Get(r.name, "EX1")->values, r.values) << r.name;
  EXPECT_EQ(store.Get("B", "EX1")->created_by, "anna") << "saved over, keeping its creation";
}

}  // namespace
}  // namespace tolvaric::runtime::recipes

// The recipes on a PostgreSQL server the test starts (tests/support/PostgresServer.h): two panels share
// them, the tables are made by the first save, and a server that goes away fails a save with its report
// and loses nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "presets/PostgresDefinitionen.h"
#include "runtime/core/Runtime.h"
#include "runtime/recipes/RecipePostgres.h"
#include "tests/support/PostgresServer.h"
#include "tools/PresetTool.h"

namespace tolvaric::runtime::recipes {
namespace {

namespace fs = std::filesystem;

Recipe Sample(const std::string& name, const std::string& type, double shift = 0) {
  Recipe r;
  r.name = name;
  r.machine_type = type;
  r.values[{"schalter1", 0, 0}] = 1;
  r.values[{"schalter22", 0, 15}] = 1;
  r.values[{"input", 0, -1}] = 0.1 + shift;  // the shortest text of a double reads back exactly
  r.values[{"input", 63, -1}] = -12.25;
  r.values[{"input2", 40, -1}] = 84321 + shift;
  return r;
}

bool HasTable(PgVerbindung& sql, const char* name) {
  PgErgebnis r = sql.Ausfuehren("SELECT to_regclass($1) IS NOT NULL", {std::string(name)});
  return std::string(PQgetvalue(r.get(), 0, 0)) == "t";
}

class RecipePostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Fehlt().empty()) GTEST_SKIP() << "no PostgreSQL server for the test: " << server_.Fehlt();
  }
  testing::PostgresServer server_;
};

TEST_F(RecipePostgresTest, TwoPanelsShareOneServersRecipes) {
  PgVerbindung sql(server_.Zugang());
  sql.Bereit();
  auto line1 = PostgresRecipeStore(server_.Zugang());
  auto line2 = PostgresRecipeStore(server_.Zugang());
  EXPECT_TRUE(line1->List("EX1").empty());
  EXPECT_FALSE(line1->Get("A", "EX1"));
  EXPECT_FALSE(HasTable(sql, "recipes")) << "reading makes no tables";

  line1->Save(Sample("Produkt B", "EX1"), "anna", false);
  line1->Save(Sample("Produkt B", "WI1", 1), "anna", false);
  EXPECT_TRUE(HasTable(sql, "recipes"));
  auto seen = line2->Get("Produkt B", "EX1");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->values, Sample("x", "EX1").values);
  EXPECT_EQ(seen->created_by, "anna");
  EXPECT_EQ(line2->MachineTypesOf("Produkt B"), (std::vector<std::string>{"EX1", "WI1"}));
  EXPECT_THROW(line2->Save(Sample("Produkt B", "EX1", 5), "bert", false), RecipeExists);
  line2->Save(Sample("Produkt B", "EX1", 5), "bert", true);
  auto changed = line1->Get("Produkt B", "EX1");
  EXPECT_EQ(changed->values, Sample("x", "EX1", 5).values);
  EXPECT_EQ((std::pair{changed->created_by, changed->changed_by}),
            (std::pair<std::string, std::string>{"anna", "bert"}));

  // An import is one transaction on the server too: the existing name stores none of the batch.
  const std::vector<Recipe> batch = {Sample("C", "EX1"), Sample("Produkt B", "EX1", 9)};
  EXPECT_THROW(line1->SaveAll(batch, "anna", false), RecipeExists);
  EXPECT_FALSE(line2->Get("C", "EX1"));
  EXPECT_EQ(line2->Get("Produkt B", "EX1")->values, Sample("x", "EX1", 5).values);

  // Names are data: quotes and the filter.
  line1->Save(Sample("o'brien; DROP TABLE recipes", "EX1"), "o'brien", false);
  std::vector<std::string> names;
  for (const Recipe& r : line2->List("EX1", "O'B")) names.push_back(r.name);
  EXPECT_EQ(names, std::vector<std::string>{"o'brien; DROP TABLE recipes"});

  EXPECT_TRUE(line2->Delete("Produkt B", "EX1"));
  EXPECT_FALSE(line1->Get("Produkt B", "EX1"));
  EXPECT_FALSE(line1->Delete("Produkt B", "EX1"));
  PgErgebnis left = sql.Ausfuehren(
      "SELECT count(*) FROM recipe_values v JOIN recipes r ON r.id = v.recipe WHERE r.name = 'Produkt B'");
  EXPECT_STREQ(PQgetvalue(left.get(), 0, 0), "5") << "only WI1's values are left";
}

// Two panels saving one new name at the same moment: one saves it, the other is told it exists (never a
// database error about the unique key).
TEST_F(RecipePostgresTest, TwoSavesOfOneNewNameAtOnce) {
  auto a = PostgresRecipeStore(server_.Zugang());
  auto b = PostgresRecipeStore(server_.Zugang());
  a->Save(Sample("first", "EX1"), "anna", false);  // the tables exist, so both race on the row only
  for (int round = 0; round < 5; ++round) {
    const std::string name = "gleichzeitig " + std::to_string(round);
    std::string outcome[2];
    auto save = [&](RecipeStore& store, int who) {
      try {
        store.Save(Sample(name, "EX1", who), who ? "bert" : "anna", false);
        outcome[who] = "saved";
      } catch (const RecipeExists&) {
        outcome[who] = "exists";
      } catch (const std::exception& e) {
        outcome[who] = e.what();
      }
    };
    std::thread one(save, std::ref(*a), 0), two(save, std::ref(*b), 1);
    one.join();
    two.join();
    std::multiset<std::string> got{outcome[0], outcome[1]};
    EXPECT_EQ(got, (std::multiset<std::string>{"exists", "saved"})) << outcome[0] << " / " << outcome[1];
    const int winner = outcome[0] == "saved" ? 0 : 1;
    EXPECT_EQ(a->Get(name, "EX1")->values, Sample(name, "EX1", winner).values);
  }
}

TEST_F(RecipePostgresTest, AServerAwayFailsASaveWithItsReportAndLosesNothing) {
  auto store = PostgresRecipeStore(server_.Zugang());
  store->Save(Sample("A", "EX1"), "anna", false);
  server_.Stoppen();
  try {
    store->Save(Sample("B", "EX1"), "anna", false);
    ADD_FAILURE() << "a save without a server";
  } catch (const RecipeError& e) {
    EXPECT_NE(std::string(e.what()).find(server_.Zugang().Name()), std::string::npos) << e.what();
  }
  EXPECT_THROW(store->List("EX1"), RecipeError);
  EXPECT_THROW(store->Get("A", "EX1"), RecipeError);
  ASSERT_TRUE(server_.Starten());
  // The same store connects anew at its next use and finds what was there.
  std::vector<std::string> names;
  for (const Recipe& r : store->List("EX1")) names.push_back(r.name);
  EXPECT_EQ(names, std::vector<std::string>{"A"});
  EXPECT_EQ(store->Get("A", "EX1")->values, Sample("A", "EX1").values);
  store->Save(Sample("B", "EX1"), "anna", false);
  EXPECT_TRUE(store->Get("B", "EX1"));
}

TEST_F(RecipePostgresTest, AServerOfALaterSchemaIsLeftAlone) {
  PgVerbindung sql(server_.Zugang());
  sql.Bereit();
  sql.Skript("CREATE TABLE recipe_schema (version integer NOT NULL); INSERT INTO recipe_schema VALUES (7);");
  auto store = PostgresRecipeStore(server_.Zugang());
  for (auto call : {+[](RecipeStore& s) { s.List("EX1"); },
                    +[](RecipeStore& s) { s.Save(Sample("A", "EX1"), "anna", false); }}) {
    try {
      call(*store);
      ADD_FAILURE() << "a store of a later version was used";
    } catch (const RecipeError& e) {
      EXPECT_NE(std::string(e.what()).find("version 7"), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(HasTable(sql, "recipes"));
}

// A panel's role with the rights docs/scale-out.md grants: it keeps recipes on tables the owner made.
TEST_F(RecipePostgresTest, APanelsRoleWithTheGrantedRightsKeepsRecipes) {
  PgVerbindung owner(server_.Zugang());
  PostgresSchemaAnlegen(owner);
  owner.Skript(
      "CREATE ROLE tolvaric_panel NOLOGIN; CREATE ROLE panel_l1_1 LOGIN IN ROLE tolvaric_panel;"
      "REVOKE ALL ON SCHEMA public FROM PUBLIC; GRANT USAGE ON SCHEMA public TO tolvaric_panel;"
      "GRANT SELECT ON recipe_schema TO tolvaric_panel;"
      "GRANT SELECT, INSERT, UPDATE, DELETE ON recipes, recipe_values TO tolvaric_panel;"
      "GRANT USAGE ON SEQUENCE recipes_id_seq TO tolvaric_panel;");
  PostgresZugang panel = server_.Zugang();
  panel.benutzer = "panel_l1_1";
  auto store = PostgresRecipeStore(panel);
  store->Save(Sample("A", "EX1"), "anna", false);
  store->Save(Sample("A", "EX1", 1), "bert", true);
  EXPECT_EQ(store->Get("A", "EX1")->values, Sample("A", "EX1", 1).values);
  EXPECT_TRUE(store->Delete("A", "EX1"));
  // Without the grants the same role is refused with the server's report, and nothing is written.
  owner.Skript("REVOKE INSERT ON recipes FROM tolvaric_panel;");
  try {
    store->Save(Sample("B", "EX1"), "anna", false);
    ADD_FAILURE() << "saved without the right";
  } catch (const RecipeError& e) {
    EXPECT_NE(std::string(e.what()).find("permission"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(store->Get("B", "EX1"));
}

#ifdef TOLVARIC_SAMPLE_PROJECT
// Two runtimes of two lines, their projects naming the same server: a recipe saved on one panel is listed
// and loaded on the other; with the server away a save is refused with its report and the controller's
// values stay as they are.
TEST_F(RecipePostgresTest, TwoRuntimesSeeEachOthersRecipes) {
  PgVerbindung sql(server_.Zugang());
  PostgresSchemaAnlegen(sql);
  const std::string uri = "postgresql://tolvaric@127.0.0.1:" + server_.Zugang().port + "/plant";
  tools::ImportCsv(uri, tools::ExportCsv(std::string(TOLVARIC_SAMPLE_PROJECT) + "/Tolvaric/Tolvaric.mdb"),
                   tools::ImportMode::Replace);
  char pattern[] = "/tmp/tolvaric-recipes-pg-XXXXXX";
  fs::path folder = mkdtemp(pattern);
  auto options = [&](const std::string& line) {
    fs::copy(TOLVARIC_SAMPLE_PROJECT, folder / line, fs::copy_options::recursive);
    fs::remove(folder / line / "Tolvaric/Tolvaric.mdb");
    std::ofstream(folder / line / "Runtime.ini", std::ios::app)
        << "\n[Database]\nHost=127.0.0.1\nPort=" << server_.Zugang().port
        << "\nDatabase=plant\nUser=tolvaric\n";
    RuntimeOptions o;
    o.project = (folder / line).string();
    o.state = (folder / (line + "-state")).string();
    return o;
  };
  {
    Runtime one(options("line1")), two(options("line2"));
    for (Runtime* rt : {&one, &two}) {
      rt->CreateInstance("panel", nullptr, "");
      rt->Hosted("panel").Show();
    }
    auto ask = [](Runtime& rt, const std::string& line) { return Json::parse(rt.Handle(line, nullptr)); };
    Json saved = ask(one, R"({"cmd":"recipe_save","instance":"panel","name":"Produkt B"})");
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    Json listed = ask(two, R"({"cmd":"recipes","instance":"panel"})");
    ASSERT_EQ(listed["recipes"].size(), 1u) << listed.dump();
    EXPECT_EQ(listed["recipes"][0]["name"], "Produkt B");
    EXPECT_FALSE(fs::exists(folder / "line1/Tolvaric/Recipes.db")) << "no local file beside the server";

    // Line 2's controller differs in element 0; its panel loads line 1's recipe.
    const std::string input = "Ch1.EX1_T_kx<.mEX1_kx_input>";
    Json block = ask(two, R"({"cmd":"get","var":")" + input + R"("})")["value"];
    const double recipe_value = block[0].get<double>();
    block[0] = 250;
    ASSERT_EQ(ask(two, Json{{"cmd", "set"}, {"var", input}, {"value", block}}.dump())["ok"], true);
    two.Handle(R"({"cmd":"call","instance":"panel","method":"WerteLesen","args":[false]})", nullptr);
    Json load = ask(two, R"({"cmd":"recipe_load","instance":"panel","name":"Produkt B"})");
    ASSERT_EQ(load["ok"], true) << load.dump();
    ASSERT_EQ(load["taken"].size(), 1u) << load.dump();
    EXPECT_EQ(load["taken"][0]["recipe"], recipe_value);
    two.Handle(R"({"cmd":"key","instance":"panel","index":10})", nullptr);
    EXPECT_EQ(ask(two, R"({"cmd":"get","var":")" + input + R"("})")["value"][0], recipe_value);

    server_.Stoppen();
    Json refused = ask(one, R"({"cmd":"recipe_save","instance":"panel","name":"Produkt C"})");
    EXPECT_EQ(refused["ok"], false);
    EXPECT_NE(refused["error"].get<std::string>().find("recipe store 'postgresql://"), std::string::npos)
        << refused.dump();
    ASSERT_TRUE(server_.Starten());
    Json after = ask(two, R"({"cmd":"recipes","instance":"panel"})");
    ASSERT_EQ(after["recipes"].size(), 1u) << after.dump();
    EXPECT_EQ(after["recipes"][0]["name"], "Produkt B");
  }
  fs::remove_all(folder);
}
#endif

}  // namespace
}  // namespace tolvaric::runtime::recipes

#pragma once
// The recipes of a plant on its PostgreSQL server ([Database] of Runtime.ini), shared by the panels of
// every line: the rules of RecipeStore.h on the tables recipes and recipe_values, with the schema version
// in the one row of recipe_schema.
//
// - The tables are made by the first save where they are missing (under an advisory lock, so that two
//   panels starting at once do not collide); reading a server without them finds no recipes. A server
//   whose recipe_schema holds a later version is refused and not written to.
// - A save, an import and a delete are each one transaction. Two panels saving one new name at once:
//   the insert of the second finds the first's row (ON CONFLICT), so it reports RecipeExists, or with
//   overwrite locks that row and saves over it; neither fails on the unique key.
// - The server away: every call fails with RecipeError naming the server, and nothing is written (an
//   open transaction is rolled back by the server). A connection found broken when a call begins is
//   opened anew once; otherwise the next call connects anew.
#include <memory>

#include "presets/Postgres.h"
#include "runtime/recipes/RecipeStore.h"

namespace tolvaric::runtime::recipes {

std::unique_ptr<RecipeStore> PostgresRecipeStore(PostgresZugang server);

}  // namespace tolvaric::runtime::recipes

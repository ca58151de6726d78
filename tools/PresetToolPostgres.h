#pragma once
// tolvaric-presets on a PostgreSQL server: DB is then a connection URI
// ("postgresql://user@host:port/database?sslmode=verify-full"; the password from PGPASSWORD or ~/.pgpass,
// or in the URI). The commands do what they do on a file, with the server's table preset_defs
// (presets/PostgresDefinitionen.h):
// - create makes the tables, the version row and its trigger where they are missing (an existing table
//   is kept, never emptied);
// - import checks the CSV by the same rules, through a scratch SQLite file of the same columns, and then
//   replaces (or appends to) the rows in one transaction: a bad file or a failing server changes nothing;
// - export and list give the rows in the order of their id, with the column names of the file's schema.
#include <optional>
#include <string>
#include <string_view>

#include "presets/Postgres.h"
#include "tools/PresetTool.h"

namespace tolvaric::tools::postgres {

void Create(const PostgresZugang& server);
ImportResult Import(const PostgresZugang& server, std::string_view csv, ImportMode mode,
                    const CsvFormat& format);
std::string Export(const PostgresZugang& server);
std::string List(const PostgresZugang& server, const std::string& machine_type);

}  // namespace tolvaric::tools::postgres

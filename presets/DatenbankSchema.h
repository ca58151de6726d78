#pragma once
// The schema of the definition database, kept in this one place: the tool tolvaric-presets and the
// runtime's project skeleton (tolvaric-runtime init) make every new database from it.
#include <stdexcept>
#include <string>

namespace tolvaric {

// Table PRESET_DEFS with the columns the control reads and writes (Datenbank.h).
inline constexpr const char* kPresetDefsSchema =
    "CREATE TABLE PRESET_DEFS (\n"
    "  machine_type TEXT,\n"
    "  var_name TEXT,\n"
    "  offset_or_bitno INTEGER,\n"
    "  Pass INTEGER,\n"
    "  abs_min REAL,\n"
    "  abs_max REAL,\n"
    "  Min REAL,\n"
    "  Max REAL\n"
    ");\n";

// The index on machine_type that lets a load read only the rows of its machine type (Datenbank.h). Every
// new database gets it, and the presets tool adds it to an older one at an import; a database without it
// is read all the same, by a scan of the whole table.
inline constexpr const char* kDefinitionIndex =
    "CREATE INDEX IF NOT EXISTS PRESET_DEFS_machine_type ON PRESET_DEFS (machine_type)";

class SchemaFehler : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Makes a new SQLite file at `pfad` holding the empty table and its index. An existing file is never touched;
// that, and a file that cannot be made, is a SchemaFehler naming the path (a half-made file is removed).
void DefinitionsDatenbankAnlegen(const std::string& pfad);

}  // namespace tolvaric

namespace tolvaric {

// The same table on a PostgreSQL server (PostgresDefinitionen.h), with its row number id, the index of the
// loads and the version row that a trigger bumps in the transaction of every change of preset_defs.
inline constexpr const char* kPostgresSchema =
    "CREATE TABLE IF NOT EXISTS preset_defs (\n"
    "  id bigserial PRIMARY KEY,\n"
    "  machine_type text,\n"
    "  var_name text,\n"
    "  offset_or_bitno integer,\n"
    "  pass integer,\n"
    "  abs_min double precision,\n"
    "  abs_max double precision,\n"
    "  min double precision,\n"
    "  max double precision\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS preset_defs_machine_type ON preset_defs (machine_type, id);\n"
    "CREATE TABLE IF NOT EXISTS preset_defs_version (\n"
    "  one boolean PRIMARY KEY DEFAULT true CHECK (one),\n"
    "  version bigint NOT NULL\n"
    ");\n"
    "INSERT INTO preset_defs_version (one, version) VALUES (true, 1) ON CONFLICT DO NOTHING;\n"
    "CREATE OR REPLACE FUNCTION preset_defs_changed() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER\n"
    "  SET search_path FROM CURRENT AS $$\n"
    "BEGIN\n"
    "  UPDATE preset_defs_version SET version = version + 1;\n"
    "  RETURN NULL;\n"
    "END $$;\n"
    "CREATE OR REPLACE TRIGGER preset_defs_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON "
    "preset_defs\n"
    "  FOR EACH STATEMENT EXECUTE FUNCTION preset_defs_changed();\n";

// The audit trail of the plant's panels on the same server (runtime/audit/AuditForwarder.h): what each
// panel's local store holds, named by the store and its local id. Rows are only ever added. Each row
// carries the role that appended it (appended_by, set by the server), and a role other than the tables'
// owner sees and appends only rows of its own: one panel's role can neither read another's entries nor
// append under its name (so it cannot make another panel's forwarder believe its entries arrived).
inline constexpr const char* kPostgresAuditSchema =
    "CREATE TABLE IF NOT EXISTS audit_entries (\n"
    "  store text NOT NULL, panel text NOT NULL, local_id bigint NOT NULL, time text NOT NULL,\n"
    "  kind text NOT NULL, \"user\" text NOT NULL, instance text NOT NULL, machine integer,\n"
    "  designation text NOT NULL, variable text NOT NULL, element integer, bit integer, before text NOT "
    "NULL,\n"
    "  after text NOT NULL, step bigint, what text NOT NULL, why text NOT NULL,\n"
    "  appended_by text NOT NULL DEFAULT current_user,\n"
    "  PRIMARY KEY (store, local_id)\n"
    ");\n"
    "ALTER TABLE audit_entries ADD COLUMN IF NOT EXISTS appended_by text NOT NULL DEFAULT current_user;\n"
    "CREATE INDEX IF NOT EXISTS audit_entries_time ON audit_entries (time);\n"
    "CREATE TABLE IF NOT EXISTS audit_outcomes (\n"
    "  store text NOT NULL, panel text NOT NULL, step bigint NOT NULL, time text NOT NULL,\n"
    "  designation text NOT NULL, instance text NOT NULL, \"user\" text NOT NULL, outcome text NOT NULL,\n"
    "  why text NOT NULL, appended_by text NOT NULL DEFAULT current_user, PRIMARY KEY (store, step)\n"
    ");\n"
    "ALTER TABLE audit_outcomes ADD COLUMN IF NOT EXISTS appended_by text NOT NULL DEFAULT current_user;\n"
    "ALTER TABLE audit_entries ENABLE ROW LEVEL SECURITY;\n"
    "ALTER TABLE audit_outcomes ENABLE ROW LEVEL SECURITY;\n"
    "DROP POLICY IF EXISTS audit_entries_own ON audit_entries;\n"
    "CREATE POLICY audit_entries_own ON audit_entries USING (appended_by = current_user)\n"
    "  WITH CHECK (appended_by = current_user);\n"
    "DROP POLICY IF EXISTS audit_outcomes_own ON audit_outcomes;\n"
    "CREATE POLICY audit_outcomes_own ON audit_outcomes USING (appended_by = current_user)\n"
    "  WITH CHECK (appended_by = current_user);\n"
    "CREATE OR REPLACE FUNCTION audit_never_changed() RETURNS trigger LANGUAGE plpgsql AS $$\n"
    "BEGIN\n"
    "  RAISE EXCEPTION 'the audit trail is never changed';\n"
    "END $$;\n"
    "CREATE OR REPLACE TRIGGER audit_entries_never_changed BEFORE UPDATE OR DELETE ON audit_entries\n"
    "  FOR EACH ROW EXECUTE FUNCTION audit_never_changed();\n"
    "CREATE OR REPLACE TRIGGER audit_entries_never_emptied BEFORE TRUNCATE ON audit_entries\n"
    "  FOR EACH STATEMENT EXECUTE FUNCTION audit_never_changed();\n"
    "CREATE OR REPLACE TRIGGER audit_outcomes_never_changed BEFORE UPDATE OR DELETE ON audit_outcomes\n"
    "  FOR EACH ROW EXECUTE FUNCTION audit_never_changed();\n"
    "CREATE OR REPLACE TRIGGER audit_outcomes_never_emptied BEFORE TRUNCATE ON audit_outcomes\n"
    "  FOR EACH STATEMENT EXECUTE FUNCTION audit_never_changed();\n";

// The recipes of the plant's panels on the same server (runtime/recipes/RecipePostgres.h), schema
// version 1 in the one row of recipe_schema. Made by `tolvaric-presets create`, or by a panel's first
// save where the tables are missing.
inline constexpr const char* kPostgresRecipeSchema =
    "CREATE TABLE IF NOT EXISTS recipe_schema (version integer NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS recipes (\n"
    "  id bigserial PRIMARY KEY, name text NOT NULL, machine_type text NOT NULL,\n"
    "  created_by text NOT NULL, created_at text NOT NULL, changed_by text NOT NULL, changed_at text NOT "
    "NULL,\n"
    "  UNIQUE (machine_type, name)\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS recipe_values (\n"
    "  recipe bigint NOT NULL REFERENCES recipes(id) ON DELETE CASCADE, variable text NOT NULL,\n"
    "  element integer NOT NULL, bit integer, value double precision NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS recipe_values_of ON recipe_values (recipe);\n"
    "INSERT INTO recipe_schema (version) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM recipe_schema);\n";

}  // namespace tolvaric

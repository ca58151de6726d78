#pragma once
// The definitions of a plant on a PostgreSQL server: table preset_defs, shared by the panels of every
// line, with the load, locator and save rules of the SQLite file (Datenbank.h). Differences of the store:
// - The locator's row number is the column id; the key of a row (machine_type, var_name,
//   offset_or_bitno) is checked as in the file.
// - A save is one transaction: the rows of the records this control changed are locked (SELECT ... FOR
//   UPDATE, in row order, so two saves never deadlock) and checked, then written by one UPDATE; the rows
//   of unchanged records are only read, for the report of a change another user made, and not written. Two
//   panels saving at once are served one after the other; the later one sees what the first wrote and reports
//   a column it did not change itself but finds changed (3197). A failing update or commit ends the save:
//   nothing of it is written.
// - The cache: a statement-level trigger bumps the one row of preset_defs_version in the transaction of
//   every change of preset_defs (a save, the presets tool, an edit by hand). A load whose machine type
//   and filter match the last load without reports asks only for that number and, while it is unchanged,
//   hands the same records over again: one short query per page switch.
// - The server away: a load fails with its report (3151) and leaves INI_Daten and the page as they were;
//   a save fails with its report and nothing is written, so the records keep their edits for the next
//   save. The next use connects anew.
#include <memory>

#include "presets/Definitionsspeicher.h"
#include "presets/Postgres.h"

namespace tolvaric {

std::shared_ptr<Definitionsspeicher> PostgresDefinitionen(PostgresZugang zugang);

// Makes the tables, the version row and its trigger, the audit trail's and the recipes' tables, where they
// are missing; what exists is kept. Throws
// the Fehler of the failing statement.
void PostgresSchemaAnlegen(PgVerbindung& verbindung);

}  // namespace tolvaric

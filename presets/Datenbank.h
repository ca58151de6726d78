#pragma once
// The definition database (SQLite file, table PRESET_DEFS) and the process-wide table INI_Daten.
//
// The file keeps the name the project gives it (Ocx\Ocx.mdb) but is an SQLite database; the tool
// tolvaric-presets creates and fills it. Columns read: machine_type, var_name (text), offset_or_bitno,
// Pass (16-bit), abs_min, abs_max, Min, Max (numbers); further columns are left alone. The row locator
// (Vorgabe::bookmark) is the rowid together with the whole key seen at the load (machine_type, var_name,
// offset_or_bitno) and the definition columns as loaded. Many rows share one var_name (the 64 elements of
// a block, the 16 bits of a switch word), and a rewrite of the table by another tool (an import that
// deletes and inserts every row, a VACUUM) gives rowids to other rows: the rowid alone names no row.
//
// Rules of the load (INI_Datenbank_Einlesen):
// - The rows are looked at in table order (rowid); a row is taken when machine_type equals the machine
//   exactly and the filter is exactly "alle" or equals var_name exactly. Null never equals a text; a
//   number or binary data compares as its text. Only the rows whose machine_type SQL finds equal to the
//   machine are read, through the index kDefinitionIndex (DatenbankSchema.h) where the file has it; when
//   some machine_type is stored as a number or as binary data (which SQL would not find so), or the
//   narrower queries cannot be made, every row of "SELECT rowid, PRESET_DEFS.* FROM PRESET_DEFS" is.
//   The taken rows are the same either way. The file is opened once, and read in one read transaction.
// - A load that reported nothing keeps its records and its connection (ModulZustand::INI_Daten_Quelle).
//   The next load of the same database, machine type and filter hands the same records over again when
//   the file is unchanged: the same file (device, inode), size, owner, rights and change times, and no
//   commit by any connection since (PRAGMA data_version). It then reads no row and leaves INI_Daten as a
//   fresh load would. The kept connection holds no lock and no transaction between loads.
// - A column that cannot become its field (null: 94; outside -32768..32767: 6; no number, binary: 13;
//   infinite: 6) is reported and the field keeps its value; the record counts.
// - A database that cannot be opened or read (missing file, not SQLite, no table PRESET_DEFS, a
//   required column missing, a read failing midway) is reported once and ends the load: INI_Daten and
//   INI_Daten_Anzahl stay as they were and the result is 0.
// - More than 1000 taken rows: the first 1000 are loaded, the rest dropped with one report (9).
// - A completed load sets INI_Daten_Datenbank and INI_Daten_Maschine to what it loaded (both "" after
//   a load with another filter than "alle", which holds only part of a machine's definitions).
//
// Rules of the save (INI_Datenbank_Schreiben):
// - One transaction (BEGIN IMMEDIATE ... COMMIT): a crash or power loss leaves all or none of the
//   updates. Another reader or writer of the file is waited for up to kWartezeitMs.
// - A record is written only to the row its locator names, and only while that row still carries the
//   key seen at the load (machine_type, var_name and offset_or_bitno); a row deleted (3167) or replaced
//   (3197, "replaced by another user", naming the key the row holds now) meanwhile is reported and left
//   alone, and so is a record without locator (3159).
// - Of the six columns abs_max, abs_min, offset_or_bitno, Max, Min, Pass only those whose field this
//   control changed since the load are written; the others keep their stored value. So a change that
//   another user made in place to a row (or to a column) this control did not change is never written
//   over; when the row holds another value there than the load read, that is reported (3197, "changed by
//   another user", naming the columns). A column that could not be read at the load is kept the same way.
// - After the commit, the locators of the saved records hold the written values as loaded ones, so the
//   next save compares with what this control saved.
// - A failing update is reported and the others are still written; a failure that ends the
//   transaction (disk full, I/O error) or a failing commit is reported, and then nothing is saved.
// - The file is opened for reading and writing but never created, and a file that is not an SQLite
//   database (an Access/Jet file, garbage, an empty file) gets one report naming it (3343) and is not
//   written to.
//
// Failures carry the numbers of the DAO/Jet engine the database once was (3024 file not found, 3343
// unrecognized format, 3218 locked, ...) and the source "Tolvaric.Datenbank".
#include <cstdint>
#include <span>
#include <string>

#include "support/Modul.h"

namespace tolvaric {

// How long a load or save waits for another user of the database file.
inline constexpr int kWartezeitMs = 5000;

int16_t INI_Datenbank_Einlesen(Kontext& k, const std::string& Datenbank, const std::string& Maschine,
                               const std::string& Filter) noexcept;
// 1-based number of the last record with this var_name (letter case ignored) and number, or -1.
int16_t INI_Daten_Lesen(Kontext& k, const std::string& Variable, int16_t Nummer) noexcept;
// INI_Daten_Lesen for the numbers erste, erste + 1, ... of one variable at once, found in one pass over the
// table: ergebnis[i] is what INI_Daten_Lesen(Variable, erste + i) returns. A page's rows are looked up so
// (16 switch bits, 32 input elements) instead of scanning the table once per row.
void INI_Daten_LesenBereich(Kontext& k, const std::string& Variable, int16_t erste,
                            std::span<int16_t> ergebnis) noexcept;
void INI_Datenbank_Schreiben(Kontext& k, const std::string& Datenbank, const std::string& Filter) noexcept;

}  // namespace tolvaric

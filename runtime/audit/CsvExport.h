#pragma once
// The audit store as CSV (RFC 4180): a header line, then one record per entry, oldest first; records end
// with CRLF; a field that holds a comma, a double quote, CR or LF is enclosed in double quotes with every
// double quote doubled. Texts are written as the store holds them (UTF-8).
#include <ostream>
#include <string>

#include "runtime/audit/AuditStore.h"

namespace tolvaric::runtime::audit {

// One field, quoted when it needs to be.
std::string CsvField(const std::string& text);

// Writes the whole store; throws AuditError when it cannot be read.
void WriteCsv(AuditStore& store, std::ostream& out);

// tolvaric-runtime audit (--state DIR | --project DIR) --csv: the audit store of a state folder (or of the
// project's default state folder) as CSV on standard output. Opens the store read-only; never changes it.
// Returns the exit code: 0, 2 for wrong arguments, 1 when the store cannot be read.
int RunAuditCommand(int argc, char** argv);

}  // namespace tolvaric::runtime::audit

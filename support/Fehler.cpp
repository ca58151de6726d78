/*
 * Maps a failure number to its fixed English text with a single switch, from which
 * Fehler::Standard fills in the description when only a number is given.
 */
#include "support/Fehler.h"

namespace tolvaric {

std::string StandardBeschreibung(int32_t nummer) {
  switch (nummer) {
    case 5: return "Invalid procedure call or argument";
    case 6: return "Overflow";
    case 7: return "Out of memory";
    case 9: return "Subscript out of range";
    case 11: return "Division by zero";
    case 13: return "Type mismatch";
    case 52: return "Bad file name or number";
    case 53: return "File not found";
    case 75: return "Path/File access error";
    case 76: return "Path not found";
    case 91: return "Object variable or With block variable not set";
    case 92: return "For loop not initialized";
    case 94: return "Invalid use of Null";
    case 340: return "Control array element doesn't exist";
    case 424: return "Object required";
    case 438: return "Object doesn't support this property or method";
    case 450: return "Wrong number of arguments or invalid property assignment";
    // The texts from here to the last case end with a full stop and those above do not; callers
    // get both kinds unchanged.
    case 3020: return "Update or CancelUpdate without AddNew or Edit.";
    case 3021: return "No current record.";
    case 3421: return "Data type conversion error.";
    case 3464: return "Data type mismatch in criteria expression.";
    // Numbers without a case, 3024 among them, share this text, so a description is never empty.
    default: return "Application-defined or object-defined error";
  }
}

}  // namespace tolvaric

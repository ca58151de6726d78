#pragma once
// JSON merge patches (RFC 7386) between two views of a screen: what the browser must apply to the view it
// has to arrive at the new one.
//
// A merge patch cannot carry a null member (null removes it), so a member whose value is null counts as
// absent: going from any value to null (or to absent) sends null, and a member that stays null or absent
// sends nothing. Arrays are replaced as a whole.
#include "runtime/VariantJson.h"

namespace tolvaric::runtime::web {

// The patch that turns `from` into `to`; an empty object when nothing changed. Both are objects.
Json MergeDiff(const Json& from, const Json& to);

}  // namespace tolvaric::runtime::web

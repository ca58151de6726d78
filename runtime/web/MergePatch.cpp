/*
 * Compares two objects in two passes, one over the old members for what went and one over the new
 * members for what came or changed.
 */
#include "runtime/web/MergePatch.h"

namespace tolvaric::runtime::web {

Json MergeDiff(const Json& from, const Json& to) {
  Json patch = Json::object();
  for (const auto& [key, old_value] : from.items())
    if (!old_value.is_null() && (!to.contains(key) || to[key].is_null())) patch[key] = nullptr;
  for (const auto& [key, value] : to.items()) {
    if (value.is_null()) continue;
    auto old = from.find(key);
    if (old == from.end() || old->is_null()) {
      patch[key] = value;
    } else if (old->is_object() && value.is_object()) {
      Json inner = MergeDiff(*old, value);
      // An empty inner patch is dropped, so an unchanged nested object sends nothing.
      if (!inner.empty()) patch[key] = std::move(inner);
    } else if (*old != value) {
      patch[key] = value;
    }
  }
  return patch;
}

}  // namespace tolvaric::runtime::web

// JSON merge patch (RFC 7386): objects merge member by member, `null` removes a member, anything else
// (arrays included) replaces the target's value.

export function isObject(v) {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

export function applyMergePatch(target, patch) {
  if (!isObject(patch)) return patch;
  const result = isObject(target) ? target : {};
  for (const [name, value] of Object.entries(patch)) {
    if (value === null) delete result[name];
    else result[name] = applyMergePatch(result[name], value);
  }
  return result;
}

/*
 * Saves, compares and loads named presets of a machine, where a load plays the operator: it
 * presses switches and value boxes in the control and leaves the results as pending entries. A
 * recipe maps variable, element and bit to a number; saving and comparing fill such a map from the
 * controller, while taking a page works on what the control shows. Load takes the shown page at
 * once and remembers the other differing pages in loading_, which Continue works through as they
 * are shown. Save, Delete, Import, Compare, Load and Propose resolve the machine type first, which
 * also proves that the control exists before it is dereferenced.
 */
#include "runtime/recipes/RecipeBook.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "pages/VorgabeNamen.h"
#include "runtime/core/Runtime.h"
#include "runtime/recipes/RecipeCsv.h"
#include "support/Umwandlung.h"
#include "tools/Csv.h"

namespace tolvaric::runtime::recipes {
namespace {

// One input block serves two pages: pages 1 and 2 share the first key, pages 3 and 4 the second.
std::string BlockKey(int page) {
  return page <= 2 ? kBlockKeys[0] : kBlockKeys[1];
}

// Where a recipe value appears: page 1..4, and row 1..16 for a switch or 21..52 for a value box.
struct Place {
  int page = 0, row = 0;
};

// Turns a recipe key into its place on the screen. Bit 4 of the third switch word is page 3, row
// 5.
Place PlaceOf(const RecipeKey& k) {
  for (int s = 0; s < 4; ++s)
    if (k.variable == kSwitchWordKeys[s]) return {s + 1, k.bit + 1};
  // A key that is no switch word and not the first block counts as the second block.
  const int group = k.variable == kBlockKeys[0] ? 0 : 1;
  // Each page takes 32 elements of its block. Element 40 of the second block gives page 2 + 1 + 1
  // = 4 and row 21 + 8 = 29.
  return {group * 2 + k.element / 32 + 1, 21 + k.element % 32};
}

// Infinity and NaN count as no number, so they never enter a captured recipe; NaN would also
// differ from itself in every comparison.
std::optional<double> Number(const Variant& v) {
  if (!v.IstZahl()) return std::nullopt;
  double d = CDbl(v);
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// The value of a variable as the controller holds it now; throws RecipeRefused when it cannot be read.
Variant ReadLive(Runtime& rt, const std::string& name) {
  // Both kinds of exception become a RecipeRefused that names the variable, so callers have one
  // type to handle and a failed read stops the whole capture.
  try {
    return rt.Variables().Read(name);
  } catch (const Fehler& e) {
    throw RecipeRefused("'" + name + "' cannot be read from the controller: " + e.Beschreibung);
  } catch (const std::exception& e) {
    throw RecipeRefused("'" + name + "' cannot be read from the controller: " + e.what());
  }
}

// Reads the complete live state into a recipe without a name. Any unreadable or non-numeric value
// throws, so a partly filled recipe is not returned.
Recipe Capture(Runtime& rt, const std::string& designation) {
  Recipe r;
  r.machine_type = designation;
  for (int s = 1; s <= 4; ++s) {
    const std::string name = SchalterwortName(designation, s);
    auto word = Number(ReadLive(rt, name));
    if (!word) throw RecipeRefused("switch word '" + name + "' holds no number");
    // Widened with its sign, so a word read as a negative 16-bit number keeps its bits: -1 gives
    // sixteen ones, and 5 gives ones at bits 0 and 2.
    const auto bits = static_cast<int64_t>(*word);
    for (int bit = 0; bit < 16; ++bit)
      r.values[RecipeKey{kSwitchWordKeys[s - 1], 0, bit}] = static_cast<double>((bits >> bit) & 1);
  }
  // Pages 1 and 3 stand for the two blocks; the elements of pages 2 and 4 come with them.
  for (int page : {1, 3}) {
    const std::string name = EingabeblockName(designation, page);
    Variant block = ReadLive(rt, name);
    if (!block.IstFeld())
      throw RecipeRefused("input block '" + name + "' read from the controller is no array");
    const auto& elements = block.Feld();
    // Elements beyond kBlockLength are ignored. A shorter array simply yields fewer values, and
    // Compare passes over keys the live side does not have.
    for (size_t e = 0; e < elements.size() && e < static_cast<size_t>(kBlockLength); ++e) {
      auto v = Number(elements[e]);
      if (!v)
        throw RecipeRefused("element " + std::to_string(e) + " of input block '" + name +
                            "' holds no number");
      r.values[RecipeKey{BlockKey(page), static_cast<int>(e), -1}] = *v;
    }
  }
  return r;
}

// The shown row that takes entries at `row` of the shown page (a visible switch, or a visible input box
// of a line without a switch); labels, limits and level are filled in.
bool DescribeShown(Runtime& rt, Tolvaric& c, InstanceHost& h, RecipeRow& r) {
  // The properties read below belong to the page on display, so a row of another page cannot be
  // described and stays as it was passed in.
  if (r.page != c.Seite) return false;
  int label = 0;
  if (r.row >= 1 && r.row <= 16) {
    if (!h.switches[r.row]->props.Raw("Visible").RohBool()) return false;
    // A switch covers two value slots and takes the label of the first: switch 3 uses label 5.
    label = 2 * r.row - 1;
  } else if (r.row >= 21 && r.row <= 52) {
    const int line = (r.row - 21) / 2 + 1;
    auto& p = h.boxes[r.row]->props;
    // The frame colour tells input boxes from the others; a visible box with another frame takes
    // no entries.
    if (h.switches[line]->props.Raw("Visible").RohBool() || !p.Raw("Visible").RohBool() ||
        p.Raw("FrameColour").RohGanz() != kRahmenEingabe)
      return false;
    label = r.row - 20;
    r.min = p.Raw("LowerLimit").RohText();
    r.max = p.Raw("UpperLimit").RohText();
  } else {
    return false;
  }
  r.label = rt.Language().Show(h.labels[label]->props.Raw("TextKey").RohText(), h.Language());
  // Vorgaben counts from 0 and rows from 1. An empty Pass means that the row asks for no level.
  r.pass = c.Vorgaben[static_cast<size_t>(r.row - 1)].Pass;
  return true;
}

}  // namespace

RecipeBook::RecipeBook(Runtime& rt, std::unique_ptr<RecipeStore> store) : rt_(rt), store_(std::move(store)) {
  // The book owns its store, whether it was handed in or is the default database in the project
  // folder.
  if (!store_) store_ = std::make_unique<SqliteRecipeStore>(rt.ProjectFolder() + "/Tolvaric/Recipes.db");
}

int RecipeBook::SaveLevel() const {
  return rt_.Config().recipe_level;
}

// Refuses both a missing control and one without a machine. The name it returns selects the
// recipes in the store and forms the variable names in Capture.
std::string RecipeBook::MachineType(const std::string& instance) {
  Tolvaric* c = rt_.Control(instance);
  if (!c) throw RecipeRefused("control instance " + instance + " does not exist");
  if (c->MaschinenName.empty()) throw RecipeRefused("the control shows no machine");
  return c->MaschinenName;
}

std::vector<Recipe> RecipeBook::List(const std::string& instance, const std::string& filter) {
  return store_->List(MachineType(instance), filter);
}

// A level equal to the required one is enough. The refusal is recorded before the throw, so the
// attempt leaves a trace even if the caller discards the exception.
void RecipeBook::NeedSaveLevel(const std::string& instance, const std::string& what) {
  const int level = rt_.Control(instance)->PasswortStufe;
  if (level < SaveLevel()) {
    std::string why = what + " needs access level " + std::to_string(SaveLevel()) + " (the user has " +
                      std::to_string(level) + ")";
    rt_.RecordRefused(instance, what, why);
    throw RecipeRefused(why, {"recipe_needs_level", {std::to_string(SaveLevel()), std::to_string(level)}});
  }
}

void RecipeBook::Save(const std::string& instance, const std::string& name, bool overwrite) {
  const std::string type = MachineType(instance);
  const std::string what = "recipe save '" + name + "'";
  NeedSaveLevel(instance, what);
  if (!IsValidRecipeName(name))
    throw RecipeRefused("a recipe name has 1 to 64 characters and no control characters",
                        {"recipe_bad_name", {}});
  // The controller is read only after level and name have passed, and the store is touched only
  // after the whole read has succeeded.
  Recipe r = Capture(rt_, type);
  r.name = name;
  // Asked before the store is changed; afterwards the recipe would exist in either case and the
  // audit text could not tell a new one from a replaced one.
  const bool existed = store_->Get(name, type).has_value();
  store_->Save(r, rt_.Audit().User(instance), overwrite);
  rt_.Audit().Recipe(instance, type, what, existed ? "saved over the stored one" : "");
}

void RecipeBook::Delete(const std::string& instance, const std::string& name) {
  const std::string type = MachineType(instance);
  const std::string what = "recipe delete '" + name + "'";
  NeedSaveLevel(instance, what);
  if (!store_->Delete(name, type))
    throw RecipeRefused("there is no recipe '" + name + "' of machine type " + type,
                        {"recipe_missing", {name, type}});
  rt_.Audit().Recipe(instance, type, what, "");
}

// Finds a recipe of the shown machine type only. When the name exists solely under other types,
// the refusal lists them, for example "A, B", instead of calling the recipe missing.
Recipe RecipeBook::Find(const std::string& instance, const std::string& name) {
  const std::string type = MachineType(instance);
  if (auto r = store_->Get(name, type)) return *r;
  auto types = store_->MachineTypesOf(name);
  if (!types.empty()) {
    std::string list;
    for (const auto& t : types) list += (list.empty() ? "" : ", ") + t;
    throw RecipeRefused("recipe '" + name + "' belongs to machine type " + list + ", not to " + type,
                        {"recipe_other_type", {name, list, type}});
  }
  throw RecipeRefused("there is no recipe '" + name + "' of machine type " + type,
                      {"recipe_missing", {name, type}});
}

// Compares with a fresh reading of the controller, not with the values the control holds, which is
// how pages that are not shown can be compared too.
RecipeComparison RecipeBook::Compare(const std::string& instance, const std::string& name) {
  Recipe recipe = Find(instance, name);
  Tolvaric& c = *rt_.Control(instance);
  InstanceHost& h = *rt_.HostOf(instance);
  Recipe live = Capture(rt_, recipe.machine_type);
  RecipeComparison out;
  for (const auto& [key, value] : recipe.values) {
    auto it = live.values.find(key);
    // The comparison is exact, without tolerance. A key the live reading lacks is left out rather
    // than reported as a difference.
    if (it == live.values.end() || it->second == value) continue;
    RecipeRow row;
    Place place = PlaceOf(key);
    row.page = place.page;
    row.row = place.row;
    row.key = key;
    row.live = it->second;
    row.recipe = value;
    // The result is ignored on purpose: a row that is not shown still belongs in the list, only
    // without label, limits and level.
    DescribeShown(rt_, c, h, row);
    out.rows.push_back(std::move(row));
  }
  // The map is ordered by key, not by screen position, so the rows are put into page and row order
  // here.
  std::stable_sort(out.rows.begin(), out.rows.end(), [](const RecipeRow& a, const RecipeRow& b) {
    return std::tie(a.page, a.row) < std::tie(b.page, b.row);
  });
  return out;
}

// The first condition that applies gives the reason. Both the control and its host must exist;
// Continue tests them before it calls this.
std::optional<RecipeRefused> RecipeBook::EntryBlocked(const std::string& instance) {
  Tolvaric& c = *rt_.Control(instance);
  InstanceHost& h = *rt_.HostOf(instance);
  if (c.EingabeErlaubt == 0) return RecipeRefused("entry is not permitted", {"recipe_no_entry", {}});
  if (c.EditierModus) return RecipeRefused("definition editing is on", {"recipe_editing", {}});
  if (h.mask->props.Raw("Active").RohBool() || h.definition->props.Raw("Active").RohBool())
    return RecipeRefused("an input is open", {"recipe_input_open", {}});
  if (c.WerteGeaendert)
    return RecipeRefused("entries are pending: confirm them with OK or discard them with ESC first",
                         {"recipe_entries_pending", {}});
  return std::nullopt;
}

RecipeLoad RecipeBook::Load(const std::string& instance, const std::string& name) {
  const std::string what = "recipe load '" + name + "'";
  // Records the refusal and hands it back, so that each use can throw it in the same statement.
  auto refuse = [&](const RecipeRefused& why) {
    rt_.RecordRefused(instance, what, why.what());
    return why;
  };
  Recipe recipe;
  try {
    recipe = Find(instance, name);
  } catch (const RecipeRefused& e) {
    throw refuse(e);
  }
  if (auto why = EntryBlocked(instance)) throw refuse(*why);
  Tolvaric& c = *rt_.Control(instance);
  // The pages with differences, from the controller's values (read before anything is taken).
  std::set<int> pages;
  // Only pages the control really has are remembered; a difference on page 3 of a two-page layout
  // would otherwise wait for a page that never comes.
  for (const RecipeRow& r : Compare(instance, name).rows)
    if (r.page != c.Seite && r.page <= c.SeitenAnzahl) pages.insert(r.page);
  // Placed after the refusals and the controller read, so a load that fails up to here leaves the
  // earlier one going on.
  loading_.erase(instance);  // a new load ends the one before

  RecipeLoad out = TakePage(instance, recipe);
  out.other_pages.assign(pages.begin(), pages.end());
  // Built before the page set is moved away below. Three taken, one refused and pages 2 and 4 open
  // gives "3 rows taken as entries, 1 refused; pages 2 4 are taken when they are shown".
  std::string why = std::to_string(out.taken.size()) + " rows taken as entries, " +
                    std::to_string(out.refused.size()) + " refused";
  if (!pages.empty()) {
    why += "; pages";
    for (int p : pages) why += " " + std::to_string(p);
    why += " are taken when they are shown";
  }
  rt_.Audit().Recipe(instance, recipe.machine_type, what, why);
  // Without taken rows and without further pages there is nothing to follow, so no load is kept
  // and Progress reports none.
  if (!pages.empty() || !out.taken.empty()) {
    Loading& l = loading_[instance];
    l.recipe = std::move(recipe);
    l.pages_left = std::move(pages);
    // entries_page stays 0 when every row was refused: there is then no OK to wait for, and the
    // next page can be taken as soon as it is shown.
    if (!out.taken.empty()) {
      l.entries_page = out.page;
      l.entries = out.taken;
    }
    l.last = out;
  }
  rt_.AfterControlEvent();
  return out;
}

RecipeLoad RecipeBook::Propose(const std::string& instance, const std::string& what,
                               const std::map<RecipeKey, double>& values) {
  // The values are wrapped in a nameless recipe so that TakePage can treat them like a stored one.
  // Values for other pages are dropped, since no Loading is kept.
  Recipe proposed;
  proposed.machine_type = MachineType(instance);
  proposed.values = values;
  if (auto why = EntryBlocked(instance)) {
    rt_.RecordRefused(instance, what, why->what());
    throw *why;
  }
  // Continue would otherwise judge the old load by entries that are not its own. A refused
  // proposal does not get this far and leaves the load alone.
  loading_.erase(instance);  // the proposal's entries are not a recipe's page
  RecipeLoad out = TakePage(instance, proposed);
  rt_.Audit().Proposal(instance, proposed.machine_type, what,
                       std::to_string(out.taken.size()) + " rows taken as entries, " +
                           std::to_string(out.refused.size()) + " refused");
  rt_.AfterControlEvent();
  return out;
}

// Each row ends in taken or refused, or in neither when it is absent from the recipe, takes no
// entries or already holds the value. An empty reason means "not refused" throughout, so every
// refusal has to set it.
RecipeLoad RecipeBook::TakePage(const std::string& instance, const Recipe& recipe) {
  Tolvaric& c = *rt_.Control(instance);
  InstanceHost& h = *rt_.HostOf(instance);
  RecipeLoad out;
  out.name = recipe.name;
  const int page = c.Seite;
  out.page = page;
  const int level = c.PasswortStufe;
  // A refused row: the reason in English (automation, audit) and as a screen text (the screens).
  auto refuse = [](RecipeRow& r, std::string english, Phrase why) {
    r.reason = std::move(english);
    r.why = std::move(why);
  };
  // Returns true after it has filled in the reason, which is why the branches that call it have an
  // empty body. It is asked before Enabled so that a row locked by its level names the level as
  // the cause.
  auto level_refused = [&](RecipeRow& r) {
    if (!r.pass || *r.pass <= level) return false;
    refuse(r,
           "needs access level " + std::to_string(*r.pass) + " (the user has " + std::to_string(level) + ")",
           Phrase{"recipe_why_level", {std::to_string(*r.pass), std::to_string(level)}});
    return true;
  };
  for (int k = 1; k <= 16; ++k) {
    RecipeRow r;
    r.page = page;
    r.row = k;
    r.key = RecipeKey{kSwitchWordKeys[page - 1], 0, k - 1};
    auto stored = recipe.values.find(r.key);
    if (stored == recipe.values.end() || !DescribeShown(rt_, c, h, r)) continue;
    r.recipe = stored->second;
    // Held in 32 bits so that switch 16 gives the positive mask 32768.
    const int32_t mask = int32_t{1} << (k - 1);
    const bool on = (c.SchalterWort[static_cast<size_t>(page - 1)] & mask) != 0;
    r.live = on ? 1 : 0;
    // The press below toggles, so a switch that already agrees must be skipped or it would be
    // turned the wrong way.
    if (r.live == r.recipe) continue;
    // A captured recipe holds only 0 and 1 here, but a proposal may bring any number.
    if (r.recipe != 0 && r.recipe != 1)
      refuse(r, "a switch is 0 or 1", Phrase{"recipe_why_switch_value", {}});
    else if (!c.SchalterWortGueltig[static_cast<size_t>(page - 1)])
      refuse(r, "the switch word was not read from the controller", Phrase{"recipe_why_word_unread", {}});
    else if (level_refused(r))
      ;
    else if (!h.switches[k]->props.Raw("Enabled").RohBool())
      refuse(r, "the switch takes no entry now", Phrase{"recipe_why_switch_disabled", {}});
    if (r.reason.empty()) {
      c.Schalter_SchalterGedrückt(static_cast<int16_t>(k));
      // The press reports no result, so the bit is read again: if it has not changed, the control
      // did not accept the press.
      const bool now = (c.SchalterWort[static_cast<size_t>(page - 1)] & mask) != 0;
      if (now == on)
        refuse(r, "the switch did not take the change", Phrase{"recipe_why_switch_unchanged", {}});
    }
    (r.reason.empty() ? out.taken : out.refused).push_back(std::move(r));
  }
  for (int box = 21; box <= 52; ++box) {
    RecipeRow r;
    r.page = page;
    r.row = box;
    // Has to be the inverse of PlaceOf, or Compare and this loop would mean different rows: on
    // page 2, box 21 must be element 32.
    r.key = RecipeKey{BlockKey(page), BlockElement(page, box - 20), -1};
    auto stored = recipe.values.find(r.key);
    if (stored == recipe.values.end() || !DescribeShown(rt_, c, h, r)) continue;
    r.recipe = stored->second;
    auto live = Number(h.boxes[box]->props.Raw("Value"));
    // NaN marks a box that shows no number. Such a box is never taken as equal, so the recipe's
    // value is still entered.
    r.live = live.value_or(std::nan(""));
    if (live && *live == r.recipe) continue;
    if (level_refused(r))
      ;
    else if (!h.boxes[box]->props.Raw("Enabled").RohBool())
      refuse(r, "the value box takes no entry now", Phrase{"recipe_why_box_disabled", {}});
    if (r.reason.empty()) {
      c.Wert_MouseDown(static_cast<int16_t>(box));
      // The target is checked as well, because a mask left open for another box would put the
      // value into the wrong row.
      if (!h.mask->props.Raw("Active").RohBool() || h.mask->target_ != h.boxes[box]) {
        refuse(r, "the input mask did not open", Phrase{"recipe_why_no_mask", {}});
      } else {
        std::string why;
        host::memory::Refusal reason;
        // The mask judges the value against the row's limits. A refusal without a name falls back
        // to the phrase "refused_other".
        if (!h.mask->Enter(Variant(r.recipe), &why, &reason))
          refuse(
              r, why,
              Phrase{"refused_" + (reason.name.empty() ? std::string("other") : reason.name), reason.args});
        // Called after a refusal too: the mask must be closed before the next box is pressed.
        h.mask->Finish();
      }
    }
    (r.reason.empty() ? out.taken : out.refused).push_back(std::move(r));
  }
  return out;
}

// Stores the step before calling the listener, so a listener that asks for Progress already sees
// it.
void RecipeBook::Step(const std::string& instance, Loading& loading, RecipeLoad step) {
  step.other_pages.assign(loading.pages_left.begin(), loading.pages_left.end());
  loading.last = step;
  if (on_step_) on_step_(instance, step);
}

void RecipeBook::Continue() {
  // Taking a page causes control events and calls the listener, either of which may lead back
  // here; a nested run would change loading_ under this loop.
  if (continuing_ || loading_.empty()) return;
  continuing_ = true;
  for (auto it = loading_.begin(); it != loading_.end();) {
    const std::string instance = it->first;
    Loading& l = it->second;
    Tolvaric* c = rt_.Control(instance);
    InstanceHost* h = rt_.HostOf(instance);
    std::string ended;
    Phrase ended_why;
    if (!c || !h) {
      ended = "the control ended";
      ended_why = Phrase{"recipe_ended_control", {}};
    } else if (c->MaschinenName != l.recipe.machine_type) {
      ended = "the control shows another machine";
      ended_why = Phrase{"recipe_ended_machine", {}};
    }
    if (ended.empty() && l.entries_page != 0) {
      // Example: entries pending on page 2 and the host shows page 3. Page 2 goes back into
      // pages_left, and page 3 may be taken in this same pass.
      if (c->Seite != l.entries_page) {
        // Left without OK: the page change discarded its entries; it is taken again when shown again.
        l.pages_left.insert(l.entries_page);
        l.entries_page = 0;
        l.entries.clear();
      } else if (!c->WerteGeaendert && !c->OkEscAktiv) {
        // OK wrote the entries, or ESC discarded them: after OK the control still holds them.
        bool written = std::all_of(l.entries.begin(), l.entries.end(), [&](const RecipeRow& r) {
          if (r.row <= 16) {
            const bool on =
                (c->SchalterWort[static_cast<size_t>(r.page - 1)] & (int32_t{1} << (r.row - 1))) != 0;
            return on == (r.recipe != 0);
          }
          auto v = Number(h->boxes[r.row]->props.Raw("Value"));
          return v && *v == r.recipe;
        });
        if (!written) {
          ended = "its entries of page " + std::to_string(l.entries_page) + " were discarded without OK";
          ended_why = Phrase{"recipe_ended_discarded", {std::to_string(l.entries_page)}};
        }
        l.entries_page = 0;
        l.entries.clear();
      }
    }
    // While entries are pending entries_page is not 0, so pages never overlap. If entry is
    // blocked, the page stays in pages_left and is tried again at the next call.
    if (ended.empty() && l.entries_page == 0 && l.pages_left.count(c->Seite) && !EntryBlocked(instance)) {
      // Removed before it is taken and whatever the outcome, so a page with only refused rows is
      // not tried again and again.
      l.pages_left.erase(c->Seite);
      RecipeLoad step = TakePage(instance, l.recipe);
      rt_.Audit().Recipe(instance, l.recipe.machine_type, "recipe load '" + l.recipe.name + "'",
                         "page " + std::to_string(step.page) + ": " + std::to_string(step.taken.size()) +
                             " rows taken as entries, " + std::to_string(step.refused.size()) + " refused");
      if (!step.taken.empty()) {
        l.entries_page = step.page;
        l.entries = step.taken;
      }
      Step(instance, l, std::move(step));
    }
    // This ending is silent: no audit entry and no step for the listener.
    if (!ended.empty() && l.pages_left.empty()) {
      // Nothing else was to come: the discard ends a load of one page as it ends any entries.
      it = loading_.erase(it);
      continue;
    }
    if (!ended.empty()) {
      // The audit entry is left out when the control itself is gone.
      if (c)
        rt_.Audit().Recipe(instance, l.recipe.machine_type, "recipe load '" + l.recipe.name + "'",
                           "ended: " + ended);
      RecipeLoad step;
      step.name = l.recipe.name;
      step.ended = ended;
      step.ended_why = ended_why;
      // Cleared first because Step copies this set into other_pages; an ended load must not
      // announce pages still to come.
      l.pages_left.clear();
      Step(instance, l, std::move(step));
      it = loading_.erase(it);
      continue;
    }
    // The load is complete once no entries wait for OK and no page is left. Erasing yields the
    // next iterator, so the loop advances only in the other branch.
    if (l.entries_page == 0 && l.pages_left.empty())
      it = loading_.erase(it);
    else
      ++it;
  }
  continuing_ = false;
}

std::optional<RecipeLoad> RecipeBook::Progress(const std::string& instance) const {
  auto it = loading_.find(instance);
  if (it == loading_.end()) return std::nullopt;
  RecipeLoad out = it->second.last;
  // Taken from the current set, since a page left without OK may have been put back after the last
  // step was stored.
  out.other_pages.assign(it->second.pages_left.begin(), it->second.pages_left.end());
  return out;
}

std::string RecipeBook::Export(const std::string& instance) {
  const std::string type = MachineType(instance);
  std::vector<Recipe> all;
  // Only the names of the listing are used; each recipe is fetched by name, and one that has
  // vanished in between is skipped.
  for (const Recipe& listed : store_->List(type))
    if (auto r = store_->Get(listed.name, type)) all.push_back(std::move(*r));
  return RecipesToCsv(all);
}

std::vector<std::string> RecipeBook::Import(const std::string& instance, std::string_view csv,
                                            tools::CsvEncoding encoding, bool overwrite) {
  const std::string type = MachineType(instance);
  const std::string what = "recipe import";
  NeedSaveLevel(instance, what);
  std::vector<Recipe> recipes;
  try {
    // The whole file is parsed before anything is stored. A CSV fault is recorded as a refusal and
    // passed on unchanged, so the caller keeps its details.
    recipes = RecipesFromCsv(csv, encoding, type);
  } catch (const tools::CsvError& e) {
    rt_.RecordRefused(instance, what, e.what());
    throw;
  }
  std::vector<std::string> names;
  std::string list;
  for (const Recipe& r : recipes) {
    names.push_back(r.name);
    list += (list.empty() ? "'" : ", '") + r.name + "'";
  }
  // One call for all recipes, not one for each, so the store can accept or reject the file as a
  // whole. The audit entry follows only on success, for example "2 recipes: 'A', 'B'".
  store_->SaveAll(recipes, rt_.Audit().User(instance), overwrite);
  rt_.Audit().Recipe(instance, type, what, std::to_string(names.size()) + " recipes: " + list);
  return names;
}

}  // namespace tolvaric::runtime::recipes

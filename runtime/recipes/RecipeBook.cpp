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

std::string BlockKey(int page) {
  return page <= 2 ? kBlockKeys[0] : kBlockKeys[1];
}

struct Place {
  int page = 0, row = 0;
};

Place PlaceOf(const RecipeKey& k) {
  for (int s = 0; s < 4; ++s)
    if (k.variable == kSwitchWordKeys[s]) return {s + 1, k.bit + 1};
  const int group = k.variable == kBlockKeys[0] ? 0 : 1;
  return {group * 2 + k.element / 32 + 1, 21 + k.element % 32};
}

std::optional<double> Number(const Variant& v) {
  if (!v.IstZahl()) return std::nullopt;
  double d = CDbl(v);
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// The value of a variable as the controller holds it now; throws RecipeRefused when it cannot be read.
Variant ReadLive(Runtime& rt, const std::string& name) {
  try {
    return rt.Variables().Read(name);
  } catch (const Fehler& e) {
    throw RecipeRefused("'" + name + "' cannot be read from the controller: " + e.Beschreibung);
  } catch (const std::exception& e) {
    throw RecipeRefused("'" + name + "' cannot be read from the controller: " + e.what());
  }
}

Recipe Capture(Runtime& rt, const std::string& designation) {
  Recipe r;
  r.machine_type = designation;
  for (int s = 1; s <= 4; ++s) {
    const std::string name = SchalterwortName(designation, s);
    auto word = Number(ReadLive(rt, name));
    if (!word) throw RecipeRefused("switch word '" + name + "' holds no number");
    const auto bits = static_cast<int64_t>(*word);
    for (int bit = 0; bit < 16; ++bit)
      r.values[RecipeKey{kSwitchWordKeys[s - 1], 0, bit}] = static_cast<double>((bits >> bit) & 1);
  }
  for (int page : {1, 3}) {
    const std::string name = EingabeblockName(designation, page);
    Variant block = ReadLive(rt, name);
    if (!block.IstFeld())
      throw RecipeRefused("input block '" + name + "' read from the controller is no array");
    const auto& elements = block.Feld();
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
  if (r.page != c.Seite) return false;
  int label = 0;
  if (r.row >= 1 && r.row <= 16) {
    if (!h.switches[r.row]->props.Raw("Visible").RohBool()) return false;
    label = 2 * r.row - 1;
  } else if (r.row >= 21 && r.row <= 52) {
    const int line = (r.row - 21) / 2 + 1;
    auto& p = h.boxes[r.row]->props;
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
  r.pass = c.Vorgaben[static_cast<size_t>(r.row - 1)].Pass;
  return true;
}

}  // namespace

RecipeBook::RecipeBook(Runtime& rt, std::unique_ptr<RecipeStore> store) : rt_(rt), store_(std::move(store)) {
  if (!store_) store_ = std::make_unique<SqliteRecipeStore>(rt.ProjectFolder() + "/Tolvaric/Recipes.db");
}

int RecipeBook::SaveLevel() const {
  return rt_.Config().recipe_level;
}

std::string RecipeBook::MachineType(const std::string& instance) {
  Tolvaric* c = rt_.Control(instance);
  if (!c) throw RecipeRefused("control instance " + instance + " does not exist");
  if (c->MaschinenName.empty()) throw RecipeRefused("the control shows no machine");
  return c->MaschinenName;
}

std::vector<Recipe> RecipeBook::List(const std::string& instance, const std::string& filter) {
  return store_->List(MachineType(instance), filter);
}

void RecipeBook::NeedSaveLevel(const std::string& instance, const std::string& what) {
  const int level = rt_.Control(instance)->PasswortStufe;
  if (level < SaveLevel()) {
    std::string why = what + " needs access level " + std::to_string(SaveLevel()) + " (the user has " +
                      std::to_string(level) + ")";
    rt_.RecordRefused(instance, what, why);
    throw RecipeRefused(why);
  }
}

void RecipeBook::Save(const std::string& instance, const std::string& name, bool overwrite) {
  const std::string type = MachineType(instance);
  const std::string what = "recipe save '" + name + "'";
  NeedSaveLevel(instance, what);
  if (!IsValidRecipeName(name))
    throw RecipeRefused("a recipe name has 1 to 64 characters and no control characters");
  Recipe r = Capture(rt_, type);
  r.name = name;
  const bool existed = store_->Get(name, type).has_value();
  store_->Save(r, rt_.Audit().User(instance), overwrite);
  rt_.Audit().Recipe(instance, type, what, existed ? "saved over the stored one" : "");
}

void RecipeBook::Delete(const std::string& instance, const std::string& name) {
  const std::string type = MachineType(instance);
  const std::string what = "recipe delete '" + name + "'";
  NeedSaveLevel(instance, what);
  if (!store_->Delete(name, type))
    throw RecipeRefused("there is no recipe '" + name + "' of machine type " + type);
  rt_.Audit().Recipe(instance, type, what, "");
}

Recipe RecipeBook::Find(const std::string& instance, const std::string& name) {
  const std::string type = MachineType(instance);
  if (auto r = store_->Get(name, type)) return *r;
  auto types = store_->MachineTypesOf(name);
  if (!types.empty()) {
    std::string list;
    for (const auto& t : types) list += (list.empty() ? "" : ", ") + t;
    throw RecipeRefused("recipe '" + name + "' belongs to machine type " + list + ", not to " + type);
  }
  throw RecipeRefused("there is no recipe '" + name + "' of machine type " + type);
}

RecipeComparison RecipeBook::Compare(const std::string& instance, const std::string& name) {
  Recipe recipe = Find(instance, name);
  Tolvaric& c = *rt_.Control(instance);
  InstanceHost& h = *rt_.HostOf(instance);
  Recipe live = Capture(rt_, recipe.machine_type);
  RecipeComparison out;
  for (const auto& [key, value] : recipe.values) {
    auto it = live.values.find(key);
    if (it == live.values.end() || it->second == value) continue;
    RecipeRow row;
    Place place = PlaceOf(key);
    row.page = place.page;
    row.row = place.row;
    row.key = key;
    row.live = it->second;
    row.recipe = value;
    DescribeShown(rt_, c, h, row);
    out.rows.push_back(std::move(row));
  }
  std::stable_sort(out.rows.begin(), out.rows.end(), [](const RecipeRow& a, const RecipeRow& b) {
    return std::tie(a.page, a.row) < std::tie(b.page, b.row);
  });
  return out;
}

RecipeLoad RecipeBook::Load(const std::string& instance, const std::string& name) {
  const std::string what = "recipe load '" + name + "'";
  auto refuse = [&](const std::string& why) {
    rt_.RecordRefused(instance, what, why);
    return RecipeRefused(why);
  };
  Recipe recipe;
  try {
    recipe = Find(instance, name);
  } catch (const RecipeRefused& e) {
    throw refuse(e.what());
  }
  Tolvaric& c = *rt_.Control(instance);
  InstanceHost& h = *rt_.HostOf(instance);
  if (c.EingabeErlaubt == 0) throw refuse("entry is not permitted");
  if (c.EditierModus) throw refuse("definition editing is on");
  if (h.mask->props.Raw("Active").RohBool() || h.definition->props.Raw("Active").RohBool())
    throw refuse("an input is open");
  if (c.WerteGeaendert)
    throw refuse("entries are pending: confirm them with OK or discard them with ESC first");

  RecipeLoad out;
  // Differences on the other pages, from the controller's values.
  {
    std::set<int> pages;
    for (const RecipeRow& r : Compare(instance, name).rows)
      if (r.page != c.Seite && r.page <= c.SeitenAnzahl) pages.insert(r.page);
    out.other_pages.assign(pages.begin(), pages.end());
  }
  const int page = c.Seite;
  const int level = c.PasswortStufe;
  auto level_refusal = [&](const RecipeRow& r) -> std::string {
    if (r.pass && *r.pass > level)
      return "needs access level " + std::to_string(*r.pass) + " (the user has " + std::to_string(level) +
             ")";
    return "";
  };
  for (int k = 1; k <= 16; ++k) {
    RecipeRow r;
    r.page = page;
    r.row = k;
    r.key = RecipeKey{kSwitchWordKeys[page - 1], 0, k - 1};
    auto stored = recipe.values.find(r.key);
    if (stored == recipe.values.end() || !DescribeShown(rt_, c, h, r)) continue;
    r.recipe = stored->second;
    const int32_t mask = int32_t{1} << (k - 1);
    const bool on = (c.SchalterWort[static_cast<size_t>(page - 1)] & mask) != 0;
    r.live = on ? 1 : 0;
    if (r.live == r.recipe) continue;
    if (r.recipe != 0 && r.recipe != 1)
      r.reason = "a switch is 0 or 1";
    else if (!c.SchalterWortGueltig[static_cast<size_t>(page - 1)])
      r.reason = "the switch word was not read from the controller";
    else if (std::string why = level_refusal(r); !why.empty())
      r.reason = why;
    else if (!h.switches[k]->props.Raw("Enabled").RohBool())
      r.reason = "the switch takes no entry now";
    if (r.reason.empty()) {
      c.Schalter_SchalterGedrückt(static_cast<int16_t>(k));
      const bool now = (c.SchalterWort[static_cast<size_t>(page - 1)] & mask) != 0;
      if (now == on) r.reason = "the switch did not take the change";
    }
    (r.reason.empty() ? out.taken : out.refused).push_back(std::move(r));
  }
  for (int box = 21; box <= 52; ++box) {
    RecipeRow r;
    r.page = page;
    r.row = box;
    r.key = RecipeKey{BlockKey(page), BlockElement(page, box - 20), -1};
    auto stored = recipe.values.find(r.key);
    if (stored == recipe.values.end() || !DescribeShown(rt_, c, h, r)) continue;
    r.recipe = stored->second;
    auto live = Number(h.boxes[box]->props.Raw("Value"));
    r.live = live.value_or(std::nan(""));
    if (live && *live == r.recipe) continue;
    if (std::string why = level_refusal(r); !why.empty())
      r.reason = why;
    else if (!h.boxes[box]->props.Raw("Enabled").RohBool())
      r.reason = "the value box takes no entry now";
    if (r.reason.empty()) {
      c.Wert_MouseDown(static_cast<int16_t>(box));
      if (!h.mask->props.Raw("Active").RohBool() || h.mask->target_ != h.boxes[box]) {
        r.reason = "the input mask did not open";
      } else {
        std::string why;
        if (!h.mask->Enter(Variant(r.recipe), &why)) r.reason = why;
        h.mask->Finish();
      }
    }
    (r.reason.empty() ? out.taken : out.refused).push_back(std::move(r));
  }
  rt_.AfterControlEvent();
  rt_.Audit().Recipe(instance, recipe.machine_type, what,
                     std::to_string(out.taken.size()) + " rows taken as entries, " +
                         std::to_string(out.refused.size()) + " refused");
  return out;
}

std::string RecipeBook::Export(const std::string& instance) {
  const std::string type = MachineType(instance);
  std::vector<Recipe> all;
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
  store_->SaveAll(recipes, rt_.Audit().User(instance), overwrite);
  rt_.Audit().Recipe(instance, type, what, std::to_string(names.size()) + " recipes: " + list);
  return names;
}

}  // namespace tolvaric::runtime::recipes

/*
 * Turns preset definitions, controller values and changed screen rows into machine views for the
 * publisher, and turns the publisher's proposals into pending entries on a screen. Refresh drives
 * both directions: it collects proposals, passes each to Take unless a handler is running, then
 * builds and shows fresh views, so entries just taken are already in them. ViewOf takes limits
 * from DefinitionsOf, whose per-machine cache is emptied when the version of its source moves.
 * Take and ViewOf share requester_: Take records who proposed an instance's entries, and ViewOf
 * forgets it once the instance has no changed values.
 */
#include "runtime/plant/PlantRoom.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "pages/VorgabeNamen.h"
#include "presets/Postgres.h"
#include "runtime/core/Runtime.h"
#include "support/Umwandlung.h"

namespace tolvaric::runtime::plant {
namespace {

// Applied both to the stored var_name and to the name looked up, so the two match whatever their
// case. The cast to unsigned char is needed because tolower is undefined for negative char values
// such as umlaut bytes.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Pages 1 and 2 share the first input block, later pages the second. An input id therefore does
// not tell its page by its variable alone.
std::string BlockKey(int page) {
  return page <= 2 ? kBlockKeys[0] : kBlockKeys[1];
}

// Pages count from 1 and bits from 0, so bit 8 of page 1 becomes "schalter1/8".
std::string SwitchId(int page, int bit) {
  return std::string(kSwitchWordKeys[page - 1]) + "/" + std::to_string(bit);
}
std::string InputId(int page, int element) {
  return BlockKey(page) + "/" + std::to_string(element);
}

// The recipe key of a preset id; nullopt for an id that names none.
std::optional<recipes::RecipeKey> KeyOf(const std::string& id) {
  const size_t slash = id.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const std::string variable = id.substr(0, slash), number = id.substr(slash + 1);
  // At most two digits and nothing else may follow the slash, so stoi below can neither throw nor
  // overflow.
  if (number.empty() || number.size() > 2 || number.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int n = std::stoi(number);
  for (const char* s : kSwitchWordKeys)
    if (variable == s && n < 16) return recipes::RecipeKey{variable, 0, n};
  // Element keys carry bit -1 and switch keys a bit of 0 or more. IdOf relies on that to choose
  // which number goes into the id.
  if ((variable == kBlockKeys[0] || variable == kBlockKeys[1]) && n < kBlockLength)
    return recipes::RecipeKey{variable, n, -1};
  return std::nullopt;
}

std::string IdOf(const recipes::RecipeKey& k) {
  return k.bit >= 0 ? k.variable + "/" + std::to_string(k.bit) : k.variable + "/" + std::to_string(k.element);
}

// The text of a label's last "[...]".
std::string UnitOf(const std::string& label) {
  // Searches backwards from the last closing bracket: "Zone 1 Soll [°C]" gives "°C", and a label
  // without a complete pair gives an empty unit.
  const size_t close = label.rfind(']');
  if (close == std::string::npos) return "";
  const size_t open = label.rfind('[', close);
  if (open == std::string::npos) return "";
  return label.substr(open + 1, close - open - 1);
}

std::optional<double> Number(const Variant& v) {
  if (!v.IstZahl()) return std::nullopt;
  double d = CDbl(v);
  // NaN and infinity count as unknown, the same as a value that is no number.
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace

PlantRoom::PlantRoom(Runtime& rt, const PlantSettings& settings, std::unique_ptr<BrokerSession> session,
                     std::function<void()> wake)
    : rt_(rt), settings_(settings), session_(std::move(session)) {
  PlantPublisher::Options o;
  o.audit_store = audit::AuditStore::PathIn(rt.StateFolder());
  o.cursor_path = rt.StateFolder() + "/plant-audit.cursor";
  o.commands = settings.commands;
  o.retry_min = std::chrono::milliseconds(settings.broker.retry_min_ms);
  o.retry_max = std::chrono::milliseconds(settings.broker.retry_max_ms);
  o.wake = std::move(wake);
  publisher_ = std::make_unique<PlantPublisher>(MakeNamespace(settings.names), *session_, o);
}

PlantRoom::~PlantRoom() {
  // The publisher works over *session_, so it has to end while the session still exists; here it
  // also ends before the definition database is closed.
  publisher_.reset();
  if (definitions_db_) sqlite3_close(definitions_db_);
}

bool PlantRoom::ReadFromServer(const std::string& designation) {
  // A server that did not answer costs the user-interface thread its connect timeout: it is tried again
  // only after a pause, not at every refresh.
  const auto now = std::chrono::steady_clock::now();
  // The default retry time is the clock's epoch, so the first call gets through. During a pause
  // the call returns before it touches the connection.
  if (now < server_retry_) return false;
  try {
    if (!server_)
      server_ = std::make_unique<PgVerbindung>(DatabaseAccess(rt_.Config().database, rt_.ProjectFolder()));
    server_->Bereit();
    // One look at the version row serves every machine of one round of views.
    if (!server_version_fresh_) {
      PgErgebnis version = server_->Ausfuehren("SELECT version FROM preset_defs_version");
      // An empty version table counts as version 0. The cached version starts at -1, so the first
      // successful look always differs from it.
      const int64_t v = PQntuples(version.get()) > 0 ? std::atoll(PQgetvalue(version.get(), 0, 0)) : 0;
      if (v != definitions_version_) {
        definitions_.clear();
        definitions_version_ = v;
      }
      server_version_fresh_ = true;
    }
    // Asked only after the version check, which has by then dropped definitions of an older
    // version.
    if (definitions_.count(designation)) return true;
    PgErgebnis r = server_->Ausfuehren(
        "SELECT var_name, offset_or_bitno, abs_min, abs_max, min, max, pass FROM preset_defs "
        "WHERE machine_type = $1 ORDER BY id",
        {designation});
    Definitions d;
    auto number = [&](int row, int column) {
      // A NULL limit or level becomes 0, as SQLite's column functions also return for NULL in the
      // file path.
      return PQgetisnull(r.get(), row, column) ? 0.0 : std::atof(PQgetvalue(r.get(), row, column));
    };
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      if (PQgetisnull(r.get(), i, 0) || PQgetisnull(r.get(), i, 1)) continue;
      Definition def{number(i, 2), number(i, 3), number(i, 4), number(i, 5), static_cast<int>(number(i, 6))};
      // The last row of a key wins, as in the control's lookup.
      d[{Lower(PQgetvalue(r.get(), i, 0)), std::atoi(PQgetvalue(r.get(), i, 1))}] = def;
    }
    // Stored only after the query succeeded. A failed query thus leaves no empty entry that the
    // count() check above would take for definitions already read.
    definitions_[designation] = std::move(d);
    return true;
  } catch (const Fehler&) {
    // The pause counts from the start of the attempt, so the time spent waiting for the connection
    // is part of the 30 seconds.
    server_retry_ = now + kServerRetry;
    return false;  // the server is away: the caller keeps what it read last
  }
}

// The returned reference points into definitions_ or to a static empty map. A later call may clear
// the cache, so use the reference before calling this again.
const PlantRoom::Definitions& PlantRoom::DefinitionsOf(const std::string& designation) {
  static const Definitions none;
  if (rt_.Config().database.configured()) {
    // The result is not needed: after a failure the map still answers with whatever it holds for
    // the machine, or the empty set is returned.
    ReadFromServer(designation);
    auto last = definitions_.find(designation);
    return last != definitions_.end() ? last->second : none;
  }
  if (!definitions_db_) {
    const std::string path = rt_.ProjectFolder() + "/Tolvaric/Tolvaric.mdb";
    if (sqlite3_open_v2(path.c_str(), &definitions_db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      // SQLite usually hands out a handle even when opening fails, and it must be closed. Setting
      // the pointer back to null makes the next call try to open the file again.
      sqlite3_close(definitions_db_);
      definitions_db_ = nullptr;
      return none;
    }
    sqlite3_busy_timeout(definitions_db_, 200);
  }
  // Another connection's commit changes the data version: the cached definitions are read again.
  int64_t version = -1;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(definitions_db_, "PRAGMA data_version", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    version = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  if (version != definitions_version_) {
    definitions_.clear();
    definitions_version_ = version;
  }
  auto it = definitions_.find(designation);
  if (it != definitions_.end()) return it->second;
  // The entry is created before the query, so a machine without rows is cached as empty and is not
  // queried again until the data version changes.
  Definitions& d = definitions_[designation];
  if (sqlite3_prepare_v2(
          definitions_db_,
          "SELECT var_name, offset_or_bitno, abs_min, abs_max, Min, Max, Pass FROM PRESET_DEFS "
          "WHERE machine_type = ?1 ORDER BY rowid",
          -1, &s, nullptr) != SQLITE_OK) {
    sqlite3_finalize(s);
    return d;  // no definition table: no presets, the definition check reports the file
  }
  sqlite3_bind_text(s, 1, designation.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(s) == SQLITE_ROW) {
    auto text = sqlite3_column_text(s, 0);
    // A row without a name or an offset cannot form a key and is left out.
    if (!text || sqlite3_column_type(s, 1) == SQLITE_NULL) continue;
    Definition def{sqlite3_column_double(s, 2), sqlite3_column_double(s, 3), sqlite3_column_double(s, 4),
                   sqlite3_column_double(s, 5), sqlite3_column_int(s, 6)};
    // The last row of a key wins, as in the control's lookup.
    d[{Lower(reinterpret_cast<const char*>(text)), sqlite3_column_int(s, 1)}] = def;
  }
  sqlite3_finalize(s);
  return d;
}

// Only points that have a definition enter the view: first the switches of all four pages, then
// the inputs. The last part adds pending entries and also maintains pending_since_ and requester_,
// so a call changes state beyond its result.
MachineView PlantRoom::ViewOf(const std::string& T) {
  MachineView v;
  v.designation = T;
  const Definitions& defs = DefinitionsOf(T);
  const std::string language = rt_.Config().language;
  // The machine's value as its link holds it (a PLC's image: no request); not the control's read, which
  // would be an event of the automation log and subject to its fail rules.
  MachineLink* link = rt_.Link(T);
  auto read = [&](const std::string& name) -> std::optional<Variant> {
    if (!link) return std::nullopt;
    try {
      return link->Read(name);
    } catch (...) {
      return std::nullopt;  // not known now
    }
  };
  auto describe = [&](PresetPoint& p, const Definition& d, int text_number) {
    p.label = rt_.Language().Show("@Tolvaric." + T + "." + std::to_string(text_number), language);
    p.unit = UnitOf(p.label);
    p.abs_min = d.abs_min;
    p.abs_max = d.abs_max;
    p.min = d.min;
    p.max = d.max;
    p.pass = d.pass;
  };
  for (int page = 1; page <= 4; ++page) {
    // Pages 3 and 4 take their texts from numbers 300 higher, and g shifts the number further by
    // the page's position in its group.
    const int o = page <= 2 ? 0 : 300, g = PositionInGruppe(page);
    std::optional<Variant> word;
    for (int bit = 0; bit < 16; ++bit) {
      auto d = defs.find({Lower(DefinitionSchalterName(T, page)), bit});
      if (d == defs.end()) continue;
      // Read at the first defined bit only, so a page without defined switches costs no read. A
      // failed read is stored as an empty Variant, which keeps it from being repeated for the
      // page's other bits.
      if (!word) word = read(SchalterwortName(T, page)).value_or(Variant());
      PresetPoint p;
      p.id = SwitchId(page, bit);
      p.page = page;
      p.row = bit + 1;
      p.is_switch = true;
      // The shift works on a signed 64-bit value, so a word that arrives as a negative 16-bit
      // number keeps its bits: -30976 and 34560 both have bit 15 set and bit 11 clear.
      if (auto n = Number(*word)) p.value = static_cast<double>((static_cast<int64_t>(*n) >> bit) & 1);
      // With g = 1, bit 8 has text 209 on pages 1 and 2 and 509 on pages 3 and 4; with g = 2 it
      // has 225 or 525.
      describe(p, d->second, 200 + o + 16 * (g - 1) + bit + 1);
      v.presets.push_back(std::move(p));
    }
  }
  for (int page = 1; page <= 4; ++page) {
    const int o = page <= 2 ? 0 : 300, g = PositionInGruppe(page);
    std::optional<Variant> block;
    for (int slot = 1; slot <= 32; ++slot) {
      const int element = BlockElement(page, slot);
      auto d = defs.find({Lower(DefinitionEingabeName(T, page)), element});
      if (d == defs.end()) continue;
      if (!block) block = read(EingabeblockName(T, page)).value_or(Variant());
      PresetPoint p;
      p.id = InputId(page, element);
      p.page = page;
      // Inputs take rows 21 to 52 and switches rows 1 to 16. The pending loop below uses the same
      // numbering in reverse.
      p.row = 20 + slot;
      // If the block could not be read, is no array or is too short, the point stays in the view
      // without a value.
      if (block->IstFeld() && static_cast<size_t>(element) < block->Feld().size())
        p.value = Number(block->Feld()[static_cast<size_t>(element)]);
      // Input texts start at 1: with g = 1, slot 1 has text 1, with g = 2 it has text 33, and
      // pages 3 and 4 add 300.
      describe(p, d->second, o + 32 * (g - 1) + slot);
      v.presets.push_back(std::move(p));
    }
  }
  // Pending entries of the instances that show the machine.
  for (const std::string& name : rt_.InstanceNames()) {
    const Tolvaric* c = rt_.Control(name);
    InstanceHost* h = rt_.HostOf(name);
    if (!c || !h || c->MaschinenName != T) continue;
    // Nothing is changed any more, after an OK for instance, so the start time and the requester
    // are dropped. The next entry then starts without them.
    if (!c->WerteGeaendert) {
      pending_since_.erase(name);
      requester_.erase(name);
      continue;
    }
    const int page = c->Seite;
    if (page < 1 || page > 4) continue;
    // try_emplace keeps an existing time, so repeated views report the moment the change was first
    // seen here.
    const int64_t since = pending_since_.try_emplace(name, NowMs()).first->second;
    std::vector<PendingEntry> entries;
    // A row the operator touched whose value is the machine's already changes nothing with OK: it is no
    // pending entry (an entry the input mask refused leaves its row so).
    std::map<std::string, std::optional<double>> live;
    for (const PresetPoint& p : v.presets) live[p.id] = p.value;
    auto add = [&](const std::string& id, double value) {
      auto it = live.find(id);
      // An id without a live value never equals the entry, so it stays pending rather than being
      // dropped.
      if (it != live.end() && it->second == value) return;
      entries.push_back({id, value});
    };
    // Rows 17 to 20 match neither branch. Row 9 stands for bit 8 and row 21 for slot 1.
    for (int row = 1; row <= 52; ++row) {
      if (!c->ZeileGeaendert[static_cast<size_t>(row - 1)]) continue;
      if (row <= 16) {
        const bool on = (c->SchalterWort[static_cast<size_t>(page - 1)] >> (row - 1)) & 1;
        add(SwitchId(page, row - 1), on ? 1.0 : 0.0);
      } else if (row >= 21) {
        // A box whose content is no finite number adds no entry.
        if (auto n = Number(h->boxes[row]->props.Raw("Value")))
          add(InputId(page, BlockElement(page, row - 20)), *n);
      }
    }
    if (entries.empty()) continue;
    if (v.pending.entries.empty()) {  // several screens of one machine: the first one's who and since
      v.pending.user = rt_.Audit().User(name);
      v.pending.since_ms = since;
      auto r = requester_.find(name);
      v.pending.requester = r == requester_.end() ? "" : r->second;
    }
    v.pending.entries.insert(v.pending.entries.end(), entries.begin(), entries.end());
  }
  return v;
}

std::string PlantRoom::Requester(const std::string& instance) {
  const Tolvaric* c = rt_.Control(instance);
  auto it = requester_.find(instance);
  // requester_ is only cleaned up by the next ViewOf. Checking the control itself keeps a finished
  // proposal's name from being returned in between.
  if (!c || !c->WerteGeaendert || it == requester_.end()) return "";
  return it->second;
}

std::vector<MachineView> PlantRoom::Views() {
  std::vector<MachineView> views;
  // Take may have left the flag set through its own ViewOf, so each round starts by asking for the
  // version again. Clearing it afterwards does the same for a later Take.
  server_version_fresh_ = false;
  for (const std::string& T : rt_.Config().machines) views.push_back(ViewOf(T));
  server_version_fresh_ = false;
  return views;
}

void PlantRoom::Refresh() {
  if (refreshing_) return;  // a proposal's own events
  refreshing_ = true;
  try {
    // Collected even while a handler runs, and appended, so waiting proposals keep their order.
    for (Proposal& p : publisher_->TakeProposals()) deferred_.push_back(std::move(p));
    // A handler that waits (a message box open on a screen) is not entered from here: the proposals wait
    // for the next refresh between handlers.
    if (rt_.RunningInstance().empty()) {
      std::vector<Proposal> due = std::exchange(deferred_, {});
      for (const Proposal& p : due) Take(p);
    }
    publisher_->Show(Views());
    publisher_->Wake();
  } catch (...) {
    // Without this reset, one exception would make every later Refresh return at once.
    refreshing_ = false;
    throw;
  }
  refreshing_ = false;
}

// Each return path publishes one answer, which also carries the refusals that came with the
// proposal. An empty requester stays empty in the answer but appears as "the plant" in the recipe
// text and in requester_.
void PlantRoom::Take(const Proposal& p) {
  ProposalAnswer a{p.machine, p.requester, {}, {}, p.refused};
  const std::string requester = p.requester.empty() ? "the plant" : p.requester;
  auto refuse_all = [&](const std::string& why) {
    for (const auto& v : p.values) a.refused.push_back({v.id, why});
    publisher_->Answer(std::move(a));
  };
  const auto& machines = rt_.Config().machines;
  if (std::find(machines.begin(), machines.end(), p.machine) == machines.end())
    return refuse_all("this runtime has no machine '" + p.machine + "'");
  // An operator's screen first (in the order they were opened), then any instance by name (the
  // automation interface's).
  std::vector<std::string> candidates;
  if (rt_.screens_report)
    for (const auto& screen : rt_.screens_report())
      if (screen.contains("instance")) candidates.push_back(screen["instance"].get<std::string>());
  // An instance with a screen can be listed twice; that does no harm, because the search stops at
  // the first match.
  for (const std::string& name : rt_.InstanceNames()) candidates.push_back(name);
  std::string instance;
  for (const std::string& name : candidates) {
    const Tolvaric* c = rt_.Control(name);
    if (c && c->MaschinenName == p.machine) {
      instance = name;
      break;
    }
  }
  if (instance.empty()) return refuse_all("no screen shows machine " + p.machine);

  const MachineView view = ViewOf(p.machine);
  std::map<recipes::RecipeKey, double> values;
  std::map<std::string, const PresetPoint*> known;
  // The pointers refer into view.presets, so view must stay unchanged while known is used.
  for (const PresetPoint& pt : view.presets) known[pt.id] = &pt;
  for (const auto& v : p.values) {
    // Both checks are needed: "input/07" parses as element 7, but the view only knows "input/7",
    // so it is refused. If an id occurs twice, the later value wins.
    auto key = KeyOf(v.id);
    auto pt = known.find(v.id);
    if (!key || pt == known.end())
      a.refused.push_back({v.id, "machine " + p.machine + " has no preset '" + v.id + "'"});
    else
      values[*key] = v.value;
  }
  recipes::RecipeLoad load;
  try {
    load = rt_.Recipes().Propose(instance, "plant proposal from " + requester, values);
  } catch (const recipes::RecipeRefused& e) {
    // The entry path refused the proposal as a whole, so each row that reached it gets the same
    // reason.
    for (const auto& [key, value] : values) a.refused.push_back({IdOf(key), e.what()});
    publisher_->Answer(std::move(a));
    return;
  }
  std::set<std::string> answered;
  for (const auto& r : load.taken) {
    a.taken.push_back(IdOf(r.key));
    answered.insert(IdOf(r.key));
  }
  for (const auto& r : load.refused) {
    a.refused.push_back({IdOf(r.key), r.reason});
    answered.insert(IdOf(r.key));
  }
  // Rows the entry path reported neither as taken nor as refused are sorted by page: those of
  // another page are refused, and those of the shown page count as unchanged.
  const int shown = rt_.Control(instance)->Seite;
  for (const auto& [key, value] : values) {
    const std::string id = IdOf(key);
    if (answered.count(id)) continue;
    // The lookup cannot insert a null pointer, since a key only got into values when its id was
    // found in known, and IdOf gives that same id back.
    const PresetPoint& pt = *known[id];
    if (pt.page != shown)
      a.refused.push_back({id, "on page " + std::to_string(pt.page) + ", not on the page shown (" +
                                   std::to_string(shown) + ")"});
    else
      a.unchanged.push_back(id);
  }
  // Recorded only when a row was taken, so a proposal refused entirely never puts its name on an
  // operator's own entries. It precedes the tick, so Requester already answers while the screen
  // updates.
  if (!a.taken.empty()) requester_[instance] = requester;
  if (rt_.on_tick) rt_.on_tick(instance);  // its screen shows the entries
  publisher_->Answer(std::move(a));
}

}  // namespace tolvaric::runtime::plant

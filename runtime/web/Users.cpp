/*
 * Keeps the screens' users in a text file, one line each with name, level and password hash, and
 * checks logins against it. Add and Verify both read the file anew through Load, so an edit counts
 * from the next login. Add then rewrites the whole file, which drops comments written by hand.
 */
#include "runtime/web/Users.h"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

#include "runtime/StateFiles.h"

namespace tolvaric::runtime::web {
namespace {

void InitSodium() {
  if (sodium_init() < 0) throw UsersError("the password library cannot be initialised");
}

}  // namespace

// Neither a blank nor '#' can get into a name, so it stays one field of its line and Load cannot
// take it for a comment.
bool IsValidUserName(const std::string& name) {
  return !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c == '.';
  });
}

// The result carries its own salt and cost settings, so PasswordMatches needs only that string.
std::string HashPassword(const std::string& password) {
  InitSodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw UsersError("not enough memory to hash the password");
  return out;
}

bool PasswordMatches(const std::string& hash, const std::string& password) {
  InitSodium();
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

bool UsersFile::Exists() const {
  std::error_code ec;
  return std::filesystem::is_regular_file(path_, ec);
}

// A missing file means no users, but one bad line rejects the whole file with its line number.
std::vector<User> UsersFile::Load() const {
  std::vector<User> users;
  if (!Exists()) return users;
  std::string text;
  try {
    text = ReadWholeFile(path_);
  } catch (const std::exception& e) {
    throw UsersError(e.what());
  }
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream fields(line);
    User u;
    std::string level, extra;
    fields >> u.name >> level >> u.hash;
    auto bad = [&](const std::string& what) {
      return UsersError(path_ + ":" + std::to_string(number) + ": " + what);
    };
    if (!IsValidUserName(u.name)) throw bad("bad user name");
    // Exactly one digit: "3" gives '3' - '0' = 3, while "12" or a missing field fails.
    if (level.size() != 1 || level[0] < '0' || level[0] > '5') throw bad("the level must be 0 to 5");
    u.level = level[0] - '0';
    if (u.hash.rfind("$argon2id$", 0) != 0) throw bad("the password is no Argon2id hash");
    if (fields >> extra) throw bad("unexpected text after the hash");
    for (const User& other : users)
      if (other.name == u.name) throw bad("user '" + u.name + "' appears twice");
    users.push_back(std::move(u));
  }
  return users;
}

bool UsersFile::Add(const std::string& name, int level, const std::string& password) const {
  if (!IsValidUserName(name)) throw UsersError("a user name has 1 to 32 letters, digits, '_', '-' or '.'");
  if (level < 0 || level > 5) throw UsersError("the level must be 0 to 5");
  if (password.empty()) throw UsersError("the password must not be empty");
  std::vector<User> users = Load();
  std::string hash = HashPassword(password);
  // A known name keeps its place and gets the new level and hash; the result is then false.
  bool added = true;
  for (User& u : users)
    if (u.name == name) {
      u.level = level;
      u.hash = hash;
      added = false;
    }
  if (added) users.push_back(User{name, level, hash});
  std::string text = "# users of the screens: name level Argon2id-hash (tolvaric-runtime user add)\n";
  for (const User& u : users) text += u.name + " " + std::to_string(u.level) + " " + u.hash + "\n";
  // The mask applies to the whole process, so both the failing and the normal path restore it.
  mode_t old = ::umask(077);
  try {
    WriteFileAtomically(path_, text);
  } catch (const std::exception& e) {
    ::umask(old);
    throw UsersError(e.what());
  }
  ::umask(old);
  ::chmod(path_.c_str(), 0600);
  return added;
}

std::optional<User> UsersFile::Verify(const std::string& name, const std::string& password) const {
  // Hashed once, on the first call. An unknown name is checked against it, so that it costs a
  // verification just as a known one does.
  static const std::string dummy = HashPassword("no user has this password");
  std::vector<User> users = Load();
  for (const User& u : users)
    if (u.name == name) {
      if (PasswordMatches(u.hash, password)) return u;
      return std::nullopt;
    }
  PasswordMatches(dummy, password);
  return std::nullopt;
}

}  // namespace tolvaric::runtime::web

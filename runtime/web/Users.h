#pragma once
// The users of the screens: one file "users" in the state folder, one line per user
//
//   <name> <level> <hash>
//
// with the name of 1 to 32 letters, digits, '_', '-', '.', the password level 0..5 and the password as an
// Argon2id hash string of libsodium (crypto_pwhash_str: salt and cost inside). Lines starting with '#' and
// blank lines are skipped. There is no built-in user: without the file nobody can log in with a password.
// The file is replaced atomically and readable by its owner only; a password never appears in it.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvaric::runtime::web {

class UsersError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct User {
  std::string name;
  int level = 0;
  std::string hash;
};

bool IsValidUserName(const std::string& name);

// Argon2id hash string of a password (libsodium's interactive cost). Throws UsersError when out of memory.
std::string HashPassword(const std::string& password);
// True when the password matches the hash string.
bool PasswordMatches(const std::string& hash, const std::string& password);

class UsersFile {
 public:
  explicit UsersFile(std::string path) : path_(std::move(path)) {}
  const std::string& Path() const { return path_; }
  bool Exists() const;
  // Every user of the file; none when it does not exist. A malformed line throws UsersError naming the
  // file and the line.
  std::vector<User> Load() const;
  // Adds the user or replaces the level and password of the user of that name; returns true when it was
  // new. Throws UsersError (bad name, level, empty password, file not written; the file is unchanged then).
  bool Add(const std::string& name, int level, const std::string& password) const;
  // The user when name and password match; nullopt otherwise (also for an unknown name, after the same
  // work as for a known one, so that the answer time does not tell which names exist).
  std::optional<User> Verify(const std::string& name, const std::string& password) const;

 private:
  std::string path_;
};

}  // namespace tolvaric::runtime::web

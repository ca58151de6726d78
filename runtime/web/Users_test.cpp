/*
 * Runs UsersFile against a real file in a temporary folder. The fixture gives each test its own
 * empty folder, so a test starts without a users file and either creates it through Add or writes
 * its text directly. The tests then check the result from outside: through Verify, through the raw
 * text and mode of the file, and through the messages of the UsersError thrown.
 */
#include "runtime/web/Users.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "runtime/StateFiles.h"

namespace tolvaric::runtime::web {
namespace {

class UsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time in separate processes
    // out of each other's folder.
    folder_ = std::filesystem::temp_directory_path() /
              ("tolvaric-users-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    path_ = (folder_ / "users").string();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  // The temporary stream closes at the end of the statement, so the text is in the file before a
  // following Load reads it.
  void Write(const std::string& text) { std::ofstream(path_) << text; }
  std::filesystem::path folder_;
  std::string path_;
};

TEST_F(UsersTest, AUserLogsInWithHisPasswordOnlyAndTheFileHoldsNoPassword) {
  UsersFile users(path_);
  EXPECT_FALSE(users.Exists());
  EXPECT_FALSE(users.Verify("anna", "x"));  // no built-in user
  EXPECT_TRUE(users.Add("anna", 5, "correct horse"));
  EXPECT_TRUE(users.Add("otto", 1, "otto's secret"));
  EXPECT_FALSE(users.Add("otto", 2, "new secret"));  // replaced, not doubled

  auto anna = users.Verify("anna", "correct horse");
  ASSERT_TRUE(anna);
  EXPECT_EQ(anna->level, 5);
  EXPECT_FALSE(users.Verify("anna", "correct horse "));
  EXPECT_FALSE(users.Verify("anna", ""));
  EXPECT_FALSE(users.Verify("otto", "otto's secret"));
  ASSERT_TRUE(users.Verify("otto", "new secret"));
  EXPECT_EQ(users.Verify("otto", "new secret")->level, 2);
  EXPECT_FALSE(users.Verify("nobody", "correct horse"));

  std::string text = ReadWholeFile(path_);
  EXPECT_EQ(text.find("correct horse"), std::string::npos);
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_NE(text.find("$argon2id$"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // 077 masks the group and other bits: mode 0600 gives 0, while 0644 would give 044 and fail.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

// One valid user is stored first, so the comparison at the end also catches an Add that throws
// after it has already rewritten the file.
TEST_F(UsersTest, BadEntriesAreRefusedAndLeaveTheFileAsItWas) {
  UsersFile users(path_);
  ASSERT_TRUE(users.Add("anna", 5, "pw"));
  std::string before = ReadWholeFile(path_);
  for (auto [name, level, password] : {std::tuple<const char*, int, const char*>{"", 1, "pw"},
                                       {"bad name", 1, "pw"},
                                       {"x/../y", 1, "pw"},
                                       {"anna", 6, "pw"},
                                       {"anna", -1, "pw"},
                                       {"anna", 1, ""}}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(users.Add(name, level, password), UsersError);
  }
  EXPECT_EQ(ReadWholeFile(path_), before);
}

TEST_F(UsersTest, AMalformedFileNamesItsLine) {
  std::string hash = HashPassword("pw");
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"anna 5\n", ":1: the password is no Argon2id hash"},
      {"# users\n\nanna 9 " + hash + "\n", ":3: the level must be 0 to 5"},
      {"anna 5 plain-password\n", "no Argon2id hash"},
      {"anna 5 " + hash + "\nanna 4 " + hash + "\n", ":2: user 'anna' appears twice"},
      {"anna 5 " + hash + " extra\n", "unexpected text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Write(c.text);
    try {
      UsersFile(path_).Load();
      ADD_FAILURE() << "no error";
    } catch (const UsersError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tolvaric::runtime::web

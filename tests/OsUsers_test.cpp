/*
 * Exercises the account helpers declared in OsUsers.h. RunProgram runs an argument vector
 * directly, without a shell, and returns one string holding both stdout and stderr. Its exit
 * status is mapped as the tests show: a killing signal gives 128 plus the signal number, a failed
 * exec gives 127, and an empty vector gives -1. UniqueOsName builds names from a prefix, the
 * process id and an "x", capped at 31 characters. OsGroup and OsUser create real accounts while
 * they live and remove them when destroyed, so nested scopes set the order of the checks; those
 * tests need root and skip otherwise.
 */
#include "OsUsers.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "TestPaths.h"

namespace {

// getgrouplist returns -1 when the buffer is too small and sets n to the count it needs, so the
// second call runs with exactly that size. For example, a user in 70 groups fails the 64-slot
// call, n becomes 70, and the retry fills all 70. The final resize trims the vector to the count
// actually written.
std::vector<gid_t> GroupsOf(const std::string& user, gid_t primary) {
  int n = 64;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  if (getgrouplist(user.c_str(), primary, groups.data(), &n) < 0) {
    groups.resize(static_cast<size_t>(n));
    getgrouplist(user.c_str(), primary, groups.data(), &n);
  }
  groups.resize(static_cast<size_t>(n));
  return groups;
}

TEST(RunProgramTest, ReportsExitCodeOutputAndSignal) {
  std::string out;
  EXPECT_EQ(0, oratest::RunProgram({"sh", "-c", "printf 'a\\n'; printf 'b\\n' >&2"}, &out));
  EXPECT_EQ("a\nb\n", out);
  EXPECT_EQ(3, oratest::RunProgram({"sh", "-c", "exit 3"}, &out));
  // The shell kills itself with signal 9, so the expected code is 128 + 9 = 137.
  EXPECT_EQ(128 + 9, oratest::RunProgram({"sh", "-c", "kill -9 $$"}, &out));
  EXPECT_EQ(127, oratest::RunProgram({"/nonexistent/program"}, &out));
  EXPECT_EQ("RunProgram: exec failed\n", out);
  EXPECT_EQ(-1, oratest::RunProgram({}, &out));
}

TEST(RunProgramTest, ArgumentsAreNotInterpretedByAShell) {
  std::string out;
  // printf reuses its format for each argument, giving one "|"-terminated field per word. The
  // unexpanded $HOME and the literal ";echo x" show that no shell saw them.
  EXPECT_EQ(0, oratest::RunProgram({"printf", "%s|", "$HOME", "a b", ";echo x"}, &out));
  EXPECT_EQ("$HOME|a b|;echo x|", out);
}

TEST(UniqueOsNameTest, NamesAreDistinctAndShort) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    // The 39-character prefix is longer than the 31-character cap, so the name must be cut while
    // staying distinct across all 50 calls.
    std::string name = oratest::UniqueOsName("averyveryverylongprefixforanaccountname");
    EXPECT_LE(name.size(), 31u) << name;
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
  EXPECT_EQ(0u, oratest::UniqueOsName("ora").find("ora" + std::to_string(getpid()) + "x"));
}

TEST(OsUsersTest, UserAndGroupsExistWhileObjectsLive) {
  if (!oratest::IsRoot()) GTEST_SKIP() << "creating OS users needs root";
  std::string userName, groupName, extraName;
  {
    oratest::OsGroup primary("zutprim");
    oratest::OsGroup extra("zutextra");
    groupName = primary.name();
    extraName = extra.name();
    EXPECT_TRUE(oratest::OsGroupExists(groupName));
    {
      oratest::OsUser user("zutusr", primary.name(), {extra.name()});
      userName = user.name();
      ASSERT_TRUE(oratest::OsUserExists(userName));
      EXPECT_NE(0u, user.uid());
      EXPECT_EQ(primary.gid(), user.gid());
      struct passwd* pw = getpwnam(userName.c_str());
      ASSERT_NE(nullptr, pw);
      EXPECT_EQ(user.uid(), pw->pw_uid);
      auto groups = GroupsOf(userName, user.gid());
      EXPECT_NE(groups.end(), std::find(groups.begin(), groups.end(), extra.gid()));
    }
    EXPECT_FALSE(oratest::OsUserExists(userName));
    EXPECT_TRUE(oratest::OsGroupExists(groupName));
  }
  EXPECT_FALSE(oratest::OsGroupExists(groupName));
  EXPECT_FALSE(oratest::OsGroupExists(extraName));
}

// Without a primary group the user gets a group named like itself, checked through getgrgid, and
// both go away with the object.
TEST(OsUsersTest, UserWithoutPrimaryGroupGetsItsOwnAndLosesItAgain) {
  if (!oratest::IsRoot()) GTEST_SKIP() << "creating OS users needs root";
  std::string name;
  {
    oratest::OsUser user("zutown");
    name = user.name();
    struct group* gr = getgrgid(user.gid());
    ASSERT_NE(nullptr, gr);
    EXPECT_EQ(name, gr->gr_name);
  }
  EXPECT_FALSE(oratest::OsUserExists(name));
  EXPECT_FALSE(oratest::OsGroupExists(name));
}

TEST(OsUsersTest, DuplicateCreationFailsWithToolMessage) {
  if (!oratest::IsRoot()) GTEST_SKIP() << "creating OS users needs root";
  oratest::OsGroup group("zutdup");
  std::string out;
  // groupadd exits with 9 when the name is already taken. RunProgram passes that code through and
  // puts the tool's stderr text in out.
  EXPECT_EQ(9, oratest::RunProgram({"groupadd", group.name()}, &out));
  EXPECT_NE(std::string::npos, out.find("already exists")) << out;
}

}  // namespace

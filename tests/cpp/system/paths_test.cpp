/*
 * Tests CL_GetPath and CL_GetEnv against a private HOME in a fresh temporary folder, with
 * XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME cleared. Expected paths are written with "~"
 * for HOME and expanded by Expand. Every folder result ends in a slash, while the executable name
 * does not. The user-dirs tests write user-dirs.dirs through WriteUserDirs and check how its
 * XDG_DOCUMENTS_DIR and XDG_PICTURES_DIR lines become the documents and pictures paths. When no
 * usable line is found, those paths fall back to ~/Documents/ and ~/Pictures/.
 */
#include "nupr/system/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// A private HOME and XDG tree for one test; each test runs in its own
// process, so the variables set here do not leak into others.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/paths_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fHome = pattern;
    // Overwrites HOME for this process, so every "~" expectation points into the temporary folder.
    setenv("HOME", fHome.c_str(), 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      unsetenv(name);
    }
  }
  void TearDown() override { system(("rm -rf '" + fHome + "'").c_str()); }

  void WriteUserDirs(const std::string& contents) {
    // A failing mkdir when .config already exists is ignored, so repeated calls simply rewrite the
    // file.
    mkdir((fHome + "/.config").c_str(), 0700);
    // The temporary stream truncates the file and closes before CL_GetPath reads it.
    std::ofstream(fHome + "/.config/user-dirs.dirs") << contents;
  }

  std::string fHome;
};

struct EnvCase {
  const char* variable;  // set to `value` before the lookup (null: none)
  const char* value;
  CL_PathSpecifier specifier;
  const char* expected;  // "~" stands for HOME
};

std::string Expand(const std::string& text, const std::string& home) {
  // Only a leading "~" is replaced, so "~/.cache/" becomes HOME + "/.cache/". The text is indexed
  // at 0, so every expectation must be non-empty.
  return text[0] == '~' ? home + text.substr(1) : text;
}

TEST_F(PathsTest, DirectoriesFollowTheVariablesAndEndInASlash) {
  // An empty XDG_CACHE_HOME falls back to ~/.cache/ just like an unset one. A set XDG_DATA_HOME
  // gets "data/" or "log/" appended below it.
  const EnvCase cases[] = {
      {nullptr, nullptr, CL_TEMP_PATH, "/tmp/"},
      {nullptr, nullptr, CL_USER_HOME_PATH, "~/"},
      {nullptr, nullptr, CL_USER_CACHE_PATH, "~/.cache/"},
      {"XDG_CACHE_HOME", "/var/c", CL_USER_CACHE_PATH, "/var/c/"},
      {"XDG_CACHE_HOME", "", CL_USER_CACHE_PATH, "~/.cache/"},
      {nullptr, nullptr, CL_USER_APPLICATION_SUPPORT_PATH, "~/.local/share/data/"},
      {nullptr, nullptr, CL_USER_LOG_PATH, "~/.local/share/log/"},
      {"XDG_DATA_HOME", "/d", CL_USER_LOG_PATH, "/d/log/"},
      {"XDG_DATA_HOME", "/d", CL_USER_APPLICATION_SUPPORT_PATH, "/d/data/"},
      {nullptr, nullptr, CL_USER_PREFERENCES_PATH, "~/.config/"},
      {"XDG_CONFIG_HOME", "/conf", CL_USER_PREFERENCES_PATH, "/conf/"},
      {nullptr, nullptr, CL_USER_DOCUMENTS_PATH, "~/Documents/"},
      {nullptr, nullptr, CL_USER_IMAGES_PATH, "~/Pictures/"},
      {nullptr, nullptr, CL_SYSTEM_APPLICATION_SUPPORT_PATH, "/usr/share/"},
      {nullptr, nullptr, CL_SYSTEM_DOCUMENTS_PATH, "/usr/share/"},
      {nullptr, nullptr, CL_SYSTEM_IMAGES_PATH, "/usr/share/"},
      {nullptr, nullptr, CL_SYSTEM_PREFERENCES_PATH, "/etc/"},
      {nullptr, nullptr, CL_SYSTEM_FONTS_PATH, "/usr/share/fonts/truetype/"},
      {nullptr, nullptr, CL_SYSTEM_LOG_PATH, "/var/log/"},
      {nullptr, nullptr, CL_SYSTEM_LIBRARY_PATH, "/usr/lib/"},
      {nullptr, nullptr, CL_SYSTEM_CACHE_PATH, "/var/cache/"},
  };
  for (const EnvCase& c : cases) {
    // All three are cleared in every round, so one case's variable cannot carry into the next.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      unsetenv(name);
    }
    if (c.variable) setenv(c.variable, c.value, 1);
    EXPECT_EQ(CL_GetPath(c.specifier), Expand(c.expected, fHome))
        << "specifier " << int(c.specifier) << " with " << (c.variable ? c.variable : "nothing");
  }
}

TEST_F(PathsTest, WithoutHomeTheSharedFolderStandsIn) {
  unsetenv("HOME");
  // With HOME unset, "/usr/share/" takes its place, so the cache folder becomes
  // "/usr/share/.cache/".
  EXPECT_EQ(CL_GetPath(CL_USER_HOME_PATH), "/usr/share/");
  EXPECT_EQ(CL_GetPath(CL_USER_CACHE_PATH), "/usr/share/.cache/");
}

TEST_F(PathsTest, ExecutablePathsNameTheRunningProgram) {
  char self[4096];
  // readlink adds no NUL, so the returned length builds the string. One byte is left spare in the
  // buffer.
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  const std::string exe(self, size_t(length));
  // The folder without its trailing slash. The expectations below add one.
  const std::string directory = exe.substr(0, exe.rfind('/'));
  EXPECT_EQ(CL_GetPath(CL_EXECUTABLE_NAME), exe);  // no trailing slash
  // The out-of-range specifiers 20 and -1 give the executable's folder, just like the three
  // application specifiers.
  for (CL_PathSpecifier specifier : {CL_EXECUTABLE_PATH, CL_APPLICATION_PATH, CL_RESOURCE_PATH,
                                CL_PathSpecifier(20), CL_PathSpecifier(-1)}) {
    EXPECT_EQ(CL_GetPath(specifier), directory + "/") << int(specifier);
  }
}

struct UserDirsCase {
  const char* name;
  const char* contents;  // of user-dirs.dirs
  const char* documents;  // "~" stands for HOME
  const char* pictures;
};

TEST_F(PathsTest, UserDirsFileGivesDocumentsAndPictures) {
  const std::string longLine(1500, 'x');
  // A "$HOME" prefix in a value is replaced by HOME and surrounding quotes are stripped. A lone
  // quote is kept as the value, giving "\"/". The key counts only at the very start of a line.
  const UserDirsCase cases[] = {
      {"quoted $HOME values", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_PICTURES_DIR=\"$HOME/Img\"\n",
       "~/Docs/", "~/Img/"},
      {"plain absolute value", "XDG_DOCUMENTS_DIR=/srv/docs\n", "/srv/docs/", "~/Pictures/"},
      {"first matching line wins", "XDG_DOCUMENTS_DIR=/a\nXDG_DOCUMENTS_DIR=/b\n", "/a/",
       "~/Pictures/"},
      {"last line without newline", "# comment\nXDG_PICTURES_DIR=/p", "~/Documents/", "/p/"},
      {"empty value counts as missing", "XDG_DOCUMENTS_DIR=\nXDG_PICTURES_DIR=\"\"\n",
       "~/Documents/", "~/Pictures/"},
      {"single quote character is kept", "XDG_DOCUMENTS_DIR=\"\n", "\"/", "~/Pictures/"},
      {"key inside a line does not count", "  XDG_DOCUMENTS_DIR=/no\n", "~/Documents/",
       "~/Pictures/"},
      {"entry missing", "XDG_MUSIC_DIR=/m\n", "~/Documents/", "~/Pictures/"},
  };
  for (const UserDirsCase& c : cases) {
    // Each case rewrites the same file, so nothing carries over from the previous one.
    WriteUserDirs(c.contents);
    EXPECT_EQ(CL_GetPath(CL_USER_DOCUMENTS_PATH), Expand(c.documents, fHome)) << c.name;
    EXPECT_EQ(CL_GetPath(CL_USER_IMAGES_PATH), Expand(c.pictures, fHome)) << c.name;
  }
  // The tail of an over-long line is not a line of its own.
  WriteUserDirs(longLine + "XDG_DOCUMENTS_DIR=/tail\n");
  EXPECT_EQ(CL_GetPath(CL_USER_DOCUMENTS_PATH), fHome + "/Documents/");
}

TEST_F(PathsTest, MissingOrUnreadableUserDirsFileGivesTheDefaults) {
  EXPECT_EQ(CL_GetPath(CL_USER_DOCUMENTS_PATH), fHome + "/Documents/");
  // A directory where the file should be opens but cannot be read.
  ASSERT_EQ(mkdir((fHome + "/.config").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((fHome + "/.config/user-dirs.dirs").c_str(), 0700), 0);
  EXPECT_EQ(CL_GetPath(CL_USER_DOCUMENTS_PATH), fHome + "/Documents/");
  EXPECT_EQ(CL_GetPath(CL_USER_IMAGES_PATH), fHome + "/Pictures/");
  // XDG_CONFIG_HOME moves the file.
  setenv("XDG_CONFIG_HOME", (fHome + "/other").c_str(), 1);
  ASSERT_EQ(mkdir((fHome + "/other").c_str(), 0700), 0);
  // "$HOME" is expanded in the moved file too, giving HOME + "/moved/".
  std::ofstream(fHome + "/other/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/moved\"\n";
  EXPECT_EQ(CL_GetPath(CL_USER_DOCUMENTS_PATH), fHome + "/moved/");
}

// CL_GetEnv returns "" for both an empty and an unset variable. Only the exists out-parameter
// tells them apart.
TEST(EnvTest, TellsAnEmptyValueFromAnUnsetOne) {
  setenv("TOVRA_TEST_EMPTY", "", 1);
  setenv("TOVRA_TEST_SET", "value", 1);
  unsetenv("TOVRA_TEST_UNSET");
  struct Case {
    const char* name;
    const char* value;
    bool exists;
  } cases[] = {
      {"TOVRA_TEST_EMPTY", "", true},
      {"TOVRA_TEST_SET", "value", true},
      {"TOVRA_TEST_UNSET", "", false},
  };
  for (const Case& c : cases) {
    // exists starts opposite to the expected value, so the check proves the call wrote it.
    bool exists = !c.exists;
    EXPECT_EQ(CL_GetEnv(c.name, &exists), c.value) << c.name;
    EXPECT_EQ(exists, c.exists) << c.name;
    // The one-argument form gives the same value without reporting existence.
    EXPECT_EQ(CL_GetEnv(c.name), c.value) << c.name;
  }
}

}  // namespace

/*
 * Checks CL_GetComputerInfo against what the system reports directly: host name, user, CPU count,
 * and an OS text of the form "Linux <description> (kernel <release>), x86, 64 bit" with a packed
 * version number. The second test runs each scene in a separate child. In that child, /etc and
 * /usr/bin are covered by empty tmpfs mounts inside a private mount namespace. An lsb_release
 * script and/or an /etc/lsb-release file is planted there, and the child checks the description it
 * computes. The child reports through its exit code: 0 for a match, 1 with a message for a
 * mismatch, and 77 when the mounts cannot be made.
 */
#include "nupr/system/machine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "nupr/init.h"

namespace {

// Returns empty when uname fails, so expected strings then carry an empty release.
std::string KernelRelease() {
  utsname kernel;
  return uname(&kernel) == 0 ? kernel.release : "";
}

TEST(ComputerInfoTest, DescribesThisMachine) {
  CL_Init();
  CL_ComputerInfo info;
  CL_GetComputerInfo(&info);

  char host[256] = {};
  // Writing at most size - 1 bytes into a zeroed buffer keeps a terminating NUL even if the name
  // is truncated.
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(info.fHostName, host);
  EXPECT_NE(info.fDomainName, "(none)");
  // Checked only when the password database has an entry for the effective user.
  if (const passwd* user = getpwuid(geteuid())) {
    EXPECT_EQ(info.fUserLoginName, user->pw_name);
  }
  EXPECT_EQ(info.fNumCPUs, uint32_t(sysconf(_SC_NPROCESSORS_ONLN)));

  const std::string release = KernelRelease();
  // rfind starting at position 0 tests only for the "Linux " prefix.
  EXPECT_EQ(info.fOSSpec.rfind("Linux ", 0), 0u) << info.fOSSpec;
  // The expected tail fixes the architecture text as x86, 64 bit for the machine running the test.
  const std::string tail = " (kernel " + release + "), x86, 64 bit";
  ASSERT_GE(info.fOSSpec.size(), tail.size());
  EXPECT_EQ(info.fOSSpec.substr(info.fOSSpec.size() - tail.size()), tail);
  unsigned major = 0, minor = 0, patch = 0;
  // A release such as "5.15.0-91-generic" gives 5, 15 and 0, packed as 5 << 16 | 15 << 8 | 0 =
  // 331520. Parts that sscanf cannot read stay 0.
  std::sscanf(release.c_str(), "%u.%u.%u", &major, &minor, &patch);
  EXPECT_EQ(info.fOSVersion, major << 16 | minor << 8 | patch);

  // A second call must give the same text.
  CL_ComputerInfo again;
  CL_GetComputerInfo(&again);
  EXPECT_EQ(again.fOSSpec, info.fOSSpec);
  EXPECT_EQ(again.fHostName, info.fHostName);
}

// ---- the release description under a scene of our own
//
// The description is computed once per process from fixed places, so each
// scene runs in a fresh copy of the test process, in a private mount
// namespace where /etc and /usr/bin are empty memory file systems holding
// only what the scene puts there. Nothing outside that process sees them.

struct Scene {
  const char* name;
  const char* script;  // the body of /usr/bin/lsb_release, or null for none
  const char* file;    // the text of /etc/lsb-release, or null for none
  // The text expected between "Linux " and " (kernel".
  std::string description;
};

std::string ReadWhole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  // Reads every byte in binary mode. An unreadable path yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return false;
  // A short write counts as failure. close runs even then, so the descriptor is released.
  const bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  return close(fd) == 0 && ok;
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  // _Exit skips destructors, atexit handlers and gtest teardown in this forked copy of the
  // process. stderr is unbuffered, so the message is already out.
  std::_Exit(1);
}

[[noreturn]] void DescribeInScene(const Scene& scene) {
  char shell[PATH_MAX];
  // The real path of /bin/sh may lead into /usr/bin, which the tmpfs mount will hide, so its bytes
  // are read first.
  if (!realpath("/bin/sh", shell)) Fail("no /bin/sh");
  const std::string shellBytes = ReadWhole(shell);
  // Setup failures exit with 77, apart from the 1 used for a wrong result.
  if (unshare(CLONE_NEWNS) != 0) std::_Exit(77);
  // Making / recursively private first keeps the tmpfs mounts below from propagating to other
  // namespaces.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/etc", "tmpfs", 0, nullptr) != 0 ||
      mount("tmpfs", "/usr/bin", "tmpfs", 0, nullptr) != 0) {
    std::_Exit(77);
  }
  if (scene.file && !WriteFile("/etc/lsb-release", scene.file, 0644)) Fail("cannot write the file");
  // The script's first line names /usr/bin/sh, so a copy of the shell is planted there because the
  // real one is now hidden.
  if (scene.script && (!WriteFile("/usr/bin/sh", shellBytes, 0755) ||
                       !WriteFile("/usr/bin/lsb_release",
                                  std::string("#!/usr/bin/sh\n") + scene.script, 0755))) {
    Fail("cannot write the command");
  }
  CL_Init();
  CL_ComputerInfo info;
  CL_GetComputerInfo(&info);
  const std::string expected =
      "Linux " + scene.description + " (kernel " + KernelRelease() + "), x86, 64 bit";
  if (info.fOSSpec != expected) Fail("got '" + info.fOSSpec + "', expected '" + expected + "'");
  // Without /etc/passwd the user has no entry.
  if (info.fUserLoginName != "Unknown" || info.fUserFullName != "Unknown") {
    Fail("user " + info.fUserLoginName + " / " + info.fUserFullName);
  }
  std::_Exit(0);
}

// Probes in a throwaway child so the test process itself stays in its own namespace. The child
// exits 1 when unshare fails.
bool CanMakeMountNamespace() {
  const pid_t child = fork();
  if (child == 0) std::_Exit(unshare(CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ComputerInfoTest, ReleaseDescriptionFromCommandFileOrNeither) {
  if (!CanMakeMountNamespace()) GTEST_SKIP() << "no private mount namespace here";
  // The threadsafe style runs each death test in a freshly started copy of the test binary, so
  // each scene computes its description anew.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Scene scenes[] = {
      {"the command answers", "printf 'Description:\\tFake OS 2\\nmore\\n'\n", nullptr,
       "Fake OS 2"},
      {"the command wins over the file", "printf 'Description:\\tBy Command\\n'\n",
       "DISTRIB_DESCRIPTION=\"By File\"\n", "By Command"},
      {"a failing command leaves it to the file", "printf 'Description:\\tNo\\n'; exit 3\n",
       "DISTRIB_ID=Tovra\nDISTRIB_DESCRIPTION=\"Tovra Linux 1.0\"\n", "Tovra Linux 1.0"},
      {"blanks around the sign", nullptr, "DISTRIB_DESCRIPTION \t= \t\"Spaced Out\"\n",
       "Spaced Out"},
      {"a file without the entry", nullptr, "DISTRIB_ID=Tovra\n",
       "generic (status: 0, exit code: -1)"},
      {"a file that is not UTF-8", nullptr, "\xFF DISTRIB_DESCRIPTION=\"X\"\n",
       "generic (status: 0, exit code: -1)"},
      {"neither", nullptr, nullptr, "generic (status: 9, exit code: -1)"},
      {"a command that says something else", "echo hello; exit 0\n", nullptr,
       "generic (status: 9, exit code: 0)"},
  };
  for (const Scene& scene : scenes) {
    // The empty pattern matches any stderr, so only exit code 0 is checked. A child's message
    // still appears in the failure output.
    EXPECT_EXIT(DescribeInScene(scene), testing::ExitedWithCode(0), "") << scene.name;
  }
}

}  // namespace

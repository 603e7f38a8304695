/*
 * Exercises the process layer in four steps: splitting a command line into arguments, running a
 * command and collecting its merged output and exit status, starting one without waiting, and
 * driving a live child through a CL_Process handle. Every test except the splitting one calls
 * CL_Init before starting a child. Background work is awaited by polling with Eventually rather
 * than by fixed sleeps. The handle tests check how each call leaves the handle's PID and
 * descriptors, since later calls depend on that state.
 */
#include "nupr/system/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "nupr/init.h"
#include "test_util.h"

namespace {

// Double quotes group text and are dropped even mid-word; a backslash before a quote is kept as it
// is; an empty quoted pair gives an empty argument; an unclosed quote runs to the end of the line;
// a tab does not separate; a blank line gives no arguments.
TEST(ProcessTest, CommandLinesSplitOnSpacesOutsideQuotes) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"prog \"a b\" c", {"prog", "a b", "c"}},
      {"  prog   x  ", {"prog", "x"}},
      {"prog a\"b c\"d", {"prog", "ab cd"}},
      {"prog \\\"x", {"prog", "\\\"x"}},
      {"prog \"say \\\"hi\\\"\"", {"prog", "say \\\"hi\\\""}},
      {"prog \"\" end", {"prog", "", "end"}},
      {"prog \"unterminated arg", {"prog", "unterminated arg"}},
      {"prog\ttab", {"prog\ttab"}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(CL_SplitCommandLine(c.line), c.args) << c.line;
}

// One row of the run table: the command line, the bytes fed to its input, the working directory
// ("" for the current one), the expected merged output and the expected result code.
struct RunCase {
  const char* name;
  std::string command;
  std::string input;
  std::string directory;
  std::string output;
  int exitCode;
};

TEST(ProcessTest, RunAndCollectGivesOutputAndExitCode) {
  CL_Init();
  // At 1 MiB the input cannot sit in a pipe buffer, so the run must drain cat's output while still
  // feeding its input or both sides block.
  const std::string large(1 << 20, 'z');
  const RunCase cases[] = {
      {"arguments reach the program unsplit", "printf [%s] \"a b\" c", "", "", "[a b][c]", 0},
      {"no shell sees the line", "echo $HOME;ls", "", "", "$HOME;ls\n", 0},
      {"input is written and closed", "cat", "some input", "", "some input", 0},
      {"empty input closes the input at once", "cat", "", "", "", 0},
      {"input larger than a pipe, echoed back", "cat", large, "", large, 0},
      {"errors share the output", "sh -c \"echo out; echo err >&2; exit 3\"", "", "",
       "out\nerr\n", 3},
      {"working directory", "pwd", "", "/usr", "/usr\n", 0},
      {"missing program", "no-such-program-tovralib --flag", "", "", "", CL_PROCESS_START_FAILED},
      {"missing program with input", "no-such-program-tovralib", "input", "", "",
       CL_PROCESS_START_FAILED},
      {"missing working directory", "pwd", "", "/no/such/dir", "", CL_PROCESS_START_FAILED},
      {"killed by a signal", "sh -c \"kill -TERM $$\"", "", "", "",
       int(uint32_t(SIGTERM) | CL_PROCESS_SIGNALLED)},
      {"the runtime's ignored SIGPIPE is not inherited",
       "sh -c \"yes | head -c 3\"", "", "", "y\ny", 0},
  };
  for (const RunCase& c : cases) {
    // The sentinels show that the result and output are overwritten for every case, including
    // start failures, where the output ends up empty.
    int result = 12345;
    std::string output = "unchanged";
    // The call itself returns CL_OK even when the program cannot start; that failure shows only in
    // the result, as CL_PROCESS_START_FAILED.
    EXPECT_EQ(CL_ExecuteProcess(c.command, true, &result, c.input, &output, c.directory), CL_OK)
        << c.name;
    EXPECT_EQ(result, c.exitCode) << c.name;
    // Comparing sizes first keeps a failure on the 1 MiB case readable; the next check prints at
    // most 200 characters.
    EXPECT_EQ(output.size(), c.output.size()) << c.name;
    EXPECT_TRUE(output == c.output) << c.name << ": " << output.substr(0, 200);
  }
  // An empty line names no program, so the call fails outright; null result and output pointers
  // are accepted in that case.
  EXPECT_EQ(CL_ExecuteProcess("", true, nullptr, "", nullptr, ""), CL_ERROR_GENERIC);
}

TEST(ProcessTest, WithoutWaitTheCommandRunsOnByItself) {
  CL_Init();
  char pattern[] = "/tmp/process_test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string marker = std::string(pattern) + "/done";
  int result = 12345;
  std::string output = "unchanged";
  // With wait false the call returns at once, but the input is still delivered; the sleep means
  // the marker cannot appear before the checks that follow.
  ASSERT_EQ(CL_ExecuteProcess("sh -c \"read line; sleep 0.2; echo $line > " + marker + "\"",
                              false, &result, "written\n", &output, ""),
            CL_OK);
  // A call that does not wait leaves the result and the output as they were.
  EXPECT_EQ(result, 12345);
  EXPECT_EQ(output, "unchanged");
  EXPECT_TRUE(Eventually([&] {
    std::string contents;
    FILE* f = fopen(marker.c_str(), "r");
    if (!f) return false;
    char line[64] = {};
    bool done = fgets(line, sizeof line, f) && std::string(line) == "written\n";
    fclose(f);
    return done;
  }));
  system(("rm -rf '" + std::string(pattern) + "'").c_str());
}

TEST(ProcessTest, HandleWaitsReadsWritesAndTerminates) {
  CL_Init();
  CL_Process process;
  // A handle with no child is not alive, waits without error and accepts an empty closing write.
  EXPECT_FALSE(process.IsAlive());
  EXPECT_EQ(process.Wait(100), CL_OK);
  EXPECT_EQ(process.Write(CL_Blob(), true), CL_OK);

  ASSERT_EQ(CL_ExecuteProcess("sleep 30", &process, "", false), CL_OK);
  EXPECT_TRUE(process.IsAlive());
  EXPECT_EQ(process.Wait(100), CL_ERROR_TIMEOUT);
  EXPECT_TRUE(process.IsAlive());
  CL_Blob data;
  EXPECT_EQ(process.Read(&data, 50), CL_ERROR_TIMEOUT);
  // Terminate also clears the handle: PID 0 and both descriptors -1.
  process.Terminate();
  EXPECT_FALSE(process.IsAlive());
  EXPECT_EQ(process.GetPID(), 0);
  EXPECT_EQ(process.GetInputFD(), -1);
  EXPECT_EQ(process.GetOutputFD(), -1);

  ASSERT_EQ(CL_ExecuteProcess("cat", &process, "", false), CL_OK);
  // Passing true closes the child's input; GetOutputFD is the parent's writing end, so it becomes
  // -1 here.
  ASSERT_EQ(process.Write(CL_Blob("ping"), true), CL_OK);
  EXPECT_EQ(process.GetOutputFD(), -1);
  std::string echoed;
  // A read may return only part of what cat echoed, so chunks are gathered until all four bytes
  // are in.
  while (echoed.size() < 4) {
    CL_Blob chunk;
    ASSERT_EQ(process.Read(&chunk, 10000), CL_OK);
    echoed += chunk.Raw();
  }
  EXPECT_EQ(echoed, "ping");
  CL_Blob rest;
  EXPECT_EQ(process.Read(&rest, CL_INFINITE), CL_ERROR_IO);  // end of output
  EXPECT_EQ(process.Wait(CL_INFINITE), CL_OK);
  EXPECT_EQ(process.GetExitCode(), 0);
  // Collected: writing to it fails, terminating it signals nobody.
  EXPECT_EQ(process.Write(CL_Blob("late"), false), CL_ERROR_IO);
  process.Terminate();

  // Starting on a handle ends the child it had.
  ASSERT_EQ(CL_ExecuteProcess("sleep 30", &process, "", false), CL_OK);
  // Starting again must end and collect the first child; signal 0 to its PID then fails because no
  // such process is left.
  const pid_t first = process.GetPID();
  ASSERT_EQ(CL_ExecuteProcess("sleep 30", &process, "", false), CL_OK);
  EXPECT_NE(process.GetPID(), first);
  EXPECT_NE(kill(first, 0), 0);
}

TEST(ProcessTest, WritingToAChildThatHasGoneFails) {
  CL_Init();
  CL_Process process;
  ASSERT_EQ(CL_ExecuteProcess("true", &process, "", false), CL_OK);
  ASSERT_EQ(process.Wait(CL_INFINITE), CL_OK);
  // A 1 MiB write cannot fit in a pipe buffer, so it reaches the closed pipe and must fail with
  // CL_ERROR_IO; the writing end is released even then.
  EXPECT_EQ(process.Write(CL_Blob(std::string(1 << 20, 'x')), true), CL_ERROR_IO);
  EXPECT_EQ(process.GetOutputFD(), -1);
}

TEST(ProcessTest, PseudoTerminalIsTheChildsControllingTerminal) {
  CL_Init();
  CL_Process process;
  // The final true asks for a pseudo-terminal: tty prints a /dev/pts/ path and test -t 0 succeeds
  // only when standard input is a terminal.
  ASSERT_EQ(CL_ExecuteProcess("sh -c \"tty; test -t 0 && echo interactive\"", &process, "", true),
            CL_OK);
  std::string output;
  CL_Blob chunk;
  while (process.Read(&chunk, 10000) == CL_OK) {
  }
  output = chunk.Raw();
  EXPECT_NE(output.find("/dev/pts/"), std::string::npos) << output;
  EXPECT_NE(output.find("interactive"), std::string::npos) << output;
  EXPECT_EQ(process.Wait(CL_INFINITE), CL_OK);
  EXPECT_EQ(process.GetExitCode(), 0);
}

TEST(ProcessTest, ChildrenInheritNoDescriptorOfTheParentsHandles) {
  CL_Init();
  CL_Process held;
  ASSERT_EQ(CL_ExecuteProcess("cat", &held, "", false), CL_OK);
  std::vector<std::string> pipes;
  for (int fd : {held.GetInputFD(), held.GetOutputFD()}) {
    char target[128] = {};
    // Each pipe descriptor reads back as a name like "pipe:[...]", unique to that pipe.
    ASSERT_GT(readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, 127), 0);
    pipes.push_back(target);
  }
  // A second child lists what its descriptors point to.
  std::string output;
  int result = -5;
  ASSERT_EQ(CL_ExecuteProcess("ls -l /proc/self/fd/", true, &result, "", &output, ""), CL_OK);
  EXPECT_EQ(result, 0);
  ASSERT_NE(output.find("pipe:"), std::string::npos) << output;  // its own standard streams
  for (const std::string& pipe : pipes) {
    // None of the held child's pipe names may show up among the second child's descriptors.
    EXPECT_EQ(output.find(pipe), std::string::npos) << pipe << " in\n" << output;
  }
}

}  // namespace

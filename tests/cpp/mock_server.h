// MockServer: the project's Python mock server (python -m tovralib.testing)
// run as a child process on 127.0.0.1, for tests of the transport.
//
// The server runs with the built-in test commands and logs what it receives
// on its standard error (-v), which the fixture collects so that a test can
// check, for instance, that no ABORT reached the server. It serves until the
// fixture closes its standard input (destructor or Stop()). The package is
// found beside this test binary's build; TOVRALIB_MOCK_PYTHONPATH, when set,
// replaces that search path (a sanitizer build's extension module cannot be
// loaded by a plain interpreter).
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class MockServer {
 public:
  // `options` come after "--test-commands -v" (e.g. {"--cipher", "tea"}).
  // With `discovery` the server also answers discovery (the options must
  // then name "--discovery-port").
  explicit MockServer(const std::vector<std::string>& options = {}, bool discovery = false) {
    Start(options, discovery);
  }
  ~MockServer() { Stop(); }
  MockServer(const MockServer&) = delete;
  MockServer& operator=(const MockServer&) = delete;

  bool IsRunning() const { return fPid > 0 && fPort != 0; }
  uint16_t GetPort() const { return fPort; }
  uint16_t GetDiscoveryPort() const { return fDiscoveryPort; }
  // What the server logged so far.
  std::string GetLog() {
    std::lock_guard<std::mutex> lock(fLogLock);
    return fLog;
  }
  // How often `text` appears in the log.
  int CountInLog(const std::string& text) {
    const std::string log = GetLog();
    int count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      ++count;
    }
    return count;
  }
  // Waits up to `ms` for `text` to appear `count` times in the log (the log
  // trails what the server sends) and returns how often it appears then.
  int WaitForCount(const std::string& text, int count, int ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (CountInLog(text) < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return CountInLog(text);
  }
  // Waits up to `ms` for `text` to appear in the log.
  bool WaitForLog(const std::string& text, int ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (GetLog().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return GetLog().find(text) != std::string::npos;
  }

  // Closes the server's standard input and waits for it to end (killing it
  // after 5 s).
  void Stop() {
    if (fStdin >= 0) {
      close(fStdin);
      fStdin = -1;
    }
    if (fPid > 0) {
      int status = 0;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (waitpid(fPid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          kill(fPid, SIGKILL);
          waitpid(fPid, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      fPid = -1;
    }
    if (fLogReader.joinable()) fLogReader.join();
    if (fStdout >= 0) {
      close(fStdout);
      fStdout = -1;
    }
  }

 private:
  // The build directory: the parent of the directory of this test binary.
  static std::string BuildDir() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    std::string dir(path, size_t(length));
    for (int i = 0; i < 2; ++i) {
      const size_t slash = dir.rfind('/');
      if (slash == std::string::npos) return ".";
      dir.resize(slash);
    }
    return dir;
  }

  void Start(const std::vector<std::string>& options, bool discovery) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {TOVRALIB_PYTHON, "-m", "tovralib.testing",
                                     "--test-commands", "-v"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      // Sanitizer settings of the test binary are not the interpreter's.
      if (std::strncmp(*e, "PYTHONPATH=", 11) != 0 && std::strncmp(*e, "LD_PRELOAD=", 11) != 0) {
        env.push_back(*e);
      }
    }
    // The server imports the package, which loads the extension module: a
    // sanitizer build points this at a plain build's module.
    const char* path = std::getenv("TOVRALIB_MOCK_PYTHONPATH");
    env.push_back("PYTHONPATH=" + (path && *path ? std::string(path)
                                                 : BuildDir() + ":" + TOVRALIB_SOURCE_DIR +
                                                       "/python"));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // "python -m" puts its working directory first on the module path: start
    // where no other build's extension module can be found.
    posix_spawn_file_actions_addchdir_np(&actions, TOVRALIB_SOURCE_DIR "/python");
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    fStdin = in[1];
    fStdout = out[0];
    const int errFd = err[0];
    if (spawned != 0) {
      close(errFd);
      return;
    }
    fPid = pid;
    fLogReader = std::thread([this, errFd] {
      char buffer[4096];
      ssize_t count;
      while ((count = read(errFd, buffer, sizeof buffer)) > 0) {
        std::lock_guard<std::mutex> lock(fLogLock);
        fLog.append(buffer, size_t(count));
      }
      close(errFd);
    });

    const std::string first = ReadLine();
    if (!first.empty()) fPort = uint16_t(std::stoul(first));
    if (discovery) {
      const std::string second = ReadLine();
      const std::string prefix = "discovery ";
      if (second.compare(0, prefix.size(), prefix) == 0) {
        fDiscoveryPort = uint16_t(std::stoul(second.substr(prefix.size())));
      }
    }
  }

  // One line of the server's standard output (without the newline), ""
  // when none comes within 20 s.
  std::string ReadLine() {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd entry = {fStdout, POLLIN, 0};
      if (poll(&entry, 1, 100) <= 0) continue;
      char c;
      if (read(fStdout, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return std::string();
  }

  pid_t fPid = -1;
  int fStdin = -1;
  int fStdout = -1;
  uint16_t fPort = 0;
  uint16_t fDiscoveryPort = 0;
  std::thread fLogReader;
  std::mutex fLogLock;
  std::string fLog;
};

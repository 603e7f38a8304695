// CL_Process on POSIX: children start through posix_spawn, so nothing but the
// C library's own async-signal-safe steps runs between fork and exec.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "nupr/runtime/clock.h"
#include "nupr/runtime/thread.h"
#include "process_start.h"

// The calling process's environment; posix_spawnp passes it to the child unchanged, so the child
// inherits every variable the parent has at the moment of the start.
extern char** environ;

namespace {

// Read takes at most this many bytes per call, from a single read() into a stack buffer of this
// size.
constexpr uint32_t READ_CHUNK = 1024;
// Write's poll waits this long per round; after each empty round it checks that the child still
// lives before it waits again.
constexpr int WRITE_WAIT_MS = 50;

// The descriptor is closed only when it is non-negative but always reset to -1, so a second call
// on the same slot does nothing.
void CloseFD(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Owns the spawn attributes and file actions for the length of one start.
struct SpawnSetup {
  // The file actions run in the child before exec, in the order they were added; Prepare depends
  // on that order when it opens descriptor 0 and then duplicates it.
  posix_spawn_file_actions_t fActions;
  posix_spawnattr_t fAttr;
  // Both objects are initialized here and destroyed in the destructor; copying is deleted so that
  // each is destroyed exactly once.
  SpawnSetup() {
    posix_spawn_file_actions_init(&fActions);
    posix_spawnattr_init(&fAttr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&fActions);
    posix_spawnattr_destroy(&fAttr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The parent's ends and the child's ends of the standard streams.
struct Streams {
  // fParentRead carries the child's output to us and fParentWrite carries our data to its input;
  // fChildIn and fChildOut are the ends the file actions place on the child's 0, 1 and 2. The
  // destructor runs when Start returns, after the spawn, so the parent keeps no copy of the
  // child's ends and reading sees end of file once the child exits.
  int fParentRead = -1;
  int fParentWrite = -1;
  int fChildIn = -1;
  int fChildOut = -1;
  std::string fTerminal;  // the pseudo-terminal's device, when one is used
  ~Streams() {
    CloseFD(&fParentRead);
    CloseFD(&fParentWrite);
    CloseFD(&fChildIn);
    CloseFD(&fChildOut);
  }
};

// Both pipes are close-on-exec, so the child keeps only what dup2 places on 0 to 2. With
// discardOutput no output pipe is made and fParentRead stays -1. On a failure, ends already stored
// are closed by the Streams destructor.
bool MakePipes(Streams* s, bool discardOutput) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  s->fChildIn = in[0];
  s->fParentWrite = in[1];
  if (discardOutput) return true;
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  s->fParentRead = out[0];
  s->fChildOut = out[1];
  return true;
}

// The master serves both directions: fParentRead is the master itself and fParentWrite a duplicate
// of it, so CloseInput closes only the duplicate and reading goes on. The child ends stay -1,
// because the child opens the terminal by the name kept in fTerminal.
bool MakeTerminal(Streams* s) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return false;
  s->fParentRead = master;
  char name[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    return false;
  }
  s->fTerminal = name;
  s->fParentWrite = fcntl(master, F_DUPFD_CLOEXEC, 0);
  return s->fParentWrite >= 0;
}

// Each call's result is ORed into rc, so a single failing step makes the whole setup fail. PTY
// puts the terminal on 0, 1 and 2; DISCARD gives the input pipe as 0 and /dev/null as 1 and 2;
// PIPES gives the input pipe as 0 and the output pipe as 1 and 2.
bool Prepare(SpawnSetup* setup, const Streams& s, CL_ProcessStarter::Output output,
             const std::string& directory) {
  posix_spawn_file_actions_t* actions = &setup->fActions;
  int rc = 0;
  if (output == CL_ProcessStarter::PTY) {
    // Opened after setsid(), the terminal becomes the child's controlling one.
    rc |= posix_spawn_file_actions_addopen(actions, 0, s.fTerminal.c_str(), O_RDWR, 0);
    rc |= posix_spawn_file_actions_adddup2(actions, 0, 1);
    rc |= posix_spawn_file_actions_adddup2(actions, 0, 2);
  } else {
    rc |= posix_spawn_file_actions_adddup2(actions, s.fChildIn, 0);
    if (output == CL_ProcessStarter::DISCARD) {
      rc |= posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0);
      rc |= posix_spawn_file_actions_adddup2(actions, 1, 2);
    } else {
      // stdout and stderr share one pipe, so Read returns both streams interleaved in the order
      // the child wrote them.
      rc |= posix_spawn_file_actions_adddup2(actions, s.fChildOut, 1);
      rc |= posix_spawn_file_actions_adddup2(actions, s.fChildOut, 2);
    }
  }
  // The change of directory happens in the child before exec; when it fails, the spawn fails and
  // Start reports CL_PROCESS_START_FAILED as the exit code.
  if (!directory.empty()) {
    rc |= posix_spawn_file_actions_addchdir_np(actions, directory.c_str());
  }
  // The runtime ignores SIGPIPE and worker threads may block signals; the
  // child starts with neither.
  sigset_t all, none;
  // Every signal except SIGKILL and SIGSTOP, whose handling cannot be changed, goes back to its
  // default action in the child.
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  sigemptyset(&none);
  rc |= posix_spawnattr_setsigdefault(&setup->fAttr, &all);
  rc |= posix_spawnattr_setsigmask(&setup->fAttr, &none);
  // POSIX_SPAWN_SETSID makes the child lead a new session with no controlling terminal, which lets
  // the terminal opened first become its controlling one and keeps the caller's terminal signals
  // away from it.
  const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  rc |= posix_spawnattr_setflags(&setup->fAttr, flags);
  return rc == 0;
}

// Thread body used by Detach: the pid travels in the pointer argument, and the blocking waitpid,
// retried on EINTR, reaps the child when it ends so that it does not stay a zombie. The status is
// dropped.
int CollectChild(void* param) {
  pid_t pid = pid_t(reinterpret_cast<intptr_t>(param));
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}

}  // namespace

CL_Status CL_ProcessStarter::Start(const std::vector<std::string>& args,
                                   const std::string& directory, Output output,
                                   CL_Process* process) {
  // An empty argument list fails before any descriptor is made.
  if (args.empty()) return CL_ERROR_GENERIC;
  Streams streams;
  if (!(output == PTY ? MakeTerminal(&streams) : MakePipes(&streams, output == DISCARD))) {
    return CL_ERROR_GENERIC;
  }
  SpawnSetup setup;
  if (!Prepare(&setup, streams, output, directory)) return CL_ERROR_GENERIC;

  // argv points into the strings of args, which outlive the spawn; posix_spawnp searches PATH for
  // argv[0].
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &setup.fActions, &setup.fAttr, argv.data(), environ);
  // No child at all: the system is out of processes or memory.
  if (rc == EAGAIN || rc == ENOMEM) return CL_ERROR_GENERIC;

  // Reached only when the spawn failed for reasons other than EAGAIN or ENOMEM, or did not fail at
  // all; the previous child is killed and reaped and its descriptors are closed.
  process->Terminate();
  // A program or directory that cannot be used still returns CL_OK, so callers see the failure as
  // the exit code CL_PROCESS_START_FAILED of a handle that has no child.
  if (rc != 0) {
    process->fExitCode = CL_PROCESS_START_FAILED;
    return CL_OK;
  }
  process->fPID = pid;
  process->fCollected = false;
  process->fExitCode = 0;
  // std::exchange takes the parent's ends out of Streams, so its destructor leaves them open.
  // fInputFD is the one we read and fOutputFD the one we write.
  process->fInputFD = std::exchange(streams.fParentRead, -1);
  process->fOutputFD = std::exchange(streams.fParentWrite, -1);
  return CL_OK;
}

// A reaper thread is started only for a known child that is not yet collected. fPID is cleared
// afterwards so that Terminate and the destructor no longer kill it.
void CL_ProcessStarter::Detach(CL_Process* process) {
  if (process->fPID != 0 && !process->fCollected) {
    CL_ThreadID id = CL_Thread::Spawn("process reaper", 1, 0, CollectChild,
                                      reinterpret_cast<void*>(intptr_t(process->fPID)));
    if (id != 0) CL_Thread::Detach(id);
  }
  process->fPID = 0;
  process->fCollected = false;
  CloseFD(&process->fInputFD);
  CloseFD(&process->fOutputFD);
}

// The descriptor refers to the pid and is valid only while the child is unreaped, which is why a
// collected child gives -1. A failing syscall also returns -1.
int CL_ProcessStarter::ExitDescriptor(const CL_Process& process) {
  if (process.fPID == 0 || process.fCollected) return -1;
#ifdef SYS_pidfd_open
  return int(syscall(SYS_pidfd_open, process.fPID, 0));
#else
  return -1;
#endif
}

CL_Process::~CL_Process() { Terminate(); }

// SIGKILL and a blocking waitpid mean that on return the child is gone and reaped. fExitCode is
// left as it was.
void CL_Process::Terminate() {
  if (fPID != 0 && !fCollected) {
    kill(fPID, SIGKILL);
    int status;
    while (waitpid(fPID, &status, 0) < 0 && errno == EINTR) {
    }
  }
  fPID = 0;
  fCollected = false;
  CloseFD(&fInputFD);
  CloseFD(&fOutputFD);
}

// Signal 0 tests only for existence; EPERM means the process exists but may not be signalled. A
// child that has ended but is not yet reaped still exists, so it counts as alive.
bool CL_Process::IsAlive() const {
  if (fPID == 0 || fCollected) return false;
  return kill(fPID, 0) == 0 || errno == EPERM;
}

namespace {

// A normal exit gives its code and a death by SIGUSR1 gives CL_PROCESS_START_FAILED. Any other
// signal gives its number ORed with CL_PROCESS_SIGNALLED; for example SIGKILL gives 9 |
// CL_PROCESS_SIGNALLED.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    if (WTERMSIG(status) == SIGUSR1) return CL_PROCESS_START_FAILED;
    return int(uint32_t(WTERMSIG(status)) | CL_PROCESS_SIGNALLED);
  }
  return 0;  // can't happen: waitpid reports only ends without WUNTRACED
}

}  // namespace

CL_Status CL_Process::Wait(uint32_t timeout) {
  // With no child, or one already collected, this returns CL_OK at once and fExitCode is
  // unchanged.
  if (fPID == 0 || fCollected) return CL_OK;
  int status = 0;
  if (timeout == CL_INFINITE) {
    pid_t rc;
    while ((rc = waitpid(fPID, &status, 0)) < 0 && errno == EINTR) {
    }
    if (rc != fPID) return CL_ERROR_GENERIC;
  } else {
    const int exitFD = CL_ProcessStarter::ExitDescriptor(*this);
    const uint32_t start = CL_GetTime();
    for (;;) {
      pid_t rc = waitpid(fPID, &status, WNOHANG);
      if (rc == fPID) break;
      if (rc < 0 && errno != EINTR) {
        if (exitFD >= 0) close(exitFD);
        return CL_ERROR_GENERIC;
      }
      // Unsigned subtraction gives the right elapsed time even when CL_GetTime wraps.
      const uint32_t elapsed = CL_GetTime() - start;
      if (elapsed >= timeout) {
        if (exitFD >= 0) close(exitFD);
        return CL_ERROR_TIMEOUT;
      }
      // Sleep until the child ends or the time is up; without a process
      // descriptor, look again every few milliseconds.
      const int slice = int(std::min<uint32_t>(timeout - elapsed, exitFD >= 0 ? 1000 : 5));
      if (exitFD >= 0) {
        pollfd fd = {exitFD, POLLIN, 0};
        // The result is not checked, because the next waitpid decides; an interruption just starts
        // another round.
        poll(&fd, 1, slice);
      } else {
        usleep(useconds_t(slice) * 1000u);
      }
    }
    if (exitFD >= 0) close(exitFD);
  }
  // Once this is set, later calls to Wait return at once and Terminate no longer kills anything.
  fCollected = true;
  fExitCode = ExitCodeOf(status);
  return CL_OK;
}

CL_Status CL_Process::Read(CL_Blob* data, uint32_t timeout) {
  if (fInputFD < 0) return CL_ERROR_IO;
  // A timeout of 0 polls once and returns CL_ERROR_TIMEOUT when nothing is ready. POLLHUP is not
  // treated as an error, because the read that follows returns the remaining bytes or end of file.
  if (timeout != CL_INFINITE) {
    pollfd fd = {fInputFD, POLLIN, 0};
    int rc;
    while ((rc = poll(&fd, 1, int(std::min<uint32_t>(timeout, INT32_MAX)))) < 0 && errno == EINTR) {
    }
    if (rc == 0) return CL_ERROR_TIMEOUT;
    if (rc < 0 || (fd.revents & (POLLERR | POLLNVAL))) return CL_ERROR_IO;
  }
  uint8_t buffer[READ_CHUNK];
  ssize_t n;
  while ((n = read(fInputFD, buffer, sizeof buffer)) < 0 && errno == EINTR) {
  }
  // End of file also counts as CL_ERROR_IO, so a caller sees the end of the child's output as a
  // failed read.
  if (n <= 0) return CL_ERROR_IO;
  data->Append(buffer, uint32_t(n));
  return CL_OK;
}

CL_Status CL_Process::Write(const CL_Blob& data, bool close) {
  // Empty data returns at once, and the input stays open even when close is true.
  if (data.GetSize() == 0) return CL_OK;
  CL_Status status = CL_OK;
  const uint8_t* bytes = data.GetData();
  size_t left = data.GetSize();
  while (left > 0 && status == CL_OK) {
    if (fOutputFD < 0) {
      status = CL_ERROR_IO;
      break;
    }
    pollfd fd = {fOutputFD, POLLOUT, 0};
    int rc = poll(&fd, 1, WRITE_WAIT_MS);
    if (rc < 0 && errno == EINTR) continue;
    // POLLHUP means that nobody reads the pipe any more.
    if (rc < 0 || (fd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
      status = CL_ERROR_IO;
    } else if (rc == 0) {
      // Nothing written in this round: the loop keeps waiting for as long as the child lives.
      if (!IsAlive()) status = CL_ERROR_IO;
    } else {
      // A pipe reported writable takes PIPE_BUF bytes without blocking.
      ssize_t n = write(fOutputFD, bytes, std::min<size_t>(left, PIPE_BUF));
      if (n > 0) {
        bytes += n;
        left -= size_t(n);
      } else if (!(n < 0 && (errno == EINTR || errno == EAGAIN))) {
        status = CL_ERROR_IO;
      }
    }
  }
  // The input is closed even after a failure.
  if (close) CloseInput();
  return status;
}

// Closing the write end gives the child end of file on its input. Under a pseudo-terminal this
// closes only the duplicate, and the master stays open for Read.
void CL_Process::CloseInput() { CloseFD(&fOutputFD); }

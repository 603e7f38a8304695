// Running external commands.
//
// A command line is split into arguments without a shell: spaces outside
// double quotes separate arguments (a run of spaces counts as one); a double
// quote toggles quoting and is dropped, unless a backslash stands before it,
// in which case the quote stays, after the backslash. The first argument
// names the program, looked up through PATH. Nothing in the line is ever
// interpreted by a shell.
//
// CL_Process is a handle on one child: the descriptor this process reads the
// child's output from and the one it writes the child's input to. Both are
// close-on-exec in this process, so children started by other threads do
// not inherit them. The child starts in a new session with the default
// disposition of every signal and an empty signal mask. A handle is used by
// one thread at a time; it terminates its child when it goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nupr/runtime/errors.h"
#include "nupr/runtime/lock.h"
#include "nupr/runtime/object.h"
#include "nupr/values/blob.h"

// The exit code of a child that could not be started (the program is missing
// or cannot be run, or the working directory cannot be entered).
constexpr int CL_PROCESS_START_FAILED = -1;
// Added to the signal number of a child that a signal ended.
constexpr uint32_t CL_PROCESS_SIGNALLED = 0x80000000u;

class CL_Process : public CL_Object {
 public:
  CL_Process() = default;
  ~CL_Process();
  CL_Process(const CL_Process&) = delete;
  CL_Process& operator=(const CL_Process&) = delete;

  // Kills the child (SIGKILL) unless its exit was already collected, collects
  // it, closes both descriptors and resets the handle.
  void Terminate();
  // False without a child; a child that exited but was not yet collected
  // counts as alive.
  bool IsAlive() const;
  // Waits for the child's exit and records its code: the exit status
  // (0..255), CL_PROCESS_START_FAILED, or the signal number plus
  // CL_PROCESS_SIGNALLED. 0 at once without a child; CL_ERROR_TIMEOUT when
  // `timeout` ms pass first (the child keeps running); -1 when waiting fails.
  CL_Status Wait(uint32_t timeout);
  int GetExitCode() const { return fExitCode; }
  // Appends up to 1024 bytes of the child's output to `data`. With a
  // `timeout` other than CL_INFINITE, CL_ERROR_TIMEOUT when nothing came in
  // time. CL_ERROR_IO at the end of the output or on an error.
  CL_Status Read(CL_Blob* data, uint32_t timeout);
  // Writes all of `data` to the child's input; an empty `data` returns 0 at
  // once. CL_ERROR_IO when the input is closed, fails or the child has gone.
  // With `close`, the input is closed afterwards (after a failure too).
  CL_Status Write(const CL_Blob& data, bool close);
  // Closes the child's input, so that it reads the end of it.
  void CloseInput();

  pid_t GetPID() const { return fPID; }
  int GetInputFD() const { return fInputFD; }
  int GetOutputFD() const { return fOutputFD; }

 private:
  friend struct CL_ProcessStarter;  // the platform side fills and detaches handles

  pid_t fPID = 0;
  int fInputFD = -1;   // reads the child's output
  int fOutputFD = -1;  // writes the child's input
  int fExitCode = 0;
  bool fCollected = false;
};

// The arguments of `command` under the splitting rule above.
std::vector<std::string> CL_SplitCommandLine(const std::string& command);

// Starts `command` in `workingDirectory` (unchanged when empty) and makes
// `process` its handle, terminating whatever child the handle had. Without
// `pty` the child reads a pipe and writes its output and its errors to
// another; with `pty` it runs on a new pseudo-terminal, whose controlling
// side serves both ways. Returns 0 when started, -1 when the pipes, the
// terminal or the child could not be made. A program that cannot be run is
// "started" and reports CL_PROCESS_START_FAILED as its exit code.
CL_Status CL_ExecuteProcess(const std::string& command, CL_Process* process,
                            const std::string& workingDirectory, bool pty);

// Runs `command` and, with `wait`, collects its output: `input` (when not
// empty) is written to the command and its input closed; with `wait` every
// byte it writes is stored in `*output` (when given) and its exit code in
// `*result` (when given). Without `wait` the command runs on by itself with
// its output discarded, and nothing is stored. Returns 0, -1 when it could
// not be started, or CL_ERROR_IO when writing `input` failed while the
// command was alive. The command's own exit code is not part of the status.
CL_Status CL_ExecuteProcess(const std::string& command, bool wait, int* result,
                            const std::string& input, std::string* output,
                            const std::string& workingDirectory);

// Tells the system whether the process is in the foreground; no effect on
// this platform.
void CL_SetProcessForeground(bool foreground);

// Splitting command lines and running a command to collect its output.

#include "nupr/system/process.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "process_start.h"
#include "nupr/runtime/lock.h"

std::vector<std::string> CL_SplitCommandLine(const std::string& command) {
  std::vector<std::string> args;
  std::string current;
  bool quoted = false;
  bool pending = false;  // an argument has begun, possibly an empty "" one
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == '"') {
      pending = true;
      if (i > 0 && command[i - 1] == '\\') {
        current += c;
      } else {
        quoted = !quoted;
      }
    } else if (c == ' ' && !quoted) {
      if (pending) args.push_back(std::move(current));
      current.clear();
      pending = false;
    } else {
      current += c;
      pending = true;
    }
  }
  if (pending) args.push_back(std::move(current));
  return args;
}

CL_Status CL_ExecuteProcess(const std::string& command, CL_Process* process,
                            const std::string& workingDirectory, bool pty) {
  return CL_ProcessStarter::Start(CL_SplitCommandLine(command), workingDirectory,
                                  pty ? CL_ProcessStarter::PTY : CL_ProcessStarter::PIPES,
                                  process);
}

namespace {

// Feeds `input` to the child and collects its output at the same time, so
// that a child which writes much before it has read all its input cannot
// block on us while we block on it. The child's input is closed once
// `input` is written (at once when it is empty), so a child reading to the
// end of its input ends. Returns 0, or CL_ERROR_IO when the input could not
// be written while the child was alive.
CL_Status Exchange(CL_Process* process, const std::string& input, std::string* output) {
  const int exitFD = CL_ProcessStarter::ExitDescriptor(*process);
  size_t written = 0;
  bool childEnded = false;
  CL_Status status = CL_OK;
  if (input.empty()) process->CloseInput();
  for (;;) {
    const int inFD = process->GetOutputFD();
    const int outFD = process->GetInputFD();
    if (outFD < 0) break;
    pollfd fds[3] = {{outFD, POLLIN, 0}, {inFD, POLLOUT, 0}, {exitFD, POLLIN, 0}};
    // Once the child has ended, only what is already in the pipe is read.
    int rc = poll(fds, 3, childEnded ? 0 : -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    if (fds[2].revents) childEnded = true;
    if (fds[1].revents) {
      // At most PIPE_BUF bytes: a pipe reported writable takes them without
      // blocking.
      size_t count = std::min<size_t>(input.size() - written, PIPE_BUF);
      ssize_t n = -1;
      if (fds[1].revents & POLLOUT) {
        n = write(inFD, input.data() + written, count);
        if (n < 0 && errno == EINTR) continue;
      }
      if (n > 0) written += size_t(n);
      if (n < 0 || written == input.size()) {
        if (n < 0 && process->IsAlive()) status = CL_ERROR_IO;
        process->CloseInput();
        if (status != CL_OK) break;
      }
    }
    if (fds[0].revents) {
      CL_Blob chunk;
      if (process->Read(&chunk, 0) != CL_OK) break;
      if (output) output->append(reinterpret_cast<const char*>(chunk.GetData()), chunk.GetSize());
    } else if (childEnded) {
      break;
    }
  }
  if (exitFD >= 0) close(exitFD);
  return status;
}

}  // namespace

CL_Status CL_ExecuteProcess(const std::string& command, bool wait, int* result,
                            const std::string& input, std::string* output,
                            const std::string& workingDirectory) {
  CL_Process process;
  const std::vector<std::string> args = CL_SplitCommandLine(command);
  if (CL_ProcessStarter::Start(args, workingDirectory,
                               wait ? CL_ProcessStarter::PIPES : CL_ProcessStarter::DISCARD,
                               &process) != CL_OK) {
    return CL_ERROR_GENERIC;
  }
  if (!wait) {
    CL_Status status = CL_OK;
    if (process.Write(CL_Blob(input), true) != CL_OK && process.IsAlive()) {
      status = CL_ERROR_IO;
    }
    process.CloseInput();
    if (status == CL_OK) CL_ProcessStarter::Detach(&process);
    return status;  // the destructor ends a child whose input failed
  }
  std::string collected;
  CL_Status status = Exchange(&process, input, &collected);
  if (status != CL_OK) return status;
  if (output) *output = std::move(collected);
  process.Wait(CL_INFINITE);
  if (result) *result = process.GetExitCode();
  return CL_OK;
}

void CL_SetProcessForeground(bool) {}

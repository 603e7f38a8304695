// The platform side of CL_Process: starting a child and letting one go.
#pragma once

#include <string>
#include <vector>

#include "nupr/system/process.h"

struct CL_ProcessStarter {
  enum Output {
    PIPES,    // input and output through two pipes
    PTY,      // both through a new pseudo-terminal
    DISCARD,  // input through a pipe, output to /dev/null
  };

  // Starts `args` (args[0] looked up through PATH) in `directory` (unchanged
  // when empty). On success terminates what `process` held and makes it the
  // new child's handle; when the program or the directory cannot be used the
  // handle has no child and the exit code CL_PROCESS_START_FAILED. Returns
  // -1, leaving `process` alone, when no child could be made.
  static CL_Status Start(const std::vector<std::string>& args, const std::string& directory,
                         Output output, CL_Process* process);

  // Closes the handle's descriptors and lets its child run on; a background
  // thread collects it when it ends.
  static void Detach(CL_Process* process);

  // A descriptor that becomes readable when the handle's child ends, or -1
  // when the system offers none. The caller closes it.
  static int ExitDescriptor(const CL_Process& process);
};

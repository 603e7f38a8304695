// What the operating system tells about the machine, read in one go; the
// platform side (unix/machine_facts.cpp) fills it. Only machine.cpp uses it.
#pragma once

#include <cstdint>
#include <string>

struct CL_MachineFacts {
  bool fHasUser = false;  // the password database has an entry for the effective user
  std::string fLoginName;
  std::string fFullName;  // the first comma-separated part of the comment field
  std::string fHostName;  // empty when it cannot be read
  std::string fDomainName;  // empty when it cannot be read or is "(none)"
  bool fHasKernel = false;  // the kernel identification could be read
  std::string fSystemName;  // such as Linux
  std::string fRelease;     // such as 6.1.0-18-amd64
  uint32_t fNumCPUs = 0;
};

void CL_ReadMachineFacts(CL_MachineFacts* facts);

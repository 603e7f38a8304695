// A description of this machine, its user and its operating system.
//
// CL_GetComputerInfo computes the description once per process (the first
// call runs /usr/bin/lsb_release and may read /etc/lsb-release) and copies it
// out on every call. It may be called from any thread; concurrent first
// calls wait for the one that computes.
#pragma once

#include <cstdint>
#include <string>

struct CL_ComputerInfo {
  std::string fHostName;
  std::string fDomainName;     // the NIS/YP domain; empty when there is none
  std::string fUserLoginName;  // of the effective user; "Unknown" without one
  std::string fUserFullName;   // the full-name part of the user's entry
  uint32_t fNumCPUs = 0;       // processors online
  // One line, such as "Linux Ubuntu 22.04.3 LTS (kernel 5.15.0-91-generic),
  // x86, 64 bit". Without a release description it reads "Linux generic
  // (status: S, exit code: E) (kernel ...)", S the status of reading
  // /etc/lsb-release and E the exit code of lsb_release (-1: not started).
  std::string fOSSpec;
  // Kernel version: major << 16 | minor << 8 | patch, each part read from
  // the leading digits of the release (0 when there are none, at most 255).
  uint32_t fOSVersion = 0;
};

// Fills `info` with the machine's description.
void CL_GetComputerInfo(CL_ComputerInfo* info);

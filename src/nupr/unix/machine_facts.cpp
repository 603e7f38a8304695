/*
 * Fills CL_MachineFacts from POSIX calls: the effective user's password entry, the host and domain
 * names, uname's system name and release, and the number of online processors. Parts that cannot
 * be read leave their has-flags unset, an empty name, or one CPU.
 */
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <vector>

#include "../system/machine_facts.h"

namespace {

void ReadUser(CL_MachineFacts* facts) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when there is no fixed limit, so 16384 bytes is used instead.
  std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return;
  facts->fHasUser = true;
  facts->fLoginName = found->pw_name ? found->pw_name : "";
  const std::string comment = found->pw_gecos ? found->pw_gecos : "";
  // Keeps the GECOS field up to its first comma, or the whole field when there is none, since find
  // gives npos.
  facts->fFullName = comment.substr(0, comment.find(','));
}

// A name the system writes into a 256-byte buffer; "" when it cannot.
template <typename Read>
std::string ReadName(Read read) {
  char name[256] = {};
  // Passing one byte less than the buffer keeps the last byte zero, so a truncated name is still
  // terminated.
  if (read(name, sizeof name - 1) != 0) return std::string();
  return name;
}

}  // namespace

void CL_ReadMachineFacts(CL_MachineFacts* facts) {
  ReadUser(facts);
  facts->fHostName = ReadName([](char* name, size_t size) { return gethostname(name, size); });
  facts->fDomainName = ReadName([](char* name, size_t size) { return getdomainname(name, size); });
  // "(none)" is treated as no domain name.
  if (facts->fDomainName == "(none)") facts->fDomainName.clear();
  utsname kernel;
  if (uname(&kernel) == 0) {
    facts->fHasKernel = true;
    facts->fSystemName = kernel.sysname;
    facts->fRelease = kernel.release;
  }
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  facts->fNumCPUs = cpus > 0 ? uint32_t(cpus) : 1;
}

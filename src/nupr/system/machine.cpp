#include "nupr/system/machine.h"

#include <cstring>

#include "machine_facts.h"
#include "nupr/runtime/lock.h"
#include "nupr/system/file.h"
#include "nupr/system/process.h"
#include "nupr/text/regex.h"
#include "nupr/text/string_util.h"
#include "nupr/values/blob.h"

namespace {

const char LSB_RELEASE_COMMAND[] = "/usr/bin/lsb_release -d";
const char LSB_RELEASE_FILE[] = "/etc/lsb-release";
const char DESCRIPTION_PREFIX[] = "Description:\t";
// DISTRIB_DESCRIPTION = "text", blanks allowed around the sign; group 3 is
// the text.
const char DISTRIB_DESCRIPTION[] = "DISTRIB_DESCRIPTION([ \t]*)=([ \t]*)\"([^\"]*)\"";

// The number the leading decimal digits of `part` spell, at most 255 so that
// it keeps to its byte of the version; 0 without digits.
uint32_t LeadingNumber(const std::string& part) {
  uint32_t value = 0;
  for (const char c : part) {
    if (c < '0' || c > '9') break;
    value = value * 10 + uint32_t(c - '0');
    if (value > 255) return 255;
  }
  return value;
}

uint32_t KernelVersion(std::string release) {
  uint32_t version = 0;
  for (int i = 0; i < 3; ++i) version = version << 8 | LeadingNumber(CL_StringTokenize(&release, "."));
  return version;
}

// The distribution's own description: the answer of lsb_release, else the
// one /etc/lsb-release gives, else a line saying why there is none.
std::string ReleaseDescription() {
  int exitCode = CL_PROCESS_START_FAILED;
  std::string output;
  const CL_Status started = CL_ExecuteProcess(LSB_RELEASE_COMMAND, true, &exitCode, std::string(),
                                              &output, std::string());
  const size_t prefix = std::strlen(DESCRIPTION_PREFIX);
  if (started == CL_OK && exitCode == 0 && output.compare(0, prefix, DESCRIPTION_PREFIX) == 0) {
    return output.substr(prefix, output.find('\n', prefix) - prefix);
  }
  CL_Blob file;
  const CL_Status read = CL_ReadFile(LSB_RELEASE_FILE, &file);
  if (read == CL_OK) {
    const char* bytes = reinterpret_cast<const char*>(file.GetData());
    output.assign(bytes, strnlen(bytes, file.GetSize()));
  }
  const CL_RegEx pattern{std::string(DISTRIB_DESCRIPTION)};
  CL_Match match;
  if (pattern.Find(output, &match) == CL_OK && match.fNumGroups >= 4) {
    return std::string(match.fText[3]);
  }
  return CL_StringFormat("generic (status: %d, exit code: %d)", int(read), exitCode);
}

CL_ComputerInfo Describe() {
  CL_MachineFacts facts;
  CL_ReadMachineFacts(&facts);
  CL_ComputerInfo info;
  info.fUserLoginName = facts.fHasUser ? facts.fLoginName : "Unknown";
  info.fUserFullName = facts.fHasUser ? facts.fFullName : "Unknown";
  info.fHostName = facts.fHostName;
  info.fDomainName = facts.fDomainName;
  info.fNumCPUs = facts.fNumCPUs;
  if (facts.fHasKernel) {
    info.fOSSpec = facts.fSystemName;
    info.fOSVersion = KernelVersion(facts.fRelease);
    info.fOSSpec += " " + ReleaseDescription();
    info.fOSSpec += " (kernel " + facts.fRelease + ")";
  } else {
    info.fOSSpec = "Linux";
  }
  info.fOSSpec += ", x86, 64 bit";
  return info;
}

}  // namespace

void CL_GetComputerInfo(CL_ComputerInfo* info) {
  // Never destroyed: threads still running at exit may ask.
  static CL_Mutex* const lock = new CL_Mutex();
  static CL_ComputerInfo* computed = nullptr;
  CL_AutoLocker locker(lock);
  if (!computed) computed = new CL_ComputerInfo(Describe());
  *info = *computed;
}

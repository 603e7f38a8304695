// Files: what a path is, opening it as a C stream, and reading it whole.
//
// Failures are runtime codes: CL_ERROR_ACCESS_DENIED (3) when the system
// refuses access, CL_ERROR_FILE_NOT_FOUND (9) for any other failure to open,
// CL_ERROR_IO (10) when reading fails part-way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "nupr/runtime/errors.h"
#include "nupr/values/blob.h"
#include "nupr/values/timestamp.h"

// Kinds in the low byte of CL_StatFile's result.
enum CL_FileKind : int {
  CL_FILE_REGULAR = 1,
  CL_FILE_DIRECTORY = 2,
  CL_FILE_SYMLINK = 3,
  CL_FILE_SOCKET = 4,
  CL_FILE_OTHER = 5,
};

// Access bits in the second byte of CL_StatFile's result.
enum CL_FileAccess : int {
  CL_FILE_CAN_READ = 0x100,
  CL_FILE_CAN_WRITE = 0x200,
  CL_FILE_CAN_EXECUTE = 0x400,
};

// Mode bits of CL_OpenFile. Create or append imply write; with neither read
// nor write, read is assumed.
enum CL_FileMode : uint32_t {
  CL_FILE_READ = 1,
  CL_FILE_WRITE = 2,
  CL_FILE_CREATE = 4,
  CL_FILE_APPEND = 8,
  CL_FILE_BINARY = 16,
};

// Examines `path` without following a final symbolic link. Returns 0 when it
// cannot be examined, else its CL_FileKind ORed with the CL_FileAccess bits
// the process has on it. Stores the size and the access, modification and
// birth times (UTC) through each pointer given; a time the file system does
// not keep is stored as the invalid timestamp. Any pointer may be null.
int CL_StatFile(const std::string& path, uint64_t* size, CL_TimeStamp* aTime,
                CL_TimeStamp* mTime, CL_TimeStamp* cTime);

// The fopen() mode text for CL_FileMode bits `mode` ("r", "w+", "ab", ...).
std::string CL_FileModeText(uint32_t mode);

// Opens `path` with CL_FileMode bits `mode`; with CL_FILE_CREATE the file's
// permission bits become `perms` after opening. On success stores the stream
// in `*handle` (the caller closes it with fclose); on failure `*handle` is
// left alone.
CL_Status CL_OpenFile(const std::string& path, uint32_t mode, FILE** handle, uint32_t perms);

// Reads the whole file at `path` into `data` (position 0). On failure `data`
// is left as it was.
CL_Status CL_ReadFile(const std::string& path, CL_Blob* data);

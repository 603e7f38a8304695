// CL_StatFile over statx(), which also reports the birth time.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nupr/system/file.h"

namespace {

// Drops the sub-microsecond part: 1500999 ns becomes 1500 µs.
CL_TimeStamp FromStatx(const struct statx_timestamp& time) {
  timeval tv;
  tv.tv_sec = time_t(time.tv_sec);
  tv.tv_usec = suseconds_t(time.tv_nsec / 1000);
  return CL_TimeStamp::FromTimeVal(tv);
}

int KindOf(mode_t mode) {
  if (S_ISREG(mode)) return CL_FILE_REGULAR;
  if (S_ISDIR(mode)) return CL_FILE_DIRECTORY;
  if (S_ISLNK(mode)) return CL_FILE_SYMLINK;
  if (S_ISSOCK(mode)) return CL_FILE_SOCKET;
  return CL_FILE_OTHER;
}

}  // namespace

// Returns 0 when statx fails; otherwise it returns the kind ORed with the access flags.
// AT_SYMLINK_NOFOLLOW makes a link report its own size and times and the symlink kind, while
// access() follows the link and checks with the real user and group IDs.
int CL_StatFile(const std::string& path, uint64_t* size, CL_TimeStamp* aTime,
                CL_TimeStamp* mTime, CL_TimeStamp* cTime) {
  struct statx info;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW,
            STATX_TYPE | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_BTIME, &info) != 0) {
    return 0;
  }
  if (size) *size = info.stx_size;
  if (aTime) *aTime = FromStatx(info.stx_atime);
  if (mTime) *mTime = FromStatx(info.stx_mtime);
  // cTime receives the birth time, or Invalid when the filesystem does not report one in stx_mask.
  if (cTime) {
    *cTime = (info.stx_mask & STATX_BTIME) ? FromStatx(info.stx_btime) : CL_TimeStamp::Invalid();
  }
  int result = KindOf(info.stx_mode);
  if (access(path.c_str(), R_OK) == 0) result |= CL_FILE_CAN_READ;
  if (access(path.c_str(), W_OK) == 0) result |= CL_FILE_CAN_WRITE;
  if (access(path.c_str(), X_OK) == 0) result |= CL_FILE_CAN_EXECUTE;
  return result;
}

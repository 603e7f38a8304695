/*
 * Turns the library's file mode flags into fopen mode strings, then opens and reads whole files
 * with them. CL_ReadFile gets the size from CL_StatFile and opens the file through CL_OpenFile. It
 * then reads the file into a blob in chunks until a short read.
 */
#include "nupr/system/file.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>

// CREATE or APPEND implies WRITE, and no READ or WRITE flag means READ. For example, WRITE gives
// "w", READ|WRITE gives "r+", CREATE|READ gives "w+", and APPEND|BINARY gives "ab".
std::string CL_FileModeText(uint32_t mode) {
  if (mode & (CL_FILE_CREATE | CL_FILE_APPEND)) mode |= CL_FILE_WRITE;
  if (!(mode & (CL_FILE_READ | CL_FILE_WRITE))) mode |= CL_FILE_READ;
  const bool read = mode & CL_FILE_READ;
  const bool write = mode & CL_FILE_WRITE;
  const bool create = mode & CL_FILE_CREATE;
  std::string text;
  if (!write) {
    text = "r";
  } else if (mode & CL_FILE_APPEND) {
    text = read ? "a+" : "a";
  } else {
    text = (read || create) ? "w+" : "w";
  }
  // Reading and writing an existing file must not truncate it.
  if (read && write && !create) text = "r+";
  if (mode & CL_FILE_BINARY) text += "b";
  return text;
}

CL_Status CL_OpenFile(const std::string& path, uint32_t mode, FILE** handle, uint32_t perms) {
  // "e": the descriptor is close-on-exec, so children never inherit it.
  std::string text = CL_FileModeText(mode) + "e";
  FILE* stream = fopen(path.c_str(), text.c_str());
  // perms is applied whenever CREATE is set, even if the file already existed. errno is saved
  // across fclose so the status below reflects the fchmod failure.
  if (stream && (mode & CL_FILE_CREATE) && fchmod(fileno(stream), mode_t(perms)) != 0) {
    int error = errno;
    fclose(stream);
    stream = nullptr;
    errno = error;
  }
  if (!stream) {
    // Every other errno, such as EISDIR, is reported as not found.
    return (errno == EPERM || errno == EACCES) ? CL_ERROR_ACCESS_DENIED : CL_ERROR_FILE_NOT_FOUND;
  }
  *handle = stream;
  return CL_OK;
}

CL_Status CL_ReadFile(const std::string& path, CL_Blob* data) {
  uint64_t size = 0;
  // A zero result from CL_StatFile is treated as a missing file.
  if (CL_StatFile(path, &size, nullptr, nullptr, nullptr) == 0) return CL_ERROR_FILE_NOT_FOUND;
  // The chunk is the file size held within 64 KiB to 1 MiB. A 10 KB file reads in 64 KiB chunks,
  // and a 5 MB file reads in 1 MiB chunks.
  const uint32_t chunk = uint32_t(std::clamp<uint64_t>(size, 65536, 1048576));
  FILE* stream = nullptr;
  if (CL_Status status = CL_OpenFile(path, CL_FILE_READ | CL_FILE_BINARY, &stream, 0755)) {
    return status;
  }
  CL_Blob contents;
  CL_Status status = CL_OK;
  for (;;) {
    uint8_t* room = contents.Reserve(chunk);
    if (!room) {
      // The blob's sizes are 32-bit: a larger file cannot be held.
      status = CL_ERROR_NO_MEMORY;
      break;
    }
    size_t count = fread(room, 1, chunk, stream);
    contents.Commit(uint32_t(count));
    // A short read means end of file or an error, and ferror tells them apart. Bytes from that
    // read are already committed.
    if (count < chunk) {
      if (ferror(stream)) status = CL_ERROR_IO;
      break;
    }
  }
  fclose(stream);
  // On any failure *data is left untouched.
  if (status != CL_OK) return status;
  contents.Rewind();
  *data = std::move(contents);
  return CL_OK;
}

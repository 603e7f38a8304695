/*
 * Resolves platform directories. CL_GetPath maps each specifier to a fixed system directory, an
 * XDG base directory with a HOME-based fallback, an entry of the XDG user-dirs file, or the
 * directory of the executable read from /proc. Every result except CL_EXECUTABLE_NAME ends in a
 * slash, and an empty result becomes "./".
 */
#include "nupr/system/paths.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A variable's value when it is set and not empty.
bool NonEmptyEnv(const char* name, std::string* value) {
  const char* text = getenv(name);
  if (!text || !*text) return false;
  *value = text;
  return true;
}

struct Executable {
  std::string fDirectory;
  std::string fName;
};

// readlink does not add a terminator, so only `length` bytes are used. For example,
// "/opt/app/bin/tool" splits into "/opt/app/bin" and "tool". Failures fall back to `home` and
// "unknown".
Executable ResolveExecutable(const std::string& home) {
  char link[64];
  snprintf(link, sizeof link, "/proc/%d/exe", int(getpid()));
  char target[4096];
  ssize_t length = readlink(link, target, sizeof target);
  // A result that fills the buffer may have been cut short.
  if (length <= 0 || size_t(length) >= sizeof target) return {home, "unknown"};
  std::string path(target, size_t(length));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {home, "unknown"};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

std::string DataHome(const std::string& home) {
  std::string value;
  return NonEmptyEnv("XDG_DATA_HOME", &value) ? value : home + "/.local/share";
}

std::string ConfigHome(const std::string& home) {
  std::string value;
  return NonEmptyEnv("XDG_CONFIG_HOME", &value) ? value : home + "/.config";
}

// The value of the line of the user-dirs file that begins with `key`, or ""
// when the file or the line is missing.
std::string UserDirectory(const std::string& home, const char* key) {
  std::string file = ConfigHome(home) + "/user-dirs.dirs";
  // The "e" flag opens the file with close-on-exec.
  FILE* stream = fopen(file.c_str(), "re");
  if (!stream) return "";
  std::string value;
  const size_t keyLength = strlen(key);
  char line[1024];
  bool atLineStart = true;
  while (fgets(line, sizeof line, stream)) {
    size_t length = strlen(line);
    // A line longer than the buffer comes in pieces; only the first piece
    // of a line may hold the key.
    bool starts = atLineStart;
    // Tells the next piece whether it begins a new line, which is true only when this piece ended
    // with a newline.
    atLineStart = length > 0 && line[length - 1] == '\n';
    if (!starts || strncmp(line, key, keyLength) != 0) continue;
    value.assign(line + keyLength, length - keyLength);
    if (!value.empty() && value.back() == '\n') value.pop_back();
    // Strips one pair of quotes, then expands a leading $HOME. For example, "\"$HOME/Docs\"" with
    // home "/home/u" becomes "/home/u/Docs". Other variables are left as written.
    if (value.size() > 1 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
    break;
  }
  fclose(stream);
  return value;
}

}  // namespace

// `exists` separates an unset variable from one set to the empty string, which both return "".
std::string CL_GetEnv(const std::string& name, bool* exists) {
  const char* value = getenv(name.c_str());
  if (exists) *exists = value != nullptr;
  return value ? value : "";
}

std::string CL_GetPath(CL_PathSpecifier specifier) {
  std::string home;
  // When HOME is unset, /usr/share stands in for it in every HOME-based path.
  if (const char* value = getenv("HOME")) {
    home = value;
  } else {
    home = "/usr/share";
  }
  // Resolved for every specifier because the default case needs the executable's directory.
  const Executable exe = ResolveExecutable(home);
  std::string text;
  std::string value;
  switch (specifier) {
    case CL_EXECUTABLE_NAME:
      // The only result without a trailing slash.
      return exe.fDirectory + "/" + exe.fName;
    case CL_TEMP_PATH:
      text = "/tmp";
      break;
    case CL_USER_HOME_PATH:
      text = home;
      break;
    case CL_USER_APPLICATION_SUPPORT_PATH:
      text = DataHome(home) + "/data";
      break;
    case CL_USER_LOG_PATH:
      text = DataHome(home) + "/log";
      break;
    case CL_USER_PREFERENCES_PATH:
      text = ConfigHome(home);
      break;
    case CL_USER_DOCUMENTS_PATH:
      text = UserDirectory(home, "XDG_DOCUMENTS_DIR=");
      if (text.empty()) text = home + "/Documents";
      break;
    case CL_USER_IMAGES_PATH:
      text = UserDirectory(home, "XDG_PICTURES_DIR=");
      if (text.empty()) text = home + "/Pictures";
      break;
    case CL_USER_CACHE_PATH:
      text = NonEmptyEnv("XDG_CACHE_HOME", &value) ? value : home + "/.cache";
      break;
    case CL_SYSTEM_APPLICATION_SUPPORT_PATH:
    case CL_SYSTEM_DOCUMENTS_PATH:
    case CL_SYSTEM_IMAGES_PATH:
      text = "/usr/share";
      break;
    case CL_SYSTEM_PREFERENCES_PATH:
      text = "/etc";
      break;
    case CL_SYSTEM_FONTS_PATH:
      text = "/usr/share/fonts/truetype";
      break;
    case CL_SYSTEM_LOG_PATH:
      text = "/var/log";
      break;
    case CL_SYSTEM_LIBRARY_PATH:
      text = "/usr/lib";
      break;
    case CL_SYSTEM_CACHE_PATH:
      text = "/var/cache";
      break;
    case CL_EXECUTABLE_PATH:
    // Executable, application, resource and any unknown specifier all give the executable's
    // directory.
    case CL_APPLICATION_PATH:
    case CL_RESOURCE_PATH:
    default:
      text = exe.fDirectory;
      break;
  }
  // For example, HOME set to "" makes CL_USER_HOME_PATH return "./".
  if (text.empty()) text = ".";
  return text + "/";
}

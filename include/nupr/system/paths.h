// Standard directories and the process environment.
//
// CL_GetPath names the directories an application reads and writes: its own
// folder, the user's folders (following the XDG variables and the user-dirs
// file of the configuration folder) and the system's. Every directory comes
// back ending in "/". Both functions read the environment without locking:
// callers that change it while other threads read it must order that
// themselves.
#pragma once

#include <string>

enum CL_PathSpecifier : int {
  CL_EXECUTABLE_NAME = 0,
  CL_EXECUTABLE_PATH = 1,
  CL_APPLICATION_PATH = 2,
  CL_RESOURCE_PATH = 3,
  CL_TEMP_PATH = 4,
  CL_USER_HOME_PATH = 5,
  CL_USER_APPLICATION_SUPPORT_PATH = 6,
  CL_USER_DOCUMENTS_PATH = 7,
  CL_USER_IMAGES_PATH = 8,
  CL_USER_PREFERENCES_PATH = 9,
  CL_USER_LOG_PATH = 10,
  CL_USER_CACHE_PATH = 11,
  CL_SYSTEM_APPLICATION_SUPPORT_PATH = 12,
  CL_SYSTEM_DOCUMENTS_PATH = 13,
  CL_SYSTEM_IMAGES_PATH = 14,
  CL_SYSTEM_PREFERENCES_PATH = 15,
  CL_SYSTEM_FONTS_PATH = 16,
  CL_SYSTEM_LOG_PATH = 17,
  CL_SYSTEM_LIBRARY_PATH = 18,
  CL_SYSTEM_CACHE_PATH = 19,
};

// The directory `specifier` names, ending in "/"; for CL_EXECUTABLE_NAME the full
// path of the running executable (no trailing "/"). Never fails: when the
// executable cannot be resolved its directory is the home directory and its
// name "unknown"; a missing or unreadable user-dirs file gives the default
// folders ("Documents", "Pictures" under home). Values above 19 give the
// executable's directory.
std::string CL_GetPath(CL_PathSpecifier specifier);

// The value of the environment variable `name`, "" when unset; `*exists`
// (when not null) tells an empty value from an unset one.
std::string CL_GetEnv(const std::string& name, bool* exists = nullptr);

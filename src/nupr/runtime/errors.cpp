/*
 * Returns the CL_RUNTIME_ERRORS text for a code, or nullptr when the list lacks that code.
 */
#include "nupr/runtime/errors.h"

const char* CL_GetError(CL_Status code) {
  switch (code) {
#define CL_ERROR_CASE(name, value, text) \
  case name:                             \
    return text;
    CL_RUNTIME_ERRORS(CL_ERROR_CASE)
#undef CL_ERROR_CASE
  }
  return nullptr;
}

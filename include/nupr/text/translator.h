// CL_Translator: the message translator every catalogue message passes
// through.
//
// One process-wide instance (Get()), created on first use and never
// destroyed, so threads still running at process exit can use it. It holds
// an optional catalogue image (fData) and a dictionary of translations whose
// texts point into that image. This runtime loads no catalogue: the
// dictionary stays empty and every message comes back as given, the very
// same pointer. After creation the translator is only read, so Translate()
// may be called from any thread.
#pragma once

#include <string>
#include <unordered_map>

#include "nupr/runtime/object.h"
#include "nupr/values/blob.h"

class CL_Translator : public CL_Object {
 public:
  // The process-wide translator; never null.
  static CL_Translator* Get();

  // The translation of `text` in `context` (null: none), or `text` itself
  // when there is none. The result lives as long as `text` or the process.
  const char* Translate(const char* text, const char* context) const;

  CL_Translator(const CL_Translator&) = delete;
  CL_Translator& operator=(const CL_Translator&) = delete;

 private:
  CL_Translator() = default;

  CL_Blob fData;  // the loaded catalogue's bytes; empty here
  // Key: the text, or the context, byte 0x04 and the text. Value: the
  // translation, a zero-terminated text inside fData.
  std::unordered_map<std::string, const char*> fDict;
};

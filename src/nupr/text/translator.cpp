/*
 * Looks up translations in one process-wide instance; a key is the context, a 0x04 byte, then the
 * text, and unmatched text returns unchanged.
 */
#include "nupr/text/translator.h"

CL_Translator* CL_Translator::Get() {
  // Deliberately never destroyed: see the header.
  static CL_Translator* const instance = new CL_Translator();
  return instance;
}

const char* CL_Translator::Translate(const char* text, const char* context) const {
  if (fDict.empty() || !text) return text;
  std::string key;
  if (context) {
    key.append(context);
    key.push_back('\x04');
  }
  key.append(text);
  const auto found = fDict.find(key);
  return found == fDict.end() ? text : found->second;
}

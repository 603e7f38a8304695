// CL_RegEx: Perl-compatible regular expressions over UTF-8 text (PCRE2,
// 8-bit code units, UTF mode, any Unicode line ending counts as a newline).
//
// Compiling is costly, so every compiled pattern lives in one process-wide
// cache of the 256 most recently used pattern texts, shared by every
// CL_RegEx built from the same text; a pattern that fails to compile is
// cached with its error. Compiled patterns are immutable and shared by
// reference: an object keeps its pattern working after the cache has
// dropped it. Patterns are compiled for PCRE2's JIT when the library has
// one, and matched by the interpreter otherwise.
//
// Threads: construction and SetPattern() take the cache's lock; Find() takes
// none, so any number of threads may search with one pattern (or one
// CL_RegEx object) at once. A single object must not be re-patterned while
// another thread searches with it.
//
// CL_Match holds views into the searched text: it is valid only while that
// text is alive and unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nupr/runtime/errors.h"
#include "nupr/runtime/object.h"
#include "nupr/runtime/refcounted.h"

// The result of one search. Entry 0 is the whole match, entries 1.. the
// capture groups of the pattern in order; a group that took no part in the
// match has an empty view and offsets of -1. Offsets are byte offsets into
// the searched text.
struct CL_Match : public CL_Object {
  static constexpr int32_t MAX_ENTRIES = 10;

  CL_Match() {
    for (int32_t i = 0; i < MAX_ENTRIES; ++i) fStart[i] = fEnd[i] = -1;
  }

  std::string_view fText[MAX_ENTRIES];
  int32_t fStart[MAX_ENTRIES];
  int32_t fEnd[MAX_ENTRIES];
  int32_t fNumGroups = 0;  // entries filled: the pattern's groups plus one
};

class CL_RegEx : public CL_Object {
 public:
  // Entries a search may fill; a pattern needing more is "too complex".
  static constexpr int32_t MAX_USED_ENTRIES = 9;
  static constexpr uint32_t CACHE_CAPACITY = 256;

  // Creates the cache and the compile settings; CL_Init() calls it once.
  static void Init();
  // Drops every cached pattern and the settings; the runtime's clean-up at
  // exit calls it. Objects still holding a pattern keep it. Later patterns
  // are compiled without caching.
  static void Cleanup();

  CL_RegEx() = default;
  explicit CL_RegEx(const std::string& pattern) { SetPattern(pattern); }

  // Makes this object use the compiled form of `pattern` (its whole length:
  // zero bytes are part of it), compiling it unless the cache has it.
  void SetPattern(const std::string& pattern);

  // The compiler's message for this object's pattern (at most 255 bytes) and,
  // when `position` is given, the offset in the pattern where compilation
  // failed; "" (and `*position` untouched) when the pattern compiled or none
  // is set.
  std::string GetError(int32_t* position = nullptr) const;

  // True when a pattern is set and compiled.
  bool IsValid() const;

  // The capture groups of the compiled pattern; 0 without one.
  int32_t GetGroupCount() const;

  // True when the compiled pattern is a non-empty run of characters that
  // each mean only themselves: its matches are exactly its occurrences.
  bool IsLiteral() const;

  // Searches `text` from the start, or, when `previous` (a match of an
  // earlier search of the same text) is given, from where it ended. After an
  // empty match the next search may not match empty at that same place, so
  // a walk moves on by one character, never by a partial one.
  // Returns 0 (`match` filled), CL_ERROR_NO_RESULT (500) when there is no
  // (further) match, CL_ERROR_REGEX_TOO_COMPLEX (501) when the pattern has
  // more than 8 capture groups or the search passed PCRE2's match, depth or
  // heap limits (catastrophic backtracking), and -1 when no
  // usable pattern is set, `text` is not well-formed UTF-8 or longer than
  // 2^31 - 1 bytes, or `previous` does not end on a character of `text`.
  // `match` is changed only on success; it may be the same object as
  // `previous`.
  // A std::string is searched whole, zero bytes included.
  CL_Status Find(std::string_view text, CL_Match* match, const CL_Match* previous = nullptr) const;

  // Find() without the check of `text`, for a caller that walks one text
  // with many searches and has checked it once.
  // REQUIRES: CL_IsValidUTF8(text) (nupr/text/utf8.h).
  CL_Status FindInValidText(std::string_view text, CL_Match* match,
                            const CL_Match* previous) const;

  // True when both objects use one compiled pattern.
  bool SharesPatternWith(const CL_RegEx& other) const;

  // True when the cache holds `pattern` (does not count as a use).
  static bool IsCached(const std::string& pattern);

  struct REGEX;         // a compiled pattern; defined by the implementation
  struct THREAD_MATCH;  // what one thread searches with; likewise

 private:
  friend class CL_RegExWalk;
  CL_RefCounted<REGEX> fRE;
};

// A walk through the matches of one pattern in one text: the matches that
// FindInValidText() gives when each search starts from the previous match,
// for a caller that wants many. What a search needs is set up once for the
// walk, and each match is read as offsets, without filling a CL_Match.
//
// The walk keeps the pattern alive and refers to the text, which must stay
// alive and unchanged; it is used on the thread that made it.
class CL_RegExWalk : public CL_Object {
 public:
  // REQUIRES: CL_IsValidUTF8(text) (nupr/text/utf8.h).
  CL_RegExWalk(const CL_RegEx& re, std::string_view text);
  CL_RegExWalk(const CL_RegExWalk&) = delete;
  CL_RegExWalk& operator=(const CL_RegExWalk&) = delete;

  // The next match: 0, with its offsets readable until the next call, or
  // the status that ends the walk, as FindInValidText() returns it
  // (CL_ERROR_NO_RESULT after the last match); every later call returns the
  // same status.
  CL_Status Next();

  // Entries of a match: the pattern's capture groups plus the whole match.
  int32_t GetEntries() const { return fEntries; }
  // Byte offsets in the text of entry `i` (0: the whole match) of the
  // current match; -1 for a group that took no part.
  // REQUIRES: Next() returned 0; 0 <= i < GetEntries().
  int32_t Start(int32_t i) const { return fStart[i]; }
  int32_t End(int32_t i) const { return fEnd[i]; }

 private:
  CL_RegEx fRegEx;
  std::string_view fText;
  CL_RegEx::THREAD_MATCH* fThread;
  int32_t fEntries;
  CL_Status fStatus;
  bool fStarted = false;
  int32_t fStart[CL_Match::MAX_ENTRIES];
  int32_t fEnd[CL_Match::MAX_ENTRIES];
};

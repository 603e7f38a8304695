#include "nupr/text/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <climits>

#include "nupr/runtime/lock.h"
#include "nupr/text/string_util.h"
#include "nupr/text/utf8.h"
#include "lru_cache.h"

struct CL_RegEx::REGEX : public CL_Object {
  REGEX() = default;
  REGEX(const REGEX&) = delete;
  REGEX& operator=(const REGEX&) = delete;
  ~REGEX() { pcre2_code_free(fCode); }

  pcre2_code* fCode = nullptr;  // null when compilation failed
  std::string fError;           // the compiler's message, "" on success
  int32_t fErrorPos = 0;
  std::string fPattern;
  int32_t fEntries = 0;  // capture groups plus the whole match
  bool fLiteral = false;  // matches exactly its own text: searched as bytes
  bool fJIT = false;      // the JIT compiled it: searches call the JIT directly
};

// What one thread needs to search, made on its first search and kept until
// the thread ends.
struct CL_RegEx::THREAD_MATCH {
  THREAD_MATCH();
  ~THREAD_MATCH();
  THREAD_MATCH(const THREAD_MATCH&) = delete;
  THREAD_MATCH& operator=(const THREAD_MATCH&) = delete;

  pcre2_match_data* fData;
  pcre2_match_context* fContext;
  pcre2_jit_stack* fStack;  // null without a JIT
};

namespace {

using Cache = CL_LRUCache<CL_RefCounted<CL_RegEx::REGEX>>;

// Backtracking steps one search may take before it gives up (PCRE2's own
// default): a pattern that backtracks catastrophically ends with an error.
constexpr uint32_t MATCH_LIMIT = 10000000;
// The JIT's stack grows from 32 KiB up to this; a search that needs more
// (a repeated group over a long text) is run again by the interpreter, whose
// backtracking memory may grow up to HEAP_LIMIT_KIB.
constexpr size_t JIT_STACK_MAX = 1024 * 1024;
constexpr uint32_t HEAP_LIMIT_KIB = 512 * 1024;

// Guarded by Lock().
Cache* sCache = nullptr;
pcre2_compile_context* sCompileContext = nullptr;

// Never destroyed, so the clean-up at exit can still take it.
CL_RecursiveMutex& Lock() {
  static CL_RecursiveMutex* const lock = new CL_RecursiveMutex();
  return *lock;
}

pcre2_compile_context* NewCompileContext() {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (context) pcre2_set_newline(context, PCRE2_NEWLINE_ANY);
  return context;
}

// True for a non-empty pattern without a character that means anything
// but itself; outside classes, braces and brackets that close nothing are
// literal too, but a lone one is rare enough not to matter.
bool IsPlainText(const std::string& pattern) {
  return !pattern.empty() && pattern.find_first_of("\\^$.|?*+()[]{}") == std::string::npos;
}

void Compile(const std::string& pattern, pcre2_compile_context* context, CL_RegEx::REGEX* re) {
  re->fPattern = pattern;
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  re->fCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                            PCRE2_UTF, &errorCode, &errorOffset, context);
  if (!re->fCode) {
    PCRE2_UCHAR message[256];
    // A negative result still leaves a (truncated) message in the buffer.
    pcre2_get_error_message(errorCode, message, sizeof message);
    re->fError = reinterpret_cast<const char*>(message);
    re->fErrorPos = int32_t(errorOffset);
    return;
  }
  // Without a JIT (or when it refuses the pattern) the interpreter matches.
  re->fJIT = pcre2_jit_compile(re->fCode, PCRE2_JIT_COMPLETE) == 0;
  uint32_t captures = 0;
  pcre2_pattern_info(re->fCode, PCRE2_INFO_CAPTURECOUNT, &captures);
  re->fEntries = int32_t(captures) + 1;
  re->fLiteral = IsPlainText(pattern);
}

CL_RegEx::THREAD_MATCH& ThreadMatch() {
  thread_local CL_RegEx::THREAD_MATCH match;
  return match;
}

bool IsLimit(int rc) {
  return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
         rc == PCRE2_ERROR_HEAPLIMIT;
}

bool IsContinuationByte(char c) { return (uint8_t(c) & 0xC0) == 0x80; }

// Where a walk goes on after a match of entry 0 at [start, end), which a
// caller handed back: the search's start and options, or the status that
// ends the walk. After an empty match, only a non-empty match may start at
// the same place; PCRE2 then moves on by whole characters.
CL_Status Resume(std::string_view text, int32_t start, int32_t end, size_t* from,
                 uint32_t* options) {
  if (start < 0 || end < start) return CL_ERROR_GENERIC;
  // The end of the text is still a place to search: an empty match may sit
  // there.
  if (size_t(end) > text.size()) return CL_ERROR_NO_RESULT;
  if (size_t(end) < text.size() && IsContinuationByte(text[size_t(end)])) return CL_ERROR_GENERIC;
  *from = size_t(end);
  *options = start == end ? PCRE2_NOTEMPTY_ATSTART : 0;
  return CL_OK;
}

// One search of `re` in `text` from `from`. Returns 0 with the offsets of
// entry 0 at [*start, *end) and, for a pattern searched by the matcher, of
// every entry in the thread's match data; or the status of no match or a
// failure.
CL_Status Search(const CL_RegEx::REGEX* re, CL_RegEx::THREAD_MATCH& thread,
                 std::string_view text, size_t from, uint32_t options, int* rc) {
  if (re->fLiteral) {
    // Well-formed UTF-8 never holds a character's encoding except at a
    // character: a byte search finds what the matcher would.
    const size_t at = CL_FindBytes(text, re->fPattern, from);
    if (at == std::string_view::npos) return CL_ERROR_NO_RESULT;
    PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(thread.fData);
    offsets[0] = at;
    offsets[1] = at + re->fPattern.size();
    *rc = 1;
    return CL_OK;
  }
  const PCRE2_SPTR subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  int result = PCRE2_ERROR_JIT_BADOPTION;
  if (re->fJIT) {
    // The text was checked once for the walk; the JIT checks nothing.
    result = pcre2_jit_match(re->fCode, subject, text.size(), from, options, thread.fData,
                             thread.fContext);
  }
  if (result == PCRE2_ERROR_JIT_BADOPTION || result == PCRE2_ERROR_JIT_STACKLIMIT) {
    result = pcre2_match(re->fCode, subject, text.size(), from,
                         options | PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, thread.fData,
                         thread.fContext);
  }
  if (result == PCRE2_ERROR_NOMATCH) return CL_ERROR_NO_RESULT;
  if (IsLimit(result)) return CL_ERROR_REGEX_TOO_COMPLEX;
  if (result <= 0) return CL_ERROR_GENERIC;
  *rc = result;
  return CL_OK;
}

// The offsets of entry `i` of the last search: -1 for a group that took no
// part (or whose offsets make no range of the text).
void EntryOffsets(const PCRE2_SIZE* offsets, int rc, int32_t i, size_t size, int32_t* start,
                  int32_t* end) {
  const PCRE2_SIZE from = offsets[2 * i];
  const PCRE2_SIZE to = offsets[2 * i + 1];
  if (i < rc && from != PCRE2_UNSET && from <= to && to <= size) {
    *start = int32_t(from);
    *end = int32_t(to);
  } else {
    *start = *end = -1;
  }
}

}  // namespace

CL_RegEx::THREAD_MATCH::THREAD_MATCH()
    : fData(pcre2_match_data_create(CL_Match::MAX_ENTRIES, nullptr)),
      fContext(pcre2_match_context_create(nullptr)),
      fStack(pcre2_jit_stack_create(32 * 1024, JIT_STACK_MAX, nullptr)) {
  if (fContext) {
    pcre2_set_match_limit(fContext, MATCH_LIMIT);
    pcre2_set_heap_limit(fContext, HEAP_LIMIT_KIB);
    if (fStack) pcre2_jit_stack_assign(fContext, nullptr, fStack);
  }
}

CL_RegEx::THREAD_MATCH::~THREAD_MATCH() {
  pcre2_match_data_free(fData);
  pcre2_match_context_free(fContext);
  pcre2_jit_stack_free(fStack);
}

void CL_RegEx::Init() {
  CL_AutoLocker locker(Lock());
  if (!sCache) sCache = new Cache(CACHE_CAPACITY);
  if (!sCompileContext) sCompileContext = NewCompileContext();
}

void CL_RegEx::Cleanup() {
  CL_AutoLocker locker(Lock());
  delete sCache;
  sCache = nullptr;
  pcre2_compile_context_free(sCompileContext);
  sCompileContext = nullptr;
}

void CL_RegEx::SetPattern(const std::string& pattern) {
  CL_AutoLocker locker(Lock());
  if (sCache) {
    if (const CL_RefCounted<REGEX>* cached = sCache->Use(pattern)) {
      fRE = *cached;
      return;
    }
  }
  CL_RefCounted<REGEX> compiled;
  if (sCompileContext) {
    Compile(pattern, sCompileContext, compiled.Emplace());
  } else {
    // Before Init() or after Cleanup(): the same settings, for this once.
    pcre2_compile_context* context = NewCompileContext();
    Compile(pattern, context, compiled.Emplace());
    pcre2_compile_context_free(context);
  }
  if (sCache) sCache->Insert(pattern, compiled);
  fRE = compiled;
}

std::string CL_RegEx::GetError(int32_t* position) const {
  if (!fRE.IsValid()) return std::string();
  const REGEX* re = fRE.GetRefData();
  if (re->fCode) return std::string();
  if (position) *position = re->fErrorPos;
  return re->fError;
}

bool CL_RegEx::IsValid() const { return fRE.IsValid() && fRE.GetRefData()->fCode; }

bool CL_RegEx::IsLiteral() const { return IsValid() && fRE.GetRefData()->fLiteral; }

int32_t CL_RegEx::GetGroupCount() const { return IsValid() ? fRE.GetRefData()->fEntries - 1 : 0; }

bool CL_RegEx::SharesPatternWith(const CL_RegEx& other) const {
  return fRE.IsValid() && fRE.SharesWith(other.fRE);
}

bool CL_RegEx::IsCached(const std::string& pattern) {
  CL_AutoLocker locker(Lock());
  return sCache && sCache->Peek(pattern);
}

CL_Status CL_RegEx::Find(std::string_view text, CL_Match* match, const CL_Match* previous) const {
  if (!IsValid() || !CL_IsValidUTF8(text)) return CL_ERROR_GENERIC;
  return FindInValidText(text, match, previous);
}

CL_Status CL_RegEx::FindInValidText(std::string_view text, CL_Match* match,
                                    const CL_Match* previous) const {
  if (!IsValid() || text.size() > size_t(INT32_MAX)) return CL_ERROR_GENERIC;
  const REGEX* re = fRE.GetRefData();
  if (re->fEntries > MAX_USED_ENTRIES) return CL_ERROR_REGEX_TOO_COMPLEX;

  size_t from = 0;
  uint32_t options = 0;
  if (previous && previous->fNumGroups > 0) {
    const CL_Status status =
        Resume(text, previous->fStart[0], previous->fEnd[0], &from, &options);
    if (status != CL_OK) return status;
  }
  THREAD_MATCH& thread = ThreadMatch();
  if (!thread.fData) return CL_ERROR_GENERIC;
  int rc = 0;
  const CL_Status status = Search(re, thread, text, from, options, &rc);
  if (status != CL_OK) return status;

  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(thread.fData);
  for (int32_t i = 0; i < re->fEntries; ++i) {
    EntryOffsets(offsets, rc, i, text.size(), &match->fStart[i], &match->fEnd[i]);
    match->fText[i] = match->fStart[i] < 0
                          ? std::string_view()
                          : text.substr(size_t(match->fStart[i]),
                                        size_t(match->fEnd[i] - match->fStart[i]));
  }
  match->fNumGroups = re->fEntries;
  return CL_OK;
}

CL_RegExWalk::CL_RegExWalk(const CL_RegEx& re, std::string_view text)
    : fRegEx(re),
      fText(text),
      fThread(&ThreadMatch()),
      fEntries(re.IsValid() ? re.fRE.GetRefData()->fEntries : 0),
      fStatus(CL_OK) {
  if (!re.IsValid() || text.size() > size_t(INT32_MAX) || !fThread->fData) {
    fStatus = CL_ERROR_GENERIC;
  } else if (fEntries > CL_RegEx::MAX_USED_ENTRIES) {
    fStatus = CL_ERROR_REGEX_TOO_COMPLEX;
  }
}

CL_Status CL_RegExWalk::Next() {
  if (fStatus != CL_OK) return fStatus;
  size_t from = 0;
  uint32_t options = 0;
  if (fStarted) fStatus = Resume(fText, fStart[0], fEnd[0], &from, &options);
  int rc = 0;
  if (fStatus == CL_OK) {
    fStatus = Search(fRegEx.fRE.GetRefData(), *fThread, fText, from, options, &rc);
  }
  if (fStatus != CL_OK) return fStatus;
  fStarted = true;
  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(fThread->fData);
  for (int32_t i = 0; i < fEntries; ++i) {
    EntryOffsets(offsets, rc, i, fText.size(), &fStart[i], &fEnd[i]);
  }
  return CL_OK;
}

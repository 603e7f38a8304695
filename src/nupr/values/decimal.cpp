#include "nupr/values/decimal.h"

#include <locale.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "nupr/runtime/locale_info.h"

namespace {

// The context mpd_init(ctx, 38) gives: 38 digits, half-up, the widest
// exponent limits, nothing trapped by the quiet functions we call. It is
// constant-initialised rather than set by mpd_init(), so decimals built before
// Init() (static objects of other files) already see it, and so that a second
// libmpdec user in the process is not asked to change libmpdec's minimum
// allocation (which libmpdec refuses with a warning on stderr).
constexpr mpd_context_t MakeContext(int round) {
  return mpd_context_t{38, 999999999999999999, -999999999999999999, MPD_Traps, 0, 0,
                       round, MPD_CLAMP_DEFAULT, 1};
}

mpd_context_t sContext = MakeContext(MPD_ROUND_HALF_UP);
mpd_context_t sFloorContext = MakeContext(MPD_ROUND_FLOOR);
mpd_context_t sCeilContext = MakeContext(MPD_ROUND_CEILING);

std::atomic<bool> sInitialized{false};
std::atomic<locale_t> sCLocale{locale_t(0)};

constexpr size_t MAX_TEXT = 1024;
constexpr size_t DOUBLE_TEXT = 256;
// Texts this short fit the inline words of a CL_Decimal (76 digits).
constexpr size_t SHORT_TEXT = 64;

// Parse statuses that make a text unacceptable: a syntax error, or a number
// that did not fit the context exactly. A failed allocation counts too. An
// exact subnormal number is accepted: arithmetic produces such numbers, and
// their text and binary form must read back. So is a number whose digits
// beyond the 38th are all zeros (MPD_Rounded without MPD_Inexact): the text
// "1" followed by 39 zeros is the decimal 1E+39 as much as the text "1E+39"
// is, and it is how the formatter writes that value.
constexpr uint32_t PARSE_FAILURE = MPD_Conversion_syntax | MPD_Inexact |
                                   MPD_Overflow | MPD_Underflow | MPD_Malloc_error;

// A number on the stack with a fixed coefficient area. It moves its
// coefficient to the heap only when a result outgrows the area.
template <mpd_ssize_t N>
class StackNumber {
 public:
  StackNumber() {
    fMPD.flags = MPD_STATIC | MPD_STATIC_DATA;
    fMPD.exp = 0;
    fMPD.digits = 1;
    fMPD.len = 1;
    fMPD.alloc = N;
    fMPD.data = fData;
    fData[0] = 0;
  }
  ~StackNumber() {
    if ((fMPD.flags & MPD_DATAFLAGS) == 0) mpd_free(fMPD.data);  // it grew to the heap
  }
  StackNumber(const StackNumber&) = delete;
  StackNumber& operator=(const StackNumber&) = delete;
  mpd_t* Get() { return &fMPD; }

 private:
  mpd_t fMPD;
  mpd_uint_t fData[N];
};

// Intermediate results: 64 words hold 1216 digits, so even a parsed text of
// 1024 digits stays off the heap.
using WorkNumber = StackNumber<64>;
// Operands converted from integers (at most 20 digits). 4 words: never
// below libmpdec's minimum allocation (2, or 4 where CPython's decimal module
// shares the library), which would send the number to the heap.
using SmallNumber = StackNumber<4>;

// A read-only view of `a` multiplied by 10^6 (its exponent moved by 6). The
// view shares a's coefficient and must not outlive it or be written to.
mpd_t ScaledView(const mpd_t& a) {
  mpd_t view = a;
  view.flags = uint8_t((a.flags & ~(MPD_DATAFLAGS | MPD_STATIC)) | MPD_STATIC | MPD_CONST_DATA);
  if (!mpd_isspecial(&a)) view.exp += 6;
  return view;
}

const mpd_context_t* ContextFor(int mode) {
  switch (mode) {
    case CL_Decimal::FLOOR:
      return &sFloorContext;
    case CL_Decimal::CEIL:
      return &sCeilContext;
    default:
      return &sContext;
  }
}

// `a` rounded to exponent -digits under `ctx`'s rounding. A value that
// already has that exponent or a larger one needs no rounding and is copied:
// padding it with zeros could exceed the precision or allocate without
// bound.
void RoundDigits(mpd_t* result, const mpd_t* a, int digits, const mpd_context_t* ctx) {
  uint32_t status = 0;
  mpd_ssize_t exp = -mpd_ssize_t(digits);
  if (mpd_isspecial(a) || a->exp >= exp) {
    mpd_qcopy(result, a, &status);
    return;
  }
  mpd_qrescale(result, a, exp, ctx, &status);
}

// `a` rounded to a multiple of `step` under `ctx`'s rounding: the quotient
// is rounded to an integer in the same direction, then multiplied back under
// the shared context.
void RoundStep(mpd_t* result, const mpd_t* a, const mpd_t* step, const mpd_context_t* ctx) {
  uint32_t status = 0;
  WorkNumber s;
  WorkNumber q;
  mpd_qreduce(s.Get(), step, &sContext, &status);
  mpd_qdiv(q.Get(), a, s.Get(), ctx, &status);
  mpd_qround_to_int(q.Get(), q.Get(), ctx, &status);
  mpd_qmul(result, q.Get(), s.Get(), &sContext, &status);
}

// Applies `round` (a RoundType) with a step value or a digit count.
void ApplyRound(mpd_t* value, int round, const mpd_t* step) {
  if (round == CL_Decimal::ROUND || round == CL_Decimal::FLOOR || round == CL_Decimal::CEIL) {
    WorkNumber tmp;
    RoundStep(tmp.Get(), value, step, ContextFor(round));
    uint32_t status = 0;
    mpd_qcopy(value, tmp.Get(), &status);
  }
}

void ApplyRound(mpd_t* value, int round, int digits) {
  if (round == CL_Decimal::ROUND || round == CL_Decimal::FLOOR || round == CL_Decimal::CEIL) {
    WorkNumber tmp;
    RoundDigits(tmp.Get(), value, digits, ContextFor(round));
    uint32_t status = 0;
    mpd_qcopy(value, tmp.Get(), &status);
  }
}

// Floor of `a` as int64; false when libmpdec reports anything.
bool FloorToInt64(const mpd_t* a, int64_t* out) {
  uint32_t status = 0;
  WorkNumber floored;
  mpd_qfloor(floored.Get(), a, &sFloorContext, &status);
  if (status) return false;
  int64_t value = mpd_qget_i64(floored.Get(), &status);
  if (status) return false;
  *out = value;
  return true;
}

// The separators of monetary formatting, fetched once for the process. A
// function-local static: concurrent first uses wait for the fetch.
struct MonetarySeparators {
  std::string fDot;
  std::string fGroup;
};

const MonetarySeparators& GetMonetarySeparators() {
  static const MonetarySeparators separators = [] {
    CL_LocaleInfo info;
    CL_GetLocaleInfo(&info, "");
    MonetarySeparators s;
    s.fDot = info.fDecimalSep.empty() ? "." : info.fDecimalSep;
    s.fGroup = info.fThousandSep;
    return s;
  }();
  return separators;
}

// mpd_iszerocoeff() without the call, for finite numbers.
inline bool ZeroCoefficient(const mpd_t* a) {
  return a->data[a->len - 1] == 0;
}

constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the coefficient of finite `a` as decimal digits into `out`, which
// has room for a->digits characters.
void CoefficientDigits(const mpd_t* a, char* out) {
  char* p = out + a->digits;
  for (mpd_ssize_t i = 0; i < a->len - 1; ++i) {
    mpd_uint_t word = a->data[i];  // exactly MPD_RDIGITS (19) digits
    for (int k = 0; k < MPD_RDIGITS / 2; ++k) {
      p -= 2;
      std::memcpy(p, DIGIT_PAIRS + 2 * (word % 100), 2);
      word /= 100;
    }
    *--p = char('0' + word);
  }
  mpd_uint_t word = a->data[a->len - 1];  // the most significant word
  while (word >= 100) {
    p -= 2;
    std::memcpy(p, DIGIT_PAIRS + 2 * (word % 100), 2);
    word /= 100;
  }
  if (word >= 10) {
    p -= 2;
    std::memcpy(p, DIGIT_PAIRS + 2 * word, 2);
  } else {
    *--p = char('0' + word);
  }
}

// Fixed-point text of finite `a` with `decimals` decimals, the value first
// rounded towards minus infinity when it has more. Returns false when the
// text could not be built.
bool FormatFixed(const mpd_t* a, int64_t decimals, const char* dot, size_t dotLen,
                 const char* group, size_t groupLen, std::string* out) {
  WorkNumber rounded;
  if (a->exp < -decimals && !ZeroCoefficient(a) &&
      int64_t(a->exp) + mpd_trail_zeros(a) < -decimals) {
    uint32_t status = 0;
    mpd_qrescale(rounded.Get(), a, mpd_ssize_t(-decimals), &sFloorContext, &status);
    if (status & MPD_Errors) return false;
    a = rounded.Get();
  }
  const bool zero = ZeroCoefficient(a);
  const bool negative = (a->flags & MPD_NEG) && !zero;

  char small[64 * MPD_RDIGITS];
  std::string large;
  char* digits = small;
  if (a->digits > mpd_ssize_t(sizeof small)) {
    large.resize(size_t(a->digits));
    digits = large.data();
  }
  CoefficientDigits(a, digits);

  // The value is digits[0, count) x 10^exp. Zeros beyond the wanted
  // decimals (all that is left past them after the rounding above) are
  // dropped; a zero is written as "0" with the decimals.
  int64_t count = a->digits;
  int64_t exp = a->exp;
  if (zero) {
    count = 1;
    exp = 0;
  } else if (exp < -decimals) {
    count -= -decimals - exp;
    exp = -decimals;
  }
  // D = digits followed by `zeros` zeros is the value times 10^decimals:
  // its last `decimals` characters are the fraction.
  const int64_t zeros = exp + decimals;
  const int64_t allDigits = count + zeros;
  const int64_t intDigits = allDigits > decimals ? allDigits - decimals : 1;
  const int64_t groups = groupLen ? (intDigits - 1) / 3 : 0;
  const int64_t length = (negative ? 1 : 0) + intDigits + groups * int64_t(groupLen) +
                         (decimals > 0 ? int64_t(dotLen) + decimals : 0);
  if (count < 1 || zeros < 0 || length < 0) return false;  // can't happen for a finite value
  // A text no reader would accept (see MAX_TEXT) is not built at all: a
  // short number such as 1E+999999999 must not turn into a gigabyte.
  if (length > int64_t(MAX_TEXT)) return false;

  // Short texts are built on the stack and copied once; long ones in place.
  char stackText[128];
  char* p = stackText;
  if (length > int64_t(sizeof stackText)) {
    out->resize(size_t(length));
    p = out->data();
  }
  char* const begin = p;
  if (negative) *p++ = '-';
  // Writes the characters [from, from + n) of D; positions before 0 are
  // leading zeros.
  auto put = [&](int64_t from, int64_t n) {
    int64_t end = from + n;
    if (from < 0) {
      int64_t lead = std::min<int64_t>(-from, n);
      std::memset(p, '0', size_t(lead));
      p += lead;
      from += lead;
    }
    if (from < count && from < end) {
      int64_t take = std::min(end, count) - from;
      std::memcpy(p, digits + from, size_t(take));
      p += take;
      from += take;
    }
    if (from < end) {
      std::memset(p, '0', size_t(end - from));
      p += end - from;
    }
  };
  const int64_t first = allDigits - decimals - intDigits;  // negative: a leading zero
  if (!groupLen) {
    put(first, intDigits);
  } else {
    int64_t head = intDigits - groups * 3;  // 1 to 3 digits before the first separator
    put(first, head);
    for (int64_t g = 0; g < groups; ++g) {
      std::memcpy(p, group, groupLen);
      p += groupLen;
      put(first + head + g * 3, 3);
    }
  }
  if (decimals > 0) {
    std::memcpy(p, dot, dotLen);
    p += dotLen;
    put(allDigits - decimals, decimals);
  }
  if (begin == stackText) out->assign(stackText, size_t(p - begin));
  return true;
}

// The text of ToString(-1, false) for a finite value of at most 38 digits
// whose text is short: the usual case, written straight from the coefficient
// without FormatFixed's rounding, grouping and long-text steps. False, with
// `out` untouched, for any other value.
bool PlainText(const mpd_t* a, std::string* out) {
  if (a->digits > 38) return false;
  char digits[40];
  CoefficientDigits(a, digits);
  int64_t count = a->digits;
  int64_t exp = a->exp;
  while (count > 1 && digits[count - 1] == '0') {  // trailing zeros never reach the text
    --count;
    ++exp;
  }
  const bool zero = count == 1 && digits[0] == '0';
  const bool negative = (a->flags & MPD_NEG) && !zero;
  if (zero) exp = 0;
  // Integer digits with `exp` zeros after them, or a point `-exp` digits
  // from the end, or "0." and leading zeros.
  const int64_t body = exp >= 0 ? count + exp : -exp < count ? count + 1 : 2 - exp;
  char text[64];
  if (body + 1 > int64_t(sizeof text)) return false;
  char* p = text;
  if (negative) *p++ = '-';
  if (exp >= 0) {
    std::memcpy(p, digits, size_t(count));
    p += count;
    std::memset(p, '0', size_t(exp));
    p += exp;
  } else if (-exp < count) {
    const int64_t whole = count + exp;
    std::memcpy(p, digits, size_t(whole));
    p += whole;
    *p++ = '.';
    std::memcpy(p, digits + whole, size_t(-exp));
    p += -exp;
  } else {
    *p++ = '0';
    *p++ = '.';
    std::memset(p, '0', size_t(-exp - count));
    p += -exp - count;
    std::memcpy(p, digits, size_t(count));
    p += count;
  }
  out->assign(text, size_t(p - text));
  return true;
}

// Runs `format` with the "C" locale current on this thread, so that doubles
// and text always meet with '.' as the decimal point.
class CLocaleScope {
 public:
  CLocaleScope() {
    locale_t c = sCLocale.load(std::memory_order_acquire);
    if (c) fPrevious = uselocale(c);
  }
  ~CLocaleScope() {
    if (fPrevious) uselocale(fPrevious);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t fPrevious = locale_t(0);
};

// A plain text of at most 19 digits (an optional sign, digits, and an
// optional point with digits after it), the usual kind, read straight into
// `result`, reduced as the general road below reduces it. False, with
// `result` untouched, for any other text, which that road reads.
bool ParsePlain(mpd_t* result, const char* text, size_t size) {
  const char* p = text;
  const char* const end = text + size;
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  const char* const first = p;
  uint64_t coefficient = 0;
  int digits = 0;
  int64_t exp = 0;
  bool point = false;
  for (; p < end; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9') {
      if (++digits > 19) return false;
      coefficient = coefficient * 10 + uint64_t(c - '0');
      if (point) --exp;
    } else if ((c == '.' || c == ',') && !point && p != first && p + 1 < end) {
      point = true;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  if (coefficient == 0) {
    exp = 0;
  } else {
    while (coefficient % 10 == 0) {
      coefficient /= 10;
      ++exp;
    }
  }
  uint32_t status = 0;
  mpd_qset_u64(result, coefficient, &sContext, &status);
  if (status & MPD_Errors) return false;
  result->exp = mpd_ssize_t(exp);
  if (negative) mpd_set_negative(result);
  return true;
}

// Parses `size` bytes of `number` into `result` as FromRawString describes.
void ParseText(mpd_t* result, const char* number, size_t size, bool* invalid, bool* overflow) {
  bool bad = false;
  bool tooLarge = false;
  if (!number || size > MAX_TEXT) {
    bad = true;
    tooLarge = size > MAX_TEXT;
  } else if (ParsePlain(result, number, size)) {
    // read
  } else {
    char buffer[MAX_TEXT + 1];
    for (size_t i = 0; i < size; ++i) buffer[i] = number[i] == ',' ? '.' : number[i];
    buffer[size] = '\0';
    uint32_t status = 0;
    // A short text cannot hold more digits than `result` has room for, so it
    // is parsed in place; a long one goes through the stack first.
    WorkNumber parsed;
    mpd_t* target = size <= SHORT_TEXT ? result : parsed.Get();
    mpd_qset_string(target, buffer, &sContext, &status);
    if (status & PARSE_FAILURE) {
      bad = true;
      tooLarge = !(status & MPD_Conversion_syntax);
    } else if (target != result || mpd_isspecial(target) || mpd_iszerocoeff(target) ||
               mpd_trail_zeros(target) > 0) {
      mpd_qreduce(result, target, &sContext, &status);
    }
  }
  if (bad) {
    uint32_t status = 0;
    mpd_qset_i32(result, 0, &sContext, &status);
  }
  if (invalid) *invalid = bad;
  if (overflow) *overflow = bad && tooLarge;
}

// The "%f" text of `value` in `buffer` without the trailing zeros of its
// fraction, which are not significant digits (so 1e37, whose text has 37
// integer digits, still fits 38); false when the text does not fit.
bool DoubleText(double value, char (&buffer)[DOUBLE_TEXT], size_t* length) {
  int n;
  {
    CLocaleScope scope;
    n = std::snprintf(buffer, sizeof buffer, "%f", value);
  }
  if (n < 0 || size_t(n) >= sizeof buffer) return false;
  size_t end = size_t(n);
  if (std::memchr(buffer, '.', end)) {
    while (buffer[end - 1] == '0') --end;
    if (buffer[end - 1] == '.') --end;
  }
  buffer[end] = '\0';
  *length = end;
  return true;
}

// ---- Integers of any size -------------------------------------------------

// A context without limits, under which libmpdec converts integers exactly.
mpd_context_t UnlimitedContext() {
  mpd_context_t context;
  mpd_maxcontext(&context);
  return context;
}

// The little-endian magnitude bytes as base-2^16 words, least significant
// first, without high zero words.
std::vector<uint16_t> WordsOf(const uint8_t* magnitude, size_t size) {
  while (size > 0 && magnitude[size - 1] == 0) --size;
  std::vector<uint16_t> words((size + 1) / 2);
  for (size_t i = 0; i < size; ++i) words[i / 2] |= uint16_t(magnitude[i] << (8 * (i % 2)));
  return words;
}

// Reads the integer +/-`words` into `result`, exactly. False when memory
// ran out.
bool ImportInteger(const std::vector<uint16_t>& words, bool negative, mpd_t* result) {
  const mpd_context_t unlimited = UnlimitedContext();
  uint32_t status = 0;
  mpd_qimport_u16(result, words.data(), words.size(), negative ? MPD_NEG : MPD_POS, 1u << 16,
                  &unlimited, &status);
  return !(status & MPD_Malloc_error);
}

uint64_t MulMod(uint64_t a, uint64_t b, uint64_t modulus) {
  return uint64_t((unsigned __int128)a * b % modulus);
}

uint64_t PowMod(uint64_t base, uint64_t exponent, uint64_t modulus) {
  uint64_t result = 1 % modulus;
  base %= modulus;
  while (exponent) {
    if (exponent & 1) result = MulMod(result, base, modulus);
    base = MulMod(base, base, modulus);
    exponent >>= 1;
  }
  return result;
}

// ---- Division ---------------------------------------------------------------
//
// The usual quotient, of two numbers of at most 19 digits each, is worked out
// here with word arithmetic, as libmpdec's division does it but without its
// general machinery (a shifted copy of the dividend, a quotient sized for any
// precision, the final rounding pass); every other quotient is libmpdec's.
// The result is the same number with the same exponent as mpd_qdiv's under
// the shared context: the dividend is shifted by s = digits(b) - digits(a) +
// 39 digits, so that the integer quotient q has 39 or 40 digits; an inexact
// q is rounded half-up to 38 digits; an exact one first loses trailing zeros
// (at most s of them) to approach the ideal exponent exp(a) - exp(b), then
// is rounded the same way if it still has more than 38 digits.

constexpr uint64_t POW10[20] = {1u,
                                10u,
                                100u,
                                1000u,
                                10000u,
                                100000u,
                                1000000u,
                                10000000u,
                                100000000u,
                                1000000000u,
                                10000000000u,
                                100000000000u,
                                1000000000000u,
                                10000000000000u,
                                100000000000000u,
                                1000000000000000u,
                                10000000000000000u,
                                100000000000000000u,
                                1000000000000000000u,
                                10000000000000000000u};
static_assert(MPD_RDIGITS == 19 && MPD_RADIX == POW10[19], "64-bit libmpdec words");

// (high * 2^64 + low) / divisor, and the remainder. REQUIRES: high < divisor,
// so that the quotient fits 64 bits.
inline uint64_t DivideWide(uint64_t high, uint64_t low, uint64_t divisor, uint64_t* remainder) {
#if defined(__x86_64__)
  uint64_t quotient;
  __asm__("divq %4" : "=a"(quotient), "=d"(*remainder) : "a"(low), "d"(high), "rm"(divisor));
  return quotient;
#else
  const unsigned __int128 n = ((unsigned __int128)high << 64) | low;
  *remainder = uint64_t(n % divisor);
  return uint64_t(n / divisor);
#endif
}

// (carry * 10^19 + word) / divisor with the remainder in *carry.
// REQUIRES: carry < divisor.
inline uint64_t DivideStep(uint64_t* carry, uint64_t word, uint64_t divisor) {
  const unsigned __int128 n = (unsigned __int128)*carry * MPD_RADIX + word;
  return DivideWide(uint64_t(n >> 64), uint64_t(n), divisor, carry);
}

int WordDigits(uint64_t word) {
  int digits = 1;
  while (digits < 20 && word >= POW10[digits]) ++digits;
  return digits;
}

// A coefficient of up to three words of 19 digits, least significant first.
struct Words3 {
  uint64_t w[3];
  int Digits() const {
    return w[2] ? 38 + WordDigits(w[2]) : w[1] ? 19 + WordDigits(w[1]) : WordDigits(w[0]);
  }
  int TrailingZeros() const {  // REQUIRES: not zero
    int zeros = 0;
    int i = 0;
    for (; w[i] == 0; ++i) zeros += 19;
    for (uint64_t word = w[i]; word % 10 == 0; word /= 10) ++zeros;
    return zeros;
  }
  // Divides by 10^digits, which divides the coefficient exactly.
  void DropZeros(int digits) {
    const int words = digits / 19;
    for (int i = 0; i < 3; ++i) w[i] = i + words < 3 ? w[i + words] : 0;
    if (const int t = digits % 19) {
      uint64_t carry = 0;
      for (int i = 2; i >= 0; --i) w[i] = DivideStep(&carry, w[i], POW10[t]);
    }
  }
};

// Writes the coefficient `c` of 38 + DROP digits rounded half-up to 38
// digits into `result` with exponent `exp` (before the rounding) and the
// sign. DROP is a constant, so that its divisions are multiplications.
template <int DROP>
void SetRounded(mpd_t* result, const Words3& c, int64_t exp, uint8_t sign) {
  constexpr uint64_t SCALE = POW10[DROP];
  constexpr uint64_t KEEP = POW10[19 - DROP];
  // c / 10^DROP in two words: the low words lose DROP digits to the right,
  // and the high word takes what falls off the middle one.
  uint64_t low = (c.w[1] % SCALE) * KEEP + c.w[0] / SCALE;
  uint64_t high = c.w[2] * KEEP + c.w[1] / SCALE;
  const uint64_t lead = (c.w[0] / POW10[DROP - 1]) % 10;  // the first digit dropped
  exp += DROP;
  if (lead >= 5 && ++low == MPD_RADIX) {
    low = 0;
    if (++high == MPD_RADIX) {  // 10^38: one digit more than the precision
      high = POW10[18];
      exp += 1;
    }
  }
  result->data[0] = low;
  result->data[1] = high;
  result->len = 2;
  result->digits = 38;
  result->exp = mpd_ssize_t(exp);
  result->flags = uint8_t((result->flags & (MPD_DATAFLAGS | MPD_STATIC)) | sign);
}

void SetRounded(mpd_t* result, const Words3& c, int64_t exp, uint8_t sign) {
  if (c.w[2] >= 10) {
    SetRounded<2>(result, c, exp, sign);
  } else {
    SetRounded<1>(result, c, exp, sign);
  }
}

// The exponents the quick road takes: its results then stay far inside the
// exponent limits, with no subnormal or overflowing quotient.
constexpr mpd_ssize_t QUICK_EXPONENT = 400000000000000000;

// a / b under the shared context, as mpd_qdiv. `q` may be `a` or `b`.
void Quotient(mpd_t* q, const mpd_t* a, const mpd_t* b, const mpd_context_t* ctx,
              uint32_t* status) {
  const bool quick = ctx == &sContext && a->len == 1 && b->len == 1 &&
                     !((a->flags | b->flags) & MPD_SPECIAL) && a->data[0] != 0 && b->data[0] != 0 &&
                     a->exp < QUICK_EXPONENT && a->exp > -QUICK_EXPONENT &&
                     b->exp < QUICK_EXPONENT && b->exp > -QUICK_EXPONENT && q->alloc >= 2 &&
                     !(q->flags & (MPD_CONST_DATA | MPD_SHARED_DATA));
  if (!quick) {
    mpd_qdiv(q, a, b, ctx, status);
    return;
  }
  const uint64_t dividend = a->data[0];
  const uint64_t divisor = b->data[0];
  const int shift = int(b->digits - a->digits) + 39;  // 21 to 57
  const int64_t ideal = int64_t(a->exp) - int64_t(b->exp);
  const uint8_t sign = uint8_t((a->flags ^ b->flags) & MPD_NEG);

  // The shifted dividend, from its most significant word: dividend x 10^m
  // as two words, then `zeros` words of zeros (shift = 19 zeros + m).
  const int zeros = shift / 19;
  const int m = shift % 19;
  const uint64_t top = dividend / POW10[19 - m];
  const uint64_t next = (dividend % POW10[19 - m]) * POW10[m];
  uint64_t quotient[5];
  // The top word is below the divisor unless the dividend's digits are
  // many more than the divisor's: then there is nothing to divide.
  uint64_t remainder = top;
  quotient[0] = 0;
  if (top >= divisor) {
    quotient[0] = top / divisor;
    remainder = top % divisor;
  }
  quotient[1] = DivideStep(&remainder, next, divisor);
  for (int i = 0; i < zeros; ++i) quotient[2 + i] = DivideStep(&remainder, 0, divisor);
  // q < 10^40: its three lowest words hold it.
  const int count = 2 + zeros;
  Words3 c = {{quotient[count - 1], quotient[count - 2], count > 2 ? quotient[count - 3] : 0}};
  int64_t exp = ideal - shift;
  if (remainder == 0) {
    const int strip = std::min(c.TrailingZeros(), shift);
    c.DropZeros(strip);
    exp += strip;
    if (c.w[2] == 0) {
      q->data[0] = c.w[0];
      q->data[1] = c.w[1];
      q->len = c.w[1] ? 2 : 1;
      q->digits = c.Digits();
      q->exp = mpd_ssize_t(exp);
      q->flags = uint8_t((q->flags & (MPD_DATAFLAGS | MPD_STATIC)) | sign);
      return;
    }
    *status |= MPD_Rounded | MPD_Inexact;
  } else {
    *status |= MPD_Rounded | MPD_Inexact;
  }
  SetRounded(q, c, exp, sign);
}

// ---- One body per shape of operation ----------------------------------------

// The shapes of libmpdec's quiet functions that the arithmetic calls.
using BinaryFunction = void (*)(mpd_t*, const mpd_t*, const mpd_t*, const mpd_context_t*,
                                uint32_t*);
using UnaryFunction = void (*)(mpd_t*, const mpd_t*, const mpd_context_t*, uint32_t*);
template <typename Int>
using IntFunction = void (*)(mpd_t*, const mpd_t*, Int, const mpd_context_t*, uint32_t*);
template <typename Int>
using SetFunction = void (*)(mpd_t*, Int, const mpd_context_t*, uint32_t*);

// a = a OP b
template <BinaryFunction OP>
CL_Decimal& Update(CL_Decimal& a, const CL_Decimal& b) {
  uint32_t status = 0;
  OP(a.GetRaw(), a.GetRaw(), b.GetRaw(), &sContext, &status);
  return a;
}

// a OP b, a new decimal
template <BinaryFunction OP>
CL_Decimal Combine(const CL_Decimal& a, const CL_Decimal& b) {
  CL_Decimal result;
  uint32_t status = 0;
  OP(result.GetRaw(), a.GetRaw(), b.GetRaw(), &sContext, &status);
  return result;
}

// OP a, a new decimal
template <UnaryFunction OP>
CL_Decimal Apply(const CL_Decimal& a) {
  CL_Decimal result;
  uint32_t status = 0;
  OP(result.GetRaw(), a.GetRaw(), &sContext, &status);
  return result;
}

// a = a OP b for a 32-bit integer b
template <auto OP, typename Int>
CL_Decimal& UpdateWith(CL_Decimal& a, Int b) {
  static_assert(std::is_same_v<decltype(OP), IntFunction<Int>>);
  uint32_t status = 0;
  OP(a.GetRaw(), a.GetRaw(), b, &sContext, &status);
  return a;
}

// a = a % b for a 32-bit integer b, which SET makes a decimal on the stack
template <auto SET, typename Int>
CL_Decimal& RemainderBy(CL_Decimal& a, Int b) {
  static_assert(std::is_same_v<decltype(SET), SetFunction<Int>>);
  uint32_t status = 0;
  SmallNumber operand;
  SET(operand.Get(), b, &sContext, &status);
  mpd_qrem(a.GetRaw(), a.GetRaw(), operand.Get(), &sContext, &status);
  return a;
}

// a = a OP b for a double b, through the assignment from a double
template <CL_Decimal& (CL_Decimal::*OP)(const CL_Decimal&)>
CL_Decimal& UpdateWithDouble(CL_Decimal& a, double b) {
  CL_Decimal operand;
  operand = b;
  return (a.*OP)(operand);
}

// `a` rounded to `digits` decimals, or to a multiple of `step`, under
// `ctx`'s rounding.
CL_Decimal Rounded(const CL_Decimal& a, int digits, const mpd_context_t* ctx) {
  CL_Decimal result;
  RoundDigits(result.GetRaw(), a.GetRaw(), digits, ctx);
  return result;
}

CL_Decimal Rounded(const CL_Decimal& a, const mpd_t* step, const mpd_context_t* ctx) {
  CL_Decimal result;
  RoundStep(result.GetRaw(), a.GetRaw(), step, ctx);
  return result;
}

// a OP b, then rounded as `round` (a RoundType) says to a step value or a
// digit count.
template <BinaryFunction OP, typename Step>
CL_Decimal CombineRounded(const CL_Decimal& a, const CL_Decimal& b, Step step, int round) {
  CL_Decimal result = Combine<OP>(a, b);
  ApplyRound(result.GetRaw(), round, step);
  return result;
}

}  // namespace

// ---- Life cycle ----------------------------------------------------------

void CL_Decimal::Init() {
  bool expected = false;
  if (!sInitialized.compare_exchange_strong(expected, true)) return;
  sCLocale.store(newlocale(LC_ALL_MASK, "C", locale_t(0)), std::memory_order_release);
}

void CL_Decimal::Cleanup() {
  bool expected = true;
  if (!sInitialized.compare_exchange_strong(expected, false)) return;
  locale_t c = sCLocale.exchange(locale_t(0));
  if (c) freelocale(c);
}

const mpd_context_t* CL_Decimal::GetContext() {
  return &sContext;
}

// ---- Construction and assignment ----------------------------------------

CL_Decimal::CL_Decimal(int value) {
  SetInlineZero();
  *this = value;
}

CL_Decimal::CL_Decimal(unsigned int value) {
  SetInlineZero();
  *this = value;
}

CL_Decimal::CL_Decimal(long value) {
  SetInlineZero();
  SetScaled(int64_t(value));
}

CL_Decimal::CL_Decimal(unsigned long value) {
  SetInlineZero();
  SetScaled(uint64_t(value));
}

CL_Decimal::CL_Decimal(long long value) {
  SetInlineZero();
  SetScaled(int64_t(value));
}

CL_Decimal::CL_Decimal(unsigned long long value) {
  SetInlineZero();
  SetScaled(uint64_t(value));
}

CL_Decimal::CL_Decimal(double value) {
  SetInlineZero();
  SetDouble(value, true);
}

CL_Decimal::CL_Decimal(const std::string& number) {
  SetInlineZero();
  ParseText(&fMPD, number.data(), number.size(), nullptr, nullptr);
}

CL_Decimal::CL_Decimal(const char* number, size_t size) {
  SetInlineZero();
  if (number && int32_t(uint32_t(size)) < 0) size = strnlen(number, MAX_TEXT + 1);
  ParseText(&fMPD, number, size, nullptr, nullptr);
}

CL_Decimal::CL_Decimal(mpd_t* number) {
  SetInlineZero();
  Adopt(number);
}

CL_Decimal::CL_Decimal(const CL_Decimal& other) {
  SetInlineZero();
  Assign(other.fMPD);
}

CL_Decimal::CL_Decimal(CL_Decimal&& other) noexcept {
  SetInlineZero();
  MoveFrom(other);
}

CL_Decimal& CL_Decimal::operator=(const CL_Decimal& other) {
  if (this != &other) Assign(other.fMPD);
  return *this;
}

CL_Decimal& CL_Decimal::operator=(CL_Decimal&& other) noexcept {
  if (this != &other) {
    ReleaseHeap();
    SetInlineZero();
    MoveFrom(other);
  }
  return *this;
}

CL_Decimal& CL_Decimal::operator=(int value) {
  uint32_t status = 0;
  mpd_qset_i32(&fMPD, value, &sContext, &status);
  return *this;
}

CL_Decimal& CL_Decimal::operator=(unsigned int value) {
  uint32_t status = 0;
  mpd_qset_u32(&fMPD, value, &sContext, &status);
  return *this;
}

CL_Decimal& CL_Decimal::operator=(long value) {
  SetScaled(int64_t(value));
  return *this;
}

CL_Decimal& CL_Decimal::operator=(unsigned long value) {
  SetScaled(uint64_t(value));
  return *this;
}

CL_Decimal& CL_Decimal::operator=(long long value) {
  SetScaled(int64_t(value));
  return *this;
}

CL_Decimal& CL_Decimal::operator=(unsigned long long value) {
  SetScaled(uint64_t(value));
  return *this;
}

CL_Decimal& CL_Decimal::operator=(double value) {
  SetDouble(value, false);
  return *this;
}

CL_Decimal& CL_Decimal::operator=(const std::string& number) {
  ParseText(&fMPD, number.data(), number.size(), nullptr, nullptr);
  return *this;
}

CL_Decimal& CL_Decimal::operator=(mpd_t* number) {
  if (number == &fMPD) return *this;
  ReleaseHeap();
  SetInlineZero();
  Adopt(number);
  return *this;
}

void CL_Decimal::Assign(const mpd_t& source) {
  // A value that fits the inline words goes back there even when an earlier,
  // larger value had moved this one to the heap.
  if ((fMPD.flags & MPD_DATAFLAGS) == 0 && source.len <= INLINE_WORDS) {
    ReleaseHeap();
    SetInlineZero();
  }
  uint32_t status = 0;
  if (!mpd_qcopy(&fMPD, &source, &status)) mpd_setspecial(&fMPD, MPD_POS, MPD_NAN);
}

void CL_Decimal::Adopt(mpd_t* number) {
  if (!number) return;
  Assign(*number);
  mpd_del(number);
}

void CL_Decimal::MoveFrom(CL_Decimal& other) noexcept {
  // REQUIRES: this object holds the inline zero.
  if (other.fMPD.data == other.fData) {
    fMPD = other.fMPD;
    fMPD.data = fData;
    std::memcpy(fData, other.fData, sizeof fData);
  } else if ((other.fMPD.flags & MPD_DATAFLAGS) == 0) {
    fMPD = other.fMPD;  // takes the heap block
  } else {
    Assign(other.fMPD);  // shared or constant data set up through GetRaw()
  }
  other.SetInlineZero();
}

void CL_Decimal::SetScaled(int64_t value) {
  uint32_t status = 0;
  mpd_qset_i64(&fMPD, value, &sContext, &status);
  fMPD.exp = -6;
}

void CL_Decimal::SetScaled(uint64_t value) {
  uint32_t status = 0;
  mpd_qset_u64(&fMPD, value, &sContext, &status);
  fMPD.exp = -6;
}

void CL_Decimal::SetDouble(double value, bool checked) {
  char text[DOUBLE_TEXT];
  size_t length = 0;
  uint32_t status = 0;
  if (!DoubleText(value, text, &length)) {
    mpd_qset_i32(&fMPD, 0, &sContext, &status);
    return;
  }
  if (checked) {
    ParseText(&fMPD, text, length, nullptr, nullptr);
    return;
  }
  WorkNumber parsed;
  mpd_qset_string(parsed.Get(), text, &sContext, &status);
  mpd_qreduce(&fMPD, parsed.Get(), &sContext, &status);
}

// ---- Static factories ---------------------------------------------------

CL_Decimal CL_Decimal::FromRawString(const char* number, size_t size, bool* invalid,
                                     bool* overflow) {
  CL_Decimal result;
  ParseText(&result.fMPD, number, size, invalid, overflow);
  return result;
}

CL_Decimal CL_Decimal::FromString(const std::string& number, bool* invalid, bool* overflow) {
  return FromRawString(number.data(), number.size(), invalid, overflow);
}

CL_Decimal CL_Decimal::FromInt64(int64_t number) {
  CL_Decimal result;
  uint32_t status = 0;
  mpd_qset_i64(&result.fMPD, number, &sContext, &status);
  return result;
}

CL_Decimal CL_Decimal::FromScaledInt64(int64_t number) {
  CL_Decimal result;
  result.SetScaled(number);
  return result;
}

CL_Decimal CL_Decimal::FromDouble(double value, bool* invalid, bool* overflow) {
  CL_Decimal result;
  char text[DOUBLE_TEXT];
  size_t length = 0;
  if (!DoubleText(value, text, &length)) {
    if (invalid) *invalid = true;
    if (overflow) *overflow = true;
    return result;
  }
  ParseText(&result.fMPD, text, length, invalid, overflow);
  return result;
}

// ---- Conversions out ----------------------------------------------------

CL_Decimal::operator bool() const {
  // mpd_iszero() without the call: NaN and Infinity are not zero.
  return (fMPD.flags & MPD_SPECIAL) || !ZeroCoefficient(&fMPD);
}

CL_Decimal::operator int() const {
  uint32_t status = 0;
  WorkNumber floored;
  mpd_qfloor(floored.Get(), &fMPD, &sFloorContext, &status);
  int32_t value = mpd_qget_i32(floored.Get(), &status);
  return status ? 0 : value;
}

CL_Decimal::operator long() const {
  return long(ToScaledInt64(nullptr));
}

CL_Decimal::operator long long() const {
  return ToScaledInt64(nullptr);
}

CL_Decimal::operator double() const {
  std::string text = ToString(-1, false);
  locale_t c = sCLocale.load(std::memory_order_acquire);
  return c ? strtod_l(text.c_str(), nullptr, c) : std::strtod(text.c_str(), nullptr);
}

int64_t CL_Decimal::ToInt64(bool* error) const {
  int64_t value = 0;
  bool ok = FloorToInt64(&fMPD, &value);
  if (error) *error = !ok;
  return ok ? value : 0;
}

int64_t CL_Decimal::ToScaledInt64(bool* error) const {
  mpd_t view = ScaledView(fMPD);
  int64_t value = 0;
  bool ok = FloorToInt64(&view, &value);
  if (error) *error = !ok;
  return ok ? value : 0;
}

std::string CL_Decimal::ToString(int32_t precision, bool monetary) const {
  if (fMPD.flags & (MPD_NAN | MPD_SNAN)) return "NaN";
  if (fMPD.flags & MPD_INF) return (fMPD.flags & MPD_NEG) ? "-Infinity" : "Infinity";
  std::string text;
  if (precision < 0 && !monetary && PlainText(&fMPD, &text)) return text;

  // Trailing zeros never reach the text, so only a coefficient beyond the
  // context's precision (a number taken over from outside) needs reducing,
  // which rounds it to 38 digits towards minus infinity.
  const mpd_t* a = &fMPD;
  WorkNumber reduced;
  if (a->digits > sFloorContext.prec) {
    uint32_t status = 0;
    mpd_qreduce(reduced.Get(), a, &sFloorContext, &status);
    a = reduced.Get();
  }
  int64_t decimals = precision;
  if (precision < 0) {
    if (monetary) {
      decimals = 2;
    } else if (ZeroCoefficient(a)) {
      decimals = 0;
    } else {
      // All significant decimals; an integer keeps its digits as they are.
      int64_t exp = int64_t(a->exp) + mpd_trail_zeros(a);
      decimals = exp < 0 ? -exp : 0;
    }
  }

  bool ok;
  if (monetary) {
    const MonetarySeparators& s = GetMonetarySeparators();
    ok = FormatFixed(a, decimals, s.fDot.data(), s.fDot.size(), s.fGroup.data(), s.fGroup.size(),
                     &text);
  } else {
    ok = FormatFixed(a, decimals, ".", 1, "", 0, &text);
  }
  if (!ok) {
    // Too long for fixed-point text: the scientific form (1E+999999999)
    // says the same and reads back.
    text.clear();
    if (char* scientific = mpd_to_sci(a, 1)) {
      text = scientific;
      mpd_free(scientific);
    }
  }
  return text;
}

char* CL_Decimal::ToRawString(int32_t precision, bool monetary) const {
  std::string text = ToString(precision, monetary);
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// ---- Integers of any size -----------------------------------------------

CL_Decimal CL_Decimal::FromIntegerBytes(const uint8_t* magnitude, size_t size, bool negative,
                                        int64_t exponent, bool* invalid, bool* overflow) {
  CL_Decimal result;
  const std::vector<uint16_t> words = WordsOf(magnitude, size);
  bool bad = exponent < 0;
  if (!bad && !words.empty()) {
    WorkNumber number;
    const mpd_context_t unlimited = UnlimitedContext();
    uint32_t status = 0;
    bad = !ImportInteger(words, negative, number.Get());
    if (!bad) mpd_qreduce(number.Get(), number.Get(), &unlimited, &status);
    mpd_t* n = number.Get();
    // Trailing zeros are gone: what is left must fit the precision, and the
    // number the exponent limit (its exponent is 0 or more).
    bad = bad || (status & MPD_Malloc_error) || n->digits > sContext.prec ||
          exponent > sContext.emax - (n->exp + n->digits - 1);
    if (!bad) {
      n->exp += mpd_ssize_t(exponent);
      result.Assign(*n);
    }
  }
  if (invalid) *invalid = bad;
  if (overflow) *overflow = bad;
  return result;
}

int CL_Decimal::CompareInteger(const uint8_t* magnitude, size_t size, bool negative) const {
  if (IsNaN()) return INT_MAX;
  const std::vector<uint16_t> words = WordsOf(magnitude, size);
  const int sign = words.empty() ? 0 : negative ? -1 : 1;
  const int ownSign = IsFinite() && mpd_iszerocoeff(&fMPD) ? 0 : IsNegative() ? -1 : 1;
  if (ownSign != sign) return ownSign < sign ? -1 : 1;
  if (ownSign == 0) return 0;
  if (IsInfinite()) return ownSign;  // beyond every integer of its sign
  // Same sign. The integer's magnitude lies in [2^(bits-1), 2^bits), this
  // one's in [10^adjusted, 10^(adjusted+1)): with a margin for rounding,
  // most pairs are ordered by that alone, which spares reading a huge
  // integer digit by digit.
  const double log10Of2 = 0.30102999566398120;
  const double bits = double((words.size() - 1) * 16) + std::log2(double(words.back())) + 1;
  const double adjusted = double(mpd_adjexp(&fMPD));
  if ((std::floor(bits) - 1) * log10Of2 > adjusted + 2) return -ownSign;  // the integer's larger
  if (std::floor(bits) * log10Of2 < adjusted - 1) return ownSign;
  WorkNumber integer;
  if (!ImportInteger(words, negative, integer.Get())) throw std::bad_alloc();
  uint32_t status = 0;
  return mpd_qcmp(&fMPD, integer.Get(), &status);
}

bool CL_Decimal::ToIntegerBytes(std::vector<uint8_t>* magnitude, int64_t* exponent,
                                bool* negative) const {
  if (!IsFinite()) return false;
  WorkNumber floored;
  RoundDigits(floored.Get(), &fMPD, 0, &sFloorContext);  // its exponent is 0 or more
  mpd_t coefficient = *floored.Get();
  coefficient.flags = uint8_t((coefficient.flags & ~(MPD_DATAFLAGS | MPD_STATIC | MPD_NEG)) |
                              MPD_STATIC | MPD_CONST_DATA);
  coefficient.exp = 0;
  std::vector<uint8_t> bytes;
  if (!mpd_iszerocoeff(&coefficient)) {
    std::vector<uint16_t> words(mpd_sizeinbase(&coefficient, 1u << 16));
    uint16_t* data = words.data();
    uint32_t status = 0;
    const size_t count = mpd_qexport_u16(&data, words.size(), 1u << 16, &coefficient, &status);
    if (count == SIZE_MAX) throw std::bad_alloc();  // can't happen with room given
    bytes.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
      bytes.push_back(uint8_t(words[i]));
      bytes.push_back(uint8_t(words[i] >> 8));
    }
    while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  }
  *negative = !bytes.empty() && mpd_isnegative(floored.Get());
  *exponent = bytes.empty() ? 0 : int64_t(floored.Get()->exp);
  *magnitude = std::move(bytes);
  return true;
}

uint64_t CL_Decimal::IntegerResidue(uint64_t modulus) const {
  // Without its trailing zeros an integer's exponent is 0 or more.
  WorkNumber reduced;
  const mpd_context_t unlimited = UnlimitedContext();
  uint32_t status = 0;
  mpd_qreduce(reduced.Get(), &fMPD, &unlimited, &status);
  const mpd_t* a = reduced.Get();
  uint64_t residue = 0;
  for (mpd_ssize_t i = a->len - 1; i >= 0; --i) {
    residue = uint64_t(((unsigned __int128)residue * MPD_RADIX + a->data[i]) % modulus);
  }
  const uint64_t scale = a->exp > 0 ? PowMod(10, uint64_t(a->exp), modulus) : 1 % modulus;
  return MulMod(residue, scale, modulus);
}

// ---- Arithmetic -----------------------------------------------------------
//
// Every operation is one libmpdec function under the shared context; the
// templates of the anonymous namespace below give each shape one body.

CL_Decimal& CL_Decimal::operator+=(const CL_Decimal& other) {
  return Update<mpd_qadd>(*this, other);
}
CL_Decimal& CL_Decimal::operator-=(const CL_Decimal& other) {
  return Update<mpd_qsub>(*this, other);
}
CL_Decimal& CL_Decimal::operator*=(const CL_Decimal& other) {
  return Update<mpd_qmul>(*this, other);
}
CL_Decimal& CL_Decimal::operator/=(const CL_Decimal& other) {
  return Update<Quotient>(*this, other);
}
CL_Decimal& CL_Decimal::operator%=(const CL_Decimal& other) {
  return Update<mpd_qrem>(*this, other);
}

CL_Decimal& CL_Decimal::operator+=(int value) { return UpdateWith<mpd_qadd_i32>(*this, value); }
CL_Decimal& CL_Decimal::operator-=(int value) { return UpdateWith<mpd_qsub_i32>(*this, value); }
CL_Decimal& CL_Decimal::operator*=(int value) { return UpdateWith<mpd_qmul_i32>(*this, value); }
CL_Decimal& CL_Decimal::operator/=(int value) { return UpdateWith<mpd_qdiv_i32>(*this, value); }
CL_Decimal& CL_Decimal::operator%=(int value) { return RemainderBy<mpd_qset_i32>(*this, value); }

CL_Decimal& CL_Decimal::operator+=(unsigned int value) {
  return UpdateWith<mpd_qadd_u32>(*this, value);
}
CL_Decimal& CL_Decimal::operator-=(unsigned int value) {
  return UpdateWith<mpd_qsub_u32>(*this, value);
}
CL_Decimal& CL_Decimal::operator*=(unsigned int value) {
  return UpdateWith<mpd_qmul_u32>(*this, value);
}
CL_Decimal& CL_Decimal::operator/=(unsigned int value) {
  return UpdateWith<mpd_qdiv_u32>(*this, value);
}
CL_Decimal& CL_Decimal::operator%=(unsigned int value) {
  return RemainderBy<mpd_qset_u32>(*this, value);
}

// A double operand goes through its "%f" text rounded to 38 digits (the
// assignment's road, not the constructor's).
CL_Decimal& CL_Decimal::operator+=(double value) {
  return UpdateWithDouble<&CL_Decimal::operator+=>(*this, value);
}
CL_Decimal& CL_Decimal::operator-=(double value) {
  return UpdateWithDouble<&CL_Decimal::operator-=>(*this, value);
}
CL_Decimal& CL_Decimal::operator*=(double value) {
  return UpdateWithDouble<&CL_Decimal::operator*=>(*this, value);
}
CL_Decimal& CL_Decimal::operator/=(double value) {
  return UpdateWithDouble<&CL_Decimal::operator/=>(*this, value);
}

CL_Decimal& CL_Decimal::operator++() { return *this += 1; }
CL_Decimal& CL_Decimal::operator--() { return *this -= 1; }

CL_Decimal CL_Decimal::operator++(int) {
  CL_Decimal previous(*this);
  *this += 1;
  return previous;
}

CL_Decimal CL_Decimal::operator--(int) {
  CL_Decimal previous(*this);
  *this -= 1;
  return previous;
}

CL_Decimal operator+(const CL_Decimal& a, const CL_Decimal& b) { return Combine<mpd_qadd>(a, b); }
CL_Decimal operator-(const CL_Decimal& a, const CL_Decimal& b) { return Combine<mpd_qsub>(a, b); }
CL_Decimal operator*(const CL_Decimal& a, const CL_Decimal& b) { return Combine<mpd_qmul>(a, b); }
CL_Decimal operator/(const CL_Decimal& a, const CL_Decimal& b) { return Combine<Quotient>(a, b); }
CL_Decimal operator%(const CL_Decimal& a, const CL_Decimal& b) { return Combine<mpd_qrem>(a, b); }

CL_Decimal CL_Decimal::operator-() const { return Apply<mpd_qminus>(*this); }
CL_Decimal CL_Decimal::Abs() const { return Apply<mpd_qabs>(*this); }
CL_Decimal CL_Decimal::Pow(const CL_Decimal& other) const {
  return Combine<mpd_qpow>(*this, other);
}

CL_Decimal CL_Decimal::Fractional() const {
  CL_Decimal result = mpd_isnegative(&fMPD) ? Ceil(0) : Floor(0);
  uint32_t status = 0;
  mpd_qsub(&result.fMPD, &fMPD, &result.fMPD, &sContext, &status);
  return result;
}

int CL_Decimal::Compare(const CL_Decimal& other) const {
  uint32_t status = 0;
  return mpd_qcmp(&fMPD, &other.fMPD, &status);
}

// ---- Rounding -------------------------------------------------------------

CL_Decimal CL_Decimal::Round(int digits) const { return Rounded(*this, digits, &sContext); }
CL_Decimal CL_Decimal::Floor(int digits) const { return Rounded(*this, digits, &sFloorContext); }
CL_Decimal CL_Decimal::Ceil(int digits) const { return Rounded(*this, digits, &sCeilContext); }

CL_Decimal CL_Decimal::Round(const CL_Decimal& value) const {
  return Rounded(*this, value.GetRaw(), &sContext);
}
CL_Decimal CL_Decimal::Floor(const CL_Decimal& value) const {
  return Rounded(*this, value.GetRaw(), &sFloorContext);
}
CL_Decimal CL_Decimal::Ceil(const CL_Decimal& value) const {
  return Rounded(*this, value.GetRaw(), &sCeilContext);
}

CL_Decimal CL_Decimal::Multiply(const CL_Decimal& other, const CL_Decimal& value,
                                RoundType round) const {
  return CombineRounded<mpd_qmul>(*this, other, value.GetRaw(), round);
}
CL_Decimal CL_Decimal::Multiply(const CL_Decimal& other, int digits, RoundType round) const {
  return CombineRounded<mpd_qmul>(*this, other, digits, round);
}
CL_Decimal CL_Decimal::Divide(const CL_Decimal& other, const CL_Decimal& value,
                              RoundType round) const {
  return CombineRounded<Quotient>(*this, other, value.GetRaw(), round);
}
CL_Decimal CL_Decimal::Divide(const CL_Decimal& other, int digits, RoundType round) const {
  return CombineRounded<Quotient>(*this, other, digits, round);
}

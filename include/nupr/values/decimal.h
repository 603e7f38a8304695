// CL_Decimal: an exact decimal number (libmpdec underneath).
//
// Every arithmetic operation works under one process-wide context: 38
// significant digits, ties rounded away from zero (half-up), exponents within
// +/-999999999999999999. Operations never trap and never fail: division by
// zero gives Infinity or NaN, which are carried, compared and formatted like
// any other value; a result beyond 38 digits is rounded. Only parsing and the
// 64-bit integer conversions report problems, through flag out-parameters.
//
// How values enter and leave:
//   - 32-bit integers (int, unsigned int) are taken exactly.
//   - Every 64-bit integer type (long, unsigned long, long long, unsigned
//     long long, hence int64_t, uint64_t and size_t) is read as micro-units:
//     N stands for N x 10^-6. FromInt64()/ToInt64() are the unscaled forms.
//   - A double goes through its "%f" text in the "C" locale (six decimals,
//     rounded by the C library, trailing zeros of the fraction dropped): 0.1
//     becomes exactly 0.1, 1.23456789 becomes 1.234568.
//   - Text uses '.' or ',' as decimal point, at most 1024 characters.
//
// Storage: the number lives inside the object, with room for 76 digits, so
// ordinary values never touch the heap; a larger coefficient moves to a heap
// block owned by the object. Copies are deep; a moved-from object holds 0.
//
// Thread safety: after CL_Decimal::Init() (run by CL_Init()) the shared state
// is only read, so decimals may be used from any thread; one object is used
// by one thread at a time.
#pragma once

#include <mpdecimal.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nupr/runtime/object.h"

class CL_Decimal : public CL_Object {
 public:
  // A fixed underlying type, so that an unknown value is a defined one.
  enum RoundType : int { NONE = 0, ROUND = 1, FLOOR = 2, CEIL = 3 };

  // Creates the "C" locale used between doubles and text (the shared context
  // needs no set-up). Runs once per process; later calls return at once.
  // CL_Init() calls it at start-up.
  static void Init();
  // Frees the "C" locale; called by the runtime's clean-up at exit.
  static void Cleanup();
  // The shared context; pass it to libmpdec's quiet functions only.
  static const mpd_context_t* GetContext();

  // The wrapped number, for libmpdec calls within the runtime. It stays
  // owned by this object. Layers above ask the questions below instead.
  mpd_t* GetRaw() { return &fMPD; }
  const mpd_t* GetRaw() const { return &fMPD; }

  CL_Decimal() noexcept { SetInlineZero(); }
  CL_Decimal(int value);
  CL_Decimal(unsigned int value);
  // The 64-bit integer types: value x 10^-6.
  CL_Decimal(long value);
  CL_Decimal(unsigned long value);
  CL_Decimal(long long value);
  CL_Decimal(unsigned long long value);
  // The number of value's "%f" text; 0 when that text does not fit 38
  // significant digits (1e38 and beyond) or the text buffer (as FromDouble
  // reports).
  CL_Decimal(double value);
  // Parsed as by FromRawString, flags ignored (invalid text gives 0).
  CL_Decimal(const std::string& number);
  // `size` negative when read as a 32-bit int: `number` is NUL-terminated.
  CL_Decimal(const char* number, size_t size);
  // Takes ownership of `number` (null gives 0): it is freed here, whatever
  // its storage was; the caller must not use it afterwards.
  explicit CL_Decimal(mpd_t* number);
  CL_Decimal(const CL_Decimal& other);
  CL_Decimal(CL_Decimal&& other) noexcept;
  ~CL_Decimal() { ReleaseHeap(); }

  CL_Decimal& operator=(const CL_Decimal& other);
  CL_Decimal& operator=(CL_Decimal&& other) noexcept;
  CL_Decimal& operator=(int value);
  CL_Decimal& operator=(unsigned int value);
  CL_Decimal& operator=(long value);
  CL_Decimal& operator=(unsigned long value);
  CL_Decimal& operator=(long long value);
  CL_Decimal& operator=(unsigned long long value);
  // Unlike the constructor, no validity test: a "%f" text of more than 38
  // digits is rounded half-up to 38 (1e40 gives its 38-digit rounding).
  CL_Decimal& operator=(double value);
  CL_Decimal& operator=(const std::string& number);
  CL_Decimal& operator=(mpd_t* number);

  // Parses `size` bytes of `number`: optional sign, digits with an optional
  // '.' or ',' point, optional exponent, or Infinity/NaN; no blanks. The
  // text ends early at a NUL byte. On success *invalid = *overflow = false
  // and the result is the number without trailing zeros (1.50 gives 1.5).
  // Failures give 0 and *invalid = true, with *overflow = true when the text
  // is over 1024 bytes or its number does not fit 38 significant digits
  // (trailing zeros do not count: "1" and 39 zeros is 1E+39) and the
  // exponent limits, false for a null `number` or text that is not a
  // number. Either flag pointer may be null.
  static CL_Decimal FromRawString(const char* number, size_t size, bool* invalid,
                                  bool* overflow);
  static CL_Decimal FromString(const std::string& number, bool* invalid, bool* overflow);
  // The integer `number`, unscaled.
  static CL_Decimal FromInt64(int64_t number);
  // `number` x 10^-6.
  static CL_Decimal FromScaledInt64(int64_t number);
  // The number of `value`'s "%f" text, with the parse flags of
  // FromRawString. A double whose text needs more than 255 characters
  // (magnitude 1e248 and above) gives 0 with both flags true.
  static CL_Decimal FromDouble(double value, bool* invalid, bool* overflow);

  // True when not zero (NaN and Infinity included).
  explicit operator bool() const;
  bool operator!() const { return !static_cast<bool>(*this); }
  // Floor of the value as a 32-bit integer; 0 outside that range.
  explicit operator int() const;
  // Floor of (value x 10^6): the micro-unit form; 0 outside the int64 range.
  explicit operator long() const;
  explicit operator long long() const;
  // The double nearest to the text of ToString(-1, false).
  explicit operator double() const;

  // What kind of number this is. IsNaN() covers the signalling NaN too;
  // IsNegative() is the sign, so it holds for -0 and -Infinity as well;
  // IsInteger() is true for a finite value without a fractional part.
  bool IsNaN() const { return mpd_isnan(&fMPD); }
  bool IsInfinite() const { return mpd_isinfinite(&fMPD); }
  bool IsFinite() const { return mpd_isfinite(&fMPD); }
  bool IsInteger() const { return mpd_isinteger(&fMPD); }
  bool IsNegative() const { return mpd_isnegative(&fMPD); }

  // ---- Integers of any size -------------------------------------------
  //
  // An integer beyond 64 bits travels as the little-endian bytes of its
  // magnitude (as a language's big integers export them) and a sign.

  // The integer +/-`magnitude` x 10^`exponent`, exactly. When that number
  // does not fit 38 significant digits (trailing zeros do not count) or the
  // exponent limits, the result is 0 with *invalid and *overflow true;
  // otherwise both are false. Either flag pointer may be null. `magnitude`
  // is read only while the call runs.
  static CL_Decimal FromIntegerBytes(const uint8_t* magnitude, size_t size, bool negative,
                                     int64_t exponent, bool* invalid, bool* overflow);
  // -1, 0 or 1 as this value is below, equal to or above the integer
  // +/-`magnitude`; INT_MAX when this is NaN. Most pairs are ordered by
  // their magnitudes alone; only close ones are compared digit by digit.
  int CompareInteger(const uint8_t* magnitude, size_t size, bool negative) const;
  // The floor of a finite value as +/-coefficient x 10^exponent: the
  // coefficient's magnitude as little-endian bytes in *magnitude (empty for
  // 0), *exponent >= 0, and its sign. False, with the outputs unchanged, for
  // NaN and Infinity.
  bool ToIntegerBytes(std::vector<uint8_t>* magnitude, int64_t* exponent, bool* negative) const;
  // |value| modulo `modulus` for a value with no fractional part (the
  // residue a hash of integers is built from). REQUIRES: IsInteger(),
  // modulus > 0.
  uint64_t IntegerResidue(uint64_t modulus) const;

  // Floor of the value as int64. On any failure (out of range, NaN,
  // Infinity) returns 0 and sets *error; otherwise clears it. `error` may be
  // null.
  int64_t ToInt64(bool* error) const;
  // Floor of (value x 10^6) as int64, with the error rule of ToInt64.
  int64_t ToScaledInt64(bool* error) const;

  // The value in fixed-point notation, never with an exponent, a '-' only
  // for values below zero. `precision` >= 0: that many decimals, the value
  // rounded towards minus infinity (2.9 gives "2", -2.1 gives "-3"); below
  // 0: 2 decimals when `monetary`, else all significant decimals.
  // `monetary` uses the separators of the environment's language with
  // groups of three digits; otherwise '.' and no grouping. Infinity and NaN
  // give "Infinity", "-Infinity" and "NaN". A value whose fixed-point text
  // would pass the 1024-character limit of the parser (a huge exponent or
  // precision) is written in scientific notation instead ("1E+999999999").
  std::string ToString(int32_t precision, bool monetary) const;
  // The same text in a heap C string that the caller releases with free();
  // null when it could not be allocated.
  char* ToRawString(int32_t precision, bool monetary) const;

  // Arithmetic under the shared context. Integer operands follow the
  // constructor rules (64-bit ones are micro-units); a double operand goes
  // through its "%f" text rounded to 38 digits, except for %= which uses the
  // constructor. %= is the remainder of the truncating division (sign of the
  // dividend).
  CL_Decimal& operator+=(const CL_Decimal& other);
  CL_Decimal& operator-=(const CL_Decimal& other);
  CL_Decimal& operator*=(const CL_Decimal& other);
  CL_Decimal& operator/=(const CL_Decimal& other);
  CL_Decimal& operator%=(const CL_Decimal& other);
  CL_Decimal& operator+=(int value);
  CL_Decimal& operator-=(int value);
  CL_Decimal& operator*=(int value);
  CL_Decimal& operator/=(int value);
  CL_Decimal& operator%=(int value);
  CL_Decimal& operator+=(unsigned int value);
  CL_Decimal& operator-=(unsigned int value);
  CL_Decimal& operator*=(unsigned int value);
  CL_Decimal& operator/=(unsigned int value);
  CL_Decimal& operator%=(unsigned int value);
  CL_Decimal& operator+=(long value) { return *this += CL_Decimal(value); }
  CL_Decimal& operator-=(long value) { return *this -= CL_Decimal(value); }
  CL_Decimal& operator*=(long value) { return *this *= CL_Decimal(value); }
  CL_Decimal& operator/=(long value) { return *this /= CL_Decimal(value); }
  CL_Decimal& operator%=(long value) { return *this %= CL_Decimal(value); }
  CL_Decimal& operator+=(unsigned long value) { return *this += CL_Decimal(value); }
  CL_Decimal& operator-=(unsigned long value) { return *this -= CL_Decimal(value); }
  CL_Decimal& operator*=(unsigned long value) { return *this *= CL_Decimal(value); }
  CL_Decimal& operator/=(unsigned long value) { return *this /= CL_Decimal(value); }
  CL_Decimal& operator%=(unsigned long value) { return *this %= CL_Decimal(value); }
  CL_Decimal& operator+=(long long value) { return *this += CL_Decimal(value); }
  CL_Decimal& operator-=(long long value) { return *this -= CL_Decimal(value); }
  CL_Decimal& operator*=(long long value) { return *this *= CL_Decimal(value); }
  CL_Decimal& operator/=(long long value) { return *this /= CL_Decimal(value); }
  CL_Decimal& operator%=(long long value) { return *this %= CL_Decimal(value); }
  CL_Decimal& operator+=(unsigned long long value) { return *this += CL_Decimal(value); }
  CL_Decimal& operator-=(unsigned long long value) { return *this -= CL_Decimal(value); }
  CL_Decimal& operator*=(unsigned long long value) { return *this *= CL_Decimal(value); }
  CL_Decimal& operator/=(unsigned long long value) { return *this /= CL_Decimal(value); }
  CL_Decimal& operator%=(unsigned long long value) { return *this %= CL_Decimal(value); }
  CL_Decimal& operator+=(double value);
  CL_Decimal& operator-=(double value);
  CL_Decimal& operator*=(double value);
  CL_Decimal& operator/=(double value);
  CL_Decimal& operator%=(double value) { return *this %= CL_Decimal(value); }

  CL_Decimal& operator++();
  CL_Decimal& operator--();
  CL_Decimal operator++(int);
  CL_Decimal operator--(int);

  CL_Decimal operator-() const;
  CL_Decimal Abs() const;
  // The value raised to `other`.
  CL_Decimal Pow(const CL_Decimal& other) const;
  // The value minus its integer part, keeping the value's sign (-2.75 gives
  // -0.75).
  CL_Decimal Fractional() const;

  // -1, 0 or 1 by numeric order (1.50 equals 1.5); INT_MAX when either is
  // NaN.
  int Compare(const CL_Decimal& other) const;

  // Rounded to `digits` decimals (a negative count rounds to tens, hundreds
  // and so on): Round ties away from zero, Floor goes towards minus infinity,
  // Ceil towards plus infinity. A value with no more decimals than asked is
  // returned as it is.
  CL_Decimal Round(int digits) const;
  CL_Decimal Floor(int digits) const;
  CL_Decimal Ceil(int digits) const;
  // The multiple of `value` nearest to this one (ties away from zero), below
  // it or above it. A zero `value` gives NaN.
  CL_Decimal Round(const CL_Decimal& value) const;
  CL_Decimal Floor(const CL_Decimal& value) const;
  CL_Decimal Ceil(const CL_Decimal& value) const;

  // The product or quotient (38 digits, half-up), then Round, Floor or Ceil
  // to a multiple of `value` or to `digits` decimals as `round` says; NONE
  // (or any other number) leaves it unrounded.
  CL_Decimal Multiply(const CL_Decimal& other, const CL_Decimal& value, RoundType round) const;
  CL_Decimal Multiply(const CL_Decimal& other, int digits, RoundType round) const;
  CL_Decimal Divide(const CL_Decimal& other, const CL_Decimal& value, RoundType round) const;
  CL_Decimal Divide(const CL_Decimal& other, int digits, RoundType round) const;

  friend CL_Decimal operator+(const CL_Decimal& a, const CL_Decimal& b);
  friend CL_Decimal operator-(const CL_Decimal& a, const CL_Decimal& b);
  friend CL_Decimal operator*(const CL_Decimal& a, const CL_Decimal& b);
  friend CL_Decimal operator/(const CL_Decimal& a, const CL_Decimal& b);
  friend CL_Decimal operator%(const CL_Decimal& a, const CL_Decimal& b);

  // Numeric comparisons; every one but != is false when a NaN is involved.
  friend bool operator==(const CL_Decimal& a, const CL_Decimal& b) { return a.Compare(b) == 0; }
  friend bool operator!=(const CL_Decimal& a, const CL_Decimal& b) { return a.Compare(b) != 0; }
  friend bool operator<(const CL_Decimal& a, const CL_Decimal& b) { return a.Compare(b) == -1; }
  friend bool operator<=(const CL_Decimal& a, const CL_Decimal& b) {
    int c = a.Compare(b);
    return c == -1 || c == 0;
  }
  friend bool operator>(const CL_Decimal& a, const CL_Decimal& b) { return a.Compare(b) == 1; }
  friend bool operator>=(const CL_Decimal& a, const CL_Decimal& b) {
    int c = a.Compare(b);
    return c == 1 || c == 0;
  }

 private:
  // 4 words of 19 digits: the product of two 38-digit numbers fits before it
  // is rounded, and no other libmpdec user in the process (CPython's decimal
  // module sets 4) raises libmpdec's minimum allocation above it.
  static constexpr mpd_ssize_t INLINE_WORDS = 4;

  void SetInlineZero() noexcept {
    fMPD.flags = MPD_STATIC | MPD_STATIC_DATA;
    fMPD.exp = 0;
    fMPD.digits = 1;
    fMPD.len = 1;
    fMPD.alloc = INLINE_WORDS;
    fMPD.data = fData;
    fData[0] = 0;
  }
  void ReleaseHeap() noexcept {
    if ((fMPD.flags & MPD_DATAFLAGS) == 0) mpd_free(fMPD.data);
  }
  void Assign(const mpd_t& source);
  void Adopt(mpd_t* number);
  void MoveFrom(CL_Decimal& other) noexcept;
  void SetScaled(int64_t value);
  void SetScaled(uint64_t value);
  void SetDouble(double value, bool checked);

  mpd_t fMPD;
  mpd_uint_t fData[INLINE_WORDS];
};

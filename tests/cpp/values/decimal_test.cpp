/*
 * Exercises CL_Decimal, a decimal number built on libmpdec that shares one 38-digit, half-up
 * context, against hand-written expectations and against libmpdec itself. Values are made from
 * text through D. They are compared numerically with == or Equal, by representation with Same, and
 * shown through Text. The tests cover parsing with its invalid and overflow flags and its
 * 1024-character bound, and integers of any size carried as little-endian bytes. They also cover
 * 32-bit, 64-bit micro-unit and double conversions, plain and monetary formatting, arithmetic and
 * rounding, and storage, allocation and life cycle. Each test starts with CL_Init from the
 * fixture.
 */
#include "nupr/values/decimal.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "nupr/runtime/locale_info.h"
#include "nupr/init.h"

namespace {

// SetUp runs CL_Init before every test. UsableAfterCleanupAndInitAgain relies on a second Init
// being harmless.
class DecimalTest : public ::testing::Test {
 protected:
  void SetUp() override { CL_Init(); }
};

// The text of a decimal with all its significant decimals.
std::string Text(const CL_Decimal& d) {
  // Precision -1 asks for every significant decimal and false for plain rather than monetary text,
  // so trailing zeros never show: 1.50 reads "1.5".
  return d.ToString(-1, false);
}

CL_Decimal D(const char* text) {
  // Both flags start true so a successful parse is seen clearing invalid. The failure is
  // non-fatal, and the value, 0 for an invalid text, is still returned to the caller.
  bool invalid = true;
  bool overflow = true;
  CL_Decimal d = CL_Decimal::FromString(text, &invalid, &overflow);
  EXPECT_FALSE(invalid) << text;
  return d;
}

// Same value and same representation (exponent included); NaN matches NaN.
bool Same(const CL_Decimal& a, const CL_Decimal& b) {
  // mpd_cmp_total orders by representation as well as value, so 1.5 and 1.50 differ here while ==
  // calls them equal.
  return mpd_cmp_total(a.GetRaw(), b.GetRaw()) == 0;
}

// Numerically equal, or both NaN.
bool Equal(const CL_Decimal& a, const CL_Decimal& b) {
  // Needed because Compare gives INT_MAX for a NaN, which makes == false even for NaN against NaN.
  if (mpd_isnan(a.GetRaw()) || mpd_isnan(b.GetRaw()))
    return mpd_isnan(a.GetRaw()) && mpd_isnan(b.GetRaw());
  return a == b;
}

// A number of any size, built outside CL_Decimal with an unbounded context.
mpd_t* BigNumber(const std::string& text) {
  mpd_context_t max;
  // The maximal context lets any text be read exactly, past the 38 digits and exponent limits that
  // CL_Decimal enforces. The caller owns the mpd_t: Bytes frees it with mpd_del, and the
  // CL_Decimal constructors take it over.
  mpd_maxcontext(&max);
  uint32_t status = 0;
  mpd_t* n = mpd_qnew();
  mpd_qset_string(n, text.c_str(), &max, &status);
  // A status of 0 means the text was read without rounding or an invalid condition.
  EXPECT_EQ(status, 0u);
  return n;
}

// These are the limits the rest of the file leans on: 38 digits, ties rounded away from zero, and
// exponents bounded by ±999999999999999999.
TEST_F(DecimalTest, SharedContextIsThirtyEightDigitsHalfUp) {
  const mpd_context_t* c = CL_Decimal::GetContext();
  EXPECT_EQ(c->prec, 38);
  EXPECT_EQ(c->round, MPD_ROUND_HALF_UP);
  EXPECT_EQ(c->emax, 999999999999999999);
  EXPECT_EQ(c->emin, -999999999999999999);
  EXPECT_EQ(c->clamp, 0);
}

// ---- Parsing --------------------------------------------------------------

struct ParseCase {
  // The input, which may hold commas, blanks or over 1024 characters.
  std::string text;
  std::string value;  // ToString(-1, false) of the result
  // Expected flags. Overflow is set only when the text is a number that does not fit, never for
  // text that is no number.
  bool invalid;
  bool overflow;
};

TEST_F(DecimalTest, ParseFlags) {
  // 38 sevens fill the precision exactly; one more significant digit anywhere overflows.
  const std::string digits38(38, '7');
  // Accepted texts use one dot or one comma, an optional sign, exponents and special names.
  // Blanks, repeated separators or signs fail without overflow. The least subnormal is emin −
  // (prec − 1) = −999999999999999999 − 37 = −1000000000000000036, so 1E-1000000000000000037
  // overflows. 1021 zeros plus "1.5" is 1024 characters and passes, while 1022 zeros is 1025 and
  // fails however small the value.
  const ParseCase cases[] = {
      {"1.5", "1.5", false, false},
      {"1,5", "1.5", false, false},
      {"1,50", "1.5", false, false},
      {"-0.25", "-0.25", false, false},
      {"+3", "3", false, false},
      {"100", "100", false, false},
      {"1E-6", "0.000001", false, false},
      {"2.5e3", "2500", false, false},
      {digits38, digits38, false, false},
      {"0." + digits38, "0." + digits38, false, false},
      {"Infinity", "Infinity", false, false},
      {"-inf", "-Infinity", false, false},
      {"NaN", "NaN", false, false},
      {std::string(1021, '0') + "1.5", "1.5", false, false},  // 1024 characters
      // Subnormal numbers that arithmetic produces read back.
      {"1E-1000000000000000000", "1E-1000000000000000000", false, false},
      {"1E-1000000000000000036", "1E-1000000000000000036", false, false},
      // Not numbers: invalid without overflow.
      {"abc", "0", true, false},
      {"", "0", true, false},
      {" 1", "0", true, false},
      {"1 ", "0", true, false},
      {"1.5x", "0", true, false},
      {"1..5", "0", true, false},
      {"1,5,0", "0", true, false},
      {"--1", "0", true, false},
      // Digits beyond the 38th that are all zeros lose nothing: the same
      // numbers as 1E+38 and 1E+39, which is how they are written back.
      {"1" + std::string(38, '0'), "1" + std::string(38, '0'), false, false},
      {"1" + std::string(39, '0'), "1" + std::string(39, '0'), false, false},
      {"-" + digits38 + "00", "-" + digits38 + "00", false, false},
      {"1." + std::string(40, '0'), "1", false, false},
      {"0." + digits38 + "0", "0." + digits38, false, false},
      // Numbers that do not fit: invalid and overflow.
      {std::string(39, '9'), "0", true, true},
      {"1" + std::string(37, '0') + "1", "0", true, true},  // 39 significant digits
      {"1" + std::string(37, '0') + "10", "0", true, true},
      {"0." + digits38 + "1", "0", true, true},
      {"1E+1000000000000000000", "0", true, true},
      {"1E-1000000000000000037", "0", true, true},  // below the least subnormal
      {std::string(1025, '1'), "0", true, true},
      {std::string(1022, '0') + "1.5", "0", true, true},  // 1025 characters
  };
  for (const ParseCase& c : cases) {
    // The text is cut to 60 characters because some cases run past a thousand.
    SCOPED_TRACE(c.text.substr(0, 60));
    // Each flag starts at the opposite of its expected value, so the test fails unless FromString
    // writes both.
    bool invalid = !c.invalid;
    bool overflow = !c.overflow;
    CL_Decimal d = CL_Decimal::FromString(c.text, &invalid, &overflow);
    EXPECT_EQ(invalid, c.invalid);
    EXPECT_EQ(overflow, c.overflow);
    EXPECT_EQ(Text(d), c.value);
    // The constructors take the same road with the flags ignored.
    EXPECT_EQ(Text(CL_Decimal(c.text)), c.value);
    EXPECT_EQ(Text(CL_Decimal(c.text.data(), c.text.size())), c.value);
    // Starting from 42 shows that assigning text replaces the old value, and that a failed parse
    // leaves 0 rather than 42.
    CL_Decimal assigned(42);
    assigned = c.text;
    EXPECT_EQ(Text(assigned), c.value);
  }
}

// ---- Integers of any size ----------------------------------------------------

// The little-endian magnitude bytes of the integer written `digits`.
std::vector<uint8_t> Bytes(const std::string& digits) {
  // Export goes through a maximal-context number so that integers of thousands of digits can be
  // turned into bytes.
  mpd_t* n = BigNumber(digits);
  // mpd_sizeinbase gives enough base-65536 words for the whole magnitude; count below is how many
  // were written.
  std::vector<uint16_t> words(mpd_sizeinbase(n, 1u << 16));
  uint16_t* data = words.data();
  uint32_t status = 0;
  const size_t count = mpd_qexport_u16(&data, words.size(), 1u << 16, n, &status);
  mpd_del(n);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < count; ++i) {
    // Each 16-bit word is split low byte first, so the bytes come out least significant first.
    bytes.push_back(uint8_t(words[i]));
    bytes.push_back(uint8_t(words[i] >> 8));
  }
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  return bytes;
}

TEST_F(DecimalTest, FromIntegerBytesKeepsOneLimitWhateverTheSpelling) {
  // The limit is 38 significant digits and the exponent range, not the length of the digits as
  // written. 10^39, whether given as 40 digits or as "1" with exponent 39, fits, and so does
  // 10^2000. 15 with exponent 999999999999999998 has adjusted exponent 999999999999999999, the
  // maximum, so one more exponent fails. A negative exponent fails too, and a negative zero reads
  // back as "0".
  const std::string digits38(38, '9');
  struct Case {
    std::string digits;
    bool negative;
    int64_t exponent;
    std::string value;  // "" when it does not fit
  } cases[] = {
      {"0", false, 0, "0"},
      {"0", true, 5, "0"},
      {"18446744073709551616", false, 0, "18446744073709551616"},  // 2^64
      {"18446744073709551616", true, 0, "-18446744073709551616"},
      {digits38, false, 0, digits38},
      {digits38, true, 2, "-" + digits38 + "00"},
      {"1" + std::string(39, '0'), false, 0, "1" + std::string(39, '0')},  // 10^39
      {"1", false, 39, "1" + std::string(39, '0')},
      {"1" + std::string(2000, '0'), false, 0, "1E+2000"},
      {"15", false, 999999999999999998, "1.5E+999999999999999999"},
      {"15", false, 999999999999999999, ""},  // past the exponent limit
      {"1" + std::string(37, '0') + "1", false, 0, ""},  // 39 significant digits
      {digits38 + "9", true, 0, ""},
      {"1", false, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digits.substr(0, 50) + " e" + std::to_string(c.exponent));
    const std::vector<uint8_t> bytes = Bytes(c.digits);
    bool invalid = c.value.empty();
    bool overflow = c.value.empty();
    CL_Decimal d = CL_Decimal::FromIntegerBytes(bytes.data(), bytes.size(), c.negative,
                                                c.exponent, &invalid, &overflow);
    EXPECT_EQ(invalid, c.value.empty());
    EXPECT_EQ(overflow, c.value.empty());
    EXPECT_EQ(Text(d), c.value.empty() ? "0" : c.value);
    // The text check skips nonzero exponents and the 2001-digit case, since D would have to read
    // those digits past the parser's 1024 characters.
    if (!c.value.empty() && c.exponent == 0 && c.digits.size() < 1000) {
      // The same number written as text reads to the same value.
      EXPECT_EQ(d, D(((c.negative && c.digits != "0") ? "-" + c.digits : c.digits).c_str()));
    }
  }
}

TEST_F(DecimalTest, CompareIntegerOrdersByValue) {
  // CompareInteger returns −1, 0 or 1 for the decimal against a signed integer given as magnitude
  // bytes, and INT_MAX for a NaN. Values far apart by magnitude and values equal up to 5000 digits
  // are both exercised. Infinities beat any finite integer, and a negative zero integer equals 0.
  const std::string big40 = "1" + std::string(40, '0');
  struct Case {
    const char* decimal;
    std::string digits;
    bool negative;
    int order;
  } cases[] = {
      {"1E+40", big40, false, 0},
      {"1E+40", "1" + std::string(39, '0') + "1", false, -1},
      {"1E+40", std::string(40, '9'), false, 1},
      {"-1E+40", big40, true, 0},
      {"-1E+40", "1" + std::string(39, '0') + "1", true, 1},
      {"1E+40", big40, true, 1},
      {"-1", big40, false, -1},
      {"0", "0", false, 0},
      {"0", "0", true, 0},
      {"0", big40, true, 1},
      {"0.5", "0", false, 1},
      {"1E+40", "0", false, 1},
      {"1E+100", big40, false, 1},                              // by magnitude
      {"1E+100", "1" + std::string(5000, '0'), false, -1},      // by magnitude
      {"1E+5000", "1" + std::string(5000, '0'), false, 0},      // digit by digit
      {"1.5E+20", "150000000000000000000", false, 0},
      {"1.5E+20", "150000000000000000001", false, -1},
      {"Infinity", "1" + std::string(5000, '0'), false, 1},
      {"-Infinity", "1" + std::string(5000, '0'), true, -1},
      {"Infinity", "1", true, 1},
      {"NaN", "1", false, INT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.decimal) + " vs " + (c.negative ? "-" : "") +
                 c.digits.substr(0, 50));
    const std::vector<uint8_t> bytes = Bytes(c.digits);
    EXPECT_EQ(D(c.decimal).CompareInteger(bytes.data(), bytes.size(), c.negative), c.order);
  }
}

TEST_F(DecimalTest, ToIntegerBytesGivesTheFloor) {
  struct Case {
    const char* decimal;
    std::string digits;  // of the coefficient
    int64_t exponent;
    bool negative;
  } cases[] = {
      {"0", "0", 0, false},
      {"-0.5", "1", 0, true},
      {"0.5", "0", 0, false},
      {"-1.5", "2", 0, true},
      {"12345678901234567890123456789.5", "12345678901234567890123456789", 0, false},
      {"1E+40", "1", 40, false},
      {"-1.5E+20", "15", 19, true},
      {"99999999999999999999999999999999999999", std::string(38, '9'), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decimal);
    // Outputs start with junk, so the test proves all three are overwritten.
    std::vector<uint8_t> bytes{1, 2, 3};
    int64_t exponent = -7;
    bool negative = !c.negative;
    // ToIntegerBytes gives the floor as magnitude, decimal exponent and sign. −0.5 floors to −1,
    // coefficient 1 and negative. −1.5E+20 stays an integer with coefficient 15 and exponent 19,
    // so its exponent is not forced to 0.
    ASSERT_TRUE(D(c.decimal).ToIntegerBytes(&bytes, &exponent, &negative));
    EXPECT_EQ(bytes, Bytes(c.digits));
    // The exponent of the floor as it comes: a coefficient may keep zeros.
    CL_Decimal back = CL_Decimal::FromIntegerBytes(bytes.data(), bytes.size(), negative,
                                                   exponent, nullptr, nullptr);
    EXPECT_EQ(back, D(c.decimal).Floor(0));
    EXPECT_EQ(negative, c.negative);
  }
  // Specials have no floor: the call returns false and leaves bytes and exponent as they were.
  for (const char* special : {"NaN", "Infinity", "-Infinity"}) {
    std::vector<uint8_t> bytes{1};
    int64_t exponent = 3;
    bool negative = true;
    EXPECT_FALSE(D(special).ToIntegerBytes(&bytes, &exponent, &negative)) << special;
    EXPECT_EQ(bytes, std::vector<uint8_t>{1});
    EXPECT_EQ(exponent, 3);
  }
}

TEST_F(DecimalTest, IntegerResidue) {
  // 2^61 − 1, a modulus that fits in 64 bits.
  const uint64_t prime = (uint64_t(1) << 61) - 1;
  struct Case {
    const char* decimal;
    uint64_t modulus;
    uint64_t residue;
  } cases[] = {
      {"0", prime, 0},
      {"7", prime, 7},
      {"-7", prime, 7},  // of the magnitude
      {"1E+39", prime, 138849748392961759u},
      {"1000000000000000000000000000000000000000", prime, 138849748392961759u},
      {"15E+20", prime, 1202044011098931850u},
      {"1.5E+21", prime, 1202044011098931850u},
      {"1000000000000000003", prime, 1000000000000000003u},
      {"1E+1000", 1000003, 309650},
      {"123450000000", 97, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decimal);
    EXPECT_EQ(D(c.decimal).IntegerResidue(c.modulus), c.residue);
  }
  // The coefficient of an integer may carry zeros below its point (3.0).
  CL_Decimal three = D("1.5") * D("2");
  EXPECT_EQ(three.IntegerResidue(prime), 3u);
}

TEST_F(DecimalTest, KindsOfNumber) {
  // Negative zero counts as negative, infinities are neither finite nor integers, and a signalling
  // NaN counts as a NaN.
  struct Case {
    const char* decimal;
    bool nan, infinite, finite, integer, negative;
  } cases[] = {
      {"0", false, false, true, true, false},
      {"-0", false, false, true, true, true},
      {"1.5", false, false, true, false, false},
      {"-2E+5", false, false, true, true, true},
      {"Infinity", false, true, false, false, false},
      {"-Infinity", false, true, false, false, true},
      {"NaN", true, false, false, false, false},
      {"sNaN", true, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decimal);
    const CL_Decimal d = D(c.decimal);
    EXPECT_EQ(d.IsNaN(), c.nan);
    EXPECT_EQ(d.IsInfinite(), c.infinite);
    EXPECT_EQ(d.IsFinite(), c.finite);
    EXPECT_EQ(d.IsInteger(), c.integer);
    EXPECT_EQ(d.IsNegative(), c.negative);
  }
}

TEST_F(DecimalTest, ParseRemovesTrailingZeros) {
  // Parsing reduces the number: 1.50 is stored as coefficient 15, exponent −1, and 100 as 1E+2.
  // Numerically it still equals CL_Decimal(100).
  CL_Decimal d = D("1.50");
  EXPECT_EQ(d.GetRaw()->exp, -1);
  CL_Decimal hundred = D("100");
  EXPECT_EQ(hundred.GetRaw()->exp, 2);  // 1E+2, numerically 100
  EXPECT_EQ(hundred, CL_Decimal(100));
}

TEST_F(DecimalTest, ParseOfNullPointer) {
  bool invalid = false;
  bool overflow = true;
  // With a null pointer, the length is checked before anything is read. Size 3 fails as invalid
  // only, while size 5000 is over the 1024-character bound and also reports overflow.
  CL_Decimal d = CL_Decimal::FromRawString(nullptr, 3, &invalid, &overflow);
  EXPECT_TRUE(invalid);
  EXPECT_FALSE(overflow);
  EXPECT_EQ(Text(d), "0");
  CL_Decimal::FromRawString(nullptr, 5000, &invalid, &overflow);
  EXPECT_TRUE(invalid);
  EXPECT_TRUE(overflow);
  // Null flag pointers are allowed.
  EXPECT_EQ(Text(CL_Decimal::FromRawString("2", 1, nullptr, nullptr)), "2");
  EXPECT_EQ(Text(CL_Decimal::FromRawString(nullptr, 1, nullptr, nullptr)), "0");
  // The pointer-and-length constructor turns a null pointer into 0 as well.
  EXPECT_EQ(Text(CL_Decimal(nullptr, 4)), "0");
}

TEST_F(DecimalTest, ParseReadsOnlyTheGivenBytes) {
  // Exactly-sized heap blocks without a terminator: reading past them would
  // show up under the address sanitizer.
  const std::string text = "12.75";
  // No terminator follows the copied bytes, so any read past size would leave the block.
  std::unique_ptr<char[]> block(new char[text.size()]);
  std::memcpy(block.get(), text.data(), text.size());
  EXPECT_EQ(Text(CL_Decimal(block.get(), text.size())), "12.75");
  // Only the first two bytes, "12", are parsed.
  EXPECT_EQ(Text(CL_Decimal(block.get(), 2)), "12");

  std::unique_ptr<char[]> big(new char[1024]);
  std::memset(big.get(), '5', 1024);
  bool invalid = false;
  bool overflow = false;
  // 1024 digits is within the character bound but far beyond 38 digits, so the result overflows
  // rather than being rejected unread.
  CL_Decimal::FromRawString(big.get(), 1024, &invalid, &overflow);
  EXPECT_TRUE(invalid);
  EXPECT_TRUE(overflow);  // 1024 digits: far beyond 38
}

TEST_F(DecimalTest, NegativeSizeMeansNulTerminated) {
  // Read as a signed 32-bit value, both sizes are negative: −1 and 0x80000000. Either one makes
  // the text count as NUL-terminated.
  EXPECT_EQ(Text(CL_Decimal("3,25", size_t(-1))), "3.25");
  EXPECT_EQ(Text(CL_Decimal("3,25", size_t(0x80000000u))), "3.25");
  // A terminated text over the bound is rejected without reading all of it.
  std::string longText(5000, '1');
  // 5000 characters exceed the bound, and the parse gives 0.
  EXPECT_EQ(Text(CL_Decimal(longText.c_str(), size_t(-1))), "0");
}

TEST_F(DecimalTest, TextStopsAtAnEmbeddedNul) {
  const char text[] = {'4', '.', '5', '\0', '9', '9'};
  // The NUL after "4.5" ends the text even though the given size covers the trailing 9s.
  EXPECT_EQ(Text(CL_Decimal(text, sizeof text)), "4.5");
}

// ---- Integers -----------------------------------------------------------

TEST_F(DecimalTest, ThirtyTwoBitIntegersAreExact) {
  // int and unsigned values keep their exact integer value, including INT_MIN and UINT_MAX.
  EXPECT_EQ(Text(CL_Decimal(-2147483647 - 1)), "-2147483648");
  EXPECT_EQ(Text(CL_Decimal(4294967295u)), "4294967295");
  CL_Decimal d;
  d = 7;
  EXPECT_EQ(Text(d), "7");
  d = 8u;
  EXPECT_EQ(Text(d), "8");
}

TEST_F(DecimalTest, SixtyFourBitIntegersAreMicroUnits) {
  // 64-bit integers count millionths: 1500000 is 1.5. UINT64_MAX becomes 18446744073709.551615,
  // and INT64_MIN becomes −9223372036854.775808. FromInt64 is the exact whole-number road, and
  // FromScaledInt64 the explicit micro-unit one.
  EXPECT_EQ(CL_Decimal(int64_t(1500000)), D("1.5"));
  EXPECT_EQ(CL_Decimal(uint64_t(1500000)), D("1.5"));
  EXPECT_EQ(CL_Decimal(1500000LL), D("1.5"));
  EXPECT_EQ(CL_Decimal(-1ULL), D("18446744073709.551615"));
  EXPECT_EQ(CL_Decimal(INT64_MIN), D("-9223372036854.775808"));
  CL_Decimal d;
  d = int64_t(-250000);
  EXPECT_EQ(d, D("-0.25"));
  EXPECT_EQ(CL_Decimal::FromScaledInt64(1), D("0.000001"));
  EXPECT_EQ(CL_Decimal::FromInt64(1500000), D("1500000"));
  EXPECT_EQ(CL_Decimal::FromInt64(INT64_MIN), D("-9223372036854775808"));

  // As arithmetic operands too.
  CL_Decimal sum = D("1");
  // As operands of compound operators, 64-bit integers are micro units too: adding 500000 adds
  // 0.5, and multiplying by 2000000 doubles.
  sum += int64_t(500000);
  EXPECT_EQ(sum, D("1.5"));
  sum *= uint64_t(2000000);
  EXPECT_EQ(sum, D("3"));
}

struct IntegerOutCase {
  // Expected result of ToInt64, the floor to a whole number.
  const char* value;
  int64_t toInt64;  // 0 when an error is expected
  bool int64Error;
  // Expected result of ToScaledInt64, the floor to millionths: 9223372036854.775807 × 10^6 is
  // exactly INT64_MAX, and one millionth more overflows.
  int64_t scaled;
  bool scaledError;
};

TEST_F(DecimalTest, IntegerConversionsFloor) {
  const IntegerOutCase cases[] = {
      {"1.5", 1, false, 1500000, false},
      {"-1.5", -2, false, -1500000, false},
      {"0.0000015", 0, false, 1, false},
      {"-0.0000015", -1, false, -2, false},
      {"100", 100, false, 100000000, false},  // stored as 1E+2
      {"9223372036854775807", INT64_MAX, false, 0, true},
      {"-9223372036854775808", INT64_MIN, false, 0, true},
      {"9223372036854775808", 0, true, 0, true},
      {"9223372036854.775807", 9223372036854, false, INT64_MAX, false},
      {"9223372036854.775808", 9223372036854, false, 0, true},
      {"1E+30", 0, true, 0, true},
      {"Infinity", 0, true, 0, true},
      {"-Infinity", 0, true, 0, true},
      {"NaN", 0, true, 0, true},
  };
  for (const IntegerOutCase& c : cases) {
    SCOPED_TRACE(c.value);
    CL_Decimal d = D(c.value);
    // As in ParseFlags, each error flag starts opposite to its expectation.
    bool error = !c.int64Error;
    EXPECT_EQ(d.ToInt64(&error), c.toInt64);
    EXPECT_EQ(error, c.int64Error);
    error = !c.scaledError;
    EXPECT_EQ(d.ToScaledInt64(&error), c.scaled);
    EXPECT_EQ(error, c.scaledError);
    // Casts to 64-bit integer types take the scaled road, and ToInt64 accepts a null flag pointer.
    EXPECT_EQ(static_cast<int64_t>(d), c.scaled);
    EXPECT_EQ(static_cast<long long>(d), c.scaled);
    EXPECT_EQ(d.ToInt64(nullptr), c.toInt64);
  }
}

TEST_F(DecimalTest, IntConversionFloorsWithinThirtyTwoBits) {
  // The int cast floors, so −2.1 gives −3. Values outside 32 bits and NaN give 0.
  EXPECT_EQ(static_cast<int>(D("2.9")), 2);
  EXPECT_EQ(static_cast<int>(D("-2.1")), -3);
  EXPECT_EQ(static_cast<int>(D("-2147483648")), INT_MIN);
  EXPECT_EQ(static_cast<int>(D("3000000000")), 0);  // outside the range
  EXPECT_EQ(static_cast<int>(D("NaN")), 0);
}

TEST_F(DecimalTest, BoolIsNonZero) {
  // Only a zero of either sign is false. NaN and Infinity, the result of 1/0, are both true.
  EXPECT_FALSE(static_cast<bool>(CL_Decimal()));
  EXPECT_TRUE(!CL_Decimal());
  EXPECT_FALSE(static_cast<bool>(D("-0.000")));
  EXPECT_TRUE(static_cast<bool>(D("0.000001")));
  EXPECT_TRUE(static_cast<bool>(D("NaN")));
  EXPECT_TRUE(static_cast<bool>(CL_Decimal(1) / CL_Decimal(0)));
}

// ---- Doubles ------------------------------------------------------------

TEST_F(DecimalTest, DoublesGoThroughTheirSixDecimalText) {
  // A double first becomes text with six decimals, so 1.23456789 rounds to 1.234568, 0.0000004 to
  // 0, and −0.0 to "0". 1e37 keeps the double's exact 37-digit integer, while 1e39 has 40 digits
  // and is rejected as 0.
  EXPECT_EQ(Text(CL_Decimal(0.1)), "0.1");
  EXPECT_EQ(Text(CL_Decimal(1.23456789)), "1.234568");
  EXPECT_EQ(Text(CL_Decimal(-2.5)), "-2.5");
  EXPECT_EQ(Text(CL_Decimal(0.0000004)), "0");
  EXPECT_EQ(Text(CL_Decimal(-0.0)), "0");
  EXPECT_EQ(Text(CL_Decimal(HUGE_VAL)), "Infinity");
  // Trailing zeros of the text are not significant digits: a double of up to
  // 38 integer digits is taken whole.
  EXPECT_EQ(Text(CL_Decimal(1e37)), "9999999999999999538762658202121142272");
  EXPECT_EQ(Text(CL_Decimal(1e39)), "0");  // 40 digits

  // The constructor rejects a text beyond 38 digits; assignment rounds it.
  EXPECT_EQ(Text(CL_Decimal(1e40)), "0");
  CL_Decimal assigned;
  assigned = 1e40;
  EXPECT_EQ(assigned, D("1.0000000000000000303786028427003666891E+40"));

  CL_Decimal sum = D("1");
  // Compound operators with doubles use the same six-decimal text, so 0.1 adds exactly one tenth.
  sum += 0.1;
  EXPECT_EQ(Text(sum), "1.1");
  sum -= 0.05;
  EXPECT_EQ(Text(sum), "1.05");
  sum *= 2.0;
  EXPECT_EQ(Text(sum), "2.1");
  sum /= 0.5;
  EXPECT_EQ(Text(sum), "4.2");
  sum %= 4.0;
  EXPECT_EQ(Text(sum), "0.2");
  // %= takes the constructor's road, so 1e40 is 0 there: x % 0 is NaN.
  sum %= 1e40;
  EXPECT_EQ(Text(sum), "NaN");
}

TEST_F(DecimalTest, DoublesBeyondTheTextBufferGiveZero) {
  // These doubles are too large for the text conversion. Each constructor, assignment and
  // FromDouble gives 0 with both flags set, while += leaves the value unchanged at 5.
  for (double huge : {1e248, -1e300, 1.7976931348623157e308}) {
    SCOPED_TRACE(huge);
    bool invalid = false;
    bool overflow = false;
    CL_Decimal d = CL_Decimal::FromDouble(huge, &invalid, &overflow);
    EXPECT_TRUE(invalid);
    EXPECT_TRUE(overflow);
    EXPECT_EQ(Text(d), "0");
    EXPECT_EQ(Text(CL_Decimal(huge)), "0");
    CL_Decimal assigned(5);
    assigned = huge;
    EXPECT_EQ(Text(assigned), "0");
    CL_Decimal sum(5);
    sum += huge;
    EXPECT_EQ(Text(sum), "5");
  }
  bool invalid = true;
  bool overflow = true;
  // 1e200 still converts to text, but its digits exceed 38, so the flags are set as well.
  EXPECT_EQ(Text(CL_Decimal::FromDouble(1e200, &invalid, &overflow)), "0");
  EXPECT_TRUE(invalid);  // fits the buffer but not 38 digits
  EXPECT_TRUE(overflow);
  // The same flag variables are cleared again by a conversion that succeeds.
  EXPECT_EQ(Text(CL_Decimal::FromDouble(2.75, &invalid, &overflow)), "2.75");
  EXPECT_FALSE(invalid);
  EXPECT_FALSE(overflow);
}

TEST_F(DecimalTest, ToDoubleReadsTheText) {
  // Conversion to double reads the decimal's text back, so these values must equal the double
  // literals of the same spelling.
  EXPECT_EQ(static_cast<double>(D("0.1")), 0.1);
  EXPECT_EQ(static_cast<double>(D("-1234.5678")), -1234.5678);
  EXPECT_EQ(static_cast<double>(D("1E+300")), 1e300);
  EXPECT_EQ(static_cast<double>(D("-Infinity")), -HUGE_VAL);
  EXPECT_TRUE(std::isnan(static_cast<double>(D("NaN"))));
}

TEST_F(DecimalTest, DoubleConversionsIgnoreTheThreadLocale) {
  locale_t comma = locale_t(0);
  // The first decimal-comma locale this system provides is used, and the test is skipped when none
  // is installed.
  for (const char* name : {"it_IT.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "it_IT", "de_DE"}) {
    comma = newlocale(LC_ALL_MASK, name, locale_t(0));
    if (comma) break;
  }
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma is installed";
  // uselocale changes only this thread's locale. The previous one is restored and the new one
  // freed before returning.
  locale_t previous = uselocale(comma);
  // Both directions must keep using a dot although the thread's locale writes a comma.
  EXPECT_EQ(Text(CL_Decimal(2.5)), "2.5");
  EXPECT_EQ(static_cast<double>(D("2.5")), 2.5);
  uselocale(previous);
  freelocale(comma);
}

// ---- Formatting ---------------------------------------------------------

struct FormatCase {
  std::string value;
  int precision;
  std::string text;
};

// With a precision, digits past it are cut toward minus infinity: 1.239 → 1.23, −1.231 → −1.24,
// −0.5 at 0 → −1. Short values are padded with zeros. Infinity and NaN ignore the precision. A
// fixed text longer than 1024 characters switches to scientific form, while 1E+1000 is 1001
// characters and stays fixed. Negative zero is written "0".
TEST_F(DecimalTest, ToStringPlain) {
  const FormatCase cases[] = {
      {"1.50", -1, "1.5"},
      {"100", -1, "100"},
      {"1E-6", -1, "0.000001"},
      {"1E+20", -1, "100000000000000000000"},
      {"-0.125", -1, "-0.125"},
      {"0", -1, "0"},
      {"-0", -1, "0"},
      {"0.00", 2, "0.00"},
      {"1234567.8", 2, "1234567.80"},
      {"1.5", 5, "1.50000"},
      {"1.239", 2, "1.23"},
      {"-1.231", 2, "-1.24"},
      {"2.9", 0, "2"},
      {"-2.1", 0, "-3"},
      {"0.5", 0, "0"},
      {"-0.5", 0, "-1"},
      {"0.001", 2, "0.00"},
      {"-0.001", 2, "-0.01"},
      {"999.999", 1, "999.9"},
      {"-999.991", 2, "-1000.00"},
      {"1E+30", 10, "1000000000000000000000000000000.0000000000"},
      {"12345678901234567890123456789012345678", -1,
       "12345678901234567890123456789012345678"},
      {"0.12345678901234567890123456789012345678", 3, "0.123"},
      {"Infinity", 2, "Infinity"},
      {"-Infinity", -1, "-Infinity"},
      {"NaN", 0, "NaN"},
      // Fixed-point texts past the parser's 1024 characters: scientific.
      {"1E+999999999", -1, "1E+999999999"},
      {"-1.5E-2000", -1, "-1.5E-2000"},
      {"1.5", 2000000000, "1.5"},
      {"1E+1000", -1, "1" + std::string(1000, '0')},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.value + " " + std::to_string(c.precision));
    CL_Decimal d = D(c.value.c_str());
    EXPECT_EQ(d.ToString(c.precision, false), c.text);
    // ToRawString returns a malloc'd C string with the same text, which the caller frees with
    // std::free.
    char* raw = d.ToRawString(c.precision, false);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(std::string(raw), c.text);
    std::free(raw);
  }
}

// libmpdec's own fixed-point formatter, rounding towards minus infinity, as
// an independent reference for the text of finite values.
std::string ReferenceText(const CL_Decimal& d, int precision) {
  // A copy of the shared context with floor rounding, matching the cut toward minus infinity that
  // ToString applies.
  mpd_context_t floor = *CL_Decimal::GetContext();
  floor.round = MPD_ROUND_FLOOR;
  uint32_t status = 0;
  // A plain "f" keeps every digit, matching precision −1 only because the number is reduced first.
  std::string format = precision >= 0 ? "." + std::to_string(precision) + "f" : "f";
  mpd_t* reduced = mpd_qnew();
  // Reducing strips trailing zeros, so "1E+5" and "100000" format alike and no trailing zeros are
  // printed.
  mpd_qreduce(reduced, d.GetRaw(), &floor, &status);
  char* text = mpd_qformat(reduced, format.c_str(), &floor, &status);
  // A null from mpd_qformat shows up as "<failed>", so the comparison fails instead of crashing.
  std::string result = text ? text : "<failed>";
  mpd_free(text);
  mpd_del(reduced);
  return result;
}

TEST_F(DecimalTest, ToStringAgreesWithLibmpdecFormatting) {
  const char* values[] = {"1",       "-1",        "0.5",          "-0.5",    "123.456",
                          "-123.456", "0.0001234", "-0.0001234",   "1E+5",    "9.99999",
                          "-9.99999", "1.1E-20",   "-7.77777E+12", "1234567", "0.000999"};
  for (const char* value : values) {
    CL_Decimal d = D(value);
    // Precisions from −1 through 8 cover padding, cutting and the all-digits form for each value.
    for (int precision = -1; precision <= 8; ++precision) {
      SCOPED_TRACE(std::string(value) + " " + std::to_string(precision));
      EXPECT_EQ(d.ToString(precision, false), ReferenceText(d, precision));
    }
  }
}

TEST_F(DecimalTest, ToStringMonetaryUsesTheLocaleSeparators) {
  CL_LocaleInfo info;
  // The separators come from the locale, so the expected texts are assembled from whatever this
  // system uses.
  CL_GetLocaleInfo(&info, "");
  const std::string dot = info.fDecimalSep;
  const std::string group = info.fThousandSep;
  const struct {
    const char* value;
    int precision;
    std::string text;
  } cases[] = {
      {"1234567.8", -1, "1" + group + "234" + group + "567" + dot + "80"},
      {"1234567.8", 0, "1" + group + "234" + group + "567"},
      {"-1234.5", -1, "-1" + group + "234" + dot + "50"},
      {"999", -1, "999" + dot + "00"},
      {"1000", 1, "1" + group + "000" + dot + "0"},
      {"123456", 3, "123" + group + "456" + dot + "000"},
      {"123.456", -1, "123" + dot + "45"},
      {"-123.456", -1, "-123" + dot + "46"},
      {"0.5", -1, "0" + dot + "50"},
      {"Infinity", -1, "Infinity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " " + std::to_string(c.precision));
    EXPECT_EQ(D(c.value).ToString(c.precision, true), c.text);
  }
}

TEST_F(DecimalTest, MonetaryFormattingFromManyThreadsAtOnce) {
  // The single-threaded text is the reference that each thread's last result must equal.
  const std::string expected = D("1234.5").ToString(-1, true);
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (int i = 0; i < 8; ++i) {
    // Each thread writes only its own slot of results, so the threads share no written data
    // besides the formatter's own state.
    threads.emplace_back([i, &results] {
      CL_Decimal d = D("1234.5");
      for (int k = 0; k < 200; ++k) {
        d += 0;
        results[i] = d.ToString(-1, true);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& r : results) EXPECT_EQ(r, expected);
}

// ---- Arithmetic -----------------------------------------------------------

TEST_F(DecimalTest, DivisionRoundsToThirtyEightDigitsHalfUp) {
  // A quotient keeps 38 significant digits, with a tie rounded away from zero: 2/3 ends in 7 and
  // −2/3 ends in −7.
  EXPECT_EQ(Text(CL_Decimal(1) / CL_Decimal(3)), "0.33333333333333333333333333333333333333");
  EXPECT_EQ(Text(CL_Decimal(2) / CL_Decimal(3)), "0.66666666666666666666666666666666666667");
  EXPECT_EQ(Text(CL_Decimal(-2) / CL_Decimal(3)), "-0.66666666666666666666666666666666666667");
  CL_Decimal d(2);
  d /= 3;
  EXPECT_EQ(Text(d), "0.66666666666666666666666666666666666667");
  d *= 3;
  // 0.666…67 × 3 is 2.000…001, 39 digits, which rounds back to 2.
  EXPECT_EQ(Text(d), "2");  // 2.00000000000000000000000000000000000001 rounded
  // 1/3 × 3 gives 38 nines exactly, so no rounding brings it back to 1.
  EXPECT_EQ(Text(CL_Decimal(1) / 3 * 3), "0.99999999999999999999999999999999999999");
}

// Division has a road of its own for operands of up to 19 digits: its
// quotients are libmpdec's, value and exponent alike, whatever the operands.
TEST_F(DecimalTest, DivisionGivesLibmpdecsQuotientExactly) {
  // A fixed seed makes every one of the 200000 random operand pairs the same on each run.
  std::mt19937_64 random(20240611);
  auto coefficient = [&](int digits) {
    // The first digit is never 0, so a coefficient has exactly the number of digits asked for.
    std::string text(1, char('1' + random() % 9));
    for (int i = 1; i < digits; ++i) text += char('0' + random() % 10);
    return text;
  };
  // Coefficients that make exact quotients, ties and carries likely.
  const std::vector<std::string> special = {
      "1",  "2", "4", "5", "8", "25", "125", "3", "7", "9999999999999999999",
      "1000000000000000000", "9223372036854775808", "5000000000000000000", "3125",
      "99999999999999999999", "123456789012345678901234567890"};
  auto operand = [&](int i) {
    // Every third operand comes from special, and the rest have 1 to 19 random digits; a sign and
    // an exponent from −30 to 30 are then added.
    std::string text = i % 3 == 0 ? special[random() % special.size()]
                                   : coefficient(1 + int(random() % 19));
    if (random() % 2) text = "-" + text;
    const int exp = int(random() % 61) - 30;
    return D((text + "E" + std::to_string(exp)).c_str());
  };
  const mpd_context_t* context = CL_Decimal::GetContext();
  for (int i = 0; i < 200000; ++i) {
    const CL_Decimal a = operand(i);
    // Passing i / 2 only changes which operands come from special; the random draws still differ.
    const CL_Decimal b = operand(i / 2);
    CL_Decimal expected;
    uint32_t status = 0;
    // The expected quotient comes straight from libmpdec under the same shared context.
    mpd_qdiv(expected.GetRaw(), a.GetRaw(), b.GetRaw(), context, &status);
    const CL_Decimal quotient = a / b;
    // Same also compares exponents, so a value that matches but has a different exponent fails.
    // ASSERT stops at the first pair that does.
    ASSERT_TRUE(Same(quotient, expected))
        << Text(a) << " / " << Text(b) << ": " << Text(quotient) << " e"
        << quotient.GetRaw()->exp << " against " << Text(expected) << " e"
        << expected.GetRaw()->exp;
    CL_Decimal inPlace = a;
    inPlace /= b;
    ASSERT_TRUE(Same(inPlace, expected)) << Text(a) << " / " << Text(b);
  }
  // Zero, the specials and exponents near the limits take libmpdec's road.
  for (const char* dividend : {"0", "-0", "Infinity", "NaN", "1E+999999999999999999",
                               "1E-999999999999999999", "7"}) {
    for (const char* divisor : {"3", "0", "-Infinity", "1E-999999999999999999", "7"}) {
      CL_Decimal expected;
      uint32_t status = 0;
      mpd_qdiv(expected.GetRaw(), D(dividend).GetRaw(), D(divisor).GetRaw(), context, &status);
      EXPECT_TRUE(Same(D(dividend) / D(divisor), expected)) << dividend << " / " << divisor;
    }
  }
  CL_Decimal self = D("12345.6789");
  // Dividing an object by itself must read the divisor before the result overwrites it.
  self /= self;
  EXPECT_EQ(Text(self), "1");
}

TEST_F(DecimalTest, ArithmeticNeverFails) {
  // Division by zero gives a signed infinity and 0/0 gives NaN, so none of these throw or report
  // errors.
  EXPECT_EQ(Text(CL_Decimal(1) / CL_Decimal(0)), "Infinity");
  EXPECT_EQ(Text(CL_Decimal(-1) / CL_Decimal(0)), "-Infinity");
  EXPECT_EQ(Text(CL_Decimal(0) / CL_Decimal(0)), "NaN");
  EXPECT_EQ(Text(CL_Decimal(1) % CL_Decimal(0)), "NaN");
  CL_Decimal d(5);
  d /= 0;
  EXPECT_EQ(Text(d), "Infinity");
  // Converting Infinity to an integer reports the error and returns 0.
  bool error = false;
  EXPECT_EQ(d.ToInt64(&error), 0);
  EXPECT_TRUE(error);
  const CL_Decimal& infinity = d;
  // infinity refers to d itself, so this also computes Infinity − Infinity, which is NaN, through
  // an alias.
  d -= infinity;  // Infinity - Infinity
  EXPECT_EQ(Text(d), "NaN");
  d += 1;
  EXPECT_EQ(Text(d), "NaN");
  // A result beyond the exponent limits becomes Infinity.
  EXPECT_EQ(Text(D("1E+999999999999999999") * CL_Decimal(10)), "Infinity");
}

TEST_F(DecimalTest, OperatorsAndIntegerOperands) {
  CL_Decimal d = D("10.5");
  // int and unsigned operands are whole numbers here, unlike int64_t ones, which count millionths.
  d += 2;
  EXPECT_EQ(Text(d), "12.5");
  d -= 3u;
  EXPECT_EQ(Text(d), "9.5");
  d *= -2;
  EXPECT_EQ(Text(d), "-19");
  d /= 4u;
  EXPECT_EQ(Text(d), "-4.75");
  // The remainder takes the sign of the dividend: −4.75 % 2 is −0.75, and 7 % −2 is 1.
  d %= 2;
  EXPECT_EQ(Text(d), "-0.75");  // sign of the dividend
  EXPECT_EQ(Text(D("7") % D("-2")), "1");
  d %= 1u;
  EXPECT_EQ(Text(d), "-0.75");

  CL_Decimal a = D("1.5");
  // Postfix forms return the old value and prefix forms the new one, each stepping by 1.
  EXPECT_EQ(Text(a++), "1.5");
  EXPECT_EQ(Text(a), "2.5");
  EXPECT_EQ(Text(++a), "3.5");
  EXPECT_EQ(Text(a--), "3.5");
  EXPECT_EQ(Text(--a), "1.5");
  EXPECT_EQ(Text(-a), "-1.5");
  EXPECT_EQ(Text(-CL_Decimal()), "0");
  EXPECT_EQ(Text(D("-3.25").Abs()), "3.25");
  EXPECT_EQ(Text(a + a - D("0.5")), "2.5");

  // An object may be its own operand.
  CL_Decimal s = D("1.5");
  // Through an alias, the right operand is the object itself: 1.5 + 1.5 = 3, then 3 × 3 = 9, then
  // 9 / 9 = 1.
  const CL_Decimal& self = s;
  s += self;
  EXPECT_EQ(Text(s), "3");
  s *= self;
  EXPECT_EQ(Text(s), "9");
  s /= self;
  EXPECT_EQ(Text(s), "1");
}

TEST_F(DecimalTest, CompareIsNumeric) {
  const struct {
    const char* a;
    const char* b;
    // Compare gives −1, 0 or 1, and INT_MAX when either side is NaN. That value makes != true and
    // every other comparison false.
    int result;
  } cases[] = {
      {"1.5", "1.50", 0},      {"-1", "1", -1},         {"2", "1.999999", 1},
      {"0", "-0", 0},          {"1E+2", "100", 0},      {"-Infinity", "-1E+30", -1},
      {"Infinity", "1E+30", 1}, {"NaN", "1", INT_MAX}, {"1", "NaN", INT_MAX},
      {"NaN", "NaN", INT_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    CL_Decimal a = D(c.a);
    CL_Decimal b = D(c.b);
    EXPECT_EQ(a.Compare(b), c.result);
    EXPECT_EQ(a == b, c.result == 0);
    EXPECT_EQ(a != b, c.result != 0);
    EXPECT_EQ(a < b, c.result == -1);
    EXPECT_EQ(a <= b, c.result == -1 || c.result == 0);
    EXPECT_EQ(a > b, c.result == 1);
    EXPECT_EQ(a >= b, c.result == 1 || c.result == 0);
  }
}

TEST_F(DecimalTest, FractionalKeepsTheSign) {
  const struct {
    // Fractional keeps the sign of its input. 1E+50 has no fraction, and the 38-digit value keeps
    // all three of its decimals.
    const char* value;
    const char* fraction;
  } cases[] = {
      {"3", "0"},           {"-2.75", "-0.75"}, {"2.75", "0.75"},      {"0.5", "0.5"},
      {"-0.5", "-0.5"},     {"1E+50", "0"},     {"-1E+50", "0"},
      {"12345678901234567890123456789012345.678", "0.678"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Text(D(c.value).Fractional()), c.fraction);
  }
}

TEST_F(DecimalTest, Pow) {
  const struct {
    const char* base;
    const char* exponent;
    // Results are rounded to 38 digits. A negative base with a fractional exponent gives NaN, and
    // 0 to a negative power gives Infinity.
    const char* result;
  } cases[] = {
      {"2", "10", "1024"},
      {"1.1", "2", "1.21"},
      {"2", "-1", "0.5"},
      {"2", "0.5", "1.4142135623730950488016887242096980786"},
      {"10", "-3", "0.001"},
      {"-2", "3", "-8"},
      {"-8", "0.5", "NaN"},
      {"0", "-1", "Infinity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " ** " + c.exponent);
    EXPECT_EQ(Text(D(c.base).Pow(D(c.exponent))), c.result);
  }
}

// ---- Rounding -------------------------------------------------------------

struct DigitRoundCase {
  // Negative digit counts round to tens, hundreds and so on: 1250 at −2 gives 1300, 1200 and 1300.
  const char* value;
  int digits;
  const char* round;
  const char* floor;
  const char* ceil;
};

TEST_F(DecimalTest, RoundingByDigits) {
  // Round sends ties away from zero, while Floor and Ceil go toward minus and plus infinity. A
  // value with no more decimals than asked comes back as it is, even 37 integer digits. At INT_MIN
  // digits, Ceil of 5 is 10^2147483648.
  const DigitRoundCase cases[] = {
      {"1.275", 2, "1.28", "1.27", "1.28"},
      {"-1.275", 2, "-1.28", "-1.28", "-1.27"},
      {"1.274", 2, "1.27", "1.27", "1.28"},
      {"2.5", 0, "3", "2", "3"},
      {"-2.5", 0, "-3", "-3", "-2"},
      {"1250", -2, "1300", "1200", "1300"},
      {"-1250", -2, "-1300", "-1300", "-1200"},
      {"1249", -2, "1200", "1200", "1300"},
      {"0.004", 2, "0", "0", "0.01"},
      {"-0.004", 2, "0", "-0.01", "0"},
      {"1.5", 2, "1.5", "1.5", "1.5"},
      {"7", 0, "7", "7", "7"},
      // No more decimals than asked: the value as it is, even where padding
      // it would exceed 38 digits.
      {"1E+30", 10, "1000000000000000000000000000000", "1000000000000000000000000000000",
       "1000000000000000000000000000000"},
      {"1234567890123456789012345678901234567.5", 2, "1234567890123456789012345678901234567.5",
       "1234567890123456789012345678901234567.5", "1234567890123456789012345678901234567.5"},
      {"1234567890123456789012345678901234567.5", 0, "1234567890123456789012345678901234568",
       "1234567890123456789012345678901234567", "1234567890123456789012345678901234568"},
      {"5", INT_MAX, "5", "5", "5"},
      {"5", INT_MIN, "0", "0", "1E+2147483648"},
      {"Infinity", 2, "Infinity", "Infinity", "Infinity"},
      {"NaN", 2, "NaN", "NaN", "NaN"},
  };
  for (const DigitRoundCase& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " to " + std::to_string(c.digits));
    CL_Decimal d = D(c.value);
    CL_Decimal before = d;
    // Equal compares numerically, so a result that is a zero of either sign, or has a different
    // exponent, still matches.
    EXPECT_TRUE(Equal(d.Round(c.digits), D(c.round)));
    EXPECT_TRUE(Equal(d.Floor(c.digits), D(c.floor)));
    EXPECT_TRUE(Equal(d.Ceil(c.digits), D(c.ceil)));
    // Round, Floor and Ceil return new values and leave d exactly as it was, exponent included.
    EXPECT_TRUE(Same(d, before));  // unchanged
  }
}

TEST_F(DecimalTest, RoundingToAStep) {
  const struct {
    const char* value;
    const char* step;
    const char* round;
    const char* floor;
    const char* ceil;
  } cases[] = {
      {"1.275", "0.05", "1.3", "1.25", "1.3"},
      {"1.299", "0.05", "1.3", "1.25", "1.3"},
      {"-1.299", "0.05", "-1.3", "-1.3", "-1.25"},
      {"-1.275", "0.05", "-1.3", "-1.3", "-1.25"},
      {"1.201", "0.05", "1.2", "1.2", "1.25"},
      {"10.125", "0.25", "10.25", "10", "10.25"},
      {"12", "5", "10", "10", "15"},
      {"12.5", "5", "15", "10", "15"},
      {"1.239", "0.01", "1.24", "1.23", "1.24"},
      {"1.25", "0.050", "1.25", "1.25", "1.25"},
      {"-7", "2", "-8", "-8", "-6"},
      {"1E+50", "0.05", "1E+50", "1E+50", "1E+50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " step " + c.step);
    CL_Decimal d = D(c.value);
    CL_Decimal step = D(c.step);
    EXPECT_EQ(Text(d.Round(step)), Text(D(c.round)));
    EXPECT_EQ(Text(d.Floor(step)), Text(D(c.floor)));
    EXPECT_EQ(Text(d.Ceil(step)), Text(D(c.ceil)));
  }
  // A zero step or a NaN step gives NaN.
  EXPECT_EQ(Text(D("1.3").Round(CL_Decimal())), "NaN");
  EXPECT_EQ(Text(D("1.3").Floor(D("NaN"))), "NaN");
}

TEST_F(DecimalTest, MultiplyAndDivideWithRounding) {
  const CL_Decimal step = D("0.05");
  const struct {
    CL_Decimal::RoundType type;
    const char* mulStep;
    const char* mulDigits;
    const char* divStep;
    const char* divDigits;
    const char* negDivDigits;
  } cases[] = {
      {CL_Decimal::NONE, "1.275", "1.275", "3.3333333333333333333333333333333333333",
       "3.3333333333333333333333333333333333333", "-3.3333333333333333333333333333333333333"},
      {CL_Decimal::ROUND, "1.3", "1.28", "3.35", "3.33", "-3.33"},
      {CL_Decimal::FLOOR, "1.25", "1.27", "3.3", "3.33", "-3.34"},
      {CL_Decimal::CEIL, "1.3", "1.28", "3.35", "3.34", "-3.33"},
      {CL_Decimal::RoundType(7), "1.275", "1.275", "3.3333333333333333333333333333333333333",
       "3.3333333333333333333333333333333333333", "-3.3333333333333333333333333333333333333"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type));
    EXPECT_EQ(Text(D("0.425").Multiply(D("3"), step, c.type)), c.mulStep);
    EXPECT_EQ(Text(D("0.425").Multiply(D("3"), 2, c.type)), c.mulDigits);
    EXPECT_EQ(Text(D("10").Divide(D("3"), step, c.type)), c.divStep);
    EXPECT_EQ(Text(D("10").Divide(D("3"), 2, c.type)), c.divDigits);
    EXPECT_EQ(Text(D("-10").Divide(D("3"), 2, c.type)), c.negDivDigits);
    EXPECT_EQ(Text(D("10").Divide(CL_Decimal(), 2, c.type)), "Infinity");
  }
}

// ---- Storage --------------------------------------------------------------

TEST_F(DecimalTest, CopyAndMoveKeepTheValue) {
  // More than 200 digits, so this value needs a bigger buffer than a short one like −12.5 does.
  const std::string bigText = "1" + std::string(199, '3') + ".25";  // beyond the inline words
  for (const std::string& text : {std::string("-12.5"), bigText}) {
    SCOPED_TRACE(text.size());
    // Each BigNumber result is handed to a CL_Decimal, which takes ownership of it.
    const CL_Decimal original(BigNumber(text));
    CL_Decimal source(BigNumber(text));
    ASSERT_TRUE(Same(source, original));
    const std::string expected = Text(source);

    CL_Decimal copy(source);
    EXPECT_EQ(Text(copy), expected);
    // Changing the copy must leave source untouched.
    copy += 1;  // the copy is independent
    EXPECT_EQ(Text(source), expected);

    CL_Decimal assigned(7);
    assigned = source;
    EXPECT_EQ(Text(assigned), expected);
    const CL_Decimal& self = assigned;
    // Assigning an object to itself must keep its value.
    assigned = self;  // self-assignment
    EXPECT_EQ(Text(assigned), expected);

    EXPECT_TRUE(Same(assigned, original));
    CL_Decimal moved(std::move(assigned));
    EXPECT_TRUE(Same(moved, original));
    // A moved-from decimal holds 0 and can be assigned again.
    EXPECT_EQ(Text(assigned), "0");  // a moved-from decimal holds 0
    assigned = 3;                    // and can be reused
    EXPECT_EQ(Text(assigned), "3");

    // Move-assigning over a large value, and then copy-assigning a small one, exercise both
    // directions of the buffer change.
    CL_Decimal target(BigNumber(bigText));
    target = std::move(moved);
    EXPECT_TRUE(Same(target, original));
    EXPECT_EQ(Text(moved), "0");

    // Going back to a small value after a large one.
    target = CL_Decimal(2);
    EXPECT_EQ(Text(target), "2");
    target += D("0.5");
    EXPECT_EQ(Text(target), "2.5");

    std::vector<CL_Decimal> many;
    // Fifty copies in a growing vector, which copies or moves elements as it reallocates, must all
    // still equal the original.
    for (int i = 0; i < 50; ++i) many.push_back(source);
    for (const CL_Decimal& d : many) EXPECT_TRUE(Same(d, original));
  }
}

TEST_F(DecimalTest, TakesOwnershipOfLibmpdecNumbers) {
  CL_Decimal d(BigNumber("2.5"));
  EXPECT_EQ(Text(d), "2.5");
  // Assigning an mpd_t pointer also takes ownership, and a null pointer gives 0.
  d = BigNumber("-4");
  EXPECT_EQ(Text(d), "-4");
  d = static_cast<mpd_t*>(nullptr);
  EXPECT_EQ(Text(d), "0");
  EXPECT_EQ(Text(CL_Decimal(static_cast<mpd_t*>(nullptr))), "0");
}

// Counts libmpdec's heap allocations while installed.
int sAllocations = 0;
// The real allocators are saved so the counting wrappers can forward to them and the test can put
// them back.
void* (*sRealMalloc)(size_t) = nullptr;
void* (*sRealCalloc)(size_t, size_t) = nullptr;
void* (*sRealRealloc)(void*, size_t) = nullptr;
void* CountingMalloc(size_t n) {
  ++sAllocations;
  return sRealMalloc(n);
}
void* CountingCalloc(size_t n, size_t size) {
  ++sAllocations;
  return sRealCalloc(n, size);
}
void* CountingRealloc(void* p, size_t n) {
  ++sAllocations;
  return sRealRealloc(p, n);
}

TEST_F(DecimalTest, OrdinaryArithmeticStaysOffTheHeap) {
  CL_Decimal a = D("12345678901234567890.123456789012345678");
  CL_Decimal b = D("-0.98765432109876543210987654321098765432");
  // The hooks go in after the operands are parsed, so only the operations below are counted.
  sRealMalloc = mpd_mallocfunc;
  sRealCalloc = mpd_callocfunc;
  sRealRealloc = mpd_reallocfunc;
  mpd_mallocfunc = CountingMalloc;
  mpd_callocfunc = CountingCalloc;
  mpd_reallocfunc = CountingRealloc;
  sAllocations = 0;
  CL_Decimal r = a + b;
  r = a * b;
  r = a / b;
  r = a % b;
  r += b;
  r *= a;
  r /= 7;
  r = r.Round(2);
  r = r.Floor(D("0.05"));
  r = CL_Decimal::FromString("-98765.4321", nullptr, nullptr);
  CL_Decimal copy(r);
  CL_Decimal moved(std::move(copy));
  (void)a.ToString(-1, false);
  (void)a.ToScaledInt64(nullptr);
  (void)a.Compare(b);
  const int allocations = sAllocations;
  // The real allocators are restored before the expectation, so a failure does not leave the
  // counters installed.
  mpd_mallocfunc = sRealMalloc;
  mpd_callocfunc = sRealCalloc;
  mpd_reallocfunc = sRealRealloc;
  // Every step above, including 38-digit operands, parsing, copy and move, must run without one
  // libmpdec allocation.
  EXPECT_EQ(allocations, 0);
}

// ---- Life cycle -----------------------------------------------------------

TEST_F(DecimalTest, UsableAfterCleanupAndInitAgain) {
  // A second Init has no effect. After Cleanup, conversions to and from double still work, and
  // Init can run again.
  CL_Decimal::Init();  // already done by CL_Init: no effect
  CL_Decimal::Cleanup();
  EXPECT_EQ(Text(CL_Decimal(0.25)), "0.25");
  EXPECT_EQ(static_cast<double>(D("0.25")), 0.25);
  CL_Decimal::Init();
  EXPECT_EQ(Text(CL_Decimal(0.75)), "0.75");
}

}  // namespace

// CLU_Entry::Convert: what each type becomes as every other type.
//
// The rules are total: every pair of types gives a value. Lists answer
// with their first element and tables with the key named after the target
// type ("integer", "text", ...), both read as a converted copy; blobs hand
// over their first 8 bytes, their text or their binary form.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nupr/values/entry.h"
#include "value_util.h"

// Builds the "C" locale on the first call only and gives every caller that same handle. The number
// formatting and parsing below use it, so the decimal point is always '.' whatever the process
// locale is.
locale_t CLU_CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return locale;
}

// Accepts an optional '-' and then one or more digits. A leading zero is allowed only when it is
// the whole magnitude, and the value must fit int64_t. For example, "-9223372036854775808" passes
// because the negative limit is 2^63, while "9223372036854775808" fails. "-0" passes; "", "-",
// "00" and "+5" fail.
bool CLU_IsIntegerText(std::string_view text) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  // An empty text or a lone "-" has no digits.
  if (i >= text.size()) return false;
  if (text[i] == '0' && i + 1 < text.size()) return false;
  // Magnitude limit: 2^63 - 1, or 2^63 for a negative number.
  const uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    const uint64_t digit = uint64_t(c - '0');
    // Tests value * 10 + digit <= limit without overflowing. With limit 2^63 - 1 and value
    // 922337203685477580, (limit - 8) / 10 is 922337203685477579, so a last digit 8 is rejected.
    // For digit 7 the bound is 922337203685477580, so 7 is accepted.
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// Clamps out-of-range doubles instead of casting them. NaN gives 0, 2^63 and above give INT64_MAX,
// and anything below -2^63 gives INT64_MIN. Anything else is truncated toward zero, so -2.9 gives
// -2. Both bounds are exact doubles, so every value that reaches the cast fits.
int64_t CLU_TruncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return INT64_MAX;
  if (value < -9223372036854775808.0) return INT64_MIN;
  return int64_t(value);
}

// Holds one static conversion per target type. CLU_Entry::Convert picks one by the target and
// replaces the entry with its result. List and table sources come back into Convert through Inner,
// which converts a copy.
class CLU_Converter {
 public:
  // The number of milliseconds in a day. Day and TimeOfDay use it to split a millisecond count.
  static constexpr int64_t MSECS_PER_DAY = 86400000;

  static std::string ToText(const CLU_Entry& e);
  // False when a text is not a number (*value is then 0).
  static bool ToInteger(const CLU_Entry& e, int64_t* value);
  static bool ToFloat(const CLU_Entry& e, double* value);
  static CL_Decimal ToDecimal(const CLU_Entry& e);
  static bool ToBool(const CLU_Entry& e);
  static CL_Date ToDate(const CLU_Entry& e);
  static CL_Time ToTime(const CLU_Entry& e);
  static CL_TimeStamp ToTimeStamp(const CLU_Entry& e);
  static CL_Blob ToBlob(const CLU_Entry& e);
  static CLU_List ToList(const CLU_Entry& e);
  static CLU_Table ToTable(const CLU_Entry& e);

 private:
  // For a list or table source: element 0, or the value of the key named
  // after `target`, converted to `target` (on a copy) and read through
  // `member`; `fallback` when there is no such element, or the key is
  // absent or null.
  template <typename T>
  static T Inner(const CLU_Entry& e, CLU_Type target, T CLU_Entry::*member, T fallback);
  static const char* TypeKey(CLU_Type type);
  // The number an integer, date, time or timestamp holds (milliseconds for
  // the last three), a float's truncated to an integer, or a blob's first 8
  // bytes (0 when it is shorter). REQUIRES: e has one of those types.
  static int64_t Count(const CLU_Entry& e);

  // For a non-negative count, rounds down to a whole day. Example: Day(90000000) is 86400000.
  static int64_t Day(int64_t raw) { return raw / MSECS_PER_DAY * MSECS_PER_DAY; }
  // The milliseconds since the start of the day. Example: TimeOfDay(90000000) is CL_Time(3600000).
  static CL_Time TimeOfDay(int64_t raw) { return CL_Time(int32_t(raw % MSECS_PER_DAY)); }
  // (raw - Unix epoch) / 1000, taken as a signed 32-bit value.
  static int32_t UnixSeconds32(int64_t raw) {
    // The 128-bit subtraction cannot overflow even when raw is near the int64 limits. The division
    // truncates toward zero.
    const __int128 seconds = (__int128(raw) - CL_Date::UNIX_EPOCH) / 1000;
    // The unsigned casts keep only the low 32 bits of the seconds, which are then read as a signed
    // value.
    return int32_t(uint32_t(uint64_t(seconds)));
  }
  // Every blob that ToBlob builds from bytes goes through here and is rewound after it is made, as
  // the flattened list and table blobs are.
  static CL_Blob BlobOf(const void* data, uint32_t size) {
    CL_Blob blob(data, size, true);
    blob.Rewind();
    return blob;
  }
  // Reads a list's or table's binary form from the start of `blob` into
  // `into`, keeping what could be read even when the form is cut short.
  static void ReadBinaryForm(const CL_Blob& blob, CL_Flattenable& into) {
    // Rewind and Unflatten act on the local `data`, not on the const source blob.
    CL_Blob data(blob);
    data.Rewind();
    into.Unflatten(data);
  }
  static bool StringToBool(const std::string& text);
  static std::string FormatFloat(double value);
};

const char* CLU_Converter::TypeKey(CLU_Type type) {
  switch (type) {
    case CLU_BOOL:
      return "boolean";
    case CLU_INTEGER:
      return "integer";
    case CLU_DECIMAL:
      return "decimal";
    case CLU_FLOAT:
      return "float";
    case CLU_DATE:
      return "date";
    case CLU_TIME:
      return "time";
    case CLU_TIMESTAMP:
      return "timestamp";
    case CLU_TEXT:
      return "text";
    default:
      return "";  // can't happen: only scalar types are named
  }
}

template <typename T>
T CLU_Converter::Inner(const CLU_Entry& e, CLU_Type target, T CLU_Entry::*member, T fallback) {
  const CLU_Entry* inner = nullptr;
  // A list answers with element 0 even when that element is null; only a missing element gives the
  // fallback. A table's null value gives the fallback as well.
  if (e.fType == CLU_LIST) {
    inner = e.fList.Get(0);
    if (!inner) return fallback;
  } else {
    inner = e.fTable.Get(TypeKey(target));
    if (!inner || inner->IsNull()) return fallback;
  }
  // The source list or table is left untouched. Passing ignoreErrors makes a text that is no
  // number still become the 0 that ToInteger or ToFloat wrote. Without it the copy would stay
  // text, and `member` would not hold the target type.
  CLU_Entry copy(*inner);
  copy.Convert(target, true);
  // Example: the list ["42"] converted to integer copies "42", converts the copy to 42 and returns
  // its fInteger. A nested list such as [["7"]] recurses through Inner once more.
  return std::move(copy.*member);
}

int64_t CLU_Converter::Count(const CLU_Entry& e) {
  switch (e.fType) {
    case CLU_INTEGER:
      return e.fInteger;
    case CLU_DATE:
      return e.fDate.ToRaw();
    case CLU_TIME:
      return e.fTime.ToRaw();
    case CLU_TIMESTAMP:
      return e.fTimeStamp.ToRaw();
    case CLU_FLOAT:
      return CLU_TruncateToInt64(e.fFloat);
    // The first 8 bytes are copied in the machine's byte order; memcpy needs no alignment of the
    // blob's data. A 5-byte blob gives 0.
    case CLU_BLOB: {
      int64_t value = 0;
      if (e.fBlob.GetSize() >= sizeof value) {
        std::memcpy(&value, e.fBlob.GetDataForRead(), sizeof value);
      }
      return value;
    }
    default:
      return 0;  // can't happen: callers pass the types above only
  }
}

// Compares the whole text without regard to case. "YES" and "On" give true; "yess", " yes", "" and
// "false" give false. The size check comes first, so strncasecmp compares exactly the word's
// length.
bool CLU_Converter::StringToBool(const std::string& text) {
  static const char* const TRUE_WORDS[] = {"y", "yes", "t", "true", "on", "1"};
  for (const char* word : TRUE_WORDS) {
    if (text.size() == std::strlen(word) && strncasecmp(text.data(), word, text.size()) == 0) {
      return true;
    }
  }
  return false;
}

// The "C" locale is made current for this thread only around the snprintf call and then restored.
// "%g" keeps six significant digits: 0.5 gives "0.5" and 1234567.0 gives "1.23457e+06".
std::string CLU_Converter::FormatFloat(double value) {
  char buffer[64];
  const locale_t previous = uselocale(CLU_CLocale());
  std::snprintf(buffer, sizeof buffer, "%g", value);
  uselocale(previous);
  return buffer;
}

std::string CLU_Converter::ToText(const CLU_Entry& e) {
  switch (e.fType) {
    case CLU_BOOL:
      return e.fBool ? "true" : "false";
    case CLU_INTEGER: {
      char buffer[24];
      std::snprintf(buffer, sizeof buffer, "%" PRId64, e.fInteger);
      return buffer;
    }
    case CLU_DECIMAL:
      return e.fDecimal.ToString(-1, false);
    case CLU_FLOAT:
      return FormatFloat(e.fFloat);
    case CLU_DATE:
      return e.fDate.ToString(CL_DATE_ISO_FORMAT);
    case CLU_TIME:
      return e.fTime.ToString();
    case CLU_TIMESTAMP:
      return e.fTimeStamp.ToString(CL_TIMESTAMP_ISO_FORMAT);
    case CLU_BLOB:
      return e.fBlob.Raw();
    case CLU_LIST:
    case CLU_TABLE:
      // A list such as ["a", "b"] gives "a". A table gives its "text" key converted, or "" when
      // that key is absent or null.
      return Inner(e, CLU_TEXT, &CLU_Entry::fString, std::string());
    default:
      return std::string();  // null
  }
}

bool CLU_Converter::ToInteger(const CLU_Entry& e, int64_t* value) {
  *value = 0;
  switch (e.fType) {
    case CLU_BOOL:
      *value = e.fBool ? 1 : 0;
      return true;
    // Goes through the decimal's int conversion, which floors the value and gives 0 outside 32
    // bits. So -2.5 gives -3, and 1E+10 gives 0 with success.
    case CLU_DECIMAL:
      *value = int(e.fDecimal);
      return true;
    // A float is truncated with saturation, dates and times give their millisecond counts, and a
    // blob gives its first 8 bytes.
    case CLU_FLOAT:
    case CLU_DATE:
    case CLU_TIMESTAMP:
    case CLU_TIME:
    case CLU_BLOB:
      *value = Count(e);
      return true;
    case CLU_TEXT: {
      // An empty text counts as a number and gives 0.
      if (e.fString.empty()) return true;
      const char* start = e.fString.c_str();
      char* end = nullptr;
      errno = 0;
      const long long parsed = std::strtoll(start, &end, 10);  // saturates out of range
      // Only a text with no leading number fails. strtoll skips leading white space and ignores
      // trailing characters, so " 12abc" gives 12 with success, while "abc" gives 0 and false.
      if (end == start) return false;
      *value = parsed;
      return true;
    }
    case CLU_LIST:
    case CLU_TABLE:
      *value = Inner(e, CLU_INTEGER, &CLU_Entry::fInteger, int64_t(0));
      return true;
    default:
      return true;  // null
  }
}

bool CLU_Converter::ToFloat(const CLU_Entry& e, double* value) {
  *value = 0.0;
  switch (e.fType) {
    case CLU_BOOL:
      *value = e.fBool ? 1.0 : 0.0;
      return true;
    // Counts above 2^53 may lose their lowest digits as doubles.
    case CLU_INTEGER:
    case CLU_DATE:
    case CLU_TIMESTAMP:
    case CLU_TIME:
      *value = double(Count(e));
      return true;
    case CLU_DECIMAL:
      *value = double(e.fDecimal);
      return true;
    case CLU_TEXT: {
      if (e.fString.empty()) return true;
      const char* start = e.fString.c_str();
      char* end = nullptr;
      // Under the "C" locale "1.5" reads as 1.5. "1,5" stops at the ',' and fails the whole-text
      // check below.
      const double parsed = strtod_l(start, &end, CLU_CLocale());
      // The whole text, so a NUL inside it makes it no number.
      if (end != start + e.fString.size()) return false;
      *value = parsed;
      return true;
    }
    // A blob of at least sizeof(double) bytes gives its first bytes as the double's bits. A
    // shorter blob leaves 0.0 and still succeeds.
    case CLU_BLOB:
      if (e.fBlob.GetSize() >= sizeof(double)) {
        std::memcpy(value, e.fBlob.GetDataForRead(), sizeof(double));
      }
      return true;
    case CLU_LIST:
    case CLU_TABLE:
      *value = Inner(e, CLU_FLOAT, &CLU_Entry::fFloat, 0.0);
      return true;
    default:
      return true;  // null
  }
}

CL_Decimal CLU_Converter::ToDecimal(const CLU_Entry& e) {
  switch (e.fType) {
    case CLU_BOOL:
      return CL_Decimal(e.fBool ? 1 : 0);
    case CLU_INTEGER:
      // The low 32 bits, as the 32-bit integer conversion always did.
      return CL_Decimal(int32_t(uint32_t(uint64_t(e.fInteger))));
    case CLU_FLOAT:
      // The double goes through its "%f" text. So 0.1 becomes exactly 0.1, and 1e-7, whose text is
      // "0.000000", becomes 0.
      return CL_Decimal(e.fFloat);
    case CLU_DATE:
      // Whole seconds since CL_Date::UNIX_EPOCH: a raw count 1500 ms after it gives 1.
      return CL_Decimal(UnixSeconds32(e.fDate.ToRaw()));
    case CLU_TIMESTAMP:
      return CL_Decimal(UnixSeconds32(e.fTimeStamp.ToRaw()));
    case CLU_TIME:
      // Whole seconds since midnight, truncated, so a raw 5999 gives 5.
      return CL_Decimal(e.fTime.IsValid() ? int(e.fTime.ToRaw() / 1000) : 0);
    case CLU_TEXT:
      // The text is parsed as CL_Decimal's constructor does: ',' is accepted as the point, and an
      // unreadable text gives 0.
      return CL_Decimal(e.fString);
    case CLU_BLOB:
      // The blob's size bounds the parse, so the bytes need no terminating NUL.
      return CL_Decimal(reinterpret_cast<const char*>(e.fBlob.GetDataForRead()),
                        size_t(e.fBlob.GetSize()));
    case CLU_LIST:
    case CLU_TABLE:
      return Inner(e, CLU_DECIMAL, &CLU_Entry::fDecimal, CL_Decimal());
    default:
      return CL_Decimal();  // null
  }
}

bool CLU_Converter::ToBool(const CLU_Entry& e) {
  switch (e.fType) {
    case CLU_INTEGER:
      return e.fInteger != 0;
    case CLU_DATE:
      return e.fDate.ToRaw() != 0;
    case CLU_TIMESTAMP:
      return e.fTimeStamp.ToRaw() != 0;
    case CLU_TIME:
      return e.fTime.ToRaw() != 0;
    case CLU_DECIMAL:
      return e.fDecimal.Compare(CL_Decimal()) != 0;
    case CLU_FLOAT:
      return e.fFloat != 0.0;
    case CLU_TEXT:
      return StringToBool(e.fString);
    case CLU_BLOB:
      // A blob is true whenever it is non-empty, so a blob holding a single zero byte is true.
      // ToBlob turns false into an empty blob, so bool to blob to bool round-trips.
      return e.fBlob.GetSize() != 0;
    case CLU_LIST:
    case CLU_TABLE:
      return Inner(e, CLU_BOOL, &CLU_Entry::fBool, false);
    default:
      return false;  // null
  }
}

CL_Date CLU_Converter::ToDate(const CLU_Entry& e) {
  switch (e.fType) {
    case CLU_INTEGER:
    case CLU_TIMESTAMP:
    case CLU_FLOAT:
    case CLU_BLOB:
      // The count is cut down to whole days. The integer 90000000 gives the date whose raw count
      // is 86400000; a float is truncated first.
      return CL_Date(Day(Count(e)));
    case CLU_DECIMAL:
      // The decimal is read as seconds through its int conversion, which floors it and gives 0
      // outside 32 bits.
      return CL_Date::FromTimeT(time_t(int(e.fDecimal)));
    case CLU_TEXT:
      return CL_Date(std::string_view(e.fString));
    case CLU_LIST:
    case CLU_TABLE:
      return Inner(e, CLU_DATE, &CLU_Entry::fDate, CL_Date::Invalid());
    default:
      return CL_Date::Invalid();  // null, bool, time
  }
}

CL_Time CLU_Converter::ToTime(const CLU_Entry& e) {
  switch (e.fType) {
    case CLU_INTEGER:
    case CLU_TIMESTAMP:
    case CLU_FLOAT:
    case CLU_BLOB:
      return TimeOfDay(Count(e));
    case CLU_DECIMAL:
      // Seconds wrapped onto one day; a negative count counts back from
      // midnight instead of giving a negative time.
      return CL_Time::FromTimeT(time_t(int(e.fDecimal)));
    case CLU_TEXT:
      return CL_Time(std::string_view(e.fString));
    case CLU_LIST:
      // An empty list gives the list getter's fallback, 00:00.
      return Inner(e, CLU_TIME, &CLU_Entry::fTime, CL_Time());
    // Unlike an empty list, a table whose "time" key is missing or null gives an invalid time.
    case CLU_TABLE:
      return Inner(e, CLU_TIME, &CLU_Entry::fTime, CL_Time::Invalid());
    default:
      return CL_Time::Invalid();  // null, bool, date
  }
}

CL_TimeStamp CLU_Converter::ToTimeStamp(const CLU_Entry& e) {
  switch (e.fType) {
    case CLU_INTEGER:
    case CLU_DATE:
    case CLU_TIME:
    case CLU_FLOAT:
    case CLU_BLOB:
      // These counts are taken unchanged as milliseconds. A time's milliseconds since midnight
      // become that many milliseconds after raw zero.
      return CL_TimeStamp(Count(e));
    case CLU_DECIMAL:
      return CL_TimeStamp::FromTimeT(time_t(int(e.fDecimal)));
    case CLU_TEXT: {
      const size_t length = e.fString.size();
      // The length alone picks the format: 10 characters read as a date, 8 as a time, and any
      // other length as a full timestamp.
      const int format = length == 10  ? CL_DATE_ISO_FORMAT
                         : length == 8 ? CL_TIME_ISO_FORMAT
                                       : CL_TIMESTAMP_ISO_FORMAT;
      return CL_TimeStamp(std::string_view(e.fString), format);
    }
    case CLU_LIST:
    case CLU_TABLE:
      return Inner(e, CLU_TIMESTAMP, &CLU_Entry::fTimeStamp, CL_TimeStamp::Invalid());
    default:
      return CL_TimeStamp::Invalid();  // null, bool
  }
}

CL_Blob CLU_Converter::ToBlob(const CLU_Entry& e) {
  switch (e.fType) {
    case CLU_BOOL: {
      const uint8_t one = 1;
      // false becomes an empty blob and true a single byte 1.
      return e.fBool ? BlobOf(&one, 1) : CL_Blob();
    }
    case CLU_INTEGER:
    case CLU_DATE:
    case CLU_TIMESTAMP:
    case CLU_TIME: {
      const int64_t count = Count(e);
      // Eight bytes in machine order, which Count's blob case reads back. So integer to blob to
      // integer gives the same number.
      return BlobOf(&count, sizeof count);
    }
    case CLU_FLOAT:
      return BlobOf(&e.fFloat, sizeof e.fFloat);
    case CLU_DECIMAL: {
      const std::string text = e.fDecimal.ToString(-1, false);
      // The blob holds the decimal's text followed by its terminating NUL, so its size is the text
      // length plus 1.
      return BlobOf(text.c_str(), uint32_t(text.size() + 1));
    }
    // A text longer than CL_Blob::MAX_SIZE is cut to that many bytes, and no NUL is added.
    case CLU_TEXT:
      return BlobOf(e.fString.data(), uint32_t(std::min<size_t>(e.fString.size(),
                                                                 CL_Blob::MAX_SIZE)));
    case CLU_LIST:
    case CLU_TABLE: {
      CL_Blob blob;
      // The flattened binary form, which ToList and ToTable read back through ReadBinaryForm.
      if (e.fType == CLU_LIST) e.fList.Flatten(blob);
      else e.fTable.Flatten(blob);
      blob.Rewind();
      return blob;
    }
    default:
      return CL_Blob();  // null
  }
}

CLU_List CLU_Converter::ToList(const CLU_Entry& e) {
  CLU_List list;
  switch (e.fType) {
    case CLU_NULL:
      break;
    case CLU_BLOB:
      ReadBinaryForm(e.fBlob, list);
      break;
    case CLU_TABLE: {
      const CLU_Table& table = e.fTable;
      // Room for a key and a value per entry.
      list.SetCapacity(table.Count() * 2);
      // Keys and values alternate in the table's iteration order: {a: 1} becomes ["a", 1].
      for (const auto& item : table) {
        list.Append(item.key());
        list.Append(item.value());
      }
      break;
    }
    default:
      // Any scalar becomes a one-element list, and Inner's list case reads it back as element 0.
      list.Append(e);
  }
  return list;
}

CLU_Table CLU_Converter::ToTable(const CLU_Entry& e) {
  CLU_Table table;
  switch (e.fType) {
    case CLU_NULL:
      break;
    case CLU_BLOB:
      ReadBinaryForm(e.fBlob, table);
      break;
    case CLU_LIST: {
      const CLU_List& list = e.fList;
      const int32_t count = list.Count();
      // One key for every two elements, rounded up: 5 elements give 3 keys.
      table.SetCapacity(uint32_t(count + 1) / 2);
      for (int32_t i = 0; i < count; i += 2) {
        const std::string key = list.GetString(i);
        // An unpaired last element becomes a key with a null value.
        if (i + 1 < count) table.Set(key, *list.Get(i + 1));
        else table.Set(key, CLU_Null);
      }
      break;
    }
    default:
      // A scalar is filed under its type's name, so the integer 5 gives {"integer": 5}. Inner
      // reads that key back when the table is converted to integer.
      table.Set(TypeKey(e.fType), e);
  }
  return table;
}

bool CLU_Entry::Convert(CLU_Type type, bool ignoreErrors) {
  // Converting to the entry's current type changes nothing and succeeds; a text is not reparsed.
  if (type == fType) return true;
  switch (type) {
    case CLU_NULL:
      Unset();
      return true;
    case CLU_TEXT:
      Set(CLU_Converter::ToText(*this));
      return true;
    case CLU_INTEGER: {
      int64_t value;
      const bool ok = CLU_Converter::ToInteger(*this, &value);
      // For a text that is no number, the entry stays unchanged and false is returned, unless
      // ignoreErrors is set, in which case it becomes 0 and false is still returned.
      if (ok || ignoreErrors) Set(value);
      return ok;
    }
    case CLU_FLOAT: {
      double value;
      const bool ok = CLU_Converter::ToFloat(*this, &value);
      if (ok || ignoreErrors) Set(value);
      return ok;
    }
    case CLU_DECIMAL: {
      // The result is first wrapped in a new entry, then moved over *this, replacing the old value
      // whole.
      CLU_Entry made(CLU_Converter::ToDecimal(*this));
      *this = std::move(made);
      return true;
    }
    case CLU_BOOL:
      Set(CLU_Converter::ToBool(*this));
      return true;
    case CLU_DATE:
      Set(CLU_Converter::ToDate(*this));
      return true;
    case CLU_TIME:
      Set(CLU_Converter::ToTime(*this));
      return true;
    case CLU_TIMESTAMP:
      Set(CLU_Converter::ToTimeStamp(*this));
      return true;
    case CLU_BLOB: {
      CLU_Entry made(CLU_Converter::ToBlob(*this));
      *this = std::move(made);
      return true;
    }
    case CLU_LIST: {
      CLU_Entry made(CLU_Converter::ToList(*this));
      *this = std::move(made);
      return true;
    }
    case CLU_TABLE: {
      CLU_Entry made(CLU_Converter::ToTable(*this));
      *this = std::move(made);
      return true;
    }
    default:
      return false;
  }
}

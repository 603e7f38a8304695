#include "nupr/text/json_reader.h"

#include <yajl/yajl_parse.h>

#include <algorithm>
#include <climits>
#include <new>
#include <utility>

#include "nupr/values/timestamp.h"

namespace {

// Buffers larger than this are freed when the events are cleared, so that
// one huge string does not stay allocated with the reader.
constexpr size_t KEEP_BUFFER_BYTES = 1 << 20;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A day of the proleptic Gregorian calendar within years 1 to 9999.
bool IsGregorianDay(int year, int month, int day) {
  static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= DAYS[month - 1] + (month == 2 && leap ? 1 : 0);
}

// The clock kind and fields of a string that is one of the clock forms as a
// whole; false for every other string.
bool ClassifyClock(std::string_view text, CL_JSONEvent* event) {
  // The shortest form, HH:MM:SS, has eight characters, and every form starts
  // with two digits: most strings stop here.
  if (text.size() < 8 || !IsDigit(text[0]) || !IsDigit(text[1])) return false;
  CL_ClockFields fields;
  const CL_CLOCK_TEXT form = CL_ReadClockText(text, &fields);
  if (form == CL_CLOCK_TEXT_NONE) return false;
  if (form != CL_CLOCK_TEXT_TIME && !IsGregorianDay(fields.fYear, fields.fMonth, fields.fDay)) {
    return false;
  }
  event->fKind = form == CL_CLOCK_TEXT_TIMESTAMP ? CL_JSON_DATETIME
                 : form == CL_CLOCK_TEXT_DATE    ? CL_JSON_DATE
                                                 : CL_JSON_TIME;
  event->fClock = CL_JSONClock{int16_t(fields.fYear), uint8_t(fields.fMonth),
                               uint8_t(fields.fDay),  uint8_t(fields.fHour),
                               uint8_t(fields.fMinute), uint8_t(fields.fSecond)};
  return true;
}

// The value of a plain integer text of at most ten digits within 32 bits:
// most numbers of a document are, and they skip the decimal parse.
bool ShortInteger(std::string_view text, int64_t* value) {
  const size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
  const size_t digits = text.size() - sign;
  if (digits == 0 || digits > 10) return false;
  int64_t v = 0;
  for (size_t i = sign; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
    v = v * 10 + (text[i] - '0');
  }
  if (sign) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *value = v;
  return true;
}

// The parser's short text for its current error, without the line break.
std::string ParserError(yajl_handle handle) {
  unsigned char* raw = yajl_get_error(handle, 0, nullptr, 0);
  if (!raw) return "parse error";
  std::string text(reinterpret_cast<const char*>(raw));
  yajl_free_error(handle, raw);
  while (!text.empty() && IsBlank(text.back())) text.pop_back();
  return text;
}

}  // namespace

// The parser's callbacks: each records one item and returns the parser's
// continue (1), or stop (0) after setting the reader's error.
class CL_JSONReader::Recorder {
 public:
  static int Null(void* context) {
    return Record(context, [](CL_JSONReader*, CL_JSONEvent* event) {
      event->fKind = CL_JSON_NULL;
      return true;
    });
  }

  static int Boolean(void* context, int value) {
    return Record(context, [value](CL_JSONReader*, CL_JSONEvent* event) {
      event->fKind = value ? CL_JSON_TRUE : CL_JSON_FALSE;
      return true;
    });
  }

  static int Number(void* context, const char* bytes, size_t length) {
    return Record(context, [=](CL_JSONReader* reader, CL_JSONEvent* event) {
      return ClassifyNumber(reader, event, std::string_view(bytes, length));
    });
  }

  static int String(void* context, const unsigned char* bytes, size_t length) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), length);
    return Record(context, [text](CL_JSONReader* reader, CL_JSONEvent* event) {
      if (!ClassifyClock(text, event)) Text(reader, event, CL_JSON_STRING, text);
      return true;
    });
  }

  static int Key(void* context, const unsigned char* bytes, size_t length) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), length);
    return Record(context, [text](CL_JSONReader* reader, CL_JSONEvent* event) {
      Text(reader, event, CL_JSON_KEY, text);
      return true;
    });
  }

  template <CL_JSON_EVENT KIND>
  static int Structure(void* context) {
    return Record(context, [](CL_JSONReader*, CL_JSONEvent* event) {
      event->fKind = KIND;
      return true;
    });
  }

  static constexpr yajl_callbacks CALLBACKS = {
      Null,
      Boolean,
      nullptr,  // integers and doubles arrive as number texts
      nullptr,
      Number,
      String,
      Structure<CL_JSON_START_MAP>,
      Key,
      Structure<CL_JSON_END_MAP>,
      Structure<CL_JSON_START_ARRAY>,
      Structure<CL_JSON_END_ARRAY>,
  };

 private:
  // Records one item at the parser's current offset; `fill` sets the kind
  // and payload of the event, or sets the reader's error and returns false.
  template <typename Fill>
  static int Record(void* context, Fill fill) {
    CL_JSONReader* reader = static_cast<CL_JSONReader*>(context);
    CL_JSONEvent event;
    const size_t consumed = yajl_get_bytes_consumed(reader->fHandle);
    event.fOffset = reader->fOffset + std::min(consumed, reader->fPieceLength);
    // No exception may cross the parser's C frames.
    try {
      if (!fill(reader, &event)) return 0;
      reader->fEvents.push_back(event);
      return 1;
    } catch (const std::bad_alloc&) {
      reader->SetError(CL_ERROR_NO_MEMORY, reader->fOffset, OUT_OF_MEMORY);
      return 0;
    }
  }

  static void Text(CL_JSONReader* reader, CL_JSONEvent* event, CL_JSON_EVENT kind,
                   std::string_view text) {
    event->fKind = kind;
    event->fText.fStart = reader->fBytes.size();
    event->fText.fLength = text.size();
    reader->fBytes.append(text);
  }

  // An int when the number is integral and within 32 bits (1.0 and 1e3
  // are), a decimal otherwise.
  static bool ClassifyNumber(CL_JSONReader* reader, CL_JSONEvent* event, std::string_view text) {
    if (ShortInteger(text, &event->fInteger)) {
      event->fKind = CL_JSON_INT;
      return true;
    }
    bool invalid = false;
    CL_Decimal number = CL_Decimal::FromRawString(text.data(), text.size(), &invalid, nullptr);
    if (invalid) {
      std::string message = NUMBER_OUT_OF_RANGE;
      message.append(text.substr(0, QUOTED_NUMBER));
      if (text.size() > QUOTED_NUMBER) message += "...";
      reader->SetError(CL_ERROR_CORRUPTED_STREAM, event->fOffset, std::move(message));
      return false;
    }
    if (number.Compare(number.Floor(0)) == 0) {
      bool error = false;
      const int64_t value = number.ToInt64(&error);
      if (!error && value >= INT32_MIN && value <= INT32_MAX) {
        event->fKind = CL_JSON_INT;
        event->fInteger = value;
        return true;
      }
    }
    event->fKind = CL_JSON_DECIMAL;
    event->fIndex = reader->fDecimals.size();
    reader->fDecimals.push_back(std::move(number));
    return true;
  }
};

CL_JSONReader::CL_JSONReader() = default;

CL_JSONReader::~CL_JSONReader() {
  if (fHandle) yajl_free(fHandle);
}

bool CL_JSONReader::Open() {
  if (fHandle) return true;
  fHandle = yajl_alloc(&Recorder::CALLBACKS, nullptr, this);
  if (!fHandle) return false;
  yajl_config(fHandle, yajl_allow_comments, 1);
  yajl_config(fHandle, yajl_dont_validate_strings, 1);
  return true;
}

CL_Status CL_JSONReader::SetError(CL_Status status, uint64_t offset, std::string text) {
  // The first error stands: a later one is a consequence of it.
  if (fStatus != CL_OK) return fStatus;
  fStatus = status;
  fErrorOffset = offset;
  fError = std::move(text);
  return status;
}

CL_Status CL_JSONReader::Feed(const char* bytes, size_t length) {
  if (fStatus != CL_OK) return fStatus;
  if (!Open()) return SetError(CL_ERROR_NO_MEMORY, fOffset, OUT_OF_MEMORY);
  fPieceLength = length;
  const yajl_status status =
      yajl_parse(fHandle, reinterpret_cast<const unsigned char*>(bytes), length);
  // A callback that stopped the parser has set the error already.
  if (fStatus != CL_OK) return fStatus;
  if (status != yajl_status_ok) {
    return SetError(CL_ERROR_CORRUPTED_STREAM, fOffset + yajl_get_bytes_consumed(fHandle),
                    ParserError(fHandle));
  }
  fOffset += length;
  return CL_OK;
}

CL_Status CL_JSONReader::Complete() {
  if (fStatus != CL_OK) return fStatus;
  if (!Open()) return SetError(CL_ERROR_NO_MEMORY, fOffset, OUT_OF_MEMORY);
  fPieceLength = 0;
  const yajl_status status = yajl_complete_parse(fHandle);
  if (fStatus != CL_OK) return fStatus;
  if (status != yajl_status_ok) {
    // The parser counts a terminator it feeds itself: the document ends
    // where its bytes ended.
    return SetError(CL_ERROR_CORRUPTED_STREAM, fOffset, yajl_status_to_string(status));
  }
  return CL_OK;
}

void CL_JSONReader::Reset() {
  if (fHandle) yajl_free(fHandle);
  fHandle = nullptr;
  fOffset = 0;
  fPieceLength = 0;
  fStatus = CL_OK;
  fError.clear();
  fErrorOffset = 0;
  ClearEvents();
}

void CL_JSONReader::ClearEvents() {
  fEvents.clear();
  fDecimals.clear();
  fBytes.clear();
  if (fBytes.capacity() > KEEP_BUFFER_BYTES) std::string().swap(fBytes);
  if (fEvents.capacity() * sizeof(CL_JSONEvent) > KEEP_BUFFER_BYTES) {
    std::vector<CL_JSONEvent>().swap(fEvents);
  }
  if (fDecimals.capacity() * sizeof(CL_Decimal) > KEEP_BUFFER_BYTES) {
    std::vector<CL_Decimal>().swap(fDecimals);
  }
}

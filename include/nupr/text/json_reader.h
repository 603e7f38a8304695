// CL_JSONReader: a streaming reader of JSON text that records what it reads
// as a list of events, on the yajl callback parser.
//
// A document is fed in pieces of any size: a token may be cut anywhere, and
// an item is recorded once the bytes that complete it have been fed (a
// number at the top level only by Complete()). Each event carries the
// document offset at which its item was complete, counted from the start
// of the document. Comments are allowed; strings are not checked for
// well-formed UTF-8 (their bytes are recorded as they are).
//
// Items are classified as they are recorded: a number is an int when it is
// integral and within 32 bits, a CL_Decimal otherwise (a number no decimal
// holds is an error); a string that is, as a whole, a timestamp, a date or a
// time (CL_ReadClockText) naming a real day of the proleptic Gregorian
// calendar is recorded as its fields, any other string as its bytes. Map
// keys are always bytes.
//
// The reader owns its events and their texts and decimals; they stay until
// ClearEvents() or Reset(), and Feed() and Complete() append to them, so a
// caller takes the events after each piece and clears them. Errors are
// sticky: after a failure the reader refuses further input (returning the
// same status) until Reset().
//
// Threads: one object is used by one thread at a time; distinct objects are
// independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nupr/runtime/errors.h"
#include "nupr/runtime/object.h"
#include "nupr/values/decimal.h"

struct yajl_handle_t;

enum CL_JSON_EVENT : uint8_t {
  CL_JSON_NULL,
  CL_JSON_TRUE,
  CL_JSON_FALSE,
  CL_JSON_INT,          // fInteger
  CL_JSON_DECIMAL,      // CL_JSONReader::GetDecimal
  CL_JSON_DATETIME,     // fClock, every field
  CL_JSON_DATE,         // fClock, the date fields
  CL_JSON_TIME,         // fClock, the time fields
  CL_JSON_STRING,       // CL_JSONReader::GetText
  CL_JSON_KEY,          // CL_JSONReader::GetText
  CL_JSON_START_MAP,
  CL_JSON_END_MAP,
  CL_JSON_START_ARRAY,
  CL_JSON_END_ARRAY,
};

// A day and time of day read from a string; a fraction of a second is
// dropped.
struct CL_JSONClock {
  int16_t fYear;  // 1..9999
  uint8_t fMonth, fDay, fHour, fMinute, fSecond;
};

struct CL_JSONEvent {
  uint64_t fOffset;  // document bytes read when the item was complete
  union {
    int64_t fInteger;    // CL_JSON_INT
    size_t fIndex;       // CL_JSON_DECIMAL: its place among the decimals
    struct {
      size_t fStart;     // CL_JSON_STRING, CL_JSON_KEY: where the bytes are
      size_t fLength;
    } fText;
    CL_JSONClock fClock;  // CL_JSON_DATETIME, CL_JSON_DATE, CL_JSON_TIME
  };
  CL_JSON_EVENT fKind;
};

class CL_JSONReader : public CL_Object {
 public:
  // Text of a number no CL_Decimal holds, before the number's own text.
  static constexpr const char* NUMBER_OUT_OF_RANGE = "number out of range: ";
  // The longest part of such a number quoted in the error ("..." follows).
  static constexpr size_t QUOTED_NUMBER = 40;
  static constexpr const char* OUT_OF_MEMORY = "out of memory";

  CL_JSONReader();
  ~CL_JSONReader();
  CL_JSONReader(const CL_JSONReader&) = delete;
  CL_JSONReader& operator=(const CL_JSONReader&) = delete;

  // Reads the next `length` bytes of the document (zero bytes included: the
  // parser refuses them) and records the items they complete. Returns 0, or
  // the document's error, with the events recorded before it kept:
  // CL_ERROR_CORRUPTED_STREAM (not JSON, or a number no decimal holds) or
  // CL_ERROR_NO_MEMORY. GetError() and GetErrorOffset() describe it.
  CL_Status Feed(const char* bytes, size_t length);

  // Ends the document: records what only the end completes and checks that
  // the document is whole (CL_ERROR_CORRUPTED_STREAM when it stops early,
  // with the error at the document's end). Statuses as Feed(). The next
  // document needs Reset().
  CL_Status Complete();

  // Starts a new document at offset 0: no events, no error.
  void Reset();

  // Bytes of the document fed so far (accepted ones, up to an error).
  uint64_t GetOffset() const { return fOffset; }

  // The sticky error: the parser's text (or NUMBER_OUT_OF_RANGE and the
  // number, or OUT_OF_MEMORY) and the document offset where it was found;
  // "" and 0 when there is none.
  const std::string& GetError() const { return fError; }
  uint64_t GetErrorOffset() const { return fErrorOffset; }

  // The events recorded since the last ClearEvents(), in document order.
  const std::vector<CL_JSONEvent>& GetEvents() const { return fEvents; }
  // The bytes of a string or key event.
  std::string_view GetText(const CL_JSONEvent& event) const {
    return std::string_view(fBytes.data() + event.fText.fStart, event.fText.fLength);
  }
  // The number of a decimal event; the caller may move it out.
  CL_Decimal& GetDecimal(const CL_JSONEvent& event) { return fDecimals[event.fIndex]; }

  // Drops the recorded events (keeping the room they took unless it is
  // large).
  void ClearEvents();

 private:
  class Recorder;  // the parser's callbacks

  // The parser for the document, made when first needed; false when it
  // cannot be allocated.
  bool Open();
  CL_Status SetError(CL_Status status, uint64_t offset, std::string text);

  yajl_handle_t* fHandle = nullptr;
  uint64_t fOffset = 0;        // document bytes before the piece being read
  size_t fPieceLength = 0;     // its length (0 while the document is completed)
  CL_Status fStatus = CL_OK;   // sticky
  std::string fError;
  uint64_t fErrorOffset = 0;
  std::vector<CL_JSONEvent> fEvents;
  std::string fBytes;
  std::vector<CL_Decimal> fDecimals;
};

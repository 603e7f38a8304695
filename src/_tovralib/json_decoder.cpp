// The JSONDecoder type: a streaming JSON parser for scripts on the yajl
// callback parser, which reports every item by calling a method on itself.
// It knows Decimal and the date, datetime and time types, and may be
// subclassed.
//
// The decoder never calls scripts from inside the parser. A piece of text is
// fed to the parser in slices with the interpreter lock released; the parser's
// callbacks only record the items they see (numbers, dates and times are
// classified there too, without the lock) and, once a slice is parsed, the
// recorded items are handed to the script methods with the lock held. The
// lock is thus taken once per slice rather than once per item, and the
// methods see the same calls in the same order, each with its own parse
// position. A method that raises ends the parse; the items after it are
// dropped.

#include <yajl/yajl_parse.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "decimal.h"
#include "docs.h"
#include "module.h"
#include "nupr/values/decimal.h"
#include "utility.h"

namespace DSX {
namespace {

// True when the fields name a day of the interpreter's date type (proleptic
// Gregorian, years 1 to 9999).
bool IsPythonDate(int year, int month, int day) {
  static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= DAYS[month - 1] + (month == 2 && leap ? 1 : 0);
}

// ---- What the parser's callbacks record ---------------------------------

// Input is handed to the parser in slices of this size; the items of one
// slice are delivered to the script methods together.
constexpr size_t SLICE_SIZE = 64 * 1024;
// Buffers of a batch larger than this are freed after delivery, so that one
// huge string does not stay allocated with the decoder.
constexpr size_t KEEP_BUFFER_BYTES = 1 << 20;

enum EventKind : uint8_t {
  EVENT_NULL,
  EVENT_TRUE,
  EVENT_FALSE,
  EVENT_INT,
  EVENT_DECIMAL,
  EVENT_BAD_NUMBER,
  EVENT_DATETIME,
  EVENT_DATE,
  EVENT_TIME,
  EVENT_STRING,
  EVENT_KEY,
  EVENT_START_MAP,
  EVENT_END_MAP,
  EVENT_START_ARRAY,
  EVENT_END_ARRAY,
};

struct TextRange {
  size_t fStart;  // in EventBatch::fBytes
  size_t fLength;
};

struct ClockFields {
  int16_t fYear;
  uint8_t fMonth, fDay, fHour, fMinute, fSecond;
};

struct Event {
  size_t fOffset;  // bytes of the piece consumed when the item was complete
  union {
    int64_t fInteger;     // EVENT_INT
    size_t fDecimal;      // EVENT_DECIMAL: index in EventBatch::fDecimals
    TextRange fText;      // EVENT_STRING, EVENT_KEY, EVENT_BAD_NUMBER
    ClockFields fClock;   // EVENT_DATETIME, EVENT_DATE, EVENT_TIME
  };
  EventKind fKind;
};

struct EventBatch {
  std::vector<Event> fEvents;
  std::string fBytes;
  std::vector<CL_Decimal> fDecimals;
  size_t fSliceStart = 0;   // where the slice being parsed starts in the piece
  size_t fSliceLength = 0;  // its length (0 while the document is completed)
  bool fOutOfMemory = false;

  void Clear() {
    fEvents.clear();
    fDecimals.clear();
    fBytes.clear();
    if (fBytes.capacity() > KEEP_BUFFER_BYTES) std::string().swap(fBytes);
    if (fEvents.capacity() * sizeof(Event) > KEEP_BUFFER_BYTES) std::vector<Event>().swap(fEvents);
    if (fDecimals.capacity() * sizeof(CL_Decimal) > KEEP_BUFFER_BYTES) {
      std::vector<CL_Decimal>().swap(fDecimals);
    }
    fOutOfMemory = false;
  }
};

struct JSONDecoderObject {
  PyObject_HEAD
  yajl_handle fHandle;
  std::string fEncoding;
  std::string fFileName;
  size_t fPosition;
  EventBatch fBatch;
  size_t fItemOffset;     // offset in the piece of the item being delivered
  bool fBusy;             // parse or complete_parse is running
  bool fDelivering;       // a script method is being called for an item
  bool fFailed;           // the document failed: later pieces are refused
  std::string fError;     // what failed, and where
  size_t fErrorPosition;
};

JSONDecoderObject* AsDecoder(PyObject* object) {
  return reinterpret_cast<JSONDecoderObject*>(object);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the fixed-width fields of the clock forms over a string of known
// length; every read checks the end.
class ClockReader {
 public:
  ClockReader(const char* bytes, size_t length) : fPos(bytes), fEnd(bytes + length) {}

  // Exactly `width` decimal digits.
  bool Digits(int width, int* value) {
    if (fEnd - fPos < width) return false;
    int v = 0;
    for (int i = 0; i < width; ++i) {
      if (!IsDigit(fPos[i])) return false;
      v = v * 10 + (fPos[i] - '0');
    }
    fPos += width;
    *value = v;
    return true;
  }

  bool Literal(char c) {
    if (fPos == fEnd || *fPos != c) return false;
    ++fPos;
    return true;
  }

  // YYYY-MM-DD naming a day the interpreter's date type holds.
  bool Date(ClockFields* out) {
    int year, month, day;
    if (!(Digits(4, &year) && Literal('-') && Digits(2, &month) && Literal('-') &&
          Digits(2, &day) && IsPythonDate(year, month, day))) {
      return false;
    }
    out->fYear = int16_t(year);
    out->fMonth = uint8_t(month);
    out->fDay = uint8_t(day);
    return true;
  }

  // HH:MM:SS of a time of day, then an optional fraction (a point and at
  // least one digit), which is dropped.
  bool Time(ClockFields* out) {
    int hour, minute, second;
    if (!(Digits(2, &hour) && Literal(':') && Digits(2, &minute) && Literal(':') &&
          Digits(2, &second) && hour <= 23 && minute <= 59 && second <= 59)) {
      return false;
    }
    if (Literal('.')) {
      if (fPos == fEnd) return false;
      while (fPos < fEnd && IsDigit(*fPos)) ++fPos;
    }
    out->fHour = uint8_t(hour);
    out->fMinute = uint8_t(minute);
    out->fSecond = uint8_t(second);
    return true;
  }

  bool AtEnd() const { return fPos == fEnd; }

 private:
  const char* fPos;
  const char* fEnd;
};

// A string that is, as a whole, a timestamp (YYYY-MM-DD, a blank or 'T',
// then a time), a date or a time, naming a real day and time of day that the
// interpreter's types can hold. Anything else, a valid form with text around
// it included, stays a string.
bool ClassifyClock(const char* bytes, size_t length, Event* event) {
  // The shortest form, HH:MM:SS, has eight characters, and every form starts
  // with two digits: most strings stop here.
  if (length < 8 || !IsDigit(bytes[0]) || !IsDigit(bytes[1])) return false;
  ClockFields fields = {0, 0, 0, 0, 0, 0};
  if (bytes[2] == ':') {
    ClockReader time(bytes, length);
    if (!time.Time(&fields) || !time.AtEnd()) return false;
    event->fKind = EVENT_TIME;
  } else {
    ClockReader stamp(bytes, length);
    if (!stamp.Date(&fields)) return false;
    if (stamp.AtEnd()) {
      event->fKind = EVENT_DATE;
    } else {
      if (!(stamp.Literal(' ') || stamp.Literal('T')) || !stamp.Time(&fields) || !stamp.AtEnd()) {
        return false;
      }
      event->fKind = EVENT_DATETIME;
    }
  }
  event->fClock = fields;
  return true;
}

void RecordText(EventBatch* batch, Event* event, EventKind kind, const char* bytes,
                size_t length) {
  event->fKind = kind;
  event->fText = TextRange{batch->fBytes.size(), length};
  batch->fBytes.append(bytes, length);
}

// A number of the parser: an int when it is integral and within 32 bits, a
// Decimal otherwise. Short plain integers skip the decimal parse.
void ClassifyNumber(EventBatch* batch, Event* event, const char* bytes, size_t length) {
  const size_t sign = length > 0 && bytes[0] == '-' ? 1 : 0;
  size_t digits = 0;
  while (sign + digits < length && IsDigit(bytes[sign + digits])) ++digits;
  if (digits > 0 && digits <= 10 && sign + digits == length) {
    int64_t value = 0;
    for (size_t i = sign; i < length; ++i) value = value * 10 + (bytes[i] - '0');
    if (sign) value = -value;
    if (value >= INT32_MIN && value <= INT32_MAX) {
      event->fKind = EVENT_INT;
      event->fInteger = value;
      return;
    }
  }
  bool invalid = false;
  CL_Decimal number = CL_Decimal::FromRawString(bytes, length, &invalid, nullptr);
  if (invalid) {
    RecordText(batch, event, EVENT_BAD_NUMBER, bytes, length);
    return;
  }
  if (number.Compare(number.Floor(0)) == 0) {
    bool error = false;
    const int64_t value = number.ToInt64(&error);
    if (!error && value >= INT32_MIN && value <= INT32_MAX) {
      event->fKind = EVENT_INT;
      event->fInteger = value;
      return;
    }
  }
  event->fKind = EVENT_DECIMAL;
  event->fDecimal = batch->fDecimals.size();
  batch->fDecimals.push_back(std::move(number));
}

// Records one item; runs inside the parser without the interpreter lock.
// `fill` sets the kind and payload of the event. Returns the parser's
// continue (1) or stop (0, out of memory).
template <typename Fill>
int Record(void* context, Fill fill) {
  JSONDecoderObject* self = static_cast<JSONDecoderObject*>(context);
  EventBatch& batch = self->fBatch;
  // No exception may cross the parser's C frames.
  try {
    Event event;
    const size_t consumed = yajl_get_bytes_consumed(self->fHandle);
    event.fOffset = batch.fSliceStart + std::min(consumed, batch.fSliceLength);
    fill(&batch, &event);
    batch.fEvents.push_back(event);
    return 1;
  } catch (const std::bad_alloc&) {
    batch.fOutOfMemory = true;
    return 0;
  }
}

int OnNull(void* context) {
  return Record(context, [](EventBatch*, Event* event) { event->fKind = EVENT_NULL; });
}

int OnBoolean(void* context, int value) {
  return Record(context, [value](EventBatch*, Event* event) {
    event->fKind = value ? EVENT_TRUE : EVENT_FALSE;
  });
}

int OnNumber(void* context, const char* bytes, size_t length) {
  return Record(context, [=](EventBatch* batch, Event* event) {
    ClassifyNumber(batch, event, bytes, length);
  });
}

int OnString(void* context, const unsigned char* bytes, size_t length) {
  const char* text = reinterpret_cast<const char*>(bytes);
  return Record(context, [=](EventBatch* batch, Event* event) {
    if (!ClassifyClock(text, length, event)) RecordText(batch, event, EVENT_STRING, text, length);
  });
}

int OnMapKey(void* context, const unsigned char* bytes, size_t length) {
  const char* text = reinterpret_cast<const char*>(bytes);
  return Record(context, [=](EventBatch* batch, Event* event) {
    RecordText(batch, event, EVENT_KEY, text, length);
  });
}

template <EventKind KIND>
int OnStructure(void* context) {
  return Record(context, [](EventBatch*, Event* event) { event->fKind = KIND; });
}

const yajl_callbacks sParserCallbacks = {
    OnNull,
    OnBoolean,
    nullptr,  // integers and doubles arrive as number texts
    nullptr,
    OnNumber,
    OnString,
    OnStructure<EVENT_START_MAP>,
    OnMapKey,
    OnStructure<EVENT_END_MAP>,
    OnStructure<EVENT_START_ARRAY>,
    OnStructure<EVENT_END_ARRAY>,
};

// A parser for a new document, or null when it cannot be allocated.
yajl_handle NewParser(JSONDecoderObject* self) {
  yajl_handle handle = yajl_alloc(&sParserCallbacks, nullptr, self);
  if (!handle) return nullptr;
  yajl_config(handle, yajl_allow_comments, 1);
  yajl_config(handle, yajl_dont_validate_strings, 1);
  return handle;
}

// ---- Delivery to the script methods --------------------------------------

// "<string>, position 12: message", or the file name in place of "<string>".
void RaiseParseError(JSONDecoderObject* self, size_t position, const std::string& message) {
  std::string text = self->fFileName.empty() ? "<string>" : self->fFileName;
  text += ", position ";
  text += std::to_string(position);
  text += ": ";
  text += message;
  RaiseJSONError(text);
}

// Marks the document as failed: later pieces raise the same error until
// complete_parse ends the document.
void SetFailed(JSONDecoderObject* self, size_t position, const std::string& message) {
  self->fFailed = true;
  self->fErrorPosition = position;
  self->fError = message;
}

void Fail(JSONDecoderObject* self, size_t position, const std::string& message) {
  SetFailed(self, position, message);
  RaiseParseError(self, position, message);
}

constexpr const char* STOPPED_TEXT = "parse stopped by an exception in a callback method";

enum MethodIndex { METHOD_READ, METHOD_READ_KEY, METHOD_START_MAP, METHOD_END_MAP,
                   METHOD_START_ARRAY, METHOD_END_ARRAY, METHOD_COUNT };

template <int ARGUMENTS>
PyObject* decoder_nop(PyObject*, PyObject* args, PyObject*);

// The str objects of recent map keys, for one parse call: documents repeat
// their keys, and a key found here is neither decoded nor allocated again.
// Only ASCII keys are kept, so that their bytes are their characters.
class KeyCache {
 public:
  KeyCache() = default;
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;
  ~KeyCache() {
    for (PyObject* key : fKeys) Py_XDECREF(key);
  }

  // A new reference to the str of the UTF-8 `bytes`, or nullptr with the
  // decoding error set.
  PyObject* Get(const char* bytes, size_t length) {
    if (length > LONGEST) return PyUnicode_DecodeUTF8(bytes, Py_ssize_t(length), nullptr);
    size_t hash = length;
    for (size_t i = 0; i < length; ++i) hash = hash * 31 + static_cast<unsigned char>(bytes[i]);
    PyObject*& slot = fKeys[hash % SLOTS];
    if (slot && size_t(PyUnicode_GET_LENGTH(slot)) == length &&
        std::memcmp(PyUnicode_1BYTE_DATA(slot), bytes, length) == 0) {
      Py_INCREF(slot);
      return slot;
    }
    PyObject* key = PyUnicode_DecodeUTF8(bytes, Py_ssize_t(length), nullptr);
    if (key && PyUnicode_IS_ASCII(key)) {
      Py_INCREF(key);
      PyObject* previous = slot;
      slot = key;
      Py_XDECREF(previous);
    }
    return key;
  }

 private:
  static constexpr size_t LONGEST = 40;
  static constexpr size_t SLOTS = 64;
  PyObject* fKeys[SLOTS] = {};
};

// What one parse call keeps for its items: the decoder's methods, looked up
// once, and the str objects of recent keys.
class Callbacks {
 public:
  Callbacks() = default;
  Callbacks(const Callbacks&) = delete;
  Callbacks& operator=(const Callbacks&) = delete;
  ~Callbacks() {
    for (PyObject* method : fMethods) Py_XDECREF(method);
  }

  // Calls the method `index` with `argument` (none when null); false with
  // the method's exception set.
  bool Call(JSONDecoderObject* self, MODULE_STATE* state, MethodIndex index, PyObject* argument) {
    if (!fMethods[index] && !Lookup(self, state, index)) return false;
    if (fDefault[index]) return true;
#if PY_VERSION_HEX >= 0x03090000
    if (fFunction[index]) {
      // A script's method: its function, with the decoder before the
      // argument, spares making and unpacking a bound call per item.
      PyObject* arguments[2] = {reinterpret_cast<PyObject*>(self), argument};
      PyRef result(PyObject_Vectorcall(fFunction[index], arguments, argument ? 2 : 1, nullptr));
      return bool(result);
    }
#endif
    PyRef result(argument ? CallOne(fMethods[index], argument) : CallNone(fMethods[index]));
    return bool(result);
  }

  // A new reference to the str of a key's UTF-8 `bytes`, or nullptr with
  // the decoding error set.
  PyObject* Key(const char* bytes, size_t length) { return fKeys.Get(bytes, length); }

 private:
  bool Lookup(JSONDecoderObject* self, MODULE_STATE* state, MethodIndex index) {
    PyObject* const names[METHOD_COUNT] = {
        state->fMethodRead,    state->fMethodReadKey,    state->fMethodStartMap,
        state->fMethodEndMap,  state->fMethodStartArray, state->fMethodEndArray,
    };
    if (!names[index]) {
      PyErr_SetString(PyExc_RuntimeError, "no module state!");
      return false;
    }
    PyObject* object = reinterpret_cast<PyObject*>(self);
    PyObject* method = PyObject_GetAttr(object, names[index]);
    if (!method) return false;
    // The type's own methods do nothing: skip calling them.
    fDefault[index] = PyCFunction_Check(method) && PyCFunction_GET_SELF(method) == object &&
                      (PyCFunction_GET_FUNCTION(method) == Method<decoder_nop<0>>() ||
                       PyCFunction_GET_FUNCTION(method) == Method<decoder_nop<1>>());
    // Held by the bound method.
    fFunction[index] = PyMethod_Check(method) && PyMethod_GET_SELF(method) == object
                           ? PyMethod_GET_FUNCTION(method)
                           : nullptr;
    fMethods[index] = method;
    return true;
  }

  PyObject* fMethods[METHOD_COUNT] = {};
  PyObject* fFunction[METHOD_COUNT] = {};
  bool fDefault[METHOD_COUNT] = {};
  KeyCache fKeys;
};

PyObject* DecodeText(JSONDecoderObject* self, const char* bytes, size_t length, bool utf8) {
  if (utf8) return PyUnicode_DecodeUTF8(bytes, Py_ssize_t(length), nullptr);
  return PyUnicode_Decode(bytes, Py_ssize_t(length), self->fEncoding.c_str(), nullptr);
}

// Calls the method for one recorded item; false with an exception set.
bool DeliverOne(JSONDecoderObject* self, MODULE_STATE* state, Callbacks* methods,
                const Event& event, bool utf8) {
  EventBatch& batch = self->fBatch;
  PyRef value;
  switch (event.fKind) {
    case EVENT_NULL:
      return methods->Call(self, state, METHOD_READ, Py_None);
    case EVENT_TRUE:
      return methods->Call(self, state, METHOD_READ, Py_True);
    case EVENT_FALSE:
      return methods->Call(self, state, METHOD_READ, Py_False);
    case EVENT_INT:
      value.Reset(PyLong_FromLongLong(event.fInteger));
      break;
    case EVENT_DECIMAL:
      value.Reset(NewDecimal(std::move(batch.fDecimals[event.fDecimal])));
      break;
    case EVENT_BAD_NUMBER: {
      const std::string_view text(batch.fBytes.data() + event.fText.fStart,
                                  std::min<size_t>(event.fText.fLength, 40));
      Fail(self, self->fPosition + event.fOffset,
           "number out of range: " + std::string(text) +
               (event.fText.fLength > text.size() ? "..." : ""));
      return false;
    }
    case EVENT_DATETIME:
      value.Reset(PyDateTime_FromDateAndTime(event.fClock.fYear, event.fClock.fMonth,
                                             event.fClock.fDay, event.fClock.fHour,
                                             event.fClock.fMinute, event.fClock.fSecond, 0));
      break;
    case EVENT_DATE:
      value.Reset(PyDate_FromDate(event.fClock.fYear, event.fClock.fMonth, event.fClock.fDay));
      break;
    case EVENT_TIME:
      value.Reset(PyTime_FromTime(event.fClock.fHour, event.fClock.fMinute,
                                  event.fClock.fSecond, 0));
      break;
    case EVENT_STRING:
      value.Reset(DecodeText(self, batch.fBytes.data() + event.fText.fStart, event.fText.fLength,
                             utf8));
      break;
    case EVENT_KEY:
      value.Reset(methods->Key(batch.fBytes.data() + event.fText.fStart,
                                     event.fText.fLength));
      if (!value) return false;
      return methods->Call(self, state, METHOD_READ_KEY, value.Get());
    case EVENT_START_MAP:
      return methods->Call(self, state, METHOD_START_MAP, nullptr);
    case EVENT_END_MAP:
      return methods->Call(self, state, METHOD_END_MAP, nullptr);
    case EVENT_START_ARRAY:
      return methods->Call(self, state, METHOD_START_ARRAY, nullptr);
    case EVENT_END_ARRAY:
      return methods->Call(self, state, METHOD_END_ARRAY, nullptr);
  }
  if (!value) return false;
  return methods->Call(self, state, METHOD_READ, value.Get());
}

// Delivers the recorded items in order, with the interpreter lock held. On
// the first failure the rest are dropped, the document is marked failed and
// false is returned with the exception set.
bool Deliver(JSONDecoderObject* self, Callbacks* methods) {
  EventBatch& batch = self->fBatch;
  bool ok = true;
  if (!batch.fEvents.empty()) {
    MODULE_STATE* state = GetState();
    if (!state) {
      PyErr_SetString(PyExc_RuntimeError, "no module state!");
      SetFailed(self, self->fPosition + batch.fEvents.front().fOffset, STOPPED_TEXT);
      batch.Clear();
      return false;
    }
    const bool utf8 = IsUTF8Name(self->fEncoding);
    self->fDelivering = true;
    for (const Event& event : batch.fEvents) {
      self->fItemOffset = event.fOffset;
      if (!DeliverOne(self, state, methods, event, utf8)) {
        if (!self->fFailed) SetFailed(self, self->fPosition + event.fOffset, STOPPED_TEXT);
        ok = false;
        break;
      }
    }
    self->fDelivering = false;
  }
  if (ok && batch.fOutOfMemory) {
    SetFailed(self, self->fPosition + batch.fSliceStart, "out of memory");
    PyErr_NoMemory();
    ok = false;
  }
  batch.Clear();
  return ok;
}

// One parse or complete_parse call. Begin() refuses a second caller while
// one runs (from a callback method or another thread) and makes sure there
// is a parser; on every way out, a failed allocation that throws included,
// the decoder is left idle with the recorded items dropped.
class Work {
 public:
  explicit Work(JSONDecoderObject* self) : fSelf(self) {}
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  ~Work() {
    if (!fBegun) return;
    fSelf->fBusy = false;
    fSelf->fDelivering = false;
    fSelf->fBatch.Clear();
  }

  // False with an exception set.
  bool Begin() {
    if (fSelf->fBusy) {
      PyErr_SetString(PyExc_RuntimeError, "JSONDecoder is already parsing");
      return false;
    }
    if (!fSelf->fHandle) {
      fSelf->fHandle = NewParser(fSelf);
      if (!fSelf->fHandle) {
        PyErr_NoMemory();
        return false;
      }
    }
    fSelf->fBusy = true;
    fBegun = true;
    return true;
  }

 private:
  JSONDecoderObject* fSelf;
  bool fBegun = false;
};

// Ends the document: the next piece starts a new one at position 0.
void EndDocument(JSONDecoderObject* self) {
  if (self->fHandle) yajl_free(self->fHandle);
  self->fHandle = NewParser(self);  // null is retried by the next Work::Begin
  self->fPosition = 0;
  self->fFailed = false;
  self->fError.clear();
  self->fErrorPosition = 0;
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

// ---- The type ---------------------------------------------------------------

PyObject* decoder_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* object = NewInstance(type);
  if (!object) return nullptr;
  JSONDecoderObject* self = AsDecoder(object);
  new (&self->fEncoding) std::string("utf-8");
  new (&self->fFileName) std::string();
  new (&self->fBatch) EventBatch();
  new (&self->fError) std::string();
  self->fPosition = 0;
  self->fItemOffset = 0;
  self->fBusy = false;
  self->fDelivering = false;
  self->fFailed = false;
  self->fErrorPosition = 0;
  self->fHandle = NewParser(self);
  if (!self->fHandle) {
    Py_DECREF(object);
    return PyErr_NoMemory();
  }
  return object;
}

int decoder_init(PyObject* object, PyObject* args, PyObject*) {
  JSONDecoderObject* self = AsDecoder(object);
  std::string encoding;
  std::string fileName;
  if (!PyArg_ParseTuple(args, "|O&O&:JSONDecoder", ConvertString, &encoding, ConvertString,
                        &fileName)) {
    return -1;
  }
  if (!encoding.empty()) self->fEncoding = encoding;
  self->fFileName = fileName;
  return 0;
}

void decoder_dealloc(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  JSONDecoderObject* self = AsDecoder(object);
  if (self->fHandle) yajl_free(self->fHandle);
  self->fEncoding.~basic_string();
  self->fFileName.~basic_string();
  self->fBatch.~EventBatch();
  self->fError.~basic_string();
  type->tp_free(object);
  Py_DECREF(type);
}

// The default of every callback method: takes its arguments and does
// nothing.
template <int ARGUMENTS>
PyObject* decoder_nop(PyObject*, PyObject* args, PyObject*) {
  if (PyTuple_GET_SIZE(args) != ARGUMENTS) {
    PyErr_Format(PyExc_TypeError, "expected %d argument(s), got %zd", ARGUMENTS,
                 PyTuple_GET_SIZE(args));
    return nullptr;
  }
  Py_RETURN_NONE;
}

// Feeds one piece to the parser in slices and delivers the items of each;
// false with an exception set.
bool ParsePiece(JSONDecoderObject* self, std::string_view text) {
  Callbacks methods;
  EventBatch& batch = self->fBatch;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t start = 0; start < text.size(); start += SLICE_SIZE) {
    const size_t length = std::min(SLICE_SIZE, text.size() - start);
    batch.fSliceStart = start;
    batch.fSliceLength = length;
    yajl_handle handle = self->fHandle;
    const yajl_status status = WithoutGIL(
        [handle, bytes, start, length] { return yajl_parse(handle, bytes + start, length); });
    const size_t consumed = yajl_get_bytes_consumed(handle);
    if (!Deliver(self, &methods)) return false;
    if (status != yajl_status_ok) {
      Fail(self, self->fPosition + start + consumed, ParserError(handle));
      return false;
    }
  }
  return true;
}

PyObject* decoder_parse(PyObject* object, PyObject* args, PyObject*) {
  JSONDecoderObject* self = AsDecoder(object);
  PyObject* argument;
  if (!PyArg_ParseTuple(args, "O:parse", &argument)) return nullptr;
  // The text is taken whole (a zero byte is the parser's to refuse) and read
  // in place: the argument tuple keeps it alive, and bytes and str do not
  // change.
  std::string_view text;
  if (!TextBytes(argument, &text)) return nullptr;
  Work work(self);
  if (!work.Begin()) return nullptr;
  if (self->fFailed) {
    RaiseParseError(self, self->fErrorPosition, self->fError);
    return nullptr;
  }
  PyRef keepAlive = PyRef::Borrow(object);
  try {
    if (!ParsePiece(self, text)) return nullptr;
  } catch (const std::bad_alloc&) {
    // Items of the piece are lost: the document cannot go on.
    SetFailed(self, self->fPosition, "out of memory");
    throw;
  }
  self->fPosition += text.size();
  Py_RETURN_NONE;
}

// Ends the document; false with an exception set.
bool CompleteDocument(JSONDecoderObject* self) {
  if (self->fFailed) {
    RaiseParseError(self, self->fErrorPosition, self->fError);
    return false;
  }
  Callbacks methods;
  self->fBatch.fSliceStart = 0;
  self->fBatch.fSliceLength = 0;
  yajl_handle handle = self->fHandle;
  const yajl_status status = WithoutGIL([handle] { return yajl_complete_parse(handle); });
  if (!Deliver(self, &methods)) return false;
  if (status != yajl_status_ok) {
    // The parser counts the terminator it feeds itself; the document ends
    // where the caller's text ended.
    RaiseParseError(self, self->fPosition, yajl_status_to_string(status));
    return false;
  }
  return true;
}

PyObject* decoder_complete_parse(PyObject* object, PyObject* args, PyObject*) {
  if (!PyArg_ParseTuple(args, ":complete_parse")) return nullptr;
  JSONDecoderObject* self = AsDecoder(object);
  Work work(self);
  if (!work.Begin()) return nullptr;
  PyRef keepAlive = PyRef::Borrow(object);
  bool ok = false;
  try {
    ok = CompleteDocument(self);
  } catch (const std::bad_alloc&) {
    EndDocument(self);
    throw;
  }
  EndDocument(self);
  if (!ok) return nullptr;
  Py_RETURN_NONE;
}

PyObject* decoder_set_filename(PyObject* object, PyObject* args, PyObject*) {
  std::string fileName;
  if (!PyArg_ParseTuple(args, "O&:set_filename", ConvertString, &fileName)) return nullptr;
  AsDecoder(object)->fFileName = fileName;
  Py_RETURN_NONE;
}

PyObject* decoder_get_parse_position(PyObject* object, PyObject* args, PyObject*) {
  if (!PyArg_ParseTuple(args, ":get_parse_position")) return nullptr;
  const JSONDecoderObject* self = AsDecoder(object);
  // Between parse calls this is the count of bytes accepted so far.
  const size_t position = self->fPosition + (self->fDelivering ? self->fItemOffset : 0);
  return PyLong_FromSize_t(position);
}

PyMethodDef sJSONDecoderMethods[] = {
    {"read", Method<decoder_nop<1>>(), KEYWORDS, doc_JSONDecoder_read},
    {"read_key", Method<decoder_nop<1>>(), KEYWORDS, doc_JSONDecoder_read_key},
    {"start_map", Method<decoder_nop<0>>(), KEYWORDS, doc_JSONDecoder_start_map},
    {"end_map", Method<decoder_nop<0>>(), KEYWORDS, doc_JSONDecoder_end_map},
    {"start_array", Method<decoder_nop<0>>(), KEYWORDS, doc_JSONDecoder_start_array},
    {"end_array", Method<decoder_nop<0>>(), KEYWORDS, doc_JSONDecoder_end_array},
    {"parse", Method<decoder_parse>(), KEYWORDS, doc_JSONDecoder_parse},
    {"complete_parse", Method<decoder_complete_parse>(), KEYWORDS,
     doc_JSONDecoder_complete_parse},
    {"set_filename", Method<decoder_set_filename>(), KEYWORDS, doc_JSONDecoder_set_filename},
    {"get_parse_position", Method<decoder_get_parse_position>(), KEYWORDS,
     doc_JSONDecoder_get_parse_position},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot sJSONDecoderSlots[] = {
    {Py_tp_doc, const_cast<char*>(doc_JSONDecoder)},
    {Py_tp_new, Slot<decoder_new>()},
    {Py_tp_init, Slot<decoder_init>()},
    {Py_tp_dealloc, Slot<decoder_dealloc>()},
    {Py_tp_methods, sJSONDecoderMethods},
    {0, nullptr},
};

PyType_Spec sJSONDecoderSpec = {
    "_tovralib.JSONDecoder", sizeof(JSONDecoderObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, sJSONDecoderSlots,
};

PyTypeObject* sJSONDecoderType = nullptr;

}  // namespace

int SetupJSONDecoderType(PyObject* module) {
  sJSONDecoderType = AddType(module, "JSONDecoder", &sJSONDecoderSpec);
  return sJSONDecoderType ? 0 : -1;
}

}  // namespace DSX

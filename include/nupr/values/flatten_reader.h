// CLU_FlatReader: the one reader of the binary form of values, over bytes it
// does not own, handing every value it reads to a sink.
//
// The value model reads through it (CLU_Table::Unflatten and its siblings,
// whose sink builds tables, lists and entries), and so can any other
// consumer that wants the values in another shape without a value table in
// between: the rules below then hold alike for every sink, because there is
// only this reader.
//
// Rules of the reader (whatever the sink):
// - Nesting deeper than CLU_MAX_DEPTH levels fails.
// - A list or table count that is negative, or larger than the bytes that
//   remain (every element takes at least one), fails before the sink sizes
//   anything from it; the size hint a table passes is bounded by what the
//   remaining bytes could hold.
// - A blob longer than the bytes that remain fails; an unknown type code
//   fails.
// - Data that ends early yields zero, empty and null values: a number too
//   short to hold reads as 0, a text keeps the bytes that are there, a
//   missing type byte (or the code 0) is null.
// - A date is truncated to its day, a time taken modulo one day, a bool is
//   true for any non-zero byte, a text of N > 0 bytes ending in NUL loses
//   that NUL, a decimal text that is not a number reads as 0; the older
//   codes of the form ('d', 't', 'D', 'H') give the current types.
// - Keys run to their NUL (or to the end of the data).
//
// The sink. A class with these members, each returning false to stop the
// reader (a sink keeps its own account of why; the reader's own failures
// are damage in the bytes):
//   using Entry, List, Table;  the slot of one value, a list and a table
//   bool Null(Entry&), Bool(Entry&, bool), Integer(Entry&, int64_t),
//        Float(Entry&, double), Decimal(Entry&, CL_Decimal&&),
//        TimeStamp(Entry&, const CL_TimeStamp&), Date(Entry&, const CL_Date&),
//        Time(Entry&, const CL_Time&), Text(Entry&, std::string_view),
//        Blob(Entry&, const uint8_t* data, uint32_t size)
//   List& ListIn(Entry&), Table& TableIn(Entry&): the container a slot
//        is to hold (called before its count is read)
//   class ListFill, TableFill: made on the stack for one container as
//        Fill(Sink&, List& or Table&, uint32_t count, uint32_t sizeHint)
//        with bool Ready() (false: stop), Entry& Slot() (the next element's
//        slot, which the reader fills), bool Store() for a list or
//        bool Store(std::string_view key) for a table (the slot goes into
//        the container; called even when filling the slot failed, with
//        what it holds). A table whose key repeats keeps the key's place
//        and takes the later value.
// A sink may also declare `static constexpr bool SHALLOW = true`: it is then
// handed the outermost container's own values only. A list or table inside
// it gets its ListIn/TableIn call (and so its type) but nothing of what it
// holds; the reader walks that by itself, under the same rules, so that it
// fails exactly where a full read fails.
// The slot handed to a scalar call holds nothing yet. The views the reader
// hands out point into the data and live as long as it does.
//
// A reader is used by one thread; the data must stay unchanged while it
// reads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "nupr/values/decimal.h"
#include "nupr/values/timestamp.h"
#include "nupr/values/value_type.h"

template <typename Sink>
class CLU_FlatReader {
 public:
  // Reads from `position` (at most `size`) of the `size` bytes at `data`.
  CLU_FlatReader(Sink& sink, const uint8_t* data, uint32_t position, uint32_t size)
      : fSink(sink), fData(data), fPos(std::min(position, size)), fSize(size) {}

  // `depth` is the level of the container itself (the outermost is 1). The
  // table or list is the sink's, as it was made (empty).
  bool Table(typename Sink::Table& table, int depth);
  bool List(typename Sink::List& list, int depth);
  // `depth` is the level of the container holding the entry (0: none).
  bool Entry(typename Sink::Entry& slot, int depth);
  // Where the next read would start.
  uint32_t Position() const { return fPos; }

 private:
  static constexpr bool SHALLOW = requires { requires Sink::SHALLOW; };
  static constexpr int64_t MSECS_PER_DAY = 86400000;
  static constexpr uint8_t CODE_END = 0;

  uint32_t Remaining() const { return fSize - fPos; }
  // Numbers the data is too short to hold read as 0 and consume nothing.
  template <typename T>
  T Number() {
    T value{};
    if (Remaining() >= sizeof value) {
      std::memcpy(&value, fData + fPos, sizeof value);
      fPos += sizeof value;
    }
    return value;
  }
  // A count of elements that need at least one byte each: false when it is
  // negative or larger than the bytes left. Too short to hold a count: 0.
  bool Count(uint32_t* count) {
    const int32_t value = Number<int32_t>();
    if (value < 0 || uint32_t(value) > Remaining()) return false;
    *count = uint32_t(value);
    return true;
  }
  // Walks what a list or table of the form holds without handing it to the
  // sink (a shallow sink's inner containers); false where reading it fails.
  bool SkipContainer(bool table, int depth);
  bool SkipValue(int depth);
  // The bytes up to the next NUL (consumed) or to the end.
  std::string_view CString() {
    const uint8_t* start = fData + fPos;
    const void* nul = std::memchr(start, 0, Remaining());
    const uint32_t length =
        nul ? uint32_t(static_cast<const uint8_t*>(nul) - start) : Remaining();
    fPos += nul ? length + 1 : length;
    return std::string_view(reinterpret_cast<const char*>(start), length);
  }

  Sink& fSink;
  const uint8_t* fData;
  uint32_t fPos;
  uint32_t fSize;
};

template <typename Sink>
bool CLU_FlatReader<Sink>::Table(typename Sink::Table& table, int depth) {
  if (depth > CLU_MAX_DEPTH) return false;
  uint32_t count;
  if (!Count(&count)) return false;
  // A well-formed pair takes at least two bytes (the key's NUL, a type).
  typename Sink::TableFill fill(fSink, table, count, std::min(count, Remaining() / 2 + 1));
  if (!fill.Ready()) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string_view key = CString();
    const bool ok = Entry(fill.Slot(), depth);
    if (!fill.Store(key) || !ok) return false;
  }
  return true;
}

template <typename Sink>
bool CLU_FlatReader<Sink>::List(typename Sink::List& list, int depth) {
  if (depth > CLU_MAX_DEPTH) return false;
  uint32_t count;
  if (!Count(&count)) return false;
  typename Sink::ListFill fill(fSink, list, count, count);
  if (!fill.Ready()) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const bool ok = Entry(fill.Slot(), depth);
    if (!fill.Store() || !ok) return false;
  }
  return true;
}

template <typename Sink>
bool CLU_FlatReader<Sink>::Entry(typename Sink::Entry& slot, int depth) {
  if (Remaining() == 0) return fSink.Null(slot);  // a missing type byte reads as null
  const uint8_t code = fData[fPos++];
  // Seconds of the older form as milliseconds (wrapping, as the writer's
  // division never produces values that overflow).
  auto msecs = [](int64_t seconds) { return int64_t(uint64_t(seconds) * 1000u); };
  auto day = [](int64_t raw) { return raw / MSECS_PER_DAY * MSECS_PER_DAY; };
  auto timeOfDay = [](int64_t raw) { return int32_t(raw % MSECS_PER_DAY); };
  switch (code) {
    case CODE_END:
    case CLU_NULL:
      return fSink.Null(slot);
    case CLU_BOOL: {
      bool value = false;
      if (Remaining()) value = fData[fPos++] != 0;
      return fSink.Bool(slot, value);
    }
    case CLU_INTEGER:
      return fSink.Integer(slot, Number<int64_t>());
    case CLU_FLOAT:
      return fSink.Float(slot, Number<double>());
    case CLU_TIMESTAMP:
      return fSink.TimeStamp(slot, CL_TimeStamp(Number<int64_t>()));
    case CLU_DATE:
      return fSink.Date(slot, CL_Date(day(Number<int64_t>())));
    case CLU_TIME:
      return fSink.Time(slot, CL_Time(timeOfDay(Number<int64_t>())));
    case CLU_OLD_DECIMAL:
      return fSink.Decimal(slot, CL_Decimal::FromScaledInt64(Number<int64_t>()));
    case CLU_OLD_TIMESTAMP:
      return fSink.TimeStamp(slot, CL_TimeStamp(msecs(Number<int64_t>())));
    case CLU_OLD_DATE:
      return fSink.Date(slot, CL_Date(day(msecs(Number<int64_t>()))));
    case CLU_OLD_TIME:
      return fSink.Time(slot, CL_Time(timeOfDay(msecs(Number<int64_t>()))));
    case CLU_DECIMAL: {
      const std::string_view text = CString();
      // Text that is not a number (or is too long to be one) reads as 0.
      return fSink.Decimal(
          slot, CL_Decimal::FromRawString(text.data(), text.size(), nullptr, nullptr));
    }
    case CLU_TEXT: {
      uint32_t length = Number<uint32_t>();
      if (length > Remaining()) length = Remaining();  // keep the bytes that are there
      const char* start = reinterpret_cast<const char*>(fData + fPos);
      fPos += length;
      if (length > 0 && start[length - 1] == '\0') --length;
      return fSink.Text(slot, std::string_view(start, length));
    }
    case CLU_BLOB: {
      const uint32_t length = Number<uint32_t>();
      if (length > Remaining()) return false;
      const uint8_t* start = fData + fPos;
      fPos += length;
      return fSink.Blob(slot, start, length);
    }
    case CLU_LIST: {
      typename Sink::List& list = fSink.ListIn(slot);
      if constexpr (SHALLOW) {
        return SkipContainer(false, depth + 1);
      } else {
        return List(list, depth + 1);
      }
    }
    case CLU_TABLE: {
      typename Sink::Table& table = fSink.TableIn(slot);
      if constexpr (SHALLOW) {
        return SkipContainer(true, depth + 1);
      } else {
        return Table(table, depth + 1);
      }
    }
    default:
      return false;  // unknown type code; the slot stays empty
  }
}

template <typename Sink>
bool CLU_FlatReader<Sink>::SkipContainer(bool table, int depth) {
  if (depth > CLU_MAX_DEPTH) return false;
  uint32_t count;
  if (!Count(&count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (table) CString();
    if (!SkipValue(depth)) return false;
  }
  return true;
}

// The rules of Entry() without the values: what it reads, it consumes here.
template <typename Sink>
bool CLU_FlatReader<Sink>::SkipValue(int depth) {
  if (Remaining() == 0) return true;
  switch (fData[fPos++]) {
    case CODE_END:
    case CLU_NULL:
      return true;
    case CLU_BOOL:
      if (Remaining()) ++fPos;
      return true;
    case CLU_INTEGER:
    case CLU_FLOAT:
    case CLU_TIMESTAMP:
    case CLU_DATE:
    case CLU_TIME:
    case CLU_OLD_DECIMAL:
    case CLU_OLD_TIMESTAMP:
    case CLU_OLD_DATE:
    case CLU_OLD_TIME:
      Number<int64_t>();
      return true;
    case CLU_DECIMAL:
      CString();
      return true;
    case CLU_TEXT: {
      const uint32_t length = Number<uint32_t>();
      fPos += std::min(length, Remaining());
      return true;
    }
    case CLU_BLOB: {
      const uint32_t length = Number<uint32_t>();
      if (length > Remaining()) return false;
      fPos += length;
      return true;
    }
    case CLU_LIST:
      return SkipContainer(false, depth + 1);
    case CLU_TABLE:
      return SkipContainer(true, depth + 1);
    default:
      return false;
  }
}

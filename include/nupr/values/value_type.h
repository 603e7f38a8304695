// The type tags of the value model and the two small value types that go
// with them: CLU_NullType (selects the overloads that store a null) and
// CLU_Ref (a server row reference).
//
// The tags are ASCII letters; they double as the type codes of the binary
// form, where four older codes (CLU_OLD_*) are still read but never held in
// memory. Everything here is a plain value: copy it freely between threads.
#pragma once

#include <cstdint>

enum CLU_Type {
  CLU_NULL = 78,       // 'N'
  CLU_BOOL = 98,       // 'b'
  CLU_INTEGER = 105,   // 'i'
  CLU_DECIMAL = 101,   // 'e'
  CLU_FLOAT = 102,     // 'f'
  CLU_TIMESTAMP = 117, // 'u'
  CLU_DATE = 69,       // 'E'
  CLU_TIME = 73,       // 'I'
  CLU_TEXT = 115,      // 's'
  CLU_BLOB = 66,       // 'B'
  CLU_LIST = 76,       // 'L'
  CLU_TABLE = 84,      // 'T'
  // Codes of the older binary form only (read, never held in memory).
  CLU_OLD_DECIMAL = 100,   // 'd'
  CLU_OLD_TIMESTAMP = 116, // 't'
  CLU_OLD_DATE = 68,       // 'D'
  CLU_OLD_TIME = 72,       // 'H'
};

// True for the twelve types an entry can hold.
constexpr bool CLU_IsValueType(int type) {
  switch (type) {
    case CLU_NULL:
    case CLU_BOOL:
    case CLU_INTEGER:
    case CLU_DECIMAL:
    case CLU_FLOAT:
    case CLU_TIMESTAMP:
    case CLU_DATE:
    case CLU_TIME:
    case CLU_TEXT:
    case CLU_BLOB:
    case CLU_LIST:
    case CLU_TABLE:
      return true;
    default:
      return false;
  }
}

// Nesting limit of the binary form: the outermost list or table is level 1;
// readers fail on deeper forms, writers write deeper containers as null.
constexpr int CLU_MAX_DEPTH = 64;

enum CLU_NullType { CLU_Null = 0 };

// A row reference of the server: an unsigned 64-bit number, 0 for none.
class CLU_Ref {
 public:
  CLU_Ref() = default;
  explicit CLU_Ref(int64_t ref) : fRef(uint64_t(ref)) {}
  explicit CLU_Ref(uint64_t ref) : fRef(ref) {}
  // 32-bit arguments are widened (a negative int sign-extends, as int64 does).
  explicit CLU_Ref(int32_t ref) : fRef(uint64_t(int64_t(ref))) {}
  explicit CLU_Ref(uint32_t ref) : fRef(ref) {}

  bool IsNull() const { return fRef == 0; }
  int64_t AsInteger() const { return int64_t(fRef); }
  operator uint64_t() const { return fRef; }

  friend bool operator==(const CLU_Ref& a, const CLU_Ref& b) { return a.fRef == b.fRef; }

  uint64_t fRef = 0;
};

// CLU_Kind<K>: what a typed read of the value type K gives.
//
// One trait for each type an entry can hold (every CLU_Type but CLU_NULL):
//   Type         the payload's C++ type;
//   Result       what a read through a mutable handle gives: scalars by
//                value; blobs, lists and tables as a pointer to the value
//                stored in the entry;
//   ConstResult  the same through a const handle (a const pointer);
//   HANDLE       true for the pointer kinds;
//   Missing()    what a list read gives for an index the list lacks;
//   Out(payload) the Result (or ConstResult) of a payload;
//   Of(entry)    for CLU_Entry only: the payload of an entry that holds K.
//
// The typed reads of CLU_Entry, CLU_List and CLU_Table are one template each
// over these traits (CLU_Entry::As, CLU_List::GetAs, CLU_Table::GetAs, all
// defined in entry.h); the named accessors (Bool(), GetInteger(), ...) are
// thin wrappers around them. Plain compile-time data: no state.
#pragma once

#include <cstdint>
#include <string>

#include "nupr/values/decimal.h"
#include "nupr/values/timestamp.h"
#include "nupr/values/value_type.h"

class CL_Blob;
class CLU_List;
class CLU_Table;

template <typename T>
struct CLU_ScalarKind {
  using Type = T;
  using Result = T;
  using ConstResult = T;
  static constexpr bool HANDLE = false;
  static T Missing() { return T(); }
  static T Out(const T& payload) { return payload; }
};

template <typename T>
struct CLU_HandleKind {
  using Type = T;
  using Result = T*;
  using ConstResult = const T*;
  static constexpr bool HANDLE = true;
  static T* Missing() { return nullptr; }
  static T* Out(T& payload) { return &payload; }
  static const T* Out(const T& payload) { return &payload; }
};

template <CLU_Type K>
struct CLU_Kind;

// Of() is a template so that it is compiled only where CLU_Entry is complete;
// only CLU_Entry calls it (the two are each other's friends).
template <>
struct CLU_Kind<CLU_BOOL> : CLU_ScalarKind<bool> {
 private:
  friend class CLU_Entry;
  template <typename Entry> static auto& Of(Entry& entry) { return entry.fBool; }
};

template <>
struct CLU_Kind<CLU_INTEGER> : CLU_ScalarKind<int64_t> {
 private:
  friend class CLU_Entry;
  template <typename Entry> static auto& Of(Entry& entry) { return entry.fInteger; }
};

template <>
struct CLU_Kind<CLU_FLOAT> : CLU_ScalarKind<double> {
 private:
  friend class CLU_Entry;
  template <typename Entry> static auto& Of(Entry& entry) { return entry.fFloat; }
};

template <>
struct CLU_Kind<CLU_DECIMAL> : CLU_ScalarKind<CL_Decimal> {
 private:
  friend class CLU_Entry;
  template <typename Entry> static auto& Of(Entry& entry) { return entry.fDecimal; }
};

// A list lacking the index gives the invalid date (raw 0), not 1 January 1970.
template <>
struct CLU_Kind<CLU_DATE> : CLU_ScalarKind<CL_Date> {
  static CL_Date Missing() { return CL_Date::Invalid(); }

 private:
  friend class CLU_Entry;
  template <typename Entry> static auto& Of(Entry& entry) { return entry.fDate; }
};

template <>
struct CLU_Kind<CLU_TIME> : CLU_ScalarKind<CL_Time> {
 private:
  friend class CLU_Entry;
  template <typename Entry> static auto& Of(Entry& entry) { return entry.fTime; }
};

template <>
struct CLU_Kind<CLU_TIMESTAMP> : CLU_ScalarKind<CL_TimeStamp> {
  static CL_TimeStamp Missing() { return CL_TimeStamp::Invalid(); }

 private:
  friend class CLU_Entry;
  template <typename Entry> static auto& Of(Entry& entry) { return entry.fTimeStamp; }
};

template <>
struct CLU_Kind<CLU_TEXT> : CLU_ScalarKind<std::string> {
 private:
  friend class CLU_Entry;
  template <typename Entry> static auto& Of(Entry& entry) { return entry.fString; }
};

template <>
struct CLU_Kind<CLU_BLOB> : CLU_HandleKind<CL_Blob> {
 private:
  friend class CLU_Entry;
  template <typename Entry> static auto& Of(Entry& entry) { return entry.fBlob; }
};

template <>
struct CLU_Kind<CLU_LIST> : CLU_HandleKind<CLU_List> {
 private:
  friend class CLU_Entry;
  template <typename Entry> static auto& Of(Entry& entry) { return entry.fList; }
};

template <>
struct CLU_Kind<CLU_TABLE> : CLU_HandleKind<CLU_Table> {
 private:
  friend class CLU_Entry;
  template <typename Entry> static auto& Of(Entry& entry) { return entry.fTable; }
};

template <CLU_Type... K>
struct CLU_KindList {};

// Calls visit(CLU_Kind<type>()) when `type` is one of the kinds listed;
// returns whether it did.
template <typename Visit, CLU_Type... K>
bool CLU_VisitKind(CLU_Type type, Visit&& visit, CLU_KindList<K...>) {
  return ((type == K && (visit(CLU_Kind<K>()), true)) || ...);
}

// The same over every type an entry can hold; false for CLU_NULL and codes
// that are not value types.
template <typename Visit>
bool CLU_VisitKind(CLU_Type type, Visit&& visit) {
  return CLU_VisitKind(type, visit,
                       CLU_KindList<CLU_BOOL, CLU_INTEGER, CLU_FLOAT, CLU_DECIMAL, CLU_DATE,
                                    CLU_TIME, CLU_TIMESTAMP, CLU_TEXT, CLU_BLOB, CLU_LIST,
                                    CLU_TABLE>());
}

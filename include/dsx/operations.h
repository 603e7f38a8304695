// The request rows of the server's operations, from the command table
// (dsx/commands.def): for each kind of call (DSX_AsyncData::Type) its
// command code, its request keys in the order they are sent, the shape of
// its reply and the key that holds the result, what a success changes in
// the session, and the options that make it differ from the rest. The
// server client builds requests and decodes replies from these rows
// (DSX_Client::Run and Start); the binding derives its methods from the
// same table. Everything here is a compile-time constant.
#pragma once

#include <cstdint>
#include <iterator>

#include "dsx/client.h"
#include "dsx/commands.h"

// The kind of a request key's value.
enum class DSX_Wire : uint8_t {
  Text,
  Bool,
  UInt32,
  Int32,
  TextOrList,   // one text, or a list of texts
  IdOrText,     // a client identifier (uint32) or a session identifier (text)
  UserName,     // text; decides how the password after it travels
  Password,     // as typed for a domain account or an access token, else hashed
  NewPassword,  // always hashed
};

// What a reply holds for the caller.
enum class DSX_ReplyShape : uint8_t {
  None,
  Table,       // the result key as a table
  List,        // the result key as a list
  ResultSet,   // "AFFECTED_ROWS", "COLUMNS_LIST", "RESULT_SET"
  UpgradeLog,  // the text at index 3 of each entry of the result key, and the versions
  NewUUID,     // synchronous: the reply's "uuid"; asynchronous: the result key as a table
  Servers,     // the servers a discovery found
};

// What a success changes in the client's session.
enum class DSX_SessionEffect : uint8_t {
  Keep,
  Open,    // the open database: the request's driver and name, the result's "uuid"
  Close,   // no database, no user
  SignIn,  // the user: the request's user name
};

// Flags of a request key.
enum : uint32_t {
  DSX_KEY_OPTIONAL = 1,  // left out when the caller passes no value
  // Left out, with the other keys so marked, by the asynchronous form when
  // the first of them is empty text (DSX_OPTION_ASYNC_DRIVER_OPTIONAL).
  DSX_KEY_DRIVER_SCOPED = 2,
};

// Options of a row.
enum : uint32_t {
  DSX_OPTION_UUID_ALWAYS = 1,     // synchronous: "uuid" is read whatever the code
  DSX_OPTION_ERROR_TEXT = 2,      // synchronous: "ERROR" is handed out on failure
  DSX_OPTION_SESSION_ALWAYS = 4,  // synchronous: the session changes whatever the code
  DSX_OPTION_ASYNC_DRIVER_OPTIONAL = 8,
  DSX_OPTION_OWN_BINDING = 16,    // the binding's method is written by hand
};

struct DSX_Key {
  const char* fName;
  DSX_Wire fWire;
  uint32_t fFlags;
};

struct DSX_Operation {
  DSX_AsyncData::Type fType;
  // False for the calls of the session itself (discovery, connection, the
  // generic command), which have no request row.
  bool fHasRow;
  DSX_Command fCommand;
  const DSX_Key* fKeys;  // in the order sent
  int fKeyCount;
  DSX_ReplyShape fReply;
  const char* fResult;  // the result key; empty when the shape reads none
  DSX_SessionEffect fSession;
  uint32_t fOptions;
  // The kind whose request and reply this one shares (itself, unless it is
  // a variant under another command).
  DSX_AsyncData::Type fVariantOf;
};

namespace DSX {
namespace CommandTable {

// The request keys of each kind of call, each list ending with a null name.
#define DSX_CALL(type, ...) inline constexpr DSX_Key KEYS_##type[] = {
#define DSX_OPERATION(type, ...) inline constexpr DSX_Key KEYS_##type[] = {
#define DSX_KEY(name, wire, flags) {#name, DSX_Wire::wire, flags},
#define DSX_END() {nullptr, DSX_Wire::Text, 0}};
#include "dsx/commands.def"

constexpr int KeyCount(const DSX_Key* keys) {
  int count = 0;
  while (keys[count].fName != nullptr) ++count;
  return count;
}

inline constexpr DSX_Operation OPERATIONS[] = {
#define DSX_CALL(type, python, reply, doc)                                                  \
  {DSX_AsyncData::type, false,       0, KEYS_##type, 0, DSX_ReplyShape::reply, "",               \
   DSX_SessionEffect::Keep, DSX_OPTION_OWN_BINDING, DSX_AsyncData::type},
#define DSX_OPERATION(type, python, code, reply, result, session, options, doc)             \
  {DSX_AsyncData::type, true, DSX_CMD_##code, KEYS_##type, KeyCount(KEYS_##type),         \
   DSX_ReplyShape::reply, result, DSX_SessionEffect::session, options, DSX_AsyncData::type},
#include "dsx/commands.def"
};

struct Variant {
  DSX_AsyncData::Type fType;
  DSX_Command fCommand;
  DSX_AsyncData::Type fOf;
};

inline constexpr Variant VARIANTS[] = {
#define DSX_VARIANT(type, code, of) {DSX_AsyncData::type, DSX_CMD_##code, DSX_AsyncData::of},
#include "dsx/commands.def"
};

// The number of kinds of call.
inline constexpr int TYPE_COUNT = int(std::size(OPERATIONS) + std::size(VARIANTS));

}  // namespace CommandTable

// The row of `type`; a type outside the table gives a row without a request
// (fHasRow false) and the type itself.
constexpr DSX_Operation GetOperation(DSX_AsyncData::Type type) {
  for (const DSX_Operation& row : CommandTable::OPERATIONS) {
    if (row.fType == type) return row;
  }
  for (const CommandTable::Variant& variant : CommandTable::VARIANTS) {
    if (variant.fType != type) continue;
    DSX_Operation row = GetOperation(variant.fOf);
    row.fType = type;
    row.fCommand = variant.fCommand;
    return row;
  }
  return {type, false, 0, CommandTable::KEYS_Discover, 0, DSX_ReplyShape::None, "",
          DSX_SessionEffect::Keep, 0, type};
}

// The variant of `type` (the kind whose request and reply are `type`'s
// under another command), or `type` itself when it has none.
constexpr DSX_AsyncData::Type VariantOf(DSX_AsyncData::Type type) {
  for (const CommandTable::Variant& variant : CommandTable::VARIANTS) {
    if (variant.fOf == type) return variant.fType;
  }
  return type;
}

// The index of the request key `name` of `type`, or -1.
constexpr int KeyIndex(DSX_AsyncData::Type type, const char* name) {
  const DSX_Operation row = GetOperation(type);
  for (int k = 0; k < row.fKeyCount; ++k) {
    const char* a = row.fKeys[k].fName;
    const char* b = name;
    while (*a != 0 && *a == *b) ++a, ++b;
    if (*a == *b) return k;
  }
  return -1;
}

namespace CommandTable {

// The table's own consistency: a row for every kind, a result key wherever
// the reply shape reads one, optional keys only at the end,
// driver-scoped keys only where the row says so, variants of rows with a
// request.
constexpr bool IsConsistent() {
  for (int t = 0; t < TYPE_COUNT; ++t) {
    const DSX_Operation row = GetOperation(DSX_AsyncData::Type(t));
    if (int(row.fType) != t) return false;
    if (!row.fHasRow) continue;
    const bool readsKey = row.fReply == DSX_ReplyShape::Table || row.fReply == DSX_ReplyShape::List ||
                          row.fReply == DSX_ReplyShape::UpgradeLog || row.fReply == DSX_ReplyShape::NewUUID;
    if (readsKey != (row.fResult[0] != 0)) return false;
    if (row.fReply == DSX_ReplyShape::Servers) return false;
    bool optional = false;
    for (int k = 0; k < row.fKeyCount; ++k) {
      const uint32_t flags = row.fKeys[k].fFlags;
      if (optional && !(flags & DSX_KEY_OPTIONAL)) return false;
      optional = flags & DSX_KEY_OPTIONAL;
      if ((flags & DSX_KEY_DRIVER_SCOPED) && !(row.fOptions & DSX_OPTION_ASYNC_DRIVER_OPTIONAL)) {
        return false;
      }
    }
  }
  for (const Variant& variant : VARIANTS) {
    if (!GetOperation(variant.fOf).fHasRow || variant.fOf == variant.fType) return false;
  }
  return true;
}
static_assert(IsConsistent(), "the command table disagrees with itself");

}  // namespace CommandTable
}  // namespace DSX

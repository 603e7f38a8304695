// DSX_Command: the command codes of the server's operations.
//
// Every server operation is one of these codes plus a parameter table,
// answered by a result table (DSX_Client::Execute). DSX_Client builds the
// requests of the database and administration commands itself (its named
// methods; dsx/operations.h has their rows); any code, these and others,
// can be sent with Execute and a table of the caller's. The codes come from
// the command table, dsx/commands.def. DSX_CMD_MAX is the count of codes,
// not a command.
#pragma once

#include <cstdint>

typedef uint32_t DSX_Command;

enum : DSX_Command {
#define DSX_CODE(name, value) DSX_CMD_##name = value,
#include "dsx/commands.def"
  DSX_CMD_MAX = DSX_CMD_TEST + 1,
};

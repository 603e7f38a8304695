// Every type of the value layer in one include: byte buffers and bit
// streams, decimals, dates and times, UUIDs, and the value model (entries,
// lists, tables) with its type tags and typed-read traits.
//
// list.h and table.h alone declare their classes; the member templates and
// typed reads that need CLU_Entry come with entry.h, which this includes.
#pragma once

#include "nupr/values/array.h"
#include "nupr/values/bitstream.h"
#include "nupr/values/blob.h"
#include "nupr/values/decimal.h"
#include "nupr/values/entry.h"
#include "nupr/values/flattenable.h"
#include "nupr/values/list.h"
#include "nupr/values/string_map.h"
#include "nupr/values/table.h"
#include "nupr/values/timestamp.h"
#include "nupr/values/uuid.h"
#include "nupr/values/value_kind.h"
#include "nupr/values/value_type.h"

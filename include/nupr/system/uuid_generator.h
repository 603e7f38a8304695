// CL_GenerateUUID: new UUIDs for this process.
//
// A new UUID starts as a time-based value: the clock in 100-nanosecond
// intervals since 15 October 1582, a per-process clock sequence and a
// 6-byte node derived from the machine's identity (the primary network
// interface's MAC address, or the host name on a machine without one,
// scrambled with the runtime's Blowfish cipher so that the node does not
// show the address). That value is then replaced by a version 5 (SHA-1 of
// its text) value with the RFC 4122 variant.
//
// The process-wide state (node, clock sequence, last time) is made once, by
// the first call, and lives until the process ends, so generation also works
// from clean-up code at exit. Any number of threads may generate at once; no
// two UUIDs generated in one process share their time-based value.
#pragma once

#include "nupr/values/uuid.h"

// A newly generated UUID (version 5, RFC 4122 variant); never the null UUID.
CLU_UUID CL_GenerateUUID();

// Support services of the server client: the hashed form in which user
// passwords travel to the server, and the stable identity of this machine.
//
// GetPassword is not a way to store secrets. The hash is unsalted and uses
// the runtime's Blowfish cipher with its fixed empty key, because that is
// exactly what the server computes and compares: it is a wire requirement,
// and any change breaks every login. Treat its result as sensitive as the
// password itself (it is all an attacker needs to log in) and never log it.
//
// Both functions are free of shared mutable state and may run on any thread
// at any time.
#pragma once

#include <cstdint>
#include <string>

#include "nupr/values/uuid.h"

namespace DSX {

// The hashed form of `password` (its UTF-8 bytes) that the server compares:
// the bytes, one NUL and their 32-bit checksum (little-endian), enciphered
// in place by a freshly keyed (empty key) Blowfish cipher, then the MD5
// digest of the result as 32 upper-case hexadecimal digits. Deterministic:
// GetPassword("") is "9359B1CC2FB31E9CE13F627347563BF7". Never fails; a
// password too large for a buffer (2 GiB) gives the empty string.
std::string GetPassword(const std::string& password);

// The identity of this machine, in this order of preference:
//   1. the environment variable TOVRA_MACHINE_UUID, when set, parsed as UUID
//      text (malformed text gives the null UUID; nothing else is consulted);
//   2. the D-Bus local machine id (32 hexadecimal digits, 16 bytes);
//   3. the primary network interface's MAC address m0..m5, repeated to
//      16 bytes: m0..m5 m0..m5 m0..m3;
//   4. the null UUID.
// Stable across calls as long as those sources do not change.
CLU_UUID GetComputerUUID();

// The derivation behind GetComputerUUID, from sources the caller supplies:
// `overrideText` (null when the variable is unset), `machineId` (null when
// D-Bus gave none; only its first 32 characters count, and text that does
// not decode as base 16 counts as none) and `mac` (6 bytes, null when there
// is no interface). Pointers need live only for the call.
CLU_UUID ComputerUUIDFrom(const char* overrideText, const char* machineId, const uint8_t* mac);

}  // namespace DSX

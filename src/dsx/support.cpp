#include "dsx/support.h"

#include <dbus/dbus.h>

#include <cstdlib>
#include <cstring>

#include "nupr/codec/cipher_blowfish.h"
#include "nupr/transport/net_interface.h"
#include "nupr/values/blob.h"

namespace DSX {
namespace {

// Characters of the D-Bus machine id that make the identity: 16 bytes.
constexpr size_t MACHINE_ID_DIGITS = 2 * CLU_UUID::SIZE;

// One cipher for every hash, keyed once with the empty key. Encrypt() does
// not change it, so concurrent callers only read it.
const CL_BlowfishCipher& PasswordCipher() {
  static const CL_BlowfishCipher cipher;
  return cipher;
}

// Sets `id` to the bytes of the first 32 characters of `machineId`; empty
// when they are not base 16.
void DecodeMachineId(const char* machineId, CL_Blob& id) {
  const std::string digits(machineId, strnlen(machineId, MACHINE_ID_DIGITS));
  if (!id.Decode(digits, CL_BLOB_CODING_BASE_16)) id.SetSize(0);
}

}  // namespace

std::string GetPassword(const std::string& password) {
  // The hash covers the NUL and the checksum too: length + 5 bytes.
  if (password.size() > CL_Blob::MAX_SIZE - 5) return std::string();
  CL_Blob buffer;
  buffer.Append(password.data(), uint32_t(password.size()));
  const uint8_t nul = 0;
  buffer.Append(&nul, 1);
  const uint32_t sum = buffer.CheckSum();
  const uint8_t sumBytes[4] = {uint8_t(sum), uint8_t(sum >> 8), uint8_t(sum >> 16),
                               uint8_t(sum >> 24)};
  buffer.Append(sumBytes, sizeof sumBytes);
  PasswordCipher().Encrypt(buffer.Rewind(), CL_Cipher::ALL);
  return buffer.MD5();
}

CLU_UUID ComputerUUIDFrom(const char* overrideText, const char* machineId, const uint8_t* mac) {
  if (overrideText) return CLU_UUID(std::string(overrideText));

  CL_Blob id;
  if (machineId) DecodeMachineId(machineId, id);
  if (id.GetSize() == 0 && mac) id.Append(mac, CL_NetInterface::MAC_SIZE);
  if (id.GetSize() == 0) {
    const uint8_t zero = 0;
    id.Append(&zero, 1);
  }

  // Repeat what the sources gave until there are 16 bytes.
  const CL_Blob seed = id;
  while (id.GetSize() < CLU_UUID::SIZE) id.Append(seed);
  return CLU_UUID(id);
}

CLU_UUID GetComputerUUID() {
  if (const char* text = std::getenv("TOVRA_MACHINE_UUID")) {
    return ComputerUUIDFrom(text, nullptr, nullptr);
  }
  // No error object: any failure simply means "no machine id".
  char* machineId = dbus_try_get_local_machine_id(nullptr);
  uint8_t mac[CL_NetInterface::MAC_SIZE];
  const bool haveMac = CL_NetInterface::GetPrimaryMAC(mac) == CL_OK;
  CLU_UUID uuid = ComputerUUIDFrom(nullptr, machineId, haveMac ? mac : nullptr);
  if (machineId) dbus_free(machineId);
  return uuid;
}

}  // namespace DSX

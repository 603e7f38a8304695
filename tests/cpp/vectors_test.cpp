// The C++ runtime and the project's Python wire peer agree byte for byte on
// the shared vectors (tests/vectors/, written by tests/vectors/generate.py).
#include "vectors.h"

#include <gtest/gtest.h>

#include <memory>

#include "nupr/cipher.h"
#include "nupr/cipher_aes.h"
#include "nupr/cipher_blowfish.h"
#include "nupr/cipher_tea.h"

namespace {

TEST(VectorsTest, CheckSumAndCRC32) {
  auto cases = ReadVectors("checksum.txt");
  ASSERT_FALSE(cases.empty());
  for (const VectorCase& c : cases) {
    // Each case has four fields: name, input hex, expected CheckSum and expected CRC32, both sums
    // in hex.
    ASSERT_EQ(c.size(), 4u);
    CL_Blob input = HexBlob(c[1]);
    EXPECT_EQ(input.CheckSum(), std::stoul(c[2], nullptr, 16)) << c[0];
    EXPECT_EQ(input.CRC32(), std::stoul(c[3], nullptr, 16)) << c[0];
  }
}

// An unknown name gives the base CL_Cipher. The cycle count applies only to tea, and an empty
// field (written '-') leaves the default.
std::unique_ptr<CL_Cipher> MakeCipher(const std::string& name, const std::string& cycles) {
  std::unique_ptr<CL_Cipher> cipher;
  if (name == "tea") {
    cipher = std::make_unique<CL_TEACipher>();
    if (!cycles.empty()) cipher->SetOption(CL_CRYPT_TYPE, std::stoi(cycles));
  } else if (name == "blowfish") {
    cipher = std::make_unique<CL_BlowfishCipher>();
  } else if (name == "aes") {
    cipher = std::make_unique<CL_AESCipher>();
  } else {
    cipher = std::make_unique<CL_Cipher>();
  }
  return cipher;
}

TEST(VectorsTest, CiphersFromAPositionWithALength) {
  auto cases = ReadVectors("ciphers.txt");
  // Requiring more than 400 cases keeps a truncated or wrong file from passing with only a few
  // checks.
  ASSERT_GT(cases.size(), 400u);
  for (const VectorCase& c : cases) {
    // Each case has eight fields: name, cipher, tea cycles, key hex, start position, length or
    // 'all', plaintext hex and ciphertext hex.
    ASSERT_EQ(c.size(), 8u);
    SCOPED_TRACE(c[0]);
    std::unique_ptr<CL_Cipher> cipher = MakeCipher(c[1], c[2]);
    CL_Blob key = HexBlob(c[3]);
    cipher->SetKey(key);
    const uint32_t position = uint32_t(std::stoul(c[4]));
    const uint32_t size = c[5] == "all" ? CL_Cipher::ALL : uint32_t(std::stoul(c[5]));

    CL_Blob blob = HexBlob(c[6]);
    // The seek sets where encryption begins. The whole blob is then compared, including any bytes
    // before that position.
    blob.Seek(int32_t(position), CL_SEEK_SET);
    cipher->Encrypt(blob, size);
    EXPECT_EQ(LowerHex(blob), c[7]);

    CL_Blob back = HexBlob(c[7]);
    back.Seek(int32_t(position), CL_SEEK_SET);
    // Decrypting the ciphertext from the same position and length must restore the plaintext
    // exactly.
    cipher->Decrypt(back, size);
    EXPECT_EQ(LowerHex(back), c[6]);
  }
}

}  // namespace

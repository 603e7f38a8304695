// The session ciphers: range rules, round trips, the tail step, known
// answers. The TEA and Blowfish answers come from the independent model in
// cipher_reference.py; the AES ones from FIPS-197, SP 800-38A and openssl
// (each 4-byte group reversed around them, as the cipher takes them).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "nupr/values/blob.h"
#include "nupr/codec/cipher.h"
#include "nupr/codec/cipher_aes.h"
#include "nupr/codec/cipher_blowfish.h"
#include "nupr/codec/cipher_tea.h"

namespace {

constexpr uint32_t ALL = CL_Cipher::ALL;

CL_Blob Bytes(const std::string& bytes) { return CL_Blob(bytes.data(), uint32_t(bytes.size())); }

CL_Blob FromHex(const std::string& hex) {
  CL_Blob blob;
  EXPECT_TRUE(blob.Decode(hex, CL_BLOB_CODING_BASE_16)) << hex;
  return blob;
}

std::string LowerHex(const CL_Blob& blob) { return blob.Encode(CL_BLOB_CODING_BASE_16); }

// Reverses every 4-byte group: the standard AES byte order <-> the cipher's.
std::string Reversed(const std::string& hex) {
  std::string out;
  for (size_t group = 0; group < hex.size(); group += 8) {
    for (int b = 3; b >= 0; --b) out += hex.substr(group + 2 * size_t(b), 2);
  }
  return out;
}

CL_Blob Pattern(uint32_t size, uint32_t seed = 1) {
  CL_Blob blob(size);
  std::mt19937 random(seed);
  for (uint32_t i = 0; i < size; ++i) blob[int(i)] = uint8_t(random());
  return blob;
}

std::string Enciphered(const CL_Cipher& cipher, const CL_Blob& plain) {
  CL_Blob blob(plain);
  blob.Rewind();
  cipher.Encrypt(blob, ALL);
  return LowerHex(blob);
}

// ---------------------------------------------------------------------------
// Every cipher alike: what a call covers, and round trips.

struct CipherCase {
  const char* name;
  uint32_t block;  // 0: the null cipher (changes nothing)
  std::function<std::unique_ptr<CL_Cipher>()> make;
};

std::vector<CipherCase> AllCiphers() {
  auto keyed = [](CL_Cipher* cipher, const char* key) {
    CL_Blob k(key);
    cipher->SetKey(k);
    return std::unique_ptr<CL_Cipher>(cipher);
  };
  std::vector<CipherCase> cases = {
      {"null", 0, [] { return std::make_unique<CL_Cipher>(); }},
      {"tea", 8, [=] { return keyed(new CL_TEACipher, "0123456789abcdef"); }},
      {"tea-best", 8,
       [=] {
         auto cipher = keyed(new CL_TEACipher, "session");
         cipher->SetOption(CL_CRYPT_TYPE, CL_CRYPT_BEST);
         return cipher;
       }},
      {"blowfish-empty-key", 8, [] { return std::make_unique<CL_BlowfishCipher>(); }},
      {"blowfish", 8, [=] { return keyed(new CL_BlowfishCipher, "session key"); }},
      {"aes-portable", 16,
       [=] {
         auto* aes = new CL_AESCipher;
         aes->SetUseHardware(false);
         return keyed(aes, "0123456789abcdef");
       }},
  };
  if (CL_AESCipher::HardwareAvailable()) {
    cases.push_back({"aes-hardware", 16, [=] { return keyed(new CL_AESCipher, "0123456789abcdef"); }});
  }
  return cases;
}

TEST(CipherTest, EveryRangeRoundTripsAndTouchesOnlyItsBytes) {
  const uint32_t sizes[] = {ALL, 0x7FFFFFFF, 0, 1, 5, 8, 16, 17};
  for (const CipherCase& c : AllCiphers()) {
    SCOPED_TRACE(c.name);
    auto cipher = c.make();
    for (uint32_t length = 0; length <= 40; ++length) {
      const CL_Blob original = Pattern(length, length + 7);
      for (uint32_t pos : {0u, 1u, 3u, 8u, 17u}) {
        if (pos > length) continue;
        for (uint32_t size : sizes) {
          SCOPED_TRACE("length " + std::to_string(length) + " pos " + std::to_string(pos) +
                       " size " + std::to_string(size));
          const uint32_t n = std::min(size, length - pos);
          CL_Blob blob(original);
          blob.Seek(int32_t(pos), CL_SEEK_SET);
          cipher->Encrypt(blob, size);
          ASSERT_EQ(blob.GetSize(), length);
          ASSERT_EQ(blob.Tell(), pos);
          // Outside the range nothing moves; inside, the result depends only
          // on the bytes of the range (no chaining from what precedes).
          ASSERT_EQ(std::memcmp(blob.GetData(), original.GetData(), pos), 0);
          ASSERT_EQ(std::memcmp(blob.GetData() + pos + n, original.GetData() + pos + n,
                                length - pos - n),
                    0);
          CL_Blob alone(original.GetData() + pos, n);
          const std::string expected = Enciphered(*cipher, alone);
          ASSERT_EQ(LowerHex(blob).substr(2 * pos, 2 * n), expected);
          if (c.block == 0) {
            ASSERT_EQ(blob, original);
          }
          cipher->Decrypt(blob, size);
          ASSERT_EQ(blob, original);
          ASSERT_EQ(blob.Tell(), pos);
        }
      }
    }
  }
}

TEST(CipherTest, LongRunsMatchBlockByBlock) {
  // Long runs take the interleaved multi-block code; each block must come
  // out as if enciphered alone.
  for (const CipherCase& c : AllCiphers()) {
    if (c.block == 0) continue;
    SCOPED_TRACE(c.name);
    auto cipher = c.make();
    const uint32_t length = 37 * c.block + 5;
    const CL_Blob original = Pattern(length, 99);
    const std::string whole = Enciphered(*cipher, original);
    std::string pieces;
    for (uint32_t at = 0; at < length; at += c.block) {
      CL_Blob piece(original.GetData() + at, std::min(c.block, length - at));
      pieces += Enciphered(*cipher, piece);
    }
    // The last piece is the 5-byte tail: enciphered alone, it is all tail.
    EXPECT_EQ(whole, pieces);
    CL_Blob back = FromHex(whole);
    back.Rewind();
    cipher->Decrypt(back, ALL);
    EXPECT_EQ(back, original);
  }
}

TEST(CipherTest, SharedBufferIsCopiedBeforeWriting) {
  for (const CipherCase& c : AllCiphers()) {
    SCOPED_TRACE(c.name);
    auto cipher = c.make();
    const CL_Blob original = Pattern(37);
    CL_Blob shared(original);
    CL_Blob copy(shared);
    copy.Rewind();
    cipher->Encrypt(copy, ALL);
    EXPECT_EQ(shared, original);
    cipher->Decrypt(copy, ALL);
    EXPECT_EQ(copy, original);
  }
}

TEST(CipherTest, DeciphersEachRunOfWholeBlocksIndependently) {
  // A reader may decipher packet by packet: whole-block runs of a longer
  // enciphered message decipher on their own.
  for (const CipherCase& c : AllCiphers()) {
    if (c.block == 0) continue;
    SCOPED_TRACE(c.name);
    auto cipher = c.make();
    const CL_Blob original = Pattern(10 * c.block);
    CL_Blob whole(original);
    whole.Rewind();
    cipher->Encrypt(whole, ALL);
    whole.Seek(int32_t(3 * c.block), CL_SEEK_SET);
    cipher->Decrypt(whole, 4 * c.block);
    EXPECT_EQ(LowerHex(whole).substr(6 * c.block, 8 * c.block),
              LowerHex(original).substr(6 * c.block, 8 * c.block));
  }
}

// ---------------------------------------------------------------------------
// The tail step: byte k (from 1) of the n mod B trailing bytes becomes
// rotl8(b, 3) ^ (k * STEP). Expected bytes for the input 01 02 .. 0F.

TEST(CipherTest, TailStepMatchesTheProtocolConstants) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<CL_Cipher>()> make;
    uint32_t maxTail;
    std::string expected;  // tail of 01..0F
  } cases[] = {
      {"tea (step 3D)", [] { return std::make_unique<CL_TEACipher>(); }, 7,
       "\x35\x6A\xAF\xD4\x19\x5E\x93\xA8\x6D\x32\xC7\xBC\x71\x26\xEB"},
      {"blowfish (step 5B)", [] { return std::make_unique<CL_BlowfishCipher>(); }, 7,
       "\x53\xA6\x09\x4C\xEF\x12\x45\x98\x7B\xDE\xB1\x24\xF7\x8A\x2D"},
      {"aes (step 71)", [] { return std::make_unique<CL_AESCipher>(); }, 15,
       "\x79\xF2\x4B\xE4\x1D\x96\x2F\xC8\xB1\x3A\x83\x2C\xD5\x5E\xE7"},
  };
  const std::string input = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cipher = c.make();
    for (uint32_t n = 1; n <= c.maxTail; ++n) {
      CL_Blob blob = Bytes(input.substr(0, n));
      blob.Rewind();
      cipher->Encrypt(blob, ALL);
      EXPECT_EQ(blob.Raw(), c.expected.substr(0, n)) << n;
    }
  }
}

TEST(CipherTest, TailStepCoversEveryByteValue) {
  // Enciphering and deciphering a run of one byte: all 256 values map to
  // distinct bytes and back (the tail step is a permutation per position).
  CL_AESCipher aes;
  std::vector<bool> seen(256);
  for (int b = 0; b < 256; ++b) {
    CL_Blob blob(std::string(1, char(b)));
    blob.Rewind();
    aes.Encrypt(blob, ALL);
    const uint8_t out = blob[0];
    EXPECT_EQ(out, uint8_t(((b << 3) | (b >> 5)) ^ 0x71));
    EXPECT_FALSE(seen[out]);
    seen[out] = true;
    aes.Decrypt(blob, ALL);
    EXPECT_EQ(blob[0], b);
  }
}

TEST(CipherTest, PositionedRangeOfFiveBytesIsAllTail) {
  // Encrypt(blob, 5) from position 3 changes only bytes 3..7, by the tail
  // step alone (5 bytes make no TEA block).
  CL_TEACipher tea;
  CL_Blob blob = Bytes(std::string("\xAA\xAA\xAA\x01\x02\x03\x04\x05\xBB\xBB", 10));
  blob.Seek(3, CL_SEEK_SET);
  tea.Encrypt(blob, 5);
  EXPECT_EQ(LowerHex(blob), "AAAAAA356AAFD419BBBB");
  EXPECT_EQ(blob.Tell(), 3u);
}

// ---------------------------------------------------------------------------
// TEA

TEST(CipherTest, TEAKnownAnswers) {
  // 19 bytes 01..13: two blocks and a tail of three (which no key changes).
  std::string input;
  for (int i = 1; i <= 19; ++i) input += char(i);
  struct Case {
    const char* key;
    int cycles;  // 0: leave the default (16)
    std::string expected;
  } cases[] = {
      {"", 0, "\xF3\xD8\x38\x4C\xFB\x41\x5D\x92\xB8\x7B\x66\x58\xBE\xF6\x9C\xFB\xB5\xEA\x2F"},
      {"0123456789abcdef", 0,
       "\x45\x96\xD7\xA7\x7E\x9C\xFB\xA5\x13\x8B\x13\x87\xB9\x5E\x32\xDC\xB5\xEA\x2F"},
      {"0123456789abcdef", CL_CRYPT_FAST,
       "\x6C\x45\xCF\x1A\x37\xCC\x1A\xD3\xA7\x76\x11\xB1\xA3\xCF\xAD\xCE\xB5\xEA\x2F"},
      {"0123456789abcdef", CL_CRYPT_NORMAL,
       "\x45\x96\xD7\xA7\x7E\x9C\xFB\xA5\x13\x8B\x13\x87\xB9\x5E\x32\xDC\xB5\xEA\x2F"},
      {"0123456789abcdef", CL_CRYPT_BEST,
       "\xAE\xCF\x13\xC4\xFB\x25\xBA\x63\xB0\x13\x87\x01\xD4\xC0\xCF\xEB\xB5\xEA\x2F"},
      // 20 bytes: the last four fold back onto the first four.
      {"session key 20 bytes", 0,
       "\xC6\x3E\xD6\x50\xAC\xFF\x87\x34\x14\x99\x3D\x28\xA1\x9F\x1F\x72\xB5\xEA\x2F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " / " + std::to_string(c.cycles));
    CL_TEACipher tea;
    CL_Blob key(c.key);
    tea.SetKey(key);
    if (c.cycles) tea.SetOption(CL_CRYPT_TYPE, c.cycles);
    CL_Blob blob = Bytes(input);
    blob.Rewind();
    tea.Encrypt(blob, ALL);
    EXPECT_EQ(blob.Raw(), c.expected);
    tea.Decrypt(blob, ALL);
    EXPECT_EQ(blob.Raw(), input);
  }
}

TEST(CipherTest, TEAOptionsAndKeyHandling) {
  CL_TEACipher tea;
  EXPECT_EQ(tea.GetCycles(), CL_CRYPT_NORMAL);
  tea.SetOption(1, 3);  // not an option of this cipher
  tea.SetOption(CL_CRYPT_TYPE, "8");
  EXPECT_EQ(tea.GetCycles(), CL_CRYPT_NORMAL);

  // No cycles: whole blocks stay as they are, only the tail step acts.
  tea.SetOption(CL_CRYPT_TYPE, 0);
  CL_Blob blob = Bytes("\x10\x20\x30\x40\x50\x60\x70\x80\x01\x02");
  blob.Rewind();
  tea.Encrypt(blob, ALL);
  EXPECT_EQ(LowerHex(blob), "1020304050607080356A");

  // The key blob keeps its bytes and position; a key and its fold onto 16
  // bytes are the same key.
  CL_Blob key = Bytes("session key 20 bytes");
  key.Seek(5, CL_SEEK_SET);
  CL_TEACipher longKey, folded;
  longKey.SetKey(key);
  EXPECT_EQ(key.Tell(), 5u);
  EXPECT_EQ(key.Raw(), "session key 20 bytes");
  std::string fold = "session key 20 b";
  for (int i = 0; i < 4; ++i) fold[size_t(i)] ^= "ytes"[i];
  CL_Blob foldedKey = Bytes(fold);
  folded.SetKey(foldedKey);
  const CL_Blob sample = Pattern(64);
  EXPECT_EQ(Enciphered(longKey, sample), Enciphered(folded, sample));
}

// ---------------------------------------------------------------------------
// Blowfish

TEST(CipherTest, BlowfishInitialTableFollowsTheSeedFormula) {
  // W[k] = first 4 bytes (big-endian) of SHA-256("tovralib blowfish table"
  // + k as 4 little-endian bytes); values from Python's hashlib.
  const uint32_t* w = CL_BlowfishCipher::GetInitialTable();
  EXPECT_EQ(w[0], 0xF0DAA531u);
  EXPECT_EQ(w[17], 0xAB403AA7u);
  EXPECT_EQ(w[18], 0xDBBADDDEu);
  EXPECT_EQ(w[1041], 0x76AFE29Bu);
  // And all 1042 at once: CRC-32 of the words written big-endian.
  CL_Blob all;
  for (int k = 0; k < CL_BlowfishCipher::TABLE_WORDS; ++k) all += __builtin_bswap32(w[k]);
  EXPECT_EQ(all.CRC32(), 0x70D53509u);
}

TEST(CipherTest, BlowfishKnownAnswers) {
  std::string input;
  for (int i = 1; i <= 19; ++i) input += char(i);
  const std::string longKey =
      "a key longer than the seventy-two bytes that P takes in; what follows them is never read";
  struct Case {
    std::string key;
    std::string expected;
  } cases[] = {
      {"", "\x99\xCC\xA2\xDE\x0A\x03\x33\x66\x91\xC4\xAA\xC6\x02\x0B\x3B\x6E\xD3\x26\x89"},
      {"k", "\x6B\x1C\xE5\xD8\xB0\xC3\x51\x5F\x63\x14\xED\xC0\xB8\xCB\x59\x57\xD3\x26\x89"},
      {"0123456789abcdef",
       "\x3C\xDA\x17\x3D\x85\x1D\x44\x47\x34\xD2\x1F\x25\x8D\x15\x4C\x4F\xD3\x26\x89"},
      {longKey, "\x31\x96\x9D\xD2\x21\xD9\xAE\xA5\x39\x9E\x95\xCA\x29\xD1\xA6\xAD\xD3\x26\x89"},
      // Bytes past the 72nd never reach P.
      {longKey.substr(0, 72) + "something else entirely",
       "\x31\x96\x9D\xD2\x21\xD9\xAE\xA5\x39\x9E\x95\xCA\x29\xD1\xA6\xAD\xD3\x26\x89"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    CL_BlowfishCipher blowfish;
    CL_Blob key = Bytes(c.key);
    key.Seek(1, CL_SEEK_SET);
    blowfish.SetKey(key);  // all the key's bytes, whatever its position
    EXPECT_EQ(key.Tell(), c.key.empty() ? 0u : 1u);
    CL_Blob blob = Bytes(input);
    blob.Rewind();
    blowfish.Encrypt(blob, ALL);
    EXPECT_EQ(blob.Raw(), c.expected);
    blowfish.Decrypt(blob, ALL);
    EXPECT_EQ(blob.Raw(), input);
  }
}

TEST(CipherTest, FreshBlowfishCiphersAgreeAndRekeyingStartsOver) {
  // Password hashing relies on every fresh cipher enciphering alike.
  const CL_Blob sample = Pattern(45);
  CL_BlowfishCipher first, second, rekeyed;
  EXPECT_EQ(Enciphered(first, sample), Enciphered(second, sample));
  CL_Blob key("k"), empty;
  rekeyed.SetKey(key);
  EXPECT_NE(Enciphered(rekeyed, sample), Enciphered(first, sample));
  rekeyed.SetKey(empty);
  EXPECT_EQ(Enciphered(rekeyed, sample), Enciphered(first, sample));
}

// ---------------------------------------------------------------------------
// AES

struct AesVector {
  const char* name;
  const char* key;     // standard byte order
  const char* plain;   // standard byte order, whole blocks
  const char* cipher;  // standard AES-128 output
};

const AesVector AES_VECTORS[] = {
    {"FIPS-197 appendix B", "2B7E151628AED2A6ABF7158809CF4F3C", "3243F6A8885A308D313198A2E0370734",
     "3925841D02DC09FBDC118597196A0B32"},
    {"FIPS-197 appendix C.1", "000102030405060708090A0B0C0D0E0F",
     "00112233445566778899AABBCCDDEEFF", "69C4E0D86A7B0430D8CDB78070B4C55A"},
    {"SP 800-38A ECB-AES128", "2B7E151628AED2A6ABF7158809CF4F3C",
     "6BC1BEE22E409F96E93D7E117393172AAE2D8A571E03AC9C9EB76FAC45AF8E51"
     "30C81C46A35CE411E5FBC1191A0A52EFF69F2445DF4F9B17AD2B417BE66C3710",
     "3AD77BB40D7A3660A89ECAF32466EF97F5D3D58503B9699DE785895A96FDBAAF"
     "43B1CD7F598ECE23881B00E3ED0306887B0C785E27E8AD3F8223207104725DD4"},
};

std::vector<std::pair<const char*, bool>> AesPaths() {
  std::vector<std::pair<const char*, bool>> paths = {{"portable", false}};
  if (CL_AESCipher::HardwareAvailable()) paths.push_back({"hardware", true});
  return paths;
}

TEST(CipherTest, AESKnownAnswersWithGroupReversal) {
  for (auto [path, hardware] : AesPaths()) {
    for (const AesVector& v : AES_VECTORS) {
      SCOPED_TRACE(std::string(path) + ": " + v.name);
      CL_AESCipher aes;
      aes.SetUseHardware(hardware);
      EXPECT_EQ(aes.UsesHardware(), hardware);
      CL_Blob key = FromHex(Reversed(v.key));
      aes.SetKey(key);
      CL_Blob blob = FromHex(Reversed(v.plain));
      blob.Rewind();
      aes.Encrypt(blob, ALL);
      EXPECT_EQ(LowerHex(blob), Reversed(v.cipher));
      aes.Decrypt(blob, ALL);
      EXPECT_EQ(LowerHex(blob), Reversed(v.plain));
    }
  }
}

TEST(CipherTest, AESWithPalindromicGroupsGivesTheStandardOutputReversed) {
  // Key and block made of 4-byte palindromes read the same either way; the
  // standard output (from openssl) comes back with its groups reversed.
  for (auto [path, hardware] : AesPaths()) {
    SCOPED_TRACE(path);
    CL_AESCipher aes;
    aes.SetUseHardware(hardware);
    CL_Blob key = FromHex("01101001233232234554544567767667");
    aes.SetKey(key);
    CL_Blob blob = FromHex("1A2B2B1A3C4D4D3C5E6F6F5E70818170");
    blob.Rewind();
    aes.Encrypt(blob, ALL);
    EXPECT_EQ(LowerHex(blob), Reversed("FC7F178574B749C7BA7D0A48B4EBF6BD"));
  }
}

TEST(CipherTest, AESKeyHandling) {
  const CL_Blob sample = Pattern(48);
  auto with = [&](const std::string& keyBytes) {
    CL_AESCipher aes;
    CL_Blob key = Bytes(keyBytes);
    aes.SetKey(key);
    return Enciphered(aes, sample);
  };
  const std::string sixteen = "0123456789abcdef";
  // A fresh cipher has the all-zero key.
  CL_AESCipher fresh;
  EXPECT_EQ(Enciphered(fresh, sample), with(std::string(16, '\0')));
  // 12 bytes are padded with zeros; a word with fewer than 4 bytes left is
  // zero, so a 14-byte key is its first 12; past 16 bytes nothing counts.
  EXPECT_EQ(with(sixteen.substr(0, 12)), with(sixteen.substr(0, 12) + std::string(4, '\0')));
  EXPECT_EQ(with(sixteen.substr(0, 14)), with(sixteen.substr(0, 12)));
  EXPECT_EQ(with(sixteen + "tail"), with(sixteen));
  EXPECT_NE(with(sixteen), with(sixteen.substr(0, 12)));

  // The key is read from position 0, and left after the words it read.
  CL_AESCipher aes;
  CL_Blob key = Bytes(sixteen + "xy");
  key.Seek(0, CL_SEEK_END);
  aes.SetKey(key);
  EXPECT_EQ(key.Tell(), 16u);
  EXPECT_EQ(Enciphered(aes, sample), with(sixteen));
  CL_Blob shortKey = Bytes(sixteen.substr(0, 14));
  aes.SetKey(shortKey);
  EXPECT_EQ(shortKey.Tell(), 12u);
}

TEST(CipherTest, AESHardwareAndPortableAgree) {
  if (!CL_AESCipher::HardwareAvailable()) GTEST_SKIP() << "no AES instructions on this processor";
  std::mt19937 random(42);
  for (uint32_t length : {16u, 100u, 128u, 143u, 144u, 8160u, 65536u + 21u}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::to_string(length) + "/" + std::to_string(round));
      CL_Blob key = Pattern(16 + uint32_t(round), random());
      CL_AESCipher hardware, portable;
      portable.SetUseHardware(false);
      hardware.SetKey(key);
      portable.SetKey(key);
      const CL_Blob original = Pattern(length, random());
      CL_Blob a(original), b(original);
      a.Rewind();
      b.Rewind();
      hardware.Encrypt(a, ALL);
      portable.Encrypt(b, ALL);
      ASSERT_EQ(a, b);
      // Each deciphers the other's output.
      hardware.Decrypt(b, ALL);
      portable.Decrypt(a, ALL);
      ASSERT_EQ(a, original);
      ASSERT_EQ(b, original);
    }
  }
}

}  // namespace

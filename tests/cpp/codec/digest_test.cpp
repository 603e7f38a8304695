/*
 * Checks the MD5, SHA-1 and SHA-256 code against fixed expected digests through three routes: the
 * one-shot constructors CLU_MD5, CLU_SHA1 and CLU_SHA256, the matching CL_Blob methods, and each
 * type's nested Hasher fed in pieces. The Vector table pairs each message with its three expected
 * digests as upper-case hex. Incremental splits a message at given cuts into Hasher updates, and
 * ExpectIncrementalMatchesOneShot compares that result with the one-shot digest over many splits.
 * Other tests cover reusing a Hasher after Finish or Reset, raw byte output, blob position, and an
 * input whose bit count needs more than 32 bits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nupr/values/blob.h"
#include "nupr/codec/md5.h"
#include "nupr/codec/sha.h"

namespace {

// Each entry is a label for SCOPED_TRACE, the message, and its expected MD5, SHA-1 and SHA-256
// digests as upper-case hex.
struct Vector {
  const char* name;
  std::string input;
  const char* md5;
  const char* sha1;
  const char* sha256;
};

// The standard test messages, plus runs of 'a' whose lengths sit on either
// side of the padding edges (55/56 bytes: the length still fits the last
// block or not; 63/64/65 and 119/120/128: whole and partial blocks).
std::vector<Vector> Vectors() {
  return {
      {"empty", "", "D41D8CD98F00B204E9800998ECF8427E",
       "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709",
       "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
      {"abc", "abc", "900150983CD24FB0D6963F7D28E17F72",
       "A9993E364706816ABA3E25717850C26C9CD0D89D",
       "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "8215EF0796A20BCAAAE116D3876C664A", "84983E441C3BD26EBAAE4AA1F95129E5E54670F1",
       "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
      {"million a", std::string(1000000, 'a'), "7707D6AE4E027C70EEA2A935C2296F21",
       "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F",
       "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
      {"a*55", std::string(55, 'a'), "EF1772B6DFF9A122358552954AD0DF65",
       "C1C8BBDC22796E28C0E15163D20899B65621D65A",
       "9F4390F8D30C2DD92EC9F095B65E2B9AE9B0A925A5258E241C9F1E910F734318"},
      {"a*56", std::string(56, 'a'), "3B0C8AC703F828B04C6C197006D17218",
       "C2DB330F6083854C99D4B5BFB6E8F29F201BE699",
       "B35439A4AC6F0948B6D6F9E3C6AF0F5F590CE20F1BDE7090EF7970686EC6738A"},
      {"a*63", std::string(63, 'a'), "B06521F39153D618550606BE297466D5",
       "03F09F5B158A7A8CDAD920BDDC29B81C18A551F5",
       "7D3E74A05D7DB15BCE4AD9EC0658EA98E3F06EEECF16B4C6FFF2DA457DDC2F34"},
      {"a*64", std::string(64, 'a'), "014842D480B571495A4A0363793F7367",
       "0098BA824B5C16427BD7A1122A5A442A25EC644D",
       "FFE054FE7AE0CB6DC65C3AF9B61D5209F439851DB43D0BA5997337DF154668EB"},
      {"a*65", std::string(65, 'a'), "C743A45E0D2E6A95CB859ADAE0248435",
       "11655326C708D70319BE2610E8A57D9A5B959D3B",
       "635361C48BB9EAB14198E76EA8AB7F1A41685D6AD62AA9146D301D4F17EB0AE0"},
      {"a*119", std::string(119, 'a'), "8A7BD0732ED6A28CE75F6DABC90E1613",
       "EE971065AAA017E0632A8CA6C77BB3BF8B1DFC56",
       "31EBA51C313A5C08226ADF18D4A359CFDFD8D2E816B13F4AF952F7EA6584DCFB"},
      {"a*120", std::string(120, 'a'), "5F61C0CCAD4CAC44C75FF505E1F1E537",
       "F34C1488385346A55709BA056DDD08280DD4C6D6",
       "2F3D335432C70B580AF0E8E1B3674A7C020D683AA5F73AAAEDFDC55AF904C21C"},
      {"a*128", std::string(128, 'a'), "E510683B3F5FFE4093D021808BC6FF70",
       "AD5B3FDBCB526778C2839D2F151EA753995E26A0",
       "6836CF13BAC400E9105071CD6AF47084DFACAD4E5E302C94BFED24E013AFB73E"},
  };
}

TEST(DigestTest, StandardVectors) {
  for (const Vector& v : Vectors()) {
    SCOPED_TRACE(v.name);
    // Get returns upper-case hex, so the digests are compared as plain strings.
    EXPECT_EQ(CLU_MD5(v.input).Get(), v.md5);
    EXPECT_EQ(CLU_SHA1(v.input).Get(), v.sha1);
    EXPECT_EQ(CLU_SHA256(v.input).Get(), v.sha256);
    // The blob entry points digest the same bytes.
    const CL_Blob blob(v.input);
    EXPECT_EQ(blob.MD5(), v.md5);
    EXPECT_EQ(blob.SHA1(), v.sha1);
    EXPECT_EQ(blob.SHA256(), v.sha256);
  }
}

// Feeds `input` to a fresh hasher in pieces ending at each of `cuts`.
template <typename Digest>
std::string Incremental(const std::string& input, const std::vector<size_t>& cuts) {
  // typename is needed because Hasher is a type that depends on the template parameter.
  typename Digest::Hasher hasher;
  size_t from = 0;
  for (size_t cut : cuts) {
    // Each piece runs from the previous cut to this one, so cuts must be ascending and no larger
    // than the input; a cut of 0 gives an empty update.
    hasher.Update(input.data() + from, cut - from);
    from = cut;
  }
  // The tail after the last cut, which is empty when that cut equals the input size.
  hasher.Update(input.data() + from, input.size() - from);
  return hasher.Finish().Get();
}

template <typename Digest>
void ExpectIncrementalMatchesOneShot(const std::string& input) {
  const std::string whole = Digest(input).Get();
  // Two pieces split at and around the block and padding edges.
  for (size_t cut : {size_t(0), size_t(1), size_t(55), size_t(56), size_t(63), size_t(64),
                     size_t(65), size_t(127), size_t(128), size_t(129), input.size()}) {
    // Skips cuts larger than the input.
    if (cut > input.size()) continue;
    EXPECT_EQ(Incremental<Digest>(input, {cut}), whole) << "cut at " << cut;
  }
  // Three pieces whose middle one straddles a block edge, and one byte at a
  // time.
  EXPECT_EQ(Incremental<Digest>(input, {55, 65}), whole);
  EXPECT_EQ(Incremental<Digest>(input, {63, 129}), whole);
  std::vector<size_t> bytewise;
  // Cuts at 1 through size-1 give one byte per Update; the last byte comes from the tail update in
  // Incremental.
  for (size_t i = 1; i < input.size(); ++i) bytewise.push_back(i);
  EXPECT_EQ(Incremental<Digest>(input, bytewise), whole);
}

TEST(DigestTest, IncrementalMatchesOneShotAtAwkwardSplits) {
  // Each length straddles a padding edge of its own: the last block ends
  // below, at or past byte 56, or on a block boundary.
  for (size_t length : {130, 183, 184, 191, 192, 193}) {
    std::string input(length, '\0');
    // i*131+17 gives varied but repeatable byte values.
    for (size_t i = 0; i < length; ++i) input[i] = char(i * 131 + 17);
    SCOPED_TRACE(length);
    ExpectIncrementalMatchesOneShot<CLU_MD5>(input);
    ExpectIncrementalMatchesOneShot<CLU_SHA1>(input);
    ExpectIncrementalMatchesOneShot<CLU_SHA256>(input);
  }
}

TEST(DigestTest, HasherStartsOverAfterFinishAndReset) {
  CLU_SHA256::Hasher hasher;
  hasher.Update(std::string("first input"));
  (void)hasher.Finish();
  // After Finish the hasher starts a new message: "ab" plus "c" must digest to the same value as
  // "abc" alone.
  hasher.Update(std::string("ab"));
  hasher.Update(CL_Blob("c"));
  EXPECT_EQ(hasher.Finish(), CLU_SHA256(std::string("abc")));

  CLU_MD5::Hasher md5;
  md5.Update(std::string("discarded"));
  md5.Reset();
  // A null pointer with length 0 adds nothing, so the result equals the digest of the empty
  // message in the table.
  md5.Update(nullptr, 0);
  EXPECT_EQ(md5.Finish().Get(), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(DigestTest, BlobEntryPointsTakeWholeContentWhateverThePosition) {
  CL_Blob blob(std::string("abc"));
  // The digests cover all of "abc" even though the position is 2, and the position is left at 2.
  blob.Seek(2, CL_SEEK_SET);
  EXPECT_EQ(blob.MD5(), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(blob.SHA1(), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(blob.Tell(), 2u);
  EXPECT_EQ(CL_Blob().MD5(), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(DigestTest, RawBytesAgreeWithText) {
  const std::string input = "The quick brown fox jumps over the lazy dog";
  const CLU_MD5 md5(input);
  CL_Blob raw;
  raw.Set("junk", 4);
  raw.Seek(3, CL_SEEK_SET);
  // GetRaw replaces the blob's content: the "junk" bytes are gone, the size becomes CLU_MD5::SIZE
  // and the position is reset to 0.
  md5.GetRaw(raw);
  EXPECT_EQ(raw.GetSize(), CLU_MD5::SIZE);
  EXPECT_EQ(raw.Tell(), 0u);
  EXPECT_EQ(raw.Encode(CL_BLOB_CODING_BASE_16), md5.Get());
  EXPECT_EQ(md5.Get(), "9E107D9D372BB6826BD81D3542A419D6");

  uint8_t bytes[CLU_SHA256::SIZE];
  const CLU_SHA256 sha256(input.data(), input.size());
  sha256.Get(bytes);
  // Hex-encoding the raw bytes gives the same text as Get.
  EXPECT_EQ(CL_Blob(bytes, sizeof bytes).Encode(CL_BLOB_CODING_BASE_16), sha256.Get());
  EXPECT_EQ(sha256.Get(), "D7A8FBB307D7809469CA9ABCB0082E4F8D5651E46D3CDB762D02D0BF37C9E592");

  const CLU_SHA1 sha1(input);
  sha1.GetRaw(raw);
  EXPECT_EQ(raw.Encode(CL_BLOB_CODING_BASE_16), "2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12");
  // The inequality operator compares the digest values.
  EXPECT_NE(sha1, CLU_SHA1(input + "."));
}

// The message length enters the padding as a 64-bit bit count: inputs of
// 2^29 bytes and more (whose bit count needs more than 32 bits) digest
// correctly.
TEST(DigestTest, InputsPastFourGigabitsDigestCorrectly) {
  const std::string chunk(1 << 20, 'a');
  CLU_MD5::Hasher md5;
  CLU_SHA1::Hasher sha1;
  // 512 pieces of 1 MiB come to 2^29 bytes, or 2^32 bits; the extra byte makes the bit count 2^32
  // + 8, which does not fit in 32 bits.
  for (int i = 0; i < 512; ++i) {
    md5.Update(chunk);
    sha1.Update(chunk);
  }
  md5.Update("a", 1);
  sha1.Update("a", 1);
  EXPECT_EQ(md5.Finish().Get(), "078BDA7798DB94DF0CBF9700C4029912");
  EXPECT_EQ(sha1.Finish().Get(), "DCBDC3CD7D6D9539F16E69B992FC4BC0A85C9EB2");
}

}  // namespace

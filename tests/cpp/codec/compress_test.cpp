// zlib streams: CL_Compressor and the whole-blob entry points of CL_Blob.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "nupr/values/blob.h"
#include "nupr/codec/compress.h"

namespace {

// The length is passed explicitly, so embedded NUL bytes such as those in std::string("\0\0\0", 3)
// are kept rather than ending the blob.
CL_Blob Bytes(const std::string& bytes) { return CL_Blob(bytes.data(), uint32_t(bytes.size())); }

// Encodes with CL_BLOB_CODING_BASE_16, so expected stream bytes can be written as hex text in the
// assertions.
std::string LowerHex(const CL_Blob& blob) { return blob.Encode(CL_BLOB_CODING_BASE_16); }

// Text and numbers, like a flattened result set, with a random sprinkle.
std::string Payload(size_t size, uint32_t seed = 3) {
  // A fixed seed makes the payload reproducible: the same size and seed always give the same
  // bytes, so tests rebuild it (for example Payload(5000) twice) instead of storing it.
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < size) {
    out += "row " + std::to_string(random() % 100000) + ";CUSTOMER;" +
           std::to_string(random() % 997) + "." + std::to_string(random() % 100) + ";";
    // About one record in five is followed by an arbitrary byte, so the text is not purely
    // printable.
    if (random() % 5 == 0) out += char(random());
  }
  // The last record usually runs past the requested size; resize trims the text to exactly size
  // bytes.
  out.resize(size);
  return out;
}

std::string RandomBytes(size_t size, uint32_t seed = 5) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  // char(random()) keeps only the low 8 bits of each 32-bit draw.
  for (char& c : out) c = char(random());
  return out;
}

// The reference zlib stream of `data` (zlib's one-shot call).
std::string ZlibOf(const std::string& data) {
  // compressBound gives the largest possible stream size; compress then overwrites size with the
  // real length, which resize trims to.
  uLongf size = compressBound(uLong(data.size()));
  std::string out(size, '\0');
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void.
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size,
                     reinterpret_cast<const Bytef*>(data.data()), uLong(data.size())),
            Z_OK);
  out.resize(size);
  return out;
}

// Feeds `stream` to a fresh decompressor in pieces of `piece` bytes as the
// reply reader does (each piece until non-zero); returns the last status.
CL_Status FeedInPieces(CL_Compressor& compressor, const std::string& stream, size_t piece,
                       CL_Blob& output) {
  // Starts at STREAM_END, so an empty stream returns that status without calling Uncompress.
  CL_Status status = CL_ERROR_STREAM_END;
  // substr clamps the last piece: a 3000-byte stream in pieces of 8160 is a single 3000-byte
  // piece.
  for (size_t at = 0; at < stream.size(); at += piece) {
    CL_Blob input = Bytes(stream.substr(at, piece));
    input.Rewind();
    // CL_OK means the call wants to be repeated; STREAM_END with the piece consumed means it is
    // done; anything else is returned as the error.
    do {
      status = compressor.Uncompress(input, output, 0x7FFFFFFF);
    } while (status == CL_OK);
    if (status != CL_ERROR_STREAM_END) return status;
    EXPECT_TRUE(input.EOB());
  }
  return status;
}

// ---------------------------------------------------------------------------
// Whole blobs

TEST(CompressTest, EmptyBlobGivesTheEightByteStream) {
  CL_Blob blob;
  ASSERT_TRUE(blob.Compress());
  EXPECT_EQ(LowerHex(blob), "789C030000000001");
  // Compressing leaves the position after the last byte of the stream, here all 8 bytes.
  EXPECT_EQ(blob.Tell(), 8u);
  // With returnPartial false a truncated stream fails, but this complete stream succeeds and
  // decodes to zero bytes.
  ASSERT_TRUE(blob.Uncompress(false));
  EXPECT_EQ(blob.GetSize(), 0u);
}

TEST(CompressTest, BlobsRoundTrip) {
  // The cases cover one byte, embedded NULs, multi-megabyte text, random bytes and a long run of
  // one byte.
  const std::string cases[] = {
      std::string("x"),
      std::string("\0\0\0", 3),
      Payload(8160),
      Payload(3 << 20),
      RandomBytes(100000),  // incompressible: the stream is larger than the input
      std::string(5 << 20, 'z'),
  };
  for (const std::string& data : cases) {
    SCOPED_TRACE(data.size());
    CL_Blob blob = Bytes(data);
    blob.Rewind();
    ASSERT_TRUE(blob.Compress());
    EXPECT_EQ(blob.Tell(), blob.GetSize());
    // Byte-for-byte equality with zlib's one-shot compress ties the output to the default level
    // and the zlib wrapper.
    EXPECT_EQ(blob.Raw(), ZlibOf(data)) << "default level, zlib wrapper";
    ASSERT_TRUE(blob.Uncompress());
    EXPECT_EQ(blob.Tell(), blob.GetSize());
    ASSERT_EQ(blob.Raw(), data);
  }
}

TEST(CompressTest, CompressTakesTheBytesFromThePosition) {
  CL_Blob blob = Bytes("header:" + Payload(5000));
  // Position 7 skips "header:"; only the bytes after it are compressed, and the header is gone
  // from the result.
  blob.Seek(7, CL_SEEK_SET);
  ASSERT_TRUE(blob.Compress());
  ASSERT_TRUE(blob.Uncompress());
  EXPECT_EQ(blob.Raw(), Payload(5000));
}

TEST(CompressTest, CopiesLeaveTheOriginalAlone) {
  const std::string data = Payload(20000);
  CL_Blob blob = Bytes(data);
  blob.Rewind();
  // The copy is checked as well, so Compressed must change neither the blob it is called on nor a
  // copy made earlier.
  CL_Blob shared(blob);
  const CL_Blob compressed = blob.Compressed();
  EXPECT_EQ(blob.Raw(), data);
  EXPECT_EQ(shared.Raw(), data);
  EXPECT_EQ(compressed.Raw(), ZlibOf(data));
  const CL_Blob restored = compressed.Uncompressed();
  // Uncompressed on a const blob returns the decoded bytes and leaves the stream unchanged.
  EXPECT_EQ(restored.Raw(), data);
  EXPECT_EQ(compressed.Raw(), ZlibOf(data));
  // Not a stream: an empty result.
  EXPECT_EQ(blob.Uncompressed().GetSize(), 0u);
}

TEST(CompressTest, BadStreamsLeaveTheBlobUntouched) {
  std::string corrupted = ZlibOf(Payload(30000));
  // Flips bits inside the deflate data.
  corrupted[corrupted.size() / 2] ^= 0x55;
  std::string badChecksum = ZlibOf(Payload(30000));
  // Flips a bit in the last byte, which belongs to the stream's trailing Adler-32 checksum.
  badChecksum.back() ^= 1;
  std::string dictionary = ZlibOf("abc");
  dictionary[1] = char(0xBB);  // FDICT set, header check still valid: 78 BB
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"not zlib", "this is plain text, not a zlib stream"},
      {"corrupted in the middle", corrupted},
      {"wrong checksum", badChecksum},
      {"asks for a dictionary", dictionary},
  };
  for (const Case& c : cases) {
    // Each bad stream is tried with and without returnPartial; neither mode accepts it, unlike a
    // stream that is only cut short.
    for (bool partial : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (partial ? " (partial)" : ""));
      CL_Blob blob = Bytes(c.bytes);
      // A position other than 0 or the end shows that Uncompress also restores the position, not
      // just the content.
      blob.Seek(3, CL_SEEK_SET);
      EXPECT_FALSE(blob.Uncompress(partial));
      EXPECT_EQ(blob.Raw(), c.bytes);
      EXPECT_EQ(blob.Tell(), 3u);
    }
  }
}

TEST(CompressTest, TruncatedStreamFailsUnlessPartialIsAskedFor) {
  // Every prefix of a short stream, and a few of a long one.
  struct Source {
    std::string data;
    std::string stream;
  };
  const Source sources[] = {{"hello, hello, hello", ZlibOf("hello, hello, hello")},
                            {Payload(40000), ZlibOf(Payload(40000))}};
  for (const Source& source : sources) {
    std::vector<size_t> cuts;
    // A short stream is cut at every length from 0 bytes up to one byte short of complete; a long
    // stream at four sample points.
    if (source.stream.size() < 100) {
      for (size_t n = 0; n < source.stream.size(); ++n) cuts.push_back(n);
    } else {
      cuts = {2, 100, source.stream.size() / 2, source.stream.size() - 1};
    }
    for (size_t n : cuts) {
      SCOPED_TRACE(std::to_string(n) + " of " + std::to_string(source.stream.size()));
      const std::string prefix = source.stream.substr(0, n);
      CL_Blob blob = Bytes(prefix);
      // Without returnPartial a truncated prefix fails, and the blob keeps its bytes and its end
      // position.
      EXPECT_FALSE(blob.Uncompress(false));
      EXPECT_EQ(blob.Raw(), prefix);
      EXPECT_EQ(blob.Tell(), prefix.size());

      // With returnPartial the bytes decoded so far are the result.
      CL_Blob partial = Bytes(prefix);
      // returnPartial succeeds even when too few bytes arrived to decode anything, as with n = 0.
      ASSERT_TRUE(partial.Uncompress(true));
      EXPECT_LE(partial.GetSize(), source.data.size());
      // The decoded bytes must be a prefix of the original data.
      EXPECT_EQ(source.data.compare(0, partial.GetSize(), partial.Raw()), 0);
    }
  }
}

// ---------------------------------------------------------------------------
// The streaming interface

TEST(CompressTest, StreamStatusesFollowTheProtocol) {
  CL_Compressor compressor;
  CL_Blob input = Bytes(Payload(10000));
  input.Rewind();
  CL_Blob output;
  // First call takes everything, the second writes the end of the stream.
  EXPECT_EQ(compressor.Compress(input, output, 0x7FFFFFFF), CL_OK);
  EXPECT_TRUE(input.EOB());
  EXPECT_EQ(compressor.Compress(input, output, 0x7FFFFFFF), CL_ERROR_STREAM_END);
  // After the end of the stream is written, the output position is at its end.
  EXPECT_EQ(output.Tell(), output.GetSize());
  EXPECT_EQ(output.Raw(), ZlibOf(Payload(10000)));

  output.Rewind();
  CL_Blob decoded;
  EXPECT_FALSE(compressor.UncompressFinished());
  // Here the whole stream is decoded in one call, reaching STREAM_END, and only then does
  // UncompressFinished report true.
  EXPECT_EQ(compressor.Uncompress(output, decoded, 0xFFFFFFFF), CL_ERROR_STREAM_END);
  EXPECT_TRUE(compressor.UncompressFinished());
  EXPECT_TRUE(output.EOB());
  EXPECT_EQ(decoded.Raw(), Payload(10000));
  // No input left: 401 at once.
  EXPECT_EQ(compressor.Uncompress(output, decoded, 0x7FFFFFFF), CL_ERROR_STREAM_END);

  // A stream cut short: "more to do", then 401 without input, but the
  // stream never finished.
  compressor.Reset();
  std::string stream = ZlibOf(Payload(10000));
  CL_Blob half = Bytes(stream.substr(0, stream.size() / 2));
  half.Rewind();
  CL_Blob partial;
  // The first call consumes the half and asks for more; the second, with no input, gives
  // STREAM_END. Only UncompressFinished tells this truncated stream apart from a complete one.
  EXPECT_EQ(compressor.Uncompress(half, partial, 0x7FFFFFFF), CL_OK);
  EXPECT_EQ(compressor.Uncompress(half, partial, 0x7FFFFFFF), CL_ERROR_STREAM_END);
  EXPECT_FALSE(compressor.UncompressFinished());
}

TEST(CompressTest, CompressingInPiecesMakesOneStream) {
  const std::string data = Payload(200000);
  CL_Compressor compressor;
  CL_Blob input = Bytes(data);
  input.Rewind();
  // The stream is written after "kept", which stays at the front of the output.
  CL_Blob output = Bytes("kept");  // written after the position
  while (!input.EOB()) ASSERT_EQ(compressor.Compress(input, output, 8160), CL_OK);
  // 0xFFFFFFFF with nothing left does not finish the stream; another size does.
  const uint32_t before = output.GetSize();
  EXPECT_EQ(compressor.Compress(input, output, 0xFFFFFFFF), CL_ERROR_STREAM_END);
  EXPECT_EQ(output.GetSize(), before);
  EXPECT_EQ(compressor.Compress(input, output, 0x7FFFFFFF), CL_ERROR_STREAM_END);
  ASSERT_EQ(output.Raw().substr(0, 4), "kept");
  // Drops the 4 bytes of "kept" to get the bare stream.
  CL_Blob stream = Bytes(output.Raw().substr(4));
  ASSERT_TRUE(stream.Uncompress());
  EXPECT_EQ(stream.Raw(), data);

  // A finished stream takes no more input until Reset.
  CL_Blob more = Bytes("more");
  more.Rewind();
  EXPECT_EQ(compressor.Compress(more, output, 0x7FFFFFFF), CL_ERROR_CORRUPTED_STREAM);
  // The refused input is not consumed.
  EXPECT_EQ(more.Tell(), 0u);
  compressor.Reset();
  CL_Blob fresh;
  EXPECT_EQ(compressor.Compress(more, fresh, 0x7FFFFFFF), CL_OK);
  EXPECT_EQ(compressor.Compress(more, fresh, 0x7FFFFFFF), CL_ERROR_STREAM_END);
  EXPECT_EQ(fresh.Raw(), ZlibOf("more"));
}

TEST(CompressTest, DecompressingInPiecesMatchesTheWhole) {
  const std::string big = Payload(1 << 20) + RandomBytes(50000);
  const std::string small = Payload(3000);
  struct Case {
    const std::string& data;
    size_t piece;
  } cases[] = {{small, 1}, {big, 7}, {big, 8160}, {big, big.size()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    CL_Compressor compressor;
    CL_Blob output;
    EXPECT_EQ(FeedInPieces(compressor, ZlibOf(c.data), c.piece, output), CL_ERROR_STREAM_END);
    EXPECT_TRUE(compressor.UncompressFinished());
    EXPECT_EQ(output.Raw(), c.data);
  }
}

TEST(CompressTest, CorruptedStreamFailsAndStaysFailed) {
  std::string stream = ZlibOf(Payload(100000));
  stream[stream.size() / 3] ^= 0x20;
  CL_Compressor compressor;
  CL_Blob input = Bytes(stream);
  input.Rewind();
  CL_Blob output;
  CL_Status status;
  do {
    // Repeats calls with 4096 until a status other than CL_OK.
    status = compressor.Uncompress(input, output, 4096);
  } while (status == CL_OK);
  EXPECT_EQ(status, CL_ERROR_CORRUPTED_STREAM);
  const uint32_t at = input.Tell();
  EXPECT_LT(at, stream.size()) << "the failing piece is not consumed";
  // The failure sticks: another call gives the same error without moving the input.
  EXPECT_EQ(compressor.Uncompress(input, output, 4096), CL_ERROR_CORRUPTED_STREAM);
  EXPECT_EQ(input.Tell(), at);
  // Reset starts a new stream.
  compressor.Reset();
  CL_Blob good = Bytes(ZlibOf("fine"));
  good.Rewind();
  CL_Blob decoded;
  EXPECT_EQ(compressor.Uncompress(good, decoded, 0x7FFFFFFF), CL_ERROR_STREAM_END);
  EXPECT_EQ(decoded.Raw(), "fine");
}

TEST(CompressTest, OutputGrowsWithWhatIsDecodedAndObeysTheLimit) {
  // 16 MiB of zeros is a stream of about 16 KiB: memory must follow the
  // output actually produced, and a limit stops the stream early.
  constexpr uint32_t BOMB = 16u << 20;
  const std::string stream = ZlibOf(std::string(BOMB, '\0'));
  ASSERT_LT(stream.size(), 20000u);

  CL_Compressor limited;
  // Caps the decoded output at 1 MiB, while the stream expands to 16 MiB.
  limited.SetUncompressLimit(1 << 20);
  CL_Blob input = Bytes(stream.substr(0, 8160));
  input.Rewind();
  CL_Blob output;
  // Going past the limit reports CORRUPTED_STREAM, and the input position stays at 0.
  EXPECT_EQ(limited.Uncompress(input, output, 0x7FFFFFFF), CL_ERROR_CORRUPTED_STREAM);
  EXPECT_EQ(input.Tell(), 0u);
  EXPECT_LE(output.GetSize(), 1u << 20);
  // Capacity at most twice the limit shows that memory is not sized from the 16 MiB the stream
  // would expand to.
  EXPECT_LE(output.GetCapacity(), (1u << 20) * 2);

  // Exactly at the limit is fine.
  CL_Compressor exact;
  exact.SetUncompressLimit(5000);
  CL_Blob small = Bytes(ZlibOf(std::string(5000, 'a')));
  small.Rewind();
  CL_Blob out;
  // The limit is inclusive: decoding exactly 5000 bytes under a limit of 5000 reaches STREAM_END.
  EXPECT_EQ(exact.Uncompress(small, out, 0x7FFFFFFF), CL_ERROR_STREAM_END);
  EXPECT_EQ(out.GetSize(), 5000u);

  // Without a limit the output's capacity stays within a small factor of
  // what was produced.
  CL_Compressor unlimited;
  CL_Blob whole = Bytes(stream);
  whole.Rewind();
  CL_Blob all;
  EXPECT_EQ(unlimited.Uncompress(whole, all, 0x7FFFFFFF), CL_ERROR_STREAM_END);
  EXPECT_EQ(all.GetSize(), BOMB);
  EXPECT_LE(all.GetCapacity(), BOMB * 2);
}

TEST(CompressTest, DecodedBytesGoAtTheOutputPosition) {
  CL_Compressor compressor;
  CL_Blob input = Bytes(ZlibOf("payload"));
  input.Rewind();
  CL_Blob output = Bytes("head|stale bytes");
  // Position 5 is just after "head|"; the decoded bytes are written from there, and the old "stale
  // bytes" tail is dropped, so the blob shrinks from 16 bytes to 12.
  output.Seek(5, CL_SEEK_SET);
  EXPECT_EQ(compressor.Uncompress(input, output, 0x7FFFFFFF), CL_ERROR_STREAM_END);
  EXPECT_EQ(output.Raw(), "head|payload");
  EXPECT_EQ(output.Tell(), output.GetSize());
}

TEST(CompressTest, TrailingBytesAfterTheStreamAreTaken) {
  // The reader consumes each piece whole; bytes after the end are ignored.
  CL_Blob blob = Bytes(ZlibOf("abc") + "junk");
  ASSERT_TRUE(blob.Uncompress());
  EXPECT_EQ(blob.Raw(), "abc");
}

TEST(CompressTest, SameBlobAsInputAndOutputIsRefused) {
  CL_Compressor compressor;
  CL_Blob blob = Bytes("data");
  blob.Rewind();
  // Using the same object as input and output is refused with CL_ERROR_INTERNAL, and the blob
  // keeps its bytes.
  EXPECT_EQ(compressor.Compress(blob, blob, 0x7FFFFFFF), CL_ERROR_INTERNAL);
  EXPECT_EQ(compressor.Uncompress(blob, blob, 0x7FFFFFFF), CL_ERROR_INTERNAL);
  EXPECT_EQ(blob.Raw(), "data");
}

}  // namespace

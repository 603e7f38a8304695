// Session cipher and compression throughput: each cipher over 8 MiB in
// place (AES with and without the processor's AES instructions), and zlib
// over a payload shaped like a flattened result set.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>

#include "nupr/values/blob.h"
#include "nupr/codec/cipher_aes.h"
#include "nupr/codec/cipher_blowfish.h"
#include "nupr/codec/cipher_tea.h"
#include "nupr/codec/compress.h"

namespace {

// 8 << 20 is 8 MiB; the same buffer is ciphered in place on every iteration.
constexpr uint32_t CIPHER_BYTES = 8u << 20;

// The generator is seeded with a fixed value, so every run ciphers the same bytes; only the low 8
// bits of each 32-bit draw are kept.
CL_Blob RandomBlob(uint32_t size) {
  CL_Blob blob(size);
  std::mt19937 random(7);
  uint8_t* bytes = blob.GetDataForWrite();
  for (uint32_t i = 0; i < size; ++i) bytes[i] = uint8_t(random());
  return blob;
}

// AES_HARDWARE and AES_PORTABLE build the same cipher class and differ only in the flag passed to
// SetUseHardware.
enum Kind { TEA, BLOWFISH, AES_HARDWARE, AES_PORTABLE };

// The switch handles every enumerator, so cipher is set before SetKey is called; every kind gets
// the same fixed text key.
std::unique_ptr<CL_Cipher> MakeCipher(Kind kind) {
  CL_Blob key("bench session key");
  std::unique_ptr<CL_Cipher> cipher;
  switch (kind) {
    case TEA:
      cipher = std::make_unique<CL_TEACipher>();
      break;
    case BLOWFISH:
      cipher = std::make_unique<CL_BlowfishCipher>();
      break;
    case AES_HARDWARE:
    case AES_PORTABLE: {
      auto aes = std::make_unique<CL_AESCipher>();
      aes->SetUseHardware(kind == AES_HARDWARE);
      cipher = std::move(aes);
      break;
    }
  }
  cipher->SetKey(key);
  return cipher;
}

void BM_Cipher(benchmark::State& state, Kind kind, bool decrypt) {
  // This check comes before any setup, so on a processor without AES instructions the hardware
  // cases report a skip instead of running.
  if (kind == AES_HARDWARE && !CL_AESCipher::HardwareAvailable()) {
    state.SkipWithError("no AES instructions on this processor");
    return;
  }
  auto cipher = MakeCipher(kind);
  CL_Blob blob = RandomBlob(CIPHER_BYTES);
  // Rewound once, outside the timed loop, so the reset is not part of the measured cost.
  blob.Rewind();
  // Decrypt runs on random bytes rather than real ciphertext, and Encrypt runs on its own output
  // from the previous round; only the time is measured, never the result.
  for (auto _ : state) {
    if (decrypt) {
      cipher->Decrypt(blob, CL_Cipher::ALL);
    } else {
      cipher->Encrypt(blob, CL_Cipher::ALL);
    }
    // ClobberMemory forces the in-place writes to count as observable, so the compiler cannot drop
    // the cipher's stores.
    benchmark::ClobberMemory();
  }
  // Throughput counts the fixed 8 MiB once per iteration.
  state.SetBytesProcessed(int64_t(state.iterations()) * CIPHER_BYTES);
}

// Each capture gives a case name and passes the kind and the decrypt flag to BM_Cipher. The unit
// is milliseconds because a single iteration covers 8 MiB.
BENCHMARK_CAPTURE(BM_Cipher, TEA_Encrypt, TEA, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Cipher, TEA_Decrypt, TEA, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Cipher, Blowfish_Encrypt, BLOWFISH, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Cipher, Blowfish_Decrypt, BLOWFISH, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Cipher, AES_Hardware_Encrypt, AES_HARDWARE, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Cipher, AES_Hardware_Decrypt, AES_HARDWARE, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Cipher, AES_Portable_Encrypt, AES_PORTABLE, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Cipher, AES_Portable_Decrypt, AES_PORTABLE, true)
    ->Unit(benchmark::kMillisecond);

// About 4 MiB shaped like a flattened result set: per row, type-tagged keys
// and values (codes, names, amounts as text, integers, dates).
const CL_Blob& ResultSetPayload() {
  // A function-local static, built once on first use and shared by the three compression
  // benchmarks. The first use comes before each benchmark's timed loop, so the build cost is never
  // measured.
  static const CL_Blob payload = [] {
    static const char* const NAMES[] = {"Rossi S.p.A.",       "Bianchi & Figli",  "Verdi S.r.l.",
                                        "Ferrari Forniture", "Esposito Trasporti", "Romano Uffici"};
    static const char* const CITIES[] = {"Milano", "Torino", "Roma", "Napoli", "Bologna"};
    std::mt19937 random(11);
    CL_Blob blob;
    uint32_t row = 0;
    // The loop stops only after the row that crosses 4 MiB, so the payload ends slightly larger
    // than that.
    while (blob.GetSize() < (4u << 20)) {
      // Each row opens with the tag 'T' and the count 7, which matches the seven key, tag and
      // value groups that follow.
      blob << int8_t('T') << uint32_t(7);
      // Codes are unique per row: row 0 gives C100000 and row 42 gives C100042.
      blob << "CODICE" << int8_t('S') << ("C" + std::to_string(100000 + row));
      blob << "RAGIONE_SOCIALE" << int8_t('S') << NAMES[random() % 6];
      blob << "CITTA" << int8_t('S') << CITIES[random() % 5];
      // The fraction is not zero-padded: draws of 1234 and 5 give the text 1234.5.
      blob << "IMPORTO" << int8_t('N')
           << (std::to_string(random() % 100000) + "." + std::to_string(random() % 100));
      blob << "QUANTITA" << int8_t('I') << uint32_t(random() % 500);
      blob << "DATA" << int8_t('D') << uint64_t(212000000000000ull + (random() % 400) * 86400000ull);
      // When random() % 4 is nonzero, the note is empty; that holds for three rows in four, and
      // the fourth gets the long text.
      blob << "NOTE" << int8_t('S') << (random() % 4 ? "" : "consegna urgente entro fine mese");
      ++row;
    }
    blob.Rewind();
    return blob;
  }();
  return payload;
}

void BM_Compress(benchmark::State& state) {
  const CL_Blob& payload = ResultSetPayload();
  uint32_t compressedSize = 0;
  for (auto _ : state) {
    // The payload is copied on each iteration because Compress changes the blob in place, so the
    // copy is part of the timed cost.
    CL_Blob blob(payload);
    blob.Compress();
    compressedSize = blob.GetSize();
    benchmark::DoNotOptimize(blob);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * payload.GetSize());
  // The ratio is original size over compressed size; a 4 MiB payload that compresses to 512 KiB
  // reports 8.
  state.counters["ratio"] = double(payload.GetSize()) / compressedSize;
}
BENCHMARK(BM_Compress)->Unit(benchmark::kMillisecond);

void BM_Uncompress(benchmark::State& state) {
  const CL_Blob& payload = ResultSetPayload();
  const CL_Blob compressed = payload.Compressed().Rewind();
  // A compressed size over a quarter of the payload counts as failure: for 4 MiB, anything above 1
  // MiB. A skip set before the loop keeps the loop from running.
  if (compressed.GetSize() * 4 > payload.GetSize()) state.SkipWithError("payload did not compress");
  for (auto _ : state) {
    CL_Blob blob(compressed);
    if (!blob.Uncompress()) state.SkipWithError("stream did not decode");
    benchmark::DoNotOptimize(blob);
  }
  // Measured on the decoded bytes, as for compression.
  state.SetBytesProcessed(int64_t(state.iterations()) * payload.GetSize());
}
BENCHMARK(BM_Uncompress)->Unit(benchmark::kMillisecond);

// The reply reader's shape: a stream fed in 8160-byte packets.
void BM_UncompressPackets(benchmark::State& state) {
  const CL_Blob& payload = ResultSetPayload();
  // This copy is not rewound here; each iteration rewinds its own copy at the next step instead.
  const CL_Blob compressed = payload.Compressed();
  if (compressed.GetSize() * 4 > payload.GetSize()) state.SkipWithError("payload did not compress");
  for (auto _ : state) {
    // A fresh compressor is made for each iteration, so no state from the previous stream carries
    // over.
    CL_Compressor compressor;
    CL_Blob output;
    CL_Blob input(compressed);
    input.Rewind();
    // Uncompress is called with 8160 until the input reports EOB; only a corrupted-stream status
    // ends the loop early.
    while (!input.EOB()) {
      if (compressor.Uncompress(input, output, 8160) == CL_ERROR_CORRUPTED_STREAM) {
        state.SkipWithError("stream did not decode");
        break;
      }
    }
    benchmark::DoNotOptimize(output);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * payload.GetSize());
}
BENCHMARK(BM_UncompressPackets)->Unit(benchmark::kMillisecond);

}  // namespace

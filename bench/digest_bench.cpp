// MD5, SHA-1 and SHA-256 throughput over 1 MiB, and UUID generation.
#include <benchmark/benchmark.h>

#include "nupr/values/blob.h"
#include "nupr/codec/md5.h"
#include "nupr/codec/sha.h"
#include "nupr/system/uuid_generator.h"
#include "nupr/values/uuid.h"

namespace {

// The same fill as the checksum buffer: byte i is (i * 131 + 17) mod 256.
CL_Blob MakeBuffer(uint32_t size) {
  CL_Blob blob(size);
  uint8_t* bytes = blob.GetDataForWrite();
  for (uint32_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 131 + 17);
  return blob;
}

// One template serves all three digests; each type must be constructible from a CL_Blob and expose
// GetRawPtr.
template <typename Digest>
void BM_Digest(benchmark::State& state) {
  const CL_Blob blob = MakeBuffer(uint32_t(state.range(0)));
  for (auto _ : state) {
    Digest digest(blob);
    benchmark::DoNotOptimize(digest.GetRawPtr());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
// 1 MiB measures throughput; 64 bytes shows the fixed cost of each call.
BENCHMARK_TEMPLATE(BM_Digest, CLU_MD5)->Arg(1 << 20)->Arg(64);
BENCHMARK_TEMPLATE(BM_Digest, CLU_SHA1)->Arg(1 << 20)->Arg(64);
BENCHMARK_TEMPLATE(BM_Digest, CLU_SHA256)->Arg(1 << 20)->Arg(64);

void BM_GenerateUUID(benchmark::State& state) {
  for (auto _ : state) {
    const CLU_UUID uuid = CL_GenerateUUID();
    benchmark::DoNotOptimize(uuid.GetRawPtr());
  }
}
// Runs with one and then two threads calling the generator at once, which exposes any contention
// inside it.
BENCHMARK(BM_GenerateUUID)->Threads(1)->Threads(2);

void BM_ParseUUID(benchmark::State& state) {
  // A fixed, well-formed UUID text, so only parsing is timed.
  const std::string text = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  for (auto _ : state) {
    CLU_UUID uuid(text);
    benchmark::DoNotOptimize(uuid.GetRawPtr());
  }
}
BENCHMARK(BM_ParseUUID);

}  // namespace

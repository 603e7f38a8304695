// Blob checksum and CRC-32 over a 1 MiB buffer.
#include <benchmark/benchmark.h>

#include "nupr/values/blob.h"

namespace {

// Fills byte i with (i * 131 + 17) truncated to 8 bits, so the buffer is fixed from run to run but
// not constant: byte 0 is 17, byte 1 is 148, byte 2 is 279 mod 256 = 23.
CL_Blob MakeBuffer(uint32_t size) {
  CL_Blob blob(size);
  uint8_t* bytes = blob.GetDataForWrite();
  for (uint32_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 131 + 17);
  return blob;
}

void BM_CheckSum(benchmark::State& state) {
  CL_Blob blob = MakeBuffer(uint32_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(blob.CheckSum());
  // The range argument is the buffer size in bytes, so the library can report throughput.
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
// Two sizes: 1 MiB, and 8160 bytes, the packet size the reply reader is fed in.
BENCHMARK(BM_CheckSum)->Arg(1 << 20)->Arg(8160);

void BM_CRC32(benchmark::State& state) {
  CL_Blob blob = MakeBuffer(uint32_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(blob.CRC32());
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CRC32)->Arg(1 << 20);

}  // namespace

// Fuzz target for the decompressor: arbitrary bytes fed to one inflate
// stream in fragments whose sizes come from the input itself.
#include <cstddef>
#include <cstdint>

#include "nupr/codec/compress.h"
#include "nupr/init.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int started = CL_Init();
  (void)started;
  if (size < 2) return 0;
  const uint32_t fragment = 1 + data[0] % 64;
  CL_Blob input(data + 1, uint32_t(size - 1), true);
  input.Rewind();
  CL_Blob output;
  CL_Compressor compressor;
  compressor.SetUncompressLimit(1 << 20);  // keeps a run's memory bounded
  CL_Status status = 0;
  while (status == 0 && !input.EOB()) status = compressor.Uncompress(input, output, fragment);
  if (output.GetSize() > (1u << 20)) __builtin_trap();

  CL_Blob whole(data + 1, uint32_t(size - 1), true);
  whole.Rewind();
  (void)whole.Uncompress(false);
  return 0;
}

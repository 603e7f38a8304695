// Fuzz target for the readers of text: base-16 and base-64 decoding, UUID
// text, decimal text and the timestamp parsers.
//
// The first byte chooses the reader; the rest is the text, handed over in
// a buffer of exactly its size so that any over-read is reported.
#include <cstddef>
#include <cstdint>
#include <string>

#include "nupr/values/blob.h"
#include "nupr/values/decimal.h"
#include "nupr/init.h"
#include "nupr/values/timestamp.h"
#include "nupr/values/uuid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int started = CL_Init();
  (void)started;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 6) {
    case 0:
    case 1: {
      const auto coding = data[0] % 2 ? CL_BLOB_CODING_BASE_64 : CL_BLOB_CODING_BASE_16;
      CL_Blob blob;
      if (blob.Decode(text, coding)) {
        // What decodes encodes back to text that decodes to the same bytes.
        CL_Blob again;
        if (!again.Decode(blob.Encode(coding), coding) || !(again == blob)) __builtin_trap();
      }
      break;
    }
    case 2: {
      CLU_UUID uuid(text);
      if (!uuid.IsNull() && !(CLU_UUID(uuid.ConvertToString()) == uuid)) __builtin_trap();
      break;
    }
    case 3: {
      bool invalid = false, overflow = false;
      CL_Decimal value = CL_Decimal::FromRawString(text.data(), text.size(), &invalid, &overflow);
      const std::string printed = value.ToString(-1, false);
      if (!invalid && printed.size() > 1100) __builtin_trap();
      (void)value.ToString(2, true);
      break;
    }
    default: {
      for (int format = 0; format <= 9; ++format) {
        CL_TimeStamp stamp(text, format);
        (void)stamp.ToString(format);
      }
      CL_Date date(text);
      CL_Time time(text);
      (void)date.ToString();
      (void)time.ToString();
      break;
    }
  }
  return 0;
}

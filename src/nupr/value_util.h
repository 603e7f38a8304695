// Helpers shared by the value model's sources (entry, list, table,
// conversions, binary form); not part of the runtime's interface.
#pragma once

#include <locale.h>

#include <cstdint>
#include <string>
#include <string_view>

class CLU_Entry;

// The "C" locale, for number texts that must not follow the environment.
locale_t CLU_CLocale();

// True when `text` is a whole base-10 int64: optional '-', then digits, no
// leading '0' followed by another digit.
bool CLU_IsIntegerText(std::string_view text);

// `value` truncated towards zero; NaN gives 0 and values outside the int64
// range saturate.
int64_t CLU_TruncateToInt64(double value);

// Appends the diagnostic rendering of `entry` to `out`: each line indented
// by `indent` blanks; `depth` counts the containers already entered.
void CLU_DumpEntry(const CLU_Entry& entry, uint32_t indent, int depth, std::string* out);

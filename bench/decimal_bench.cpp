// Per-operation cost of CL_Decimal: arithmetic, formatting and parsing.
#include <benchmark/benchmark.h>

#include <string>

#include "nupr/values/decimal.h"
#include "nupr/init.h"

namespace {

// A namespace-scope initializer, so CL_Init runs once at program start, before any benchmark; the
// stored value is never read.
const int sStarted = CL_Init();

// Every parse in this file passes null for both trailing arguments of FromString.
CL_Decimal Parse(const char* text) {
  return CL_Decimal::FromString(text, nullptr, nullptr);
}

// Operands are parsed outside the loop, so only the addition and the construction of the result
// are timed.
void BM_DecimalAdd(benchmark::State& state) {
  const CL_Decimal a = Parse("12345.6789");
  const CL_Decimal b = Parse("0.0001");
  for (auto _ : state) {
    CL_Decimal r = a + b;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecimalAdd);

// r gains 0.0001 on every iteration, so its value depends on the iteration count: after 10,000
// iterations it is 12346.6789.
void BM_DecimalAddInPlace(benchmark::State& state) {
  CL_Decimal r = Parse("12345.6789");
  const CL_Decimal b = Parse("0.0001");
  for (auto _ : state) {
    r += b;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecimalAddInPlace);

void BM_DecimalMultiply(benchmark::State& state) {
  const CL_Decimal a = Parse("1234.56");
  const CL_Decimal b = Parse("1.22");
  for (auto _ : state) {
    CL_Decimal r = a * b;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecimalMultiply);

void BM_DecimalMultiplyFullPrecision(benchmark::State& state) {
  // Long operands, unlike the short ones above, so the product carries far more digits.
  const CL_Decimal a = Parse("0.33333333333333333333333333333333333333");
  const CL_Decimal b = Parse("0.66666666666666666666666666666666666667");
  for (auto _ : state) {
    CL_Decimal r = a * b;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecimalMultiplyFullPrecision);

// 100 / 7 does not terminate, so the quotient has to be rounded; the next case, 1234.5 / 2.5 =
// 493.8, ends exactly.
void BM_DecimalDivide(benchmark::State& state) {
  const CL_Decimal a = Parse("100");
  const CL_Decimal b = Parse("7");
  for (auto _ : state) {
    CL_Decimal r = a / b;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecimalDivide);

void BM_DecimalDivideExact(benchmark::State& state) {
  const CL_Decimal a = Parse("1234.5");
  const CL_Decimal b = Parse("2.5");
  for (auto _ : state) {
    CL_Decimal r = a / b;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecimalDivideExact);

void BM_DecimalToString(benchmark::State& state) {
  const CL_Decimal a = Parse("12345.6789");
  for (auto _ : state) {
    // The arguments match the full-precision case, so the two differ only in the value; the
    // monetary case changes only the second argument.
    std::string s = a.ToString(-1, false);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_DecimalToString);

void BM_DecimalToStringFullPrecision(benchmark::State& state) {
  // 1 / 3 is computed once, outside the loop, giving a value with a long run of digits.
  const CL_Decimal a = CL_Decimal(1) / CL_Decimal(3);
  for (auto _ : state) {
    std::string s = a.ToString(-1, false);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_DecimalToStringFullPrecision);

void BM_DecimalToStringMonetary(benchmark::State& state) {
  const CL_Decimal a = Parse("1234567.891");
  for (auto _ : state) {
    std::string s = a.ToString(-1, true);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_DecimalToStringMonetary);

void BM_DecimalParse(benchmark::State& state) {
  // The text is built once, so the timed cost is FromString alone.
  const std::string text = "12345.6789";
  for (auto _ : state) {
    CL_Decimal r = CL_Decimal::FromString(text, nullptr, nullptr);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecimalParse);

void BM_DecimalParseFullPrecision(benchmark::State& state) {
  const std::string text = "0.33333333333333333333333333333333333333";
  for (auto _ : state) {
    CL_Decimal r = CL_Decimal::FromString(text, nullptr, nullptr);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecimalParseFullPrecision);

void BM_DecimalFromDouble(benchmark::State& state) {
  double value = 1234.5678;
  for (auto _ : state) {
    CL_Decimal r(value);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecimalFromDouble);

void BM_DecimalCopy(benchmark::State& state) {
  const CL_Decimal a = Parse("12345.6789");
  for (auto _ : state) {
    // This times a plain copy construction, as a baseline for the other operations.
    CL_Decimal r(a);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DecimalCopy);

}  // namespace

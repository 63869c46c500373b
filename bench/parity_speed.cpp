// The speed of the program's own parity arithmetic (Combine) on one core, for the bench to report.
//
// Prints one line per code, "DATA PARITY BYTES SECONDS": the data columns' bytes Combine took in
// the best of its repeats and the time they took, each repeat over the same columns in memory, as
// a recovery section's rows are made from the sections' blocks.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/erasure_code.h"

namespace {

// As the program's blocks of rows: 256 KiB a column while a row block stays within 4 MiB.
constexpr std::size_t column_bytes = std::size_t{256} * 1024;

double best_seconds(int data, int parity, std::size_t rounds, int repeats) {
  std::vector<std::vector<uint8_t>> in(static_cast<std::size_t>(data),
                                       std::vector<uint8_t>(column_bytes));
  std::vector<std::vector<uint8_t>> out(static_cast<std::size_t>(parity),
                                        std::vector<uint8_t>(column_bytes));
  std::uint32_t seed = 12345;
  for (auto& column : in)
    for (uint8_t& byte : column) {
      seed = seed * 1103515245 + 12345;
      byte = static_cast<uint8_t>(seed >> 16);
    }
  std::vector<const uint8_t*> inputs;
  std::vector<uint8_t*> outputs;
  inputs.reserve(in.size());
  outputs.reserve(out.size());
  for (auto& column : in) inputs.push_back(column.data());
  for (auto& column : out) outputs.push_back(column.data());
  std::vector<uint8_t> coefficients;
  for (int q = 0; q < parity; ++q)
    for (int i = 0; i < data; ++i) coefficients.push_back(Parity_Coefficient(data, parity, q, i));
  std::vector<unsigned char> tables(Combine_Table_Size(data, parity));
  double best = 1e9;
  for (int repeat = 0; repeat < repeats; ++repeat) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t round = 0; round < rounds; ++round)
      Combine(column_bytes, data, inputs.data(), parity, outputs.data(), coefficients.data(),
              tables.data());
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // Something of the outputs is used, so that no call can be left out.
  if (out[0][column_bytes / 2] == 0 && out[0][column_bytes / 3] == 0) std::fputs("", stderr);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // The data each repeat combines, in MiB: 1024 by default.
  const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1024;
  if (mib < 1) {
    std::fprintf(stderr, "usage: parity_speed [MIB]\n");
    return 2;
  }
  constexpr int data = 4;
  const std::size_t rounds =
      static_cast<std::size_t>(mib) * 1024 * 1024 / (column_bytes * static_cast<std::size_t>(data));
  for (const int parity : {1, 2}) {
    const double seconds = best_seconds(data, parity, rounds, 5);
    std::printf("%d %d %zu %.6f\n", data, parity, rounds * column_bytes * data, seconds);
  }
  return 0;
}

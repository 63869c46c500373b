// Erasure codes in-process: parity of data columns, and every set of lost columns up to the
// parity's count found again from the rest and any as many parity columns.
#include "platform/erasure_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Column = std::vector<uint8_t>;

// The M parity columns of the data columns.
std::vector<Column> parity_of(const std::vector<Column>& data, int M) {
  const int K = static_cast<int>(data.size());
  const size_t N = data[0].size();
  std::vector<Column> parity(static_cast<size_t>(M), Column(N));
  std::vector<const uint8_t*> in;
  for (const Column& c : data) in.push_back(c.data());
  std::vector<uint8_t*> out;
  for (Column& c : parity) out.push_back(c.data());
  std::vector<uint8_t> coefficients;
  for (int Q = 0; Q < M; ++Q)
    for (int I = 0; I < K; ++I) coefficients.push_back(Parity_Coefficient(K, M, Q, I));
  std::vector<unsigned char> tables(Combine_Table_Size(K, M));
  Combine(N, K, in.data(), M, out.data(), coefficients.data(), tables.data());
  return parity;
}

// Every set of up to M lost data columns, from the others and the first as many parity columns
// still there (the others lost too): each parity less the known columns' share leaves a sum of
// the lost ones, a system that the inverse of its coefficients solves.
TEST(ErasureCode, AnyLostColumnsUpToTheParityCountAreFoundAgain) {
  std::mt19937 random(7);
  for (const auto& [K, M] : {std::pair{1, 1}, {4, 1}, {4, 2}, {5, 3}, {7, 4}, {251, 4}}) {
    SCOPED_TRACE(std::to_string(K) + " data, " + std::to_string(M) + " parity");
    std::vector<Column> data(static_cast<size_t>(K), Column(333));
    for (Column& c : data)
      for (uint8_t& b : c) b = static_cast<uint8_t>(random());
    const std::vector<Column> parity = parity_of(data, M);
    if (M == 1) {
      for (size_t j = 0; j < data[0].size(); ++j) {
        uint8_t x = 0;
        for (const Column& c : data) x ^= c[j];
        ASSERT_EQ(parity[0][j], x) << "a single parity column is the data's XOR";
      }
    }
    for (int e = 1; e <= M && e <= K; ++e) {
      for (int trial = 0; trial < 20; ++trial) {
        std::vector<int> lost, used;
        while (static_cast<int>(lost.size()) < e) {
          const int i = static_cast<int>(random() % static_cast<unsigned>(K));
          if (std::find(lost.begin(), lost.end(), i) == lost.end()) lost.push_back(i);
        }
        while (static_cast<int>(used.size()) < e) {
          const int q = static_cast<int>(random() % static_cast<unsigned>(M));
          if (std::find(used.begin(), used.end(), q) == used.end()) used.push_back(q);
        }
        // The sums of the lost columns that the parity columns used leave.
        std::vector<Column> sums(static_cast<size_t>(e), Column(data[0].size()));
        for (int r = 0; r < e; ++r) {
          std::vector<const uint8_t*> in = {parity[static_cast<size_t>(used[r])].data()};
          std::vector<uint8_t> coefficients = {1};
          for (int i = 0; i < K; ++i) {
            if (std::find(lost.begin(), lost.end(), i) != lost.end()) continue;
            in.push_back(data[static_cast<size_t>(i)].data());
            coefficients.push_back(Parity_Coefficient(K, M, used[r], i));
          }
          uint8_t* out[] = {sums[static_cast<size_t>(r)].data()};
          std::vector<unsigned char> tables(Combine_Table_Size(static_cast<int>(in.size()), 1));
          Combine(data[0].size(), static_cast<int>(in.size()), in.data(), 1, out,
                  coefficients.data(), tables.data());
        }
        std::vector<uint8_t> matrix, inverse(static_cast<size_t>(e * e));
        for (int r = 0; r < e; ++r)
          for (int c = 0; c < e; ++c) matrix.push_back(Parity_Coefficient(K, M, used[r], lost[c]));
        ASSERT_TRUE(Invert_Matrix(matrix.data(), inverse.data(), e));
        std::vector<Column> found(static_cast<size_t>(e), Column(data[0].size()));
        std::vector<const uint8_t*> in;
        for (const Column& c : sums) in.push_back(c.data());
        std::vector<uint8_t*> out;
        for (Column& c : found) out.push_back(c.data());
        std::vector<unsigned char> tables(Combine_Table_Size(e, e));
        Combine(data[0].size(), e, in.data(), e, out.data(), inverse.data(), tables.data());
        for (int c = 0; c < e; ++c)
          ASSERT_EQ(found[static_cast<size_t>(c)], data[static_cast<size_t>(lost[c])])
              << "column " << lost[c];
      }
    }
  }
}

}  // namespace

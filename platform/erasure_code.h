// Erasure codes: recovery columns computed from data columns as Reed-Solomon parity over GF(2^8),
// and lost columns found again from the rest, with a well-kept library's arithmetic (ISA-L).
#pragma once

#include <cstddef>
#include <cstdint>

// Data and parity columns of one code, together, at most.
constexpr int Most_Code_Columns = 255;

// The coefficient of data column I (0 to K-1) in parity column Q (0 to M-1) of a code of K data
// and M parity columns: 1 for every column where M is 1 (the parity is their XOR), else an entry
// of a Cauchy matrix, so that any E of the parity columns can stand in for any E lost data columns.
uint8_t Parity_Coefficient(int K, int M, int Q, int I);

// Scratch for one Combine of up to Inputs inputs and Outputs outputs.
constexpr size_t Combine_Table_Size(int Inputs, int Outputs) {
  return 32 * static_cast<size_t>(Inputs) * static_cast<size_t>(Outputs);
}

// Out[R] = the sum over I of Coefficients[R * Inputs + I] times In[I], byte by byte over N bytes,
// for each of the Outputs outputs (In and Out N bytes each; 1 to 255 of each). Tables is scratch of
// Combine_Table_Size(Inputs, Outputs) bytes.
void Combine(size_t N, int Inputs, const uint8_t* const* In, int Outputs, uint8_t* const* Out,
             const uint8_t* Coefficients, unsigned char* Tables);

// Out = the inverse of the E x E matrix In (which is destroyed); false when In has none.
bool Invert_Matrix(uint8_t* In, uint8_t* Out, int E);

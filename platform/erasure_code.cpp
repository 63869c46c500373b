// Erasure codes on ISA-L.
#include "platform/erasure_code.h"

#include <isa-l/erasure_code.h>

uint8_t Parity_Coefficient(int K, int M, int Q, int I) {
  if (M == 1) return 1;
  // Row K + Q, column I of the matrix gf_gen_cauchy1_matrix makes: 1 / ((K + Q) xor I).
  return gf_inv(static_cast<unsigned char>((K + Q) ^ I));
}

void Combine(size_t N, int Inputs, const uint8_t* const* In, int Outputs, uint8_t* const* Out,
             const uint8_t* Coefficients, unsigned char* Tables) {
  if (N == 0) return;
  // The library takes its arguments unqualified; it writes only the outputs and the tables.
  ec_init_tables(Inputs, Outputs, const_cast<unsigned char*>(Coefficients), Tables);
  ec_encode_data(static_cast<int>(N), Inputs, Outputs, Tables, const_cast<unsigned char**>(In),
                 const_cast<unsigned char**>(Out));
}

bool Invert_Matrix(uint8_t* In, uint8_t* Out, int E) {
  return gf_invert_matrix(In, Out, E) == 0;
}

// SHA-256 on OpenSSL's EVP interface.
#include "platform/sha256.h"

#include <openssl/evp.h>

namespace {

// Keeps an OpenSSL digest context behind an untyped pointer: starting or copying creates it on
// first use, adding feeds it, and finishing reads it out.
EVP_MD_CTX* context_of(const Sha256& H) {
  return static_cast<EVP_MD_CTX*>(H.Context);
}

}  // namespace

bool Sha256_Start(Sha256& H) {
  if (H.Context == nullptr) H.Context = EVP_MD_CTX_new();
  return H.Context != nullptr && EVP_DigestInit_ex(context_of(H), EVP_sha256(), nullptr) == 1;
}

void Sha256_Add(Sha256& H, const void* Bytes, size_t N) {
  if (N > 0) EVP_DigestUpdate(context_of(H), Bytes, N);
}

void Sha256_Copy(Sha256& To, const Sha256& From) {
  if (To.Context == nullptr) To.Context = EVP_MD_CTX_new();
  EVP_MD_CTX_copy_ex(context_of(To), context_of(From));
}

Sha256_Digest Sha256_Finish(Sha256& H) {
  Sha256_Digest D;
  unsigned int Length = 0;
  EVP_DigestFinal_ex(context_of(H), D.Bytes, &Length);
  // Set up again at once, so bytes can be added without another Sha256_Start.
  EVP_DigestInit_ex(context_of(H), EVP_sha256(), nullptr);
  return D;
}

void Sha256_End(Sha256& H) {
  EVP_MD_CTX_free(context_of(H));
  // Null lets a later Sha256_Start make a new context.
  H.Context = nullptr;
}

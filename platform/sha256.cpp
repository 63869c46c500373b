// SHA-256 on OpenSSL's EVP interface, in a library context of the program's own.
#include "platform/sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

namespace {

// Keeps an OpenSSL digest context behind an untyped pointer: starting or copying creates it on
// first use, adding feeds it, and finishing reads it out.
EVP_MD_CTX* context_of(const Sha256& H) {
  return static_cast<EVP_MD_CTX*>(H.Context);
}

// The library, set up once. The first call into it says that no configuration is loaded, not even
// later by a call that would load it by default; the digest then comes from the built-in default
// provider of a context that reads no file, whatever OPENSSL_CONF or OPENSSL_MODULES name.
struct Library {
  OSSL_LIB_CTX* Context = nullptr;
  EVP_MD* Method = nullptr;
};

const EVP_MD* sha256_method() {
  static const Library Made = [] {
    Library L;
    if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) return L;
    L.Context = OSSL_LIB_CTX_new();
    if (L.Context == nullptr || OSSL_PROVIDER_load(L.Context, "default") == nullptr) return L;
    L.Method = EVP_MD_fetch(L.Context, "SHA2-256", nullptr);
    return L;
  }();
  return Made.Method;
}

}  // namespace

Sha256::~Sha256() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(Context));
}

bool Sha256_Start(Sha256& H) {
  const EVP_MD* Method = sha256_method();
  if (Method == nullptr) return false;
  if (H.Context == nullptr) H.Context = EVP_MD_CTX_new();
  return H.Context != nullptr && EVP_DigestInit_ex(context_of(H), Method, nullptr) == 1;
}

bool Sha256_Add(Sha256& H, const void* Bytes, size_t N) {
  return N == 0 || EVP_DigestUpdate(context_of(H), Bytes, N) == 1;
}

bool Sha256_Copy(Sha256& To, const Sha256& From) {
  if (To.Context == nullptr) To.Context = EVP_MD_CTX_new();
  return To.Context != nullptr && EVP_MD_CTX_copy_ex(context_of(To), context_of(From)) == 1;
}

bool Sha256_Finish(Sha256& H, Sha256_Digest& D) {
  unsigned int Length = 0;
  bool Done = EVP_DigestFinal_ex(context_of(H), D.Bytes, &Length) == 1 && Length == sizeof D.Bytes;
  return Sha256_Start(H) && Done;
}

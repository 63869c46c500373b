// SHA-256: the digest every section and every source is checked by, from a well-kept
// implementation with its hardware paths (OpenSSL's libcrypto).
#pragma once

#include <cstddef>
#include <cstdint>

// A digest: 32 bytes.
struct Sha256_Digest {
  uint8_t Bytes[32] = {};
  friend bool operator==(const Sha256_Digest&, const Sha256_Digest&) = default;
};

// A digest being computed. Plain data; its context is made once by Sha256_Start and reused, so
// nothing is allocated while bytes are added.
struct Sha256 {
  void* Context = nullptr;
};

// Begins a digest (of nothing yet). False when the library cannot give one.
bool Sha256_Start(Sha256& H);

// Adds N bytes to the digest.
void Sha256_Add(Sha256& H, const void* Bytes, size_t N);

// Makes To the same digest as From so far, to go on from there apart.
void Sha256_Copy(Sha256& To, const Sha256& From);

// The digest of all the bytes added; H then begins anew.
Sha256_Digest Sha256_Finish(Sha256& H);

// Frees what Sha256_Start made for H, once H is no longer needed.
void Sha256_End(Sha256& H);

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

// A digest being computed. Its context is made once by Sha256_Start and reused, so nothing is
// allocated while bytes are added; it is freed with the digest, which is therefore not copied.
struct Sha256 {
  void* Context = nullptr;
  Sha256() = default;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();
};

// The library is asked for SHA-256 in a context of the program's own, with its built-in
// implementation and without the system's configuration: a digest needs none, and a broken or
// hostile configuration must neither stop, slow nor change a run. Every call below gives false
// when the library fails; a digest that could not be had is never used as one.

// Begins a digest (of nothing yet).
[[nodiscard]] bool Sha256_Start(Sha256& H);

// Adds N bytes to the digest.
[[nodiscard]] bool Sha256_Add(Sha256& H, const void* Bytes, size_t N);

// Makes To the same digest as From so far, to go on from there apart.
[[nodiscard]] bool Sha256_Copy(Sha256& To, const Sha256& From);

// Puts the digest of all the bytes added in D; H then begins anew.
[[nodiscard]] bool Sha256_Finish(Sha256& H, Sha256_Digest& D);

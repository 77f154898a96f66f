// Incremental SHA-256 over OpenSSL's libcrypto, for texts that are produced
// piece by piece (a shape text need not be held whole to be hashed).
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace syntria::runtime {

// Feeds bytes with update() and takes the digest once with hex(). Movable,
// not copyable.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&& other) noexcept : context_(other.context_) { other.context_ = nullptr; }
  Sha256& operator=(Sha256&&) = delete;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void update(std::string_view bytes);
  // The digest of everything fed since construction or the previous hex(),
  // as 64 lower-case hexadecimal characters; the hasher starts afresh.
  std::string hex();

 private:
  EVP_MD_CTX* context_;
};

}  // namespace syntria::runtime

#include "commands/sha256.h"

#include <cstdlib>

#include "runtime/commands/match_record.h"

namespace syntria::runtime {
namespace {

// The digest is fetched from the provider once: an implicit fetch at every
// initialisation costs more than hashing a short text.
const EVP_MD* sha256_digest() {
  static EVP_MD* digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return digest != nullptr ? digest : EVP_sha256();
}

// Without a context or a digest the service cannot answer a search
// correctly; a wrong hash would be worse than stopping.
void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  check(context_ != nullptr && EVP_DigestInit_ex(context_, sha256_digest(), nullptr) == 1);
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) check(EVP_DigestUpdate(context_, bytes.data(), bytes.size()) == 1);
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  check(EVP_DigestFinal_ex(context_, digest, &size) == 1);
  check(EVP_DigestInit_ex(context_, sha256_digest(), nullptr) == 1);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(static_cast<std::size_t>(size) * 2, '0');
  for (unsigned int i = 0; i < size; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes);
  return hasher.hex();
}

}  // namespace syntria::runtime

// SHA-256 through OpenSSL for the host build.

#include <openssl/evp.h>

#include "platform/error.h"
#include "platform/sha256.h"

namespace corva {

struct Sha256::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();

  State() {
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(context);
      throw TError("EVP_DigestInit_ex failed");
    }
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : FState(std::make_unique<State>()) {}
Sha256::~Sha256() = default;

void Sha256::Update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(FState->context, data, size) != 1) throw TError("EVP_DigestUpdate failed");
}

TSha256Digest Sha256::Digest() {
  TSha256Digest digest;
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(FState->context, digest.data(), &size) != 1 || size != digest.size())
    throw TError("EVP_DigestFinal_ex failed");
  return digest;
}

}  // namespace corva

#include "release_signing.h"

#include <string_view>

#include "packer.h"
#include "platform/hex.h"

#ifndef _WIN32
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <type_traits>
#endif

namespace corva::packer {

std::string FileName(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

#ifdef _WIN32

std::string GenerateKey(const std::string&) {
  throw PackError("keygen needs the Linux packer (build/host/tools/packer/corva_pack): keep the site's key there");
}

std::string PublicKeyOf(const std::string&) {
  throw PackError("release needs the Linux packer (build/host/tools/packer/corva_pack), where the site's key is kept");
}

std::string SignedRelease(const std::string&, const TRelease&) {
  throw PackError("release needs the Linux packer (build/host/tools/packer/corva_pack), where the site's key is kept");
}

#else

namespace {

template <typename T, auto Free>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free> >;
using File = Owned<std::FILE, std::fclose>;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// X then Y of the public key, without the uncompressed form's leading 04.
std::string PublicKeyHex(EVP_PKEY* key) {
  unsigned char point[65];
  std::size_t size = 0;
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &size) != 1 ||
      size != sizeof point || point[0] != 0x04)
    throw PackError("OpenSSL gave no P-256 public key");
  return HexEncode(std::span<const unsigned char>(point + 1, size - 1));
}

Owned<EVP_PKEY, EVP_PKEY_free> ReadPrivateKey(const std::string& keyFile) {
  const File file(std::fopen(keyFile.c_str(), "rb"));
  if (!file) throw PackError("cannot open " + Quoted(keyFile) + ": " + std::strerror(errno));
  Owned<EVP_PKEY, EVP_PKEY_free> key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  if (!key) {
    char head[11] = {};
    std::rewind(file.get());
    const bool pem = std::fread(head, 1, 10, file.get()) == 10 && std::string_view(head) == "-----BEGIN";
    throw PackError(Quoted(keyFile) + (pem ? " is a damaged key (its text does not read as one): restore it from its "
                                             "backup"
                                           : " holds no key made by corva_pack keygen"));
  }
  if (!EVP_PKEY_is_a(key.get(), "EC")) throw PackError(Quoted(keyFile) + " holds no key made by corva_pack keygen");
  char curve[64] = {};
  std::size_t size = 0;
  if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, &size) != 1 ||
      std::string_view(curve) != "prime256v1")
    throw PackError(Quoted(keyFile) + " holds a key on the curve " + Quoted(curve) +
                    ", not P-256: launchers verify P-256 only; make the site's key with corva_pack keygen");
  return key;
}

// r then s, 32 bytes each, from the DER form OpenSSL signs in.
std::string RawSignature(const unsigned char* der, std::size_t size) {
  const Owned<ECDSA_SIG, ECDSA_SIG_free> sig(d2i_ECDSA_SIG(nullptr, &der, static_cast<long>(size)));
  unsigned char raw[64];
  if (!sig || BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw, 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw + 32, 32) != 32)
    throw PackError("OpenSSL gave no P-256 signature");
  return HexEncode(raw);
}

}  // namespace

std::string GenerateKey(const std::string& keyFile) {
  const Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) throw PackError("OpenSSL could not make a P-256 key");
  const int descriptor = ::open(keyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (descriptor < 0) {
    if (errno == EEXIST) throw PackError(Quoted(keyFile) + " exists: keygen never overwrites a key; name a new file");
    throw PackError("cannot create " + Quoted(keyFile) + ": " + std::strerror(errno));
  }
  const File file(::fdopen(descriptor, "wb"));
  if (!file || PEM_write_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      std::fflush(file.get()) != 0) {
    if (!file) ::close(descriptor);
    std::remove(keyFile.c_str());
    throw PackError("cannot write " + Quoted(keyFile));
  }
  return PublicKeyHex(key.get());
}

std::string PublicKeyOf(const std::string& keyFile) { return PublicKeyHex(ReadPrivateKey(keyFile).get()); }

std::string SignedRelease(const std::string& keyFile, const TRelease& release) {
  const auto key = ReadPrivateKey(keyFile);
  const std::string text = ReleaseSignedPart(release);
  const Owned<EVP_MD_CTX, EVP_MD_CTX_free> context(EVP_MD_CTX_new());
  std::size_t size = 0;
  const auto* message = reinterpret_cast<const unsigned char*>(text.data());
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size, message, text.size()) != 1)
    throw PackError("OpenSSL could not sign the release");
  std::string der(size, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(der.data()), &size, message, text.size()) != 1)
    throw PackError("OpenSSL could not sign the release");
  return text + "signature " + RawSignature(reinterpret_cast<const unsigned char*>(der.data()), size) + "\n";
}

#endif

}  // namespace corva::packer

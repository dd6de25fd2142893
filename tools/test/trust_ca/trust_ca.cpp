// trust_ca <certificate.der>: adds the certificate to the local machine's "Root" store.
// Exit code 0 on success; otherwise the reason on standard error.

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: trust_ca <certificate.der>\n", stderr);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  // A file that cannot be opened yields no bytes, just like an empty one, so the one check below
  // covers both. The extra parentheses keep this line from being parsed as a function declaration.
  std::vector<BYTE> der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (der.empty()) {
    std::fputs("trust_ca: cannot read the certificate\n", stderr);
    return 1;
  }
  HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!store) {
    std::fprintf(stderr, "trust_ca: CertOpenStore failed (%lu)\n", ::GetLastError());
    return 1;
  }
  // Replacing an existing entry lets a repeated run with the same certificate succeed instead of
  // failing on the duplicate.
  BOOL added = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  // Saved before the store is closed, because CertCloseStore may overwrite the thread's last
  // error.
  DWORD error = ::GetLastError();
  ::CertCloseStore(store, 0);
  if (!added) {
    std::fprintf(stderr, "trust_ca: CertAddEncodedCertificateToStore failed (%lu)\n", error);
    return 1;
  }
  return 0;
}

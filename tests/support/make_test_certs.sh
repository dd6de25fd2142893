#!/usr/bin/env bash
# Makes the certificates the TLS tests use, in folder $1 (PEM; ca.der as well):
#   ca.pem / ca.key           a test CA, made afresh for the run
#   localhost.pem / .key      issued by the CA for localhost
#   other-host.pem / .key     issued by the CA for another host name
#   self-signed.pem / .key    for localhost, signed by itself
set -euo pipefail
cd "$1"
# RSA: Wine 8's crypt32 joins an ECDSA signature's r and s as decoded, without padding them
# to the curve's size, so a certificate whose r or s begins with a zero byte (1 in 128 or so)
# never verifies there (TRUST_E_CERT_SIGNATURE), and the TLS tests made with it fail at random.
key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null; }

key ca.key
openssl req -x509 -new -key ca.key -out ca.pem -days 2 -subj "/CN=Corva Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
openssl x509 -in ca.pem -outform DER -out ca.der

issue() {  # name dns-name
  key "$1.key"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$2"
  printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$2" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -out "$1.pem" -days 2 \
    -extfile "$1.ext" 2>/dev/null
  rm "$1.csr" "$1.ext"
}
issue localhost localhost
issue other-host other.example

key self-signed.key
openssl req -x509 -new -key self-signed.key -out self-signed.pem -days 2 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost" -addext "extendedKeyUsage=serverAuth"

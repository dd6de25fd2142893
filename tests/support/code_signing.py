"""Authenticode signing as a site does it after packing, with a throw-away certificate made
for the test run: openssl makes it, osslsigncode signs and verifies."""
import subprocess
from pathlib import Path


def make_certificate(folder):
    """A self-signed code-signing certificate and its key in folder: (cert.pem, key.pem)."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    cert, key = folder / "signer.pem", folder / "signer.key"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(cert),
                    "-days", "2", "-subj", "/CN=Corva Test Signer", "-addext", "extendedKeyUsage=codeSigning",
                    "-addext", "keyUsage=critical,digitalSignature"], check=True, capture_output=True)
    return cert, key


def sign(source, target, certificate):
    cert, key = certificate
    subprocess.run(["osslsigncode", "sign", "-certs", str(cert), "-key", str(key), "-n", "Trevalion",
                    "-in", str(source), "-out", str(target)], check=True, capture_output=True)
    return Path(target)


def verify(path, certificate):
    """osslsigncode's verdict: (passed, what it printed)."""
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", str(certificate[0]), "-in", str(path)],
                            capture_output=True, text=True)
    return result.returncode == 0, result.stdout + result.stderr

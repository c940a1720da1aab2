"""A throwaway certificate authority for tests that speak HTTPS to servers of our own.

    ca = TestCA(directory)
    cert, key = ca.issue(["telemetria.quilmar.com.br"])      # PEM files for a server
    ca.trust_in_sandbox(sb)                                  # the sandbox's system store accepts it

Keys are EC P-256, made fresh for every CA; nothing is written outside `directory` except the
sandbox's scratch copy of the system certificate store.
"""

import datetime
import ipaddress
import os

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

# The bundle that Debian's libcurl (both flavours) reads by default.
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def _write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def _key_pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


class TestCA:
    def __init__(self, directory, name="Quilmar Kovant Test CA"):
        self.directory = directory
        os.makedirs(directory, exist_ok=True)
        self._key = ec.generate_private_key(ec.SECP256R1())
        subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name)])
        now = datetime.datetime.now(datetime.timezone.utc)
        self._cert = (
            x509.CertificateBuilder()
            .subject_name(subject).issuer_name(subject)
            .public_key(self._key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30))
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                                         content_commitment=False, key_encipherment=False,
                                         data_encipherment=False, key_agreement=False,
                                         encipher_only=False, decipher_only=False), critical=True)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(self._key.public_key()), critical=False)
            .sign(self._key, hashes.SHA256()))
        self.cert_pem = self._cert.public_bytes(serialization.Encoding.PEM)
        self.cert_path = _write(os.path.join(directory, "ca.pem"), self.cert_pem)

    def issue(self, names):
        """A server certificate for host names (and IP addresses written as such); returns the paths
        of the certificate and of its key."""
        key = ec.generate_private_key(ec.SECP256R1())
        alt = []
        for n in names:
            try:
                alt.append(x509.IPAddress(ipaddress.ip_address(n)))
            except ValueError:
                alt.append(x509.DNSName(n))
        now = datetime.datetime.now(datetime.timezone.utc)
        cert = (
            x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, names[0])]))
            .issuer_name(self._cert.subject)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30))
            .add_extension(x509.SubjectAlternativeName(alt), critical=False)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(self._key.public_key()),
                           critical=False)
            .sign(self._key, hashes.SHA256()))
        stem = os.path.join(self.directory, names[0].replace("/", "_"))
        return (_write(stem + ".crt", cert.public_bytes(serialization.Encoding.PEM)),
                _write(stem + ".key", _key_pem(key)))

    def trust_in_sandbox(self, sb):
        """Adds this CA to the sandbox's copy of the system bundle (never the machine's)."""
        path = sb.host_path(SYSTEM_BUNDLE)
        with open(path, "ab") as f:
            f.write(b"\n" + self.cert_pem)

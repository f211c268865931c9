"""Throwaway certificate authorities shaped like a real code-signer's, made with
openssl for one test run: a root; an intermediate authority that issues a
code-signing certificate, valid for days, which names a revocation list on a
local port where nothing listens; and a time-stamping authority's certificate
that the root issues. Nothing of them is kept.
"""

import dataclasses
import os
import socket
import subprocess

CONFIG = """
[req]
distinguished_name = subject

[subject]

[authority]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[signer]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
crlDistributionPoints = URI:http://127.0.0.1:%(port)d/signer.crl
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[timestamper]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""


@dataclasses.dataclass(frozen=True)
class Authorities:
    root: str  # the root's certificate: the one authority to trust
    signer_chain: str  # the code-signing certificate, then the intermediate's
    signer_key: str  # encrypted with the password given to make()
    timestamper: str  # the time-stamping authority's certificate
    timestamper_key: str


def unused_port():
    """A local port where nothing listens."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def openssl(*arguments, env=None):
    subprocess.run(["openssl"] + list(arguments), env=env, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make(folder, password, signer_days=3):
    """Makes the authorities in `folder`; the signer's key is protected by `password`."""
    def path(name):
        return os.path.join(folder, name)

    config = path("openssl.cnf")
    with open(config, "w") as out:
        out.write(CONFIG % {"port": unused_port()})
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650", "-subj",
            "/CN=list-capture-devices throwaway root", "-config", config, "-extensions", "authority",
            "-keyout", path("root.key"), "-out", path("root.pem"))

    def issue(name, subject, issuer, extensions, days, key_options=("-nodes",), env=None):
        openssl("req", "-new", "-newkey", "rsa:2048", *key_options, "-subj", "/CN=" + subject, "-config", config,
                "-keyout", path(name + ".key"), "-out", path(name + ".csr"), env=env)
        openssl("x509", "-req", "-in", path(name + ".csr"), "-CA", path(issuer + ".pem"), "-CAkey",
                path(issuer + ".key"), "-CAcreateserial", "-days", str(days), "-extfile", config,
                "-extensions", extensions, "-out", path(name + ".pem"))

    issue("intermediate", "list-capture-devices throwaway code-signing authority", "root", "authority", 3650)
    issue("signer", "list-capture-devices throwaway signer", "intermediate", "signer", signer_days,
          key_options=("-passout", "env:SIGNER_PASSWORD"), env=dict(os.environ, SIGNER_PASSWORD=password))
    issue("timestamper", "list-capture-devices throwaway time-stamping authority", "root", "timestamper", 3650)
    with open(path("signer-chain.pem"), "w") as chain:
        for name in ("signer.pem", "intermediate.pem"):
            with open(path(name)) as certificate:
                chain.write(certificate.read())
    return Authorities(root=path("root.pem"), signer_chain=path("signer-chain.pem"), signer_key=path("signer.key"),
                       timestamper=path("timestamper.pem"), timestamper_key=path("timestamper.key"))

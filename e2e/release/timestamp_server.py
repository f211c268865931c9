"""An RFC 3161 time-stamping server of the tests' own, on 127.0.0.1: each
request that osslsigncode posts is answered by `openssl ts -reply`, signed by
a throwaway time-stamping authority. It stops when its block ends."""

import contextlib
import http.server
import os
import subprocess
import tempfile
import threading

CONFIG = """
[tsa]
default_tsa = timestamper

[timestamper]
serial = %(serial)s
crypto_device = builtin
signer_cert = %(certificate)s
signer_key = %(key)s
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


@contextlib.contextmanager
def serve(folder, certificate, key):
    """A server whose replies `certificate` and its `key` sign, its state in `folder`; yields its URL."""
    config = os.path.join(folder, "tsa.cnf")
    serial = os.path.join(folder, "tsa-serial")
    with open(serial, "w") as out:
        out.write("01\n")
    with open(config, "w") as out:
        out.write(CONFIG % {"serial": serial, "certificate": certificate, "key": key})

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):  # noqa: N802 (the name http.server calls)
            with tempfile.TemporaryDirectory(dir=folder) as work:
                query, reply = os.path.join(work, "query.tsq"), os.path.join(work, "reply.tsr")
                with open(query, "wb") as out:
                    out.write(self.rfile.read(int(self.headers["Content-Length"])))
                answered = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", query,
                                           "-out", reply], stdin=subprocess.DEVNULL, capture_output=True)
                if answered.returncode != 0:
                    self.send_error(500, answered.stderr.decode(errors="replace"))
                    return
                with open(reply, "rb") as answer:
                    body = answer.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *arguments):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield "http://127.0.0.1:%d/" % server.server_port
    finally:
        server.shutdown()
        server.server_close()
        thread.join()

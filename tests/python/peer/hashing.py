"""Digests the peer needs: BLAKE3 with 64 bytes of output, and the content id.

BLAKE3 comes from the `b3sum` tool rather than from the module under test, so
that a mistake in the module's own hashing cannot agree with itself.  Spawning
the tool costs a few milliseconds, so a stream is hashed once, over all of its
payloads, never frame by frame; digests of small inputs are remembered by
their exact bytes.
"""

import hashlib
import shutil
import subprocess

B3SUM = shutil.which("b3sum") or "/usr/bin/b3sum"
DIGEST_BYTES = 64
HEX_DIGITS = 2 * DIGEST_BYTES

# Inputs up to this size are kept in memory and hashed by one run of the tool;
# a longer stream is piped into a running tool as it arrives.
_MEMORY_LIMIT = 1 << 20
# Only small inputs are remembered (messages repeat; file streams rarely do).
_CACHE_INPUT_LIMIT = 1 << 16
_CACHE_ENTRIES = 4096
_cache = {}


def _command():
    return [B3SUM, "--length", str(DIGEST_BYTES), "--no-names"]


def _check_output(out, err, rc):
    text = out.decode("ascii", "replace").strip()
    if rc != 0 or len(text) != HEX_DIGITS or any(c not in "0123456789abcdef" for c in text):
        raise RuntimeError(f"b3sum failed (rc {rc}): {text!r} {err.decode(errors='replace')!r}")
    return text


class Blake3:
    """Incremental unkeyed BLAKE3 with 64 bytes of extended output, as hex text."""

    def __init__(self, data=b""):
        self._buf = bytearray()
        self._proc = None
        self._done = None
        if data:
            self.update(data)

    def update(self, data):
        if self._done is not None:
            raise RuntimeError("update after hexdigest")
        if not data:
            return
        if self._proc is not None:
            self._proc.stdin.write(data)
            return
        self._buf += data
        if len(self._buf) > _MEMORY_LIMIT:
            self._proc = subprocess.Popen(
                _command(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE
            )
            self._proc.stdin.write(self._buf)
            self._buf = bytearray()

    def hexdigest(self):
        if self._done is None:
            if self._proc is not None:
                out, err = self._proc.communicate()
                self._done = _check_output(out, err, self._proc.returncode)
            else:
                self._done = blake3_hex(bytes(self._buf))
                self._buf = bytearray()
        return self._done

    def close(self):
        """Ends a hashing tool that is still running (a stream abandoned midway)."""
        if self._proc is not None and self._done is None:
            self._proc.kill()
            self._proc.communicate()
            self._done = ""


def blake3_hex(data):
    """The 128 lowercase hex digits of BLAKE3 over `data` (64 bytes of output)."""
    data = bytes(data)
    small = len(data) <= _CACHE_INPUT_LIMIT
    if small and data in _cache:
        return _cache[data]
    run = subprocess.run(_command(), input=data, capture_output=True)
    text = _check_output(run.stdout, run.stderr, run.returncode)
    if small:
        if len(_cache) >= _CACHE_ENTRIES:
            _cache.clear()
        _cache[data] = text
    return text


def content_id(data):
    """The content id the server compares: SHA-512 over "xq <n>\\0" and the bytes, then n in hex."""
    data = bytes(data)
    h = hashlib.sha512()
    h.update(b"xq " + str(len(data)).encode("ascii") + b"\0")
    h.update(data)
    return h.hexdigest() + format(len(data), "x")

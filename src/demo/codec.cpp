// rir_demo._codec: the two digests and the compression that the demo server's
// wire needs (BLAKE3 with 64 bytes of output, zstd streams), from the same
// libraries as the module but bound on their own, so that the demo never
// calls the module it serves. Each call lets go of the interpreter while it
// works on the bytes.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <blake3.h>
#include <zstd.h>

#include <cstdint>
#include <string>

namespace {

constexpr std::size_t kDigestBytes = 64;

// A read-only view of a bytes-like argument, released with the object.
struct View {
  Py_buffer buf{};
  bool ok = false;
  explicit View(PyObject* obj) { ok = PyObject_GetBuffer(obj, &buf, PyBUF_SIMPLE) == 0; }
  ~View() {
    if (ok) PyBuffer_Release(&buf);
  }
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(buf.buf); }
  std::size_t size() const { return static_cast<std::size_t>(buf.len); }
};

PyObject* blake3_hex(PyObject*, PyObject* arg) {
  View in(arg);
  if (!in.ok) return nullptr;
  char hex[2 * kDigestBytes];
  Py_BEGIN_ALLOW_THREADS
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, in.data(), in.size());
  std::uint8_t out[kDigestBytes];
  blake3_hasher_finalize(&h, out, kDigestBytes);
  static const char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < kDigestBytes; ++i) {
    hex[2 * i] = digits[out[i] >> 4];
    hex[2 * i + 1] = digits[out[i] & 15];
  }
  Py_END_ALLOW_THREADS
  return PyUnicode_FromStringAndSize(hex, sizeof hex);
}

// One complete zstd frame of the bytes, at the given level.
PyObject* compress(PyObject*, PyObject* args) {
  PyObject* obj;
  int level = 1;
  if (!PyArg_ParseTuple(args, "O|i:compress", &obj, &level)) return nullptr;
  View in(obj);
  if (!in.ok) return nullptr;
  std::size_t bound = ZSTD_compressBound(in.size());
  PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(bound));
  if (!out) return nullptr;
  std::size_t n;
  char* dst = PyBytes_AS_STRING(out);  // nobody else sees the new object yet
  Py_BEGIN_ALLOW_THREADS
  n = ZSTD_compress(dst, bound, in.data(), in.size(), level);
  Py_END_ALLOW_THREADS
  if (ZSTD_isError(n)) {
    Py_DECREF(out);
    PyErr_SetString(PyExc_ValueError, ZSTD_getErrorName(n));
    return nullptr;
  }
  if (_PyBytes_Resize(&out, static_cast<Py_ssize_t>(n)) != 0) return nullptr;
  return out;
}

// The content of exactly one complete zstd stream; anything else (a stream
// cut short, bytes after its end, corrupt input) raises ValueError.
PyObject* decompress(PyObject*, PyObject* arg) {
  View in(arg);
  if (!in.ok) return nullptr;
  std::string out;
  std::string fault;
  Py_BEGIN_ALLOW_THREADS
  ZSTD_DCtx* d = ZSTD_createDCtx();
  if (!d) {
    fault = "cannot create a zstd decompressor";
  } else {
    ZSTD_inBuffer src{in.data(), in.size(), 0};
    std::size_t left = 1;  // a hint above 0 until the frame is complete
    std::size_t chunk = ZSTD_DStreamOutSize();
    while (fault.empty()) {
      std::size_t at = out.size();
      out.resize(at + chunk);
      ZSTD_outBuffer dst{out.data() + at, chunk, 0};
      left = ZSTD_decompressStream(d, &dst, &src);
      out.resize(at + dst.pos);
      if (ZSTD_isError(left)) {
        fault = ZSTD_getErrorName(left);
      } else if (left == 0) {
        if (src.pos != src.size) fault = "bytes after the end of the zstd stream";
        break;
      } else if (src.pos == src.size && dst.pos < chunk) {
        fault = "the zstd stream ends early";
      }
    }
    ZSTD_freeDCtx(d);
  }
  Py_END_ALLOW_THREADS
  if (!fault.empty()) {
    PyErr_SetString(PyExc_ValueError, fault.c_str());
    return nullptr;
  }
  return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

PyMethodDef kMethods[] = {
    {"blake3_hex", blake3_hex, METH_O, "blake3_hex(data, /)\n--\n\nBLAKE3 of the bytes, 64 bytes of output as hex."},
    {"compress", compress, METH_VARARGS,
     "compress(data, level=1, /)\n--\n\nThe bytes as one complete zstd stream."},
    {"decompress", decompress, METH_O,
     "decompress(data, /)\n--\n\nThe content of one complete zstd stream; ValueError otherwise."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "rir_demo._codec", "BLAKE3 and zstd for the demo server.", -1, kMethods};

}  // namespace

PyMODINIT_FUNC PyInit__codec() { return PyModule_Create(&kModule); }

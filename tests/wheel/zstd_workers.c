/* Proves that the zstd linked into the wheel's module takes worker threads:
 * the bounds of nbWorkers reach past 0, a compression with two workers is
 * accepted, and its frame decompresses to the input. Exit 0 on success. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zstd.h>

int main(void) {
  ZSTD_bounds b = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
  if (ZSTD_isError(b.error) || b.upperBound < 2) {
    fprintf(stderr, "nbWorkers bounds %d..%d: no worker threads\n", b.lowerBound, b.upperBound);
    return 1;
  }
  size_t n = 8u << 20, cap = ZSTD_compressBound(n);
  char *in = malloc(n), *packed = malloc(cap), *out = malloc(n);
  for (size_t i = 0; i < n; ++i) in[i] = (char)((i * 2654435761u) >> 24);
  ZSTD_CCtx *c = ZSTD_createCCtx();
  size_t r = ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, 2);
  if (ZSTD_isError(r)) {
    fprintf(stderr, "nbWorkers 2 refused: %s\n", ZSTD_getErrorName(r));
    return 1;
  }
  size_t size = ZSTD_compress2(c, packed, cap, in, n);
  size_t back = ZSTD_isError(size) ? size : ZSTD_decompress(out, n, packed, size);
  if (ZSTD_isError(back) || back != n || memcmp(in, out, n) != 0) {
    fprintf(stderr, "compression with workers failed\n");
    return 1;
  }
  printf("zstd %s: nbWorkers up to %d\n", ZSTD_versionString(), b.upperBound);
  ZSTD_freeCCtx(c);
  free(in), free(packed), free(out);
  return 0;
}

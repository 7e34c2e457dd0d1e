# BLAKE3 from the official C sources that Debian ships inside librust-blake3-dev.
# They are compiled here, with the SIMD dispatch and the x86-64 assembly, as a
# static library; nothing of them is copied into this repository.
file(GLOB _blake3_dirs /usr/share/cargo/registry/blake3-*/c)
list(SORT _blake3_dirs)
list(REVERSE _blake3_dirs)
find_path(BLAKE3_SOURCE_DIR blake3.h blake3_dispatch.c PATHS ${_blake3_dirs} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(BLAKE3 REQUIRED_VARS BLAKE3_SOURCE_DIR)

if(BLAKE3_FOUND AND NOT TARGET BLAKE3::blake3)
  set(_d ${BLAKE3_SOURCE_DIR})
  set(_srcs ${_d}/blake3.c ${_d}/blake3_dispatch.c ${_d}/blake3_portable.c)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND WIN32)
    list(APPEND _srcs
      ${_d}/blake3_sse2_x86-64_windows_gnu.S ${_d}/blake3_sse41_x86-64_windows_gnu.S
      ${_d}/blake3_avx2_x86-64_windows_gnu.S ${_d}/blake3_avx512_x86-64_windows_gnu.S)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    list(APPEND _srcs
      ${_d}/blake3_sse2_x86-64_unix.S ${_d}/blake3_sse41_x86-64_unix.S
      ${_d}/blake3_avx2_x86-64_unix.S ${_d}/blake3_avx512_x86-64_unix.S)
  else()
    set(_defs BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
  endif()
  add_library(blake3 STATIC ${_srcs})
  target_include_directories(blake3 SYSTEM PUBLIC ${_d})
  target_compile_definitions(blake3 PRIVATE ${_defs})
  set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
  add_library(BLAKE3::blake3 ALIAS blake3)
endif()

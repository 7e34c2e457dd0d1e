# The wheel's self-contained module: every library it needs is linked in, so
# that it needs only the C library's own shared objects on the target machine.
#   zstd     compiled here from Debian's source package, with worker threads
#            (Debian's static libzstd is built without them)
#   SQLite   compiled here from Debian's source package (its static library is
#            not position-independent)
#   SQLiteCpp, libcrypto   Debian's static libraries
#   spdlog, fmt            header-only
#   libstdc++, libgcc      linked statically into every module of the wheel
# Sets RIR_ZSTD_TARGET and RIR_SPDLOG_TARGET; defines SQLite::SQLite3 before
# SQLiteCpp looks for it.

add_link_options(-static-libstdc++ -static-libgcc)

set(_src ${CMAKE_BINARY_DIR}/sources)
execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/wheel_sources.sh ${_src} COMMAND_ERROR_IS_FATAL ANY)

set(_z ${_src}/zstd/lib)
file(GLOB _zstd_srcs ${_z}/common/*.c ${_z}/compress/*.c ${_z}/decompress/*.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  list(APPEND _zstd_srcs ${_z}/decompress/huf_decompress_amd64.S)
endif()
add_library(rir_zstd STATIC ${_zstd_srcs})
target_include_directories(rir_zstd SYSTEM PUBLIC ${_z})
target_compile_definitions(rir_zstd PRIVATE ZSTD_MULTITHREAD)
target_link_libraries(rir_zstd PUBLIC Threads::Threads)
set(RIR_ZSTD_TARGET rir_zstd)

# SQLiteCpp's column metadata calls need the matching SQLite option.
add_library(rir_sqlite3 STATIC ${_src}/sqlite/sqlite3.c)
target_include_directories(rir_sqlite3 SYSTEM PUBLIC ${_src}/sqlite)
target_compile_definitions(rir_sqlite3 PRIVATE SQLITE_ENABLE_COLUMN_METADATA SQLITE_THREADSAFE=1)
target_link_libraries(rir_sqlite3 PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
add_library(SQLite::SQLite3 ALIAS rir_sqlite3)

set(OPENSSL_USE_STATIC_LIBS TRUE)

add_library(rir_spdlog INTERFACE)
target_compile_definitions(rir_spdlog INTERFACE SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY)
target_link_libraries(rir_spdlog INTERFACE Threads::Threads)
set(RIR_SPDLOG_TARGET rir_spdlog)

# The proof that the wheel's zstd takes worker threads; built on demand only.
add_executable(zstd_workers EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tests/wheel/zstd_workers.c)
target_link_libraries(zstd_workers PRIVATE rir_zstd)

# Cross build for 64-bit Windows with Debian's mingw-w64 toolchain (the posix
# thread model, which std::thread and std::mutex need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_AR ${_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_triple}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the toolchain's sysroot and from the
# prefixes named in CMAKE_PREFIX_PATH (the dependencies built for Windows),
# never from the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${_triple} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable per test: no runtime DLLs to place beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# ctest runs the tests under wine (Debian keeps wine64 out of PATH).
find_program(RIR_WINE64 wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(RIR_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RIR_WINE64})
endif()

# Cross build for 64-bit Windows with Debian's MinGW-w64 compiler, POSIX thread model
# (package g++-mingw-w64-x86-64-posix: std::thread and std::mutex need it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KOVREL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KOVREL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KOVREL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KOVREL_MINGW_TRIPLET}-windres)

# Only the MinGW sysroot is searched for libraries and headers; host programs (perl, wine) come from
# the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KOVREL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained kovrel.exe: the C++ runtime, libgcc and winpthread linked in, no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

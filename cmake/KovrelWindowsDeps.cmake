# Dependencies of the Windows cross build. Boost, {fmt} and spdlog are used header-only from the
# build machine's Debian headers, through a folder that holds those three libraries and nothing else,
# so that no other host header can reach the Windows compile. OpenSSL is built static from Debian's
# source package once per build tree; GoogleTest is built from Debian's source copy.

set(KOVREL_HOST_INCLUDE_DIR "/usr/include" CACHE PATH "Where the host's Boost, fmt and spdlog headers are")
set(KOVREL_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources (Debian package googletest)")

set(_deps_include ${PROJECT_BINARY_DIR}/deps/include)
file(MAKE_DIRECTORY ${_deps_include})
foreach(lib boost fmt spdlog)
  if(NOT EXISTS ${KOVREL_HOST_INCLUDE_DIR}/${lib})
    message(FATAL_ERROR "${KOVREL_HOST_INCLUDE_DIR}/${lib} is missing: run scripts/setup.sh --windows")
  endif()
  file(CREATE_LINK ${KOVREL_HOST_INCLUDE_DIR}/${lib} ${_deps_include}/${lib} SYMBOLIC)
endforeach()

# Windows 10 API level, and no min/max macros from <windows.h>.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)

add_library(kovrel_fmt INTERFACE)
target_include_directories(kovrel_fmt SYSTEM INTERFACE ${_deps_include})
target_compile_definitions(kovrel_fmt INTERFACE FMT_HEADER_ONLY)
add_library(fmt::fmt ALIAS kovrel_fmt)

add_library(kovrel_spdlog INTERFACE)
# Debian's spdlog is configured for an external {fmt}; an empty SPDLOG_HEADER_ONLY matches its own.
target_compile_definitions(kovrel_spdlog INTERFACE SPDLOG_HEADER_ONLY=)
target_link_libraries(kovrel_spdlog INTERFACE kovrel_fmt)
add_library(spdlog::spdlog ALIAS kovrel_spdlog)

add_library(kovrel_boost INTERFACE)
target_include_directories(kovrel_boost SYSTEM INTERFACE ${_deps_include})
target_link_libraries(kovrel_boost INTERFACE ws2_32 mswsock)
add_library(Boost::headers ALIAS kovrel_boost)

# OpenSSL: a custom command whose outputs are the two libraries, so it runs only when they are missing.
set(_openssl ${PROJECT_BINARY_DIR}/deps/openssl)
set(_openssl_libs ${_openssl}/lib/libssl.a ${_openssl}/lib/libcrypto.a)
file(MAKE_DIRECTORY ${_openssl}/include)
add_custom_command(OUTPUT ${_openssl_libs}
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-openssl-mingw.sh ${PROJECT_BINARY_DIR}/deps/openssl-src ${_openssl}
  COMMENT "Building OpenSSL for MinGW-w64 from Debian's source package (once per build tree)"
  USES_TERMINAL VERBATIM)
# Part of every build, so that the first build of a tree makes it even before anything links it.
add_custom_target(kovrel_openssl_build ALL DEPENDS ${_openssl_libs})

add_library(OpenSSL::Crypto STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION ${_openssl}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${_openssl}/include
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;user32;advapi32")
add_dependencies(OpenSSL::Crypto kovrel_openssl_build)
add_library(OpenSSL::SSL STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION ${_openssl}/lib/libssl.a
  INTERFACE_INCLUDE_DIRECTORIES ${_openssl}/include
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)
add_dependencies(OpenSSL::SSL kovrel_openssl_build)
set(OPENSSL_FOUND TRUE)

if(KOVREL_BUILD_TESTS)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Defines the GTest:: targets itself.
  add_subdirectory(${KOVREL_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/deps/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

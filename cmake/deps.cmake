# Third-party libraries, all from Debian's packages.
find_package(Threads REQUIRED)

if(TAVRIN_WINDOWS)
  # Header-only libraries reach the cross build through a folder that links
  # just their own directory, never the whole of /usr/include.
  set(_hdr ${CMAKE_BINARY_DIR}/third_party_include)
  file(MAKE_DIRECTORY ${_hdr})
  if(NOT EXISTS ${_hdr}/nlohmann)
    file(CREATE_LINK /usr/include/nlohmann ${_hdr}/nlohmann SYMBOLIC)
  endif()
  add_library(nlohmann_json INTERFACE)
  target_include_directories(nlohmann_json SYSTEM INTERFACE ${_hdr})
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

  find_library(GCRYPT_LIB NAMES libgcrypt.a gcrypt REQUIRED)
  find_library(GPGERROR_LIB NAMES libgpg-error.a gpg-error REQUIRED)
  add_library(gcrypt INTERFACE)
  target_link_libraries(gcrypt INTERFACE ${GCRYPT_LIB} ${GPGERROR_LIB} ws2_32)
else()
  find_package(nlohmann_json 3 REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
  add_library(gcrypt INTERFACE)
  target_link_libraries(gcrypt INTERFACE PkgConfig::GCRYPT)
  find_package(CURL REQUIRED)
endif()

if(TAVRIN_TESTS)
  if(TAVRIN_WINDOWS)
    # Debian ships GoogleTest's sources; build them for the cross target.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endif()

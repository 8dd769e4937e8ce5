# Boost's headers alone (Debian: libboost1.81-dev), as an imported folder that
# holds nothing but a link to them: a cross build then sees Boost, not the rest
# of the host's /usr/include.
find_path(SKIRMISH_BOOST_HEADERS boost/beast.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(boostLinkDir ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${boostLinkDir})
file(CREATE_LINK ${SKIRMISH_BOOST_HEADERS}/boost ${boostLinkDir}/boost SYMBOLIC)

# Boost is included as system headers, so its warnings are not ours. GCC 12
# still reports a warning of the optimiser inside a system header once it was
# inlined, even when every function in the inlining chain is Boost's own: with
# a sanitizer at -O3, Beast's parser then fails the build on an empty
# optional that "may be used uninitialized". The header in front of Beast's
# turns that one warning off for Beast's parser alone, not for our code.
set(boostShimDir ${CMAKE_BINARY_DIR}/boost-shim)
file(CONFIGURE OUTPUT ${boostShimDir}/boost/beast/http/basic_parser.hpp CONTENT [[
#pragma once
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include_next <boost/beast/http/basic_parser.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
]] @ONLY)

add_library(skirmish_boost INTERFACE)
target_include_directories(skirmish_boost SYSTEM INTERFACE ${boostShimDir} ${boostLinkDir})
target_compile_definitions(skirmish_boost INTERFACE BOOST_ALL_NO_LIB)
if(WIN32)
  target_compile_definitions(skirmish_boost INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN)
endif()

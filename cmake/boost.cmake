# Boost's headers alone (Debian: libboost1.81-dev), as an imported folder that
# holds nothing but a link to them: a cross build then sees Boost, not the rest
# of the host's /usr/include.
find_path(SKIRMISH_BOOST_HEADERS boost/beast.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(boostLinkDir ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${boostLinkDir})
file(CREATE_LINK ${SKIRMISH_BOOST_HEADERS}/boost ${boostLinkDir}/boost SYMBOLIC)
add_library(skirmish_boost INTERFACE)
target_include_directories(skirmish_boost SYSTEM INTERFACE ${boostLinkDir})
target_compile_definitions(skirmish_boost INTERFACE BOOST_ALL_NO_LIB)
if(WIN32)
  target_compile_definitions(skirmish_boost INTERFACE _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN)
endif()

# Compiler settings for every target of the suite: warnings, ccache and sanitizers.

find_program(TOLVANE_CCACHE ccache)
if(TOLVANE_CCACHE)
  # JUCE uses __DATE__ and __TIME__; without this sloppiness ccache would never hit on its files.
  set(CMAKE_C_COMPILER_LAUNCHER   ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime ${TOLVANE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime ${TOLVANE_CCACHE})
endif()

# Warnings for our own code; JUCE's own translation units get none of these (see TolvaneJuce).
add_library(tolvane_warnings INTERFACE)
target_compile_options(tolvane_warnings INTERFACE -Wall -Wextra)
add_library(tolvane::warnings ALIAS tolvane_warnings)

if(TOLVANE_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TOLVANE_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TOLVANE_SANITIZER STREQUAL "")
  message(FATAL_ERROR "TOLVANE_SANITIZER must be empty, 'address' or 'thread'")
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

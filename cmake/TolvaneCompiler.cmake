# Compiler settings for every target of the suite: warnings, ccache and sanitizers.

find_program(TOLVANE_CCACHE ccache)
if(TOLVANE_CCACHE)
  # JUCE uses __DATE__ and __TIME__: without the sloppiness ccache would never hit on its files.
  # Hashing neither the build folder nor absolute source paths lets worktrees and fresh clones
  # share the cache. The three build trees' objects and precompiled headers (some hundred MB
  # each) outgrow ccache's default 5 GB, which would evict one tree's objects while building the
  # next: the cache may grow to 12 GB for these builds. A precompiled header is identified by the
  # checksum its host writes beside it (TolvaneSharedPch), not hashed again by every compile.
  set(TOLVANE_CCACHE_ENV
      CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime,pch_defines
      CCACHE_NOHASHDIR=1
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_MAXSIZE=12G
      CCACHE_PCH_EXTSUM=1)
  set(CMAKE_C_COMPILER_LAUNCHER   ${CMAKE_COMMAND} -E env ${TOLVANE_CCACHE_ENV} ${TOLVANE_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env ${TOLVANE_CCACHE_ENV} ${TOLVANE_CCACHE})
endif()

# Sanitizers apply to our own code (every target of ours links tolvane::warnings, which carries
# them). Under ASan+UBSan JUCE's modules stay uninstrumented: there its one-file modules take many
# minutes to compile, and our tests are about our code. TSan instruments JUCE too (TolvaneJuce).
add_library(tolvane_sanitize INTERFACE)
# -O1 with line tables only: at -O2 -g, ASan+UBSan takes minutes on one asio/websocketpp file.
if(TOLVANE_SANITIZER STREQUAL "address")
  target_compile_options(tolvane_sanitize INTERFACE -O1 -g1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tolvane_sanitize INTERFACE -fsanitize=address,undefined)
elseif(TOLVANE_SANITIZER STREQUAL "thread")
  target_compile_options(tolvane_sanitize INTERFACE -O1 -g1 -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tolvane_sanitize INTERFACE -fsanitize=thread)
elseif(NOT TOLVANE_SANITIZER STREQUAL "")
  message(FATAL_ERROR "TOLVANE_SANITIZER must be empty, 'address' or 'thread'")
endif()

# Warnings for our own code; JUCE's own translation units get none of these (see TolvaneJuce).
add_library(tolvane_warnings INTERFACE)
target_compile_options(tolvane_warnings INTERFACE -Wall -Wextra)
target_link_libraries(tolvane_warnings INTERFACE tolvane_sanitize)
add_library(tolvane::warnings ALIAS tolvane_warnings)

# For test programs and their support code. They need no -O2: at -O1 their many macro-heavy
# sources compile a third faster, while the code under test keeps its own flags in its libraries.
# Under ASan+UBSan they are not instrumented themselves (the code under test is, and the runtime
# is linked): instrumented, a test source compiles about three times slower for checks on test
# code only. TSan keeps them instrumented, since a test's own atomics order what its threads hand
# over.
# The normal and the ASan+UBSan tree compile test code with the very same command, so that the
# second takes those objects (and the tests' precompiled header) from ccache instead of compiling
# them again; the frame pointers keep ASan's stacks whole through test code.
add_library(tolvane_test_warnings INTERFACE)
target_compile_options(tolvane_test_warnings INTERFACE -Wall -Wextra)
if(TOLVANE_SANITIZER STREQUAL "thread")
  target_link_libraries(tolvane_test_warnings INTERFACE tolvane_sanitize)
else()
  target_compile_options(tolvane_test_warnings INTERFACE -O1 -fno-omit-frame-pointer)
  if(TOLVANE_SANITIZER STREQUAL "address")
    target_link_options(tolvane_test_warnings INTERFACE -fsanitize=address,undefined)
  endif()
endif()
add_library(tolvane::test_warnings ALIAS tolvane_test_warnings)

# lld links the large test programs about four times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TOLVANE_HAVE_LLD)
if(TOLVANE_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Unity builds: most of a small source's compile time is the headers it shares with its
# neighbours (asio, websocketpp, GoogleTest, JUCE), so each target compiles its sources in
# batches of eight. Sources of one target therefore keep their file-local names distinct.
option(TOLVANE_UNITY_BUILD "Compile each target's sources in batches" ON)
if(TOLVANE_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
  # A batched source counts as included, so g++ takes its file-local fixtures for a header's
  # and warns about every test deriving from one.
  target_compile_options(tolvane_warnings INTERFACE -Wno-subobject-linkage)
  target_compile_options(tolvane_test_warnings INTERFACE -Wno-subobject-linkage)
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

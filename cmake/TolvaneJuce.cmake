# JUCE integration: the modules are compiled once per build tree into one static library,
# `tolvane::juce`, which every test, tool and plug-in links. Plug-ins made with
# tolvane_add_plugin compile only JUCE's thin format wrappers themselves.
#
# The normal and the ASan+UBSan builds build every GUI and plug-in target (TOLVANE_JUCE_GUI). In
# the ASan+UBSan build JUCE is compiled with exactly the normal build's flags and definitions, so
# that ccache serves its objects from either tree; only our own code is instrumented there.
# The TSan build builds no GUI targets: it compiles the GUI modules a processor and its editors
# need (TOLVANE_JUCE_GUI_MODULES) for the concurrency job of the streaming plug-in, which builds
# its own GUI targets (streaming-plugin/tsan).

find_package(JUCE CONFIG REQUIRED)   # no version here: the package's version file is exact-match
if(JUCE_VERSION VERSION_LESS "7.0.5")
  message(FATAL_ERROR "JUCE 7.0.5 or later is required, found ${JUCE_VERSION}")
endif()

if(NOT TOLVANE_SANITIZER STREQUAL "thread")
  set(TOLVANE_JUCE_GUI ON)
else()
  set(TOLVANE_JUCE_GUI OFF)
endif()

if(TOLVANE_JUCE_GUI OR TOLVANE_SANITIZER STREQUAL "thread")
  set(TOLVANE_JUCE_GUI_MODULES ON)
else()
  set(TOLVANE_JUCE_GUI_MODULES OFF)
endif()

set(TOLVANE_JUCE_MODULES juce_core juce_events juce_data_structures juce_cryptography juce_audio_basics)
if(TOLVANE_JUCE_GUI)
  list(APPEND TOLVANE_JUCE_MODULES juce_graphics juce_gui_basics juce_gui_extra juce_audio_devices
       juce_audio_formats juce_audio_processors juce_audio_utils)
elseif(TOLVANE_JUCE_GUI_MODULES)
  # A processor and its editors, without the device, format and utility modules.
  list(APPEND TOLVANE_JUCE_MODULES juce_graphics juce_gui_basics juce_gui_extra juce_audio_processors)
endif()

# Only the normal build hosts plug-ins (the test host); TSan skips compiling the VST3 SDK.
if(TOLVANE_SANITIZER STREQUAL "thread")
  set(TOLVANE_JUCE_PLUGINHOST_VST3 0)
else()
  set(TOLVANE_JUCE_PLUGINHOST_VST3 1)
endif()

add_library(tolvane_juce STATIC)
foreach(module IN LISTS TOLVANE_JUCE_MODULES)
  target_link_libraries(tolvane_juce PRIVATE juce::${module})
endforeach()
target_link_libraries(tolvane_juce PUBLIC juce::juce_recommended_config_flags)

target_compile_definitions(tolvane_juce PUBLIC
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_WEB_BROWSER=0
  JUCE_USE_CURL=1
  JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_VST3_CAN_REPLACE_VST2=0
  JUCE_USE_FLAC=0
  JUCE_USE_OGGVORBIS=0
  JUCE_PLUGINHOST_VST3=${TOLVANE_JUCE_PLUGINHOST_VST3}
  JUCE_PLUGINHOST_LADSPA=0
  JUCE_PLUGINHOST_LV2=0
  JUCE_JACK=0
  JUCE_ALSA=1
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Consumers see the modules' headers and definitions, but not their sources.
target_include_directories(tolvane_juce INTERFACE $<TARGET_PROPERTY:tolvane_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(tolvane_juce INTERFACE $<TARGET_PROPERTY:tolvane_juce,COMPILE_DEFINITIONS>)
# JUCE's modules are one source each already; batched, the slowest would wait for the others.
set_target_properties(tolvane_juce PROPERTIES
  UNITY_BUILD OFF
  POSITION_INDEPENDENT_CODE ON
  VISIBILITY_INLINES_HIDDEN ON
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden)
# TSan must see JUCE's own synchronisation (its threads hand over through atomics), or it reports
# races inside JUCE that are not there; ASan+UBSan leave JUCE uninstrumented (see TolvaneCompiler).
if(TOLVANE_SANITIZER STREQUAL "thread")
  target_link_libraries(tolvane_juce PRIVATE tolvane_sanitize)
  # Except the graphics module: only the message thread draws, so it hides no race between
  # threads, and instrumented it spends most of a GUI job's time decoding artwork byte by byte.
  # (The GUI module stays instrumented: it is where another thread touching a component shows.)
  if(TOLVANE_JUCE_GUI_MODULES)
    set_source_files_properties("${JUCE_MODULES_DIR}/juce_graphics/juce_graphics.cpp"
      TARGET_DIRECTORY tolvane_juce PROPERTIES COMPILE_OPTIONS "-fno-sanitize=thread")
  endif()
endif()
# g++ 12 warns inside JUCE's own sources: keep their build quiet, never -Werror there.
target_compile_options(tolvane_juce PRIVATE -w)

pkg_check_modules(TOLVANE_CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(tolvane_juce PUBLIC PkgConfig::TOLVANE_CURL Threads::Threads ${CMAKE_DL_LIBS})
if(TOLVANE_JUCE_GUI)
  pkg_check_modules(TOLVANE_JUCE_SYS REQUIRED IMPORTED_TARGET freetype2 libpng libjpeg alsa)
  target_link_libraries(tolvane_juce PUBLIC PkgConfig::TOLVANE_JUCE_SYS)
elseif(TOLVANE_JUCE_GUI_MODULES)
  pkg_check_modules(TOLVANE_JUCE_GRAPHICS REQUIRED IMPORTED_TARGET freetype2 libpng libjpeg)
  target_link_libraries(tolvane_juce PUBLIC PkgConfig::TOLVANE_JUCE_GRAPHICS)
endif()
add_library(tolvane::juce ALIAS tolvane_juce)

# The VST3 client wrapper that JUCE compiles into every plug-in bundle reads the size of its
# private section from the end of a saved state, and counts inside that section, and trusted
# them: a damaged or hostile project made it read outside the state or allocate without bound.
# Debian's JUCE stays as it is; the plug-ins compile the wrapper from a copy made here at
# configure time, with the patches under cmake/patches applied (the copy takes the module's other
# files from Debian's JUCE). A patch that no longer applies (a JUCE update) stops the configure:
# the unpatched wrapper is never built. Nor is a partly patched one: each patch is named below
# with one line from each of its hunks, and a patch that is missing, empty or cut short (which
# `patch` applies without a word) stops the configure when the copy lacks one of them.
set(TOLVANE_JUCE_PATCHES "juce-vst3-private-state-size.patch")
set(TOLVANE_JUCE_PATCH_LINES_juce-vst3-private-state-size.patch
  "#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>"
  "for (const auto candidate : { false, true })"
  "if (std::memcmp (buffer + size - jucePrivDataIdentifierSize, kJucePrivateDataIdentifier,"
  "if (size < trailerSize || privateDataSize > size - trailerSize)")
function(_tolvane_patch_juce_vst3_client)
  set(module "juce_audio_plugin_client")
  set(copied "${module}/${module}_VST3.cpp" "${module}/VST3/juce_VST3_Wrapper.cpp")
  set(patched_root "${CMAKE_BINARY_DIR}/juce-patched")
  set(work "${CMAKE_BINARY_DIR}/juce-patched-work")
  file(GLOB patches CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/patches/juce-*.patch")
  list(SORT patches)
  foreach(name IN LISTS TOLVANE_JUCE_PATCHES)
    set(p "${PROJECT_SOURCE_DIR}/cmake/patches/${name}")
    if(NOT EXISTS "${p}")
      message(FATAL_ERROR "The JUCE patch ${p} is missing: the plug-ins are never built with the unpatched wrapper.")
    endif()
    file(SIZE "${p}" size)
    if(size EQUAL 0)
      message(FATAL_ERROR "The JUCE patch ${p} is empty: the plug-ins are never built with the unpatched wrapper.")
    endif()
  endforeach()
  find_program(TOLVANE_PATCH_PROGRAM patch)
  if(NOT TOLVANE_PATCH_PROGRAM)
    message(FATAL_ERROR "The program 'patch' is needed to patch JUCE's VST3 wrapper (Debian package 'patch').")
  endif()

  file(REMOVE_RECURSE "${work}")
  foreach(f IN LISTS copied)
    get_filename_component(folder "${work}/${f}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(COPY_FILE "${JUCE_MODULES_DIR}/${f}" "${work}/${f}")
  endforeach()
  foreach(p IN LISTS patches)
    execute_process(
      COMMAND "${TOLVANE_PATCH_PROGRAM}" --batch --forward --fuzz=0 --no-backup-if-mismatch -p1 -d "${work}" -i "${p}"
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "The JUCE patch ${p} does not apply to JUCE ${JUCE_VERSION} in ${JUCE_MODULES_DIR}: "
                          "update the patch for this JUCE (the plug-ins are never built with the unpatched wrapper).\n${out}${err}")
    endif()
  endforeach()
  # What `patch` accepted must be the whole change.
  set(patched_text "")
  foreach(f IN LISTS copied)
    file(READ "${work}/${f}" text)
    string(APPEND patched_text "${text}")
  endforeach()
  foreach(name IN LISTS TOLVANE_JUCE_PATCHES)
    foreach(line IN LISTS TOLVANE_JUCE_PATCH_LINES_${name})
      string(FIND "${patched_text}" "${line}" at)
      if(at EQUAL -1)
        message(FATAL_ERROR "The JUCE patch cmake/patches/${name} did not put \"${line}\" into the wrapper's copy: "
                            "the patch is incomplete or no longer fits JUCE ${JUCE_VERSION} (the plug-ins are never built "
                            "with a partly patched wrapper).")
      endif()
    endforeach()
  endforeach()
  # Only changed files are rewritten, so that a re-configure does not rebuild the wrappers.
  foreach(f IN LISTS copied)
    get_filename_component(folder "${patched_root}/${f}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(COPY_FILE "${work}/${f}" "${patched_root}/${f}" ONLY_IF_DIFFERENT)
  endforeach()
  file(REMOVE_RECURSE "${work}")
  list(TRANSFORM copied PREPEND "${JUCE_MODULES_DIR}/")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches} ${copied})

  # The wrapper is an interface source of JUCE's per-format target: swap it for the copy.
  set(source "${module}/${module}_VST3.cpp")
  get_target_property(sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
  list(FIND sources "${JUCE_MODULES_DIR}/${source}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "JUCE's VST3 wrapper target has no ${source}: the patched wrapper cannot replace it.")
  endif()
  list(REMOVE_AT sources ${at})
  list(INSERT sources ${at} "${patched_root}/${source}")
  set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES ${sources})
endfunction()
if(TOLVANE_JUCE_GUI)
  _tolvane_patch_juce_vst3_client()
endif()

# tolvane_add_plugin(<target> PRODUCT_NAME <name> PLUGIN_CODE <4cc> [SOURCES ...] [LIBS ...]
#                    [FORMATS ...] [<juce_add_plugin args>])
# A VST3 and Standalone plug-in on the shared JUCE library (FORMATS VST3 for one a test only hosts). JUCE puts the bundle under
# <target>_artefacts/<config>/VST3/<name>.vst3; its path is the target property
# JUCE_PLUGIN_ARTEFACT_FILE of <target>_VST3.
function(tolvane_add_plugin target)
  # Plug-ins need the audio device and format modules, which the TSan build does not compile.
  if(NOT TOLVANE_JUCE_GUI)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;FORMATS" ${ARGN})
  if(NOT ARG_FORMATS)
    set(ARG_FORMATS VST3 Standalone)
  endif()
  juce_add_plugin(${target}
    COMPANY_NAME "Pellavo"
    FORMATS ${ARG_FORMATS}
    VST3_AUTO_MANIFEST FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    ${ARG_UNPARSED_ARGUMENTS})
  target_sources(${target} PRIVATE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE tolvane::juce tolvane::warnings ${ARG_LIBS})
  foreach(kind VST3 Standalone)
    if(TARGET ${target}_${kind})
      # JUCE's format wrappers are JUCE's code: no warnings of ours there.
      target_compile_options(${target}_${kind} PRIVATE -w)
      set_target_properties(${target}_${kind} PROPERTIES UNITY_BUILD OFF)
      # The wrappers stay uninstrumented, but the plug-in's own code in the shared library they
      # link is instrumented: the module links the sanitizer runtimes that code calls.
      target_link_options(${target}_${kind} PRIVATE $<TARGET_PROPERTY:tolvane_sanitize,INTERFACE_LINK_OPTIONS>)
    endif()
  endforeach()
  # The ASan+UBSan build makes a plug-in only for the tests that host it (they depend on its
  # bundle), and never the standalone program.
  if(TOLVANE_SANITIZER STREQUAL "address")
    foreach(part ${target} ${target}_VST3 ${target}_Standalone)
      if(TARGET ${part})
        set_target_properties(${part} PROPERTIES EXCLUDE_FROM_ALL ON)
      endif()
    endforeach()
  endif()
endfunction()

# tolvane_plugin_vst3_path(<target> <out var>): a generator expression for the path of the
# built <target>.vst3 bundle, for test definitions and custom commands.
function(tolvane_plugin_vst3_path target out_var)
  set(${out_var} "$<GENEX_EVAL:$<TARGET_PROPERTY:${target}_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>" PARENT_SCOPE)
endfunction()

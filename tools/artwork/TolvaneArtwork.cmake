# tolvane_add_artwork(<target> NAMESPACE <ns> FOLDER <folder>)
# A static library whose header <ns>.h holds one byte array and size per picture listed in
# <folder>/manifest.txt: SVG sources rendered to PNG at build time by tolvane_artwork_render
# (tools/artwork), or embedded as SVG. Included by the folders that own artwork.
include_guard(GLOBAL)

function(tolvane_add_artwork target)
  cmake_parse_arguments(ARG "" "NAMESPACE;FOLDER" "" ${ARGN})
  file(STRINGS "${ARG_FOLDER}/manifest.txt" lines REGEX "^[^#]")
  set(sources "${ARG_FOLDER}/manifest.txt")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^[^ ]+" name "${line}")
    list(APPEND sources "${ARG_FOLDER}/${name}.svg")
  endforeach()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_generated")
  add_custom_command(
    OUTPUT "${out}/${ARG_NAMESPACE}.h" "${out}/${ARG_NAMESPACE}.cpp"
    COMMAND tolvane_artwork_render --manifest "${ARG_FOLDER}/manifest.txt" --out "${out}" --namespace "${ARG_NAMESPACE}"
    DEPENDS tolvane_artwork_render ${sources}
    COMMENT "Rendering the ${ARG_NAMESPACE} artwork"
    VERBATIM)
  add_library(${target} STATIC "${out}/${ARG_NAMESPACE}.cpp" "${out}/${ARG_NAMESPACE}.h")
  target_include_directories(${target} PUBLIC "${out}")
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

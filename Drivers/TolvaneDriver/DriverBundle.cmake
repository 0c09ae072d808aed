# tolvane_add_driver_bundle(<target> IDENTIFIER <id> FACTORY_UUID <uuid> SOURCES ... [DEFINES ...] [RESOURCES ...] [LIBS ...])
# Builds a driver as a loadable module inside "${CMAKE_BINARY_DIR}/drivers/<target>.driver/Contents/":
# the module is "Linux/<target>", the property list "Info.plist" names the factory, and the
# resources are copied to "Resources/". Only the factory symbol is exported.
function(tolvane_add_driver_bundle target)
  cmake_parse_arguments(ARG "" "IDENTIFIER;FACTORY_UUID" "SOURCES;DEFINES;RESOURCES;LIBS" ${ARGN})
  set(contents "${CMAKE_BINARY_DIR}/drivers/${target}.driver/Contents")
  add_library(${target} MODULE ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_compile_definitions(${target} PRIVATE ${ARG_DEFINES})
  target_link_libraries(${target} PRIVATE tolvane::audioserver tolvane::cf tolvane::system tolvane::vdsp tolvane::warnings ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX ""
    LIBRARY_OUTPUT_DIRECTORY "${contents}/Linux"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${TOLVANE_DRIVER_EXPORTS}")
  # No GNU unique symbols, so that dlclose really unloads the module.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
  target_link_options(${target} PRIVATE "-Wl,--version-script=${TOLVANE_DRIVER_EXPORTS}")
  if(TOLVANE_SANITIZER STREQUAL "")
    target_link_options(${target} PRIVATE "-Wl,--no-undefined")
  endif()

  set(TOLVANE_BUNDLE_NAME "${target}")
  set(TOLVANE_BUNDLE_IDENTIFIER "${ARG_IDENTIFIER}")
  set(TOLVANE_FACTORY_UUID "${ARG_FACTORY_UUID}")
  configure_file("${TOLVANE_DRIVER_INFO_PLIST}" "${contents}/Info.plist" @ONLY)
  foreach(resource IN LISTS ARG_RESOURCES)
    get_filename_component(name "${resource}" NAME)
    configure_file("${resource}" "${contents}/Resources/${name}" COPYONLY)
  endforeach()

  # Installed as the same bundle under the maker's folder; the platform libraries it links are
  # installed in the library folder of the prefix.
  set(installed "${TOLVANE_MAKER_DIR}/Drivers/${target}.driver/Contents")
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS ${target} LIBRARY DESTINATION "${installed}/Linux")
  install(FILES "${contents}/Info.plist" DESTINATION "${installed}")
  if(ARG_RESOURCES)
    install(FILES ${ARG_RESOURCES} DESTINATION "${installed}/Resources")
  endif()
endfunction()

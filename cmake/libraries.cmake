# The installed libraries made of the engine's objects:
#   tersify_shared  libtersify.so.${PROJECT_VERSION} (SONAME libtersify.so.0),
#                   exporting only the tersify_* functions;
#   tersify_static  libtersify.a, one archive holding the engine and every
#                   static library it needs, so that a C program links with
#                   -ltersify -lstdc++ -lm -lpthread.
# Both carry the bundled zlib: the trial sizes depend on it.

if(TERSIFY_SANITIZE OR TERSIFY_TSAN OR TERSIFY_FUZZ)
  # Sanitized code needs the sanitizer's runtime in the program, which a
  # library for others to link cannot promise; the sanitized builds test
  # the engine through tersify_core.
  message(STATUS "Sanitizer or fuzzer build: libtersify.so and libtersify.a are not built")
  return()
endif()

# --- libtersify.so -------------------------------------------------------
include(${CMAKE_CURRENT_LIST_DIR}/libpng.cmake)
if(NOT TERSIFY_PNG_PIC_MISSING STREQUAL "")
  message(WARNING "libtersify.so is not built: ${TERSIFY_PNG_PIC_MISSING}")
else()
  set(TERSIFY_SYMBOL_MAP ${CMAKE_CURRENT_LIST_DIR}/tersify.map)
  add_library(tersify_shared SHARED $<TARGET_OBJECTS:tersify_objects>)
  set_target_properties(tersify_shared PROPERTIES
    OUTPUT_NAME tersify
    VERSION ${PROJECT_VERSION}
    SOVERSION 0
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    LINK_DEPENDS ${TERSIFY_SYMBOL_MAP})
  target_include_directories(tersify_shared INTERFACE ${PROJECT_SOURCE_DIR}/include)
  # libtiff only inflates, so the system zlib it loads cannot change an
  # output; Debian's libtiff.a is not position-independent anyway.
  target_link_libraries(tersify_shared PRIVATE tersify_png_pic tersify_zlib ${TIFF_LINK_LIBRARIES}
                        ${ZOPFLI_STATIC_LIB} ${DEFLATE_STATIC_LIB} Threads::Threads m)
  # Only tersify_* is exported; the archives' symbols stay local and calls
  # inside the library bind inside it, so a process that has loaded the
  # system libz.so (python3, libtiff's own) still gets the bundled zlib here.
  target_link_options(tersify_shared PRIVATE
    -Wl,--version-script=${TERSIFY_SYMBOL_MAP}
    -Wl,--exclude-libs,ALL
    -Wl,-Bsymbolic-functions
    -Wl,--no-undefined)
endif()

# --- libtersify.a ----------------------------------------------------------
# Merged with an ar MRI script: the engine's objects (tersify_core), the
# bundled zlib, Debian's libpng16.a, libtiff.a with its codec archives,
# zopfli and libdeflate.
set(TERSIFY_STATIC_ARCHIVE ${CMAKE_BINARY_DIR}/libtersify.a)
set(static_parts $<TARGET_FILE:tersify_core>)
if(TARGET tersify_zlib AND NOT TERSIFY_SYSTEM_ZLIB)
  list(APPEND static_parts $<TARGET_FILE:tersify_zlib>)
endif()
set(static_archives ${PNG_STATIC_LIB} ${TIFF_ARCHIVE} ${TIFF_STATIC_ARCHIVES} ${ZOPFLI_STATIC_LIB} ${DEFLATE_STATIC_LIB})
list(REMOVE_DUPLICATES static_archives)
list(APPEND static_parts ${static_archives})
set(mri "CREATE ${TERSIFY_STATIC_ARCHIVE}.new\n")
foreach(part ${static_parts})
  string(APPEND mri "ADDLIB ${part}\n")
endforeach()
string(APPEND mri "SAVE\nEND\n")
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/libtersify.mri CONTENT "${mri}")
set(static_depends tersify_core ${static_archives})
if(NOT TERSIFY_SYSTEM_ZLIB)
  list(APPEND static_depends tersify_zlib)
endif()
add_custom_command(
  OUTPUT ${TERSIFY_STATIC_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${TERSIFY_STATIC_ARCHIVE}.new
  COMMAND ${CMAKE_AR} -M < ${CMAKE_BINARY_DIR}/libtersify.mri
  COMMAND ${CMAKE_RANLIB} ${TERSIFY_STATIC_ARCHIVE}.new
  COMMAND ${CMAKE_COMMAND} -E rename ${TERSIFY_STATIC_ARCHIVE}.new ${TERSIFY_STATIC_ARCHIVE}
  DEPENDS ${static_depends} ${CMAKE_BINARY_DIR}/libtersify.mri
  COMMENT "Merging libtersify.a"
  VERBATIM)
add_custom_target(tersify_static ALL DEPENDS ${TERSIFY_STATIC_ARCHIVE})

# --- tests -----------------------------------------------------------------
if(TERSIFY_TESTS)
  enable_testing()
  set(c_smoke_source ${PROJECT_SOURCE_DIR}/tests/api/c_smoke.c)
  set(c_smoke_flags -std=c99 -Wall -Wextra -Werror -pedantic)

  if(TARGET tersify_shared)
    add_executable(c_smoke_shared ${c_smoke_source})
    set_target_properties(c_smoke_shared PROPERTIES LINKER_LANGUAGE C)
    target_compile_options(c_smoke_shared PRIVATE ${c_smoke_flags})
    target_link_libraries(c_smoke_shared PRIVATE tersify_shared)
    add_test(NAME Library.CSmokeShared COMMAND c_smoke_shared)

    if(NOT DEFINED TERSIFY_CORPUS_DIR)
      set(TERSIFY_CORPUS_DIR ${PROJECT_SOURCE_DIR}/../shared/corpus CACHE PATH "The corpus the identity test reads")
    endif()
    set(compare_files)
    foreach(name basn2c08 basi0g08 basn3p04 basn6a16 tbrn2c08 s09n3p02)
      if(EXISTS ${TERSIFY_CORPUS_DIR}/pngsuite/${name}.png)
        list(APPEND compare_files ${TERSIFY_CORPUS_DIR}/pngsuite/${name}.png)
      endif()
    endforeach()
    # Two larger images from the benchmark set as well.
    foreach(name frozen-bubble-pause_0014 tuxpaint-worldmap_america_south)
      if(EXISTS ${TERSIFY_CORPUS_DIR}/bench/${name}.png)
        list(APPEND compare_files ${TERSIFY_CORPUS_DIR}/bench/${name}.png)
      endif()
    endforeach()
    if(compare_files)
      string(REPLACE ";" "\\;" compare_list "${compare_files}")
      add_test(NAME Library.SharedMatchesProgram
               COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:tersify>
                       -DLIBRARY_TOOL=$<TARGET_FILE:c_smoke_shared>
                       -DFILES=${compare_list}
                       -DWORK=${CMAKE_CURRENT_BINARY_DIR}/library-compare
                       -P ${CMAKE_CURRENT_LIST_DIR}/compare_library.cmake)
    else()
      message(STATUS "No PngSuite in ${TERSIFY_CORPUS_DIR}: Library.SharedMatchesProgram is not registered")
    endif()
  endif()

  add_executable(c_smoke_static ${c_smoke_source})
  set_target_properties(c_smoke_static PROPERTIES LINKER_LANGUAGE C)
  target_compile_options(c_smoke_static PRIVATE ${c_smoke_flags})
  target_include_directories(c_smoke_static PRIVATE ${PROJECT_SOURCE_DIR}/include)
  add_dependencies(c_smoke_static tersify_static)
  target_link_libraries(c_smoke_static PRIVATE ${TERSIFY_STATIC_ARCHIVE} stdc++ m pthread)
  if(TERSIFY_SYSTEM_ZLIB)
    target_link_libraries(c_smoke_static PRIVATE z)
  endif()
  add_test(NAME Library.CSmokeStatic COMMAND c_smoke_static)
endif()

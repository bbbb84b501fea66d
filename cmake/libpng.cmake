# libpng as position-independent code, for the shared library: Debian's
# libpng16.a is not, so the source of the same Debian package (fetched by
# scripts/bootstrap into third_party/libpng) is compiled here, against the
# bundled zlib, with the installed pnglibconf.h so that the configuration
# is exactly the one of Debian's build. Defines tersify_png_pic, or sets
# TERSIFY_PNG_PIC_MISSING with the reason.
set(PNG_PIC_SRC ${PROJECT_SOURCE_DIR}/third_party/libpng)
set(TERSIFY_PNG_PIC_MISSING "")
find_file(PNG_SYSTEM_LIBCONF pnglibconf.h PATHS ${PNG_INCLUDE_DIRS} NO_DEFAULT_PATH)
if(NOT EXISTS ${PNG_PIC_SRC}/png.c OR NOT EXISTS ${PNG_PIC_SRC}/pngwutil.c)
  set(TERSIFY_PNG_PIC_MISSING "no libpng source in ${PNG_PIC_SRC} (scripts/bootstrap fetches it)")
elseif(NOT PNG_SYSTEM_LIBCONF)
  set(TERSIFY_PNG_PIC_MISSING "no pnglibconf.h in ${PNG_INCLUDE_DIRS}")
else()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PNG_PIC_SRC}/.tersify-version)
  file(STRINGS ${PNG_PIC_SRC}/png.h PNG_PIC_VERSION_LINE REGEX "^#define PNG_LIBPNG_VER_STRING ")
  get_filename_component(PNG_SYSTEM_INCLUDE ${PNG_SYSTEM_LIBCONF} DIRECTORY)
  file(STRINGS ${PNG_SYSTEM_INCLUDE}/png.h PNG_SYSTEM_VERSION_LINE REGEX "^#define PNG_LIBPNG_VER_STRING ")
  if(NOT PNG_PIC_VERSION_LINE STREQUAL PNG_SYSTEM_VERSION_LINE)
    set(TERSIFY_PNG_PIC_MISSING "${PNG_PIC_SRC} is not the installed libpng (${PNG_PIC_VERSION_LINE} against ${PNG_SYSTEM_VERSION_LINE}): run scripts/bootstrap")
  endif()
endif()

if(TERSIFY_PNG_PIC_MISSING STREQUAL "")
  if(EXISTS ${PNG_PIC_SRC}/.tersify-version)
    file(STRINGS ${PNG_PIC_SRC}/.tersify-version PNG_PIC_INSTALLED REGEX "^installed=")
    file(STRINGS ${PNG_PIC_SRC}/.tersify-version PNG_PIC_SOURCE REGEX "^source=")
    string(REPLACE "installed=" "" PNG_PIC_INSTALLED "${PNG_PIC_INSTALLED}")
    string(REPLACE "source=" "" PNG_PIC_SOURCE "${PNG_PIC_SOURCE}")
    if(NOT PNG_PIC_INSTALLED STREQUAL PNG_PIC_SOURCE)
      message(STATUS "libtersify.so's libpng is Debian's ${PNG_PIC_SOURCE}; libpng-dev is ${PNG_PIC_INSTALLED}, "
                     "whose source Debian no longer serves")
    endif()
  endif()
  # The installed configuration header, copied where only this target looks.
  configure_file(${PNG_SYSTEM_LIBCONF} ${CMAKE_BINARY_DIR}/libpng-pic/pnglibconf.h COPYONLY)
  set(PNG_PIC_FILES png.c pngerror.c pngget.c pngmem.c pngpread.c pngread.c pngrio.c
                    pngrtran.c pngrutil.c pngset.c pngtrans.c pngwio.c pngwrite.c
                    pngwtran.c pngwutil.c)
  list(TRANSFORM PNG_PIC_FILES PREPEND ${PNG_PIC_SRC}/ OUTPUT_VARIABLE PNG_PIC_SOURCES)
  add_library(tersify_png_pic STATIC ${PNG_PIC_SOURCES})
  target_include_directories(tersify_png_pic BEFORE PRIVATE ${CMAKE_BINARY_DIR}/libpng-pic ${PNG_PIC_SRC})
  # Debian's x86-64 build enables none of the vector filter paths (its
  # intel_init.o and filter_sse2_intrinsics.o define nothing), and they
  # only speed up reading: the portable C paths give the same rows.
  target_compile_definitions(tersify_png_pic PRIVATE PNG_INTEL_SSE_OPT=0 PNG_ARM_NEON_OPT=0
                             PNG_MIPS_MSA_OPT=0 PNG_POWERPC_VSX_OPT=0)
  # The engine's error hook throws a C++ exception through libpng's frames.
  target_compile_options(tersify_png_pic PRIVATE -fexceptions -w)
  set_target_properties(tersify_png_pic PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(tersify_png_pic PUBLIC tersify_zlib m)
endif()

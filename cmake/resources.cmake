# j62_add_resources(TARGET RC_FILE [DEPENDS file...] [INCLUDE_DIRS dir...])
# Compiles a program's resource script with mingw-w64's windres and puts the result into the
# target's image. Windows build: a COFF object linked into the image. Linux build: the .res
# bytes embedded in a generated source that hands them to winsim when the image loads, so that
# winsim's FindResource and the user32 loaders read the same resources the Windows image carries.
find_program(J62_WINDRES NAMES x86_64-w64-mingw32-windres windres REQUIRED)

function(j62_add_resources target rc)
  cmake_parse_arguments(ARG "" "" "DEPENDS;INCLUDE_DIRS" ${ARGN})
  get_filename_component(rc_abs ${rc} ABSOLUTE)
  get_filename_component(rc_dir ${rc_abs} DIRECTORY)
  set(includes -I ${rc_dir})
  foreach(dir ${ARG_INCLUDE_DIRS})
    list(APPEND includes -I ${dir})
  endforeach()
  string(MAKE_C_IDENTIFIER ${target} id)
  if(J62_WINDOWS)
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/${id}_resources.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${J62_WINDRES} ${includes} -c 65001 -O coff -i ${rc_abs} -o ${obj}
      DEPENDS ${rc_abs} ${ARG_DEPENDS} WORKING_DIRECTORY ${rc_dir} VERBATIM)
    set_source_files_properties(${obj} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
    target_sources(${target} PRIVATE ${obj})
  else()
    set(res ${CMAKE_CURRENT_BINARY_DIR}/${id}_resources.res)
    set(src ${CMAKE_CURRENT_BINARY_DIR}/${id}_resources.cpp)
    # The script sees winsim's own Windows headers, never the toolchain's.
    add_custom_command(OUTPUT ${res}
      COMMAND ${J62_WINDRES} ${includes} -I ${CMAKE_SOURCE_DIR}/winsim/include -c 65001 -O res
              -i ${rc_abs} -o ${res}
      DEPENDS ${rc_abs} ${ARG_DEPENDS} WORKING_DIRECTORY ${rc_dir} VERBATIM)
    file(WRITE ${src}.in
"// Generated: the compiled resources of ${target}, registered with winsim when the image loads.
#include <cstddef>
__asm__(\".section .rodata.j62_resources,\\\"a\\\"\\n\"
        \".balign 16\\n\"
        \".hidden ${id}_res_begin\\n.globl ${id}_res_begin\\n${id}_res_begin:\\n\"
        \".incbin \\\"${res}\\\"\\n\"
        \".hidden ${id}_res_end\\n.globl ${id}_res_end\\n${id}_res_end:\\n\"
        \".previous\\n\");
extern \"C\" const unsigned char ${id}_res_begin[], ${id}_res_end[];
extern \"C\" void WinsimRegisterImageResources(const void* inImage, const void* data, size_t size);
namespace {
struct Registration {
    Registration() {
        WinsimRegisterImageResources(${id}_res_begin, ${id}_res_begin, (size_t)(${id}_res_end - ${id}_res_begin));
    }
} registration;
}
")
    configure_file(${src}.in ${src} COPYONLY)
    set_source_files_properties(${src} PROPERTIES OBJECT_DEPENDS ${res})
    target_sources(${target} PRIVATE ${src})
  endif()
endfunction()

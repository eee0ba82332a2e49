# Windows (mingw-w64) build rules for the kernel-mode images.
set(J62_MINGW_DDK /usr/share/mingw-w64/include/ddk)
if(NOT EXISTS ${J62_MINGW_DDK})
  set(J62_MINGW_DDK /usr/x86_64-w64-mingw32/include/ddk)
endif()

# j62_add_kernel_driver(NAME SOURCES... LIBS lib...)
function(j62_add_kernel_driver name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES SUFFIX ".sys" OUTPUT_NAME ${name})
  target_include_directories(${name} PRIVATE ${J62_MINGW_DDK})
  target_compile_definitions(${name} PRIVATE
    J62_KERNEL_MODE=1 _AMD64_ _WIN64 NTDDI_VERSION=0x06010000 _WIN32_WINNT=0x0601
    __INTRINSIC_DEFINED_InterlockedBitTestAndSet __INTRINSIC_DEFINED_InterlockedBitTestAndReset)
  target_compile_options(${name} PRIVATE ${J62_WARNINGS} -fno-exceptions -fno-rtti
    -fno-stack-protector -mno-stack-arg-probe)
  target_link_options(${name} PRIVATE -nostdlib -shared -Wl,--subsystem,native -Wl,--entry,DriverEntry
    -Wl,--image-base,0x140000000)
  target_link_libraries(${name} PRIVATE j62common ${ARG_LIBS} ntoskrnl hal gcc)
endfunction()

# Port class has no import library in the toolchain: one from a .def file of our own.
set(J62_PORTCLS_IMPLIB ${CMAKE_BINARY_DIR}/libportcls.a)
add_custom_command(OUTPUT ${J62_PORTCLS_IMPLIB}
  COMMAND x86_64-w64-mingw32-dlltool -d ${CMAKE_SOURCE_DIR}/j62wdm/portcls.def -l ${J62_PORTCLS_IMPLIB} -k
  DEPENDS ${CMAKE_SOURCE_DIR}/j62wdm/portcls.def)
add_custom_target(portcls_implib DEPENDS ${J62_PORTCLS_IMPLIB})
add_library(portcls STATIC IMPORTED)
set_target_properties(portcls PROPERTIES IMPORTED_LOCATION ${J62_PORTCLS_IMPLIB})
add_dependencies(portcls portcls_implib)

# The panel's control toolkit (a static library until the panel links it) and its artwork.
add_subdirectory(${CMAKE_SOURCE_DIR}/j62pan/toolkit ${CMAKE_BINARY_DIR}/j62pan/toolkit)
add_subdirectory(${CMAKE_SOURCE_DIR}/j62pan/app/artwork ${CMAKE_BINARY_DIR}/j62pan/artwork-build)

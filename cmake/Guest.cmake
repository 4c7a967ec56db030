# The guest toolchain: MIPS I programs for the emulated R3000A, built with Debian's
# mipsel-linux-gnu-gcc, linked without libgcc or libc (tools/guest provides what they need) and
# written out as PS-X EXE files by tools/psexe/elf2psexe, which also refuses any instruction
# outside MIPS I. The ELF stays beside the EXE for its symbols.
#
#   add_guest_program(NAME SOURCES a.c b.S [LOAD_ADDRESS 0x80010000] [LINKER_SCRIPT file]
#                     [INCLUDE_DIRS ...] [DEFINES ...] [CFLAGS ...] [NO_RUNTIME] [STACK addr]
#                     [OUTPUT_DIR dir])
# makes the target guest_NAME and the files OUTPUT_DIR/NAME.elf and OUTPUT_DIR/NAME.exe
# (OUTPUT_DIR defaults to build/guest). The variables GUEST_<NAME>_ELF and GUEST_<NAME>_EXE are
# set in the caller's scope.
#
#   add_guest_rom(NAME SOURCES a.c b.S LINKER_SCRIPT file ROM out.bin HEADER out.h
#                 [LONG_CALL_SOURCES ...] [INCLUDE_DIRS ...] [DEFINES ...])
# links a BIOS ROM without the guest run-time and writes it with tools/psexe/elf2rom: the
# 524,288-byte image and the header describing it. Sources listed in LONG_CALL_SOURCES are built
# with -mlong-calls (code that runs in one segment and calls into another). The target is
# guest_NAME; the ELF stays beside the objects for its symbols (GUEST_<NAME>_ELF).

find_program(VANDORIEL_GUEST_CC mipsel-linux-gnu-gcc REQUIRED)

set(VANDORIEL_GUEST_CFLAGS
    -march=r3000 -mfp32 -msoft-float -mno-abicalls -fno-pic -G0 -mno-check-zero-division
    -mno-llsc -O2 -g -ffreestanding -nostdlib -fno-jump-tables -fno-stack-protector
    -fno-asynchronous-unwind-tables -fno-unwind-tables -Wall -Wextra)
set(VANDORIEL_GUEST_RT_DIR ${CMAKE_BINARY_DIR}/guest/rt)

function(_vandoriel_guest_compile out_var src)
  cmake_parse_arguments(C "" "OBJECT" "INCLUDE_DIRS;DEFINES;CFLAGS" ${ARGN})
  set(incs "")
  foreach(i IN LISTS C_INCLUDE_DIRS)
    list(APPEND incs -I${i})
  endforeach()
  set(defs "")
  foreach(d IN LISTS C_DEFINES)
    list(APPEND defs -D${d})
  endforeach()
  get_filename_component(obj_dir ${C_OBJECT} DIRECTORY)
  add_custom_command(
    OUTPUT ${C_OBJECT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${obj_dir}
    COMMAND ${VANDORIEL_GUEST_CC} ${VANDORIEL_GUEST_CFLAGS} ${C_CFLAGS} ${incs} ${defs}
            -I${CMAKE_SOURCE_DIR}/tools/guest -MD -MF ${C_OBJECT}.d -c ${src} -o ${C_OBJECT}
    DEPENDS ${src}
    DEPFILE ${C_OBJECT}.d
    COMMENT "Guest compile ${src}"
    VERBATIM)
  set(${out_var} ${C_OBJECT} PARENT_SCOPE)
endfunction()

# Called once (from tools/): the start-up code, the compiler-support library and the BIOS call stubs.
function(vandoriel_guest_runtime)
  set(objs "")
  foreach(src crt0.S guest_rt.c bios_api.S)
    _vandoriel_guest_compile(obj ${CMAKE_SOURCE_DIR}/tools/guest/${src}
                             OBJECT ${VANDORIEL_GUEST_RT_DIR}/${src}.o)
    list(APPEND objs ${obj})
  endforeach()
  add_custom_target(guest_runtime DEPENDS ${objs})
  set_property(GLOBAL PROPERTY VANDORIEL_GUEST_RT_OBJECTS ${objs})
endfunction()

function(add_guest_program name)
  cmake_parse_arguments(G "NO_RUNTIME" "LOAD_ADDRESS;LINKER_SCRIPT;STACK;OUTPUT_DIR"
                        "SOURCES;INCLUDE_DIRS;DEFINES;CFLAGS" ${ARGN})
  if(NOT G_OUTPUT_DIR)
    set(G_OUTPUT_DIR ${CMAKE_BINARY_DIR}/guest)
  endif()
  if(NOT G_LINKER_SCRIPT)
    set(G_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/tools/guest/guest.ld)
  endif()
  if(NOT G_STACK)
    set(G_STACK 0)
  endif()
  set(obj_root ${CMAKE_CURRENT_BINARY_DIR}/guest_obj/${name})
  set(objs "")
  foreach(src IN LISTS G_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(base ${src} NAME)
    _vandoriel_guest_compile(obj ${abs} OBJECT ${obj_root}/${base}.o
                             INCLUDE_DIRS ${G_INCLUDE_DIRS} DEFINES ${G_DEFINES} CFLAGS ${G_CFLAGS})
    list(APPEND objs ${obj})
  endforeach()
  set(link_objs ${objs})
  if(NOT G_NO_RUNTIME)
    get_property(rt GLOBAL PROPERTY VANDORIEL_GUEST_RT_OBJECTS)
    list(APPEND link_objs ${rt})
  endif()
  set(load_flag "")
  if(G_LOAD_ADDRESS)
    set(load_flag -Wl,--defsym=__guest_load_address=${G_LOAD_ADDRESS})
  endif()
  set(elf ${G_OUTPUT_DIR}/${name}.elf)
  set(exe ${G_OUTPUT_DIR}/${name}.exe)
  add_custom_command(
    OUTPUT ${elf} ${exe}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${G_OUTPUT_DIR}
    COMMAND ${VANDORIEL_GUEST_CC} ${VANDORIEL_GUEST_CFLAGS} -T ${G_LINKER_SCRIPT} ${load_flag}
            -static -no-pie -Wl,--build-id=none -Wl,--no-warn-rwx-segments -o ${elf} ${link_objs}
    COMMAND $<TARGET_FILE:elf2psexe> --stack ${G_STACK} ${elf} ${exe}
    DEPENDS ${link_objs} ${G_LINKER_SCRIPT} elf2psexe
    COMMENT "Guest link ${name}"
    VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS ${elf} ${exe})
  add_dependencies(guest_${name} guest_runtime)
  set(GUEST_${name}_ELF ${elf} PARENT_SCOPE)
  set(GUEST_${name}_EXE ${exe} PARENT_SCOPE)
endfunction()

function(add_guest_rom name)
  cmake_parse_arguments(G "" "LINKER_SCRIPT;ROM;HEADER" "SOURCES;LONG_CALL_SOURCES;INCLUDE_DIRS;DEFINES" ${ARGN})
  set(obj_root ${CMAKE_CURRENT_BINARY_DIR}/guest_obj/${name})
  set(long_abs "")
  foreach(src IN LISTS G_LONG_CALL_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    list(APPEND long_abs ${abs})
  endforeach()
  set(objs "")
  foreach(src IN LISTS G_SOURCES)
    get_filename_component(abs ${src} ABSOLUTE)
    get_filename_component(base ${src} NAME)
    set(extra "")
    if(abs IN_LIST long_abs)
      set(extra -mlong-calls)
    endif()
    _vandoriel_guest_compile(obj ${abs} OBJECT ${obj_root}/${base}.o
                             INCLUDE_DIRS ${G_INCLUDE_DIRS} DEFINES ${G_DEFINES} CFLAGS ${extra})
    list(APPEND objs ${obj})
  endforeach()
  set(elf ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf)
  get_filename_component(rom_dir ${G_ROM} DIRECTORY)
  get_filename_component(header_dir ${G_HEADER} DIRECTORY)
  add_custom_command(
    OUTPUT ${elf} ${G_ROM} ${G_HEADER}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${rom_dir} ${header_dir}
    COMMAND ${VANDORIEL_GUEST_CC} ${VANDORIEL_GUEST_CFLAGS} -T ${G_LINKER_SCRIPT}
            -static -no-pie -Wl,--build-id=none -Wl,--no-warn-rwx-segments -o ${elf} ${objs}
    COMMAND $<TARGET_FILE:elf2rom> ${elf} ${G_ROM} ${G_HEADER}
    DEPENDS ${objs} ${G_LINKER_SCRIPT} elf2rom
    COMMENT "Guest ROM ${name}"
    VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS ${elf} ${G_ROM} ${G_HEADER})
  set(GUEST_${name}_ELF ${elf} PARENT_SCOPE)
endfunction()

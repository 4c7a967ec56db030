# Build glue for translated images: runs the recompiler (tools/recompiler) at build time and
# compiles its C output, which stays in the build tree.
#
#   vandoriel_translate(NAME
#       FLAVOUR title|bios
#       ELF file | EXE file | RAW_ROM file
#       [ROM file] [SEEDS file] [PROFILE file] [PREFIX name] [IMAGE_NAME text] [UNITS n] [TRACE]
#       [DEPENDS target-or-file ...])
# writes ${VANDORIEL_GENERATED_DIR}/translated/NAME/NAME*.{h,c} and makes the object library NAME.
# Link it straight into an executable (target_link_libraries(exe PRIVATE NAME)): an image registers
# itself from a static initialiser, which a static archive would drop. The title image has fixed
# table names, so an executable links at most one title image; BIOS images differ by PREFIX.
#
#   vandoriel_add_translated_test(NAME
#       ELF file | EXE file
#       SOURCES test.cpp ...
#       [SEEDS file] [PROFILE file] [TRACE] [LABEL label] [DEFINES def ...] [DEPENDS target ...]
#       [BIOS_IMAGE object-library])
# makes the test executable NAME: the given test sources, the test support library, and the title
# image translated from the program (one executable per translated program, since title images
# cannot share one). Its tests are registered with CTest under LABEL (default: recompiler).
# PROFILE names a title profile whose site tables the translation compiles in.

# The units an image's functions are spread over by address (see tools/recompiler/emit.cpp): enough
# for a compile job per core on the compiled-in images, each a few hundred kilobytes of C.
set(VANDORIEL_RECOMP_UNITS_DEFAULT 16)

function(vandoriel_translate name)
  cmake_parse_arguments(T "TRACE" "FLAVOUR;ELF;EXE;RAW_ROM;ROM;SEEDS;PROFILE;PREFIX;IMAGE_NAME;UNITS" "DEPENDS" ${ARGN})
  if(NOT T_FLAVOUR MATCHES "^(title|bios)$")
    message(FATAL_ERROR "vandoriel_translate(${name}): FLAVOUR must be title or bios")
  endif()
  if(NOT T_UNITS)
    set(T_UNITS 1)
  endif()
  set(out_dir ${VANDORIEL_GENERATED_DIR}/translated/${name})
  set(args --flavour ${T_FLAVOUR} --out ${out_dir} --base ${name} --units ${T_UNITS})
  set(deps vandoriel-recomp ${T_DEPENDS})
  foreach(kind ELF EXE RAW_ROM)
    if(T_${kind})
      string(TOLOWER ${kind} flag)
      string(REPLACE "_" "-" flag ${flag})
      list(APPEND args --${flag} ${T_${kind}})
      list(APPEND deps ${T_${kind}})
    endif()
  endforeach()
  if(T_ROM)
    list(APPEND args --rom ${T_ROM})
    list(APPEND deps ${T_ROM})
  endif()
  if(T_SEEDS)
    list(APPEND args --seeds ${T_SEEDS})
    list(APPEND deps ${T_SEEDS})
  endif()
  if(T_PROFILE)
    list(APPEND args --profile ${T_PROFILE})
    list(APPEND deps ${T_PROFILE})
  endif()
  if(T_PREFIX)
    list(APPEND args --prefix ${T_PREFIX})
  endif()
  if(T_IMAGE_NAME)
    list(APPEND args --name ${T_IMAGE_NAME})
  endif()
  if(T_TRACE)
    list(APPEND args --trace)
  endif()

  set(outputs ${out_dir}/${name}.h)
  math(EXPR last "${T_UNITS} - 1")
  foreach(u RANGE ${last})
    string(LENGTH "${u}" len)
    if(len EQUAL 1)
      set(u "00${u}")
    elseif(len EQUAL 2)
      set(u "0${u}")
    endif()
    list(APPEND outputs ${out_dir}/${name}_${u}.c)
  endforeach()
  list(APPEND outputs ${out_dir}/${name}_tables.c)

  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND $<TARGET_FILE:vandoriel-recomp> ${args}
    DEPENDS ${deps}
    COMMENT "Translating ${name}"
    VERBATIM)
  vandoriel_translated_objects(${name} ${CMAKE_SOURCE_DIR} ${out_dir} ${outputs})
endfunction()

# The object library NAME of generated C files, compiled as every translation is: C99 against the
# runtime headers under SOURCE_DIR and the generated header in OUT_DIR. The title build
# (translated/title_build) compiles a title's translation with it too.
function(vandoriel_translated_objects name source_dir out_dir)
  add_library(${name} OBJECT ${ARGN})
  target_include_directories(${name} PRIVATE ${source_dir} ${out_dir})
  # Generated code has labels that only some paths use, and operands that only the PGXP hooks of a
  # block's general version read; the optimiser needs -O2 whatever the build.
  target_compile_options(${name} PRIVATE -O2 -Wno-unused-label -Wno-unused-variable -Wno-unused-but-set-variable)
  # Line tables are all the debug information generated code needs (a profile or a backtrace names
  # the guest function and its line); the variables' locations cost a fifth of the compile time.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
  # AddressSanitizer makes the megabytes of generated C take about five times as long to compile,
  # and so do the undefined-behaviour checks that instrument every pointer use (null, alignment,
  # object size, pointer overflow): one of the demo's units took 329 CPU-seconds with them, 113
  # without them and 102 unchecked. Generated C reaches guest RAM through the inline helpers, which
  # mask every address into RAM and copy with memcpy, and everything else through the runtime's bus
  # calls, which stay fully checked; the arithmetic checks (shifts, signed overflow, division, array
  # bounds, unreachable code) stay on for the generated C.
  if(VANDORIEL_SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=address
      -fno-sanitize=null,alignment,object-size,pointer-overflow,vptr,nonnull-attribute,returns-nonnull-attribute)
  endif()
  set_target_properties(${name} PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON)
endfunction()

function(vandoriel_add_translated_test name)
  cmake_parse_arguments(T "TRACE" "ELF;EXE;SEEDS;PROFILE;LABEL;BIOS_IMAGE" "SOURCES;DEFINES;DEPENDS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL recompiler)
  endif()
  set(trace "")
  if(T_TRACE)
    set(trace TRACE)
  endif()
  set(input "")
  if(T_ELF)
    set(input ELF ${T_ELF})
  elseif(T_EXE)
    set(input EXE ${T_EXE})
  else()
    message(FATAL_ERROR "vandoriel_add_translated_test(${name}): give ELF or EXE")
  endif()
  set(seeds "")
  if(T_SEEDS)
    set(seeds SEEDS ${T_SEEDS})
  endif()
  if(T_PROFILE)
    list(APPEND seeds PROFILE ${T_PROFILE})
  endif()
  vandoriel_translate(${name}_image FLAVOUR title ${input} ${seeds} ${trace} IMAGE_NAME ${name}
                      DEPENDS ${T_DEPENDS})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE vandoriel_test_support ${name}_image)
  if(T_BIOS_IMAGE)
    target_link_libraries(${name} PRIVATE ${T_BIOS_IMAGE})
  endif()
  if(T_DEFINES)
    target_compile_definitions(${name} PRIVATE ${T_DEFINES})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600 LABELS ${T_LABEL})
endfunction()

# Native overlay shards: the overlay flavour of the recompiler and the host C compiler make a shard
# library, as the overlay compile job does at run time.
#
#   vandoriel_overlay_shard(NAME
#       ELF file | RAW file LOAD address
#       [SEEDS file] [REGION address] [PROFILE file] [DEPENDS target-or-file ...])
# writes ${VANDORIEL_GENERATED_DIR}/shards/NAME/: NAME.so (the library, linked with -z defs against
# libc alone, so it can reach the runtime only through its service table), NAME.ranges (its
# manifest) and NAME.libname (the file name, with its segment subdirectory, it goes by in a shard
# cache). PROFILE names a title profile whose site tables the library compiles in, as the overlay
# compile job passes the running title's. The target is shard_NAME; SHARD_NAME_DIR is set in the
# caller's scope. Nothing is put into a cache here: shard caches belong to a run (tests and
# benchmarks make their own).
function(vandoriel_overlay_shard name)
  cmake_parse_arguments(S "" "ELF;RAW;LOAD;SEEDS;REGION;PROFILE" "DEPENDS" ${ARGN})
  set(out_dir ${VANDORIEL_GENERATED_DIR}/shards/${name})
  set(args --flavour overlay --out ${out_dir} --base ${name})
  set(deps vandoriel-recomp ${S_DEPENDS})
  if(S_ELF)
    list(APPEND args --elf ${S_ELF})
    list(APPEND deps ${S_ELF})
  elseif(S_RAW AND S_LOAD)
    list(APPEND args --raw ${S_RAW} --load ${S_LOAD})
    list(APPEND deps ${S_RAW})
  else()
    message(FATAL_ERROR "vandoriel_overlay_shard(${name}): give ELF, or RAW with LOAD")
  endif()
  if(S_SEEDS)
    list(APPEND args --seeds ${S_SEEDS})
    list(APPEND deps ${S_SEEDS})
  endif()
  if(S_REGION)
    list(APPEND args --region ${S_REGION})
  endif()
  if(S_PROFILE)
    list(APPEND args --profile ${S_PROFILE})
    list(APPEND deps ${S_PROFILE})
  endif()
  set(sources ${out_dir}/${name}_000.c ${out_dir}/${name}_tables.c)
  add_custom_command(
    OUTPUT ${out_dir}/${name}.h ${sources} ${out_dir}/${name}.ranges ${out_dir}/${name}.libname
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND $<TARGET_FILE:vandoriel-recomp> ${args}
    DEPENDS ${deps}
    COMMENT "Translating overlay ${name}"
    VERBATIM)
  add_custom_command(
    OUTPUT ${out_dir}/${name}.so
    COMMAND ${CMAKE_C_COMPILER} -std=c99 -O2 -fPIC -fvisibility=hidden -Wall -Wextra -Wno-unused-label
            -I${CMAKE_SOURCE_DIR} -I${out_dir} -shared -Wl,-z,defs -nodefaultlibs -o ${out_dir}/${name}.so
            ${sources} -lc
    DEPENDS ${sources} ${out_dir}/${name}.h ${CMAKE_SOURCE_DIR}/overlay/shard_abi.h
            ${CMAKE_SOURCE_DIR}/translated/codegen.h
            ${CMAKE_SOURCE_DIR}/core/psx_inline.h ${CMAKE_SOURCE_DIR}/core/mips_decode.h
            ${CMAKE_SOURCE_DIR}/core/cpu_state.h ${CMAKE_SOURCE_DIR}/gpu/ws_cull_math.h
    COMMENT "Building shard library ${name}"
    VERBATIM)
  add_custom_target(shard_${name} DEPENDS ${out_dir}/${name}.so ${out_dir}/${name}.ranges ${out_dir}/${name}.libname)
  set(SHARD_${name}_DIR ${out_dir} PARENT_SCOPE)
endfunction()

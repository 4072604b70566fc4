# The release binaries as users get them. MODE=binaries: the static binaries need no loader
# and no library, every Linux one is hardened, and all of them (native, static x86_64, ARM64
# under qemu-user, Windows under Wine) write the same images and exit the same way from the
# same inputs. MODE=chroot: the static binary alone in an empty root writes the same image.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# The sample, a ROM larger than the ROM area, and a data file short in chunk 2.
set(cases sample "70001 3 65537 4194305" "5 3 4 1000 2")
function(make_inputs index dir)
  list(GET cases ${index} case)
  file(MAKE_DIRECTORY "${dir}")
  if(case STREQUAL "sample")
    file(COPY "${SAMPLE_DIR}/kovrel.bin" "${SAMPLE_DIR}/game.md" DESTINATION "${dir}")
  else()
    separate_arguments(args UNIX_COMMAND "${case}")
    list(SUBLIST args 0 4 sizes)
    execute_process(COMMAND "${MAKEWORKLOAD}" "${dir}" ${sizes} COMMAND_ERROR_IS_FATAL ANY)
    list(LENGTH args count)
    if(count EQUAL 5)  # cut the data file short by that many bytes
      list(GET args 4 cut)
      execute_process(COMMAND truncate -s -${cut} "${dir}/kovrel.bin" COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endif()
  file(WRITE "${dir}/name" "out.dol\n")
endfunction()

# Runs `command` on the inputs in `dir`; sets <prefix>_status and <prefix>_out.
macro(inject prefix dir)
  execute_process(COMMAND ${ARGN} game.md WORKING_DIRECTORY "${dir}" INPUT_FILE "${dir}/name"
    RESULT_VARIABLE ${prefix}_status OUTPUT_VARIABLE ${prefix}_out ERROR_QUIET)
  string(REPLACE "\r\n" "\n" ${prefix}_out "${${prefix}_out}")
endmacro()

function(expect_same what dir reference_dir status out)
  if(NOT status STREQUAL native_status OR NOT out STREQUAL native_out)
    message(SEND_ERROR "${what}: exit ${status} and\n${out}\nagainst ${native_status} and\n${native_out}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${dir}/out.dol"
    "${reference_dir}/out.dol" RESULT_VARIABLE differ)
  if(differ)
    message(SEND_ERROR "${what}: the image differs from the native build's")
  endif()
endfunction()

# What each mode checks of the binaries themselves, and the builds it runs on every case with
# the command that runs each.
if(MODE STREQUAL "chroot")
  execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT uid EQUAL 0)
    message(STATUS "chroot needs root; not run")
    return()
  endif()
  # Nothing else in the root: no /lib, no loader, no /dev, no /proc.
  set(builds chroot)
else()
  # The static binaries: no loader, no library, and hardened as the others are (hardening-check
  # reads a static-pie binary as a shared library and looks for the stack protector among
  # dynamic symbols, which it has none of; so the ELF headers are read here instead).
  foreach(binary IN ITEMS "${STATIC}" "${ARM64}")
    execute_process(COMMAND "${READELF}" --file-header --program-headers --dynamic --symbols
      "${binary}" OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
    if(headers MATCHES "INTERP|NEEDED")
      message(SEND_ERROR "${binary} needs a loader or a shared library")
    endif()
    foreach(mark IN ITEMS "Type: +DYN" GNU_RELRO BIND_NOW __stack_chk_fail)
      if(NOT headers MATCHES "${mark}")
        message(SEND_ERROR "${binary} lacks ${mark}")
      endif()
    endforeach()
  endforeach()

  # Debian's checker on the binary the .deb ships. Its fortify and control-flow checks are
  # heuristics that cannot see the flags here: no call has a size the fortifier can check, and
  # the static C++ runtime carries no control-flow note, so the linked file has none.
  if(HARDENING_CHECK)
    execute_process(COMMAND "${HARDENING_CHECK}" --nofortify --nocfprotection "${NATIVE}"
      RESULT_VARIABLE status OUTPUT_VARIABLE report)
    if(NOT status EQUAL 0)
      message(SEND_ERROR "hardening-check finds fault with ${NATIVE}:\n${report}")
    endif()
  endif()

  set(builds static)
  set(run_static "${STATIC}")
  if(QEMU)
    list(APPEND builds arm64)
    set(run_arm64 "${QEMU}" "${ARM64}")
  endif()
  if(WINE)
    list(APPEND builds windows)
    set(run_windows "${CMAKE_COMMAND}" -E env WINEPREFIX=${WINE_PREFIX} WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml= "${WINE}" "${WINDOWS}")
  endif()
endif()

list(LENGTH cases count)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  set(dir "${WORK_DIR}/case${index}")
  make_inputs(${index} "${dir}/native")
  inject(native "${dir}/native" "${NATIVE}")
  foreach(build IN LISTS builds)
    make_inputs(${index} "${dir}/${build}")
    if(build STREQUAL "chroot")
      file(COPY "${STATIC}" DESTINATION "${dir}/chroot")
      set(run_chroot chroot "${dir}/chroot" /kovrelinjector)
    endif()
    inject(run "${dir}/${build}" ${run_${build}})
    expect_same("case ${index}, ${build}" "${dir}/${build}" "${dir}/native" "${run_status}"
      "${run_out}")
  endforeach()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")

# The package as a user gets it (a .deb, or the Windows .zip): its metadata, its files,
# and the unpacked binary writing the same image from the sample as the one in the build
# tree. EMULATOR, when set, runs the binaries (Wine for a Windows build).
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CPACK}" -G ${GENERATOR} --config "${BUILD_DIR}/CPackConfig.cmake"
  -B "${WORK_DIR}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(GLOB packages "${WORK_DIR}/*.deb" "${WORK_DIR}/*.zip")
list(LENGTH packages count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one package, found: ${packages}")
endif()

set(root "${WORK_DIR}/root")
if(GENERATOR STREQUAL "DEB")
  function(field name expected)
    execute_process(COMMAND dpkg-deb --field "${packages}" ${name}
      OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    if(NOT value MATCHES "${expected}")
      message(SEND_ERROR "${name}: \"${value}\" does not match \"${expected}\"")
    endif()
  endfunction()
  field(Package "^kovrelinjector$")
  field(Version "^${VERSION}$")
  field(Section "^utils$")
  field(Maintainer "^.+ <.+@.+>$")
  field(Description "^build a GameCube DOL.*\n .+")
  # Found by dpkg-shlibdeps: the C library, and nothing of the C++ runtime, linked in.
  field(Depends "^libc6 \\(>= [0-9.]+\\)$")
  execute_process(COMMAND dpkg-deb -x "${packages}" "${root}" COMMAND_ERROR_IS_FATAL ANY)
else()
  file(MAKE_DIRECTORY "${root}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${packages}"
    WORKING_DIRECTORY "${root}" COMMAND_ERROR_IS_FATAL ANY)
endif()
foreach(path IN LISTS FILES)
  if(NOT EXISTS "${root}/${path}")
    message(SEND_ERROR "the package lacks ${path}")
  endif()
endforeach()

set(run "${WORK_DIR}/sample")
file(MAKE_DIRECTORY "${run}")
file(COPY "${SAMPLE_DIR}/kovrel.bin" "${SAMPLE_DIR}/game.md" DESTINATION "${run}")
function(run_sample binary image)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DINJECTOR=${binary} -DSAMPLE_DIR=${run}
    "-DEMULATOR=${EMULATOR}" -P "${RUN_SAMPLE}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME "${run}/kovrel.dol" "${run}/${image}")
endfunction()
list(GET FILES 0 binary)
run_sample("${root}/${binary}" packaged.dol)
run_sample("${INJECTOR}" built.dol)
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${run}/packaged.dol"
  "${run}/built.dol" RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "the packaged binary wrote a different image")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")

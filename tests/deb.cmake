# The .deb as a user gets it: its control fields, its files, and the unpacked binary
# writing the same image from the sample as the one in the build tree.
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake"
  -B "${WORK_DIR}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(GLOB debs "${WORK_DIR}/*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb, found: ${debs}")
endif()

function(field name expected)
  execute_process(COMMAND dpkg-deb --field "${debs}" ${name}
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
# Found by dpkg-shlibdeps: the C library, and nothing of the C++ runtime, which is linked in.
field(Depends "^libc6 \\(>= [0-9.]+\\)$")

set(root "${WORK_DIR}/root")
execute_process(COMMAND dpkg-deb -x "${debs}" "${root}" COMMAND_ERROR_IS_FATAL ANY)
foreach(path usr/bin/kovrelinjector usr/share/man/man1/kovrelinjector.1
             usr/share/doc/kovrelinjector/README.md usr/share/doc/kovrelinjector/LICENSE)
  if(NOT EXISTS "${root}/${path}")
    message(SEND_ERROR "the package lacks ${path}")
  endif()
endforeach()

set(run "${WORK_DIR}/sample")
file(MAKE_DIRECTORY "${run}")
file(COPY "${SAMPLE_DIR}/kovrel.bin" "${SAMPLE_DIR}/game.md" DESTINATION "${run}")
function(run_sample binary image)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DINJECTOR=${binary} -DSAMPLE_DIR=${run}
    -P "${RUN_SAMPLE}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME "${run}/kovrel.dol" "${run}/${image}")
endfunction()
run_sample("${root}/usr/bin/kovrelinjector" packaged.dol)
run_sample("${INJECTOR}" built.dol)
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${run}/packaged.dol"
  "${run}/built.dol" RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "the packaged binary wrote a different image")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")

# Runs the tool on the sample the way a user would: in the sample folder, typing the
# output name at the prompt. EMULATOR, when set, runs it (Wine for a Windows build).
file(WRITE "${SAMPLE_DIR}/name.txt" "kovrel.dol\n")
execute_process(
  COMMAND ${EMULATOR} "${INJECTOR}" game.md
  WORKING_DIRECTORY "${SAMPLE_DIR}"
  INPUT_FILE "${SAMPLE_DIR}/name.txt"
  RESULT_VARIABLE status
  ERROR_VARIABLE warnings)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "kovrelinjector exited with status ${status}\n${warnings}")
endif()
# The sample's program and ROM are ones a console starts: no warning may say otherwise.
if(warnings MATCHES "Warning:")
  message(FATAL_ERROR "the sample was made with a warning:\n${warnings}")
endif()
message(STATUS "Wrote ${SAMPLE_DIR}/kovrel.dol")

# Builds the same workloads with the tool and with the byte-at-a-time yardstick and
# requires identical images: the block and in-kernel paths must not change one byte.
set(cases
  "0 0 0 0"
  "1 1 1 13"
  "5 3 4 1000"
  "70001 3 65537 4194305"
  "1572864 65536 524288 3145728")
set(index 0)
foreach(case IN LISTS cases)
  math(EXPR index "${index} + 1")
  separate_arguments(sizes UNIX_COMMAND "${case}")
  set(dir "${WORK_DIR}/case${index}")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  execute_process(COMMAND "${MAKEWORKLOAD}" "${dir}" ${sizes} COMMAND_ERROR_IS_FATAL ANY)
  file(WRITE "${dir}/name" "tool.dol\n")
  file(WRITE "${dir}/basename" "base.dol\n")
  execute_process(COMMAND "${INJECTOR}" game.md WORKING_DIRECTORY "${dir}"
    INPUT_FILE "${dir}/name" OUTPUT_QUIET ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${BASELINE}" game.md WORKING_DIRECTORY "${dir}"
    INPUT_FILE "${dir}/basename" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${dir}/tool.dol" "${dir}/base.dol"
    RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "images differ for chunks and ROM size ${case}")
  endif()
  file(REMOVE_RECURSE "${dir}")
endforeach()

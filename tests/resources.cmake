# The Windows .exe as built: its version resource gives the project's version and names,
# and its manifest asks for long paths, names Windows 10/11 and runs as the invoker. Read
# back from the .exe with windres, so that what is checked is what ships.
execute_process(COMMAND "${WINDRES}" -i "${EXE}" -J coff -O rc
  OUTPUT_VARIABLE rc RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "windres could not read the resources of ${EXE}")
endif()
string(REPLACE "." ", " commas "${VERSION}")
string(REPLACE "\"\"" "\"" rc "${rc}")  # the manifest's quotes, as windres doubles them
foreach(expected IN ITEMS
    "FILEVERSION ${commas}, 0"
    "PRODUCTVERSION ${commas}, 0"
    "VALUE \"FileVersion\", \"${VERSION}\""
    "VALUE \"ProductVersion\", \"${VERSION}\""
    "VALUE \"ProductName\", \"kovrelinjector\""
    "VALUE \"FileDescription\", \"Kovrel for GameCube DOL creator\""
    "VALUE \"LegalCopyright\", \"Copyright (c) 2026 The kovrelinjector developers; MIT License\""
    "1 24 /* RT_MANIFEST */"
    "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>"
    "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"
    "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>")
  string(FIND "${rc}" "${expected}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "the .exe's resources lack: ${expected}")
  endif()
endforeach()
# One manifest: a second (a toolchain's default) would leave which one counts to chance.
string(REGEX MATCHALL "RT_MANIFEST" manifests "${rc}")
list(LENGTH manifests count)
if(NOT count EQUAL 1)
  message(SEND_ERROR "the .exe has ${count} manifests")
endif()

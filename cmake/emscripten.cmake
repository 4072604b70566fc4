# Emscripten wherever it is installed (Debian's package, emsdk), found through emcc on PATH.
find_program(KOVREL_EMCC emcc REQUIRED)
file(REAL_PATH "${KOVREL_EMCC}" emcc)
get_filename_component(emscripten_root "${emcc}" DIRECTORY)

# Node 20 fetch()es the .wasm by path unless told not to, and that fails on a path.
find_program(KOVREL_NODE NAMES node nodejs REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${KOVREL_NODE};--no-experimental-fetch"
    CACHE STRING "Runs the tests' modules")

# Debian's Emscripten loads its JavaScript optimizer's parser from Debian's Node modules.
if(EXISTS /usr/share/nodejs/acorn)
  set(CMAKE_CXX_LINKER_LAUNCHER "${CMAKE_COMMAND};-E;env;NODE_PATH=/usr/share/nodejs")
endif()

include("${emscripten_root}/cmake/Modules/Platform/Emscripten.cmake")

# A ROM the browser has not the memory for is said so and the run goes on, as on the command
# line: std::bad_alloc must be caught, which WebAssembly's own exceptions do at no cost until one
# is thrown.
string(APPEND CMAKE_CXX_FLAGS_INIT " -fwasm-exceptions")
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -fwasm-exceptions")

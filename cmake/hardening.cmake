# The protections Debian's own builds get (dpkg-buildflags with hardening=+all), for every
# Linux binary of the project: stack protector, fortified calls, stack clash protection,
# control-flow protection, position-independent executables, and a read-only GOT bound at
# start-up.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -fstack-clash-protection
                    # Fortification needs the optimiser; a Debug build would only warn.
                    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
  add_compile_options(-fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
  add_compile_options(-mbranch-protection=standard)  # ARM's counterpart of -fcf-protection
endif()
add_link_options(-Wl,-z,relro,-z,now)

# Run by CPack once the .deb is made in a release build: gathers every download into dist/
# with SHA256SUMS. Archives are made reproducibly: entries sorted, owned by root, one time
# for all (SOURCE_DATE_EPOCH, else now), and compressed without a time stamp.
set(bin "${CPACK_KOVREL_BINARY_DIR}")
set(dist "${bin}/dist")
set(stage "${bin}/dist-stage")
file(REMOVE_RECURSE "${dist}" "${stage}")
file(MAKE_DIRECTORY "${dist}" "${stage}")
string(TIMESTAMP epoch "%s" UTC)  # honours SOURCE_DATE_EPOCH
set(ENV{TZ} UTC)                  # zip keeps local times
set(name "${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}")

# The installed tree of one build, stripped, under a folder of the archive's name.
function(stage build top)
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${bin}/${build}"
    --prefix "${stage}/${top}" --strip OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  # Modes as a umask of 022 gives them, whatever the builder's umask was.
  file(GLOB_RECURSE files LIST_DIRECTORIES true "${stage}/${top}/*")
  foreach(path IN LISTS files)
    if(IS_DIRECTORY "${path}" OR path MATCHES "/(bin/)?kovrelinjector(\\.exe)?$")
      file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    else()
      file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
endfunction()

# The page: a download of its own, and beside the program in every archive.
set(page "${bin}/web/site/index.html")
if(NOT EXISTS "${page}")
  message(FATAL_ERROR "the page was not built: ${page}")
endif()
function(stage_page file)
  get_filename_component(folder "${file}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(COPY_FILE "${page}" "${file}")
  file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()
stage_page("${dist}/${name}-web.html")

foreach(arch IN ITEMS x86_64 aarch64)
  set(top "${name}-linux-${arch}")
  stage(linux-${arch} "${top}")
  stage_page("${stage}/${top}/${CPACK_KOVREL_DOCDIR}/${CPACK_PACKAGE_NAME}.html")
  execute_process(
    COMMAND tar --create --sort=name --format=gnu --mtime=@${epoch} --owner=0 --group=0
            --numeric-owner --directory "${stage}" "${top}"
    COMMAND gzip -9n
    OUTPUT_FILE "${dist}/${top}.tar.gz" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

set(top "${name}-win64")
stage(windows "${top}")
stage_page("${stage}/${top}/${CPACK_PACKAGE_NAME}.html")
file(GLOB_RECURSE files RELATIVE "${stage}" "${stage}/${top}/*")
list(SORT files)
execute_process(COMMAND touch -h -d @${epoch} ${files} WORKING_DIRECTORY "${stage}"
  COMMAND_ERROR_IS_FATAL ANY)
# -X: no owners or extra times; -D: no folder entries, as CPack's own zip has none.
execute_process(COMMAND zip -q -X -D -9 "${dist}/${top}.zip" ${files}
  WORKING_DIRECTORY "${stage}" COMMAND_ERROR_IS_FATAL ANY)

file(COPY ${CPACK_PACKAGE_FILES} DESTINATION "${dist}")

file(GLOB downloads RELATIVE "${dist}" "${dist}/*")
list(SORT downloads)
set(sums "")
foreach(download IN LISTS downloads)
  file(SHA256 "${dist}/${download}" hash)
  string(APPEND sums "${hash}  ${download}\n")
endforeach()
file(WRITE "${dist}/SHA256SUMS" "${sums}")
file(REMOVE_RECURSE "${stage}")
message(STATUS "Release files in ${dist}:\n${sums}")

# Run by CPack on the staged tree, just before it is packed: what Debian asks of a package
# beyond the installed tree: a compressed manual page, the licence under the name
# `copyright` as well, and a changelog. Compressed with -n so that a rebuild gives the same bytes.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/${CPACK_KOVREL_DOCDIR}")

execute_process(COMMAND gzip -9nf "${root}/${CPACK_KOVREL_MANPAGE}" COMMAND_ERROR_IS_FATAL ANY)
# LICENSE stays too: --version names it.
file(COPY_FILE "${doc}/LICENSE" "${doc}/copyright")

# The time honours SOURCE_DATE_EPOCH, as reproducible builds set it.
string(TIMESTAMP when "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog" "\
${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium

  * Release ${CPACK_PACKAGE_VERSION}.

 -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${when}
")
execute_process(COMMAND gzip -9nf "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)

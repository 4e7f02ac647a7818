# Writes OUTPUT, the gzipped manual page of PROGRAM, from its --help (help2man), with the sections
# in INCLUDE that the help does not have.
#   cmake -DHELP2MAN=... -DPROGRAM=... -DNAME=... -DDESCRIPTION=... -DVERSION=... -DINCLUDE=...
#         -DOUTPUT=... -P manual_page.cmake
set(page ${OUTPUT}.tmp)
# Some helper programs print their usage on stderr; the version is the project's.
execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --version-string=${VERSION}
    --name=${DESCRIPTION} --include=${INCLUDE} --output=${page} ${PROGRAM}
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man ${NAME}: ${errors}")
endif()
# help2man names the page after the file it ran; the build path must not show.
file(READ ${page} text)
get_filename_component(ran ${PROGRAM} NAME)
string(REPLACE "${PROGRAM}" "${NAME}" text "${text}")
file(WRITE ${page} "${text}")
# Debian wants pages compressed at the highest level, without a name or time stamp inside.
execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${page} failed")
endif()
file(RENAME ${page}.gz ${OUTPUT})

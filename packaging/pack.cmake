# Run by cpack on the staged tree before it is packed, as Debian's helpers would: the
# programs lose their symbols and comment sections, manual pages and changelogs are
# compressed with no time stamp in the gzip header (gzip -9n).
file(GLOB programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/sbin/*")
foreach(f IN LISTS programs)
  # strip writes a new file: keep the mode, set-user-id bit included.
  execute_process(COMMAND stat -c %a "${f}" OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND strip --strip-unneeded --remove-section=.comment
                          --remove-section=.note "${f}" RESULT_VARIABLE failed)
  execute_process(COMMAND chmod ${mode} "${f}")
  if(failed)
    message(FATAL_ERROR "strip ${f} failed")
  endif()
endforeach()
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/*")
file(GLOB_RECURSE changelogs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/vizo/changelog")
foreach(f IN LISTS pages changelogs)
  if(NOT f MATCHES "\\.gz$")
    execute_process(COMMAND gzip -9nf "${f}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip ${f} failed")
    endif()
  endif()
endforeach()

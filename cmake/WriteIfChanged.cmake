# For the scripts run with cmake -P: vandoriel_write_if_changed(FILE CONTENT) writes CONTENT to
# FILE unless the file holds it already, so that what depends on the file is not built again.
function(vandoriel_write_if_changed file content)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${file} "${content}")
endfunction()

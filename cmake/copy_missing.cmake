# cmake -DSOURCE=dir -DDESTINATION=dir -P copy_missing.cmake
# Copies each file of SOURCE that DESTINATION lacks. A file already there is
# never replaced: it may be a developer's edit.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${SOURCE}" "${SOURCE}/*")
foreach(name IN LISTS files)
  if(NOT EXISTS "${DESTINATION}/${name}")
    get_filename_component(folder "${DESTINATION}/${name}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(COPY "${SOURCE}/${name}" DESTINATION "${folder}")
  endif()
endforeach()

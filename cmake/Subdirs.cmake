# vocari_add_subdirs(): adds every direct subfolder that has a CMakeLists.txt, so
# each subsystem owns its own build file.
macro(vocari_add_subdirs)
  file(GLOB _vocari_subdirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _vocari_subdirs)
  foreach(_vocari_dir IN LISTS _vocari_subdirs)
    if(IS_DIRECTORY ${_vocari_dir} AND EXISTS ${_vocari_dir}/CMakeLists.txt)
      add_subdirectory(${_vocari_dir})
    endif()
  endforeach()
endmacro()

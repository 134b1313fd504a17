# cmake -Dfile=FILE -Dinto=FOLDER -P splitrun-copy-if-absent.cmake
# Copies FILE into FOLDER unless a file of its name is there already: the
# development cloud's answer file is the developer's to edit once copied.
if(NOT DEFINED file OR NOT DEFINED into)
    message(FATAL_ERROR "usage: cmake -Dfile=FILE -Dinto=FOLDER -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
get_filename_component(_name "${file}" NAME)
if(NOT EXISTS "${into}/${_name}")
    file(COPY "${file}" DESTINATION "${into}")
endif()

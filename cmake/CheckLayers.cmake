cmake_minimum_required(VERSION 3.25)
# Fails when a file of a layer includes a header of a layer above it.
# Run as a test: cmake -DROOT=<source dir> -P cmake/CheckLayers.cmake
#
# Each core folder and the folders its files may include from. The widget and
# app folders (view, controls, help, app) are never among them: the core
# builds and runs without widgets.
set(allowed_image    image)
set(allowed_io       image io)
set(allowed_finder   image io search finder)
set(allowed_search   image io search)
set(allowed_settings image io settings)
set(project_folders image io finder search settings view controls help app cli)

set(faults "")
foreach(layer image io finder search settings)
  file(GLOB files "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.cpp")
  foreach(file ${files})
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"/]*)/.*$" "\\1" folder "${line}")
      if(folder IN_LIST project_folders AND NOT folder IN_LIST allowed_${layer})
        file(RELATIVE_PATH name "${ROOT}" "${file}")
        string(APPEND faults "  ${name}: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "Core files include from a layer above them:\n${faults}")
endif()
message(STATUS "The core includes nothing from the layers above it.")

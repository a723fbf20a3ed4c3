# Debian's per-module OpenCV packages ship headers and libraries but no CMake
# package file, so the modules are located directly.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(module core imgproc calib3d photo imgcodecs)
  find_library(OPENCV_${module}_LIBRARY opencv_${module})
  if(OPENCV_${module}_LIBRARY)
    add_library(opencv::${module} UNKNOWN IMPORTED)
    set_target_properties(opencv::${module} PROPERTIES
      IMPORTED_LOCATION ${OPENCV_${module}_LIBRARY}
      INTERFACE_INCLUDE_DIRECTORIES ${OPENCV_INCLUDE_DIR})
  elseif(NOT module STREQUAL "imgcodecs")
    message(FATAL_ERROR "OpenCV module ${module} not found")
  endif()
endforeach()

# Installs the build tree into a fresh prefix, builds the consumer project against it and runs
# its programs. Run with cmake -P and -DBUILD_DIR, -DWORK_DIR, -DCONSUMER_DIR, -DCXX_COMPILER,
# -DSANITIZE_FLAGS (empty when the build is not sanitized).
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file include/vornik/imbrix/itimage.h include/vornik/engine/vornik.h
        include/vornik/cut/cutsession.h include/vornik/watershed/watershed.h
        include/vornik/editor/vornikwindow.h include/vornik/meanshift/imgsegment.h
        lib/cmake/Vornik/VornikConfig.cmake bin/vornik-cut bin/VornikMain)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=-Wall -Wextra -Werror ${SANITIZE_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZE_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/engine-consumer ${WORK_DIR}/written.png)
message(STATUS "${output}")
run(${WORK_DIR}/build/cut-consumer)
message(STATUS "${output}")
run(${WORK_DIR}/build/window-cut-consumer)
message(STATUS "${output}")
# A program of the window-free cut library needs no window library itself (the OpenCV core
# package may bring X in on its own; that is not the program's need).
run(readelf -d ${WORK_DIR}/build/cut-consumer)
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${output}")
foreach(library fltk GL X11 Xext Xft VornikWindow)
  if(needed MATCHES "lib${library}[.-]")
    message(FATAL_ERROR "cut-consumer needs lib${library} of its own:\n${needed}")
  endif()
endforeach()
# The installed command runs from the prefix alone.
run(${prefix}/bin/vornik-cut --version)
message(STATUS "${output}")

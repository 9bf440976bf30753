# Installs the Python module with pip into a fresh virtual environment, from a copy of the
# sources (so that the build pip runs writes nothing into the repository), offline, and cuts a
# sample with it from another folder. Run with cmake -P and -DSOURCE_DIR, -DWORK_DIR,
# -DPYTHON (the interpreter with NumPy) and -DVORNIK_CUT (the vornik-cut of this build).
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/src ${WORK_DIR}/run)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out
                  WORKING_DIRECTORY ${WORK_DIR}/run)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${command}\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

file(GLOB entries RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(entry ${entries})
  if(NOT entry MATCHES "^(build.*|\\..*|fuzz-out)$")
    file(COPY ${SOURCE_DIR}/${entry} DESTINATION ${WORK_DIR}/src)
  endif()
endforeach()

run(${PYTHON} -m venv --system-site-packages ${WORK_DIR}/venv)
set(venv_python ${WORK_DIR}/venv/bin/python)
run(${CMAKE_COMMAND} -E env VORNIK_BUILD_JOBS=4
    ${venv_python} -m pip install --no-build-isolation --no-index ${WORK_DIR}/src)

run(${VORNIK_CUT} ${SOURCE_DIR}/samples/stone.png ${SOURCE_DIR}/samples/stone-seeds.png --quiet
    --out ${WORK_DIR}/run/out.png --mask ${WORK_DIR}/run/mask.png)
run(${venv_python} -c "
import os, sys, numpy as np, vornik
before = sorted(os.listdir('.'))
assert vornik.__file__.startswith(sys.prefix), vornik.__file__
image = vornik.read_image('${SOURCE_DIR}/samples/stone.png', rgb=True)
mask = vornik.cut(image, vornik.read_seeds('${SOURCE_DIR}/samples/stone-seeds.png'))
assert np.array_equal(mask, vornik.read_image('${WORK_DIR}/run/mask.png') == 255)
assert sorted(os.listdir('.')) == before, os.listdir('.')
print('pip-installed vornik:', vornik.__file__, int(mask.sum()), 'foreground pixels')
")
message(STATUS "${output}")

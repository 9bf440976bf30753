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

# The README's recipe for an existing cluster from a virtual environment: scheduler and worker
# started by the environment's interpreter, by module, and the batch command sent to them.
file(MAKE_DIRECTORY ${WORK_DIR}/run/photos)
file(COPY ${SOURCE_DIR}/samples/stone.png ${SOURCE_DIR}/samples/stone-seeds.png
     DESTINATION ${WORK_DIR}/run/photos)
run(${venv_python} -c "
import json, os, subprocess, sys, time
import numpy as np, vornik
def start(*command):
    return subprocess.Popen([sys.executable, '-m', *command], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
started = [start('distributed.cli.dask_scheduler', '--scheduler-file', 'scheduler.json',
                 '--port', '0', '--no-dashboard')]
try:
    for _ in range(600):
        try:
            address = json.load(open('scheduler.json'))['address']
            break
        except (OSError, ValueError, KeyError):
            time.sleep(0.1)
    started.append(start('distributed.cli.dask_worker', address, '--nthreads', '1',
                         '--no-dashboard'))
    run = subprocess.run([sys.executable, '-m', 'vornik.batch', 'photos', 'cut',
                          '--scheduler', address], capture_output=True, text=True, timeout=600)
    assert run.returncode == 0 and '1 of 1 images cut' in run.stdout, run.stdout + run.stderr
    assert np.array_equal(vornik.read_image('cut/stone-mask.png'), vornik.read_image('mask.png'))
    print('cut on a cluster started from the environment:', run.stdout.strip())
finally:
    for process in reversed(started):
        process.terminate()
        process.wait(60)
")
message(STATUS "${output}")

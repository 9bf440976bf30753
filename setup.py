"""Builds the vornik extension with the project's CMake build for pip (settings: pyproject.toml).

The extension and the shared libraries it needs are built by CMake for the interpreter that runs
this build and installed together into the package folder, where the extension finds them.
"""

import os
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.join(os.path.abspath(self.build_temp), "cmake")
        package_root = os.path.dirname(os.path.dirname(os.path.abspath(self.get_ext_fullpath(
            ext.name))))
        jobs = os.environ.get("VORNIK_BUILD_JOBS", str(min(6, os.cpu_count() or 1)))
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DVORNIK_TESTS=OFF", "-DVORNIK_BENCH=OFF", "-DVORNIK_PYTHON=ON",
                        f"-DPython3_EXECUTABLE={sys.executable}",
                        f"-DVORNIK_PYTHON_INSTALL_DIR={package_root}"], check=True)
        subprocess.run(["cmake", "--build", build, "--target", "_vornik", "-j", jobs],
                       check=True)
        subprocess.run(["cmake", "--install", build, "--component", "python"], check=True)


setup(ext_modules=[Extension("vornik._vornik", sources=[])], cmdclass={"build_ext": CMakeBuild})

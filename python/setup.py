"""The pip build of the trelm package: the compiled module is the one the
project's CMake build makes (python/CMakeLists.txt), from the source tree
around this folder, for the interpreter that runs pip; the version is the
project's."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(trelm VERSION ([0-9.]+)", text).group(1)


class cmake_build(build_ext):
    """Configures the project for the module alone and builds its target."""

    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(8, os.cpu_count() or 1)))
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG", "-DTRELM_PYTHON=ON",
                        "-DTRELM_BUILD_TESTS=OFF", "-DTRELM_BUILD_BENCH=OFF",
                        f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_trelm", "-j", jobs],
                       check=True)
        built = sorted((build / "python" / "trelm").glob("_trelm.*.so"))
        if len(built) != 1:
            raise RuntimeError(f"expected one built module in {build}, found {built}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(version=project_version(), ext_modules=[Extension("trelm._trelm", sources=[])],
      cmdclass={"build_ext": cmake_build})

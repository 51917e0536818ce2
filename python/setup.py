"""Builds the vlmip extension for pip through the project's CMake build.

pip install --no-build-isolation ./python (from the project's root) configures the project one
folder up in Release with the Python package on and the tests, benchmarks and Java binding off,
builds the extension and the project's shared libraries it needs, and puts them inside the
package, where the extension finds them ($ORIGIN). The build folder is python/build/cmake, or
VLMIP_PYTHON_BUILD_DIR; CMAKE_BUILD_PARALLEL_LEVEL sets the number of build jobs.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        if not (ROOT / "CMakeLists.txt").is_file() or not (ROOT / "Source").is_dir():
            raise RuntimeError(f"{HERE} is not inside the vlMip source tree; build from a checkout of it")
        build = Path(os.environ.get("VLMIP_PYTHON_BUILD_DIR") or HERE / "build" / "cmake").resolve()
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DVLMIP_BUILD_PYTHON=ON", "-DVLMIP_BUILD_TOOLS=ON",
            "-DVLMIP_BUILD_TESTS=OFF", "-DVLMIP_BUILD_BENCHMARKS=OFF", "-DVLMIP_BUILD_JAVA=OFF",
            f"-DPython_EXECUTABLE={sys.executable}",
        ]
        if shutil.which("ninja") and not (build / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_vlmip"], check=True)

        target = Path(self.get_ext_fullpath(ext.name)).parent
        target.mkdir(parents=True, exist_ok=True)
        listed = (build / "python" / "bundle.txt").read_text().split()
        # The extension under the name setuptools expects, the libraries under their sonames
        # (the links' targets copied, as a wheel holds no links).
        shutil.copyfile(listed[0], self.get_ext_fullpath(ext.name))
        for library in listed[1:]:
            shutil.copyfile(library, target / Path(library).name)


setup(ext_modules=[CMakeExtension("vlmip._vlmip")], cmdclass={"build_ext": CMakeBuild})

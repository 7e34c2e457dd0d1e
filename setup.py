"""The wheel's content, built by CMake: the module linked self-contained
(RIR_WHEEL) and everything that the install rules of the component "python"
place under the install prefix, which is the wheel's site-packages root.

The CMake build folder is build-wheel/ (RIR_WHEEL_BUILD_DIR overrides it) and is
kept between builds; RIR_JOBS caps the parallel jobs.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def build_dir():
    return Path(os.environ.get("RIR_WHEEL_BUILD_DIR") or ROOT / "build-wheel").resolve()


class CMakeBuild(build_ext):
    def run(self):
        build = build_dir()
        jobs = os.environ.get("RIR_JOBS") or str(os.cpu_count() or 1)
        # -O2 as in the tested build, without its debug information.
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DRIR_WHEEL=ON",
                        "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG",
                        "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG", f"-DPython3_EXECUTABLE={sys.executable}"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "--parallel", jobs], check=True)
        staging = build / "wheel-root"
        shutil.rmtree(staging, ignore_errors=True)
        subprocess.run(["cmake", "--install", build, "--component", "python", "--prefix", staging, "--strip"],
                       check=True, stdout=subprocess.DEVNULL)
        shutil.copytree(staging, self.build_lib, dirs_exist_ok=True)


setup(
    # Declared so that the wheel is tagged for this interpreter and platform; CMake builds it.
    ext_modules=[Extension("rir", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(build_dir() / "setuptools")}},
)

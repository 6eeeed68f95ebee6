"""Builds the Python module through the project's own build (`make module`).

The module is compiled by CMake, with the flags the Makefile keeps; this file
only hands the built module, its type stubs and py.typed to setuptools, and
reads the version from CMakeLists.txt, the one place it is kept.
"""
import os
import re
import shutil
import subprocess

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
MODULE = "rerazuder_kit_py"


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as cmake:
        found = re.search(r"project\(\s*rerazuder\s+VERSION\s+([0-9.]+)", cmake.read())
    if not found:
        raise RuntimeError("CMakeLists.txt names no project VERSION")
    return found.group(1)


class MakeModule(build_ext):
    """Runs `make module` and copies its output where setuptools packs it."""

    def build_extension(self, ext):
        subprocess.check_call(["make", "-C", ROOT, "module"])
        built = os.path.join(ROOT, "build", "python")
        names = [n for n in os.listdir(built) if n.startswith(MODULE + ".") and n.endswith(".so")]
        if len(names) != 1:
            raise RuntimeError(f"expected one built {MODULE} module in {built}, found {names}")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(built, names[0]), target)
        # The build keeps line tables for backtraces; an installed module
        # goes without them (a quarter of the size).
        subprocess.check_call(["strip", "--strip-debug", target])
        for extra in (MODULE + ".pyi", "py.typed"):
            shutil.copyfile(os.path.join(built, extra), os.path.join(os.path.dirname(target), extra))


# setuptools wants its egg-info folder to exist before it writes there.
os.makedirs(os.path.join(ROOT, "build", "python-package"), exist_ok=True)

setup(
    version=project_version(),
    # One extension module and nothing else: no Python package to discover.
    packages=[],
    py_modules=[],
    ext_modules=[Extension(MODULE, sources=[])],
    cmdclass={"build_ext": MakeModule},
    # setuptools' own scratch space stays out of the CMake build folder's top.
    options={"build": {"build_base": os.path.join("build", "python-package")},
             "egg_info": {"egg_base": os.path.join("build", "python-package")}},
    zip_safe=False,
)

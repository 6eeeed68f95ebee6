"""The package a user installs: the wheel `pip wheel .` builds from this
checkout installs into a fresh virtual environment and imports there, from
outside the checkout, with its stubs and py.typed beside the module."""
import os
import subprocess
import sys
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def run(args, cwd, env=None):
    done = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def test_the_wheel_installs_and_imports_in_a_fresh_virtual_environment(tmp_path):
    wheels = tmp_path / "wheels"
    run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "--no-index",
         "-w", str(wheels), ROOT], cwd=ROOT)
    (wheel,) = wheels.iterdir()
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
    assert {"rerazuder_kit_py.pyi", "py.typed"} <= names
    assert any(n.startswith("rerazuder_kit_py.cpython-") and n.endswith(".so") for n in names)

    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(venv)], cwd=tmp_path)
    python = str(venv / "bin" / "python")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    run([python, "-m", "pip", "install", "--no-deps", "--no-index", str(wheel)], cwd=tmp_path, env=env)
    out = run([python, "-c", "import rerazuder_kit_py as rz; print(rz.Database); print(rz.__file__)"],
              cwd=tmp_path, env=env)
    shown, location = out.splitlines()
    assert shown.endswith(".Database'>")
    assert location.startswith(str(venv))

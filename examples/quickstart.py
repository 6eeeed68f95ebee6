"""What RerazudER can do today: load the module and list what it offers."""
import rerazuder_kit_py as rz

print("rerazuder_kit_py loaded from", rz.__file__)
print("classes:", ", ".join(name for name in rz.__all__ if not name.endswith("Error")))
print("exceptions and their codes:")
for name in rz.__all__:
    cls = getattr(rz, name)
    if isinstance(cls, type) and issubclass(cls, Exception):
        print(f"  {name:28} {cls.code}")

try:
    raise rz.StorageError("storage error: example")
except rz.StorageError as error:
    print("caught", type(error).__name__, "with code", error.code, "-", error)

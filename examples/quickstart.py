"""What RerazudER can do today."""
import rerazuder_kit_py as rz

print("rerazuder_kit_py loaded from", rz.__file__)

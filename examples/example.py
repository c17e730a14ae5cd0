"""The analysis of particles in memory: a triaxial Gaussian cloud.

Run from the repository's root after scripts/build:
    PYTHONPATH=build/python /usr/bin/python3 examples/example.py
"""
import numpy as np

import starprofile

rng = np.random.default_rng(7)
n = 100_000
positions = rng.normal(size=(n, 3)) * np.array([1.0, 0.7, 0.4])
mass = np.ones(n)

result = starprofile.analyse(mass, positions=positions, annuli=20)
print(result)
print("R50", result.r50, "with", result.inside_r50, "particles inside")
print("scales", result.scales, "ratios", result.ratios)
print("longest axis", result.axes[0])
ab = result.profiles["ab"]
print("first radii", ab.r_rep[:3], "densities", ab.density[:3])
print(ab.file_text()[:56], end="")  # the first lines of the classic ab_profile.dat

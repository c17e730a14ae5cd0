"""Options beyond the classic: log annuli, the iterated shape, a fit with
errors and verdicts, and the results as astropy tables.

Run from the repository's root after scripts/build:
    PYTHONPATH=build/python /usr/bin/python3 examples/options.py
"""
import numpy as np

import starprofile

rng = np.random.default_rng(7)
n = 100_000
positions = rng.normal(size=(n, 3)) * np.array([1.0, 0.7, 0.4])
mass = np.ones(n)

result = starprofile.analyse(mass, positions=positions, annuli=40, bins="log",
                             shape="iterative", weight="number")
print(result.shape, result.shape_iterations, "tensors, converged:", result.shape_converged)
print("ratios", np.round(result.ratios, 4), "line-of-sight Re", np.round(result.line_of_sight_re, 4))
ab = result.profiles["ab"]
print("ab: Re", round(ab.re_circular, 4), "elliptical", round(ab.re_elliptical, 4))
print("count", ab.count[:3], "density", np.round(ab.density[:3], 1))

fit = starprofile.fit(ab, model=["sersic", "plummer"])
for model in ("sersic", "plummer"):
    print(model, fit[model + "_status"], "chi2r", round(fit[model + "_chi2r"], 2))
print("Sersic n = %.3f +/- %.3f" % (fit["sersic_n"], fit["sersic_n_err"]))

row = result.to_table()
print(row["r50"].unit, len(row.colnames), "columns")

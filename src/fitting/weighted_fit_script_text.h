#pragma once

#include <string_view>

/// The weighted fitting script after its settings lines (see
/// weighted_fit_script.h), exactly as it is written to the file.
// clang-format off
inline constexpr std::string_view kWeightedFitScriptBody = R"wfit(import math
import os

import numpy as np
from scipy.optimize import curve_fit
from scipy.special import gammaincinv
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt

PLANES = ["ab", "ac", "bc"]
MIN_ANNULI = 5
FIT_COLUMNS = ["sersic_ie", "sersic_re", "sersic_n", "king_k", "king_rc", "king_rt"]


def read_ecsv(path):
    """The columns of an ECSV table of numbers, as float arrays by name."""
    names, rows = None, []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            if names is None:
                names = line.split()
            else:
                rows.append([float(v == "True") if v in ("True", "False") else float(v)
                             for v in line.split()])
    data = np.array(rows, dtype=float).reshape(len(rows), len(names))
    return {name: data[:, i] for i, name in enumerate(names)}


def sersic_ln(x, ln_ie, re, n):
    # b_n from the incomplete gamma function: re is then the model's
    # projected half-light radius.
    bn = gammaincinv(2.0 * n, 0.5)
    return ln_ie - bn * ((x / re) ** (1.0 / n) - 1.0)


def king_ln(x, ln_k, rc, rt):
    term = 1.0 / np.sqrt(1.0 + (x / rc) ** 2) - 1.0 / np.sqrt(1.0 + (rt / rc) ** 2)
    return ln_k + 2.0 * np.log(np.maximum(term, 1e-300))


def chi2r(model, p, x, y, sigma):
    r = (y - model(x, *p)) / sigma
    return float(np.sum(r * r) / (len(x) - len(p)))


def best_fit(model, x, y, sigma, starts, bounds):
    """The start whose fit has the smallest chi^2; raises when none fits."""
    best, problem = None, "no start"
    for p0 in starts:
        p0 = [min(max(v, lo), hi) for v, lo, hi in zip(p0, bounds[0], bounds[1])]
        try:
            p, cov = curve_fit(model, x, y, p0=p0, sigma=sigma, absolute_sigma=True,
                               bounds=bounds, method="trf", maxfev=20000,
                               ftol=1e-12, xtol=1e-12, gtol=1e-12)
        except Exception as e:
            problem = str(e)
            continue
        if not np.all(np.isfinite(cov)) or np.any(np.diag(cov) < 0):
            problem = "no finite covariance"
            continue
        c = chi2r(model, p, x, y, sigma)
        if best is None or c < best[2]:
            best = (p, cov, c)
    if best is None:
        raise RuntimeError(problem)
    return best


def fit_plane(t):
    """The fit row of one plane's table (lengths in the table's unit)."""
    row = {"status": "not-fitted", "reason": "", "annuli_used": 0}
    for name in FIT_COLUMNS:
        row[name] = math.nan
        row[name + "_err"] = math.nan
    row["sersic_chi2r"] = math.nan
    row["king_chi2r"] = math.nan
    use = (t["count"] > 0) & (t["density"] > 0) & (t["density_err"] > 0) & (t["r_rep"] > 0)
    if FIT_RADIUS > 0:
        use &= t["r_rep"] <= FIT_RADIUS
    r, d, e, light = t["r_rep"][use], t["density"][use], t["density_err"][use], t["light"][use]
    row["annuli_used"] = int(len(r))
    if len(r) < MIN_ANNULI:
        row["reason"] = "too few annuli (%d, at least %d needed)" % (len(r), MIN_ANNULI)
        return row, None
    # The fit runs in units of a power of two near the profile's radii: the
    # numbers it sees are the same for a catalogue scaled by a power of two,
    # and so are its results in those units.
    unit = math.ldexp(1.0, math.frexp(float(np.median(r)))[1])
    x = r / unit
    y = np.log(d * unit * unit)
    sigma = e / d
    x_lo, x_hi = float(x.min()), float(x.max())

    cumulative = np.cumsum(light)
    half = int(np.searchsorted(cumulative, 0.5 * cumulative[-1]))
    re0 = float(x[min(half, len(x) - 1)])
    y_re = float(np.interp(re0, x, y))
    s_bounds = ([float(y.min()) - 50.0, x_lo / 100.0, 0.1], [float(y.max()) + 50.0, x_hi * 100.0, 20.0])
    s_starts = [[y_re, re0, n] for n in (0.5, 1.0, 2.0, 4.0, 8.0)]

    below = np.nonzero(y <= y[0] - math.log(2.0))[0]
    rc0 = float(x[below[0]]) if len(below) else x_hi
    k_bounds = ([float(y.min()) - 50.0, x_lo / 100.0, x_hi * (1.0 + 1e-9)],
                [float(y.max()) + 50.0, x_hi * 10.0, x_hi * 1000.0])
    k_starts = [[float(y[0]), rc0, x_hi * f] for f in (1.1, 1.5, 3.0, 10.0)]

    fits, problems = {}, []
    for name, model, starts, bounds in (("sersic", sersic_ln, s_starts, s_bounds),
                                        ("king", king_ln, k_starts, k_bounds)):
        try:
            fits[name] = best_fit(model, x, y, sigma, starts, bounds)
        except Exception as ex:
            problems.append("%s fit failed: %s" % (name, ex))
    if "sersic" in fits:
        p, cov, c = fits["sersic"]
        err = np.sqrt(np.diag(cov))
        ie = math.exp(p[0]) / (unit * unit)
        row.update(sersic_ie=ie, sersic_ie_err=ie * err[0], sersic_re=p[1] * unit,
                   sersic_re_err=err[1] * unit, sersic_n=p[2], sersic_n_err=err[2],
                   sersic_chi2r=c)
    if "king" in fits:
        p, cov, c = fits["king"]
        err = np.sqrt(np.diag(cov))
        k = math.exp(p[0]) / (unit * unit)
        row.update(king_k=k, king_k_err=k * err[0], king_rc=p[1] * unit,
                   king_rc_err=err[1] * unit, king_rt=p[2] * unit,
                   king_rt_err=err[2] * unit, king_chi2r=c)
    if problems:
        row["reason"] = "; ".join(problems)
    else:
        row["status"] = "ok"
        row["reason"] = "none"
    return row, (unit, fits)


def text_field(value):
    if value and not any(c in value for c in " \t\"\r\n"):
        return value
    return '"' + value.replace('"', '""') + '"'


def write_fit_table(path, row):
    names = ["status", "reason", "annuli_used"]
    for name in FIT_COLUMNS:
        names += [name, name + "_err"]
    names += ["sersic_chi2r", "king_chi2r"]
    types = {"status": "string", "reason": "string", "annuli_used": "int64"}
    lines = ["# %ECSV 1.0", "# ---", "# datatype:"]
    lines += ["# - {name: %s, datatype: %s}" % (n, types.get(n, "float64")) for n in names]
    lines += ["# schema: astropy-2.0", " ".join(names)]
    values = []
    for n in names:
        v = row[n]
        if types.get(n) == "string":
            values.append(text_field(v))
        elif types.get(n) == "int64":
            values.append(str(int(v)))
        else:
            values.append(repr(float(v)))
    lines.append(" ".join(values))
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def draw(path, plane, t, row, fitted):
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(8, 8), sharex=True,
                                      gridspec_kw={"height_ratios": [3, 1]})
    use = (t["count"] > 0) & (t["density"] > 0) & (t["r_rep"] > 0)
    r, d, e = t["r_rep"][use], t["density"][use], t["density_err"][use]
    top.errorbar(r, d, yerr=np.minimum(e, 0.999 * d), fmt="o", ms=3, color="black",
                 ecolor="gray", label="data")
    if FIT_RADIUS > 0:
        top.axvline(FIT_RADIUS, color="gray", linestyle=":", label="fit radius")
    if fitted is not None and len(r):
        unit, fits = fitted
        rp = np.geomspace(r.min(), r.max(), 200)
        styles = {"sersic": ("r-", sersic_ln), "king": ("b--", king_ln)}
        for name, (style, model) in styles.items():
            if name not in fits:
                continue
            p = fits[name][0]
            label = ("Sersic (n=%.3g, Re=%.4g)" % (p[2], p[1] * unit) if name == "sersic"
                     else "King (rc=%.4g, rt=%.4g)" % (p[1] * unit, p[2] * unit))
            top.plot(rp, np.exp(model(rp / unit, *p)) / (unit * unit), style, lw=2, label=label)
            res = np.log(d) - (model(r / unit, *p) - 2.0 * math.log(unit))
            bottom.errorbar(r, res, yerr=e / d, fmt=style[0] + "o", ms=3, alpha=0.6,
                            label="residual " + name)
    bottom.axhline(0.0, color="black", linestyle="--", alpha=0.5)
    top.set_xscale("log")
    top.set_yscale("log")
    unit_text = " [%s]" % LENGTH_UNIT if LENGTH_UNIT else ""
    area_text = " [1/%s^2]" % LENGTH_UNIT if LENGTH_UNIT else ""
    top.set_ylabel("surface density" + area_text)
    title = "%s  plane %s\n%s" % (CATALOGUE, plane, SETTINGS)
    if row["status"] != "ok":
        title += "\nnot fitted: " + row["reason"]
    top.set_title(title, fontsize="small")
    top.legend(fontsize="small")
    bottom.set_xlabel("R" + unit_text)
    bottom.set_ylabel("ln(data/model)")
    if bottom.get_legend_handles_labels()[0]:
        bottom.legend(fontsize="small")
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


for plane in PLANES:
    table = plane + "_profile.ecsv"
    if not os.path.exists(table):
        continue
    try:
        t = read_ecsv(table)
        row, fitted = fit_plane(t)
    except Exception as ex:
        t, fitted = None, None
        row = {"status": "not-fitted", "reason": "table not read: %s" % ex, "annuli_used": 0,
               "sersic_chi2r": math.nan, "king_chi2r": math.nan}
        for name in FIT_COLUMNS:
            row[name] = math.nan
            row[name + "_err"] = math.nan
    write_fit_table(plane + "_fit.ecsv", row)
    if t is not None:
        try:
            draw(plane + "_fit.png", plane, t, row, fitted)
        except Exception as ex:
            print("%s: no plot: %s" % (plane, ex))
    print("%s: %s" % (plane, row["status"] if row["status"] == "ok" else row["reason"]))
)wfit";
// clang-format on

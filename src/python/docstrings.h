/*
 * Supplies the Python-visible help texts of the module as compile-time strings, one constant for
 * each documented module, function, class or attribute. The function and method texts open with a
 * call signature, a line holding only "--" and a blank line, the layout from which CPython takes a
 * built-in's text signature; attribute and class texts are prose alone. Long texts are raw
 * literals delimited by doc, so quotes and backslashes stand as typed, while short ones are
 * adjacent ordinary literals that need their own \n and escaped quotes. The texts state numeric
 * contracts (array shapes, edge rules, tolerances, exceptions), so a change of behaviour in the
 * analysis has to be carried into them. As inline constexpr variables they can be included from
 * several source files without a duplicate definition.
 */
#pragma once

// The module's help texts, kept together so that help(starprofile) reads as
// one document.

inline constexpr const char* kModuleDoc = R"doc(The starprofile analysis on NumPy arrays.

analyse(mass, x, y, z) runs the analysis of the starprofile program on
particles held in memory: luminosities L = k * m**p, the robust
luminosity-weighted centre, the half-light radius R50 and the number of
particles within it, the principal axes of the core inside R50, and the
surface-density profiles in elliptical annuli for the principal planes ab, ac
and bc. It returns the very doubles that the program prints and writes for
the same particles: the centre of its "Robust lum-weighted center" line, R50,
the axis scales and ratios, and profiles whose file_text() is the program's
<plane>_profile.dat byte for byte. It runs no fit (see fit() below).

Options beyond the program's choose the annuli (bins='linear', 'log' or
'equal-number', rmin, rmax or rmax_quantile), the shape measurement
(shape='single', 'iterative' or 'reduced') and what weighs each particle
(weight='light', 'mass' or 'number'); with any of them changed the profiles
are profile tables with edges, counts, areas and Poisson errors. Every
analysis also gives projected half-light radii: per plane, and seen along x,
y and z.

fit(profile) fits Sersic, King (1966) and other models to a profile table
by maximum likelihood and returns the parameters, their errors and a verdict
for each fit.

read_catalogue(path) reads a catalogue and returns its columns as NumPy
arrays: a nine-column text with the program's reader, or, also with the
reader options types= and columns=, HDF5 snapshots and plain or compressed
text with the reader of starprofile-run.

analyse_many(catalogues, client=...) analyses a batch as starprofile-run
does, one task a catalogue on threads or a Dask cluster, and returns the
table starprofile-run writes (results.ecsv) as an astropy QTable.
snapshot_light_totals(files, client=...) reads each file of a split HDF5
snapshot in its own task and gives the light totals of the whole, bit for
bit those of light_totals() on one machine.

Results pickle (to other processes and cluster workers) and compare equal
when every value is; Analysis.to_table() and Profile.to_table() give astropy
QTables with the columns of results.ecsv and <plane>_profile.ecsv.
__version__ is the version of starprofile-run.

Example
-------
>>> import numpy as np
>>> import starprofile
>>> rng = np.random.default_rng(7)
>>> n = 100_000
>>> x, y, z = rng.normal(size=(3, n)) * np.array([[1.0], [0.7], [0.4]])
>>> mass = np.ones(n)
>>> result = starprofile.analyse(mass, x, y, z, annuli=20)
>>> result
<starprofile.Analysis of 100000 particles: centre (-0.0272755, -0.0421199, 0.00674046), r50 1.07977, 3 profiles>
>>> result.r50, result.inside_r50
(1.0797669736751334, 50000)
>>> result.scales, result.ratios
(array([0.49544883, 0.45764958, 0.34606993]), array([0.92370706, 0.69849782]))
>>> result.axes[0]                     # the direction of the longest axis
array([0.99923693, 0.03844654, 0.00688657])
>>> ab = result.profiles["ab"]
>>> ab.radius[:3], ab.density[:3]
(array([0.11321628, 0.33964884, 0.56608139]), array([22253.44744328, 20983.16608817, 18238.28299066]))
>>> for line in ab.file_text().splitlines()[:3]:  # ab_profile.dat's lines
...     print(line)
    0.113216   0.222534E+05
    0.339649   0.209832E+05
    0.566081   0.182383E+05

With log annuli and the iterated shape the profiles are tables, and the axis
ratios come nearer the 0.7 and 0.4 the positions were drawn with:

>>> opt = starprofile.analyse(mass, x, y, z, annuli=20, bins="log", shape="iterative")
>>> opt.shape, opt.shape_iterations, opt.shape_converged
('iterative', 21, True)
>>> opt.ratios
array([0.71217534, 0.39758996])
>>> opt.line_of_sight_re               # seen along x, y, z
array([0.64227138, 0.80413269, 0.99583133])
>>> ab = opt.profiles["ab"]
>>> ab.re_circular, ab.re_elliptical
(0.995955243748299, 1.166847663460838)
>>> ab.r_inner[:3], ab.r_outer[:3]
(array([0.01398547, 0.01871799, 0.02505193]), array([0.01871799, 0.02505193, 0.03352922]))
>>> ab.radius[:3]                      # geometric means of the edges
array([0.01617961, 0.0216546 , 0.02898227])
>>> ab.count[:3], ab.density[:3], ab.density_err[:3]
(array([10, 21, 21]), array([28878.67304386, 33855.73325674, 18900.26615852]), array([9132.23826219, 7387.92668368, 4124.37620601]))

Inputs are one-dimensional arrays of equal length (float64 or float32; integer
and float16 arrays are converted to float64), read at any stride and never
modified. The analysis runs without the interpreter lock, so other Python
threads go on meanwhile. Results are NumPy arrays that own their data.

Errors: ValueError for bad arguments (arrays of different lengths, not
one-dimensional, empty, not of a real numeric type; option values that are
not allowed or do not go together) and for a catalogue record
that cannot be read; OSError (FileNotFoundError, PermissionError, ...) for a
catalogue that cannot be opened, holds no particle, is not a regular file or
changed while it was read; MemoryError when memory cannot be reserved;
for fit(), RuntimeError when the fit script ends badly.
)doc";

// The signature must stay the first text after the opening parenthesis, with no blank line inside
// it, or CPython no longer recognises it. Two rules deserve numbers. With rmax_quantile=0.9 and M
// = 7 finite radii the rank is ceil(6.3) = 7, so rmax is the largest radius. With a box edge of 10
// and a centre at 1, a position at 9 lies 8 away, more than half an edge, so it is taken to -1;
// one at 5 lies 4 away and keeps its bits.
inline constexpr const char* kAnalyseDoc =
    R"doc(analyse(mass, x=None, y=None, z=None, *, positions=None, k=1.0, p=3.5, annuli=200, frame=False, bins='linear', rmin=None, rmax=None, rmax_quantile=None, shape='single', weight='light', threads=1, box=None, centre=None, sphere=None, ids=None, id=None, drop_nonfinite=False, length_unit=None, light_unit=None, mass_unit=None)
--

Returns an Analysis of the particles whose masses and positions are given,
as the starprofile program analyses them after reading them from a catalogue.

mass, x, y, z: one-dimensional arrays of equal length n >= 1 (anything NumPy
    makes an array of). float64 and float32 are read as they are (float32
    widened exactly), at any stride; integer and float16 arrays are converted
    to float64 first. The arrays are never modified: the analysis works on its
    own copies.
positions: the positions as one (n, 3) array (x, y, z in its columns), in
    place of x, y and z; analyse(mass, positions) takes it in x's place too.
    analyse(catalogue) takes a mapping holding "mass", "x", "y" and "z" (the
    dict read_catalogue returns).
k, p: the luminosities are L = k * m**p.
annuli: the number N of annuli of each profile, at least 1.
frame: also return every particle's coordinates along the principal axes
    (Analysis.frame).

The options below go beyond the program's. At their defaults (the classic
values) the analysis is the program's to the last bit. With any of them
changed the profiles are profile tables (see Profile), and the analysis runs
in units of a power of two near the particles' spread, so that every length
it returns scales exactly with the unit of the positions.

bins: how the annuli lie between rmin and rmax: 'linear' (equal widths; the
    program's, from 0 to the farthest particle), 'log' (equal ratios of the
    edges) or 'equal-number' (the same number of particles in each; equal
    radii are never split between two annuli).
rmin, rmax: the innermost and outermost edges, in the unit of the
    positions, the same for the three planes. None: rmin 0 for 'linear' and
    'equal-number', for 'log' the 10th-smallest elliptical radius of the
    plane (the smallest above 0 when that one is 0); rmax the farthest.
rmax_quantile: q in (0, 1]: rmax is the elliptical radius of rank
    ceil(q * M) (1 = the smallest) among the plane's M finite radii.
    Excludes rmax.
shape: how the principal axes are measured: 'single' (the program's: one
    moment tensor of the light within R50), 'iterative' (the tensor within an
    ellipsoid of the volume of that sphere, its axes re-derived from the
    tensor until b/a and c/a change by less than 1e-4, at most 100 tensors)
    or 'reduced' (as 'iterative', from the sphere, with each weight divided
    by the particle's elliptical radius squared). The chosen shape's axes are
    the frame of the profiles.
weight: what weighs each particle in the centre, R50, the shape, the
    half-light radii and the profiles: 'light' (L, the program's), 'mass'
    (m) or 'number' (1 each).
threads: threads for the per-particle steps (at least 1); every result is
    the same for any number, since sums whose rounding depends on their
    order stay in catalogue order.
drop_nonfinite: leave out the particles whose position, or mass where the
    masses weigh (every weight but 'number'), is NaN or infinite, as
    starprofile-run --drop-nonfinite does; Analysis.particles counts those
    analysed. False: they are analysed as the program analyses them.

The region (none of these changes the kind of profiles):
box: the edge of a periodic box (one number, or three for x, y, z; 0: that
    axis is not periodic). The positions are first taken to their minimum
    image about centre, or about a first centre that the box's edges do not
    cut; a position within half an edge of it keeps its bits, so a compact
    system gets exactly what it gets without a box.
centre: (x, y, z), used instead of the robust centre search.
sphere: only the particles within this distance of the centre (centre, or
    the centre searched on every particle, which the selection is then
    analysed about without a second search). Analysis.particles counts the
    particles analysed.
ids: the ids of the particles to analyse (a halo's members): integers, or
    the path of a file listing them one a line ('#' comments). Needs id.
    Ids listed that no particle has are named in a UserWarning.
id: the particles' ids, one integer a particle (a catalogue mapping's "id"
    when not given).

length_unit, light_unit, mass_unit: the units of the positions, of the
    light L and of the masses (as starprofile-run's --length-unit,
    --light-unit and --mass-unit: "pc", "kpc", "1e10 Msun", "Lsun", ...),
    carried onto the columns of to_table(); they change no number.

bootstrap, seed: B >= 0 resamples of the particles with replacement, each
    run through the whole analysis, for the errors of R50, the half-light
    radii, the axis ratios and directions and the ratios' noise floor
    (Analysis.bootstrap, and the error columns of to_table()); starprofile-run
    --bootstrap B --seed S --no-fit gives the same bits, for any threads.
    Resample b draws from a generator seeded from seed and b alone. analyse
    fits nothing, so the fits' bootstrap errors are not made here.

Runs without the interpreter lock. Raises TypeError for a keyword of the
wrong type or a mix of the forms above, ValueError naming the argument for an
array of the wrong shape, type or length, and for arguments that are not as
above: a name that is none of those listed, annuli < 1, bootstrap < 0, rmin negative
or not finite, rmax not above 0 or not finite, both rmax and rmax_quantile,
rmax_quantile outside (0, 1], rmin not below rmax, rmin 0 for 'log', a box
edge negative or not finite, a centre that is not three finite numbers, a
sphere not above 0, ids without id, an id of another length than the
particles, a sphere or an id list that leaves no particle, no particle left
by drop_nonfinite. MemoryError when working storage cannot be reserved.
)doc";

// A worked kappa: particles of L = 1 and L = 3 give sum L^2 / sum L = 10 / 4 = 2.5, so an annulus
// with expected light 20 has variance 50; with unit weights kappa is 1 and the plain Poisson
// variance returns. The dict is flat, its keys made from the model's name, as in "sersic_re" and
// "sersic_re_err", which lets several models share it. An annulus from 2 to 3 is left out at
// fit_radius=2.5, since it must lie wholly inside. Empty annuli carry information here, which is
// why the profile must have kept its counts.
inline constexpr const char* kFitDoc =
    R"doc(fit(profile, *, model=None, fit_radius=None, plot=None)
--

Fits surface-density models to a profile table (a Profile of an analysis
with any option changed) by maximum likelihood, in process: every annulus in
the range takes part, empty ones included, with the model integrated over
the annulus. The counts are Poisson; for light or mass weighting the light
is a compound Poisson process whose variance kappa * expected follows the
model and kappa = sum L^2 / sum L of the profile's particles. Starting
values and bounds come from the profile itself, in any length unit.

model: None (Sersic and King 1966), or one or several of "sersic" (ie, re,
    n; exact b_n), "king66" (w0, r0, sigma0 and the derived rt, c),
    "king62" (the empirical King 1962 law: k, rc, rt), "plummer" (sigma0,
    a, total) and "eff" (sigma0, a, gamma).
fit_radius: fit only the annuli that lie wholly within this radius (in the
    unit of the positions); None: every annulus.
plot: a path to write a PNG to: the data with error bars (empty annuli as
    upper limits), each model, the residuals; None: no plot.

Returns a dict: "annuli_used", "status" (the worst of the models':
"ok", "poor-fit" (the deviance's chi-square p-value below 1e-3),
"at-bound" (a parameter at its bound) or "not-fitted" (too few annuli with
light, a flat profile, a failed solver)), "reason" ("none" or, for each
model not ok, "<model>: <reason>"), and for each model m: "m_status",
"m_reason", "m_<parameter>" and "m_<parameter>_err" (standard errors from
the inverse Fisher information), "m_deviance", "m_dof", "m_chi2r" (deviance
per degree of freedom), "m_p_value", "m_parameters" (the names) and
"m_correlation" (their correlation matrix).

Raises ValueError for a classic profile (it keeps no counts; rmin=0.0 gives
the classic annuli as a table), an unknown model, or a fit_radius not
finite and above 0.
)doc";

// The choice of reader changes the result's form as well as the accepted formats. A plain
// nine-column text read without options gives int32 ids and the aux columns; the same file read
// with columns= goes to the general reader, which gives int64 ids and no aux columns. Code that
// joins ids must therefore cope with int32, int64 and uint64, and must not assume that "id" is
// present. The first reader makes two passes, a count and then the records, so it needs a regular
// file that stays unchanged between them; a pipe could not be read a second time.
inline constexpr const char* kReadCatalogueDoc =
    R"doc(read_catalogue(path, *, types=None, columns=None)
--

Reads the catalogue at `path` (str, bytes or os.PathLike) and returns its
columns as a dict of NumPy arrays in catalogue order.

With no option given, a file that is not an HDF5 snapshot, compressed text
or a FIFO is read with the program's reader:
the nine-column catalogue, one particle a line, an integer id and eight
reals (mass, an unused value, x, y, z, three more unused values); blanks,
tabs or one comma between values; E or D exponents; as in the program,
trailing blanks of the name are ignored. It returns "id" (int32), "mass",
"x", "y", "z" and the unused columns "aux1" (the third value of a line) and
"aux2", "aux3", "aux4" (the last three), all float64. The file is read twice
(a count, then the records), in chunks on the CPUs the calling thread may
use (os.sched_getaffinity): the same arrays and failures as on one CPU.

Those, and any catalogue when an option is given, are read with the general
reader of starprofile-run: HDF5 snapshots of the Gadget family
(split files read whole, mass tables, 32-bit floats, 64-bit ids) and text,
plain or compressed with gzip, zstd or xz, from a file, a pipe or a FIFO,
with header lines and comments passed over. It returns "id" (int64, only when
the catalogue has ids: an id column, or ParticleIDs in every group read;
uint64 when every group's ParticleIDs are of an unsigned type, so that ids
of 2^63 and above keep their values), "mass", "x", "y", "z" (float64), and
for an HDF5 snapshot "header": a dict of what its header gives of "time",
"redshift", "hubble_param", "box_size" (a tuple x, y, z; 0: no box),
"unit_length_cm", "unit_mass_g", "unit_velocity_cm_per_s" and
"unit_time_s" (floats, in the snapshot's units; a value the header does not
give is not in it). What
the reader notes (a header passed over, an option that does not apply to
the format) comes as a UserWarning.

types: the particle types of an HDF5 snapshot, as a text "2,3" or a list
    of ints (0 to 63, each once); None: the stars (type 4) when there are
    any, else the only type that has particles.
columns: which columns of a text line hold what, counted from 1, as a text
    "mass=2,x=4,y=5,z=6" (id=1 optional) or a dict {"mass": 2, "x": 4, ...};
    None: the nine-column layout (id 1, mass 2, x 4, y 5, z 6).

Both read without the interpreter lock. Raises OSError when the file cannot
be opened (FileNotFoundError, PermissionError, ...), holds no particle line,
is not a regular file (program's reader) or changed while it was read;
ValueError when a record, a dataset or a stream cannot be read (the message
names the file and the record or line, counted from 1 like the program's
"Error reading line <n>") or there are more than 2^31 - 1 records for the
program's reader, and for an option value that is not as above; TypeError
for an option of another type; MemoryError when the arrays cannot be
reserved.
)doc";

// NaN counts as equal to NaN here, unlike in NumPy's own ==, so that an analysis holding NaN still
// equals its pickled copy.
inline constexpr const char* kAnalysisDoc =
    R"doc(The result of analyse(). Every array attribute is a NumPy float64 array that
owns its data and stays valid whatever becomes of the inputs and of this
object. An Analysis pickles to an equal one; == compares every value (arrays
by dtype, shape and values, NaN equal to NaN).)doc";

// Ordinary literals joined by the compiler, so each line needs its own \n. The sphere columns give
// the scale against which a ratio is judged: a finite sample of a sphere does not measure exactly
// 1. With a ratio b/a of 0.95, a sphere value of 0.96 and a spread of 0.02, the system cannot be
// told from a round one. Values can be NaN, so test for it before comparing.
inline constexpr const char* kBootstrapDoc =
    "None without bootstrap=; otherwise a dict: 'resamples' and 'seed', then\n"
    "each bootstrap column of to_table() by its name ('r50_err', 'ratio_ba_err',\n"
    "'ratio_ba_sphere', 'ratio_ba_sphere_spread', 'axis_a_angle_err' in degrees,\n"
    "'ab_re_circular_err', 'x_re_err', ...), a float in the unit of its column,\n"
    "NaN where a resample gave no value. An error is the standard deviation over\n"
    "the resamples; an axis's, the rms angle between the resamples' axis and\n"
    "this one; ratio_*_sphere is the mean ratio of isotropised resamples (what\n"
    "a sphere of these particles gives) and its _spread their deviation.";

// Counted after the selections: 100000 input particles of which 10 are dropped by drop_nonfinite
// give 99990, so this can be less than the length of the input arrays.
inline constexpr const char* kParticlesDoc = "Number of particles analysed.";
// A centre passed to analyse() replaces the search, and then no robust estimate lies behind this
// value. The inner quotes are escaped because this is not a raw literal.
inline constexpr const char* kCentreDoc =
    "The robust weighted centre (x, y, z), shape (3,): the program's\n"
    "\"Robust lum-weighted center\" line.";
// The radius is the distance of a particle, with no interpolation between neighbours. Weights 1,
// 1, 3, 1 in order of distance have half-total 3; the running sums are 1, 2, 5, so R50 is the
// third particle's distance.
inline constexpr const char* kR50Doc =
    "The half-light radius R50 from the centre (the distance at which the weight\n"
    "summed outward first reaches half the total).";
// The comparison includes equality, so the particle that sets R50 is counted, along with others at
// the same distance. This is a count and not a weight: it is half of the particles for equal
// weights (50000 of 100000 in the module's example) but can be far from half when the weights
// differ.
inline constexpr const char* kInsideR50Doc =
    "Number of particles at a distance <= R50 from the centre.";
// The order a >= b >= c keeps both axis ratios at or below 1. The extents of 'single' are measured
// inside a sphere, which cuts the long axis most and so makes a flattened system look rounder: the
// module's example gives b/a = 0.92 this way and 0.71 with 'iterative', for positions drawn with
// 0.7. Scales from different shape methods are therefore not comparable.
inline constexpr const char* kScalesDoc =
    "The chosen shape's weighted rms extents (a, b, c) along its principal axes,\n"
    "a >= b >= c, shape (3,); for shape='single' those of the core (distance\n"
    "<= R50).";
// Both ratios are taken to the longest axis. In the module's example the scales 0.4954, 0.4576 and
// 0.3461 give 0.4576 / 0.4954 = 0.924 and 0.3461 / 0.4954 = 0.698.
inline constexpr const char* kRatiosDoc = "The axis ratios (b/a, c/a), shape (2,).";
// The vectors are rows, so the matrix times a position relative to the centre gives its
// coordinates (a, b, c); using the columns instead would apply the inverse rotation.
inline constexpr const char* kAxesDoc =
    "The chosen shape's principal directions, shape (3, 3): row k is the unit\n"
    "vector (in x, y, z) of axis k, row 0 the longest (a), row 2 the shortest (c).";
// Holds the same spelling that analyse() accepts for shape, so it can be passed back to repeat the
// measurement.
inline constexpr const char* kShapeDoc =
    "The shape method that gave scales and axes: 'single', 'iterative' or 'reduced'.";
// A count of 100 does not by itself mean failure, since the last permitted step may be the one
// that meets the tolerance; shape_converged decides.
inline constexpr const char* kShapeIterationsDoc =
    "The number of moment tensors computed: 1 for 'single', at most 100 otherwise.";
// The tolerance is relative and both ratios must meet it: at b/a = 0.7 the last step must have
// moved it by less than 0.00007. Failure raises no exception here and the last axes are still
// returned, so a caller who relies on them has to test this flag.
inline constexpr const char* kShapeConvergedDoc =
    "True for 'single'; otherwise True when the last step changed b/a and c/a by\n"
    "less than 1e-4 of their values, False after 100 steps or when the ellipsoid\n"
    "degenerated (then scales and axes are the last ones found).";
// These radii use the input axes, whereas the profiles' re_circular uses the principal planes.
// Looking along an axis removes that coordinate: in the module's example the view along x hides
// the longest extent and gives the smallest radius, 0.642, and the view along z hides the shortest
// and gives the largest, 0.996.
inline constexpr const char* kLineOfSightReDoc =
    "The circular projected half-light radii seen along x, y and z, shape (3,):\n"
    "of sqrt(y**2 + z**2), sqrt(x**2 + z**2) and sqrt(x**2 + y**2) of the\n"
    "positions relative to the centre.";
// Made on request because of its size: three float64 arrays take 24 bytes a particle, 2.4 MB for
// 100000 particles.
inline constexpr const char* kFrameDoc =
    "With frame=True, the tuple (a, b, c) of every particle's coordinates along\n"
    "the principal axes after the shift to the centre, shape (n,) each, in input\n"
    "order; otherwise None.";
// A missing plane is a missing key and not a None value, so look planes up with a membership test
// or get() where the input may be degenerate.
inline constexpr const char* kProfilesDoc =
    "dict from plane label (\"ab\", \"ac\", \"bc\") to Profile. A plane without a\n"
    "profile is absent: with the classic options, one without extent (every\n"
    "particle at its centre), for which the program writes no profile file;\n"
    "otherwise one whose annuli have no usable range (no finite radius, rmax\n"
    "not above rmin, rmin not above 0 for 'log').";

// The factor q stretches v until the plane's ellipse becomes a circle. With s_u = 2 and s_v = 1, q
// is 2, and the points (2, 0) and (0, 1) both have radius 2 and share an annulus. Attributes that
// a classic profile lacks raise AttributeError and do not return None, so hasattr() tells the two
// kinds apart.
inline constexpr const char* kProfileDoc =
    R"doc(One principal plane's surface-density profile in elliptical annuli, over the
radius sqrt(u**2 + (v*q)**2) with q = s_u / s_v, innermost annulus first.

With the classic options the profile is the program's: N equal annuli out to
the largest radius, and it holds radius (mid radii) and density only; the
classic profile keeps no edges, counts or errors, so r_inner, r_outer, count,
light, area and density_err are absent (AttributeError; hasattr() is False).
With any option changed it is a profile table: every attribute is there, one
entry per annulus. re_circular and re_elliptical are there in both.)doc";
// The first letter names the axis u along which the elliptical radius is measured, the second the
// axis v that is scaled by q. The label is also the stem of the profile's file name.
inline constexpr const char* kProfileLabelDoc = "The plane: \"ab\", \"ac\" or \"bc\".";
// The mean follows the spacing of the edges. In the module's log example the edges 0.013985 and
// 0.018718 give sqrt(0.013985 * 0.018718) = 0.01618, where their middle would be 0.01635.
inline constexpr const char* kProfileRRepDoc =
    "The representative radius of each annulus, float64 (N,): the middle of its\n"
    "edges, for 'log' annuli their geometric mean (the r_rep column of\n"
    "<plane>_profile.ecsv).";
// Being one array under two names, a value written through either shows in both, and file_text()
// picks it up.
inline constexpr const char* kProfileRadiusDoc = "The same array as r_rep.";
// In the module's log example the first annulus of plane ab holds 10 particles of unit light over
// an area of about 3.463e-4, which gives 28879. The area is 0 when the plane has no extent along
// v; leaving the weight undivided there avoids an infinity or NaN.
inline constexpr const char* kProfileDensityDoc =
    "Surface density of each annulus (its weight over its area; where the area\n"
    "is 0, the weight itself), float64 (N,).";
// Annuli are closed inside and open outside: with edges 1, 2 and 3 a radius of exactly 2 belongs
// to the second annulus, so no particle is counted twice.
inline constexpr const char* kProfileRInnerDoc =
    "Profile tables only: the inner edge of each annulus, float64 (N,). A radius\n"
    "on an inner edge counts in the annulus outside it.";
// Because the last edge is open too, the farthest particle falls outside when rmax is left at its
// default, which is that particle's own radius.
inline constexpr const char* kProfileROuterDoc =
    "Profile tables only: the outer edge of each annulus, float64 (N,); the last\n"
    "is rmax, and a radius at or beyond it counts nowhere.";
// The sum can be below the number of particles analysed: radii under rmin, and those at or beyond
// rmax, are in no annulus.
inline constexpr const char* kProfileCountDoc =
    "Profile tables only: the number of particles in each annulus, int64 (N,).";
// Despite its name this holds whatever weight was chosen. With weight='number' it equals count;
// with light at k = 1 and p = 3.5 a particle of mass 4 adds 4**3.5 = 128.
inline constexpr const char* kProfileLightDoc =
    "Profile tables only: the summed weight (light, mass or number, as analyse's\n"
    "weight) of each annulus, float64 (N,).";
// The edges are measured along u, so s_v / s_u shrinks the circular ring to the ellipse's area. In
// the module's log example (0.018718**2 - 0.013985**2) * 0.7122 * pi is about 3.463e-4.
inline constexpr const char* kProfileAreaDoc =
    "Profile tables only: the area of each elliptical annulus,\n"
    "(r_outer**2 - r_inner**2) * (s_v / s_u) * pi, float64 (N,).";
// For equal weights this reduces to density / sqrt(count): 28878.67 / sqrt(10) = 9132.24 in the
// module's log example. An empty annulus has error 0, which does not mean an exact measurement;
// weighting by 1 / error**2 would divide by zero there.
inline constexpr const char* kProfileDensityErrDoc =
    "Profile tables only: the Poisson error of density, sqrt(sum of weight**2)\n"
    "over the area (where the area is 0, the undivided root), float64 (N,).";
// Uses no axis ratio, so it is the radius of a circle on the projected plane, whatever annuli were
// chosen.
inline constexpr const char* kProfileReCircularDoc =
    "The projected half-light radius of the plane's circular radius\n"
    "sqrt(u**2 + v**2).";
// As s_u >= s_v, q is at least 1 and this is not smaller than re_circular: 1.167 against 0.996 for
// plane ab in the module's example. The two are different measures and must not be mixed when
// comparing systems.
inline constexpr const char* kProfileReEllipticalDoc =
    "The projected half-light radius of the profile's elliptical radius\n"
    "sqrt(u**2 + (v*q)**2), measured along the plane's first axis.";
// The "$self" in the signature marks the bound argument, which Python's help leaves out, and "/"
// makes it positional only. The density's mantissa lies below 1, so 22253.447 is written as
// 0.222534E+05, padded on the left with two blanks to 14 characters. Editing radius or density
// beforehand changes the text.
inline constexpr const char* kProfileFileTextDoc = R"doc(file_text($self, /)
--

The profile in the form in which the program writes <label>_profile.dat,
from the current values of radius and density: one line an annulus, the
radius in 12 characters with 6 decimals, a blank, the density in 14
characters in the 0.ddddddE+ee form. For a classic profile it is the
program's file byte for byte.)doc";

// Passing through the written text keeps the table the same as one read back from the file, units
// and meta entries included where the text has them. A classic profile yields just two columns, so
// code that wants counts must check for them.
inline constexpr const char* kProfileToTableDoc = R"doc(to_table($self, /)
--

The profile as an astropy QTable: for a profile table the columns of
<plane>_profile.ecsv (r_inner, r_outer, r_rep, count, light, area, density,
density_err, with its meta entries), for a classic profile r_rep and density;
from the current arrays, read from the very text the programs write.)doc";

// The catalogue is masked because arrays in memory have no path. Keeping the fit columns, though
// masked, leaves the columns those of results.ecsv, so this row can be stacked with rows of a
// batch.
inline constexpr const char* kAnalysisToTableDoc = R"doc(to_table($self, /)
--

The analysis as an astropy QTable of one row: the columns of the
results.ecsv table that starprofile-run writes for the same particles and
options (catalogue masked, status 'ok', the fit columns masked: analyse makes
no fit), with their descriptions and, where the table gives them, units.)doc";

// The plan comes first because its path, parts and folder are the arguments of the later tasks.
// One catalogue may stand for several of the names given, so the plan can be shorter than names,
// and results must be matched to its entries and not to names. Checking here makes a usage error
// surface before tasks are sent out.
inline constexpr const char* kBatchPlanDoc = R"doc(_batch_plan(arguments, names)
--

analyse_many's first step: (header, catalogues) for starprofile-run's
options `arguments` over the catalogues `names`: the header of results.ecsv
and each catalogue as the program takes them, (path, parts, folder), after
the checks the program makes before any work (ValueError with its usage
line).)doc";

// A catalogue that cannot be analysed still returns normally, with its failure in the row, so one
// bad input does not stop the batch; only a usage error raises. The caller must look at the
// status. When particles are given the path serves as a name and is not read.
inline constexpr const char* kBatchRowDoc =
    R"doc(_batch_row(arguments, path, parts, folder, particles)
--

analyse_many's task: starprofile-run's work on one catalogue of the plan,
read from its path (particles None) or analysed from the mapping
`particles`; its files in `folder` below --output. Returns (status, row,
cells): the row's line of results.ecsv and its cells for _BatchTable.add.)doc";

// The lock is held from construction until finish(), so the table is opened before the tasks run
// and kept by one owner, to which the tasks' cells are brought back.
inline constexpr const char* kBatchTableDoc =
    R"doc(analyse_many's results.ecsv in the --output folder, kept as starprofile-run
keeps it: the folder locked against other runs from the start, the rows of
earlier runs kept unless --overwrite, one row a catalogue when finished.)doc";
// Rows belong in catalogue order, while parallel tasks may end in another order, so a result that
// arrives early has to wait for those before it. Only the third item of the returned tuple goes in
// here, not the whole tuple.
inline constexpr const char* kBatchTableAddDoc = R"doc(add($self, cells)
--

Adds one row: the cells that _batch_row returns.)doc";
// Call it after the last add(). Until then the file may hold more than one row for a catalogue,
// for instance one kept from an earlier run beside the new one, and other runs stay locked out of
// the folder.
inline constexpr const char* kBatchTableFinishDoc = R"doc(finish($self)
--

Leaves one row a catalogue in the file and releases the folder.)doc";

// Having the same form as _batch_row's result, it goes through the same add() call, so a catalogue
// whose worker was lost still gets its row in the table.
inline constexpr const char* kFailedRowDoc = R"doc(_failed_row(name, message)
--

The (status, row, cells) of a catalogue whose task could not run, as
_batch_row gives them: status failed, with `message`.)doc";

// The sum's order is part of the result: double addition is not associative, so a threaded,
// pairwise or compensated sum could differ in the last bits and break the equality with
// snapshot_light_totals.
inline constexpr const char* kLightTotalsDoc =
    R"doc(light_totals(catalogue, *, k=1.0, p=3.5, types=None, columns=None)
--

The light totals of a whole catalogue on this machine, as the analysis takes
them: read as starprofile-run reads it (a split HDF5 snapshot whole, from any
of its files; types and columns as for read_catalogue), L = k * m**p, then
one plain double sum of the lights in catalogue order. Returns a dict:
"particles", "light" (the analysis's own sum of L) and "mass" (the plain sum
of the masses in the same order). snapshot_light_totals gives the same
doubles, bit for bit, with each file of a split snapshot read elsewhere.
Fails as read_catalogue does.)doc";

// The types are settled for the snapshot as a whole and not for the one file: a file without
// stars, judged alone, could fall back to another particle type and add particles that the whole
// read leaves out. The order inside the file is kept for the sake of the sum that follows.
inline constexpr const char* kSnapshotPartDoc = R"doc(_snapshot_part(path, types, k, p)
--

snapshot_light_totals's reading task: the particles that the one file
`path` of a split HDF5 snapshot holds, of the types the whole snapshot's
read chooses, in its order, with their luminosities: a dict of "file",
"mass", "x", "y", "z", "light" (and "id" when every group has ids).)doc";

// Files have to be chained in snapshot order, each call starting from the tuple the previous one
// returned. Separate subtotals would round differently: in doubles (1e16 + 1) + 1 gives 1e16,
// while 1e16 + (1 + 1) gives 1e16 + 2. For example, start (2, 5.0, 3.0) with light [1.5, 0.5] and
// mass [1, 1] becomes (4, 7.0, 5.0).
inline constexpr const char* kContinueLightTotalsDoc =
    R"doc(_continue_light_totals(start, light, mass)
--

snapshot_light_totals's summing task: the tuple (count, light sum, mass sum)
`start` continued over the float64 arrays light and mass in order, each
value added in turn to one double accumulator.)doc";

// Ties are judged on the stored binary value: 0.125 with 2 decimals is an exact tie and gives
// 0.12, while 2.675 is stored slightly below its decimal form and gives 2.67. With width 12 and 6
// decimals, 123456 would need 13 characters and so comes out as asterisks.
inline constexpr const char* kFixedFieldDoc = R"doc(_fixed_field(value, width, decimals)
--

The program's fixed-notation field: exactly `width` characters, `decimals`
decimals, rounded half-to-even from the exact binary value; asterisks when the
value does not fit. For comparisons with the program's printed lines.)doc";

"""Writes a text catalogue as a Gadget-style HDF5 snapshot, for trying the
HDF5 reader: the particles as type 4 (stars), a header with the particle
counts, the time (a star cluster's run in physical time: Redshift 0, so
the time is in the units' time unit, pc / (km/s)) and the units (parsec,
solar masses, km/s).

usage: /usr/bin/python3 examples/make_snapshot.py CATALOGUE SNAPSHOT [TIME]
"""
import sys

import h5py
import numpy as np

PARSEC_CM = 3.0856775814913673e18
MSUN_G = 1.988409870698051e33

catalogue, snapshot = sys.argv[1], sys.argv[2]
time = float(sys.argv[3]) if len(sys.argv) > 3 else 0.5
columns = np.loadtxt(catalogue, ndmin=2)
n = len(columns)
counts = np.array([0, 0, 0, 0, n, 0], dtype=np.uint32)
with h5py.File(snapshot, "w") as f:
    header = f.create_group("Header")
    header.attrs["NumPart_ThisFile"] = counts
    header.attrs["NumPart_Total"] = counts
    header.attrs["NumPart_Total_HighWord"] = np.zeros(6, dtype=np.uint32)
    header.attrs["MassTable"] = np.zeros(6)
    header.attrs["NumFilesPerSnapshot"] = 1
    header.attrs["Time"] = time
    header.attrs["Redshift"] = 0.0
    header.attrs["BoxSize"] = 0.0
    header.attrs["UnitLength_in_cm"] = PARSEC_CM
    header.attrs["UnitMass_in_g"] = MSUN_G
    header.attrs["UnitVelocity_in_cm_per_s"] = 1e5
    stars = f.create_group("PartType4")
    stars["ParticleIDs"] = columns[:, 0].astype(np.uint64)
    stars["Masses"] = columns[:, 1]
    stars["Coordinates"] = columns[:, 3:6]
    stars["Velocities"] = columns[:, 6:9]
print(f"{snapshot}: {n} stars at time {time}")

"""A batch of catalogues on a Dask cluster: here a local one of two worker
processes; on a real cluster, connect the Client to its scheduler instead.

Run from a folder holding the tutorial's catalogues:
    /usr/bin/python3 ../examples/cluster.py
"""
import distributed

import starprofile

if __name__ == "__main__":
    catalogues = ["plummer3000.dat", "king5.dat", "missing.dat"]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, host="127.0.0.1",
                                  dashboard_address=":0", silence_logs=50) as cluster, \
            distributed.Client(cluster) as client:
        table = starprofile.analyse_many(catalogues, client=client, output="cluster",
                                         no_plot=True)
    table["catalogue", "status", "particles", "r50"].pprint(max_width=-1)

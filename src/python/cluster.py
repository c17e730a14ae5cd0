# The part of the starprofile module written in Python: analyse_many, which
# spreads a batch of catalogues over threads or a Dask cluster, and
# snapshot_light_totals, the first stage of one snapshot spread over workers.
# It is compiled into the module and runs in the module's namespace, so
# _batch_plan, _batch_row, _failed_row, _BatchTable, _snapshot_part and
# _continue_light_totals below are the module's own, which run
# starprofile-run's code for each catalogue.

import os as _os

# analyse_many's keywords whose option is not --<name with dashes>.
_SHORT_OPTIONS = {"k": "-k", "p": "-p", "annuli": "-n", "fit_radius": "-r"}
# Options that analyse_many sets itself.
_OWN_OPTIONS = {"output", "quiet", "help", "version"}


def _option_text(value):
    """A keyword's value as the text of a starprofile-run option."""
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, dict):
        return ",".join(f"{key}={_option_text(item)}" for key, item in value.items())
    if isinstance(value, (list, tuple)):
        return ",".join(_option_text(item) for item in value)
    return _os.fsdecode(value) if isinstance(value, (bytes, _os.PathLike)) else str(value)


def _run_arguments(settings):
    """starprofile-run's options for analyse_many's keywords: k, p, annuli and
    fit_radius as -k, -p, -n, -r, any other name as --<name with dashes>;
    True gives the bare flag, False and None nothing, a list or tuple its
    items joined by commas, a dict name=value pairs. --threads 1 unless
    threads is given: the batch's parallelism is its tasks."""
    arguments = []
    for key, value in settings.items():
        if key in _OWN_OPTIONS:
            raise TypeError(f"analyse_many() got an unexpected keyword argument '{key}'")
        option = _SHORT_OPTIONS.get(key, "--" + key.replace("_", "-"))
        if value is None or value is False:
            continue
        if value is True:
            arguments.append(option)
        else:
            arguments += [option, _option_text(value)]
    if "threads" not in settings:
        arguments += ["--threads", "1"]
    return arguments


def _catalogue_forms(catalogues):
    """Each catalogue's name and its arrays (None for a path)."""
    names, arrays = [], []
    for index, catalogue in enumerate(catalogues):
        if isinstance(catalogue, (str, bytes, _os.PathLike)):
            if _os.fsdecode(catalogue) == "-":
                raise ValueError("analyse_many: '-' (standard input) cannot be a catalogue of "
                                 "a batch; give a path")
            names.append(_os.fsdecode(catalogue))
            arrays.append(None)
        elif isinstance(catalogue, tuple) and len(catalogue) == 2:
            names.append(_os.fsdecode(catalogue[0]))
            arrays.append(catalogue[1])
        elif hasattr(catalogue, "keys"):
            names.append(f"memory-{index}")
            arrays.append(catalogue)
        else:
            raise TypeError(
                f"analyse_many: catalogue {index} must be a path, a mapping of arrays (as "
                f"read_catalogue returns) or a (name, mapping) pair; got "
                f"{type(catalogue).__name__}")
    return names, arrays


def _catalogue_row(index, arguments, path, parts, folder, arrays, output):
    """One task: (index, (status, row text, cells)) of catalogue `index` of the plan."""
    if output is not None:
        return index, _batch_row([*arguments, "--output", output], path, parts, folder, arrays)
    import tempfile
    with tempfile.TemporaryDirectory(prefix="starprofile-") as scratch:
        return index, _batch_row([*arguments, "--output", scratch], path, parts, folder, arrays)


def _rows_locally(tasks, workers):
    """Yields each task's (index, (status, row, cells)), the tasks run on threads."""
    from concurrent.futures import ThreadPoolExecutor
    if workers is None:
        workers = len(_os.sched_getaffinity(0))
    with ThreadPoolExecutor(max_workers=max(1, min(workers, len(tasks) or 1))) as pool:
        futures = [pool.submit(_catalogue_row, *task) for task in tasks]
        for task, future in zip(tasks, futures):
            try:
                yield future.result()
            except Exception as error:
                yield task[0], _failed_row(task[2], f"{task[2]}: {error}")


def _rows_on(client, tasks, retries):
    """Yields each task's (index, (status, row, cells)) as the cluster finishes it."""
    import distributed
    from dask.base import tokenize
    # The arrays are in the token too: two batches with the same names share
    # no task unless they share the data.
    token = tokenize([task[1:] for task in tasks])
    futures = client.map(_catalogue_row, *zip(*tasks), retries=retries, pure=True,
                         key=[f"starprofile-row-{token}-{task[0]}" for task in tasks])
    index_of = {future.key: task[0] for future, task in zip(futures, tasks)}
    try:
        for future in distributed.as_completed(futures):
            index = index_of[future.key]
            try:
                yield future.result()
            except Exception as error:
                name = tasks[index][2]
                yield index, _failed_row(name, f"{name}: {type(error).__name__}: {error}")
    except BaseException:
        client.cancel(futures)
        raise


def analyse_many(catalogues, *, client=None, output=None, retries=2, workers=None,
                 **settings):
    """Analyses each catalogue as starprofile-run does, one task a catalogue, and
    returns the results as one astropy QTable: exactly the rows and values
    that starprofile-run writes into results.ecsv for the same catalogues and
    settings, in the order given, failed catalogues included with their
    status and message. As in starprofile-run, the files of one split
    snapshot given together are one catalogue, and name= (--name) names the
    folders.

    catalogues: paths (read where the task runs, so the data never passes
        through the caller), mappings of arrays as read_catalogue returns
        them (named "memory-<index>"), or (name, mapping) pairs.
    client: a dask.distributed Client: each catalogue is one pure task keyed
        by its index, retried on another worker when its worker dies; None:
        the tasks run here on `workers` threads (default: the CPUs this
        process may run on), which the analysis leaves free of the
        interpreter lock.
    output: a folder: each catalogue's files go into its folder there as
        starprofile-run writes them (the folder must be one that every worker
        sees), and results.ecsv there is kept as starprofile-run keeps it:
        locked against other runs while the batch runs, the rows of earlier
        runs kept (overwrite=True starts it afresh), this batch's rows
        replacing theirs for the same catalogues. None: the files are made in temporary folders
        and removed; only the table is returned.
    retries: how often a task that raised is run again (Dask's retries).
    settings: starprofile-run's options by name: k, p, annuli, fit_radius,
        then bins, rmin, rmax, rmax_quantile, shape, weight, fit, no_fit,
        python, types, columns, length_unit, threads, ... (underscores for
        dashes; True for a flag). threads defaults to 1 a task.

    Raises ValueError with starprofile-run's usage line for options it
    refuses (also two catalogues with one folder name), before any task runs.
    A catalogue that cannot be read or analysed fails its row, not the batch.
    """
    from astropy.table import QTable
    catalogues = list(catalogues)
    names, arrays = _catalogue_forms(catalogues)
    arguments = _run_arguments(settings)
    if output is not None:
        output = _os.fsdecode(output)
    header, plan = _batch_plan([*arguments, "--output", output or "."], names)
    table = None
    if output is not None:
        _os.makedirs(output, exist_ok=True)
        table = _BatchTable([*arguments, "--output", output], names)
    try:
        arrays_of = dict(zip(names, arrays))
        tasks = [(index, arguments, path, parts, folder, arrays_of[path], output)
                 for index, (path, parts, folder) in enumerate(plan)]
        rows = {}
        source = (_rows_locally(tasks, workers) if client is None
                  else _rows_on(client, tasks, retries))
        for index, row in source:
            rows[index] = row
        if table is not None:
            for index in range(len(tasks)):
                table.add(rows[index][2])
    finally:
        if table is not None:
            table.finish()
    text = header + "".join(rows[index][1] for index in range(len(tasks)))
    return QTable.read(text, format="ascii.ecsv")


_SPLIT_NUMBER = r"\.(\d+)\.(hdf5|h5)$"


def _in_file_order(files):
    """The files of a split snapshot by their file numbers (name.<n>.hdf5),
    which must be 0, 1, ..., n - 1: the order of the snapshot's particles."""
    import re
    if not files:
        raise ValueError("snapshot_light_totals: no files")
    numbered = []
    for file in files:
        name = _os.fsdecode(file)
        found = re.search(_SPLIT_NUMBER, name)
        if found is None:
            raise ValueError(f"snapshot_light_totals: {name}: the name has no file number "
                             f"(name.<n>.hdf5)")
        numbered.append((int(found.group(1)), name))
    numbered.sort()
    numbers = [number for number, _ in numbered]
    if numbers != list(range(len(numbers))):
        raise ValueError(f"snapshot_light_totals: the file numbers are {numbers}, not 0 to "
                         f"{len(numbers) - 1}: every file of the snapshot is needed")
    return [name for _, name in numbered]


def _read_part(name, types, k, p):
    """One reading task (a module function by name, as pickle needs it)."""
    return _snapshot_part(name, types, k, p)


def _part_totals(start, part):
    """One link of the chain: `start` continued over one part's particles."""
    return _continue_light_totals(start, part["light"], part["mass"])


def snapshot_light_totals(files, *, client=None, k=1.0, p=3.5, types=None):
    """The first stage of the analysis of a snapshot spread over workers: each
    file of a split HDF5 snapshot read by its own task, where it runs (the
    particles stay there), with its luminosities L = k * m**p; then the light
    and mass totals continued file after file in file-number order, one small
    task per file on the worker that holds the file's part, handing on only
    (count, light, mass). The totals are therefore the single machine's to the
    last bit: light_totals(files[0], ...) of the whole snapshot.

    files: every file of the snapshot (name.<n>.hdf5), in any order.
    client: a dask.distributed Client; None: the files are read here in turn.
    types: the particle types, as for read_catalogue.

    Returns a dict: "particles", "light", "mass" (the totals), "files" (the
    files in snapshot order), "counts" (each file's particles) and "parts"
    (with a client, the futures of the parts on the workers, for the stages
    that follow; None otherwise).
    """
    ordered = _in_file_order(files)
    totals = (0, 0.0, 0.0)
    counts = []
    if client is None:
        for name in ordered:
            before = totals[0]
            totals = _part_totals(totals, _snapshot_part(name, types, k, p))
            counts.append(totals[0] - before)
        parts = None
    else:
        parts = client.map(_read_part, ordered, types=types, k=k, p=p, pure=False)
        chain = []
        for part in parts:
            totals = client.submit(_part_totals, totals, part, pure=False)
            chain.append(totals)
        links = client.gather(chain)
        counts = [after[0] - before[0] for before, after in zip([(0, 0.0, 0.0)] + links, links)]
        totals = links[-1]
    return {"particles": totals[0], "light": totals[1], "mass": totals[2], "files": ordered,
            "counts": counts, "parts": parts}

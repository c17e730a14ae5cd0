"""What analyse() takes and what it hands back: dtypes, strides, copies,
ownership, the principal frame."""

import gc

import numpy as np
import pytest

import starprofile


def particles(n=2000, seed=11):
    rng = np.random.default_rng(seed)
    x, y, z = rng.normal(size=(3, n)) * np.array([[1.5], [1.0], [0.3]])
    return rng.uniform(0.5, 3.0, n), x, y, z


def summary(result):
    """Every number of a result, for bit-for-bit comparison."""
    parts = [result.centre, [result.r50, result.inside_r50], result.scales, result.ratios,
             result.axes.ravel()]
    for plane in sorted(result.profiles):
        parts += [result.profiles[plane].radius, result.profiles[plane].density]
    return np.concatenate([np.asarray(p, dtype=np.float64) for p in parts]).tobytes()


def test_any_stride_and_layout_gives_the_same_doubles():
    columns = particles()
    expected = summary(starprofile.analyse(*columns))
    interleaved = np.empty((len(columns[0]), 4))
    for c, values in enumerate(columns):
        interleaved[:, c] = values
    reversed_copies = [np.ascontiguousarray(v[::-1])[::-1] for v in columns]
    spread = [np.repeat(v, 3)[::3] for v in columns]
    for layout in ([interleaved[:, c] for c in range(4)], reversed_copies, spread,
                   [list(v) for v in columns]):
        assert summary(starprofile.analyse(*layout)) == expected


def test_float32_is_widened_exactly_and_integers_converted():
    mass, x, y, z = particles()
    narrow = [v.astype(np.float32) for v in (mass, x, y, z)]
    widened = [v.astype(np.float64) for v in narrow]
    assert summary(starprofile.analyse(*narrow)) == summary(starprofile.analyse(*widened))
    big_endian = [v.astype(">f8") for v in (mass, x, y, z)]
    assert summary(starprofile.analyse(*big_endian)) == summary(starprofile.analyse(mass, x, y, z))
    grid = np.arange(-20, 21)
    assert (summary(starprofile.analyse(np.ones(41, dtype=np.int32), grid, grid[::-1], grid % 7))
            == summary(starprofile.analyse(np.ones(41), grid * 1.0, grid[::-1] * 1.0,
                                           grid % 7 * 1.0)))


def test_the_callers_arrays_are_not_modified():
    columns = particles()
    before = [v.copy() for v in columns]
    starprofile.analyse(*columns, frame=True)
    for now, then in zip(columns, before):
        assert now.tobytes() == then.tobytes()


def test_results_own_their_data_and_outlive_inputs_and_result():
    columns = particles()
    result = starprofile.analyse(*columns, frame=True)
    expected = summary(result)
    arrays = [result.centre, result.scales, result.ratios, result.axes, *result.frame]
    arrays += [a for p in result.profiles.values() for a in (p.radius, p.density)]
    profile = result.profiles["ab"]
    text = profile.file_text()
    for array in arrays:
        assert all(not np.shares_memory(array, column) for column in columns)
    for column in columns:
        column[:] = np.nan
    del columns, result
    gc.collect()
    assert np.all(np.isfinite(np.concatenate([a.ravel() for a in arrays])))
    assert profile.file_text() == text
    again = starprofile.analyse(*particles(), frame=True)
    assert summary(again) == expected


def test_frame_holds_the_centred_coordinates_along_the_axes():
    mass, x, y, z = particles()
    result = starprofile.analyse(mass, x, y, z, frame=True)
    assert starprofile.analyse(mass, x, y, z).frame is None
    a, b, c = result.frame
    dx, dy, dz = x - result.centre[0], y - result.centre[1], z - result.centre[2]
    for k, coordinate in enumerate((a, b, c)):
        e = result.axes[k]
        assert coordinate.tobytes() == (e[0] * dx + e[1] * dy + e[2] * dz).tobytes()
    # Rows are orthonormal directions, the longest axis first.
    assert np.allclose(result.axes @ result.axes.T, np.eye(3))
    assert result.scales[0] >= result.scales[1] >= result.scales[2]
    assert abs(result.axes[0][0]) > 0.9 and abs(result.axes[2][2]) > 0.9


def test_shapes_and_types_of_the_result():
    result = starprofile.analyse(*particles(), annuli=17)
    assert result.particles == 2000
    assert result.centre.shape == (3,) and result.scales.shape == (3,)
    assert result.ratios.shape == (2,) and result.axes.shape == (3, 3)
    assert list(result.ratios) == [result.scales[1] / result.scales[0],
                                   result.scales[2] / result.scales[0]]
    assert isinstance(result.r50, float) and isinstance(result.inside_r50, int)
    assert sorted(result.profiles) == ["ab", "ac", "bc"]
    for plane, profile in result.profiles.items():
        assert profile.label == plane
        assert profile.radius.dtype == profile.density.dtype == np.float64
        assert profile.radius.shape == profile.density.shape == (17,)
        assert len(profile.file_text().splitlines()) == 17


def test_keywords_are_keyword_only_and_taken_as_given():
    columns = particles(300)
    with pytest.raises(TypeError):
        starprofile.analyse(*columns, 1.0)
    # No "0 means the default": p = 0 makes every light k.
    flat = starprofile.analyse(*columns, p=0.0)
    equal_masses = starprofile.analyse(np.ones(300), *columns[1:])
    assert summary(flat) == summary(equal_masses)

"""help(starprofile) documents everything, and its worked example is true."""

import doctest
import inspect

import numpy as np

import starprofile


def test_the_worked_example_in_the_module_help_gives_its_output():
    result = doctest.testmod(starprofile, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert result.attempted >= 10
    assert result.failed == 0


def test_every_public_function_class_and_attribute_has_a_docstring():
    names = [n for n in dir(starprofile) if not n.startswith("__")]
    assert {"analyse", "read_catalogue", "Analysis", "Profile", "_fixed_field"} <= set(names)
    for name in names:
        item = getattr(starprofile, name)
        assert (item.__doc__ or "").strip(), name
        if inspect.isclass(item):
            for attribute, member in vars(item).items():
                if not attribute.startswith("_"):
                    assert (member.__doc__ or "").strip(), f"{name}.{attribute}"


def test_the_documented_signature_is_the_real_one():
    signature = inspect.signature(starprofile.analyse)
    assert str(signature) == ("(mass, x=None, y=None, z=None, *, positions=None, k=1.0, p=3.5, "
                              "annuli=200, frame=False, "
                              "bins='linear', rmin=None, rmax=None, rmax_quantile=None, "
                              "shape='single', weight='light', threads=1, box=None, "
                              "centre=None, sphere=None, ids=None, id=None, drop_nonfinite=False, "
                              "length_unit=None, light_unit=None, mass_unit=None)")
    defaults = {name: p.default for name, p in signature.parameters.items()
                if p.kind is inspect.Parameter.KEYWORD_ONLY and name != "positions"}
    x = [0.5, -1.0, 2.0, 0.25, -0.75]
    plain = starprofile.analyse([1.0, 2.0, 1.0, 3.0, 1.0], x, x[::-1], x[1:] + x[:1])
    spelled = starprofile.analyse([1.0, 2.0, 1.0, 3.0, 1.0], x, x[::-1], x[1:] + x[:1],
                                  **defaults)
    assert repr(plain) == repr(spelled) and plain.frame is spelled.frame is None
    assert ({p: (v.file_text(), v.re_circular, v.re_elliptical) for p, v in plain.profiles.items()}
            == {p: (v.file_text(), v.re_circular, v.re_elliptical)
                for p, v in spelled.profiles.items()})
    assert np.array_equal(plain.line_of_sight_re, spelled.line_of_sight_re)

"""help(starprofile) documents everything, and its worked example is true."""

import doctest
import inspect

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

"""The package as users and their tools see it: stubs, help texts, the documented example."""

from __future__ import annotations

import ast
import inspect
import re
import subprocess
import sys
from pathlib import Path

import pytest

import vlmip
from conftest import ROOT

PACKAGE = Path(vlmip.__file__).parent


def stub_names() -> set:
    tree = ast.parse((PACKAGE / "_vlmip.pyi").read_text())
    names = set()
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names.add(node.name)
            if isinstance(node, ast.ClassDef):
                names.update(f"{node.name}.{m.name}" for m in node.body if isinstance(m, ast.FunctionDef))
    return names


def public_members():
    for name in vlmip.__all__:
        value = getattr(vlmip, name)
        yield name, value
        if inspect.isclass(value) and value.__module__ == "vlmip._vlmip":
            for member, attribute in vars(value).items():
                if not member.startswith("_"):
                    yield f"{name}.{member}", getattr(value, member)


def test_the_package_is_typed_and_every_public_name_has_a_stub():
    assert (PACKAGE / "py.typed").is_file()
    stubs = stub_names()
    missing = [name for name, value in public_members()
               if getattr(value, "__module__", "vlmip._vlmip") == "vlmip._vlmip" and name not in stubs
               and name.split(".")[0] not in ("Frame", "Pick")]
    assert not missing, f"no stubs for {missing}"
    extension = {n for n in dir(vlmip._vlmip) if not n.startswith("__")}
    assert {n for n in stubs if "." not in n} - extension == set(), "stubs of names the extension lacks"


@pytest.mark.parametrize("name", [n for n, _ in public_members()])
def test_help_says_what_each_public_name_takes_returns_and_raises(name):
    value = dict(public_members())[name]
    text = inspect.getdoc(value) or ""
    assert len(text) > 20, f"{name} has no real docstring"
    if callable(value) and not inspect.isclass(value):
        assert "->" in text or "Returns" in text or "returns" in text, f"{name}: what it returns"
        if name not in ("workers", "View.project_angles", "View.screen_point", "Study.values"):
            assert "Raises" in text, f"{name}: what it raises"


def test_help_renders_for_the_package():
    text = subprocess.run([sys.executable, "-c", "import vlmip; help(vlmip)"], capture_output=True, text=True,
                          timeout=120).stdout
    assert "render" in text and "from_array" in text


def readme_example() -> str:
    readme = (ROOT / "docs" / "python.md").read_text()
    section = readme[readme.index("# Using the library from Python"):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


@pytest.mark.skipif(not (ROOT / "docs" / "python.md").is_file(), reason="not run from a checkout")
def test_the_readmes_example_runs_as_written(tmp_path):
    result = subprocess.run([sys.executable, "-c", readme_example()], cwd=tmp_path, capture_output=True, text=True,
                            timeout=600)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "turn.gif").stat().st_size > 0


def test_the_stubs_match_the_extension_and_type_check_the_readmes_example(tmp_path):
    pytest.importorskip("mypy")
    allowlist = tmp_path / "allowlist.txt"
    # pybind11's classes have a metaclass of their own and an __init__ that takes anything.
    allowlist.write_text("".join(f"vlmip._vlmip.{n}\n" for n in ("Study", "View", "Study.__init__", "View.__init__")))
    stubtest = subprocess.run([sys.executable, "-m", "mypy.stubtest", "vlmip._vlmip", "--allowlist", str(allowlist)],
                              capture_output=True, text=True, timeout=600, cwd=tmp_path)
    assert stubtest.returncode == 0, stubtest.stdout + stubtest.stderr

    (tmp_path / "example.py").write_text(readme_example())
    (tmp_path / "wrong.py").write_text("import vlmip\nframe: int = vlmip.open('x').view().render('thirty')\n")
    checked = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "example.py"],
                             capture_output=True, text=True, timeout=600, cwd=tmp_path)
    assert checked.returncode == 0, checked.stdout
    wrong = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "wrong.py"], capture_output=True,
                           text=True, timeout=600, cwd=tmp_path)
    assert wrong.returncode == 1 and "render" in wrong.stdout, "mypy sees the stubs: " + wrong.stdout

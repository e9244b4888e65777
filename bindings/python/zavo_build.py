"""Builds the zavo package's wheel (and its source archive) for pip.

The package is pure Python over ctypes, so its wheel is a ZIP file of
``zavo/`` and its metadata, written here with the standard library alone.
pip therefore needs nothing but itself: ``pip install bindings/python`` works
in a fresh venv without setuptools or wheel and without a network, and
nothing is written into the source folder (pip hands over the folders to
write to).

The metadata comes from the ``[project]`` table of pyproject.toml, read with
tomllib (Python 3.11 and later) or, on older interpreters, with a reader of
the plain subset that file keeps to (strings, arrays and inline tables).
"""

import ast
import base64
import hashlib
import io
import os
import re
import tarfile
import time
import zipfile

_HERE = os.path.dirname(os.path.abspath(__file__))
_PACKAGE = "zavo"
_TAG = "py3-none-any"


def _project():
    path = os.path.join(_HERE, "pyproject.toml")
    try:
        import tomllib
    except ImportError:  # Python before 3.11
        with open(path, encoding="utf-8") as f:
            return _read_project(f.read())
    with open(path, "rb") as f:
        return tomllib.load(f)["project"]


def _depth(text):
    """How many brackets and braces stay open in text, outside strings."""
    depth, quoted, escaped = 0, False, False
    for c in text:
        if quoted:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
        elif c in "[{":
            depth += 1
        elif c in "]}":
            depth -= 1
    return depth


def _read_project(text):
    """The [project] table of a pyproject.toml that uses only basic strings,
    booleans, numbers, arrays and inline tables, one key a line (arrays may
    span lines), with comments on lines of their own."""
    project, table, key, value = {}, None, None, ""
    for line in text.splitlines():
        stripped = line.strip()
        if key is None:
            if not stripped or stripped.startswith("#"):
                continue
            header = re.match(r"^\[([^\]]+)\]$", stripped)
            if header:
                table = header.group(1).strip()
                continue
            pair = re.match(r"^([A-Za-z0-9_-]+)\s*=\s*(.*)$", stripped)
            if not pair:
                raise ValueError("pyproject.toml: cannot read line %r" % line)
            key, value = pair.groups()
        elif not stripped.startswith("#"):
            value += " " + stripped
        if _depth(value) > 0:
            continue
        if table == "project":
            if value in ("true", "false"):
                project[key] = value == "true"
            else:
                # An inline table's keys become a dict's; the rest reads as Python.
                project[key] = ast.literal_eval(re.sub(r'([{,]\s*)([A-Za-z0-9_-]+)\s*=', r'\1"\2":', value))
        key, value = None, ""
    return project


def _metadata(project):
    lines = [
        "Metadata-Version: 2.1",
        "Name: " + project["name"],
        "Version: " + project["version"],
        "Summary: " + project.get("description", ""),
    ]
    authors = ", ".join(a["name"] for a in project.get("authors", []) if "name" in a)
    if authors:
        lines.append("Author: " + authors)
    licence = project.get("license", {}).get("text")
    if licence:
        lines.append("License: " + licence)
    lines += ["Classifier: " + c for c in project.get("classifiers", [])]
    if "requires-python" in project:
        lines.append("Requires-Python: " + project["requires-python"])
    return "\n".join(lines) + "\n"


def _package_files():
    """The package's files relative to this folder; caches and compiled files stay out."""
    files = []
    for folder, dirs, names in os.walk(os.path.join(_HERE, _PACKAGE)):
        dirs[:] = sorted(d for d in dirs if d != "__pycache__")
        for name in sorted(names):
            if not name.endswith((".pyc", ".pyo")):
                path = os.path.join(folder, name)
                files.append(os.path.relpath(path, _HERE).replace(os.sep, "/"))
    return files


def _stamp():
    # Reproducible archives: the same bytes from the same sources, dated
    # SOURCE_DATE_EPOCH when set, else ZIP's first day (1980-01-01).
    return max(int(os.environ.get("SOURCE_DATE_EPOCH", 0)), 315532800)


def _date():
    return time.gmtime(_stamp())[:6]


class _Wheel:
    def __init__(self, path):
        self._zip = zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED)
        self._record = []

    def add(self, name, data, mode=0o644):
        info = zipfile.ZipInfo(name, _date())
        info.external_attr = (0o100000 | mode) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        self._zip.writestr(info, data)
        digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        self._record.append("%s,sha256=%s,%d" % (name, digest, len(data)))

    def close(self, record_name):
        self._record.append(record_name + ",,")
        self.add_unrecorded(record_name, ("\n".join(self._record) + "\n").encode())
        self._zip.close()

    def add_unrecorded(self, name, data):
        info = zipfile.ZipInfo(name, _date())
        info.external_attr = 0o100644 << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        self._zip.writestr(info, data)


def _write_wheel(wheel_directory, contents):
    project = _project()
    base = "%s-%s" % (project["name"], project["version"])
    filename = "%s-%s.whl" % (base, _TAG)
    info = base + ".dist-info"
    wheel = _Wheel(os.path.join(wheel_directory, filename))
    try:
        for name, data in contents():
            wheel.add(name, data)
        wheel.add(info + "/METADATA", _metadata(project).encode())
        wheel.add(
            info + "/WHEEL",
            ("Wheel-Version: 1.0\nGenerator: zavo_build\nRoot-Is-Purelib: true\nTag: %s\n" % _TAG).encode(),
        )
        wheel.close(info + "/RECORD")
    except BaseException:
        wheel._zip.close()
        os.remove(os.path.join(wheel_directory, filename))
        raise
    return filename


def _sources():
    for name in _package_files():
        with open(os.path.join(_HERE, name), "rb") as f:
            yield name, f.read()


# The hooks pip calls (PEP 517 and, for pip install -e, PEP 660).


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _write_wheel(wheel_directory, _sources)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # The venv's site-packages gets a path file naming this folder, so edits
    # here take effect at once.
    return _write_wheel(wheel_directory, lambda: [(_PACKAGE + "-editable.pth", (_HERE + "\n").encode())])


def build_sdist(sdist_directory, config_settings=None):
    project = _project()
    base = "%s-%s" % (project["name"], project["version"])
    filename = base + ".tar.gz"
    members = ["pyproject.toml", os.path.basename(__file__)] + _package_files()
    with tarfile.open(os.path.join(sdist_directory, filename), "w:gz", format=tarfile.PAX_FORMAT) as tar:

        def add(name, data):
            info = tarfile.TarInfo(base + "/" + name)
            info.size = len(data)
            info.mode = 0o644
            info.mtime = _stamp()
            tar.addfile(info, io.BytesIO(data))

        for name in members:
            with open(os.path.join(_HERE, name), "rb") as f:
                add(name, f.read())
        add("PKG-INFO", _metadata(project).encode())
    return filename

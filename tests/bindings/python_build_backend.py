"""The Python package's build backend reads pyproject.toml without tomllib
(interpreters before 3.11) exactly as tomllib does: the real file, and a
table of the forms that file may grow into."""
import os
import sys

try:
    import tomllib
except ImportError:
    print("skipped: this Python (%s) has no tomllib to compare with; 3.11 has" % sys.version.split()[0])
    sys.exit(77)

sys.dont_write_bytecode = True  # nothing lands in the source folder
sys.path.insert(0, sys.argv[1])
import zavo_build  # noqa: E402

with open(os.path.join(sys.argv[1], "pyproject.toml"), "rb") as f:
    real = f.read().decode("utf-8")

cases = {
    "the package's own file": real,
    "brackets, braces and an escaped quote inside strings": (
        '[project]\nname = "z"\ndescription = "keypad [1] {on} \\"COM3\\" = open"\n'
        'urls = {home = "https://example.invalid/a]b"}\n'
    ),
    "an array over lines with a comment line and a trailing comma": (
        '[project]\nclassifiers = [\n    "A :: B",\n    # between\n    "C :: D",\n]\nname = "z"\n'
    ),
    "inline tables in an array, an empty array": (
        '[project]\nauthors = [{name = "The Zavo authors", email = "a@example.invalid"}, {name = "x"}]\n'
        'dynamic = []\n[tool.x]\nflag = true\n'
    ),
    "other tables before and after": (
        '[build-system]\nrequires = []\nbackend-path = ["."]\n\n[project]\nversion = "1.2.0"\n\n'
        '[tool.setuptools]\npackages = ["zavo"]\n'
    ),
}
failures = 0
for name, text in cases.items():
    want = tomllib.loads(text).get("project", {})
    got = zavo_build._read_project(text)
    if got != want:
        failures += 1
        print("FAIL: %s:\n  read   %r\n  toml   %r" % (name, got, want))
    else:
        print("ok: %s" % name)
sys.exit(1 if failures else 0)

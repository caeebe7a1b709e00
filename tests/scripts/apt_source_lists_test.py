#!/usr/bin/env python3
"""scripts/apt-source-lists over a machine of its own (APT_CONFIG names its lists): every
binary-package entry comes back for source packages with its address, suite, components and
options; entries for source packages and other types are left out."""
import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]

SOURCES_LIST = """\
# the main archive
deb [signed-by=/usr/share/keyrings/a.gpg] http://mirror.example/debian stable main contrib
deb-src http://mirror.example/debian stable main
deb [signed-by=/usr/share/keyrings/a.gpg] http://mirror.example/debian stable main contrib # twice
"""
MACHINE_SOURCES = """\
Types: deb
# a snapshot of it
URIs: http://mirror.example/debian-security
Suites: stable-security
Components: main
Signed-By: /usr/share/keyrings/a.gpg

Types: deb-src
URIs: http://other.example/only-sources
Suites: stable
Components: main
"""
OTHER_LIST = "deb http://third.example/repo nodistro main\n"
DISABLED = "deb http://fourth.example/repo nodistro main\n"

EXPECTED_LIST = """\
deb-src [signed-by=/usr/share/keyrings/a.gpg] http://mirror.example/debian stable main contrib
deb-src http://third.example/repo nodistro main
"""
EXPECTED_SOURCES = """\
Types: deb-src
URIs: http://mirror.example/debian-security
Suites: stable-security
Components: main
Signed-By: /usr/share/keyrings/a.gpg
"""


def main():
    failures = []
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        etc = work / "etc"
        (etc / "sources.list.d").mkdir(parents=True)
        (etc / "sources.list").write_text(SOURCES_LIST)
        (etc / "sources.list.d" / "machine.sources").write_text(MACHINE_SOURCES)
        (etc / "sources.list.d" / "other.list").write_text(OTHER_LIST)
        (etc / "sources.list.d" / "other.list.disabled").write_text(DISABLED)
        config = work / "apt.conf"
        config.write_text(f'Dir::Etc "{etc}"; Dir::Etc::SourceList "sources.list";\n'
                          'Dir::Etc::SourceParts "sources.list.d";\n'
                          f'Dir::Etc::Parts "{work / "none"}";\n')
        out = work / "out"
        env = dict(os.environ, APT_CONFIG=str(config))
        run = subprocess.run([ROOT / "scripts" / "apt-source-lists", out], env=env,
                             capture_output=True, text=True)
        if run.returncode != 0:
            failures.append(f"exit {run.returncode}: {run.stderr}")
        else:
            for name, expected in [("sources.list", EXPECTED_LIST),
                                   ("parts/machine.sources", EXPECTED_SOURCES)]:
                got = (out / name).read_text()
                if got != expected:
                    failures.append(f"{name}:\n--- got\n{got}--- expected\n{expected}")

        # A machine with no binary-package entry at all is a fault to name, not an empty list.
        (etc / "sources.list").write_text("# nothing\n")
        for name in ("machine.sources", "other.list"):
            (etc / "sources.list.d" / name).unlink()
        run = subprocess.run([ROOT / "scripts" / "apt-source-lists", work / "empty"], env=env,
                             capture_output=True, text=True)
        if run.returncode != 1 or "no deb entry" not in run.stderr:
            failures.append(f"no entries: exit {run.returncode}, {run.stderr!r}")
    for failure in failures:
        print("apt_source_lists_test:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

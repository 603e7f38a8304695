"""Checks a repaired wheel before it is handed out: scripts/build-wheels.sh runs it with the
Python of its tool environment (auditwheel, pyelftools).

    python check-wheel.py WHEEL

- `auditwheel show` names a manylinux_2_X_x86_64 tag, and the wheel's file name carries it;
- every shared library a binary of the wheel needs is either one the tag's policy takes from
  the system or a file of the wheel found through the binary's run path;
- the libraries the wheel carries are exactly those listed with their licences in
  <dist-info>/licenses/vendored/libraries.txt, and each listed package's licence text is there;
- the metadata has the MIT licence with its text, Requires-Python admitting the wheel's Python,
  a classifier for that Python, and the `cli` extra.

Prints the tag and what the wheel carries; exits 1 with every problem found.
"""

import email.parser
import json
import os
import re
import subprocess
import sys
import tempfile
import zipfile
from importlib import resources

from elftools.common.exceptions import ELFError
from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile
from packaging.specifiers import SpecifierSet

LIBS_FOLDER = "tovralib.libs"
HASHED = re.compile(r"^(?P<stem>.+)-[0-9a-f]{8}(?P<rest>\.so.*)$")
# The dynamic loader comes with the C library of the system; no policy lists it.
LOADER = re.compile(r"^ld-linux(-x86-64)?\.so\.\d+$")


def auditwheel_tag(wheel):
    """The platform tag `auditwheel show` finds the wheel consistent with."""
    result = subprocess.run([sys.executable, "-m", "auditwheel", "show", wheel],
                            capture_output=True, text=True)
    text = " ".join(result.stdout.split())
    found = re.search(r'consistent with the following platform tag: "([^"]+)"', text)
    if result.returncode != 0 or not found:
        raise SystemExit("check-wheel: auditwheel show failed on %s:\n%s%s"
                         % (wheel, result.stdout, result.stderr))
    return found.group(1)


def policy_libraries(tag):
    """The libraries the manylinux policy of ``tag`` takes from the system."""
    text = resources.files("auditwheel.policy").joinpath("manylinux-policy.json").read_text()
    for policy in json.loads(text):
        names = [policy["name"]] + policy.get("aliases", [])
        if any(tag.startswith(name + "_") for name in names):
            return set(policy["lib_whitelist"])
    raise SystemExit("check-wheel: auditwheel has no policy for %s" % tag)


def dynamic_entries(path):
    """(needed libraries, run path folders) of an ELF file, or None for another file."""
    with open(path, "rb") as stream:
        try:
            elf = ELFFile(stream)
        except ELFError:
            return None
        needed, runpath = [], []
        for section in elf.iter_sections():
            if not isinstance(section, DynamicSection):
                continue
            for tag in section.iter_tags():
                if tag.entry.d_tag == "DT_NEEDED":
                    needed.append(tag.needed)
                elif tag.entry.d_tag in ("DT_RUNPATH", "DT_RPATH"):
                    path_text = tag.runpath if tag.entry.d_tag == "DT_RUNPATH" else tag.rpath
                    runpath.extend(path_text.split(":"))
        return needed, runpath


def check_libraries(root, allowed):
    """Problems with what the wheel's binaries need."""
    problems = []
    root = os.path.realpath(root)
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            entries = dynamic_entries(path)
            if entries is None:
                continue
            needed, runpath = entries
            places = [os.path.realpath(re.sub(r"\$(ORIGIN|\{ORIGIN\})", lambda _: folder, entry))
                      for entry in runpath]
            for library in needed:
                if library in allowed or LOADER.match(library):
                    continue
                inside = [place for place in places
                          if place.startswith(root + os.sep)
                          and os.path.isfile(os.path.join(place, library))]
                if not inside:
                    problems.append("%s needs %s, which is neither in the policy nor in the wheel"
                                    % (os.path.relpath(path, root), library))
    return problems


def check_licences(root, dist_info):
    """Problems with the licences of the carried libraries; returns (problems, carried)."""
    problems = []
    libs = os.path.join(root, LIBS_FOLDER)
    carried = {}
    for name in sorted(os.listdir(libs)) if os.path.isdir(libs) else []:
        match = HASHED.match(name)
        carried[match.group("stem") + match.group("rest") if match else name] = name
    licences = os.path.join(root, dist_info, "licenses", "vendored")
    listing = os.path.join(licences, "libraries.txt")
    listed = {}
    if os.path.isfile(listing):
        with open(listing) as stream:
            for line in stream:
                if line.strip():
                    library, package, version = line.split()
                    listed[library] = (package, version)
    elif carried:
        problems.append("no list of the carried libraries' licences (%s)"
                        % os.path.relpath(listing, root))
    for library in sorted(set(carried) - set(listed)):
        problems.append("%s carries %s without its licence" % (LIBS_FOLDER, carried[library]))
    for library in sorted(set(listed) - set(carried)):
        problems.append("the licence of %s is listed, but the wheel does not carry it" % library)
    for package, _ in sorted(set(listed.values())):
        text = os.path.join(licences, package, "copyright")
        if not os.path.isfile(text) or os.path.getsize(text) == 0:
            problems.append("no licence text for the package %s" % package)
    return problems, listed


def check_metadata(root, dist_info, python):
    """Problems with the project's own metadata, for a wheel of ``python`` ("3.11")."""
    problems = []
    with open(os.path.join(root, dist_info, "METADATA"), encoding="utf-8") as stream:
        metadata = email.parser.Parser().parse(stream, headersonly=True)
    if metadata.get("License-Expression") != "MIT":
        problems.append("License-Expression is %r, not MIT" % metadata.get("License-Expression"))
    for name in metadata.get_all("License-File") or ["(none)"]:
        text = os.path.join(root, dist_info, "licenses", name)
        if not os.path.isfile(text) or "MIT License" not in open(text).read():
            problems.append("the licence file %s is missing or not the MIT licence" % name)
    requires = metadata.get("Requires-Python")
    if not requires or python + ".0" not in SpecifierSet(requires):
        problems.append("Requires-Python %r does not admit Python %s" % (requires, python))
    classifier = "Programming Language :: Python :: " + python
    if classifier not in (metadata.get_all("Classifier") or []):
        problems.append("no classifier %r" % classifier)
    if "cli" not in (metadata.get_all("Provides-Extra") or []):
        problems.append("no 'cli' extra")
    return problems


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: check-wheel.py WHEEL")
    wheel = sys.argv[1]
    name = os.path.basename(wheel)
    parts = name[:-len(".whl")].split("-")
    python_tag, platforms = parts[-3], parts[-1].split(".")
    python = "%s.%s" % (python_tag[2], python_tag[3:])
    tag = auditwheel_tag(wheel)
    problems = []
    if not re.fullmatch(r"manylinux_2_\d+_x86_64", tag):
        problems.append("auditwheel gives the tag %s, not a manylinux_2_X_x86_64 one" % tag)
    if tag not in platforms:
        problems.append("the file name's platform tags %s do not include %s" % (platforms, tag))
    with tempfile.TemporaryDirectory() as root:
        with zipfile.ZipFile(wheel) as archive:
            archive.extractall(root)
        (dist_info,) = [entry for entry in os.listdir(root) if entry.endswith(".dist-info")]
        problems += check_libraries(root, policy_libraries(tag))
        licence_problems, listed = check_licences(root, dist_info)
        problems += licence_problems
        problems += check_metadata(root, dist_info, python)
    if problems:
        print("check-wheel: %s:" % name)
        for problem in problems:
            print("  - " + problem)
        sys.exit(1)
    packages = sorted({package for package, _ in listed.values()})
    print("check-wheel: %s: %s, %.1f MB; carries %d libraries with their licences (%s)"
          % (name, tag, os.path.getsize(wheel) / 1e6, len(listed), ", ".join(packages)))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
"""Reads a release's bill of materials and provenance back, against the files
they describe, as someone who only downloads the release would.

Usage: python3 .ci/release-documents-check.py RELEASE NAME COMMIT EPOCH [--partial]
  RELEASE  the directory of a release made by .ci/release.sh
  NAME     quorvane-launcher-VERSION
  COMMIT   the commit it was made of; EPOCH that commit's time
  --partial  the release holds some architectures alone, and must say so

Contract:
- NAME.spdx.json is valid by the SPDX 2.3 schema (.ci/spdx-2.3-schema.json,
  with Debian's python3-jsonschema); no id repeats and every relationship
  relates elements it has; it names NAME.packages by its SHA-256, and each
  package of that list, contained in the root's OPERATING_SYSTEM package,
  with its purl pkg:deb/debian/NAME@VERSION?arch=ARCH, version and the
  .deb's SHA-256; no relationship links anything.
- Each launcher (NAME-ARCH) is one package of it with the file's SHA-256,
  MIT as licence, a comment that no library is linked into it, nothing it
  contains or depends on; the package note in the file (readelf -n) says no
  library is linked, and names the compiler and the kernel headers that the
  bill of materials relates to the launcher as its build tool and its build
  dependency.
- NAME.provenance.json is an in-toto Statement v1 with a SLSA provenance v1
  predicate: its subjects are every file of SHA256SUMS but itself, by the
  same digest; it names the commit, the tarball and the package list by
  their digests, each package of the list by its purl and SHA-256, the
  build command, a builder and a build type, and the commit's time.
- Prints the number of launchers read; on the first fault, one line
  "release-check: FAILED: ..." on stderr (after what differs, if a list
  does) and exit status 1.
"""

import datetime
import hashlib
import json
import os
import re
import subprocess
import sys
import urllib.parse


def fail(why, details=()):
    for line in list(details)[:20]:
        print(line, file=sys.stderr)
    sys.exit(f"release-check: FAILED: {why}")


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def differences(want, have):
    """The lines one set has and the other lacks, as diff marks them."""
    return [f"< {line}" for line in sorted(want - have)] + [f"> {line}" for line in sorted(have - want)]


def package_list(path):
    """NAME ARCH VERSION SHA-256 of each line of a release's package list."""
    with open(path, encoding="utf-8") as f:
        return [line.split() for line in f if line.strip() and not line.startswith("#")]


# Written here again, not taken from .ci/release-records.py: the check is
# the writer's oracle, and a fault shared would pass it.
def purl(name, arch, version):
    return f"pkg:deb/debian/{name}@{urllib.parse.quote(version, safe='')}?arch={arch}"


def check_bill(release, name, partial, listed, list_sum):
    path = os.path.join(release, f"{name}.spdx.json")
    with open(path, encoding="utf-8") as f:
        spdx = json.load(f)
    try:
        import jsonschema  # Debian's python3-jsonschema
    except ImportError:
        fail("python3-jsonschema is missing (sh .ci/packages.sh release)")
    schema_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "spdx-2.3-schema.json")
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    try:
        jsonschema.validate(spdx, schema)
    except jsonschema.ValidationError as error:
        fail(f"{name}.spdx.json is not valid by the SPDX 2.3 schema: {error.message}")

    packages = spdx.get("packages", [])
    ids = [p["SPDXID"] for p in packages] + [f["SPDXID"] for f in spdx.get("files", [])]
    if len(ids) != len(set(ids)):
        fail(f"{name}.spdx.json repeats an id")
    known = set(ids) | {"SPDXRef-DOCUMENT"}
    relationships = spdx.get("relationships", [])
    for r in relationships:
        if r["spdxElementId"] not in known or r["relatedSpdxElement"] not in known:
            fail(f"{name}.spdx.json relates elements it does not have: {json.dumps(r)}")

    if not any(
        f.get("fileName") == f"./{name}.packages"
        and any(c["algorithm"] == "SHA256" and c["checksumValue"] == list_sum for c in f.get("checksums", []))
        for f in spdx.get("files", [])
    ):
        fail(f"{name}.spdx.json does not name {name}.packages by its SHA-256")

    by_id = {p["SPDXID"]: p for p in packages}
    roots = [p["SPDXID"] for p in packages if p.get("primaryPackagePurpose") == "OPERATING_SYSTEM"]
    if len(roots) != 1:
        fail(f"{name}.spdx.json has {len(roots)} OPERATING_SYSTEM packages, not the one root")
    contained = set()
    for r in relationships:
        if r["spdxElementId"] == roots[0] and r["relationshipType"] == "CONTAINS":
            p = by_id.get(r["relatedSpdxElement"])
            if p is None:
                continue
            purls = [e["referenceLocator"] for e in p.get("externalRefs", []) if e.get("referenceType") == "purl"]
            sums = [c["checksumValue"] for c in p.get("checksums", []) if c["algorithm"] == "SHA256"]
            contained.add(f"{p['name']} {' '.join(purls)} {p.get('versionInfo')} {' '.join(sums)}")
    wanted = {f"{n} {purl(n, a, v)} {v} {s}" for n, a, v, s in listed}
    if wanted != contained:
        fail(
            f"{name}.spdx.json does not give each package of {name}.packages, with its purl and SHA-256, as in the root",
            differences(wanted, contained),
        )
    linking = [r for r in relationships if "LINK" in r["relationshipType"]]
    if linking:
        fail(f"{name}.spdx.json says a launcher links something: {json.dumps(linking)}")
    if partial and not spdx.get("comment", "").startswith("Not a complete release: no launcher for "):
        fail(f"{name}.spdx.json does not say the release is not complete")

    checked = 0
    for base in sorted(os.listdir(release)):
        if not base.startswith(f"{name}-") or base.endswith((".debug", ".tar.gz", ".spdx.json", ".packages", ".provenance.json")):
            continue
        file = os.path.join(release, base)
        mine = [p for p in packages if p.get("packageFileName") == base]
        if len(mine) != 1:
            fail(f"{name}.spdx.json has {len(mine)} packages of {base}, not one")
        p = mine[0]
        sums = [c["checksumValue"] for c in p.get("checksums", []) if c["algorithm"] == "SHA256"]
        if (
            sums != [sha256(file)]
            or p.get("licenseConcluded") != "MIT"
            or p.get("licenseDeclared") != "MIT"
            or "no library is linked into it" not in p.get("comment", "")
        ):
            fail(f"{name}.spdx.json gives {base} another SHA-256, another licence than MIT, or does not say no library is linked into it")
        if any(r["spdxElementId"] == p["SPDXID"] and re.search("CONTAINS|DEPENDS_ON", r["relationshipType"]) for r in relationships):
            fail(f"{name}.spdx.json says {base} holds something else")
        notes = subprocess.run(["readelf", "-W", "-n", file], capture_output=True, text=True, check=False).stdout
        found = re.findall(r"Packaging Metadata: (.*)", notes)
        if len(found) != 1:
            fail(f"{base}: readelf finds {len(found)} package notes in it, not one")
        try:
            note = json.loads(found[0])
        except ValueError:
            fail(f"{base}: its package note is no JSON: {found[0]}")
        if note.get("linkedLibraries") != []:
            fail(f"{base}: its package note does not say that no library is linked: {found[0]}")
        for kind, key, pattern in (
            ("BUILD_TOOL_OF", "compiler", r"^(g\+\+|clang)"),
            ("BUILD_DEPENDENCY_OF", "kernelHeaders", r"^linux-libc-dev"),
        ):
            named = [
                f"{by_id[r['spdxElementId']]['name']} {by_id[r['spdxElementId']].get('versionInfo')}"
                for r in relationships
                if r["relatedSpdxElement"] == p["SPDXID"]
                and r["relationshipType"] == kind
                and r["spdxElementId"] in by_id
                and re.search(pattern, by_id[r["spdxElementId"]]["name"])
            ]
            noted = f"{note.get(key + 'Package')} {note.get(key + 'Version')}"
            if named != [noted]:
                fail(f"{base}: the bill of materials names as its {key} {' and '.join(named) or 'nothing'}, its package note {noted}")
        checked += 1
    if checked == 0:
        fail("the release has no launcher")
    return checked


def check_provenance(release, name, commit, epoch, listed, list_sum):
    with open(os.path.join(release, f"{name}.provenance.json"), encoding="utf-8") as f:
        statement = json.load(f)
    with open(os.path.join(release, "SHA256SUMS"), encoding="utf-8") as f:
        sums = {f"{line.split()[1]} {line.split()[0]}" for line in f if line.split()[1] != f"{name}.provenance.json"}
    subjects = {f"{s['name']} {s['digest']['sha256']}" for s in statement.get("subject", [])}
    if sums != subjects:
        fail(f"{name}.provenance.json does not name each file of SHA256SUMS by its digest", differences(sums, subjects))

    when = datetime.datetime.fromtimestamp(int(epoch), datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    predicate = statement.get("predicate", {})
    definition = predicate.get("buildDefinition", {})
    details = predicate.get("runDetails", {})
    resolved = definition.get("resolvedDependencies", [])
    tar_sum = sha256(os.path.join(release, f"{name}.tar.gz"))
    faults = [
        ("its statement type", statement.get("_type") == "https://in-toto.io/Statement/v1"),
        ("its predicate type", statement.get("predicateType") == "https://slsa.dev/provenance/v1"),
        ("its build type", re.match("https://", definition.get("buildType", ""))),
        ("the build command", re.match(r"bash \.ci/release\.sh ", definition.get("externalParameters", {}).get("command", ""))),
        ("its builder", re.match("https://", details.get("builder", {}).get("id", ""))),
        ("the commit's time", details.get("metadata", {}).get("startedOn") == when == details.get("metadata", {}).get("finishedOn")),
        ("the commit", any(d.get("digest", {}).get("gitCommit") == commit for d in resolved)),
        ("the tarball", any(d.get("name") == f"{name}.tar.gz" and d.get("digest", {}).get("sha256") == tar_sum for d in resolved)),
        ("the package list", any(d.get("name") == f"{name}.packages" and d.get("digest", {}).get("sha256") == list_sum for d in resolved)),
    ]
    lacking = [what for what, holds in faults if not holds]
    if lacking:
        fail(f"{name}.provenance.json lacks {', '.join(lacking)}")
    wanted = {f"{n} {purl(n, a, v)} {s}" for n, a, v, s in listed}
    have = {f"{d.get('name')} {d['uri']} {d.get('digest', {}).get('sha256')}" for d in resolved if d.get("uri")}
    if wanted != have:
        fail(f"{name}.provenance.json does not resolve each package of {name}.packages by its purl and SHA-256", differences(wanted, have))


def main(argv):
    args = [a for a in argv if a != "--partial"]
    if len(args) != 4:
        sys.exit("usage: python3 .ci/release-documents-check.py RELEASE NAME COMMIT EPOCH [--partial]")
    release, name, commit, epoch = args
    list_path = os.path.join(release, f"{name}.packages")
    listed = package_list(list_path)
    if any(len(fields) != 4 for fields in listed):
        fail(f"{name}.packages has a line that is not NAME ARCH VERSION SHA-256")
    list_sum = sha256(list_path)
    checked = check_bill(release, name, "--partial" in argv, listed, list_sum)
    check_provenance(release, name, commit, epoch, listed, list_sum)
    print(checked)


if __name__ == "__main__":
    main(sys.argv[1:])

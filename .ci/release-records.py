#!/usr/bin/env python3
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
"""What .ci/release.sh reads and writes as data, so that no JSON is put
together by hand and every list is parsed one way.

Usage: python3 .ci/release-records.py SUB ARGS..., SUB one of these (each
fails with one line on stderr; the release's scripts call them):
  tarball FILE [TREE]   prints NAME EPOCH of a git archive
        tarball: one top directory NAME/, every member of the commit's time;
        with TREE, each of its files must be in TREE with the same bytes
  packages ROOT SUITES...   prints ROOT's package list:
        every installed package, NAME ARCH VERSION and its .deb's SHA-256
        (from the root's apt lists; one it cannot find fails)
  check-list FILE       FILE is a package list; prints the
        apt-get install arguments that install exactly its versions
  available ROOT FILE   fails, naming each package of FILE
        the apt lists of ROOT do not offer with that version and SHA-256
  same-list FILE ROOT-LIST   fails, naming what differs
  documents ...         writes the bill of materials and the
        provenance (see documents() for the arguments)
  architectures TABLE [--left-out]   prints, from tools/architectures.txt,
        "ARCH COMPILER EMULATOR CLASS ORDER MACHINE [FLAG]" of each
        architecture released: those of QUORVANE_RELEASE_ARCHS, in its
        order, or every row; with --left-out, the rows' names it leaves out
        (one line); fails on a name that is no row, one given twice, or none
"""

import argparse
import glob
import hashlib
import json
import os
import re
import sys
import tarfile
import time
import urllib.parse

TOOL = "release"
# Where the project publishes nothing yet: the build type names our own
# release procedure, versioned with the layout of these files.
BUILD_TYPE = "https://quorvane.example.org/release/v1"
BUILDER = "https://quorvane.example.org/release/builder/debian-root"


def fail(message):
    print(f"{TOOL}: {message}", file=sys.stderr)
    sys.exit(1)


def file_digest(path, algorithm):
    digest = hashlib.new(algorithm)
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def sha256(path):
    return file_digest(path, "sha256")


def sha1(path):
    return file_digest(path, "sha1")


def tarball(args):
    try:
        archive = tarfile.open(args[0], "r:gz")
        members = archive.getmembers()
    except (OSError, tarfile.TarError, EOFError) as error:
        fail(f"{args[0]} is no gzip tarball: {error}")
    tops = {m.name.split("/", 1)[0] for m in members}
    if len(tops) != 1:
        fail(f"{args[0]} has not one top directory but {len(tops)}")
    top = tops.pop()
    times = {int(m.mtime) for m in members}
    if len(times) != 1:
        fail(f"{args[0]} is no git archive: its members have {len(times)} different times")
    if len(args) > 1:
        tree = args[1]
        differ = []
        for m in members:
            if m.name == top or not (m.isfile() or m.issym()):
                continue
            rel = m.name[len(top) + 1 :]
            path = os.path.join(tree, rel)
            if m.issym():
                if not os.path.islink(path) or os.readlink(path) != m.linkname:
                    differ.append(rel)
                continue
            if os.path.islink(path) or not os.path.isfile(path):
                differ.append(rel)
                continue
            with open(path, "rb") as f:
                if f.read() != archive.extractfile(m).read():
                    differ.append(rel)
        if differ:
            fail(f"{tree} is not the tree of {os.path.basename(args[0])}, it differs in: {' '.join(differ)}")
    print(top, times.pop())


def stanzas(path):
    """deb822 stanzas of a file, as dicts; continuation lines dropped."""
    with open(path, encoding="utf-8", errors="replace") as f:
        fields = {}
        for line in f:
            line = line.rstrip("\n")
            if not line:
                if fields:
                    yield fields
                fields = {}
            elif line[0] in " \t":
                continue
            elif ":" in line:
                key, value = line.split(":", 1)
                fields[key] = value.strip()
        if fields:
            yield fields


def offered(root):
    """(name, arch, version) -> [(sha256, suite, Filename)] of the apt lists."""
    index = {}
    lists = sorted(glob.glob(os.path.join(root, "var/lib/apt/lists/*_Packages")))
    if not lists:
        fail(f"{root} has no apt lists (*_Packages) to find the packages' .deb in")
    for path in lists:
        m = re.search(r"_dists_([^_]+)_", os.path.basename(path))
        suite = m.group(1) if m else ""
        for s in stanzas(path):
            if "SHA256" not in s:
                continue
            key = (s.get("Package"), s.get("Architecture"), s.get("Version"))
            index.setdefault(key, []).append((s["SHA256"], suite, s.get("Filename", "")))
    return index


def installed(root):
    rows = []
    for s in stanzas(os.path.join(root, "var/lib/dpkg/status")):
        state = s.get("Status", "")
        if state.endswith(" installed"):
            rows.append((s["Package"], s["Architecture"], s["Version"]))
        elif not state.endswith((" not-installed", " config-files")):
            fail(f"{s.get('Package')} is in the state '{state}' in the root: no package list of a half-made root")
    return sorted(rows)


def header(suites):
    return [
        f"# The Debian root the release was built in ({' '.join(suites)}): every package installed,",
        "# as NAME ARCHITECTURE VERSION and the SHA-256 of its .deb (bash .ci/release.sh --from-packages FILE)",
    ]


def packages(args):
    root, suites = args[0], args[1:]
    index = offered(root)
    lines, missing = header(suites), []
    for name, arch, version in installed(root):
        sums = {sha for sha, _, _ in index.get((name, arch, version), [])}
        if len(sums) != 1:
            missing.append(f"{name} {arch} {version}" + (" (several .deb)" if sums else ""))
            continue
        lines.append(f"{name} {arch} {version} {sums.pop()}")
    if missing:
        fail(f"no .deb SHA-256 in the root's apt lists for: {', '.join(missing)}")
    print("\n".join(lines))


def read_list(path):
    rows = []
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read().splitlines()
    except (OSError, UnicodeDecodeError) as error:
        fail(f"cannot read the package list {path}: {error}")
    for number, line in enumerate(text, 1):
        if not line or line.startswith("#"):
            continue
        fields = line.split(" ")
        if len(fields) != 4 or not re.fullmatch(r"[0-9a-f]{64}", fields[3]) or not re.fullmatch(r"[a-z0-9][a-z0-9+.-]+", fields[0]):
            fail(f"{path}:{number} is no line NAME ARCH VERSION SHA-256: {line}")
        rows.append(tuple(fields))
    if not rows:
        fail(f"{path} names no package")
    if len({r[:2] for r in rows}) != len(rows):
        fail(f"{path} names a package twice")
    return rows


def check_list(args):
    for name, arch, version, _ in read_list(args[0]):
        # apt names an "all" package, and one of the root's own machine,
        # without its architecture.
        print(f"{name}={version}" if arch in ("all", "amd64") else f"{name}:{arch}={version}")


def available(args):
    index = offered(args[0])
    missing = []
    for name, arch, version, sha in read_list(args[1]):
        sums = {s for s, _, _ in index.get((name, arch, version), [])}
        if sha not in sums:
            why = "another .deb" if sums else "not offered"
            missing.append(f"{name} {arch} {version} ({why})")
    if missing:
        fail(
            f"cannot get {len(missing)} package(s) of {os.path.basename(args[1])} from the mirror "
            f"(it serves current versions; an archive snapshot serves old ones): {', '.join(missing)}"
        )


def same_list(args):
    want = {r[:2]: r for r in read_list(args[0])}
    have = {r[:2]: r for r in read_list(args[1])}
    differ = []
    for key in sorted(set(want) | set(have)):
        a, b = want.get(key), have.get(key)
        if a != b:
            differ.append(f"{key[0]} {key[1]}: {a[2] if a else 'absent'} recorded, {b[2] if b else 'absent'} in the root")
    if differ:
        fail(f"the root is not the one {os.path.basename(args[0])} records: {'; '.join(differ)}")


def purl(name, version, arch):
    return f"pkg:deb/debian/{name}@{urllib.parse.quote(version, safe='')}?arch={arch}"


def spdx_id(text):
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", text)


def documents(argv):
    p = argparse.ArgumentParser(prog="release-records.py documents")
    p.add_argument("--dir", required=True, help="the release's files")
    p.add_argument("--name", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--commit", required=True)
    p.add_argument("--epoch", type=int, required=True)
    p.add_argument("--root", required=True, help="the root the release was built in")
    p.add_argument("--info", required=True, help="the directory of ARCH.info, as the build wrote them")
    p.add_argument("--suites", required=True)
    p.add_argument("--archs", required=True)
    p.add_argument("--left-out", default="")
    a = p.parse_args(argv)
    archs = a.archs.split()
    suites = a.suites.split()
    name = a.name
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(a.epoch))
    path = lambda f: os.path.join(a.dir, f)  # noqa: E731
    tarball_name = f"{name}.tar.gz"
    list_name = f"{name}.packages"
    tarball_sha = sha256(path(tarball_name))
    rows = read_list(path(list_name))
    index = offered(a.root)

    # The licences of the source: those its LICENSES/ holds, which reuse
    # lint holds every file to.
    with tarfile.open(path(tarball_name), "r:gz") as archive:
        licences = sorted(
            os.path.basename(m.name)[: -len(".txt")]
            for m in archive.getmembers()
            if re.fullmatch(rf"{re.escape(name)}/LICENSES/[^/]+\.txt", m.name)
        )
    if not licences:
        fail(f"{tarball_name} has no LICENSES/*.txt")
    source_licence = " AND ".join(licences)

    authors = "Organization: The quorvane launcher authors"
    packages, files, relations = [], [], []

    def relate(a_id, kind, b_id):
        relations.append({"spdxElementId": a_id, "relationshipType": kind, "relatedSpdxElement": b_id})

    source_id = "SPDXRef-Package-source"
    packages.append(
        {
            "SPDXID": source_id,
            "name": "quorvane-launcher",
            "versionInfo": a.version,
            "packageFileName": tarball_name,
            "supplier": authors,
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "checksums": [{"algorithm": "SHA256", "checksumValue": tarball_sha}],
            "licenseConcluded": source_licence,
            "licenseDeclared": source_licence,
            "copyrightText": "The quorvane launcher authors",
            "primaryPackagePurpose": "SOURCE",
            "sourceInfo": f"git commit {a.commit}",
        }
    )
    relate("SPDXRef-DOCUMENT", "DESCRIBES", source_id)

    root_id = spdx_id(f"root-debian-{suites[0]}-amd64")
    debian = {}
    for arch in archs:
        with open(os.path.join(a.info, f"{arch}.info"), encoding="utf-8") as f:
            for line in f:
                kind, *rest = line.split()
                if kind == "os":
                    debian[arch] = rest[1]
    packages.append(
        {
            "SPDXID": root_id,
            "name": f"Debian {suites[0]} root",
            "versionInfo": sorted(set(debian.values()))[0] if debian else suites[0],
            "supplier": "Organization: Debian",
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "licenseConcluded": "NOASSERTION",
            "licenseDeclared": "NOASSERTION",
            "copyrightText": "NOASSERTION",
            "primaryPackagePurpose": "OPERATING_SYSTEM",
            "comment": f"the root every launcher was built in, from {', '.join(suites)}; {list_name} lists each of its packages",
        }
    )
    list_id = "SPDXRef-File-packages"
    files.append(
        {
            "SPDXID": list_id,
            "fileName": f"./{list_name}",
            "checksums": [
                {"algorithm": "SHA1", "checksumValue": sha1(path(list_name))},
                {"algorithm": "SHA256", "checksumValue": sha256(path(list_name))},
            ],
            "licenseConcluded": "NOASSERTION",
            "copyrightText": "NOASSERTION",
            "fileTypes": ["TEXT"],
            "comment": "the package list of the build root: NAME ARCHITECTURE VERSION and the SHA-256 of its .deb",
        }
    )
    relate(list_id, "DEPENDENCY_MANIFEST_OF", root_id)
    deb_ids = {}
    for pname, parch, pversion, psha in rows:
        pid = spdx_id(f"deb-{pname}-{parch}-{pversion}")
        deb_ids[(pname, parch)] = (pid, pversion)
        # Where the .deb lies in Debian's archive: its path in the pool of the
        # suite that offered it, which every mirror of that archive has. No
        # host is named, the mirror being the builder's own; the purl names
        # the package wherever it is fetched from.
        pool = ""
        offers = sorted(index.get((pname, parch, pversion), []), key=lambda o: (o[1].endswith("-security"), o[1]))
        for sha, suite, filename in offers:
            if sha == psha and filename:
                pool = f"{suite}: {filename}"
                break
        packages.append(
            {
                "SPDXID": pid,
                "name": pname,
                "versionInfo": pversion,
                "supplier": "Organization: Debian",
                "downloadLocation": "NOASSERTION",
                "filesAnalyzed": False,
                "checksums": [{"algorithm": "SHA256", "checksumValue": psha}],
                "licenseConcluded": "NOASSERTION",
                "licenseDeclared": "NOASSERTION",
                "copyrightText": "NOASSERTION",
                "externalRefs": [
                    {"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl", "referenceLocator": purl(pname, pversion, parch)}
                ],
                **({"comment": f"in the archive's pool ({pool})"} if pool else {}),
            }
        )
        relate(root_id, "CONTAINS", pid)

    for arch in archs:
        file = f"{name}-{arch}"
        lid = spdx_id(f"Package-{file}")
        did = spdx_id(f"Package-{file}.debug")
        own = "the project's own code alone (MIT): no library is linked into it (no C library, no compiler run-time)"
        for pid, fname, purpose, what in (
            (lid, file, "APPLICATION", f"launcher for {arch}, built in Debian {debian.get(arch, '?')}; {own}"),
            (did, f"{file}.debug", "FILE", f"the debugging information of {file}, found by its build-id"),
        ):
            packages.append(
                {
                    "SPDXID": pid,
                    "name": fname,
                    "versionInfo": a.version,
                    "packageFileName": fname,
                    "supplier": authors,
                    "downloadLocation": "NOASSERTION",
                    "filesAnalyzed": False,
                    "checksums": [{"algorithm": "SHA256", "checksumValue": sha256(path(fname))}],
                    "licenseConcluded": "MIT",
                    "licenseDeclared": "MIT",
                    "copyrightText": "The quorvane launcher authors",
                    "primaryPackagePurpose": purpose,
                    "comment": what,
                }
            )
            relate("SPDXRef-DOCUMENT", "DESCRIBES", pid)
            relate(pid, "GENERATED_FROM", source_id)
        relate(root_id, "BUILD_TOOL_OF", lid)
        relate(list_id, "DEPENDENCY_MANIFEST_OF", lid)
        with open(os.path.join(a.info, f"{arch}.info"), encoding="utf-8") as f:
            for line in f:
                kind, *rest = line.split()
                if kind not in ("compiler", "tool", "headers"):
                    continue
                pname, parch, pversion = rest
                if deb_ids.get((pname, parch), (None, None))[1] != pversion:
                    fail(f"{arch}: {pname} {parch} {pversion}, which built it, is not in {list_name}")
                # The kernel's UAPI headers: the numbers of its calls and
                # flags, compiled in; no code of theirs is linked.
                relate(deb_ids[(pname, parch)][0], "BUILD_DEPENDENCY_OF" if kind == "headers" else "BUILD_TOOL_OF", lid)

    spdx = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": name,
        "documentNamespace": f"https://spdx.org/spdxdocs/{name}-{tarball_sha}",
        "creationInfo": {"created": created, "creators": ["Tool: quorvane-launcher .ci/release.sh", authors]},
        "packages": packages,
        "files": files,
        "relationships": relations,
    }
    if a.left_out:
        spdx["comment"] = f"Not a complete release: no launcher for {a.left_out}"
    spdx_name = f"{name}.spdx.json"
    write(path(spdx_name), spdx)

    # The provenance: what was made, of what, how; its times are the
    # commit's, so that every run gives the same bytes.
    subjects = [tarball_name]
    for arch in archs:
        subjects += [f"{name}-{arch}", f"{name}-{arch}.debug"]
    subjects += [list_name, spdx_name]
    dependencies = [
        {"name": "quorvane-launcher", "digest": {"gitCommit": a.commit}},
        {"name": tarball_name, "digest": {"sha256": tarball_sha}},
        {"name": list_name, "digest": {"sha256": sha256(path(list_name))}},
    ]
    dependencies += [{"uri": purl(n, v, r), "name": n, "digest": {"sha256": s}} for n, r, v, s in rows]
    statement = {
        "_type": "https://in-toto.io/Statement/v1",
        "subject": [{"name": f, "digest": {"sha256": sha256(path(f))}} for f in subjects],
        "predicateType": "https://slsa.dev/provenance/v1",
        "predicate": {
            "buildDefinition": {
                "buildType": BUILD_TYPE,
                "externalParameters": {
                    "command": "bash .ci/release.sh OUT",
                    "source": tarball_name,
                    "architectures": archs,
                    "suites": suites,
                },
                "internalParameters": {"SOURCE_DATE_EPOCH": str(a.epoch)},
                "resolvedDependencies": dependencies,
            },
            "runDetails": {
                "builder": {"id": BUILDER},
                "metadata": {"startedOn": created, "finishedOn": created},
            },
        },
    }
    write(path(f"{name}.provenance.json"), statement)


def architectures(args):
    table, left_out = args[0], args[1:] == ["--left-out"]
    rows = {}
    with open(table, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if fields and not fields[0].startswith("#"):
                rows[fields[0]] = fields
    names = list(rows)
    chosen = names
    given = os.environ.get("QUORVANE_RELEASE_ARCHS")
    if given is not None:
        chosen = given.split()
        if not chosen:
            fail(f"QUORVANE_RELEASE_ARCHS is set but names no architecture (unset it for all: {' '.join(names)})")
        for i, arch in enumerate(chosen):
            if arch not in rows:
                fail(f"QUORVANE_RELEASE_ARCHS: no architecture {arch} ({' '.join(names)})")
            if arch in chosen[:i]:
                fail(f"QUORVANE_RELEASE_ARCHS names {arch} twice")
    if left_out:
        print(" ".join(a for a in names if a not in chosen))
        return
    for arch in chosen:
        # ARCH TRIPLET QEMU CLASS ORDER MACHINE FLOAT PAGE: the build host's
        # own (no emulator) has Debian's native compiler.
        _, triplet, qemu, elf_class, order, machine, flag = rows[arch][:7]
        compiler = "g++" if qemu == "-" else f"g++-{triplet}"
        print(" ".join([arch, compiler, qemu, elf_class, order, machine] + ([] if flag == "-" else [flag])))


def write(path, document):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(document, f, indent=1, sort_keys=True, ensure_ascii=False)
        f.write("\n")


def main():
    if len(sys.argv) < 2:
        fail("usage: python3 .ci/release-records.py tarball|packages|check-list|available|same-list|documents|architectures ...")
    command, args = sys.argv[1], sys.argv[2:]
    need = {"tarball": 1, "packages": 2, "check-list": 1, "available": 2, "same-list": 2, "architectures": 1}
    if command == "documents":
        documents(args)
    elif command in need and len(args) >= need[command]:
        {
            "tarball": tarball,
            "packages": packages,
            "check-list": check_list,
            "available": available,
            "same-list": same_list,
            "architectures": architectures,
        }[command](args)
    else:
        fail(f"release-records: bad arguments: {' '.join(sys.argv[1:])}")


if __name__ == "__main__":
    main()

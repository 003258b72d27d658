#!/usr/bin/env bash
# SPDX-FileCopyrightText: The quorvane launcher authors
# SPDX-License-Identifier: MIT
# Proves the release: what .ci/release.sh refuses, in one line and before it
# makes anything; a stop (SIGINT, repeated, to its process group as a
# terminal sends it) while it makes its root and while it builds, that
# leaves nothing behind and says so; and a release from a clone of HEAD and
# its rebuild from that release's own tarball, unpacked elsewhere, in a root
# made from that release's package list, at another time, with another
# umask, locale and time zone, which must give the same files; the rebuild
# signs with a key made for the run and thrown away, and both signatures
# are verified. The bill of materials is validated against the SPDX 2.3
# schema and read back: its checksums, the package list it names, a purl
# for each Debian package, and for each launcher no library linked and the
# compiler and kernel headers its note names. The provenance names every
# published file by its digest, the commit, the tarball and each package.
#
# Usage (as root, on a Debian host): bash .ci/release-check.sh
#
# Contract:
# - Every architecture is released: one that cannot be built fails the
#   check, as it fails the release. QUORVANE_RELEASE_ARCHS, which limits a
#   try to some, is refused in CI (QUORVANE_CI) and otherwise said in the
#   last line: that is no complete release.
# - Names each file that differs between the runs, or that one lacks.
# - Exit status: 0 when all holds, 1 otherwise; the last line says which.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD

say() { echo "release-check: $*"; }
die() {
  say "FAILED: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || die "needs root (.ci/release.sh makes a Debian root)"
for tool in git gpg cmp sha256sum jq readelf python3 setsid ps; do
  command -v "$tool" >/dev/null || die "$tool is missing"
done
# The schema is checked by Debian's python3-jsonschema.
python=
for candidate in /usr/bin/python3 python3; do
  if "$candidate" -c 'import jsonschema' 2>/dev/null; then
    python=$candidate
    break
  fi
done
[ -n "$python" ] || die "python3-jsonschema is missing (sh .ci/packages.sh release)"
[ -z "$(git status --porcelain=v1 --untracked-files=no)" ] ||
  say "note: the tree has changes that are not committed; the release is made of HEAD alone"

partial=
if [ -n "${QUORVANE_RELEASE_ARCHS+set}" ]; then
  case ${QUORVANE_CI:-} in
    '' | false | 0) partial=$QUORVANE_RELEASE_ARCHS ;;
    *) die "QUORVANE_RELEASE_ARCHS ($QUORVANE_RELEASE_ARCHS) is set: CI releases every architecture" ;;
  esac
  say "only $partial (QUORVANE_RELEASE_ARCHS): no complete release"
fi

work=$(mktemp -d /var/tmp/quorvane-release-check.XXXXXX)
pid=
# shellcheck disable=SC2317 # run by the trap
cleanup() {
  local status=$?
  trap '' INT TERM
  [ -z "$pid" ] || kill -s TERM -- "-$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  [ ! -d "$work/gnupg" ] || GNUPGHOME=$work/gnupg gpgconf --kill all 2>/dev/null || true
  for root in "$work/root" "$work/root-bad" "$work/root-two"; do
    [ ! -d "$root/root" ] || bash tools/root.sh --remove "$root" || true
  done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
# A run started here is a job of its own (its own process group, SIGINT not
# ignored), as a command started at a terminal is.
set -m

start=$SECONDS
first=$work/one/clone
git clone -q --no-hardlinks "$tree" "$first"
# What a refused run makes: mktemp and mkdir, as the release calls them,
# note each call (other releases may run on this host at the same time, so
# /var/tmp itself tells nothing).
mkdir "$work/shim"
for tool in mktemp mkdir; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexec %s "$@"\n' "$tool" "$work/made" "$(command -v "$tool")" >"$work/shim/$tool"
  chmod 755 "$work/shim/$tool"
done

# What the release refuses, before it makes anything: one line, status 1,
# no OUT and no directory of its own. Each case: what, the line it must
# print, then the command.
refused() {
  local what=$1 expect=$2 status=0
  shift 2
  rm -f "$work/made"
  PATH=$work/shim:$PATH "$@" >"$work/refused.log" 2>&1 || status=$?
  [ "$status" -eq 1 ] || die "$what: .ci/release.sh ended with status $status, not 1: $(tail -n 1 "$work/refused.log")"
  { [ "$(wc -l <"$work/refused.log")" -eq 1 ] && grep -q -F -e "$expect" "$work/refused.log"; } || {
    cat "$work/refused.log" >&2
    die "$what: .ci/release.sh did not say \"$expect\" in one line"
  }
  [ ! -e "$work/out" ] || die "$what: a refused release made its OUT"
  [ ! -e "$work/made" ] || die "$what: a refused release made something: $(tr '\n' ';' <"$work/made")"
}
mkdir "$work/full"
echo keep >"$work/full/old"
refused "an OUT that is not empty" "is not an empty directory" bash "$first/.ci/release.sh" "$work/full"
if [ "$(ls -A "$work/full")" != old ] || [ "$(cat "$work/full/old")" != keep ]; then
  die "a refused OUT was written to"
fi
echo changed >>"$first/README.md"
touch "$first/new-file"
refused "a changed tree" "README.md new-file" bash "$first/.ci/release.sh" "$work/out"
git -C "$first" checkout -q README.md
rm "$first/new-file"
# A PATH with every tool the release needs but gzip.
mkdir "$work/bin"
for tool in bash git tar sha256sum unshare setsid mount awk sed sort date mktemp dirname cut tr id ls cat grep mmdebstrap dpkg python3 ps; do
  ln -s "$(command -v "$tool")" "$work/bin/$tool"
done
refused "a missing tool" "release: gzip is missing" env PATH="$work/bin" bash "$first/.ci/release.sh" "$work/out"
for case in "|names no architecture" " |names no architecture" "amd64 sparc64|no architecture sparc64" "arm64 amd64 arm64|names arm64 twice"; do
  refused "QUORVANE_RELEASE_ARCHS=\"${case%%|*}\"" "${case#*|}" env QUORVANE_RELEASE_ARCHS="${case%%|*}" bash "$first/.ci/release.sh" "$work/out"
done
refused "an unknown signing key" "gpg has no secret key no-such-key@invalid" \
  env GNUPGHOME="$work/empty-gnupg" QUORVANE_RELEASE_GPG_KEY=no-such-key@invalid bash "$first/.ci/release.sh" "$work/out"
printf 'apt amd64 3.0.4\n' >"$work/short.packages"
refused "a package list that is no list" "short.packages:1 is no line NAME ARCH VERSION SHA-256" \
  bash "$first/.ci/release.sh" --from-packages "$work/short.packages" "$work/out"
refused "a tarball that is none" "is no gzip tarball" bash "$first/.ci/release.sh" --tarball "$work/short.packages" "$work/out"
rm -rf "$work/empty-gnupg"
say "refusals hold"

# Stopped: SIGINT to its process group, as Ctrl-C at a terminal sends it,
# then again and again during the clean-up.
stop() {
  local what=$1 log=$2 wait_for=$3 after=$4 status=0 path state
  shift 4
  # SIGINT as a terminal's foreground job has it: not ignored, though this
  # check may have been started where it is (a background job of CI).
  "$python" -c 'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execvp(sys.argv[1], sys.argv[1:])' \
    "$@" >"$log" 2>&1 &
  pid=$!
  for _ in $(seq 1200); do
    ! grep -q -e "$wait_for" "$log" || break
    sleep 0.1
  done
  grep -q -e "$wait_for" "$log" || die "$what: the release never came to \"$wait_for\": $(tail -n 3 "$log")"
  sleep "$after"
  kill -s INT -- "-$pid"
  for _ in $(seq 50); do
    ! grep -q "stopped by SIGINT: removing" "$log" || break
    sleep 0.1
  done
  grep -q "stopped by SIGINT: removing" "$log" || die "$what: no line says what a stopped release removes: $(tail -n 3 "$log")"
  # Again and again while it cleans up, as an impatient user would.
  for _ in $(seq 600); do
    state=$(ps -o stat= -p "$pid") || break
    case $state in Z*) break ;; esac
    kill -s INT -- "-$pid" 2>/dev/null || true
    sleep 0.2
  done
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 130 ] || die "$what: a stopped release ended with status $status, not 130: $(tail -n 1 "$log")"
  [ "$(tail -n 1 "$log")" = "release: stopped by SIGINT: the run was stopped; nothing it made is left" ] || {
    cat "$log" >&2
    die "$what: the last line of a stopped release does not say it was stopped and left nothing"
  }
  ! grep -q "^release: quorvane-launcher-.* in " "$log" || die "$what: the release ended before it was stopped: the stop was not tried"
  [ ! -e "$work/out" ] || die "$what: a stopped release left its OUT: $(ls -A "$work/out")"
  # What it said it removes, and its own directory among them.
  grep -q "stopped by SIGINT: removing what this run made: .*/var/tmp/quorvane-release\." "$log" ||
    die "$what: a stopped release does not name its directory among what it removes: $(grep -m 1 "stopped by SIGINT: removing" "$log")"
  # shellcheck disable=SC2013 # the paths, blank-separated
  for path in $(sed -n 's/^release: stopped by SIGINT: removing what this run made: //p' "$log"); do
    [ ! -e "$path" ] || die "$what: a stopped release left $path"
  done
  ! grep -q " /var/tmp/quorvane-release\." /proc/self/mountinfo || die "$what: a stopped release left a mount: $(grep -m 1 " /var/tmp/quorvane-release\." /proc/self/mountinfo)"
}
# Far enough into the root that its removal takes a while.
stop "a stop while the root is made" "$work/stop-root.log" "making the trixie root" 12 bash "$first/.ci/release.sh" "$work/out"
say "a release stopped twice while it made its root removed it and said so ($((SECONDS - start))s)"

say "making the root"
bash "$first/.ci/release.sh" --root "$work/root" || die "the root could not be made"
say "root made ($((SECONDS - start))s)"
stop "a stop during the builds" "$work/stop-build.log" "building from the tarball" 1 \
  env QUORVANE_RELEASE_ROOT="$work/root" bash "$first/.ci/release.sh" "$work/out"
left=$(find "$work/root/root/var/tmp" -mindepth 1 -maxdepth 1 -name 'release.*' 2>/dev/null || true)
[ -z "$left" ] || die "a stopped release left its build in the root: $left"
say "a release stopped during its builds left nothing in the shared root"

run() {
  local where=$1 out=$2 log=$3 started=$SECONDS
  shift 3
  (cd "$where" && exec "$@" bash .ci/release.sh "$out") >"$log" 2>&1 &
  pid=$!
  wait "$pid" || {
    pid=
    cat "$log" >&2
    die "the release in $where failed"
  }
  pid=
  say "released in $where ($((SECONDS - started))s)"
}
run "$first" "$work/out-one" "$work/one.log" env -u QUORVANE_RELEASE_GPG_KEY QUORVANE_RELEASE_ROOT="$work/root" LC_ALL=C.UTF-8 TZ=UTC
grep -q "^release: no signature" "$work/one.log" || die "an unsigned release does not say so"
# What each launcher was built with, as the release found it.
grep "^release: [a-z0-9]*: built and checked: " "$work/one.log" || true
bash tools/root.sh --remove "$work/root"
release=$work/out-one
name=$(basename "$release"/quorvane-launcher-*.tar.gz .tar.gz)

# The rebuild: from the published tarball alone, unpacked where no git
# checkout is, in a root of the recorded package versions.
second=$work/a/second/much/longer/place
mkdir -p "$second"
cp "$release/$name.tar.gz" "$release/$name.packages" "$second/"
(cd "$second" && umask 077 && tar -xzf "$name.tar.gz")
# The list with one version no mirror has.
awk '/^#/ { next } !done { $3 = "0~no.such.version"; done = 1 } { print }' "$release/$name.packages" >"$work/old.packages"
bad=$(sed -n '1s/^\([^ ]*\) \([^ ]*\) \([^ ]*\) .*/\1 \2 \3/p' "$work/old.packages")
status=0
bash "$second/$name/.ci/release.sh" --root "$work/root-bad" --from-packages "$work/old.packages" >"$work/bad.log" 2>&1 || status=$?
{ [ "$status" -eq 1 ] && grep -q -F "cannot get 1 package(s) of old.packages from the mirror" "$work/bad.log" &&
  [ "$(grep -c -F "$bad (not offered)" "$work/bad.log")" -eq 1 ] && [ ! -e "$work/root-bad" ]; } || {
  cat "$work/bad.log" >&2
  die "a root from a list with a version the mirror lacks did not fail naming it ($bad)"
}
say "a recorded version the mirror does not serve is named: $(tail -n 1 "$work/bad.log")"
bash "$second/$name/.ci/release.sh" --root "$work/root-two" --from-packages "$second/$name.packages" ||
  die "the root of the recorded package versions could not be made"

export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
gpg --batch --quiet --passphrase '' --quick-gen-key "quorvane release check <release-check@invalid>" default default never 2>"$work/gpg.log" || {
  cat "$work/gpg.log" >&2
  die "gpg could not make a key for the run"
}
key=$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" { print $10; exit }')
# Another umask than the first release's, too.
umask_was=$(umask)
umask 077
run "$second/$name" "$work/out-two" "$work/two.log" \
  env QUORVANE_RELEASE_ROOT="$work/root-two" LC_ALL=POSIX LANG=C TZ=IST-5:30 QUORVANE_RELEASE_GPG_KEY="$key"
umask "$umask_was"
grep -q "^release: remaking the release of $(git -C "$first" rev-parse HEAD) from $second/$name.tar.gz" "$work/two.log" ||
  die "the rebuild does not say it remakes the release of HEAD from the tarball beside it"

(cd "$release" && sha256sum --quiet -c SHA256SUMS) || die "sha256sum -c fails in the first release"
for file in SHA256SUMS "$name.provenance.json"; do
  gpg --batch --verify "$work/out-two/$file.asc" "$work/out-two/$file" 2>"$work/verify.log" || {
    cat "$work/verify.log" >&2
    die "gpg --verify of the signed release's $file.asc fails"
  }
done
differ=""
for file in "$work"/out-one/* "$work"/out-two/*; do
  base=${file##*/}
  case $base in *.asc) continue ;; esac
  case " $differ " in *" $base "*) continue ;; esac
  cmp -s "$work/out-one/$base" "$work/out-two/$base" || differ="$differ $base"
done
[ -z "$differ" ] || die "the release and its rebuild from its tarball differ in:$differ"
{ [ -z "$(cd "$release" && ls -- *.asc 2>/dev/null)" ] && [ -e "$work/out-two/SHA256SUMS.asc" ]; } ||
  die "only the release given a key has signatures"

# The bill of materials: valid SPDX 2.3 by its schema, every relationship
# between elements it has, the package list it names with its digest, a
# purl and the .deb's digest for each package of that list, each launcher's
# checksum and licence, no library linked into any, and for each the
# compiler and the kernel headers its note names.
spdx=$release/$name.spdx.json
"$python" -c 'import json, jsonschema, sys; jsonschema.validate(json.load(open(sys.argv[2])), json.load(open(sys.argv[1])))' \
  .ci/spdx-2.3-schema.json "$spdx" 2>"$work/schema.log" || {
  tail -n 20 "$work/schema.log" >&2
  die "$name.spdx.json is not valid by the SPDX 2.3 schema: $(grep -m 1 -E '^[A-Za-z.]*(Error|Exception)' "$work/schema.log" || tail -n 1 "$work/schema.log")"
}
jq -e '
  ([.packages[].SPDXID, .files[].SPDXID] | length == (unique | length))
  and ([.packages[].SPDXID, .files[].SPDXID, "SPDXRef-DOCUMENT"] as $ids
    | all(.relationships[]; (.spdxElementId as $e | $ids | index($e)) and (.relatedSpdxElement as $r | $ids | index($r))))
' "$spdx" >/dev/null || die "$name.spdx.json repeats an id or relates elements it does not have"
list_sum=$(sha256sum "$release/$name.packages" | cut -d ' ' -f 1)
jq -e --arg f "./$name.packages" --arg s "$list_sum" \
  '.files[] | select(.fileName == $f) | .checksums[] | select(.algorithm == "SHA256" and .checksumValue == $s)' "$spdx" >/dev/null ||
  die "$name.spdx.json does not name $name.packages by its SHA-256"
# Each package of the list: a purl pkg:deb/debian/NAME@VERSION?arch=ARCH
# and its .deb's SHA-256, contained in the root.
jq -r '(.packages[] | select(.primaryPackagePurpose == "OPERATING_SYSTEM") | .SPDXID) as $root
  | [.relationships[] | select(.spdxElementId == $root and .relationshipType == "CONTAINS") | .relatedSpdxElement] as $in
  | .packages[] | select(.SPDXID as $p | $in | index($p))
  | "\(.name) \(.externalRefs[] | select(.referenceType == "purl") | .referenceLocator) \(.versionInfo) \(.checksums[0].checksumValue)"' "$spdx" |
  sort >"$work/spdx.packages"
sed '/^#/d' "$release/$name.packages" | "$python" -c '
import sys, urllib.parse
for line in sys.stdin:
    n, a, v, s = line.split()
    print(f"{n} pkg:deb/debian/{n}@{urllib.parse.quote(v, safe=str())}?arch={a} {v} {s}")' | sort >"$work/list.packages"
diff "$work/list.packages" "$work/spdx.packages" >"$work/packages.diff" || {
  head -n 20 "$work/packages.diff" >&2
  die "$name.spdx.json does not give each package of $name.packages, with its purl and SHA-256, as in the root"
}
! jq -e '.relationships[] | select(.relationshipType | test("LINK"))' "$spdx" >/dev/null ||
  die "$name.spdx.json says a launcher links something: $(jq -c '[.relationships[] | select(.relationshipType | test("LINK"))]' "$spdx")"
# A release of some architectures alone says so.
if [ -n "$partial" ]; then
  jq -e '.comment | startswith("Not a complete release: no launcher for ")' "$spdx" >/dev/null ||
    die "$name.spdx.json does not say the release is not complete"
fi
checked=0
for file in "$release/$name"-*; do
  case $file in *.debug | *.tar.gz | *.spdx.json | *.packages | *.provenance.json) continue ;; esac
  base=${file##*/}
  jq -e --arg f "$base" --arg s "$(sha256sum "$file" | cut -d ' ' -f 1)" '.packages[] | select(.packageFileName == $f)
    | (.checksums[] | select(.algorithm == "SHA256") | .checksumValue == $s)
      and .licenseConcluded == "MIT" and .licenseDeclared == "MIT" and (.comment | test("no library is linked into it"))' "$spdx" >/dev/null ||
    die "$name.spdx.json gives $base another SHA-256, another licence than MIT, or does not say no library is linked into it"
  ! jq -e --arg f "$base" '(.packages[] | select(.packageFileName == $f) | .SPDXID) as $id
    | .relationships[] | select(.spdxElementId == $id and (.relationshipType | test("CONTAINS|DEPENDS_ON")))' "$spdx" >/dev/null ||
    die "$name.spdx.json says $base holds something else"
  note=$(readelf -W -n "$file" | sed -n 's/.*Packaging Metadata: //p')
  printf '%s' "$note" | jq -e '.linkedLibraries == []' >/dev/null || die "$base: its package note does not say that no library is linked: $note"
  # PACKAGE VERSION of each kind of package the bill of materials relates to
  # the launcher, and as its note names them.
  related() {
    jq -r --arg f "$base" --arg type "$1" --arg name "$2" '(.packages[] | select(.packageFileName == $f) | .SPDXID) as $id
      | [.relationships[] | select(.relatedSpdxElement == $id and .relationshipType == $type) | .spdxElementId] as $from
      | .packages[] | select(.SPDXID as $p | $from | index($p)) | select(.name | test($name)) | "\(.name) \(.versionInfo)"' "$spdx"
  }
  for kind in "BUILD_TOOL_OF compiler ^(g\\+\\+|clang)" "BUILD_DEPENDENCY_OF kernelHeaders ^linux-libc-dev"; do
    read -r type key pattern <<<"$kind"
    named=$(related "$type" "$pattern")
    noted=$(printf '%s' "$note" | jq -r --arg k "$key" '"\(.[$k + "Package"]) \(.[$k + "Version"])"')
    if [ -z "$named" ] || [ "$named" != "$noted" ]; then
      die "$base: the bill of materials names as its $key ${named:-nothing}, its package note $noted"
    fi
  done
  checked=$((checked + 1))
done
[ "$checked" -gt 0 ] || die "the release has no launcher"

# The provenance: an in-toto Statement v1 with a SLSA provenance v1
# predicate; its subjects are every file SHA256SUMS covers but itself, by
# the same digest; it names the commit, the tarball, the package list and
# each package of it, and the commit's time.
provenance=$release/$name.provenance.json
awk '$2 != "'"$name"'.provenance.json" { print $2, $1 }' "$release/SHA256SUMS" | sort >"$work/sums"
jq -r '.subject[] | "\(.name) \(.digest.sha256)"' "$provenance" | sort >"$work/subjects"
diff "$work/sums" "$work/subjects" >&2 || die "$name.provenance.json does not name each file of SHA256SUMS by its digest"
epoch=$(git -C "$first" log -1 --format=%ct HEAD)
when=$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)
jq -e --arg commit "$(git -C "$first" rev-parse HEAD)" --arg tar "$name.tar.gz" --arg tarsum "$(sha256sum "$release/$name.tar.gz" | cut -d ' ' -f 1)" \
  --arg list "$name.packages" --arg listsum "$list_sum" --arg when "$when" '
  ._type == "https://in-toto.io/Statement/v1" and .predicateType == "https://slsa.dev/provenance/v1"
  and (.predicate.buildDefinition.buildType | test("^https://"))
  and (.predicate.buildDefinition.externalParameters.command | test("^bash \\.ci/release.sh "))
  and (.predicate.runDetails.builder.id | test("^https://"))
  and .predicate.runDetails.metadata.startedOn == $when and .predicate.runDetails.metadata.finishedOn == $when
  and (.predicate.buildDefinition.resolvedDependencies as $d
    | any($d[]; .digest.gitCommit == $commit)
    and any($d[]; .name == $tar and .digest.sha256 == $tarsum)
    and any($d[]; .name == $list and .digest.sha256 == $listsum))
' "$provenance" >/dev/null || die "$name.provenance.json lacks the statement type, the commit, the tarball, the package list, the build command or the commit's time"
jq -r '.predicate.buildDefinition.resolvedDependencies[] | select(.uri) | "\(.name) \(.uri) \(.digest.sha256)"' "$provenance" | sort >"$work/resolved"
cut -d ' ' -f 1,2,4 "$work/list.packages" | sort | diff - "$work/resolved" >"$work/resolved.diff" || {
  head -n 20 "$work/resolved.diff" >&2
  die "$name.provenance.json does not resolve each package of $name.packages by its purl and SHA-256"
}
files=$(wc -l <"$release/SHA256SUMS")
packages=$(grep -c -v '^#' "$release/$name.packages")
said="passed: a release and its rebuild from its own tarball alone, in a root of its recorded packages,"
said="$said are identical ($files files in SHA256SUMS, $packages packages in its list), the signatures verify,"
said="$said the bill of materials is valid SPDX 2.3, the provenance names every file, $checked launchers"
said="$said link nothing and the bill of materials names what built them"
say "$said${partial:+; no complete release: only $partial (QUORVANE_RELEASE_ARCHS)} ($((SECONDS - start))s)"

#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_maven.sh VERSION: the Maven repository that scripts/dist.sh wrote to
# build/dist/maven/ and its zip, after dist.sh has run. Prints `ok: CHECK` or
# `FAIL: CHECK` for each check and exits 1 if any failed.
#   - its files (tests/package/check_maven_repo.py, and broken copies);
#   - the same bytes from another run and from a checkout at another path;
#   - no POM at all while a field of scripts/maven/project.ini is empty;
#   - no signature without MIVO_SIGNING_KEY, said in one line (by the other
#     run, which is unsigned); with a throwaway key, one per file, each
#     verified by gpg, and a changed byte fails;
#   - Maven 3 resolves com.kavro:mivoquorvane-diag (an AAR) from the
#     repository, checksumPolicy fail, plugins from Debian's /usr/share/maven-repo,
#     to both AARs, and fetches the three classifier zips by coordinate; a
#     copy with a wrong .sha1 (the AAR's, or a classifier zip's) is refused
#     for the checksum;
#   - Gradle 4.4 (--offline) resolves the same from the unzipped zip, the
#     library alone through `implementation`, and the classifier zips
#     (classifier: ..., ext: 'zip'), all in one Gradle run.
# No Android Gradle plugin is packaged for Debian, so Gradle here is plain
# Gradle: it resolves the coordinates and fetches the AARs, and nothing reads
# them as AGP would. Maven and Gradle run in a network namespace of their own
# with only a loopback, where it can be made, so nothing can reach the network.
set -uo pipefail
# shellcheck source=../../scripts/stage_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/stage_lib.sh"
cd "$MIVO_ROOT" || exit 1

version=${1:?usage: check_maven.sh VERSION}
# Maven's and Gradle's VMs as the other tools' (scripts/lib.sh).
export MAVEN_OPTS="${MAVEN_OPTS:+$MAVEN_OPTS }$MIVO_TOOL_VM_OPTIONS"
export GRADLE_OPTS="${GRADLE_OPTS:+$GRADLE_OPTS }$MIVO_TOOL_VM_OPTIONS"
dist=$MIVO_BUILD/dist
repo=$dist/maven
zip=$dist/mivoquorvane-$version-maven.zip
jdk=$MIVO_JAVA_HOME_x86_64


work=$(mktemp -d)
# The throwaway key's agent goes with its GNUPGHOME.
trap 'GNUPGHOME=$work/gnupg gpgconf --kill gpg-agent 2>/dev/null; rm -rf "$work"' EXIT
# The reruns below are unsigned, whatever key the caller named; the signed
# one names its own.
unset MIVO_SIGNING_KEY
with_key() {
  local MIVO_SIGNING_KEY=$1
  export MIVO_SIGNING_KEY
  shift
  "$@"
}

# build_repo ROOT OUT [repo.py args...] runs the repository's builder on the
# AARs of build/dist, as dist.sh does, with OUT/repo and OUT/repo.zip.
build_repo() {
  local root=$1 out=$2
  shift 2
  python3 "$root/scripts/maven/repo.py" --root "$root" --dist "$dist" --version "$version" \
    --jdk "$jdk" --staging "$out/staging" --out "$out/repo" --zip "$out/repo.zip" "$@"
}

# build_repo_logged ROOT OUT LOG [repo.py args...] is build_repo with what it
# says on stderr kept in LOG.
build_repo_logged() {
  local root=$1 out=$2 log=$3
  shift 3
  build_repo "$root" "$out" "$@" 2>"$log" >/dev/null
}

# same_tree A B: the same files, the same bytes, signatures aside (each
# carries the time it was made).
same_tree() { diff -r -x '*.asc' "$1" "$2" >/dev/null; }

# ---- Its files ----------------------------------------------------------------
if [ ! -d "$repo" ] || [ ! -f "$zip" ]; then
  fail "dist.sh wrote $repo and $(basename "$zip")"
  exit 1
fi
count_lines python3 tests/package/check_maven_repo.py . "$repo" "$dist" "$version"
count_lines python3 tests/package/check_maven_repo.py . "$repo" "$dist" "$version" --mutants
zip_holds_repo() {
  mkdir -p "$work/unzipped" && python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
    "$zip" "$work/unzipped" && same_tree "$repo" "$work/unzipped"
}
check "$(basename "$zip") holds the repository" zip_holds_repo

# ---- The same bytes, from another run and another path ---------------------------
# The other checkout holds what the repository is made of, under a longer path.
other=$work/elsewhere/a-checkout-at-another-path
mkdir -p "$other/scripts"
cp -r scripts/maven scripts/zip_tree.py "$other/scripts/"
cp -r include java "$other/"
mkdir -p "$other/tools/tarq-diag"
cp -r tools/tarq-diag/java "$other/tools/tarq-diag/"
# The other run is also the unsigned one: its messages are kept for the
# check on signatures below.
check "another run writes the repository" build_repo_logged "$MIVO_ROOT" "$work/again" "$work/again.log"
check "another checkout writes the repository" build_repo "$other" "$work/other"
check "another run: the same bytes" same_tree "$repo" "$work/again/repo"
check "another path: the same bytes" same_tree "$repo" "$work/other/repo"
check "another path: the same zip" cmp "$work/again/repo.zip" "$work/other/repo.zip"
if [ -z "$(find "$repo" -name '*.asc')" ]; then
  check "another run: the same zip" cmp "$zip" "$work/again/repo.zip"
fi

# ---- No POM from an empty field ------------------------------------------------------
# Each case empties (or drops) one field of a copy of project.ini; the builder
# must stop, name the field, and leave no repository behind.
empty_field_refused() {
  local section=$1 key=$2 how=$3 ini=$work/fields.ini out=$work/empty log
  python3 - "$section" "$key" "$how" scripts/maven/project.ini "$ini" <<'PY'
import sys
section, key, how, src, dst = sys.argv[1:]
lines, inside = [], False
for line in open(src, encoding="utf-8"):
    if line.startswith("["):
        inside = line.strip() == f"[{section}]"
    if inside and line.split("=")[0].strip() == key:
        line = "" if how == "missing" else f"{key} =  \n"
    lines.append(line)
open(dst, "w", encoding="utf-8").writelines(lines)
PY
  rm -rf "$out"
  log=$(build_repo "$MIVO_ROOT" "$out" --fields "$ini" 2>&1) && return 1
  grep -qF "[$section] $key" <<<"$log" && [ ! -e "$out/repo" ]
}
while read -r section key how; do
  check "no POM while [$section] $key is $how" empty_field_refused "$section" "$key" "$how"
done <<'CASES'
project url empty
project license_name empty
developer name empty
developer id missing
scm connection empty
scm developer_connection missing
mivoquorvane-diag description empty
CASES

# ---- Signatures -----------------------------------------------------------------------
# Without a key: none, and one line that says so (the other run above, which
# had no key).
unsigned_said_once() {
  [ -d "$work/again/repo" ] || return 1
  [ "$(grep -c 'not signed' "$work/again.log")" -eq 1 ] &&
    grep -q 'not signed: set MIVO_SIGNING_KEY to a GnuPG key' "$work/again.log" &&
    [ -z "$(find "$work/again/repo" -name '*.asc')" ]
}
check "without MIVO_SIGNING_KEY: no signature, said in one line that names what to set" unsigned_said_once

# With a throwaway key in a GNUPGHOME of its own, gone with $work.
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
signer="mivoquorvane test signer <signer@test.invalid>"
check "a throwaway signing key" gpg --batch --passphrase '' --quick-gen-key "$signer" ed25519 sign 1d
signed=$work/signed/repo
check "with MIVO_SIGNING_KEY: the repository is written" \
  with_key "$signer" build_repo "$MIVO_ROOT" "$work/signed"
check "signed: every file but the checksums has its .asc (check_maven_repo layout)" \
  python3 tests/package/check_maven_repo.py . "$signed" "$dist" "$version"
all_verify() {
  local asc n=0
  while IFS= read -r asc; do
    head -1 "$asc" | grep -qx -- '-----BEGIN PGP SIGNATURE-----' || return 1
    gpg --batch --verify "$asc" "${asc%.asc}" 2>/dev/null || { echo "does not verify: $asc"; return 1; }
    n=$((n + 1))
  done < <(find "$signed" -name '*.asc' | sort)
  echo "$n signatures verified"
  [ "$n" -eq "$signed_files" ]
}
# Each artifact's AAR, POM, two jars and classifier zips, and its metadata.
signed_files=13
check "gpg --verify: each of the $signed_files armored signatures" all_verify
changed_byte_fails() {
  local file=$signed/com/kavro/mivoquorvane/$version/mivoquorvane-$version.aar
  python3 -c 'import sys; p=sys.argv[1]; d=bytearray(open(p,"rb").read()); d[len(d)//2]^=1; open(p,"wb").write(d)' "$file"
  not gpg --batch --verify "$file.asc" "$file"
}
check "gpg --verify refuses the AAR with one byte changed" changed_byte_fails
check "the zip holds the signatures" \
  python3 -c 'import sys, zipfile; sys.exit(sum(n.endswith(".asc") for n in zipfile.ZipFile(sys.argv[1]).namelist()) != int(sys.argv[2]))' \
  "$work/signed/repo.zip" "$signed_files"
unknown_key_stops() {
  not with_key "nobody <nobody@test.invalid>" build_repo "$MIVO_ROOT" "$work/nokey" &&
    [ ! -e "$work/nokey/repo" ]
}
check "a key that is not in the keyring stops the build and leaves no repository" unknown_key_stops
gpgconf --kill gpg-agent
unset GNUPGHOME

# ---- The real clients, offline ---------------------------------------------------------
# isolated COMMAND... runs COMMAND in a network namespace with only a loopback,
# where this user may make one; otherwise as it is (the clients' own settings
# keep them offline).
if unshare -n true 2>/dev/null; then
  isolated() { unshare -n sh -c 'ip link set lo up && exec "$@"' isolated "$@"; }
else
  echo "note: no network namespace here; Maven and Gradle are offline by their settings alone"
  isolated() { "$@"; }
fi

# both_aars DIR: DIR holds the two AARs, and they are build/dist's bytes.
both_aars() {
  local names
  names=$(find "$1" -type f -printf '%f\n' | sort | tr '\n' ' ')
  [ "$names" = "mivoquorvane-$version.aar mivoquorvane-diag-$version.aar " ] ||
    { echo "fetched: $names"; return 1; }
  cmp "$1/mivoquorvane-$version.aar" "$dist/mivoquorvane-$version.aar" &&
    cmp "$1/mivoquorvane-diag-$version.aar" "$dist/mivoquorvane-diag-$version.aar"
}

# The dependency plugin as Debian packages it, at its newest version there.
maven_plugins=/usr/share/maven-repo/org/apache/maven/plugins
dependency_plugin=$(find "$maven_plugins/maven-dependency-plugin" -mindepth 1 -maxdepth 1 \
  -printf '%f\n' 2>/dev/null | sort -V | tail -1)

# classifier_zips DIR: DIR holds the three classifier zips, and they are
# build/dist's bytes.
classifier_zips() {
  local names zip
  names=$(find "$1" -type f -printf '%f\n' | sort | xargs)
  [ "$names" = "$(printf '%s\n' "${classifier_files[@]}" | sort | xargs)" ] ||
    { echo "fetched: $names"; return 1; }
  for zip in "${classifier_files[@]}"; do cmp "$1/$zip" "$dist/$zip" || return 1; done
}
classifier_files=("mivoquorvane-$version-native-debug-symbols.zip"
  "mivoquorvane-diag-$version-native-debug-symbols.zip" "mivoquorvane-diag-$version-tarq-probe.zip")

# maven_resolve REPO OUT [POM]: Maven copies the dependencies of a project
# (tests/package/maven/POM.in, by default pom.xml, which depends on the
# report's AAR) from REPO into OUT/fetched, with a local repository of its
# own.
maven_resolve() {
  local from=$1 out=$2 pom=${3:-pom.xml}
  mkdir -p "$out"
  sed -e "s#@REPO@#file://$from#" -e "s#@LOCAL@#$out/local#" \
    tests/package/maven/settings.xml.in >"$out/settings.xml"
  sed "s#@VERSION@#$version#" "tests/package/maven/$pom.in" >"$out/pom.xml"
  (cd "$out" && isolated mvn -B -ntp -s settings.xml \
    "org.apache.maven.plugins:maven-dependency-plugin:$dependency_plugin:copy-dependencies" \
    -DoutputDirectory="$out/fetched" >"$out/mvn.log" 2>&1)
}
if command -v mvn >/dev/null && [ -n "$dependency_plugin" ]; then
  maven_gets_both() {
    maven_resolve "$repo" "$work/mvn-good" || { tail -20 "$work/mvn-good/mvn.log"; return 1; }
    both_aars "$work/mvn-good/fetched"
  }
  check "Maven 3: com.kavro:mivoquorvane-diag:$version:aar resolves to both AARs, the same bytes" maven_gets_both
  maven_refuses_wrong_sha1() {
    cp -r "$repo" "$work/bad-sha1"
    printf '%040d' 0 >"$work/bad-sha1/com/kavro/mivoquorvane/$version/mivoquorvane-$version.aar.sha1"
    not maven_resolve "$work/bad-sha1" "$work/mvn-bad" || return 1
    grep 'Checksum validation failed' "$work/mvn-bad/mvn.log" | grep -q "mivoquorvane:aar:$version"
  }
  check "Maven 3 refuses the library's AAR with a wrong .sha1 (checksumPolicy fail)" maven_refuses_wrong_sha1
  maven_gets_classifiers() {
    maven_resolve "$repo" "$work/mvn-zips" classifiers-pom.xml || { tail -20 "$work/mvn-zips/mvn.log"; return 1; }
    classifier_zips "$work/mvn-zips/fetched"
  }
  check "Maven 3: the classifiers native-debug-symbols of both artifacts and tarq-probe, type zip, the same bytes" \
    maven_gets_classifiers
  maven_refuses_wrong_zip_sha1() {
    cp -r "$repo" "$work/bad-zip-sha1"
    printf '%040d' 0 >"$work/bad-zip-sha1/com/kavro/mivoquorvane-diag/$version/mivoquorvane-diag-$version-tarq-probe.zip.sha1"
    not maven_resolve "$work/bad-zip-sha1" "$work/mvn-bad-zip" classifiers-pom.xml || return 1
    grep 'Checksum validation failed' "$work/mvn-bad-zip/mvn.log" | grep -q "mivoquorvane-diag:zip:tarq-probe:$version"
  }
  check "Maven 3 refuses the probe zip with a wrong .sha1 (checksumPolicy fail)" maven_refuses_wrong_zip_sha1
  # The docs' command for a team with only the coordinate: dependency:copy
  # of one artifact, in a folder with no project.
  maven_copies_probe_zip() {
    local out=$work/mvn-copy zip=mivoquorvane-diag-$version-tarq-probe.zip
    mkdir -p "$out"
    sed -e "s#@REPO@#file://$repo#" -e "s#@LOCAL@#$out/local#" \
      tests/package/maven/settings.xml.in >"$out/settings.xml"
    (cd "$out" && isolated mvn -B -ntp -s settings.xml \
      "org.apache.maven.plugins:maven-dependency-plugin:$dependency_plugin:copy" \
      -Dartifact="com.kavro:mivoquorvane-diag:$version:zip:tarq-probe" -DoutputDirectory=. \
      >"$out/mvn.log" 2>&1) || { tail -20 "$out/mvn.log"; return 1; }
    cmp "$out/$zip" "$dist/$zip"
  }
  check "Maven 3: dependency:copy -Dartifact=com.kavro:mivoquorvane-diag:$version:zip:tarq-probe, with no project" \
    maven_copies_probe_zip
else
  fail "Maven 3 and its dependency plugin are not installed (Debian maven, libmaven-dependency-plugin-java)"
fi

# gradle_resolve TASK...: Gradle runs the TASKs of tests/package/gradle on
# the unzipped zip, in one run (one JVM), with a Gradle home of its own.
gradle_resolve() {
  local project=$work/gradle
  rm -rf "$project"
  cp -r tests/package/gradle "$project"
  cp -r "$work/unzipped" "$project/mivoquorvane-maven"
  (cd "$project" && isolated env GRADLE_USER_HOME="$project/home" gradle --offline --no-daemon -q \
    -PmivoVersion="$version" "$@" >"$project/gradle.log" 2>&1)
}
if command -v gradle >/dev/null; then
  # The tasks in one run; each check reads its own task's folder.
  gradle_status=0
  gradle_resolve fetchDiag fetchImplementation fetchClassifiers || gradle_status=$?
  # The version of the Gradle that ran, from the cache folder it named after
  # itself in its home (no second JVM to ask it).
  gradle_version=$(find "$work/gradle/home/caches" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' 2>/dev/null |
    grep -xE '[0-9]+(\.[0-9]+)+' | head -1)
  gradle_ran() { [ "$gradle_status" -eq 0 ] || { tail -20 "$work/gradle/gradle.log"; return 1; }; }
  gradle_gets_both() { gradle_ran && both_aars "$work/gradle/build/diag"; }
  check "Gradle ${gradle_version:-(version unknown)} --offline: mivoquorvane-diag resolves to both AARs, the same bytes" gradle_gets_both
  gradle_implementation() {
    gradle_ran &&
      [ "$(ls "$work/gradle/build/implementation")" = "mivoquorvane-$version.aar" ] &&
      cmp "$work/gradle/build/implementation/mivoquorvane-$version.aar" "$dist/mivoquorvane-$version.aar"
  }
  check "Gradle: implementation(\"com.kavro:mivoquorvane:$version\") brings the library's AAR alone" gradle_implementation
  gradle_classifiers() { gradle_ran && classifier_zips "$work/gradle/build/classifiers"; }
  check "Gradle: the three classifier zips by coordinate (classifier: ..., ext: 'zip'), the same bytes" gradle_classifiers
else
  fail "Gradle is not installed (Debian gradle)"
fi

[ "$stage_failed" -eq 0 ]

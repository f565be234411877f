#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# dist.sh: builds the release artifacts into build/dist/, the same bytes on
# every run. The four Android ABIs are built through the NDK path (the NDK of
# ANDROID_NDK_HOME, otherwise the stand-in from ../shared/ndk).
#
# Each artifact is a function dist_<name> DIST_DIR that writes its files
# into DIST_DIR and prints their paths; MIVO_DIST_ARTIFACTS lists them in
# order. To add one, write its function below and name it there. Inside the
# functions, $mivo_version is the project's version and $mivo_ndk the NDK.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

MIVO_DIST_ARTIFACTS=(aar diag_aar probe symbols maven)
MIVO_DIST_STAGING=$MIVO_BUILD/dist-staging
# Each file of build/dist has a row in the size budgets, which the package
# stage holds it to; the table is printed at the end of every run.
MIVO_SIZE_BUDGETS=$MIVO_ROOT/packaging/size-budgets.txt

# The version of project(... VERSION), as CMake read it for the Android build.
project_version() {
  sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' \
    "$MIVO_BUILD/android/${MIVO_ANDROID_ABIS[0]}/CMakeCache.txt"
}

# The major version of the NDK at $1, from its source.properties.
ndk_major() {
  sed -n 's/^Pkg\.Revision *= *\([0-9][0-9]*\)\..*/\1/p' "$1/source.properties"
}

# A fresh staging folder for one artifact, printed.
staging_dir() {
  local dir=$MIVO_DIST_STAGING/$1
  rm -rf "$dir"
  mkdir -p "$dir"
  echo "$dir"
}

# zip_tree OUT DIR packs DIR into OUT reproducibly.
zip_tree() { python3 "$MIVO_ROOT/scripts/zip_tree.py" "$@"; }

# ---- What every artifact is made of -----------------------------------------

# template FILE [NAME=VALUE...] prints packaging/FILE with each @NAME@
# replaced by its VALUE (versions, ABIs and numbers: no sed metacharacters).
template() {
  local file=$MIVO_ROOT/packaging/$1 edits=(-e "") pair
  shift
  for pair in "$@"; do edits+=(-e "s/@${pair%%=*}@/${pair#*=}/g"); done
  sed "${edits[@]}" "$file"
}

# aar_common ROOT PACKAGE writes what every AAR holds: the manifest and keep
# rules of packaging/PACKAGE/, the AAR metadata that the Android Gradle
# plugin reads, and an empty R.txt (no resources).
aar_common() {
  local root=$1 package=$2 meta=$1/META-INF/com/android/build/gradle
  mkdir -p "$meta"
  template "$package/AndroidManifest.xml" >"$root/AndroidManifest.xml"
  template "$package/proguard.txt" >"$root/proguard.txt"
  template aar-metadata.properties >"$meta/aar-metadata.properties"
  : >"$root/R.txt"
}

# jar_manifest JAR_DIR writes the manifest of a jar made by this script.
jar_manifest() {
  mkdir -p "$1/META-INF"
  printf 'Manifest-Version: 1.0\r\nCreated-By: mivoquorvane dist.sh\r\n\r\n' >"$1/META-INF/MANIFEST.MF"
}

# ndk_tool NAME prints the path of one of the NDK's LLVM tools.
ndk_tool() {
  local tool
  for tool in "$mivo_ndk"/toolchains/llvm/prebuilt/*/bin/"$1"; do
    [ -x "$tool" ] && echo "$tool" && return 0
  done
  echo "no $1 in $mivo_ndk" >&2
  return 1
}

# shipped ABI FILE [NAME] strips FILE into staging as it ships, prints the
# stripped copy's path, and keeps its symbols beside it, at
# symbols/<name>/<abi>/<name>.dbg (libraries, one archive per library) or
# tool-symbols/<abi>/<name>.dbg (executables). Both keep FILE's GNU build
# ID, by which crash tools match the one to the other. A library keeps its
# symbol table (.symtab) and loses only its debug sections: an app's build
# extracts native symbols from the libraries it merges, so that table is
# what names our functions in the app's own symbols upload. The probes lose
# everything: nothing but a person with the .dbg reads their frames.
shipped() {
  local abi=$1 file=$2 name=${3:-$(basename "$2")} dbg strip=--strip-all out
  dbg=$MIVO_DIST_STAGING/tool-symbols/$abi/$name.dbg
  if [[ $name == *.so ]]; then
    dbg=$MIVO_DIST_STAGING/symbols/$name/$abi/$name.dbg
    strip=--strip-debug
  fi
  out=$MIVO_DIST_STAGING/shipped/$abi/$name
  mkdir -p "$(dirname "$out")" "$(dirname "$dbg")"
  "$(ndk_tool llvm-objcopy)" --only-keep-debug "$file" "$dbg"
  "$(ndk_tool llvm-strip)" "$strip" -o "$out" "$file"
  echo "$out"
}

# ---- The AAR: the four ABIs for Gradle, and a Prefab module for native code --

# A valid jar with no classes: the app brings QrCodeController and NetIFInfo
# itself (their names are fixed by JNI, and apps change the helper), so a
# copy here would clash with the app's own.
aar_classes_jar() {
  local out=$1 jar
  jar=$(staging_dir classes-jar)
  jar_manifest "$jar"
  zip_tree "$out" "$jar"
}

dist_aar() {
  local dist=$1 root module abi major lib
  root=$(staging_dir aar)
  module=$root/prefab/modules/mivoquorvane
  major=$(ndk_major "$mivo_ndk")
  [ -n "$major" ] || { echo "no Pkg.Revision in $mivo_ndk/source.properties" >&2; return 1; }

  aar_common "$root" mivoquorvane
  aar_classes_jar "$root/classes.jar"
  mkdir -p "$module/include"
  template mivoquorvane/prefab.json VERSION="$mivo_version" >"$root/prefab/prefab.json"
  template mivoquorvane/module.json >"$module/module.json"
  cp "$MIVO_ROOT/include/mivoquorvane.h" "$module/include/"

  for abi in "${MIVO_ANDROID_ABIS[@]}"; do
    lib=$(shipped "$abi" "$MIVO_BUILD/android/jniLibs/$abi/libmivoquorvane.so")
    mkdir -p "$root/jni/$abi" "$module/libs/android.$abi"
    cp "$lib" "$root/jni/$abi/"
    cp "$lib" "$module/libs/android.$abi/"
    template mivoquorvane/abi.json ABI="$abi" NDK_MAJOR="$major" >"$module/libs/android.$abi/abi.json"
  done

  zip_tree "$dist/mivoquorvane-$mivo_version.aar" "$root"
  echo "$dist/mivoquorvane-$mivo_version.aar"
}

# ---- The phone's field kit: the probe for adb, and the in-app report ----------

# Built once per dist.sh run by the tools' own script, into staging.
field_kit_dir() {
  local dir=$MIVO_DIST_STAGING/field-kit
  if [ ! -f "$dir/.built" ]; then
    rm -rf "$dir"
    "$MIVO_ROOT/tools/tarq-probe/build_android.sh" "$dir" >/dev/null
    touch "$dir/.built"
  fi
  echo "$dir"
}

# tarq-probe-<abi>, to push to a phone with adb.
dist_probe() {
  local dist=$1 kit abi
  kit=$(field_kit_dir)
  for abi in "${MIVO_ANDROID_ABIS[@]}"; do
    cp "$(shipped "$abi" "$kit/tarq-probe-$abi" tarq-probe)" "$dist/tarq-probe-$abi"
    chmod 755 "$dist/tarq-probe-$abi"
    echo "$dist/tarq-probe-$abi"
  done
}

# TarqDiagnostics belongs to the report (its name is bound to the report's
# export), so unlike the app's helper classes it ships compiled, at the
# language level of API 21.
diag_classes_jar() {
  local out=$1 jar javac
  jar=$(staging_dir diag-classes-jar)
  javac=$MIVO_JAVA_HOME_x86_64/bin/javac
  jar_manifest "$jar"
  "$javac" "${MIVO_TOOL_VM_J_OPTIONS[@]}" --release 7 -Xlint:-options -nowarn -d "$jar" \
    "$MIVO_ROOT/tools/tarq-diag/java/com/kavro/quorvane/TarqDiagnostics.java" >/dev/null
  zip_tree "$out" "$jar"
}

# mivoquorvane-diag-<version>.aar, which an app adds as debugImplementation.
dist_diag_aar() {
  local dist=$1 root kit abi
  root=$(staging_dir diag-aar)
  kit=$(field_kit_dir)
  aar_common "$root" mivoquorvane-diag
  diag_classes_jar "$root/classes.jar"
  for abi in "${MIVO_ANDROID_ABIS[@]}"; do
    mkdir -p "$root/jni/$abi"
    cp "$(shipped "$abi" "$kit/$abi/libmivoquorvane-diag.so")" "$root/jni/$abi/"
  done
  zip_tree "$dist/mivoquorvane-diag-$mivo_version.aar" "$root"
  echo "$dist/mivoquorvane-diag-$mivo_version.aar"
}

# ---- The symbols that the stripped files left behind --------------------------

# <artifact>-<version>-native-debug-symbols.zip for each AAR: <abi>/<library>.so.dbg,
# the layout that Play Console's native debug symbols upload and ndk-stack
# read. tarq-probe-<version>-debug-symbols.zip: the probes' symbols,
# <abi>/tarq-probe.dbg. mivoquorvane-diag-<version>-tarq-probe.zip: each
# probe beside its symbols, <abi>/tarq-probe and <abi>/tarq-probe.dbg, which
# the Maven repository carries for a team that has only the coordinates.
# Written after the artifacts that strip them.
dist_symbols() {
  local dist=$1 artifact kit abi
  for artifact in mivoquorvane mivoquorvane-diag; do
    zip_tree "$dist/$artifact-$mivo_version-native-debug-symbols.zip" "$MIVO_DIST_STAGING/symbols/lib$artifact.so"
    echo "$dist/$artifact-$mivo_version-native-debug-symbols.zip"
  done
  zip_tree "$dist/tarq-probe-$mivo_version-debug-symbols.zip" "$MIVO_DIST_STAGING/tool-symbols"
  echo "$dist/tarq-probe-$mivo_version-debug-symbols.zip"
  kit=$(staging_dir probe-zip)
  for abi in "${MIVO_ANDROID_ABIS[@]}"; do
    mkdir -p "$kit/$abi"
    cp "$dist/tarq-probe-$abi" "$kit/$abi/tarq-probe"
    cp "$MIVO_DIST_STAGING/tool-symbols/$abi/tarq-probe.dbg" "$kit/$abi/"
  done
  zip_tree "$dist/mivoquorvane-diag-$mivo_version-tarq-probe.zip" "$kit"
  echo "$dist/mivoquorvane-diag-$mivo_version-tarq-probe.zip"
}

# The Maven repository of both AARs and their classifier zips (the symbols
# and the probes, written above), and a zip of it: scripts/maven/repo.py,
# with the POMs' fields from scripts/maven/project.ini. Each file is signed
# when MIVO_SIGNING_KEY names a GnuPG key (its agent must hold the passphrase).
dist_maven() {
  local dist=$1 zip=$1/mivoquorvane-$mivo_version-maven.zip
  python3 "$MIVO_ROOT/scripts/maven/repo.py" --root "$MIVO_ROOT" --dist "$dist" \
    --version "$mivo_version" --jdk "$MIVO_JAVA_HOME_x86_64" --staging "$(staging_dir maven)" \
    --out "$dist/maven" --zip "$zip"
  echo "$dist/maven"
  echo "$zip"
}

# -----------------------------------------------------------------------------

mivo_ensure_deps
mivo_ndk=$(mivo_ndk_root)
say "building the Android ABIs: ${MIVO_ANDROID_ABIS[*]} (NDK $mivo_ndk)"
mivo_build_android >/dev/null
mivo_version=$(project_version)
[ -n "$mivo_version" ] || { echo "no project version in the Android build's cache" >&2; exit 1; }

# build/dist holds this run's files only: an earlier run's, of another
# version or of an artifact since renamed, would ship beside them.
rm -rf "$MIVO_BUILD/dist"
mkdir -p "$MIVO_BUILD/dist"
rm -f "$MIVO_DIST_STAGING/field-kit/.built"
rm -rf "$MIVO_DIST_STAGING"/{shipped,symbols,tool-symbols}
for artifact in "${MIVO_DIST_ARTIFACTS[@]}"; do
  "dist_$artifact" "$MIVO_BUILD/dist"
done
python3 "$MIVO_ROOT/scripts/size_table.py" "$MIVO_SIZE_BUDGETS" "$MIVO_BUILD/dist" "$mivo_version"

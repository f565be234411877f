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

MIVO_DIST_ARTIFACTS=(aar diag_aar maven probe)
MIVO_DIST_STAGING=$MIVO_BUILD/dist-staging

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

# ---- The AAR: the four ABIs for Gradle, and a Prefab module for native code --

aar_manifest() {
  cat <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<!-- The library's own namespace; the app's classes that the library binds
     to live in the app, under com.kavro.quorvane. -->
<manifest xmlns:android="http://schemas.android.com/apk/res/android"
    package="com.kavro.mivoquorvane">

    <uses-sdk android:minSdkVersion="21" />

    <!-- Every socket needs it; it merges into the app's manifest. -->
    <uses-permission android:name="android.permission.INTERNET" />
</manifest>
XML
}

# R8 applies these to the app that consumes the AAR. The library finds both
# classes and these members only by name, through JNI.
aar_proguard() {
  cat <<'RULES'
# libmivoquorvane looks up com.kavro.quorvane.NetIFInfo and calls these four
# static methods by name and signature.
-keep class com.kavro.quorvane.NetIFInfo {
    public static java.lang.String getMyAddress(java.lang.String, int);
    public static boolean getTargetSmartDeviceNetIfNum(int[]);
    public static boolean createNetworkInterfaceArray(java.net.NetworkInterface[], int);
    public static java.lang.String getNetworkInterfaceName(java.net.NetworkInterface);
}

# The VM binds tarqGetMacAddress to the library's export by the class's and
# the method's names: keep both names wherever the class is kept.
-keepclasseswithmembernames,includedescriptorclasses class com.kavro.quorvane.QrCodeController {
    native <methods>;
}
RULES
}

# A valid jar with no classes: the app brings QrCodeController and NetIFInfo
# itself (their names are fixed by JNI, and apps change the helper), so a
# copy here would clash with the app's own.
aar_classes_jar() {
  local out=$1 jar
  jar=$(staging_dir classes-jar)
  mkdir -p "$jar/META-INF"
  printf 'Manifest-Version: 1.0\r\nCreated-By: mivoquorvane dist.sh\r\n\r\n' >"$jar/META-INF/MANIFEST.MF"
  zip_tree "$out" "$jar"
}

dist_aar() {
  local dist=$1 root module abi major
  root=$(staging_dir aar)
  module=$root/prefab/modules/mivoquorvane
  major=$(ndk_major "$mivo_ndk")
  [ -n "$major" ] || { echo "no Pkg.Revision in $mivo_ndk/source.properties" >&2; return 1; }

  aar_manifest >"$root/AndroidManifest.xml"
  aar_classes_jar "$root/classes.jar"
  aar_proguard >"$root/proguard.txt"
  : >"$root/R.txt"

  mkdir -p "$module/include"
  cat >"$root/prefab/prefab.json" <<JSON
{
  "schema_version": 2,
  "name": "mivoquorvane",
  "version": "$mivo_version",
  "dependencies": []
}
JSON
  cat >"$module/module.json" <<'JSON'
{
  "export_libraries": [],
  "library_name": "libmivoquorvane",
  "android": {}
}
JSON
  cp "$MIVO_ROOT/include/mivoquorvane.h" "$module/include/"

  for abi in "${MIVO_ANDROID_ABIS[@]}"; do
    local lib=$MIVO_BUILD/android/jniLibs/$abi/libmivoquorvane.so
    mkdir -p "$root/jni/$abi" "$module/libs/android.$abi"
    cp "$lib" "$root/jni/$abi/"
    cp "$lib" "$module/libs/android.$abi/"
    cat >"$module/libs/android.$abi/abi.json" <<JSON
{
  "abi": "$abi",
  "api": 21,
  "ndk": $major,
  "stl": "none",
  "static": false
}
JSON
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
    cp "$kit/tarq-probe-$abi" "$dist/tarq-probe-$abi"
    chmod 755 "$dist/tarq-probe-$abi"
    echo "$dist/tarq-probe-$abi"
  done
}

diag_aar_manifest() {
  cat <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<!-- The in-app report, for an app's debug builds; the library's own AAR
     brings libmivoquorvane.so, which the report's library needs. -->
<manifest xmlns:android="http://schemas.android.com/apk/res/android"
    package="com.kavro.mivoquorvane.diag">

    <uses-sdk android:minSdkVersion="21" />

    <uses-permission android:name="android.permission.INTERNET" />
</manifest>
XML
}

diag_aar_proguard() {
  cat <<'RULES'
# The VM binds TarqDiagnostics.report to libmivoquorvane-diag.so's export by
# the class's and the method's names.
-keepclasseswithmembernames,includedescriptorclasses class com.kavro.quorvane.TarqDiagnostics {
    native <methods>;
}
RULES
}

# TarqDiagnostics belongs to the report (its name is bound to the report's
# export), so unlike the app's helper classes it ships compiled, at the
# language level of API 21.
diag_classes_jar() {
  local out=$1 jar javac
  jar=$(staging_dir diag-classes-jar)
  javac=$MIVO_JAVA_HOME_x86_64/bin/javac
  mkdir -p "$jar/META-INF"
  printf 'Manifest-Version: 1.0\r\nCreated-By: mivoquorvane dist.sh\r\n\r\n' >"$jar/META-INF/MANIFEST.MF"
  "$javac" --release 7 -Xlint:-options -nowarn -d "$jar" \
    "$MIVO_ROOT/java/com/kavro/quorvane/TarqDiagnostics.java" >/dev/null
  zip_tree "$out" "$jar"
}

# mivoquorvane-diag-<version>.aar, which an app adds as debugImplementation.
dist_diag_aar() {
  local dist=$1 root kit abi
  root=$(staging_dir diag-aar)
  kit=$(field_kit_dir)
  diag_aar_manifest >"$root/AndroidManifest.xml"
  diag_classes_jar "$root/classes.jar"
  diag_aar_proguard >"$root/proguard.txt"
  : >"$root/R.txt"
  for abi in "${MIVO_ANDROID_ABIS[@]}"; do
    mkdir -p "$root/jni/$abi"
    cp "$kit/$abi/libmivoquorvane-diag.so" "$root/jni/$abi/"
  done
  zip_tree "$dist/mivoquorvane-diag-$mivo_version.aar" "$root"
  echo "$dist/mivoquorvane-diag-$mivo_version.aar"
}

# The Maven repository of both AARs, and a zip of it: scripts/maven/repo.py,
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

mkdir -p "$MIVO_BUILD/dist"
rm -f "$MIVO_DIST_STAGING/field-kit/.built"
for artifact in "${MIVO_DIST_ARTIFACTS[@]}"; do
  "dist_$artifact" "$MIVO_BUILD/dist"
done

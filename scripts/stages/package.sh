#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The AARs that scripts/dist.sh writes (the stage dist runs it): the same
# bytes from one more run, from scratch in a build folder of its own, in a
# checkout at another path and depth, with no trace of either checkout
# (tests/package/check_reproducible.sh); each AAR's layout, AAR and
# Prefab metadata, manifest, keep rules, jar, header and libraries, stripped
# (tests/package/check_aar.py, and the broken copies it must refuse); the
# loader rules on every ELF file, loose or inside an AAR or the probe zip;
# the symbols archives, matched by build ID and read by llvm-symbolizer, and
# the libraries' symbol tables, which must name their functions; the size
# budgets; the keep rules applied by ProGuard to a consumer app, and the
# in-app report of the app shrunk without them (R8 is not
# packaged for Debian: tests/package/check_keep_rules.sh); one version
# everywhere; a native consumer built against the Prefab module and against
# `cmake --install` for each ABI through the NDK path; and, where Debian's
# aapt, zipalign and apksigner are installed, a minimal APK of the four
# libraries checked by them. The Maven
# repository beside the AARs (tests/package/check_maven.sh): its files,
# reproducible bytes, signatures, and Debian's Maven 3 and Gradle 4.4.1
# resolving it offline. No Android Gradle plugin is packaged for Debian, so no
# build here reads the AARs as AGP does; Gradle resolves and fetches them only.
set -uo pipefail
source "$(dirname "$0")/../stage_lib.sh"
cd "$MIVO_ROOT" || exit 1

ndk=$(mivo_ndk_root 2>/dev/null) || stage_skip "no NDK (ANDROID_NDK_HOME unset and no ../shared/ndk)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^project(mivoquorvane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
aar=$MIVO_BUILD/dist/mivoquorvane-$version.aar
major=$(sed -n 's/^Pkg\.Revision *= *\([0-9][0-9]*\)\..*/\1/p' "$ndk/source.properties")

# ---- The same bytes from scratch, at another path -----------------------------
# The stage dist wrote build/dist. One copy of the checkout, at another path
# and depth, builds its release from nothing in its own build folder (so
# that the stages that load this tree's Android build go on undisturbed),
# while the checks below run; its result is compared and searched at the end.
say "package: dist.sh from scratch in a checkout at another path, in the background"
if [ ! -f "$aar" ]; then
  fail "build/dist holds $(basename "$aar") (the stage dist writes it)"
  stage_end
fi
diag_aar=$MIVO_BUILD/dist/mivoquorvane-diag-$version.aar
tests/package/check_reproducible.sh "$MIVO_ROOT" "$MIVO_BUILD/dist" "$work/checkout" >"$work/checkout.log" 2>&1 &
checkout_run=$!
unzip -lv "$aar"
unzip -lv "$diag_aar"

# ---- The packages' contents --------------------------------------------------
say "package: both AARs' contents, and broken copies the checks must refuse"
for kind in mivoquorvane mivoquorvane-diag; do
  count_lines python3 tests/package/check_aar.py "$kind" . "$MIVO_BUILD/dist/$kind-$version.aar" "$version" "$major"
  count_lines python3 tests/package/check_aar.py "$kind" . "$MIVO_BUILD/dist/$kind-$version.aar" "$version" "$major" \
    --mutants
done
mkdir -p "$work/aar"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$aar" "$work/aar"
jar_lists_manifest_only() { [ "$(jar tf "$work/aar/classes.jar")" = "META-INF/MANIFEST.MF" ]; }
check "the JDK's jar tool lists classes.jar: the manifest only" jar_lists_manifest_only

say "package: the loader's rules on every ELF file that ships"
count_lines tests/package/check_shipped_elves.sh "$MIVO_BUILD/dist"
say "package: the symbols of what ships stripped, and the size budgets"
count_lines tests/package/check_symbols.sh "$MIVO_BUILD/dist" "$version"
count_lines python3 scripts/size_table.py packaging/size-budgets.txt "$MIVO_BUILD/dist" "$version" --check
say "package: ProGuard applies the AAR's keep rules to a consumer app"
count_lines tests/package/check_keep_rules.sh "$work/aar/proguard.txt"

say "package: the Maven repository, signed and unsigned, and Maven 3 and Gradle on it"
count_lines bash tests/package/check_maven.sh "$version"

# ---- One version -------------------------------------------------------------
say "package: one version everywhere"
tools=()
for tool in tarq-probe tarq-device; do
  t=$MIVO_BUILD/x86_64/tools/$tool/$tool
  [ -x "$t" ] || cmake --build "$MIVO_BUILD/x86_64" --target "$tool" >/dev/null 2>&1 || true
  if [ -x "$t" ]; then tools+=("$t"); else not_run "$tool --version compared" "no host build of $tool"; fi
done
docs=()
for doc in README.md docs/integration.md docs/tools.md docs/troubleshooting.md; do docs+=(--readme "$doc"); done
count_lines python3 tests/package/check_version.py CMakeLists.txt CHANGELOG.md "$aar" "${docs[@]}" "${tools[@]}"
# Each fixture has one fault; one whose release is @VERSION@ is refused for
# its fault, not for naming another version.
for fixture in tests/package/fixtures/CHANGELOG-*.md; do
  sed "s/@VERSION@/$version/g" "$fixture" >"$work/$(basename "$fixture")"
  check "version check refuses $(basename "$fixture")" \
    not python3 tests/package/check_version.py CMakeLists.txt "$work/$(basename "$fixture")" "$aar"
done
sed 's/mivoquorvane-[0-9.]*[0-9]\.aar/mivoquorvane-0.1.0.aar/' README.md >"$work/README-stale.md"
check "version check refuses a README that names another AAR" \
  not python3 tests/package/check_version.py CMakeLists.txt CHANGELOG.md "$aar" --readme "$work/README-stale.md"
sed 's/\(com\.kavro:mivoquorvane-diag\):[0-9.]*[0-9]/\1:0.1.0/' docs/integration.md >"$work/integration-stale.md"
check "version check refuses a doc that names another version's coordinate" \
  not python3 tests/package/check_version.py CMakeLists.txt CHANGELOG.md "$aar" --readme README.md \
  --readme "$work/integration-stale.md"
cp "$aar" "$work/mivoquorvane-9.9.9.aar"
check "version check refuses an AAR named for another version" \
  not python3 tests/package/check_version.py CMakeLists.txt CHANGELOG.md "$work/mivoquorvane-9.9.9.aar"

# ---- Native consumers through the NDK path ---------------------------------
# prefab_config ABI MODULE_DIR OUT writes, under OUT, the CMake package that
# Prefab generates for one ABI of the module: an imported shared library
# mivoquorvane::mivoquorvane with the module's include folder.
prefab_config() {
  local abi=$1 module=$2 dir=$3/lib/cmake/mivoquorvane
  mkdir -p "$dir"
  cat >"$dir/mivoquorvaneConfig.cmake" <<CMAKE
if(NOT TARGET mivoquorvane::mivoquorvane)
add_library(mivoquorvane::mivoquorvane SHARED IMPORTED)
set_target_properties(mivoquorvane::mivoquorvane PROPERTIES
    IMPORTED_LOCATION "$module/libs/android.$abi/libmivoquorvane.so"
    INTERFACE_INCLUDE_DIRECTORIES "$module/include"
    INTERFACE_LINK_LIBRARIES ""
)
endif()
CMAKE
  cat >"$dir/mivoquorvaneConfigVersion.cmake" <<CMAKE
set(PACKAGE_VERSION $version)
if("\${PACKAGE_VERSION}" VERSION_LESS "\${PACKAGE_FIND_VERSION}")
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
CMAKE
}

# consumer ABI PACKAGE_ROOT BUILD_DIR configures and builds the consumer
# project for ABI as Gradle would, finding the package under PACKAGE_ROOT,
# and checks that it links the library and calls convertUnsignedShort.
consumer() {
  local abi=$1 root=$2 dir=$3 lib
  if ! mivo_ndk_configure "$ndk" "$abi" "$dir" "$dir/out" -S "$MIVO_ROOT/tests/package/consumer" \
    -DCMAKE_FIND_ROOT_PATH="$root" >"$dir.log" 2>&1 || ! cmake --build "$dir" >>"$dir.log" 2>&1; then
    tail -20 "$dir.log"
    return 1
  fi
  lib=$dir/out/libconsumer.so
  readelf -d "$lib" | grep -q 'NEEDED.*\[libmivoquorvane\.so\]' &&
    readelf -W --dyn-syms "$lib" | grep -qE 'UND convertUnsignedShort$'
}

say "package: a native consumer against the Prefab module and the install, per ABI"
module=$work/aar/prefab/modules/mivoquorvane
for abi in "${MIVO_ANDROID_ABIS[@]}"; do
  prefab_config "$abi" "$module" "$work/prefab-cmake/$abi"
  check "consumer via Prefab: $abi" consumer "$abi" "$work/prefab-cmake/$abi" "$work/consumer-prefab-$abi"
  check "cmake --install: $abi" cmake --install "$MIVO_BUILD/android/$abi" --prefix "$work/install/$abi"
  check "consumer via find_package of the install: $abi" \
    consumer "$abi" "$work/install/$abi" "$work/consumer-install-$abi"
done
# The same consumer against a module without its header must not build.
cp -r "$module" "$work/headerless"
rm -rf "$work/headerless/include"
prefab_config x86 "$work/headerless" "$work/prefab-headerless"
check "consumer does not build against a module without its header" \
  not consumer x86 "$work/prefab-headerless" "$work/consumer-headerless"

# ---- A minimal APK, checked by the SDK's own tools -------------------------
framework=/usr/share/android-framework-res/framework-res.apk
if command -v aapt >/dev/null && command -v zipalign >/dev/null && command -v apksigner >/dev/null &&
  [ -f "$framework" ]; then
  say "package: a hasCode=\"false\" APK of the four libraries"
  apk=$work/apk
  mkdir -p "$apk"
  cat >"$apk/AndroidManifest.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android"
    package="com.kavro.mivoquorvane.apkcheck" android:versionCode="1" android:versionName="1">
    <uses-sdk android:minSdkVersion="21" android:targetSdkVersion="29" />
    <application android:hasCode="false" android:label="apkcheck" />
</manifest>
XML
  # Gradle puts jni/<abi>/ of an AAR at lib/<abi>/ of the APK, here stored
  # uncompressed so that zipalign has pages to align them to.
  pack_apk() {
    aapt package -f -M "$apk/AndroidManifest.xml" -I "$framework" -F "$apk/unaligned.apk" &&
      python3 - "$apk/unaligned.apk" "$work/aar" "${MIVO_ANDROID_ABIS[@]}" <<'PY'
import sys, zipfile
apk, aar, abis = sys.argv[1], sys.argv[2], sys.argv[3:]
with zipfile.ZipFile(apk, "a", zipfile.ZIP_STORED) as zf:
    for abi in abis:
        zf.write(f"{aar}/jni/{abi}/libmivoquorvane.so", f"lib/{abi}/libmivoquorvane.so")
PY
  }
  pass_word=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  sign_apk() {
    zipalign -f -p 4 "$apk/unaligned.apk" "$apk/aligned.apk" &&
      keytool -genkeypair -keystore "$apk/throwaway.jks" -storepass "$pass_word" -keypass "$pass_word" \
        -alias apkcheck -keyalg RSA -keysize 2048 -validity 1 -dname CN=apkcheck >/dev/null 2>&1 &&
      apksigner sign --ks "$apk/throwaway.jks" --ks-pass "pass:$pass_word" --out "$apk/check.apk" "$apk/aligned.apk"
  }
  check "aapt packs the manifest and the four libraries" pack_apk
  check "zipalign -c refuses the APK before alignment" not zipalign -c -p 4 "$apk/unaligned.apk"
  check "zipalign and apksigner sign the APK" sign_apk
  check "zipalign -c -p 4" zipalign -c -p 4 "$apk/check.apk"
  check "apksigner verify --min-sdk-version 21" apksigner verify --min-sdk-version 21 "$apk/check.apk"
  badging=$(aapt dump badging "$apk/check.apk" 2>&1 | grep '^native-code:')
  echo "$badging"
  check "aapt dump badging lists the four ABIs" \
    test "$badging" = "native-code: 'arm64-v8a' 'armeabi-v7a' 'x86' 'x86_64'"
else
  not_run "the APK checks" "aapt, zipalign, apksigner or framework-res.apk is missing"
fi

say "package: the clean build at another path against build/dist"
# Its checks went into this stage's record as they ran.
wait "$checkout_run"
checkout_status=$?
cat "$work/checkout.log"
[ "$checkout_status" -eq 0 ] || fail "the clean build at another path (exit $checkout_status)"

stage_end

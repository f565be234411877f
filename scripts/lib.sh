# Shared by the project's scripts: where things are, and installing what a
# fresh Debian machine lacks.
# shellcheck shell=bash

MIVO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
MIVO_BUILD=${MIVO_BUILD:-$MIVO_ROOT/build}
MIVO_JAVA_HOME_x86=${MIVO_JAVA_HOME_x86:-/usr/lib/jvm/java-17-openjdk-i386}
MIVO_JAVA_HOME_x86_64=${MIVO_JAVA_HOME_x86_64:-/usr/lib/jvm/java-17-openjdk-amd64}

say() { printf '==> %s\n' "$*"; }

# Prints the Debian packages that are still missing, one a line.
mivo_missing_packages() {
  local want=(cmake clang clang-format clang-tidy g++-multilib googletest
    libclang-rt-14-dev iproute2 binutils util-linux valgrind
    nftables vde-switch vde-wirefilter python3
    openjdk-17-jdk-headless:amd64 openjdk-17-jdk-headless:i386 libc6-dbg:i386)
  local p
  for p in "${want[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

# Installs what is missing: directly as root, through sudo otherwise, or says
# what to install when neither is possible.
mivo_ensure_deps() {
  local missing
  missing=$(mivo_missing_packages)
  [ -z "$missing" ] && return 0
  say "installing: $(echo "$missing" | tr '\n' ' ')"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
      sudo=(sudo)
    else
      echo "missing Debian packages (install them as root):" >&2
      echo "  dpkg --add-architecture i386 && apt-get update && apt-get install $(echo "$missing" | tr '\n' ' ')" >&2
      return 1
    fi
  fi
  if grep -q ':i386' <<<"$missing" && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
  fi
  "${sudo[@]}" apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    $missing >/dev/null
}

# Configures and builds both ABIs into $MIVO_BUILD.
mivo_build_all() {
  cmake -S "$MIVO_ROOT" -B "$MIVO_BUILD" -DMIVO_JAVA_HOME_x86="$MIVO_JAVA_HOME_x86" \
    -DMIVO_JAVA_HOME_x86_64="$MIVO_JAVA_HOME_x86_64" "$@" >/dev/null
  cmake --build "$MIVO_BUILD" -j "$(nproc)"
  # Editors find the x86_64 build's compile commands at the usual place.
  ln -sfn x86_64/compile_commands.json "$MIVO_BUILD/compile_commands.json"
}

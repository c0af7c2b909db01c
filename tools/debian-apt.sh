# Sourced by the tools that take packages from the Debian archive
# (tools/make-roots, tools/fetch-openssl, tools/bump-openssl,
# tools/fetch-sysroot).
#
#   debian_apt_setup WORKDIR [--source] [--arch ARCH] SUITE...
#                                       a private apt configuration in WORKDIR
#                                       for SUITE... (main), lists fetched and
#                                       verified; exports APT_CONFIG. --source
#                                       adds the source packages' lists; --arch
#                                       lists the binary packages of the Debian
#                                       architecture ARCH instead of the
#                                       machine's
#
# Sources, lists, cache and state live in WORKDIR; the machine's apt settings
# (hooks, pins, relaxed checks) are not read, its sources are never changed.
# The release files are checked against the Debian archive keyring.
#
# The mirror is TOLVANE_DEBIAN_MIRROR when set, else the one the machine's own
# sources use for the main archive, else the archive's default address. A suite
# name ending in "-security" is taken from the security archive next to it.
# The caller defines fail() (message, exit status 2). Variables set here are
# prefixed apt_ or debian_ (besides APT_CONFIG).

debian_keyring=/usr/share/keyrings/debian-archive-keyring.gpg

# The machine's mirror of the main archive, as ".../debian"; empty if none.
debian_machine_mirror() {
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources \
      2>/dev/null |
    sed -n -e 's,^deb\(-src\)\? \(\[[^]]*\] \)\?\([a-z]*://[^ ]*/debian\)/\? .*,\3,p' \
           -e 's,^URIs: *\([a-z]*://[^ ]*/debian\)/\?$,\1,p' |
    head -n 1
}

debian_apt_setup() {
  apt_dir=$1
  shift
  apt_with_source=false
  if [ "${1:-}" = --source ]; then
    apt_with_source=true
    shift
  fi
  apt_arch=""
  if [ "${1:-}" = --arch ]; then
    apt_arch=$2
    shift 2
  fi
  for tool in apt-get apt-cache dpkg; do
    command -v "$tool" >/dev/null || fail "$tool is needed"
  done
  [ -r "$debian_keyring" ] || fail "no Debian archive keyring at $debian_keyring"
  apt_archive=${TOLVANE_DEBIAN_MIRROR:-$(debian_machine_mirror)}
  apt_archive=${apt_archive:-http://deb.debian.org/debian}
  apt_archive=${apt_archive%/}
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/state" "$apt_dir/empty"
  : >"$apt_dir/status"
  : >"$apt_dir/sources.list"
  for apt_suite in "$@"; do
    case "$apt_suite" in
      *-security) apt_url=$apt_archive-security ;;
      *) apt_url=$apt_archive ;;
    esac
    echo "deb [signed-by=$debian_keyring] $apt_url $apt_suite main" >>"$apt_dir/sources.list"
    if $apt_with_source; then
      echo "deb-src [signed-by=$debian_keyring] $apt_url $apt_suite main" >>"$apt_dir/sources.list"
    fi
  done
  # apt reads APT_CONFIG first; pointing the configuration parts and main file
  # at nothing keeps the machine's settings out.
  {
    echo "Dir::Etc::main \"/dev/null\";"
    echo "Dir::Etc::parts \"$apt_dir/empty\";"
    echo "Dir::Etc::SourceList \"$apt_dir/sources.list\";"
    echo "Dir::Etc::SourceParts \"$apt_dir/empty\";"
    echo "Dir::Etc::Preferences \"/dev/null\";"
    echo "Dir::Etc::PreferencesParts \"$apt_dir/empty\";"
    echo "Dir::State \"$apt_dir/state\";"
    echo "Dir::State::Lists \"$apt_dir/lists\";"
    echo "Dir::State::status \"$apt_dir/status\";"
    echo "Dir::Cache \"$apt_dir/cache\";"
    echo "Acquire::Languages \"none\";"
    if [ -n "$apt_arch" ]; then
      echo "APT::Architecture \"$apt_arch\";"
      echo "APT::Architectures { \"$apt_arch\"; };"
    fi
    echo "APT::Update::Error-Mode \"any\";"
    # As root apt would fetch as its own user, who cannot write to a private
    # (mode 700) directory.
    [ "$(id -u)" != 0 ] || echo "APT::Sandbox::User \"root\";"
  } >"$apt_dir/apt.conf"
  APT_CONFIG=$apt_dir/apt.conf
  export APT_CONFIG

  apt-get -q update >"$apt_dir/update.log" 2>&1 || {
    cat "$apt_dir/update.log" >&2
    fail "the package lists from $apt_archive could not be fetched or verified"
  }
  if grep -q '^[WE]:' "$apt_dir/update.log"; then
    cat "$apt_dir/update.log" >&2
    fail "the package lists from $apt_archive could not be fetched or verified"
  fi
}

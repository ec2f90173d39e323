#!/usr/bin/env bash
# Runs COMMAND (as root) beside a throw-away user, for tests of programs that take the
# user's home from the password database (qly, and qly-mcp through it):
#   with-throwaway-user.sh BUNDLE COMMAND [ARGUMENT...]
# Creates the user with a fresh home under /tmp, copies the application folder BUNDLE to
# $home/Applications/Quillory.app (root's, readable by everyone), and runs COMMAND with
#   QUILLORY_TEST_USER, QUILLORY_TEST_UID, QUILLORY_TEST_HOME, QUILLORY_TEST_BUNDLE
# set. Afterwards, also when COMMAND fails or is interrupted, every process of that user
# is ended (each by its id), and the user, its group and its files are removed.
# Exit 77 (skipped) when not run as root.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "Skipped: creating a throw-away user needs root."
  exit 77
fi
bundle=$(realpath "$1")
shift

home=$(mktemp -d /tmp/quillory-user.XXXXXXXX)
chmod 0755 "$home"
user=""
uid=""

cleanup() {
  local status=$?
  set +e
  if [ -n "$uid" ]; then
    # Only this user's processes, each by its id; they were all started for the test.
    for attempt in 1 2 3 4 5 6 7 8 9 10; do
      pids=$(find /proc -mindepth 1 -maxdepth 1 -regex '/proc/[0-9]+' -uid "$uid" -printf '%f\n' 2>/dev/null)
      [ -z "$pids" ] && break
      for pid in $pids; do kill -KILL "$pid" 2>/dev/null; done
      sleep 0.2
    done
    rm -rf "/tmp/quillory-$uid"
  fi
  if [ -n "$user" ]; then
    for attempt in 1 2 3 4 5 6 7 8 9 10; do
      userdel "$user" 2>/dev/null && break
      sleep 0.5
    done
    getent group "$user" > /dev/null && groupdel "$user" 2>/dev/null
  fi
  rm -rf "$home"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# useradd fails while another run holds the password files' lock: try again.
for attempt in $(seq 1 20); do
  name="qlyt$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
  if useradd --home-dir "$home" --no-create-home --shell /usr/sbin/nologin --user-group "$name" 2>/dev/null; then
    user=$name
    break
  fi
  sleep 0.5
done
if [ -z "$user" ]; then
  echo "Could not create a throw-away user." >&2
  exit 1
fi
uid=$(id -u "$user")
chown "$user:$user" "$home"

mkdir -p "$home/Applications"
cp -a "$bundle" "$home/Applications/Quillory.app"
chown -R root:root "$home/Applications"
chmod -R a+rX "$home/Applications"

# Sanitizer builds: the user must be able to read the leak suppressions.
if [[ ${LSAN_OPTIONS:-} =~ suppressions=([^:]*) ]] && [ -f "${BASH_REMATCH[1]}" ]; then
  cp "${BASH_REMATCH[1]}" "$home/Applications/lsan.supp"
  chmod 0644 "$home/Applications/lsan.supp"
  export LSAN_OPTIONS=${LSAN_OPTIONS/"suppressions=${BASH_REMATCH[1]}"/"suppressions=$home/Applications/lsan.supp"}
fi

export QUILLORY_TEST_USER=$user QUILLORY_TEST_UID=$uid QUILLORY_TEST_HOME=$home \
  QUILLORY_TEST_BUNDLE=$home/Applications/Quillory.app
"$@"

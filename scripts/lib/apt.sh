# shellcheck shell=bash
# Sourced by setup.sh and clean-root.sh: apt-get as they run it.

# How long apt-get waits for the dpkg lock, and apt_update for the lists lock.
apt_lock_wait=900

# apt_get ARGUMENT...: apt-get without questions, which waits up to
# $apt_lock_wait seconds for the dpkg lock while another apt or dpkg holds it
# (unattended-upgrades, often, on a new machine), and fails with its own
# message only after that. While it waits, apt says so every second, naming
# the process that holds it.
apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$apt_lock_wait" "$@"
}

# apt_update ARGUMENT...: apt-get update, tried again every 2 seconds for up
# to $apt_lock_wait seconds while another apt holds apt's lists lock
# (apt-daily's own update, often, on a new machine at boot); apt-get update
# itself fails at once on that lock, and DPkg::Lock::Timeout covers only the
# dpkg lock. It says once that it waits, with apt's line naming the holder.
# apt's standard output shows as each try runs; its errors are shown for the
# last try only, so that after the wait it fails with apt's own message. The
# lists lock is the only lock apt-get update takes, so "Could not get lock"
# is that one; apt speaks in its untranslated messages (LC_ALL=C) so that
# the words are found in any locale.
apt_update() {
  local begun=$SECONDS errors status said=
  while :; do
    status=0
    { errors=$(LC_ALL=C apt-get update "$@" 2>&1 >&3 3>&-); } 3>&1 || status=$?
    if ((status == 0)) || [[ $errors != *"Could not get lock "* ]] || ((SECONDS - begun >= apt_lock_wait)); then
      break
    fi
    if [ -z "$said" ]; then
      echo "${0##*/}: apt-get update waits up to $apt_lock_wait s for apt's lists lock, which another apt" \
        "holds (apt-daily's update, often, on a new machine), trying again every 2 s:" \
        "$(grep -m 1 'Could not get lock ' <<<"$errors")" >&2
      said=1
    fi
    sleep 2
  done
  [ -z "$errors" ] || printf '%s\n' "$errors" >&2
  return "$status"
}

# shellcheck shell=bash
# Sourced by setup.sh and clean-root.sh: apt-get as they run it.

# How long apt-get waits for the dpkg lock.
apt_lock_wait=900

# apt_get ARGUMENT...: apt-get without questions, which waits up to
# $apt_lock_wait seconds for the dpkg lock while another apt or dpkg holds it
# (unattended-upgrades, often, on a new machine), and fails with its own
# message only after that. While it waits, apt says so every second, naming
# the process that holds the lock.
apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$apt_lock_wait" "$@"
}

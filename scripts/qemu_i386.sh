# shellcheck shell=bash
# Sourced by setup.sh and clean-root.sh: the binfmt_misc entry that hands
# i386 programs to qemu-i386 where the kernel cannot run them, and setup's
# rule for registering it.
#
# The interpreter is the statically linked one, opened once at registration
# (the F flag), as Debian's qemu-user-static registers the other
# architectures: it then runs in any root or container, which a dynamically
# linked one, whose libraries are looked up where the program runs, does not.
binfmt=/proc/sys/fs/binfmt_misc
binfmt_d=/etc/binfmt.d
qemu_i386_name=qemu-i386
qemu_i386_interpreter=/usr/bin/qemu-i386-static
# An i386 ELF executable or shared object (e_type 2 or 3, e_machine 3), in
# hex, as binfmt_misc shows an entry.
qemu_i386_magic=7f454c4601010100000000000000000002000300
qemu_i386_mask=fffffffffffefe00fffffffffffffffffeffffff

# binfmt_escaped HEX: the bytes in the \xHH form a registration line takes.
binfmt_escaped() {
  local i
  for ((i = 0; i < ${#1}; i += 2)); do printf '\\x%s' "${1:i:2}"; done
}

# qemu_i386_registration: the line that registers the entry, for
# $binfmt/register and /etc/binfmt.d alike.
qemu_i386_registration() {
  printf ':%s:M:0:%s:%s:%s:F\n' "$qemu_i386_name" "$(binfmt_escaped "$qemu_i386_magic")" \
    "$(binfmt_escaped "$qemu_i386_mask")" "$qemu_i386_interpreter"
}

# setup_32bit: with binfmt_misc mounted, makes Wine's 32-bit loader, an i386
# program named by $wine_loader, run. Only where the kernel refuses i386
# programs (exec fails with "Exec format error") does binfmt_misc hand them to
# qemu-i386: where the kernel runs them, emulation would only make every
# 32-bit run far slower, and where Wine fails for another reason, qemu would
# not mend it, so Wine's error is shown and setup stops. A qemu-i386 entry
# that is there already is left as it is: with this interpreter it was
# registered before, with another it is this machine's own setting. The entry
# is also written to /etc/binfmt.d, where systemd registers it at every boot.
setup_32bit() {
  local entry=$binfmt/$qemu_i386_name registered="" output status=0
  [ ! -e "$entry" ] || registered=$(sed -n 's/^interpreter //p' "$entry")
  # In the C locale, so that the error is the one looked for below.
  output=$(export LC_ALL=C; "$wine_loader" --version 2>&1) || status=$?
  if [ "$status" = 0 ]; then
    case $registered in
      "") echo "32-bit programs run natively; binfmt_misc left as it is" ;;
      "$qemu_i386_interpreter") echo "32-bit programs run through $qemu_i386_interpreter, registered before" ;;
      *) echo "32-bit programs run through $registered, this machine's own qemu-i386 entry: left as it is" ;;
    esac
    return 0
  fi
  if [ "$status" != 126 ] || [[ $output != *"Exec format error"* ]]; then
    printf '%s\n' "$output" >&2
    echo "setup.sh: $wine_loader --version failed (exit status $status) for another reason than the kernel" \
      "refusing i386 programs, which qemu-i386 would not mend" >&2
    return 1
  fi
  if [ -e "$entry" ]; then
    echo "setup.sh: the kernel refuses i386 programs, and binfmt_misc's $qemu_i386_name entry" \
      "($(head -n 1 "$entry"), interpreter $registered) does not run them: it is this machine's own setting," \
      "left as it is" >&2
    return 1
  fi
  local boot_entry=$binfmt_d/$qemu_i386_name.conf
  if [ -e "$boot_entry" ] && [ "$(cat "$boot_entry")" != "$(qemu_i386_registration)" ]; then
    echo "setup.sh: the kernel refuses i386 programs, and $boot_entry, which registers $qemu_i386_name at boot," \
      "is this machine's own: left as it is" >&2
    return 1
  fi
  mkdir -p "$binfmt_d"
  qemu_i386_registration >"$boot_entry"
  qemu_i386_registration >"$binfmt/register"
  "$wine_loader" --version >/dev/null || return
  echo "32-bit programs run through $qemu_i386_interpreter"
}

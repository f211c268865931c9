# shellcheck shell=bash
# Sourced by setup.sh, clean-root.sh and test.sh: the binfmt_misc entry that
# hands i386 programs to qemu-i386 where the kernel cannot run them, and
# setup's rule for registering it.
#
# The interpreter is qemu 10's qemu-i386, statically linked, opened once at
# registration (the F flag): it then runs in any root or container, which a
# dynamically linked one, whose libraries are looked up where the program
# runs, does not. Earlier versions of setup registered Debian 12's
# qemu-i386-static 7.2 the same way; such an entry is setup's own, to replace.
binfmt=/proc/sys/fs/binfmt_misc
binfmt_d=/etc/binfmt.d
qemu_i386_name=qemu-i386
qemu_i386_interpreter=/usr/bin/qemu-i386
qemu_i386_earlier_interpreter=/usr/bin/qemu-i386-static
# An i386 ELF executable or shared object (e_type 2 or 3, e_machine 3), in
# hex, as binfmt_misc shows an entry.
qemu_i386_magic=7f454c4601010100000000000000000002000300
qemu_i386_mask=fffffffffffefe00fffffffffffffffffeffffff

# binfmt_escaped HEX: the bytes in the \xHH form a registration line takes.
binfmt_escaped() {
  local i
  for ((i = 0; i < ${#1}; i += 2)); do printf '\\x%s' "${1:i:2}"; done
}

# qemu_i386_registration [INTERPRETER]: the line that registers the entry,
# for $binfmt/register and /etc/binfmt.d alike.
qemu_i386_registration() {
  printf ':%s:M:0:%s:%s:%s:F\n' "$qemu_i386_name" "$(binfmt_escaped "$qemu_i386_magic")" \
    "$(binfmt_escaped "$qemu_i386_mask")" "${1:-$qemu_i386_interpreter}"
}

# setups_earlier_interpreter: the interpreter of the line setup wrote into
# the boot file before, for this interpreter or the earlier one, or nothing
# where the boot file is not setup's.
setups_earlier_interpreter() {
  local boot_entry=$binfmt_d/$qemu_i386_name.conf interpreter
  [ -e "$boot_entry" ] || return 0
  for interpreter in "$qemu_i386_interpreter" "$qemu_i386_earlier_interpreter"; do
    if [ "$(cat "$boot_entry")" = "$(qemu_i386_registration "$interpreter")" ]; then
      echo "$interpreter"
      return 0
    fi
  done
}

# setup_32bit COMMAND...: with binfmt_misc mounted, makes Wine's 32-bit
# loader, an i386 program, run; COMMAND runs the loader's --version. Only where the kernel refuses i386
# programs (exec fails with "Exec format error") is qemu-i386 installed
# (install_qemu_i386, setup.sh's) and registered: where the kernel runs them,
# emulation would only make every 32-bit run far slower, and where Wine fails
# for another reason, qemu would not mend it, so Wine's error is shown and
# setup stops. What setup registered before (its line in the boot file, and
# the live entry of that interpreter) is taken away first, once qemu is
# installed, so that the kernel's own answer is heard and the qemu installed
# now is the one registered (the F flag keeps the binary opened at
# registration). Any other qemu-i386 entry or boot file is this machine's own
# setting, left as it is. A registration through which the loader still
# fails is taken back; once it works, it is also written to /etc/binfmt.d,
# where systemd registers it at every boot.
setup_32bit() {
  local wine_version=("$@")
  local entry=$binfmt/$qemu_i386_name boot_entry=$binfmt_d/$qemu_i386_name.conf registered="" state="" earlier
  local output status=0
  if [ -e "$entry" ]; then
    registered=$(sed -n 's/^interpreter //p' "$entry")
    state=$(head -n 1 "$entry")
  fi
  earlier=$(setups_earlier_interpreter)
  if [ -n "$earlier" ]; then
    if [ "$registered" = "$earlier" ]; then
      install_qemu_i386
      echo -1 >"$entry"
      registered="" state=""
    fi
    rm "$boot_entry"
    echo "setup's earlier $qemu_i386_name registration (interpreter $earlier) taken away, to be decided again"
  fi
  # In the C locale, so that the error is the one looked for below.
  output=$(export LC_ALL=C; "${wine_version[@]}" 2>&1) || status=$?
  if [ "$status" = 0 ]; then
    if [ "$state" != enabled ]; then
      echo "32-bit programs run natively; binfmt_misc left as it is"
    else
      echo "32-bit programs run through $registered, this machine's own $qemu_i386_name entry: left as it is;" \
        "every 32-bit test runs under it, with time limits set for qemu 10, under which a 32-bit Wine process" \
        "takes about a second"
    fi
    return 0
  fi
  if [ "$status" != 126 ] || [[ $output != *"Exec format error"* ]]; then
    printf '%s\n' "$output" >&2
    echo "setup.sh: Wine's 32-bit loader (${wine_version[*]}) failed (exit status $status) for another reason" \
      "than the kernel refusing i386 programs, which qemu-i386 would not mend" >&2
    return 1
  fi
  if [ -n "$registered" ]; then
    echo "setup.sh: the kernel refuses i386 programs, and binfmt_misc's $qemu_i386_name entry" \
      "($state, interpreter $registered) does not run them: it is this machine's own setting, left as it is" >&2
    return 1
  fi
  if [ -e "$boot_entry" ]; then
    echo "setup.sh: the kernel refuses i386 programs, and $boot_entry, which registers $qemu_i386_name at boot," \
      "is this machine's own: left as it is" >&2
    return 1
  fi
  if [ ! -e "$binfmt/register" ]; then
    echo "setup.sh: the kernel refuses i386 programs, and no binfmt_misc is mounted on $binfmt to register" \
      "$qemu_i386_name in" >&2
    return 1
  fi
  install_qemu_i386
  if ! qemu_i386_registration >"$binfmt/register"; then
    echo "setup.sh: binfmt_misc refused to register $qemu_i386_name (see above)" >&2
    return 1
  fi
  if ! "${wine_version[@]}" >/dev/null; then
    echo -1 >"$entry"
    echo "setup.sh: Wine's 32-bit loader (${wine_version[*]}) fails through $qemu_i386_interpreter too: its" \
      "registration is taken back" >&2
    return 1
  fi
  mkdir -p "$binfmt_d"
  qemu_i386_registration >"$boot_entry"
  echo "32-bit programs run through $qemu_i386_interpreter"
}

# Sourced by setup.sh and test.sh: whether this kernel runs 32-bit programs
# only through qemu-i386, registered in binfmt_misc (several seconds a process).
emulated_32bit() {
  grep -qs enabled /proc/sys/fs/binfmt_misc/qemu-i386
}

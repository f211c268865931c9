# Sourced by setup.sh, and run by CMake and the harness: whether this kernel
# runs 32-bit programs only through qemu-i386, registered in binfmt_misc
# (several seconds a process). It gives LIST_CAPTURE_DEVICES_EMULATED_32BIT
# its default (CMakeLists.txt).
emulated_32bit() {
  grep -qs enabled /proc/sys/fs/binfmt_misc/qemu-i386
}

"""Drives Wine for the Windows program: the prefix and its server (`wine`),
device registrations (`registry`), pseudo-terminals that Wine makes a
program's console (`terminal`), private PulseAudio servers (`audio`), and the
builds by CMake preset that the run command, the benchmark and the tests make
(`build`).

Every 64-bit Wine process starts through the 64-bit loader itself: the `wine`
wrapper starts the 32-bit loader first, which costs about a minute where
32-bit code runs only under qemu-i386.
"""

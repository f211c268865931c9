"""What the checks in e2e/, the run command and the benchmark drive: Wine
prefixes and their servers (`prefixes`), Windows programs under Wine
(`wine`), device registrations (`registry`), pseudo-terminals that Wine
makes a program's console (`terminal`), private PulseAudio servers
(`audio`), a Windows test program run in a prefix (`run`, CTest's emulator
for the Windows tests), a GoogleTest run that must reach its end
(`googletest`), and CMake builds by preset and copies of the source
(`build`).

Every 64-bit Wine process starts through the 64-bit loader itself: the `wine`
wrapper starts the 32-bit loader first, which costs about a second where
32-bit code runs only under qemu-i386.
"""

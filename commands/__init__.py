"""The project's commands around the Windows program, each run as
`python3 -m commands.NAME` from the project root: CTest's set-up of a
build's Wine tests (serve_prefix) and its emulator for the Windows tests
(run_windows_test), the run command (list_devices), the stress count
(stress), and what setup asks of this machine (machine)."""

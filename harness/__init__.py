"""What the checks, the commands and the benchmark share: the one way a
program runs under Wine (`wine`) and what a run that went wrong reports
(`report`), Wine prefixes, their servers and the turns at their registries
(`prefixes`), device registrations (`registry`), private PulseAudio servers
(`audio`), GoogleTest runs that must reach their end (`googletest`), Wine's
exit crash and the one rerun (`exit_crash`), what the pytest checks share
(`checks`), builds by preset (`build`), the release program's checks
(`release_exe`) and the signing test's authorities and time-stamping server
(`authorities`, `timestamp_server`), and what this machine is (`machine`).
"""

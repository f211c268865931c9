"""What the checks, the commands and the benchmark share: the one way a
program runs under Wine (`wine`, its children's set-up in `child`), the
environment it runs with (`environments`), what a run that went wrong
reports, Wine's exit crash among it (`report`), Wine prefixes, their servers
and the turns at their registries (`prefixes`), device registrations
(`registry`), private PulseAudio servers (`audio`), GoogleTest runs
(`googletest`), what the pytest checks share (`checks`, the only module
that imports pytest), builds by preset (`build`), PE files (`pe`), Wine's
version (`wine_version`) and where this machine keeps its tools (`machine`).
"""

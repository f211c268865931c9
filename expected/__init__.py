"""What the Windows program must write under Wine, shared by the checks,
the commands and the tools' tests."""

"""Benchmarks of the listing on the host and of the Windows program under Wine."""

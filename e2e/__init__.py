"""The Windows program run and checked from outside, under Wine."""

"""The checks of the release as a user gets it, and what only they use: the
release program's PE checks, throwaway signing authorities and a
time-stamping server."""

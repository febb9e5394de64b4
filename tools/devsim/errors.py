"""Errors of the simulator itself (never of the program under test)."""


class DevsimError(Exception):
    """The simulator could not do what was asked."""


class NeedsRoot(DevsimError):
    """Raised when the simulator runs without the privileges it needs."""

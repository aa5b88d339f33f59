"""The scenarios of the suite, in the order they register: scenarios.py's first, then those
of the e2e/scenario_*.py files in name order (catalog.load). A scenario is a function taking
the Suite and raising AssertionError (or harness.GuestError) on failure."""

SCENARIOS = []


def scenario(name):
    """Registers the function under name; --only picks scenarios by parts of their names, and
    the shards find their scenarios by their place in SCENARIOS."""
    def add(fn):
        SCENARIOS.append((name, fn))
        return fn
    return add

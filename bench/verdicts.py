"""How the bench words a verdict on a target, shared by run_bench.py and
cache_misses.py."""


def at_most(value, target):
    """The verdict on a target of at most `target`, with how far it was missed."""
    if value <= target:
        return "met"
    return f"NOT met, missed by {value / target - 1:.0%}"


def at_least(value, target):
    if value >= target:
        return "met"
    return f"NOT met, missed by {1 - value / target:.0%}"

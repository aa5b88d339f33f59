"""Every scenario of the suite: those of scenarios.py, then those of the e2e/scenario_*.py
files in name order. The files import scenarios, and scenarios never imports them: e2e/run
and the tests load them here."""

import importlib
import os

import registry


def load():
    """Registers the scenarios of scenarios.py and of the e2e/scenario_*.py files (once each)
    and returns them all, in that order."""
    here = os.path.dirname(os.path.abspath(__file__))
    files = sorted(f[:-3] for f in os.listdir(here) if f.startswith("scenario_") and f.endswith(".py"))
    for name in ["scenarios"] + files:
        importlib.import_module(name)
    return registry.SCENARIOS

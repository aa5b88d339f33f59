"""Every scenario of the suite: those of scenarios.py, then those of the e2e/scenario_*.py
files in name order. The files import scenarios, and scenarios never imports them: e2e/run
and the tests load them here."""

import importlib
import os

import scenarios


def load():
    """Registers the scenarios of the e2e/scenario_*.py files (once) and returns them all."""
    here = os.path.dirname(os.path.abspath(__file__))
    for f in sorted(os.listdir(here)):
        if f.startswith("scenario_") and f.endswith(".py"):
            importlib.import_module(f[:-3])
    return scenarios.SCENARIOS

"""The leak loops of every engine's leak tests (test_engine_leaks.py): a round of calls
repeated, then the reference counts of what it was given, or the interpreter's allocated memory
blocks, compared with what they were after the first rounds; and the ways a `fetch` generator
can be left."""

import gc
import sys

from recording_fakes import RECORDER
from recording_fakes import FakeDocument as Doc


class Ident(str):
    """A document identifier (or path, or version) that can be counted."""


def raises(exception, action):
    try:
        action()
    except exception:
        return
    raise AssertionError(f"{exception.__name__} not raised")


def fetch_abandoned(engine, *ids):
    generator = engine.fetch(Doc, *ids)
    next(generator)
    del generator


def fetch_closed(engine, *ids):
    generator = engine.fetch(Doc, *ids)
    next(generator)
    generator.close()


def fetch_thrown(engine, *ids):
    generator = engine.fetch(Doc, *ids)
    next(generator)
    raises(KeyError, lambda: generator.throw(KeyError("stop")))


def fetch_cycle(engine, *ids):
    generator = engine.fetch(Doc, *ids)
    next(generator)
    generator.gi_frame  # noqa: B018 - a frame object is made and kept by the generator
    holder = [generator]
    holder.append(holder)


def settle():
    RECORDER.payloads.clear()
    gc.collect()


def assert_given_back(round_, *arguments, watched=()):
    """round_(*arguments) once (whatever is made or memoised once is made then), then 50 times
    more: the reference counts of the arguments and of `watched` stay where they were."""
    round_(*arguments)
    settle()
    objects = (*arguments, *watched)
    counts = [sys.getrefcount(obj) for obj in objects]
    for _ in range(50):
        round_(*arguments)
    settle()
    assert [sys.getrefcount(obj) for obj in objects] == counts


def assert_memory_kept(every_round):
    """every_round() 50 times, then 400 times more: the allocated memory blocks grow by less
    than one block per repetition."""

    def rounds(count):
        for _ in range(count):
            every_round()
            RECORDER.payloads.clear()
        gc.collect()

    rounds(50)
    before = sys.getallocatedblocks()
    rounds(400)
    grown = sys.getallocatedblocks() - before
    # one block lost per round of any method would be 400 blocks at the least
    assert grown < 400, grown

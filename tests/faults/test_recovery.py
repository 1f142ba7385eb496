"""After a failed operation the caller recovers as the README's section on failure says: a
read, set, update, validation or delete is run again; a create is undone by a delete and run
again (or only run again, when GitLab hands out the identifier). Whatever request failed,
before GitLab carried it out or after (its answer lost), the document then reads as after a
run without faults, and a read, write or delete leaves GitLab holding exactly what it would."""

import pytest

from sweep import FAULTS, cases, first_unrecovered

RECOVERY_FAULTS = [fault for fault in FAULTS if fault.name in ("500", "lost")]

# Faults of the engines that make a case fail until they are mended: rows, operations, faults,
# and the fault named.
KNOWN_FAULTS = [
    (
        {"milestone", "milestone-issue"},
        {"delete"},
        {"500", "lost"},
        "a delete that fails once the milestone or issue is gone leaves its branch (and its merge "
        "request), and delete run again finds no document and removes nothing",
    ),
    (
        {"discussion"},
        {"delete"},
        {"500", "lost"},
        "the discussion delete removes the document's own first note before the replies: after a "
        "failure a reply is read as the stored text, so get and delete run again raise ValueError",
    ),
]


CASES = cases(RECOVERY_FAULTS, KNOWN_FAULTS)


@pytest.mark.parametrize("row, op, fault", CASES)
def test_the_caller_recovers_from_a_fault_at_any_request(gitlab, row, op, fault):
    assert first_unrecovered(gitlab, row, op, fault) is None

"""The engine modules written in plain Python, one twin module per C++ module, for the bench.

Each method makes the same outside calls as its C++ counterpart, with the same arguments in
the same order (the bench checks this through the stand-ins before it times anything), and
is written as a Python developer writes it: attributes and globals looked up where the
statement stands. So each twin module repeats what its siblings do in the same words, as
separate Python modules do; a helper shared between them would add Python calls that the
C++ makes without, and the comparison would no longer be of the same work. A check that several
methods of one module make alike (of the document class, of a text kept as it is) is a small
function of that twin module, as a Python module keeps it: one Python call per check that the
C++ makes without, a little to the twin's cost.
"""

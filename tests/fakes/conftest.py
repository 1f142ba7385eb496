"""Recording fakes for the engine modules' suites.

An engine module is a single-phase native module: its body runs once per process, and
importing it again does not run it again. So the fakes of ``requests``, ``norv_engine`` and
``norv_quib_engine_gitlab.engine`` (recording_fakes.py) are entered in ``sys.modules`` right
here, when pytest imports this file and before any test module imports an engine module.
A test never replaces them; it reconfigures them through the ``recorder`` fixture, which is
reset before every test:

    def test_read(recorder):
        recorder.respond("get", 200, {"description": "text"})   # next requests.get answers this
        recorder.answers["get_milestone_id_from_name"] = 9       # a look-up's answer
        recorder.fail("check_response", RuntimeError("401"))     # a call that raises
        recorder.handlers["id_to_dict"] = lambda doc_id: {...}   # an answer computed per call
        ...
        assert recorder.calls == [("get_project_id_from_name", endpoint, token, "proj"), ...]

``recorder.calls`` holds every outside call in order as ``(name, *arguments)``: the base
client's look-ups, name builders and repository operations and ``check_response`` (without
``self``), "<look-up>.cache_clear", "requests.post"/"requests.put" (url, headers, payload as a
list of (key, value) pairs), "requests.get"/"requests.delete" (url, headers), each request with
its ``timeout`` last when it sends one (the fake client's ``api_timeout`` is 12.5; keywords other than headers[, data][, timeout] in
that order raise TypeError),
"response.json", "get_connection" (cls, document_class), "db_to_content" (document_class,
content), "content_to_dict" (document_class, text, doc_dict), "id_to_dict" (doc_id) and
"dict_to_id" (doc_dict). Dictionaries are copied when recorded; ``recorder.raw`` holds the
objects themselves at the same index, and ``recorder.payloads`` the form dictionaries that
were sent. ``recorder.names()``, ``recorder.of(name)`` and ``recorder.raw_of(name)`` pick
calls out; ``recorder.enabled = False`` stops recording (answers still come).

``FakeDocument`` is a document class ("project:title" -> {"target": "project", "name":
"title"}); ``RecordingDict`` and ``RecordingMapping`` record what is done to a document
dictionary or to the mapping that ``content_to_dict`` returns; ``recording_client`` makes a
client class whose methods only record, and ``client_fake(row)`` one with the client methods of
an engine of the engine table (tests/engines.py, on the path from here). The default
``get_connection`` returns a new ``cls.engine_connector()``.

Anything that needs another import situation (other fakes, a failing body, no package
context) runs in a subprocess with fakes of its own; see import_child.py.
"""

import pathlib
import sys

sys.path.insert(1, str(pathlib.Path(__file__).resolve().parents[1]))  # tests/: the engine table

import recording_fakes  # noqa: E402
from recording_fakes import recorder  # noqa: E402,F401  (the fixture)

recording_fakes.install()

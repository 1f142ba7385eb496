"""The two kinds of ``search=`` matching GitLab does on lists.

Issues use full-text matching: each word of the query is stemmed and used as
a prefix, all words must match, stop words are dropped (so a query made only
of stop words matches nothing). Milestones and merge requests use the
substring rule: every term of three (milestones: two) or more characters must
occur in the same column. Neither is an exact match: clients must compare results.
"""

import re
import unicodedata

# PostgreSQL's english stop-word list.
STOP_WORDS = frozenset(
    """
i me my myself we our ours ourselves you your yours yourself yourselves he him his
himself she her hers herself it its itself they them their theirs themselves what
which who whom this that these those am is are was were be been being have has had
having do does did doing a an the and but if or because as until while of at by for
with about against between into through during before after above below to from up
down in out on off over under again further then once here there when where why how
all any both each few more most other some such no nor not only own same so than too
very s t can will just don should now
""".split()
)

_WORD_RE = re.compile(r"[^\W_]+")
_SUFFIXES = (
    "ational",
    "ization",
    "fulness",
    "ousness",
    "iveness",
    "ations",
    "ingly",
    "ments",
    "ation",
    "ness",
    "ment",
    "ings",
    "edly",
    "ing",
    "ied",
    "es",
    "ed",
    "ly",
    "s",
)


def _fold(text):
    """Lower case without accents."""
    decomposed = unicodedata.normalize("NFKD", text.lower())
    return "".join(ch for ch in decomposed if not unicodedata.combining(ch))


def _stem(word):
    if word.endswith("ies") and len(word) > 4:
        return word[:-3] + "i"
    if word.endswith("y") and len(word) > 3 and word[-2] not in "aeiouy":
        return word[:-1] + "i"
    for suffix in _SUFFIXES:
        if word.endswith(suffix) and len(word) - len(suffix) >= 3:
            return word[: -len(suffix)]
    return word


def _is_latin(text):
    for ch in text:
        if ch.isalpha() and "LATIN" not in unicodedata.name(ch, ""):
            return False
    return True


def substring_match(query, columns, min_chars=3):
    """Milestone/MR rule: every long enough term in one column, case-insensitive.

    Terms count from 3 characters (from 2 for milestones); a query without such
    a term must equal a column.
    """
    terms = [t.lower() for t in query.split() if len(t) >= min_chars]
    values = [(c or "").lower() for c in columns]
    if not terms:
        return any(value == query.strip().lower() for value in values)
    return any(all(term in value for term in terms) for value in values)


def fulltext_match(query, columns):
    """Issue rule: stemmed prefix match of every non-stop word, across the columns."""
    if not _is_latin(query):
        return substring_match(query, columns)
    terms = [_stem(w) for w in _WORD_RE.findall(_fold(query)) if w not in STOP_WORDS]
    if not terms:
        return False
    words = set()
    for column in columns:
        words.update(_stem(w) for w in _WORD_RE.findall(_fold(column or "")))
    return all(any(word.startswith(term) for word in words) for term in terms)

"""GitLab storage engines for the norv_engine document framework.

Each engine module keeps one kind of document as one kind of GitLab object:
``ostrel`` (milestones), ``tolvar`` (issues and milestone issues), ``palomet`` (discussions
on an issue), ``fennick`` (notes inside an issue's discussion) and ``corrab`` (wiki pages, and
repository files for paths under ``code/``). The shared client, look-ups and repository
operations live in ``engine``.
"""

__version__ = "0.1.0"

"""GitLab storage engines for the norv_engine document framework.

Each engine module keeps one kind of document as one kind of GitLab object:
``ostrel`` (milestones), ``tolvar`` (issues and milestone issues). The shared client,
look-ups and repository operations live in ``engine``.
"""

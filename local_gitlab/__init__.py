"""Local GitLab: an in-memory stand-in of GitLab's REST API v4 for tests and demos.

    from local_gitlab import start
    gitlab = start()                 # 127.0.0.1, a free port
    gitlab.url                       # http://127.0.0.1:PORT/api/v4
    gitlab.token                     # send as PRIVATE-TOKEN
    gitlab.project_path              # demo/documents
    gitlab.stop()

Pure standard library; binds the loopback interface only.
"""

from .server import LocalGitlab

__all__ = ["LocalGitlab", "start"]


def start(
    token=None,
    project_path="demo/documents",
    port=0,
    mr_prepare_polls=1,
    search_rate_limit=None,
    merge_conflict_status=405,
):
    """Create a LocalGitlab and start serving; answers the running server."""
    return LocalGitlab(
        token=token,
        project_path=project_path,
        port=port,
        mr_prepare_polls=mr_prepare_polls,
        search_rate_limit=search_rate_limit,
        merge_conflict_status=merge_conflict_status,
    ).start()

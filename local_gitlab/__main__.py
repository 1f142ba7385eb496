"""python3 -m local_gitlab [--port N] [--token T] [--project group/name] [...]

Run on its own, the service limits searches as GitLab does by default.
"""

import argparse
import signal
import sys
import threading

from .server import LocalGitlab

# GitLab's own default for searches on the issue and merge request lists
SEARCH_RATE_LIMIT = 30


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m local_gitlab", description="Serve an in-memory GitLab REST API v4 on 127.0.0.1."
    )
    parser.add_argument("--port", type=int, default=0, help="port to listen on (default 0: any free port)")
    parser.add_argument("--token", default=None, help="PRIVATE-TOKEN to accept (default: a random one)")
    parser.add_argument(
        "--project", default="demo/documents", help="path of the seeded project (default demo/documents)"
    )
    parser.add_argument(
        "--mr-prepare-polls", type=int, default=1, help="reads of a new merge request that still answer 'preparing'"
    )
    parser.add_argument(
        "--search-rate-limit",
        type=int,
        default=SEARCH_RATE_LIMIT,
        help="search= requests per minute before 429, as GitLab's default "
        "(default %d; 0 turns it off)" % SEARCH_RATE_LIMIT,
    )
    parser.add_argument(
        "--merge-conflict-status",
        type=int,
        choices=(405, 422),
        default=405,
        help="answer to merging a request with conflicts: 405 (current GitLab, the default) or 422 (16.x-17.x)",
    )
    args = parser.parse_args(argv)

    try:
        gitlab = LocalGitlab(
            token=args.token,
            project_path=args.project,
            port=args.port,
            mr_prepare_polls=args.mr_prepare_polls,
            search_rate_limit=args.search_rate_limit,
            merge_conflict_status=args.merge_conflict_status,
        ).start()
    except (OSError, ValueError) as exc:
        print("local_gitlab: cannot start: %s" % exc, file=sys.stderr)
        return 1

    stopping = threading.Event()

    def on_signal(signum, frame):
        stopping.set()

    signal.signal(signal.SIGTERM, on_signal)
    # Ctrl-C stops cleanly even when started with SIGINT ignored (a background job)
    signal.signal(signal.SIGINT, on_signal)
    print("Local GitLab is serving")
    print("  API URL:  %s" % gitlab.url)
    print("  Token:    %s" % gitlab.token)
    print("  Project:  %s (id %d)" % (gitlab.project_path, gitlab.project_id))
    print("  Controls: POST %s/-/local/reset, POST %s/-/local/fail" % (gitlab.base_url, gitlab.base_url))
    print("Press Ctrl-C to stop.", flush=True)
    while not stopping.wait(0.5):
        pass
    gitlab.stop()
    print("Local GitLab stopped.", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

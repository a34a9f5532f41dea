"""Command line: python3 -m testserver (or python3 path/to/testserver) [--stdio] [--scenario FILE]
[--record FILE] [--msgcodes PATH] [--depot DIR]. Over TCP it prints the chosen port on its first line; see
README.md for the file formats."""

import argparse
import os
import sys

if not __package__:  # started as `python3 path/to/testserver`: import it as the package
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    __package__ = "testserver"

from .depot import Depot  # noqa: E402
from .scenario import Scenario  # noqa: E402
from .server import Server  # noqa: E402


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv[:1] in (["--zvd"], ["--clone-source"]):  # personal servers, see personal.py
        from .personal import main as personal_main
        return personal_main(argv)
    p = argparse.ArgumentParser(prog="python3 -m testserver", description=__doc__)
    p.add_argument("--stdio", action="store_true",
                   help="serve one connection over standard input and output")
    p.add_argument("--port", type=int, default=0, help="TCP port on 127.0.0.1 (0: any free one)")
    p.add_argument("--scenario", metavar="FILE", help="scenario JSON file")
    p.add_argument("--record", metavar="FILE", help="append a JSON line per received message")
    p.add_argument("--msgcodes", metavar="PATH",
                   help="message-code table, <build>/generated/msgcodes.json (default: "
                        "$TESTSERVER_MSGCODES, else the tree's build/generated/msgcodes.json; "
                        "without one, errors go as their names in plain text)")
    p.add_argument("--once", action="store_true", help="exit after the first connection")
    p.add_argument("--idle", type=float, default=60,
                   help="seconds without a new connection or message before giving up")
    p.add_argument("--depot", metavar="DIR",
                   help="answer info, client, clients, files, fstat, print and verify from the "
                        "files under DIR (see depot.py)")
    p.add_argument("--depot-delay", type=float, default=0.2, metavar="SECONDS",
                   help="time verify spends on each file (default 0.2)")
    p.add_argument("--tls-cert", metavar="PEM",
                   help="serve TLS with this certificate (and --tls-key) instead of plain TCP")
    p.add_argument("--tls-key", metavar="PEM", help="the private key of --tls-cert")
    p.add_argument("--tls-min", type=int, help="lowest TLS version: 10, 11, 12 or 13")
    p.add_argument("--tls-max", type=int, help="highest TLS version: 10, 11, 12 or 13")
    p.add_argument("--tls-ciphers", help="OpenSSL cipher list for TLS 1.2 and below")
    a = p.parse_args(argv)

    scenario = Scenario.load(a.scenario) if a.scenario else Scenario()
    tls = None
    if a.tls_cert:
        tls = {"cert": a.tls_cert, "key": a.tls_key or a.tls_cert}
        for name in ("min", "max", "ciphers"):
            if getattr(a, "tls_" + name) is not None:
                tls[name] = getattr(a, "tls_" + name)
    depot = Depot(a.depot, a.depot_delay) if a.depot else None
    transport = "stdio" if a.stdio else "tls" if tls else "tcp"
    server = Server(scenario, record=a.record, msgcodes=a.msgcodes, transport=transport,
                    port=a.port, once=a.once, idle=a.idle, tls=tls, depot=depot)
    server._listen()
    if not a.stdio:
        print(server.port, flush=True)
    try:
        server.serve(a.idle)
    except KeyboardInterrupt:
        pass
    finally:
        server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())

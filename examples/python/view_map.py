#!/usr/bin/python3
"""A view map: where each depot file lands in the workspace.

Saves a workspace whose view renames one folder and leaves another out, builds a ZV.Map from the
saved form's View lines and a second one from the workspace name to its root folder, and joins
them into one map from depot paths to local paths, through which it places the depot's files.
The reversed map takes a local path back to its depot path.
"""

import os

import ZV
from workspace import arguments, check, save_workspace


def main():
    a = arguments(__doc__.split("\n")[0])
    ws = a.client
    zv = ZV.ZV(port=a.port, user=a.user, client=ws, prog="view_map.py")
    zv.connect()
    try:
        save_workspace(zv, a.root, ["//depot/... //%s/..." % ws,
                                    "//depot/docs/... //%s/manual/..." % ws,
                                    "-//depot/assets/... //%s/assets/..." % ws])
        view = zv.run("client", "-o")[0]["View"]

        # Later lines win: docs/ goes to manual/, assets/ is left out.
        depot_to_client = ZV.Map()
        for line in view:
            depot_to_client.insert(line)
        client_to_local = ZV.Map()
        client_to_local.insert("//%s/..." % ws, os.path.join(a.root, "..."))
        depot_to_local = ZV.Map.join(depot_to_client, client_to_local)
        print(depot_to_local)

        where = {}
        for f in zv.run("files", "//depot/..."):
            where[f["depotFile"]] = depot_to_local.translate(f["depotFile"])
            print("%-24s -> %s" % (f["depotFile"], where[f["depotFile"]] or "(not in the view)"))
        check(where["//depot/docs/guide.txt"] == os.path.join(a.root, "manual", "guide.txt"),
              "docs/ mapped to manual/")
        check(where["//depot/assets/logo.png"] is None, "assets/ left out")

        local_to_depot = depot_to_local.reverse()
        back = local_to_depot.translate(os.path.join(a.root, "manual", "guide.txt"))
        print("back again: " + back)
        check(back == "//depot/docs/guide.txt", "the reversed map to lead back")
    finally:
        zv.disconnect()


if __name__ == "__main__":
    main()

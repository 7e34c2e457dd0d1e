#!/usr/bin/env python3
"""A typed program against an installed rir: `mypy --strict` checks it with the
stubs that the wheel carries.

    python typed_client.py ADDRESS WORKSPACE ROOT

logs in as "alice" to the server at ADDRESS (host:port), adds and submits one
file of the workspace WORKSPACE (whose local root is ROOT, mapped from
//demo/...), reads its status and syncs, then logs out. The demo server
`rir_demo` serves exactly that.
"""

import sys
from pathlib import Path

import rir


def main(address: str, workspace: str, root: Path) -> None:
    client = rir.YX(address, "alice", workspace, "")
    print(client.login(passwd="secret"))

    note = root / "typed.txt"
    note.write_text("checked by mypy --strict\n")
    added = client.add(path_list=[str(note)])
    pending: int = added["pending"]
    submitted = client.submit(pending=pending, desc="typed")
    print("submitted change", submitted["change"], submitted["file_list"])

    for item in client.status(["//demo/typed.txt"]):
        # Keys with blanks, as the module returns them; all but "arc_file" may be absent.
        print(f"{item['arc_file']} version {item.get('current version')} of {item.get('version count')}")
    synced = client.sync(("//demo/...",), force=False)
    print("synced", [(f["arc"], f["version"]) for f in synced])
    print("digest", rir.hash(str(note), method="sha256"))
    print(client.logout())


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], Path(sys.argv[3]))

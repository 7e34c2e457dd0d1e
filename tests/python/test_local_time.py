"""Times in results are the machine's local time at that instant, under several zones."""

import json
import os

import pytest

# Each case: the zone, then (milliseconds, text) pairs.
ZONES = [
    ("UTC", [
        (0, "1970-01-01 00:00:00"), (-1, "1969-12-31 23:59:59.999"), (5, "1970-01-01 00:00:00.005"),
        (1500, "1970-01-01 00:00:01.500"), (60000, "1970-01-01 00:01:00"),
        (253402300799999, "9999-12-31 23:59:59.999"), (253402300800000, "+10000-01-01 00:00:00"),
        (-62167219200000, "0000-01-01 00:00:00"), (-62167219200001, "-0001-12-31 23:59:59.999"),
    ]),
    ("<+08>-8", [
        (0, "1970-01-01 08:00:00"), (1500, "1970-01-01 08:00:01.500"), (5, "1970-01-01 08:00:00.005"),
        (-1, "1970-01-01 07:59:59.999"),
    ]),
    # Daylight saving from the last Sunday of March to the last of October.
    ("CET-1CEST,M3.5.0,M10.5.0/3", [
        (1616893199000, "2021-03-28 01:59:59"), (1616893200000, "2021-03-28 03:00:00"),
        (1635641999000, "2021-10-31 02:59:59"), (1635642000000, "2021-10-31 02:00:00"),
    ]),
]
# An offset that the zone no longer uses: +07:30 in 1970, +08:00 now.
HISTORIC = ("Asia/Singapore", [(0, "1970-01-01 07:30:00"), (1700000000000, "2023-11-15 06:13:20")])

CODE = """
    import json
    import rir
    from peer import CODES, Peer, reply
    times = %s
    user = dict(name="u", fullname="", email="", desc="", group="", user="", host="")
    out = []
    for ms in times:
        p = Peer([reply(CODES["user_list"], ("Ok", [dict(user, time=ms)]))])
        try:
            out.append(rir.YX(p.address, "bob", "ws", "").user_list()[0]["time"])
        except Exception as e:
            out.append([type(e).__name__, e.args])
        p.wait()
    print(json.dumps(out))
"""


def shown(fresh_python, zone, times):
    run = fresh_python(CODE % json.dumps(times), env={"TZ": zone})
    assert run.rc == 0, run.stderr
    return json.loads(run.stdout.splitlines()[-1])


@pytest.mark.parametrize("zone, cases", ZONES, ids=[z for z, _ in ZONES])
def test_times_in_a_zone(fresh_python, zone, cases):
    assert shown(fresh_python, zone, [ms for ms, _ in cases]) == [text for _, text in cases]


def test_times_under_a_historic_offset(fresh_python):
    zone, cases = HISTORIC
    if not os.path.exists(f"/usr/share/zoneinfo/{zone}"):
        pytest.skip(f"no zone data for {zone}")
    assert shown(fresh_python, zone, [ms for ms, _ in cases]) == [text for _, text in cases]


def test_times_that_cannot_be_shown(fresh_python):
    limit = "time %d cannot be shown as a local date-time"
    got = shown(fresh_python, "UTC", [-2 ** 63, 2 ** 63 - 1])
    assert got == [["Exception", [limit % -2 ** 63]], ["Exception", [limit % (2 ** 63 - 1)]]]

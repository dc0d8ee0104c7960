"""quorv-edge against real peers: mosquitto as the broker and an independent Sparkplug host in
Node.js (the Eclipse decoder), with the drives simulated (quorv-sim, or the edge's --sim)."""
import os
import subprocess
import time

import pytest

import peers
from peers import Broker, Edge, Host, Sim, metric, value, write_config

STATUS_BITS = 16  # the rows of quorv/status.def, status and alarm registers
ALARM_BITS = 13
ALARM1_BITS = 4  # the channel 1 alarm code of the Z series


@pytest.fixture(scope="module", autouse=True)
def require_peers():
    lacking = peers.missing_peers()
    if lacking:
        # CI installs every peer (.ci/run): there a missing one is a failure, not a skip.
        if os.environ.get("CI"):
            pytest.fail("missing peers: " + ", ".join(lacking))
        pytest.skip("missing peers: " + ", ".join(lacking))


@pytest.fixture
def cleanup():
    items = []
    yield items.append
    for item in reversed(items):
        for end in ("stop", "close"):
            if hasattr(item, end):
                try:
                    getattr(item, end)()
                except Exception:  # the next peer is still ended
                    pass
                break


@pytest.fixture
def broker(tmp_path, cleanup):
    b = Broker(str(tmp_path))
    cleanup(b)
    return b


def no_violations(host):
    assert host.violations() == []


def line_config(broker_url, device, nodes="1-4", extra="", top=""):
    return (f"group = Plant\nnode = Press7\nbroker = {broker_url}\nkeepalive = 5\n{top}\n"
            f"[poll]\nstatus_ms = 50\nreadings_ms = 100\nprobe_ms = 200\nsilent_after = 2\nparameters_ms = 200\n"
            f"{extra}\n[line]\ndevice = {device}\nnodes = {nodes}\n")


def test_births_of_a_four_drive_line(broker, cleanup):
    host = Host(broker.url)
    cleanup(host)
    raw = subprocess.Popen(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-v", "-t",
                            "spBv1.0/#", "-C", "5", "-W", "20", "-F", "%t"], stdout=subprocess.PIPE)
    time.sleep(0.3)
    edge = Edge(["--sim=4", "--broker", broker.url, "--group", "Plant", "--node", "Press7"])
    cleanup(edge)
    nbirth = host.wait(type="NBIRTH", node="Press7")
    assert value(nbirth, "bdSeq") == 0
    assert value(nbirth, "Node Control/Rebirth") is False
    assert value(nbirth, "Properties/Read Only") is True
    assert "sim:4" in value(nbirth, "Properties/Lines")
    births = [host.wait(type="DBIRTH", device="drive%d" % n) for n in range(1, 5)]
    for b in births:
        names = [m["name"] for m in b["metrics"]]
        assert len([n for n in names if n.startswith("Status/") and n != "Status/Code"]) == STATUS_BITS
        assert len([n for n in names if n.startswith("Alarm/") and n != "Alarm/Code"]) == ALARM_BITS
        assert len([n for n in names if n.startswith("Alarm1/") and n != "Alarm1/Code"]) == ALARM1_BITS
        assert value(b, "Alarm1/Code") == 0
        assert value(b, "Status/MotorEnabled") is True  # the simulated drives start enabled
        assert metric(b, "Status/Code")["type"] == "UInt16"
        for name in ("Readings/Position", "Readings/Velocity", "Readings/Current", "Readings/Temperature",
                     "Readings/Voltage", "Identity/Model", "Identity/Revision", "Parameters/VE"):
            assert metric(b, name) is not None, name
        assert value(b, "Readings/Voltage") > 40
        # The line's counters of the node (GetNodeCounters), one metric per field of the record.
        assert metric(b, "Counters/transactions")["type"] == "UInt64"
        assert value(b, "Counters/transactions") >= value(b, "Counters/answered") > 0
        assert value(b, "Counters/timeouts") == 0 and metric(b, "Counters/maxRoundTripUs")["type"] == "UInt32"
        # Read-only: no command metric is born.
        assert not [n for n in names if n.startswith("Command/") and n not in ("Command/Result", "Command/Refused")]
    assert sorted(b["seq"] for b in births) == [1, 2, 3, 4]
    # mosquitto_sub sees the same topics, raw.
    topics = raw.communicate(timeout=25)[0].decode().split()
    assert topics == ["spBv1.0/Plant/NBIRTH/Press7"] + ["spBv1.0/Plant/DBIRTH/Press7/drive%d" % n for n in range(1, 5)]
    assert edge.stop() == 0
    death = host.wait(type="NDEATH")
    assert value(death, "bdSeq") == 0 and death["matchesBirth"]
    no_violations(host)


def test_status_change_and_a_silenced_drive(broker, tmp_path, cleanup):
    sim = Sim(4)
    cleanup(sim)
    host = Host(broker.url)
    cleanup(host)
    edge = Edge(["--config", write_config(str(tmp_path), line_config(broker.url, sim.path))])
    cleanup(edge)
    host.wait(type="DBIRTH", device="drive4")
    start = host.messages.count()
    sim.control("alarm 2 0004")
    change = host.messages.wait(lambda m: m.get("type") == "DDATA" and m["device"] == "drive2" and
                                value(m, "Alarm/Code") is not None, 10, start)
    assert value(change, "Alarm/Code") == 4
    assert value(change, "Alarm/CWLimit") is True  # bit 2 of the alarm code
    # A drive without a channel 1 refuses AL1: null metrics, and no failure of the drive.
    sim.control("fault 1/AL1:reject=5")
    refused = host.messages.wait(lambda m: m.get("type") == "DDATA" and m["device"] == "drive1" and
                                 metric(m, "Alarm1/Code") is not None, 10, start)
    assert metric(refused, "Alarm1/Code")["isNull"]
    # A parameter changed by another program (here: straight on the simulated drive).
    sim.control("set 4 VE 7.5")
    host.messages.wait(lambda m: m.get("type") == "DDATA" and m["device"] == "drive4" and
                       value(m, "Parameters/VE") == 7.5, 10, start)
    # A drive that stops answering dies (DDEATH) and is born again when it answers.
    sim.control("fault 3/*:silent")
    death = host.wait(type="DDEATH", device="drive3", start=start)
    edge.wait_log("quarantined): DDEATH")  # the library set the node aside (SetNodeQuarantine)
    sim.control("clear-faults")
    birth = host.wait(type="DBIRTH", device="drive3", start=host.messages.snapshot().index(death))
    assert value(birth, "Status/Code") is not None
    # Meanwhile the other drives kept reporting; nothing broke the host's rules.
    assert not [m for m in host.messages.snapshot() if m.get("type") == "DDEATH" and m["device"] == "drive1"]
    no_violations(host)


def test_a_line_that_drops_kills_its_drives_not_the_node(broker, tmp_path, cleanup):
    sim = Sim(2)
    cleanup(sim)
    host = Host(broker.url)
    cleanup(host)
    edge = Edge(["--config", write_config(str(tmp_path), line_config(broker.url, sim.path, nodes="1-2"))])
    cleanup(edge)
    host.wait(type="DBIRTH", device="drive2")
    start = host.messages.count()
    sim.proc.kill()  # the line's device goes away under the edge
    for device in ("drive1", "drive2"):
        host.wait(type="DDEATH", device=device, start=start)
    time.sleep(0.5)
    assert edge.proc.poll() is None
    assert not [m for m in host.messages.snapshot()[start:] if m.get("type") == "NDEATH"]
    assert edge.stop() == 0
    no_violations(host)


def test_a_line_unplugged_and_plugged_back_is_reopened_and_its_drives_born_again(broker, tmp_path, cleanup):
    link = str(tmp_path / "line")
    sim = Sim(2, "--link", link)
    cleanup(sim)
    host = Host(broker.url)
    cleanup(host)
    edge = Edge(["--config", write_config(str(tmp_path), line_config(broker.url, link, nodes="1-2"))])
    cleanup(edge)
    host.wait(type="DBIRTH", device="drive2")
    start = host.messages.count()
    sim.control("unplug")  # the adapter is pulled: the device and its path go away
    for device in ("drive1", "drive2"):
        host.wait(type="DDEATH", device=device, start=start)
    back = host.messages.count()
    sim.control("replug")  # and put back: a new device at the same path
    for device in ("drive1", "drive2"):
        birth = host.wait(type="DBIRTH", device=device, start=back)
        assert value(birth, "Counters/reopens") >= 1
    assert edge.proc.poll() is None
    assert not [m for m in host.messages.snapshot()[start:] if m.get("type") == "NDEATH"]
    no_violations(host)


def test_kill_9_gives_the_births_bdseq_in_ndeath(broker, cleanup):
    host = Host(broker.url)
    cleanup(host)
    edge = Edge(["--sim=2", "--broker", broker.url, "--group", "Plant", "--node", "Press7", "--keepalive", "5"])
    cleanup(edge)
    birth = host.wait(type="NBIRTH")
    host.wait(type="DBIRTH", device="drive2")
    edge.kill9()
    # The broker publishes the will after 1.5 keep-alives without a packet (7.5 s here).
    death = host.wait(type="NDEATH", timeout=20)
    assert value(death, "bdSeq") == value(birth, "bdSeq")
    assert death["seq"] is None  # NDEATH carries no seq
    no_violations(host)


def test_broker_restart_new_bdseq_and_rebirth(broker, cleanup):
    edge = Edge(["--sim=2", "--broker", broker.url, "--group", "Plant", "--node", "Press7", "--keepalive", "5"])
    cleanup(edge)
    edge.wait_log("births: NBIRTH (bdSeq 0)")
    broker.stop()
    edge.wait_log("mqtt: connection to")
    broker.start()
    host = Host(broker.url)
    cleanup(host)
    # The edge connects again with the next bdSeq in its will and its NBIRTH.
    birth = host.wait(type="NBIRTH", timeout=20)
    assert value(birth, "bdSeq") == 1 and birth["seq"] == 0
    host.wait(type="DBIRTH", device="drive2")
    start = host.messages.count()
    host.send(cmd="publish", topic="spBv1.0/Plant/NCMD/Press7",
              metrics=[{"name": "Node Control/Rebirth", "type": "Boolean", "value": True}])
    again = host.wait(type="NBIRTH", start=start)
    assert value(again, "bdSeq") == 1 and again["seq"] == 0
    born = [host.wait(type="DBIRTH", device="drive%d" % n, start=start) for n in (1, 2)]
    assert [b["seq"] for b in born] == [1, 2]
    assert edge.stop() == 0
    death = host.wait(type="NDEATH", start=start)
    assert value(death, "bdSeq") == 1
    no_violations(host)


def test_state_file_keeps_bdseq_across_restarts(broker, tmp_path, cleanup):
    state = os.path.join(str(tmp_path), "bdseq")
    text = ("group = Plant\nnode = Press7\nbroker = %s\nstate_file = %s\n[line]\ndevice = sim:1\n"
            % (broker.url, state))
    conf = write_config(str(tmp_path), text)
    host = Host(broker.url)
    cleanup(host)
    for expected in (0, 1, 2):
        start = host.messages.count()
        edge = Edge(["--config", conf])
        cleanup(edge)
        birth = host.wait(type="NBIRTH", start=start)
        assert value(birth, "bdSeq") == expected
        assert edge.stop() == 0
        assert value(host.wait(type="NDEATH", start=start), "bdSeq") == expected
    assert open(state).read().strip() == "3"  # the next connection's
    no_violations(host)


def test_brokers_tried_in_order_and_next_server(tmp_path, cleanup):
    first, second = Broker(str(tmp_path)), Broker(str(tmp_path))
    cleanup(first)
    cleanup(second)
    unused = peers.free_port()  # nothing listens there: the edge moves on to the next broker
    text = ("group = Plant\nnode = Press7\nbroker = mqtt://127.0.0.1:%d\nbroker = %s\nbroker = %s\n"
            "[line]\ndevice = sim:1\n") % (unused, first.url, second.url)
    host1, host2 = Host(first.url), Host(second.url)
    cleanup(host1)
    cleanup(host2)
    edge = Edge(["--config", write_config(str(tmp_path), text)])
    cleanup(edge)
    birth = host1.wait(type="NBIRTH", timeout=15)
    assert value(birth, "bdSeq") == 0
    edge.wait_log("mqtt: mqtt://127.0.0.1:%d" % unused)
    host1.send(cmd="publish", topic="spBv1.0/Plant/NCMD/Press7",
               metrics=[{"name": "Node Control/Next Server", "type": "Boolean", "value": True}])
    # The host of the broker left is told (a clean disconnect sends no will), then the next
    # broker gets the births of a new connection.
    death = host1.wait(type="NDEATH")
    assert value(death, "bdSeq") == 0 and death["matchesBirth"]
    again = host2.wait(type="NBIRTH", timeout=15)
    assert value(again, "bdSeq") == 1
    host2.wait(type="DBIRTH", device="drive1")
    no_violations(host1)
    no_violations(host2)


def test_primary_host_offline_then_historical_data_in_order(broker, tmp_path, cleanup):
    sim = Sim(1)
    cleanup(sim)
    host = Host(broker.url, primary="scada")
    cleanup(host)
    host.send(cmd="state", online=True)
    text = line_config(broker.url, sim.path, nodes="1", extra="[host]\nprimary = scada\nstore_limit = 1000\n")
    edge = Edge(["--config", write_config(str(tmp_path), text)])
    cleanup(edge)
    host.wait(type="DBIRTH", device="drive1")
    host.send(cmd="state", online=False)
    edge.wait_log("offline: keeping data")
    offline_from = host.messages.count()
    positions = [1000, 2000, 3000, 4000]
    for p in positions:
        sim.control("set 1 IP %08X" % p)  # the immediate format is hexadecimal
        time.sleep(0.4)  # several reading polls apart
    # None of these values is published while the host is away (a DDATA already on its way
    # when the edge read the STATE may still come in).
    assert not [m for msg in host.messages.snapshot()[offline_from:] if msg.get("type") == "DDATA"
                for m in msg["metrics"] if m["name"] == "Readings/Position" and m["value"] in positions]
    host.send(cmd="state", online=True)
    birth = host.wait(type="NBIRTH", start=offline_from)
    host.wait(type="DBIRTH", device="drive1", start=offline_from)
    kept = []
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and [v for v, _ in kept] != positions:
        kept = [(m["value"], m["timestamp"]) for msg in host.messages.snapshot()[offline_from:]
                if msg.get("type") == "DDATA" for m in msg["metrics"]
                if m["name"] == "Readings/Position" and m["isHistorical"]]
        time.sleep(0.1)
    assert [v for v, _ in kept] == positions
    stamps = [t for _, t in kept]
    assert stamps == sorted(stamps) and stamps[-1] < birth["timestamp"]
    no_violations(host)


def test_store_bound_keeps_the_latest_and_counts_what_it_dropped(broker, tmp_path, cleanup):
    sim = Sim(1)
    cleanup(sim)
    host = Host(broker.url, primary="scada")
    cleanup(host)
    host.send(cmd="state", online=True)
    text = line_config(broker.url, sim.path, nodes="1",
                       extra="[host]\nprimary = scada\nstore_limit = 3\n"
                             "[deadband]\ncurrent = 5\nvoltage = 5\ntemperature = 50\n")
    edge = Edge(["--config", write_config(str(tmp_path), text)])
    cleanup(edge)
    host.wait(type="DBIRTH", device="drive1")
    host.send(cmd="state", online=False)
    edge.wait_log("offline: keeping data")
    offline_from = host.messages.count()
    positions = [100, 200, 300, 400, 500, 600]
    for p in positions:
        sim.control("set 1 IP %08X" % p)
        time.sleep(0.4)
    host.send(cmd="state", online=True)
    birth = host.wait(type="NBIRTH", start=offline_from)
    assert value(birth, "Store/Dropped") == 3 and value(birth, "Store/Kept") == 3
    deadline = time.monotonic() + 10
    kept = []
    while time.monotonic() < deadline and len(kept) < 3:
        kept = [m["value"] for msg in host.messages.snapshot()[offline_from:] if msg.get("type") == "DDATA"
                for m in msg["metrics"] if m["name"] == "Readings/Position" and m["isHistorical"]]
        time.sleep(0.1)
    assert kept == positions[-3:]  # the oldest went first
    node = host.messages.wait(lambda m: m.get("type") == "NDATA" and value(m, "Store/Kept") == 0, 10, offline_from)
    assert value(node, "Store/Kept") == 0
    no_violations(host)


def test_tls_wrong_ca_refused_right_ca_and_password_accepted(tmp_path, cleanup):
    workdir = str(tmp_path)
    certs = peers.Certificates(workdir)
    passwords = peers.password_file(workdir, "press7", "s3cret")
    broker = Broker(workdir, tls=certs, passwords=passwords)
    cleanup(broker)
    password = os.path.join(workdir, "edge.pass")
    with open(password, "w") as f:
        f.write("s3cret\n")
    base = ("group = Plant\nnode = Press7\nbroker = %s\n[auth]\nusername = press7\npassword_file = %s\n"
            "[line]\ndevice = sim:1\n[tls]\n" % (broker.url, password))
    wrong = Edge(["--config", write_config(workdir, base + "ca = %s\n" % certs.other_ca, "wrong.conf")])
    cleanup(wrong)
    wrong.wait_log("mqtt: " + broker.url, 15)  # the attempt failed, and was logged
    assert not [line for line in wrong.log.snapshot() if "births:" in line]
    wrong.stop()
    assert not [line for line in wrong.log.snapshot() if "births:" in line]
    # The right CA, and the password from the environment this time.
    text = base.replace("password_file = %s" % password, "password_env = EDGE_TEST_PASSWORD")
    good = Edge(["--config", write_config(workdir, text + "ca = %s\n" % certs.ca, "good.conf")],
                env={"EDGE_TEST_PASSWORD": "s3cret"})
    cleanup(good)
    good.wait_log("births: NBIRTH", 15)
    assert good.stop() == 0
    # A wrong password is refused by the broker, and said so.
    bad = Edge(["--config", write_config(workdir, text + "ca = %s\n" % certs.ca, "bad.conf")],
               env={"EDGE_TEST_PASSWORD": "guess"})
    cleanup(bad)
    bad.wait_log("refused", 15)
    bad.stop()
    assert not [line for line in bad.log.snapshot() if "births:" in line]


def test_tls_client_certificate_and_verification_off(tmp_path, cleanup):
    workdir = str(tmp_path)
    certs = peers.Certificates(workdir)
    broker = Broker(workdir, tls=certs, client_certificates=True)
    cleanup(broker)
    base = "group = Plant\nnode = Press7\nbroker = %s\n[line]\ndevice = sim:1\n[tls]\n" % broker.url
    # Without its certificate the edge is refused by a broker that asks for one.
    bare = Edge(["--config", write_config(workdir, base + "ca = %s\n" % certs.ca, "bare.conf")])
    cleanup(bare)
    bare.wait_log("mqtt: " + broker.url, 15)
    bare.stop()
    assert not [line for line in bare.log.snapshot() if "births:" in line]
    # With it, accepted; and with verification off even a wrong CA is not checked.
    mine = "cert = %s\nkey = %s\n" % (certs.client_cert, certs.client_key)
    for name, tls in (("cert", "ca = %s\n" % certs.ca), ("unverified", "ca = %s\nverify = no\n" % certs.other_ca)):
        edge = Edge(["--config", write_config(workdir, base + tls + mine, name + ".conf")])
        cleanup(edge)
        edge.wait_log("births: NBIRTH", 15)
        assert edge.stop() == 0
    # A certificate without its key is a mistake of the file.
    r = subprocess.run([peers.EDGE, "--check-config", "--config",
                        write_config(workdir, base + "cert = %s\n" % certs.client_cert, "half.conf")],
                       capture_output=True, text=True)
    assert r.returncode == 1 and "cert and key go together" in r.stderr


def dcmd(host, device, *metrics):
    host.send(cmd="publish", topic="spBv1.0/Plant/DCMD/Press7/" + device, metrics=list(metrics))


def wait_result(host, device, start, contains):
    return host.messages.wait(lambda m: m.get("type") == "DDATA" and m["device"] == device and
                              contains in (value(m, "Command/Result") or ""), 10, start)


def test_read_only_edge_refuses_every_dcmd(broker, cleanup):
    host = Host(broker.url)
    cleanup(host)
    edge = Edge(["--sim=2", "--broker", broker.url, "--group", "Plant", "--node", "Press7"])
    cleanup(edge)
    host.wait(type="DBIRTH", device="drive2")
    start = host.messages.count()
    cases = [("Command/Stop", "Boolean", True), ("Command/Enable", "Boolean", True),
             ("Parameters/VE", "Double", 2.5)]
    for n, (name, kind, v) in enumerate(cases, 1):
        dcmd(host, "drive1", {"name": name, "type": kind, "value": v})
        answer = wait_result(host, "drive1", start, name)
        assert "refused" in value(answer, "Command/Result") and "read-only" in value(answer, "Command/Result")
        assert value(answer, "Command/Refused") == n
        edge.wait_log("DCMD drive1: " + name)
    no_violations(host)


def allowing_config(broker_url, device):
    return line_config(broker_url, device, nodes="1-2",
                       extra="[commands]\nallow = stop, enable, disable\nwrite = VE, AC\n"
                             "[parameters]\nreport = AC, DE, VE\n")


def test_allowed_commands_applied_and_stop_first(broker, tmp_path, cleanup):
    sim = Sim(2)
    cleanup(sim)
    host = Host(broker.url)
    cleanup(host)
    edge = Edge(["--config", write_config(str(tmp_path), allowing_config(broker.url, sim.path))])
    cleanup(edge)
    birth = host.wait(type="DBIRTH", device="drive1")
    assert metric(birth, "Command/Stop") is not None and metric(birth, "Command/Alarm Reset") is None
    start = host.messages.count()
    dcmd(host, "drive1", {"name": "Parameters/VE", "type": "Double", "value": 2.5})
    answer = wait_result(host, "drive1", start, "applied")
    assert "Parameters/VE" in value(answer, "Command/Result")
    assert value(answer, "Parameters/VE") == 2.5  # read back from the drive
    assert any(f.startswith("1VE2.5") for f in sim.frames())
    # Checked as the page checks a value: a text that is no number, a parameter not allowed.
    dcmd(host, "drive1", {"name": "Parameters/VE", "type": "String", "value": "fast"})
    wait_result(host, "drive1", start, "refused: Parameters/VE='fast'")
    dcmd(host, "drive1", {"name": "Parameters/DE", "type": "Double", "value": 10})
    wait_result(host, "drive1", start, "refused: Parameters/DE=10")
    dcmd(host, "drive1", {"name": "Command/Alarm Reset", "type": "Boolean", "value": True})
    wait_result(host, "drive1", start, "not allowed")
    # A STOP goes ahead of the writes queued before it, though it comes last in the command.
    before = len(sim.frames())
    dcmd(host, "drive2", {"name": "Parameters/AC", "type": "Double", "value": 7},
         {"name": "Parameters/VE", "type": "Double", "value": 3}, {"name": "Command/Stop", "type": "Boolean", "value": True})
    wait_result(host, "drive2", start, "Parameters/VE=3")
    frames = [f for f in sim.frames()[before:] if f.startswith(("2ST", "2AC7", "2VE3"))]
    assert [f[:3] for f in frames] == ["2ST", "2AC", "2VE"], frames
    assert edge.stop() == 0
    # An edge that may command the drives stops them on its way out.
    assert [f[:3] for f in sim.frames()[-2:]] == ["1ST", "2ST"]
    no_violations(host)


def test_enable_disable_and_alarm_reset_applied_when_allowed(broker, tmp_path, cleanup):
    sim = Sim(1)
    cleanup(sim)
    host = Host(broker.url)
    cleanup(host)
    config = line_config(broker.url, sim.path, nodes="1",
                         extra="[commands]\nallow = enable, disable, alarm-reset\n")
    edge = Edge(["--config", write_config(str(tmp_path), config)])
    cleanup(edge)
    host.wait(type="DBIRTH", device="drive1")
    for name, frame in (("Command/Enable", "1ME"), ("Command/Disable", "1MD"), ("Command/Alarm Reset", "1AR")):
        start = host.messages.count()
        before = len(sim.frames())
        dcmd(host, "drive1", {"name": name, "type": "Boolean", "value": True})
        wait_result(host, "drive1", start, "applied: " + name)
        assert any(f.startswith(frame) for f in sim.frames()[before:]), (name, sim.frames()[before:])
    # STOP was not allowed here.
    start = host.messages.count()
    dcmd(host, "drive1", {"name": "Command/Stop", "type": "Boolean", "value": True})
    wait_result(host, "drive1", start, "not allowed")
    no_violations(host)


def test_stop_during_a_sweep_reaches_the_drive_first(broker, tmp_path, cleanup):
    # Node 2 takes 300 ms over its status, so a sweep of the line's status codes (one
    # QueryNodes) spends its time waiting there; a STOP for node 1 that arrives meanwhile must
    # go out right after node 2's transaction, not after the sweep.
    sim = Sim(4, "--fault", "2/SC:delay=300")
    cleanup(sim)
    host = Host(broker.url)
    cleanup(host)
    text = line_config(broker.url, sim.path, extra="[commands]\nallow = stop\n")
    text = text.replace("readings_ms = 100", "readings_ms = 600000").replace("nodes = 1-4", "nodes = 1-4\ntimeout_ms = 1000")
    edge = Edge(["--config", write_config(str(tmp_path), text)])
    cleanup(edge)
    host.wait(type="DBIRTH", device="drive4")
    start = host.messages.count()
    seen = sum(f.startswith("2SC") for f in sim.frames())
    deadline = time.monotonic() + 10
    while sum(f.startswith("2SC") for f in sim.frames()) == seen and time.monotonic() < deadline:
        time.sleep(0.01)
    dcmd(host, "drive1", {"name": "Command/Stop", "type": "Boolean", "value": True})
    wait_result(host, "drive1", start, "applied: Command/Stop=true")
    frames = [f[:3] for f in sim.frames()]
    at = [i for i, f in enumerate(frames) if f == "2SC"][seen]
    assert frames[at + 1] == "1ST", frames[at - 2:at + 6]
    no_violations(host)


def test_bad_payloads_refused_and_logged_the_edge_keeps_reporting(broker, tmp_path, cleanup):
    sim = Sim(2)
    cleanup(sim)
    host = Host(broker.url)
    cleanup(host)
    edge = Edge(["--config", write_config(str(tmp_path), allowing_config(broker.url, sim.path))])
    cleanup(edge)
    host.wait(type="DBIRTH", device="drive2")
    start = host.messages.count()
    topic = "spBv1.0/Plant/DCMD/Press7/drive1"
    # Bytes that are no payload: a cut varint, a metric cut short, a length past the end.
    for hexbytes in ("ff", "120a0a0156", "12ff0f00"):
        host.send(cmd="raw", topic=topic, hex=hexbytes)
        wait_result(host, "drive1", start, "malformed payload")
        start = host.messages.count()
    cases = [({"name": "Command/Stop", "type": "String", "value": "yes"}, "a command is the Boolean true"),
             ({"name": "Command/Launch", "type": "Boolean", "value": True}, "no such metric"),
             ({"name": "Parameters/ZZ", "type": "Double", "value": 1}, "no such metric"),
             ({"name": "Parameters/VE", "type": "Boolean", "value": True}, "Parameters/VE=true")]
    for m, why in cases:
        dcmd(host, "drive1", m)
        wait_result(host, "drive1", start, why)
    # A node command that is no payload.
    host.send(cmd="raw", topic="spBv1.0/Plant/NCMD/Press7", hex="0aff")
    edge.wait_log("NCMD refused")
    # Huge payloads are dropped by the link, floods of commands are bounded; both logged.
    host.send(cmd="raw", topic=topic, hex="00" * 100000)
    edge.wait_log("bytes on " + topic + " dropped")
    # No DCMD of an unknown device takes the edge down either.
    dcmd(host, "drive9", {"name": "Command/Stop", "type": "Boolean", "value": True})
    edge.wait_log("no drive drive9")
    # A flood: each command is carried out or refused (at most 64 wait), the log stays bounded.
    for _ in range(300):
        dcmd(host, "drive1", {"name": "Command/Enable", "type": "Boolean", "value": True})
    # The edge still reports: a status change of drive2 reaches the host.
    later = host.messages.count()
    sim.control("alarm 2 0080")
    change = host.messages.wait(lambda m: m.get("type") == "DDATA" and m["device"] == "drive2" and
                                value(m, "Alarm/Code") == 0x80, 15, later)
    assert value(change, "Alarm/OverCurrent") is True
    node = host.messages.wait(lambda m: m.get("type") == "NDATA" and (value(m, "Edge/Bad Messages") or 0) >= 5, 10)
    assert value(node, "Edge/Bad Messages") >= 5
    assert edge.proc.poll() is None
    no_violations(host)


def test_check_config_names_each_mistake_by_line(tmp_path):
    workdir = str(tmp_path)
    good = write_config(workdir, "group = Plant\nnode = Press7\nbroker = mqtt://127.0.0.1:1883\n"
                                 "[commands]\nallow = stop\n[line]\ndevice = /dev/ttyUSB0\nnodes = 1-3, 5\n", "good.conf")
    r = subprocess.run([peers.EDGE, "--check-config", "--config", good], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert "good" in r.stdout and "commands allowed" in r.stdout
    bad = write_config(workdir, "\n".join([
        "group = Pl/ant",                     # 1
        "node = Press7",                      # 2
        "broker = http://127.0.0.1",          # 3
        "keepalive = 2",                      # 4
        "[auth]",                             # 5
        "password = hunter2",                 # 6
        "[commands]",                         # 7
        "allow = stop, launch",               # 8
        "write = XY",                         # 9
        "[line]",                             # 10
        "device = /dev/ttyUSB0",              # 11
        "nodes = 1-40",                       # 12
        "speed = 3",                          # 13
        "[printer]",                          # 14
    ]) + "\n", "bad.conf")
    r = subprocess.run([peers.EDGE, "--check-config", "--config", bad], capture_output=True, text=True)
    assert r.returncode == 1
    lines = r.stderr.splitlines()
    for n in (1, 3, 4, 6, 8, 9, 12, 13, 14):
        assert any(line.startswith(bad + ":%d: " % n) for line in lines), (n, r.stderr)
    # The example the packages install stays a configuration the edge takes (its password
    # file is the service's credential, here one of the test's).
    example = open(os.path.join(os.path.dirname(__file__), "..", "..", "tools", "quorv-edge",
                                "edge.conf.example")).read()
    secret = write_config(workdir, "s3cret\n", "password")
    example = example.replace("/run/credentials/quorv-edge.service/password", secret)
    r = subprocess.run([peers.EDGE, "--check-config", "--config", write_config(workdir, example, "example.conf")],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert "group Plant1, node Press7, 2 broker(s), 1 line(s), read-only" in r.stdout
    # Never a password on the command line.
    r = subprocess.run([peers.EDGE, "--config", good, "--password", "x"], capture_output=True, text=True)
    assert r.returncode == 2 and "never" in r.stderr

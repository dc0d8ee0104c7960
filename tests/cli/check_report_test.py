"""The JSON report of quorvctl check against its schema (docs/check-report.schema.json).

    check_report_test.py QUORVCTL QUORV_SIM SCHEMA

Reports of a clean line and of a faulty one must validate; reports with a field missing or of
the wrong type must not (so the schema is no schema that takes anything). Exit status 77 (skip)
without the jsonschema module (Debian: python3-jsonschema).
"""
import copy
import json
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    print("SKIP: no jsonschema module (Debian: python3-jsonschema)")
    sys.exit(77)

quorvctl, quorv_sim, schema_path = sys.argv[1:4]
with open(schema_path) as f:
    schema = json.load(f)
jsonschema.Draft7Validator.check_schema(schema)
validator = jsonschema.Draft7Validator(schema)


def report(device_args, check_args, expected_status):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        run = subprocess.run([quorvctl, *device_args, "--node", "1", "check", "--count", "20",
                              "--json", out.name, *check_args],
                             capture_output=True, text=True, timeout=60)
        assert run.returncode == expected_status, (run.returncode, run.stdout, run.stderr)
        return json.load(out)


def faulty_report():
    sim = subprocess.Popen([quorv_sim, "--fault", "SC:busy", "--fault", "VE:reject=3"],
                           stdout=subprocess.PIPE, text=True)
    try:
        device = sim.stdout.readline().strip()
        return report(["--device", device, "--timeout", "60"], ["--nodes", "1,2"], 1)
    finally:
        sim.terminate()
        sim.wait(timeout=10)


failures = []
clean = report(["--sim"], [], 0)
faulty = faulty_report()
for name, document in (("clean line", clean), ("faulty line", faulty)):
    errors = sorted(validator.iter_errors(document), key=lambda e: list(e.path))
    for e in errors:
        failures.append(f"{name}: {'/'.join(map(str, e.path))}: {e.message}")

if clean["verdict"] != "pass" or clean["faults"]:
    failures.append("clean line: verdict " + clean["verdict"])
if faulty["verdict"] != "fail" or not any("112" in f["what"] for f in faulty["faults"]):
    failures.append("faulty line: the busy drive is not among the faults: " + json.dumps(faulty["faults"]))
if not any(f["where"] == "node 2" for f in faulty["faults"]):
    failures.append("faulty line: the missing node 2 is not among the faults")
if faulty["line"]["errors"].get("102") != 1:
    failures.append("faulty line: the missing node 2's unanswered ReadModelNumber is not one error 102: " +
                    json.dumps(faulty["line"]["errors"]))
rejected = [p for p in faulty["nodes"][0]["parameters"] if "error" in p]
if [p["name"] for p in rejected] != ["VE"] or rejected[0]["error"]["code"] != 3:
    failures.append("faulty line: VE's rejection is not in the parameters: " + json.dumps(rejected))

# Documents the schema must refuse.
broken = []
doc = copy.deepcopy(clean); del doc["verdict"]; broken.append(("no verdict", doc))
doc = copy.deepcopy(clean); doc["verdict"] = "ok"; broken.append(("unknown verdict", doc))
doc = copy.deepcopy(clean); doc["line"]["round_trip"]["median_ms"] = "0.1"; broken.append(("median as text", doc))
doc = copy.deepcopy(clean); del doc["nodes"][0]["parameters"]; broken.append(("answering node without parameters", doc))
doc = copy.deepcopy(clean); doc["line"]["errors"] = {"busy": 3}; broken.append(("error key not a code", doc))
doc = copy.deepcopy(clean); doc["line"]["errors"] = {"0": 1}; broken.append(("error code 0", doc))
doc = copy.deepcopy(clean); doc["nodes"][0]["parameters"][0] = {"name": "AD", "call": "ReadX"}; broken.append(("reading without value or error", doc))
for name, document in broken:
    if validator.is_valid(document):
        failures.append(f"the schema takes a report with {name}")

for f in failures:
    print("check_report_test:", f, file=sys.stderr)
sys.exit(1 if failures else 0)

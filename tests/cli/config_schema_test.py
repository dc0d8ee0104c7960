"""Files of quorvctl config save against their schema (docs/config.schema.json), read by
Python's own tomllib.

    config_schema_test.py QUORVCTL QUORV_SIM SCHEMA

Files of every model of the simulator, of one drive and of a line, and a file saved again with
indexes added by hand, must validate and read back the values the drives held; files with a
field missing or of the wrong type must not (so the schema is no schema that takes anything).
Exit status 77 (skip) without the jsonschema module (Debian: python3-jsonschema).
"""
import copy
import json
import os
import subprocess
import sys
import tempfile
import tomllib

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
failures = []
workdir = tempfile.mkdtemp(prefix="quorv-config-schema-")


def save(device_args, save_args, name):
    path = os.path.join(workdir, name)
    run = subprocess.run([quorvctl, *device_args, "config", "save", *save_args, path],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, (run.returncode, run.stdout, run.stderr)
    return path


def check(name, path):
    with open(path, "rb") as f:
        document = tomllib.load(f)
    for e in sorted(validator.iter_errors(document), key=lambda e: list(e.path)):
        failures.append(f"{name}: {'/'.join(map(str, e.path))}: {e.message}")
    return document


universal = save(["--sim"], [], "universal.toml")
check("universal drive", universal)

# Indexes named by hand are read when the file is saved again (the universal model's indexes
# are not known to the tool).
text = open(universal).read().replace("[drive.read_only]", '"HV[2]" = 1.000\n"AI/omni" = [0, 0]\n\n[drive.read_only]')
open(universal, "w").write(text)
sim = subprocess.Popen([quorv_sim, "--drives", "3", "--model", "2:stepper", "--model", "3:servo",
                        "--set", '1:MV=1.0"7\\M\x01', "--set", "1:VE=2.5", "--set", "1:HV2=7", "--set", "3:AD2=5", "--set", "2:MR=8"],
                       stdout=subprocess.PIPE, text=True)
try:
    device = ["--device", sim.stdout.readline().strip(), "--timeout", "60"]
    again = save(device, ["--node", "1"], "universal.toml")
    document = check("universal drive saved again", again)
    parameters = document["drive"][0]["parameters"]
    if parameters.get("HV[2]") != 7.0 or parameters.get("VE") != 2.5 or parameters.get("AI/omni") != [0, 0]:
        failures.append("saved again: the drive's HV[2], VE or AI/omni not in the file: " + json.dumps(parameters))

    # A revision text with a quote, a backslash and a control byte reads back as the drive sent it.
    if document["drive"][0]["revision"] != '1.0"7\\M\x01':
        failures.append("saved again: revision " + repr(document["drive"][0]["revision"]))

    line = check("line of three models", save(device, ["--nodes", "1-3"], "line.toml"))
    models = [d["model"] for d in line["drive"]]
    if models != [ord("M"), ord("S"), ord("Z")] or [d["node"] for d in line["drive"]] != [1, 2, 3]:
        failures.append(f"line: models {models}, nodes {[d['node'] for d in line['drive']]}")
    if line["drive"][2]["parameters"].get("AD[2]") != 5 or "AD" in line["drive"][2]["parameters"]:
        failures.append("line: the servo's AD[2] is not 5, or its plain AD was saved")
    if line["drive"][1]["parameters"].get("MR") != 8 or "KP" in line["drive"][1]["parameters"]:
        failures.append("line: the stepper's MR is not 8, or it has KP")
finally:
    sim.terminate()
    sim.wait(timeout=10)

# The schema refuses what is no configuration.
base = line


def broken(change):
    document = copy.deepcopy(base)
    change(document)
    return document


for name, document in (
        ("no format", broken(lambda d: d.pop("format"))),
        ("format 2", broken(lambda d: d.update(format=2))),
        ("a value as text", broken(lambda d: d["drive"][0]["parameters"].update(VE="2.500"))),
        ("an unknown name", broken(lambda d: d["drive"][0]["parameters"].update(velocity=2.5))),
        ("a pair of three", broken(lambda d: d["drive"][0]["parameters"].update({"AI/omni": [1, 2, 3]}))),
        ("no model", broken(lambda d: d["drive"][1].pop("model"))),
        ("a real read-only value", broken(lambda d: d["drive"][0]["read_only"].update(BR=1.5))),
        ("no drive", broken(lambda d: d.update(drive=[])))):
    if validator.is_valid(document):
        failures.append(f"the schema takes a file with {name}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("every saved file validates; the broken ones do not")

"""Python's own json module as an independent reference for the JSON tests.

  json_oracle.py suite PARSING_JS   one case of the parsing suite a line: "<name> <hex of its bytes>"
  json_oracle.py pretty FILE        FILE's value as json.dumps(indent=2) writes it
  json_oracle.py compact FILE       FILE's value as json.dumps writes it with sorted keys, no spaces
"""
import json
import sys


def suite(path):
    # The package stores the cases as a JavaScript module: a header line, then "export default [...]".
    with open(path, encoding="utf-8") as f:
        text = f.read()
    cases = json.loads(text[text.index("["):].rstrip().rstrip(";"))
    for case in cases:
        sys.stdout.write(f"{case['name']} {case['input'].encode('utf-8').hex()}\n")


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "suite":
        suite(path)
        return
    with open(path, encoding="utf-8") as f:
        value = json.load(f)
    if mode == "pretty":
        out = json.dumps(value, indent=2, ensure_ascii=False)
    else:
        out = json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    sys.stdout.buffer.write(out.encode("utf-8"))


if __name__ == "__main__":
    main()

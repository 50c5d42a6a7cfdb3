"""Re-reads protocol lines with Python's json module, independently of the engine's writer.

  line_reader.py FILE

FILE holds lines each ended by one newline byte. For each line this prints one JSON array:
[the line re-written from its parsed value with members in the order they were read,
 the key lists of every object in the line, outer objects before inner ones].
A line that is not exactly one strict JSON value (repeated keys, NaN and the like included) stops
the run with a non-zero exit status.
"""
import json
import sys


class Obj(list):
    """An object's members as (key, value) pairs, in the order they were read."""


def pairs(members):
    keys = [k for k, _ in members]
    if len(set(keys)) != len(keys):
        raise ValueError(f"repeated key in {keys}")
    return Obj(members)


def refuse(constant):
    raise ValueError(f"non-standard constant {constant}")


def write(v):
    if isinstance(v, Obj):
        return "{" + ",".join(json.dumps(k, ensure_ascii=False) + ":" + write(x) for k, x in v) + "}"
    if isinstance(v, list):
        return "[" + ",".join(write(x) for x in v) + "]"
    return json.dumps(v, ensure_ascii=False)


def key_lists(v, out):
    if isinstance(v, Obj):
        out.append([k for k, _ in v])
        for _, x in v:
            key_lists(x, out)
    elif isinstance(v, list):
        for x in v:
            key_lists(x, out)
    return out


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    if not data.endswith(b"\n"):
        sys.exit("the last line has no newline")
    for raw in data[:-1].split(b"\n"):
        value = json.loads(raw.decode("utf-8"), object_pairs_hook=pairs, parse_constant=refuse)
        sys.stdout.write(json.dumps([write(value), key_lists(value, [])]) + "\n")


if __name__ == "__main__":
    main()

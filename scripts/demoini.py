#!/usr/bin/env python3
"""Sets keys of the [General] section of the demo's telvo.ini, leaving the rest as it is.

  demoini.py FILE key=value ...                   sets the keys
  demoini.py FILE --save SAVED key=value ...      sets them and keeps their old values in SAVED
  demoini.py FILE --restore SAVED                 puts back what SAVED kept (absent keys go)
"""
import json
import sys


def read_lines(path):
    try:
        return open(path, encoding="utf-8").read().splitlines()
    except FileNotFoundError:
        return []


def current(lines, keys):
    """The [General] values of the keys; None for those absent."""
    found, section = dict.fromkeys(keys), None
    for line in lines:
        stripped = line.strip()
        if stripped.startswith("[") and stripped.endswith("]"):
            section = stripped[1:-1]
        elif section == "General" and "=" in stripped:
            key, value = (part.strip() for part in stripped.split("=", 1))
            if key in found:
                found[key] = value
    return found


def rewrite(lines, wanted):
    """wanted: key -> value, or None to remove the key."""
    out, section, done = [], None, set()

    def add_missing():
        for key, value in wanted.items():
            if key not in done and value is not None:
                out.append(f"{key}={value}")
            done.add(key)

    for line in lines:
        stripped = line.strip()
        if stripped.startswith("[") and stripped.endswith("]"):
            if section == "General":
                add_missing()
            section = stripped[1:-1]
        elif section == "General" and "=" in stripped:
            key = stripped.split("=", 1)[0].strip()
            if key in wanted:
                done.add(key)
                if wanted[key] is None:
                    continue
                line = f"{key}={wanted[key]}"
        out.append(line)
    if section == "General":
        add_missing()
    elif any(v is not None and k not in done for k, v in wanted.items()):
        out.append("[General]")
        add_missing()
    return out


def main(argv):
    path, args = argv[1], argv[2:]
    lines = read_lines(path)
    if args[:1] == ["--restore"]:
        try:
            wanted = json.load(open(args[1], encoding="utf-8"))
        except FileNotFoundError:
            return 0
    else:
        saved = None
        if args[:1] == ["--save"]:
            saved, args = args[1], args[2:]
        wanted = dict(arg.split("=", 1) for arg in args)
        if saved:
            json.dump(current(lines, wanted), open(saved, "w", encoding="utf-8"))
    open(path, "w", encoding="utf-8").write("\n".join(rewrite(lines, wanted)) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

"""Kovrel's layers and the folders each may include from: dependencies point down only."""
import pathlib
import re
import sys

# Each folder of kovrel/ and the folders it may include from (itself included).
ALLOWED = {
    "platform": {"platform"},
    "base": {"base", "platform"},
    "rig": {"rig", "base", "platform"},
    "service": {"service", "rig", "base", "platform"},
    "desktop": {"desktop", "base", "platform"},
    "app": {"app", "service", "rig", "desktop", "base", "platform"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"kovrel/([^/"]+)/', re.MULTILINE)


def upward_includes(root):
    """Yields (file, included folder) for every include that leaves its folder's allowed set."""
    kovrel = pathlib.Path(root) / "kovrel"
    for path in sorted(kovrel.rglob("*")):
        if path.suffix not in {".cpp", ".hpp", ".in"}:
            continue
        folder = path.relative_to(kovrel).parts[0]
        allowed = ALLOWED.get(folder)
        if allowed is None:
            yield path, f"(folder {folder} has no place in the layers)"
            continue
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if target not in allowed:
                yield path, target


def main(root):
    bad = list(upward_includes(root))
    for path, target in bad:
        print(f"{path}: includes kovrel/{target}/, which its layer may not use")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))

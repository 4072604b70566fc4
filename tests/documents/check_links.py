#!/usr/bin/env python3
"""Every relative link and image in the project's Markdown names a file in the tree, and a
link into a Markdown file's section names a heading it has.

Run from anywhere: check_links.py [ROOT]. Exits 1 and names each broken link otherwise.
"""
import functools
import pathlib
import re
import subprocess
import sys
import urllib.parse

# A fence opens with three or more backticks or tildes and closes with at least as many.
FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
CODE_SPAN = re.compile(r"(`+)(?:.|\n)*?(?<!`)\1(?!`)")
# Inline links and images: [text](target "title") and ![alt](<target>).
INLINE = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*(<[^>]*>|[^\s)]+)(?:\s+[^)]*)?\)")
DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)", re.MULTILINE)
HTML = re.compile(r"<(?:img|a)\b[^>]*?\b(?:src|href)\s*=\s*[\"']([^\"']+)[\"']", re.IGNORECASE)
HEADING = re.compile(r"^ {0,3}#{1,6}\s+(.*?)\s*#*\s*$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def documents(root):
    """The tree's Markdown files: those git tracks, or on disk when there is no repository."""
    try:
        listed = subprocess.run(["git", "-C", str(root), "ls-files", "-z", "--cached", "--others",
                                 "--exclude-standard", "*.md"], check=True, capture_output=True)
        names = [n for n in listed.stdout.decode().split("\0") if n]
    except (OSError, subprocess.CalledProcessError):
        names = [str(p.relative_to(root)) for p in root.rglob("*.md")]
    return sorted(root / n for n in names
                  if "node_modules" not in pathlib.PurePath(n).parts
                  and not pathlib.PurePath(n).parts[0].startswith("build"))


def prose(text):
    """The text with fenced blocks blanked, so that a link shown as code is not followed; line
    numbers stay as they were."""
    lines, fence = [], None
    for line in text.split("\n"):
        opened = FENCE.match(line)
        if fence is None and opened:
            fence = opened.group(1)
            lines.append("")
        elif fence is not None:
            if opened and opened.group(1)[0] == fence[0] and len(opened.group(1)) >= len(fence):
                fence = None
            lines.append("")
        else:
            lines.append(line)
    return CODE_SPAN.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), "\n".join(lines))


def slug(heading):
    """The anchor GitHub gives a heading: its text in lower case, punctuation dropped, spaces
    made hyphens."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = re.sub(r"<[^>]+>", "", text).replace("`", "").lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


@functools.lru_cache(maxsize=None)
def anchors(path):
    """The sections a document's links may name: its headings (a repeated one gets -1, -2 ...)
    and its HTML anchors."""
    text = path.read_text(encoding="utf-8")
    found, seen = set(), {}
    for line in prose(text).split("\n"):
        heading = HEADING.match(line)
        if heading:
            name = slug(heading.group(1))
            count = seen.get(name, 0)
            seen[name] = count + 1
            found.add(name if count == 0 else f"{name}-{count}")
    found.update(re.findall(r"<a\s+(?:name|id)=[\"']([^\"']+)[\"']", text))
    return frozenset(found)


def broken(root, document):
    text = prose(document.read_text(encoding="utf-8"))
    targets = []
    for pattern in (INLINE, DEFINITION, HTML):
        for match in pattern.finditer(text):
            targets.append((text.count("\n", 0, match.start()) + 1, match.group(1).strip("<>")))
    for line, target in sorted(targets):
        if SCHEME.match(target) or target.startswith("//"):
            continue
        place, _, fragment = target.partition("#")
        place = urllib.parse.unquote(place.partition("?")[0])
        named = (document.parent / place).resolve() if place else document
        where = f"{document.relative_to(root)}:{line}: {target}"
        try:
            inside = named.relative_to(root.resolve())
        except ValueError:
            yield f"{where}: leads out of the tree"
            continue
        if not named.exists():
            yield f"{where}: {inside} does not exist"
        elif fragment and named.suffix == ".md" and fragment not in anchors(named):
            yield f"{where}: {inside} has no section #{fragment}"


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                        pathlib.Path(__file__).resolve().parents[2]).resolve()
    found = documents(root)
    faults = [fault for document in found for fault in broken(root, document)]
    for fault in faults:
        print(fault)
    files = len(found)
    print(f"{len(faults)} broken link(s) in {files} document(s)" if faults else
          f"every relative link in {files} document(s) names a file in the tree")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Refuses a translation that is out of date or unfit to ship.

Runs lupdate over the sources into a temporary copy of each .ts (the committed
files stay as they are) and fails when a text of the sources is missing from a
.ts or an entry there is obsolete: run the target update_translations then.
It also fails on an entry that is unfinished or empty, and on a translation
whose %N arguments or number of & (mnemonics) differ from its source.

Usage: check-translations.py LUPDATE TS_FILE... -- SOURCE...   (exit 1 and one line per fault)
"""
import collections
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

# KESTRO_LUPDATE_OPTIONS of cmake/Translations.cmake but -no-obsolete: the
# target drops the entries whose text left the sources, this check keeps them
# in its copy to name them.
LUPDATE_OPTIONS = ["-locations", "none", "-no-ui-lines", "-silent"]
ARGUMENT = re.compile(r"%(?:L?)(\d+)")


def mnemonics(text):
    # "&&" is a literal ampersand, an entity in rich text is none.
    text = re.sub(r"&&|&[a-zA-Z]+;|&#\d+;", "", text)
    return text.count("&")


def faults_of(ts_path, name):
    faults = []
    root = ET.parse(ts_path).getroot()
    for context in root.iter("context"):
        ctx = context.findtext("name")
        for message in context.iter("message"):
            source = message.findtext("source") or ""
            translation = message.find("translation")
            where = f"{name}: [{ctx}] {source!r}"
            kind = translation.get("type") if translation is not None else "unfinished"
            if kind in ("obsolete", "vanished"):
                faults.append(f"{where}: no longer in the sources (run update_translations)")
                continue
            if kind == "unfinished":
                new = not (translation is not None and (translation.text or list(translation)))
                faults.append(f"{where}: " + ("not in the .ts (run update_translations, then translate it)"
                                              if new else "unfinished"))
                continue
            forms = [f.text or "" for f in translation.iter("numerusform")] if message.get("numerus") == "yes" \
                else [translation.text or ""]
            for form in forms:
                if not form.strip():
                    faults.append(f"{where}: empty translation")
                    continue
                if collections.Counter(ARGUMENT.findall(form)) != collections.Counter(ARGUMENT.findall(source)):
                    faults.append(f"{where}: the arguments of {form!r} differ from the source's")
                if mnemonics(form) != mnemonics(source):
                    faults.append(f"{where}: the & of {form!r} differ from the source's")
    return faults


def main():
    args = sys.argv[1:]
    if "--" not in args or len(args) < 4:
        print(__doc__)
        return 2
    split = args.index("--")
    lupdate, ts_files, sources = args[0], args[1:split], args[split + 1:]
    faults = []
    with tempfile.TemporaryDirectory() as folder:
        listing = pathlib.Path(folder) / "sources.lst"
        listing.write_text("\n".join(sources) + "\n", encoding="utf-8")
        for ts in ts_files:
            copy = pathlib.Path(folder) / pathlib.Path(ts).name
            shutil.copyfile(ts, copy)
            run = subprocess.run([lupdate, *LUPDATE_OPTIONS, f"@{listing}", "-ts", str(copy)],
                                 capture_output=True, text=True, timeout=300)
            if run.returncode != 0:
                faults.append(f"{ts}: lupdate failed: {run.stderr.strip()}")
                continue
            faults += faults_of(copy, pathlib.Path(ts).name)
    for fault in faults:
        print(fault)
    if not faults:
        print(f"translations: {len(ts_files)} file(s) up to date and complete")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

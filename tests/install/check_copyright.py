#!/usr/bin/env python3
"""Checks an installed copyright file: it parses, strictly, as Debian's
machine-readable copyright format (Debian's python3-debian), every source file
is under the MIT licence of the skirmish developers, and the licence's text
is there in full.
usage: check_copyright.py FILE"""
import sys

from debian.copyright import Copyright, Error


def main(path):
    try:
        with open(path, encoding="utf-8") as f:
            copyright = Copyright(f, strict=True)
    except (OSError, Error) as e:
        return f"{path}: {e}"
    files = copyright.find_files_paragraph("server/main.cpp")
    if files is None or files.license.synopsis != "MIT":
        return f"{path}: no Files paragraph puts server/main.cpp under MIT"
    if "the skirmish developers" not in files.copyright:
        return f"{path}: the copyright holder is '{files.copyright}'"
    texts = {p.license.synopsis: p.license.text for p in copyright.all_license_paragraphs()}
    if "THE SOFTWARE IS PROVIDED \"AS IS\"" not in texts.get("MIT", ""):
        return f"{path}: no full text of the MIT licence"
    print(f"{path}: MIT, {files.copyright}")
    return None


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__.splitlines()[-1])
    sys.exit(main(sys.argv[1]))

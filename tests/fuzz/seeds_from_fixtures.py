#!/usr/bin/env python3
"""Adds the URL Standard test data's inputs to a fuzz corpus folder.

usage: seeds_from_fixtures.py url_parse|url_host FIXTURES_DIR CORPUS_DIR

url_parse takes every input and expected href of urltestdata.json and, as the URL tests
do, "https://" + input + "/x" for each input of toascii.json; url_host takes the inputs
of toascii.json and the hostnames of urltestdata.json. Files are named by their SHA-1,
as libFuzzer names its own, so running it twice adds nothing.
"""
import hashlib
import json
import os
import sys


def rows(path):
    with open(path, encoding="utf-8") as f:
        return [row for row in json.load(f) if isinstance(row, dict)]


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("url_parse", "url_host"):
        sys.exit(__doc__)
    target, fixtures, corpus = sys.argv[1:]
    urls = rows(os.path.join(fixtures, "urltestdata.json"))
    hosts = rows(os.path.join(fixtures, "toascii.json"))
    if target == "url_parse":
        texts = [row["input"] for row in urls] + [row["href"] for row in urls if "href" in row]
        texts += ["https://" + row["input"] + "/x" for row in hosts]
    else:
        texts = [row["input"] for row in hosts] + [row["hostname"] for row in urls if "hostname" in row]
    os.makedirs(corpus, exist_ok=True)
    for text in set(texts):
        # Lone surrogates of the data stay as their three bytes, which are not UTF-8.
        data = text.encode("utf-8", "surrogatepass")
        with open(os.path.join(corpus, hashlib.sha1(data).hexdigest()), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

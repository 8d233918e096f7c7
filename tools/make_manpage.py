#!/usr/bin/env python3
"""Writes the zelk(1) man page from what the user already reads: the usage screen (zelk -h),
the converter's help (zelk-convert --help) and sections of README.md, so that nothing is
written twice.

usage: make_manpage.py ZELK ZELK_CONVERT README.md VERSION OUT
"""
import re
import subprocess
import sys

# Every README section goes in, in README order, under its own title, except those for the
# developers of zelk.
LEFT_OUT = ("Layout",)


def roff_text(text):
    """Inline markdown to roff: escapes, `code` in bold, **bold**."""
    text = text.replace("\\", "\\e")
    text = re.sub(r"`([^`]*)`", lambda m: "\\fB" + m.group(1) + "\\fR", text)
    text = re.sub(r"\*\*([^*]*)\*\*", r"\\fB\1\\fR", text)
    text = re.sub(r"\[([^]]*)\]\([^)]*\)", r"\1", text)
    return text


def guard(line):
    """A line that roff would read as a request starts with a zero-width space."""
    return "\\&" + line if line[:1] in (".", "'") else line


def literal(lines):
    out = [".PP", ".nf"]
    out += [guard(l.replace("\\", "\\e")) for l in lines]
    out.append(".fi")
    return out


def markdown(lines):
    out, para, k = [], [], 0

    def flush():
        if para:
            out.append(".PP")
            out.extend(guard(roff_text(l.strip())) for l in para)
            para.clear()

    while k < len(lines):
        line = lines[k]
        if line.lstrip().startswith("```"):
            flush()
            indent = len(line) - len(line.lstrip())
            end = k + 1
            while end < len(lines) and not lines[end].lstrip().startswith("```"):
                end += 1
            out += literal([l[indent:] for l in lines[k + 1:end]])
            k = end + 1
            continue
        if line.startswith("|"):
            flush()
            rows = []
            while k < len(lines) and lines[k].startswith("|"):
                cells = [c.strip() for c in lines[k].strip().strip("|").split("|")]
                if not all(re.fullmatch(r":?-+:?", c) for c in cells):
                    rows.append(cells)
                k += 1
            for cells in rows:
                out += [".TP", guard(roff_text(cells[0])), guard(roff_text(" \u2014 ".join(cells[1:])))]
            continue
        if line.startswith("### "):
            flush()
            out += [".SS", guard(roff_text(line[4:].strip()))]
        elif re.match(r"^\s*[-*] ", line):
            flush()
            item = [re.sub(r"^\s*[-*] ", "", line)]
            while k + 1 < len(lines) and lines[k + 1].startswith("  ") and lines[k + 1].strip() \
                    and not lines[k + 1].lstrip().startswith("```"):
                k += 1
                item.append(lines[k].strip())
            out += [".IP \\(bu 2", guard(roff_text(" ".join(item)))]
        elif not line.strip():
            flush()
        else:
            para.append(line)
        k += 1
    flush()
    return out


def readme_sections(path):
    sections, title = {}, None
    intro = []
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if line.startswith("## "):
            title = line[3:].strip()
            sections[title] = []
        elif title is not None:
            sections[title].append(line)
        elif not line.startswith("# "):
            intro.append(line)
    return intro, sections


def help_text(cmd):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=True)
    return r.stdout.decode("latin-1").rstrip("\n").split("\n")


def main():
    zelk, convert, readme, version, out_path = sys.argv[1:6]
    intro, sections = readme_sections(readme)
    page = [f'.TH ZELK 1 "" "zelk {version}" "User Commands"',
            ".SH NAME", "zelk, zelk-convert \\- local alignments between DNA sequences",
            ".SH SYNOPSIS", ".B zelk", "[options] { file.mfas | file1.mfas file2.mfas }", ".br",
            ".B zelk-convert", "[options] FORMAT FIRST.fa SECOND.fa [INPUT]",
            ".SH DESCRIPTION"]
    page += markdown(intro)
    page += [".SH OPTIONS"] + literal(help_text([zelk, "-h"]))
    for title, lines in sections.items():
        if title not in LEFT_OUT:
            # "Output formats (`-d`)" is titled OUTPUT FORMATS: upper case would change -d.
            page += [".SH " + guard(roff_text(title.split(" (")[0]).upper())] + markdown(lines)
    page += [".SH ZELK-CONVERT"] + literal(help_text([convert, "--help"]))
    page += [".SH EXIT STATUS", "0 after a complete run and after \\fB-h\\fR or \\fB-v\\fR; 1 after any error."]
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(page) + "\n")


if __name__ == "__main__":
    main()

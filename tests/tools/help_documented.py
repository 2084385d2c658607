#!/usr/bin/env python3
"""Every command and option that `tandrel --help` shows is in the manual page and in the bash
completion, and every exit status in the help's footer is in the page's EXIT STATUS: an option
added to the tool and to neither of them fails here.

usage: help_documented.py TANDREL MANPAGE COMPLETION
"""
import re
import subprocess
import sys
import unittest

TANDREL, MAN_PAGE, COMPLETION = sys.argv[1:4]


def help_of(*command):
    done = subprocess.run([TANDREL, *command, "--help"], capture_output=True, text=True, check=True)
    return done.stdout


def section(text, title):
    """The lines of a --help section ("Options:", "Subcommands:", "Exit status:")."""
    lines, inside = [], False
    for line in text.splitlines():
        if re.match(r"^\S.*:$", line):
            inside = line == title + ":"
        elif inside:
            lines.append(line)
    return lines


def options_of(text):
    found = []
    for line in section(text, "Options"):
        match = re.match(r"^\s+((?:-\w,)?--[\w-]+)", line)
        if match:
            found.append(match.group(1).split(",")[-1])
    return found


TOP = help_of()
COMMANDS = [line.split()[0] for line in section(TOP, "Subcommands") if line.strip()]


def man_text():
    """The page's source as text: escapes and font changes removed, one request per line."""
    with open(MAN_PAGE, encoding="utf-8") as page:
        text = page.read()
    text = text.replace("\\-", "-").replace("\\fI", "").replace("\\fR", "").replace("\\fB", "")
    return text


def man_sections(text):
    sections, name = {}, None
    for line in text.splitlines():
        if line.startswith(".SH "):
            name = line[4:].strip().strip('"')
            sections[name] = []
        elif name:
            sections[name].append(line)
    return sections


def synopsis_of(sections, command):
    """The SYNOPSIS lines of one command, from `.B tandrel COMMAND` to the next `.br`."""
    lines, inside = [], False
    for line in sections["SYNOPSIS"]:
        if line == ".B tandrel " + command:
            inside = True
        elif inside and line == ".br":
            break
        elif inside:
            lines.append(line)
    return " ".join(lines)


def completion_for(words):
    """What the completion offers for a command line whose last word is being completed; the
    helpers of the bash-completion package are stood in for, as only the option lists count."""
    script = f"""
_init_completion() {{
    words=("${{COMP_WORDS[@]}}"); cword=$COMP_CWORD
    cur=${{words[cword]}}; prev=${{words[cword-1]}}
}}
_filedir() {{ :; }}
_command_offset() {{ :; }}
source {COMPLETION!r}
COMP_WORDS=({" ".join(repr(w) for w in words)})
COMP_CWORD={len(words) - 1}
_tandrel
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    done = subprocess.run(["bash", "-c", script], capture_output=True, text=True, check=True)
    return set(done.stdout.split())


class HelpIsDocumented(unittest.TestCase):
    def test_the_help_names_commands(self):
        # Guards the parsing below: a help format that it no longer reads must not pass quietly.
        self.assertIn("status", COMMANDS)
        self.assertIn("--json", options_of(help_of("status")))

    def test_every_command_and_top_option_is_in_page_and_completion(self):
        sections = man_sections(man_text())
        commands_described = {line.split()[1] for line, before in
                              zip(sections["COMMANDS"][1:], sections["COMMANDS"])
                              if before == ".TP" and line.startswith(".B ")}
        offered = completion_for(["tandrel", ""])
        for command in COMMANDS:
            with self.subTest(command=command):
                self.assertTrue(synopsis_of(sections, command), "not in the SYNOPSIS")
                self.assertIn(command, commands_described, "not described under COMMANDS")
                self.assertIn(command, offered, "not completed")
        offered = completion_for(["tandrel", "-"])
        for option in options_of(TOP):
            with self.subTest(option=option):
                self.assertTrue(option in " ".join(sections["SYNOPSIS"]), "not in the SYNOPSIS")
                self.assertIn(option, offered, "not completed")

    def test_every_option_of_each_command(self):
        text = man_text()
        sections = man_sections(text)
        for command in COMMANDS:
            synopsis = synopsis_of(sections, command)
            offered = completion_for(["tandrel", command, "-"])
            for option in options_of(help_of(command)):
                with self.subTest(command=command, option=option):
                    self.assertIn(option, offered, "not completed")
                    # --help and --help-all are the same for every command: the page gives them
                    # once, for all.
                    where = text if option in ("--help", "--help-all") else synopsis
                    self.assertTrue(re.search(re.escape(option) + r"(?![\w-])", where),
                                    "not in the page" + ("" if where is text else "'s SYNOPSIS"))

    def test_every_exit_status_is_in_the_page(self):
        sections = man_sections(man_text())
        statuses = {line.split()[0] for line in section(TOP, "Exit status")
                    if re.match(r"^\s+\d+\s", line)}
        self.assertIn("0", statuses)
        page = {line for line, before in zip(sections["EXIT STATUS"][1:], sections["EXIT STATUS"])
                if before == ".TP"}
        for status in statuses:
            with self.subTest(status=status):
                self.assertIn(".B " + status, page)

    def test_sections_of_a_manual_page(self):
        sections = man_sections(man_text())
        for name in ("SYNOPSIS", "DESCRIPTION", "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES",
                     "SEE ALSO"):
            with self.subTest(section=name):
                self.assertTrue("".join(sections.get(name, [])).strip(), "missing or empty")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])

#!/usr/bin/env python3
"""Times the manual mode's Search over every free cluster, on a terminal.

usage: pty_search.py ZELK IMAGE NAME TEXT TIMEFILE

Enters the manual mode for the deleted file NAME, searches for TEXT (which
must be on no cluster), and prints the seconds from the Enter that starts the
search to the "not found" message. Piped answers would be taken as keys
pressed during the search and stop it, hence the pseudo-terminal. The run is
wrapped in /usr/bin/time -v -o TIMEFILE for its peak memory.
"""

import sys
import time

import pexpect


def main():
    zelk, image, name, text, timefile = sys.argv[1:6]
    child = pexpect.spawn(
        "/usr/bin/time", ["-v", "-o", timefile, zelk, "--image", image, name],
        env={"LC_ALL": "C", "TERM": "vt100", "PATH": "/usr/bin:/bin"},
        timeout=60, dimensions=(24, 80))
    child.expect_exact("(y/n/q)? >")
    child.send("y")
    # The modes' words change as modes are added; the prompt ends the same.
    chain_prompt = "/Manual/No/Quit)? >"
    # A FAT32 entry with no high word offers its first cluster first.
    if child.expect_exact([chain_prompt,
                           "the file's first cluster (Yes/No/Quit)? >"]) == 1:
        child.send("y")
        child.expect_exact(chain_prompt)
    child.send("m")
    child.expect_exact("/Help-more/Quit)>")
    child.send("s")
    child.expect_exact("string>")
    child.send(text)
    child.expect_exact(text)  # echoed: the line is in, Enter starts it
    start = time.perf_counter()
    child.send("\r")
    child.expect_exact("--string not found, hit any key-->", timeout=3600)
    seconds = time.perf_counter() - start
    child.send(" ")
    child.expect_exact("/Help-more/Quit)>")
    child.send("q")
    child.expect_exact("create half unremoved file? (Yes/No)>")
    child.send("n")
    child.expect(pexpect.EOF)
    child.close()
    if child.exitstatus != 0:
        sys.exit(f"zelk ended with status {child.exitstatus}")
    print(f"{seconds:.6f}")


if __name__ == "__main__":
    main()

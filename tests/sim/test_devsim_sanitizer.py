"""Sanitizer reports of programs run in a device reach the test: a small
program built here with both sanitizers makes one fault per run."""
import os
import subprocess

import pytest

from devsim import sanitizer

FAULTS = r'''
#include <limits.h>
#include <stdlib.h>
#include <string.h>
int main(int argc, char **argv) {
    const char *what = argc > 1 ? argv[1] : "";
    char *p = malloc(8);
    int n = INT_MAX - 1 + (int)strlen(what) / 64;
    if (strcmp(what, "heap") == 0) p[argc + 6] = 1;                  /* one past the end */
    if (strcmp(what, "signed") == 0) n += argc;                      /* INT_MAX + 1 */
    if (strcmp(what, "leak") != 0) free(p);
    else p = NULL;
    return n & 0;
}
'''


@pytest.fixture(scope="module")
def faulty(devsim_session):
    src = os.path.join(devsim_session.cache, "faults.c")
    out = os.path.join(devsim_session.cache, "faults")
    with open(src, "w") as f:
        f.write(FAULTS)
    subprocess.run(["cc", "-g", "-O0", "-fsanitize=address,undefined", "-fno-sanitize-recover=all",
                    "-o", out, src], check=True)
    return out


@pytest.fixture
def sanitized(devsim_session, monkeypatch):
    monkeypatch.setattr(devsim_session, "sanitizer", True)
    sanitizer.take()


@pytest.mark.parametrize("fault, text", [
    ("heap", "ERROR: AddressSanitizer: heap-buffer-overflow"),
    ("signed", "runtime error: signed integer overflow"),
    ("leak", "ERROR: LeakSanitizer: detected memory leaks"),
    ("none", None),
])
def test_a_report_reaches_the_run_and_the_test(make_device, faulty, sanitized, fault, text):
    dev = make_device()
    dev.install(faulty, "/usr/bin/faults")
    # Started by a shell that passes on a cleared environment, as the test
    # drivers inside a device do.
    env = " ".join(f"{k}={v}" for k, v in dev.sanitizer_env({}).items())
    r = dev.run(f"cd /tmp && env -i {env} /usr/bin/faults {fault}")
    taken = sanitizer.take()
    if text is None:
        assert (r.rc, r.sanitizer, taken) == (0, [], [])
        return
    assert r.rc != 0
    # AddressSanitizer's from its file, undefined behaviour from the system log
    source = "ubsan" if fault == "signed" else "devsim-asan."
    assert len(r.sanitizer) == 1 and r.sanitizer[0].name.startswith(source), r.sanitizer
    assert text in r.sanitizer[0].text and "faults.c" in r.sanitizer[0].text, r.sanitizer[0].text
    assert taken == r.sanitizer
    # Taken out of the device: the next run starts with none.
    assert not [n for n in dev.listdir("/") if n.startswith(sanitizer.PREFIX)]

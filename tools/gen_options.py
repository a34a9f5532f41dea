#!/usr/bin/python3
"""Writes the long-option table and its help texts: support/optionslist.cc (Options::list) and
the help entries of MsgSupp, msgs/msgsupphelp.h and msgs/msgsupphelp.cc (run with /usr/bin/python3
from the repository root). The rows below are the one place the table is edited."""
import pathlib
import re
import sys

# One row per long option, in the table's fixed order: name, short letter (- for none), kind
# (f flag, : value, # non-negative number, ? optional value, $ value ending the options),
# L when the option's code is its letter, and the help sentence (- for none).
ROWS = """
change                     c : L specifies the changelist to use for the command
port                       p : L specifies the network address of the server
user                       u : L specifies the user name
client                     c : - specifies the client workspace name
preview                    n f L previews the operation without changing anything
delete                     d f L deletes the named objects
force                      f f L forces the operation past the usual checks
added                      a f L includes the files added by the command
input                      i f L reads the object's form from the standard input
output                     o f L writes the object's form to the standard output
max                        m # L specifies the maximum number of objects
quiet                      q f L suppresses informational messages
short                      s f L shows a shortened form of the output
long                       l f L shows the full text of descriptions
all                        a f - includes every object, not only the user's own
filetype                   t : L specifies the file type to use
stream                     S : L specifies the stream to use for the command
shelf                      S : - specifies the shelved changelist to use
diff-flags                 d : - specifies the flags of the diff that is shown
tags                       T : L specifies the fields to include in tagged output
filter                     F : L specifies a filter that objects must match
parent                     P : L specifies the parent of the object
inherited                  I f L includes values inherited from parents
shelved                    e f L uses the shelved files of the changelist
show-time                  w f L shows the time as well as the date
brief                      b f L shows only the first line of each entry
status                     j : L specifies the status to select or set
client                     C : - specifies the client workspace name
host                       H : - specifies the host name
password                   P : - specifies the password
charset                    C : - specifies the character set of the workspace
command-charset            Q : - specifies the character set of command arguments and output
variable                   v : - sets a variable for one command
help                       h f L shows help for the command
version                    V f - shows the version of the program
batchsize                  b # - specifies the number of files in each batch
blocksize                  b # - specifies the size of each block in bytes
message-type               m f - shows the code of each message
xargs                      x : - reads further arguments from the named file
exclusive                  e f - requests an exclusive lock
progress                   I ? - indicates that the command should display progress information
compress                   c f - compresses the data sent over the network
downgrade                  d f - allows the command to run against an older server
directory                  D : L specifies the directory to use
retries                    r # L specifies the number of retries after a network failure
no-ignore                  I f - includes files that the ignore rules would leave out
central-only               c f - limits the command to the central server
replica-only               r f - limits the command to the replica
branch                     B : L specifies the branch view to use
reverse                    R f L reverses the direction of the operation
full-branch                F f - includes the whole branch history
status                     s : - selects objects by their status
type                       t : - specifies the type of the object
update                     u f - updates existing objects only
original                   O : - specifies the original name of the object
new-user                   n : - specifies the new name of the user
template                   t : - specifies the object to use as a template
switch                     s f - switches to the named object after creating it
temporary                  x f - creates a temporary object
owner                      O : - specifies the owner of the object
administrator              A f - acts with administrative rights
global                     g f - acts on the global object rather than the local one
type                       t : - specifies the type of the object
virtual                    v f - creates a virtual object
client                     c : - specifies the client workspace name
label                      l : - specifies the label to use
summary                    s ? - shows a summary instead of the full output
global                     g f - acts on the global object rather than the local one
human                      h f - shows sizes in human-readable units of 1024
human-1000                 H f - shows sizes in human-readable units of 1000
omit-lazy                  z f - leaves out lazily copied files
leave-keywords             k f - leaves keywords unexpanded
leave-keywords             k f - leaves keywords unexpanded
file                       f : - specifies the file to use
input-file                 i : - specifies the file to read input from
archive                    A : - specifies the archive to use
unload                     U f - acts on unloaded objects
attribute                  a : - specifies the attribute to use
unload-limit               u # - specifies the maximum number of objects to unload
exists                     e f - selects only objects that exist
content                    c f - compares the content of the files
omit-promoted              p f - leaves out promoted shelves
omit-moved                 m f - leaves out files that were moved
keep-client                k f - keeps the client workspace after the operation
file-charset               f : - specifies the character set of the files
virtual                    v f - creates a virtual object
generate                   g f - generates the object's content
configure                  c : - specifies a configuration setting
usage                      u f - shows how the command is used
job                        J : - specifies the job to use
expression                 e : - specifies an expression that objects must match
no-case-expression         E : - specifies an expression matched without regard to case
increment                  i f - increments the value
fix-status                 s : - specifies the status to set when fixing
replace                    r f - replaces the existing object
shelve-options             s : - specifies the options used when shelving
submit-options             s : - specifies the options used when submitting
shelf                      s : - specifies the shelved changelist to use
reopen                     r f - reopens the files after the operation
description                d : - specifies the description to use
date                       D : - specifies the date to use
tamper-check               t f - checks for files changed outside the system
backgroundXfer             b f - transfers the files in the background
stream                     S : - specifies the stream to use for the command
erase                      e f - erases the content of the object
unchanged                  a f - selects only files that are not changed
depot                      d : - specifies the depot to use
keep-head                  h f - keeps the head revision of each file
purge                      p f - purges the content of the files
force-text                 t f - treats every file as text
binary-as-text             l f - treats binary files as text
bypass-flow                F f - bypasses the usual flow of changes
show-change                s f - shows the changelist of each revision
follow-branch              i f - follows the history across branches
follow-integ               I f - follows the history across integrations
source-file                S : - specifies the source file
output-flags               O : - specifies the flags of the output
resolve-flags              A : - specifies the flags of the resolve
accept-flags               a : - specifies the accepted outcome of the resolve
integ-flags                R : - specifies the flags of the integration
delete-flags               D : - specifies the flags of the deletion
restrict-flags             r : - specifies the restrictions to apply
sort-flags                 S : - specifies the sort order
force-flag                 F : - specifies the flag to force
use-list                   L f - uses the named list
publish                    p f - publishes the result
safe                       s f - acts only when it is safe to do so
group                      g : - specifies the group to use
user                       u : - specifies the user name
owner                      o f - shows or selects the owner
verbose                    v f - shows more detailed output
line-number                n f - shows the line number of each match
invert-match               v f - selects the lines that do not match
files-with-matches         l f - shows only the names of files that match
files-without-match        L f - shows only the names of files that do not match
no-messages                s f - suppresses messages about unreadable files
fixed-strings              F f - takes the pattern as a plain string
basic-regexp               G f - takes the pattern as a basic regular expression
extended-regexp            E f - takes the pattern as an extended regular expression
perl-regexp                P f - takes the pattern as a Perl-style regular expression
regexp                     e : - specifies the pattern to match
after-context              A # - specifies the number of lines shown after each match
before-context             B # - specifies the number of lines shown before each match
context                    C # - specifies the number of lines shown around each match
ignore-case                i f - matches without regard to case
journal-prefix             J : - specifies the prefix of the journal files
repeat                     i # - specifies the interval between repeats in seconds
backoff                    b # - specifies the time to wait after a failure in seconds
archive-data               A f - includes the data of archived files
status                     l f - shows the status
status                     s f - shows the status
local-journal              L f - uses the local journal
journal-position           j f - shows the position in the journal
serverid                   s : - specifies the server id
exclude-tables             T : - specifies the tables to leave out
file                       f f - acts on files
revision                   r : - specifies the revision to use
append                     a f - appends to the existing value
sequence                   s : - specifies the sequence to use
counter                    c : - specifies the counter to use
host                       h : - specifies the host name
print                      p f - prints the result
start                      s : - specifies where to start
encoded                    e f - takes the values as encoded text
log                        l : - specifies the log file
compress-ckp               Z f - compresses the checkpoint
spec                       s : - specifies the spec to use
max-access                 m f - shows the maximum access level
group                      g : - specifies the group to use
show-files                 F f - shows the files of the object
name                       n : - specifies the name of the object
value                      v : - specifies the value to set
propagating                p f - propagates the value to related objects
storage                    s f - acts on the storage of the files
file                       f : - specifies the file to use
add                        a f - adds the named objects
edit                       e f - opens the named objects for edit
delete                     d f - deletes the named objects
type                       t : - specifies the type of the object
modtime                    m f - uses the modification time of the files
match-moves                M f - matches files that were moved
local                      l f - acts on the local workspace only
output-base                O : - specifies the base name of the output
system                     s f - uses the system-wide setting
service                    s f - runs as a service
histogram                  h f - shows a histogram of the results
table-not-unlocked         t f - leaves the tables locked
table                      t : - specifies the table to use
all-clients                a f - acts on all client workspaces
size                       z f - shows the size of each object
transfer                   t f - transfers the files
update                     u f - updates existing objects only
verify                     v f - verifies the files
no-archive                 X f - leaves out the archive
serverid                   s : - specifies the server id
unified                    u f - shows the output in unified form
preview-noncontent         N f - previews changes other than to content
estimates                  e f - shows an estimate of the work
locked                     L f - selects only locked files
unload-all                 u f - unloads every object
keep-have                  K f - keeps the record of files the workspace has
yes                        y f - answers yes to every question
no                         n f - answers no to every question
value                      v : - specifies the value to set
replacement                r : - specifies the replacement text
rebuild                    r f - rebuilds the object from the start
equal                      e f - selects only objects that are equal
attribute-pattern          a : - specifies the pattern of attributes to select
attributes                 a f - shows the attributes of each object
diff-list-flag             d : - specifies the flags of the diff listing
arguments                  a : - specifies the arguments of the command
environment                e f - shows the environment of the command
status                     s : - selects objects by their status
user                       u : - specifies the user name
all-users                  a f - acts on all users
promote                    p f - promotes the shelved files
test                       t f - tests the operation without making it
active                     A f - selects only active objects
groups                     g : - specifies the groups to use
users                      u : - specifies the users to use
create                     c f - creates the object
create-strict              c f - creates the object and fails if it exists
update                     U f - updates existing objects only
delete                     d f - deletes the named objects
create                     c f - creates the object
list                       l f - lists the objects
mainline                   m f - acts on the mainline
movechanges                m f - moves the pending changes along
replication-status         J f - shows the status of replication
depot-type                 d : - specifies the type of the depot
global                     g f - acts on the global object rather than the local one
users                      u : - specifies the users to use
tab                        T f - separates the fields with tabs
force-delete               f f - deletes the object even if it is in use
rename                     r f - renames the object
retry                      r f - retries the failed operations
type                       t : - specifies the type of the object
user                       u : - specifies the user name
owner                      o : - specifies the owner of the object
repo                       n : - specifies the repository to use
depot                      d : - specifies the depot to use
reference                  r : - specifies the reference to use
permission                 p : - specifies the permission to grant or revoke
yes                        y f - answers yes to every question
quiesce-wait               q ? - specifies how long to wait for activity to stop
force                      f f - forces the operation past the usual checks
ignore-master              i f - ignores the master server
require-master             r f - requires the master server
yes                        y f - answers yes to every question
serverid                   s : - specifies the server id
quiesce-wait               q ? - specifies how long to wait for activity to stop
verification               v f - verifies the result
install                    i f - installs the program
start                      s f - starts the service
target                     t : - specifies the target to use
interval                   i # - specifies the interval in seconds
wait                       w # - specifies the time to wait in seconds
missing-interval           m # - specifies the interval between checks for missing files
missing-wait               m # - specifies the time to wait for missing files
missing-count              m # - specifies the number of checks for missing files
local                      l f - acts on the local server only
autoreload                 a f - reloads the settings automatically
interval-ms                i # - specifies the interval in milliseconds
threshold                  t ? - specifies the threshold to apply
dated-earlier              d : - selects objects dated before the given date
delete-marker              d f - deletes the marker
delete-purge               d f - deletes and purges the object
move-topology              m f - moves the topology record
server-address             s : - specifies the address of the server
serverid                   s : - specifies the server id
target-address             t : - specifies the address of the target
new-server-address         n : - specifies the new address of the server
new-serverid               n : - specifies the new server id
new-target-address         n : - specifies the new address of the target
creation-date              c : - specifies the creation date
last-seen-date             l : - specifies the date the object was last seen
list-addresses             l f - lists the addresses
file-size-limit            f # - specifies the largest file size to include
lsof                       l f - includes the list of open files
strace                     s f - includes a trace of system calls
diagdir                    d : - specifies the directory for diagnostic output
journal_logs               j f - includes the journal logs
json                       j f - writes the output as JSON
top                        t # - specifies the number of top entries to show
ps                         p f - includes the list of processes
vmstat                     v f - includes virtual memory statistics
iostat                     i f - includes input and output statistics
ckphist                    c f - includes the checkpoint history
sysctl                     s f - includes the kernel settings
token                      - : - specifies the token to use
no-rejournal               - f - does not write the journal again
from                       - : - specifies where to start
to                         - : - specifies where to stop
parallel                   - ? - specifies the options of parallel processing
parallel                   - ? - specifies the options of parallel processing
pid-file                   - : - specifies the file that holds the process id
noretransfer               - f - does not transfer files again
forcenoretransfer          - f - never transfers files again
durable-only               - f - acts only on durable records
non-acknowledging          - f - acts only on records not yet acknowledged
bypass-exclusive-lock      - f - bypasses the exclusive lock
retain-lbr-revisions       - f - retains the archive revisions
java                       - f - uses the Java form of the output
batch                      - : - specifies the size of each batch
retention-purge            - f - purges by the retention rules
tombstone-retain           - f - keeps the tombstones
enable-dvcs-triggers       - f - enables triggers for the distributed commands
convert-zvadmin-comments   - f - converts the administrator comments
remote                     - : - specifies the remote to use
me                         - f - acts on the current user
aliases                    - f - shows the aliases
field                      - : - specifies the field to use
atomic                     - f - makes the operation all or nothing
client-type                - : - specifies the type of the client workspace
color                      - ? - specifies when to color the output
show-files                 - f - shows the files of the object
discard-archives           - f - discards the archive files
remote-user                - : - specifies the user on the remote server
ignore-changeview          - f - ignores the change view of the stream
mirror                     - f - mirrors the object
daemonsafe                 - f - acts in a way that is safe for a daemon
trigger                    - : - specifies the trigger to use
ignore-have                - f - ignores the record of files the workspace has
graph-only                 - f - acts on the graph depots only
no-graph                   - f - leaves out the graph depots
min-size                   - # - specifies the smallest size to include
max-size                   - # - specifies the largest size to include
name-only                  - f - shows only the names
no-ff                      - f - never fast-forwards
ff-only                    - f - only fast-forwards
exists                     - f - selects only objects that exist
not-exists                 - f - selects only objects that do not exist
auto-super                 - f - grants super access automatically
auto-owner                 - f - grants owner access automatically
auto-admin                 - f - grants admin access automatically
repo                       - : - specifies the repository to use
target                     - : - specifies the target to use
squash                     - f - squashes the changes into one
allow-empty                - f - allows an empty change
create-index               - f - creates the index
drop-index                 - f - drops the index
first-parent               - f - follows only the first parent
index                      - : - specifies the index to use
graph                      - f - acts on the graph depots
one-parent                 - f - shows only commits with one parent
oneline                    - f - shows each commit on one line
no-abbrev                  - f - shows whole commit names
merges                     - f - shows only merge commits
sample                     - ? - specifies the number of samples
undo                       - f - undoes the change
parent-number              - # - specifies the number of the parent to follow
package                    - : - packages the object
script                     - $ - runs a script with the remaining arguments
script-MaxMem              - # - specifies the memory limit of the script in megabytes
script-MaxTime             - # - specifies the time limit of the script in seconds
script-enable-debug        - f - enables debugging of the script
path                       - : - specifies the path to use
no-sync                    - f - does not sync the files
no-script                  - f - does not run the scripts
script-lang                - : - specifies the language of the script
script-lang-version        - : - specifies the version of the language of the script
into-only                  - f - acts only on the target of the integration
script-api-version         - : - specifies the version of the scripting interface
run                        - $ - run an Extension-supplied command
show-mem-info              - f - shows memory usage
repair                     - f - repairs the object
delete                     - f - deletes the named objects
sign                       - f - signs the object
cert                       - : - specifies the certificate to use
comment                    - : - specifies the comment to use
allow-unsigned             - f - allows unsigned objects
inherit                    - f - inherits values from the parent
noinherit                  - f - does not inherit values from the parent
source-comments            - f - includes the comments of the source
parentview                 - : - specifies the view inherited from the parent
allow-unrelated            - f - allows unrelated histories
only                       - : - specifies the only objects to include
show-realtime              - f - shows real-time counters
purged-only                - f - selects only purged revisions
viewmatch                  - f - selects only files that match the view
obliterate                 - f - obliterates the object
offset                     - # - specifies the offset to start at
size                       - # - specifies the size to use
compressed                 - f - selects compressed files
pre-failback               - f - prepares for failback
post-failback              - f - completes a failback
streamviews                - f - shows the views of the streams
use-stream-change          - f - uses the stream's change
stream                     - : - specifies the stream to use for the command
nostream                   - f - leaves out the stream
preserve-change-numbers    - f - keeps the changelist numbers
limit                      - # - specifies the maximum number of results
type                       - : - specifies the type of the object
result                     - : - specifies the result to use
jnum                       - # - specifies the journal number
jfield                     - : - specifies the journal field
control-tweaks             - : - -
cache-purge                - f - -
iteration                  - # - -
user-case-insensitive      - f - treats user names without regard to case
client-case-insensitive    - f - treats client names without regard to case
nonlbr                     - f - -
pull-from-verify           - f - -
strace-runtime             - # - -
vmstat-interval            - # - specifies the interval of the memory statistics in seconds
vmstat-count               - # - specifies the number of memory statistics to take
iostat-interval            - # - specifies the interval of the input and output statistics in seconds
iostat-count               - # - specifies the number of input and output statistics to take
sync-time                  - f - records the time of the sync
server-size-rcs            - f - -
restrict-only              - f - -
expand-only                - f - -
reset-password             - f - resets the password
tar                        - f - request a tar file of requested files
tgz                        - f - request a compressed tar file of requested files
skip-pending               - f - leaves out pending changes
services                   - : - specifies the services to use
zip                        - f - request a zip file of requested files
"""

# The help entries' sub-codes in MsgSupp, by row: a block of their own, never renumbered.
FIRST_SUB = 501
# Codes of the rows whose code is not their letter run on from here; the options from sysctl on
# (diagnostics, replication, graph, extensions, archives) take their codes from a second block.
FIRST_CODE, SECOND_BLOCK, SECOND_CODE = 1002, "sysctl", 2001
# Help texts that are the system's own, as they are.
OWN_HELP = {"run": "%s'--run'%: run an Extension-supplied command."}


def rows():
    out = []
    for line in ROWS.strip().splitlines():
        name, short, kind, letter, sentence = line.split(None, 4)
        out.append({"name": name, "short": None if short == "-" else short,
                    "kind": {"f": 0}.get(kind, kind), "letter": letter == "L",
                    "sentence": None if sentence == "-" else sentence})
    return out


def assign_codes(table):
    code = FIRST_CODE
    for row in table:
        if row["letter"]:
            row["code"] = ord(row["short"])
            continue
        if row["name"] == SECOND_BLOCK:
            code = SECOND_CODE
        row["code"] = code
        code += 1


def ident(row, names):
    base = "Opt" + "".join(p[:1].upper() + p[1:] for p in re.split(r"[^A-Za-z0-9]+", row["name"]))
    return base if names.count(row["name"]) == 1 or row["first"] else f"{base}{row['code']}"


def help_text(row):
    if row["name"] in OWN_HELP:
        return OWN_HELP[row["name"]]
    form = f"--{row['name']} (-{row['short']})" if row["short"] else f"--{row['name']}"
    return f"%'{form}'%: {row['sentence']}."


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    table = rows()
    assign_codes(table)
    names = [r["name"] for r in table]
    for i, r in enumerate(table):
        r["first"] = names.index(r["name"]) == i
    kinds = [r["kind"] for r in table]
    assert len(table) == 418
    assert [kinds.count(k) for k in (0, ":", "#", "?", "$")] == [239, 135, 33, 9, 2]
    assert sum(r["short"] is None for r in table) == 129
    assert sum(r["letter"] for r in table) == 28
    assert sum(r["sentence"] is not None for r in table) == 409
    codes = [r["code"] for r in table]
    assert len(set(codes)) == len(codes)
    assert all(1001 <= c <= 2130 for r, c in zip(table, codes) if not r["letter"])
    for index, code in ((0, 99), (1, 112), (2, 117), (3, 1002), (10, 109), (27, 1006),
                        (40, 1018), (363, 2076), (417, 2130)):
        assert codes[index] == code, (index, codes[index], code)

    decls, defs, list_rows = [], [], []
    sub = FIRST_SUB
    for r in table:
        help_ref = "nullptr"
        if r["sentence"] is not None:
            name = ident(r, names)
            text = help_text(r)
            args = len(set(re.findall(r"%([^'%][^%]*)%", text)))
            decls.append(f"static const ErrorId {name};")
            defs.append(f"const ErrorId MsgSupp::{name} = {{ErrorOf(ES_SUPP, {sub}, E_INFO, 0, {args}),")
            defs.append(f"    {c_string(text)}}};")
            sub += 1
            help_ref = f"&MsgSupp::{name}"
        short = f"'{r['short']}'" if r["short"] else "0"
        kind = f"'{r['kind']}'" if r["kind"] else "0"
        list_rows.append(f'    {{"{r["name"]}", {r["code"]}, {short}, {kind}, {help_ref}}},')

    head = "// Generated by tools/gen_options.py; do not edit."
    (root / "msgs" / "msgsupphelp.h").write_text("\n".join(
        [head, "// The help entries of the long options, declared inside MsgSupp (msgs/msgsupp.h).",
         "#pragma once", "", "// clang-format off"] + decls + ["// clang-format on", ""]))
    (root / "msgs" / "msgsupphelp.cc").write_text("\n".join(
        [head, "// The help texts of the long options: MsgSupp entries of their own sub-code block.",
         '#include "msgs/msgsupp.h"', '#include "msgs/msgsubsystem.h"', "", "// clang-format off"]
        + defs + ["// clang-format on", ""]))
    (root / "support" / "optionslist.cc").write_text("\n".join(
        [head, "// Options::list: every long option of the system, in its fixed order, with a null row last.",
         '#include "support/options.h"', "", '#include "msgs/msgsupp.h"', "", "// clang-format off",
         "const Options::OptionInfo Options::list[] = {"] + list_rows +
        ["    {nullptr, 0, 0, 0, nullptr},", "};", "// clang-format on", ""]))
    print(f"{len(table)} options, {len(decls)} help entries")


if __name__ == "__main__":
    main()

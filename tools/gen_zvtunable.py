#!/usr/bin/python3
"""Writes support/zvtunabletable.h (the row indexes) and support/zvtunabletable.cc (the rows).

Run from the repository root: /usr/bin/python3 tools/gen_zvtunable.py
The row order is the index order; code refers to rows by these indexes, so rows are only ever
appended in place of a carried name, never moved.
"""
import pathlib
import re
import sys

INT_MAX = 2147483647
NUMERIC_COUNT = 449
STRING_BASE = 450

# Debug areas, rows 0-46: name, default, minimum, maximum. Modulus 1, unit 1, sensitive.
DEBUG = [
    ("db", 0, 0, 10), ("diff", 0, 0, 10), ("dm", 0, 0, 10), ("dmc", 0, 0, 10),
    ("ftp", 0, 0, 10), ("handle", 0, 0, 10), ("lbr", 0, 0, 10), ("map", 0, 0, 10),
    ("net", 0, 0, 10), ("options", 0, 0, 10), ("peek", 0, 0, 10), ("rcs", 0, 0, 10),
    ("records", 0, 0, 10), ("rpc", 0, 0, 10), ("server", 0, 0, 10), ("spec", 0, 0, 10),
    ("track", -1, -1, 10), ("ob", 0, 0, 10), ("viewgen", 0, 0, 10), ("rpl", 0, 0, 10),
    ("ssl", 0, 0, 10), ("time", 0, 0, 10), ("cluster", 0, 0, 10), ("zk", 0, 0, 10),
    ("ldap", 0, 0, 10), ("dvcs", 0, 0, 10), ("graph", 0, 0, 10), ("tavik", 0, 0, 10),
    ("fovr", 0, 0, 10), ("script", 0, 0, 10), ("stg", 0, 0, 30), ("thread", 0, 0, 10),
    ("exts", 0, 0, 10), ("protect", 1, 0, 10), ("heartbeat", 0, 0, 10), ("shelve", 0, 0, 10),
    ("sqw", 0, 0, 10), ("stm", 0, 0, 10), ("pcheck", 0, 0, 10), ("topology", 0, 0, 10),
    ("resource", 0, 0, 10), ("s3", 0, 0, 10), ("suptool", 0, 0, 10), ("elog", 1, 0, 5),
    ("dltxfer", 0, 0, 10), ("perf", 0, 0, 10), ("webserver", 0, 0, 10),
]

# Numeric tunables this system reads, at fixed indexes:
# index, name, default, minimum, maximum, modulus, unit, sensitive.
FIXED = [
    (85, 'diff.slimit1', 10000000, 10000, 2147483647, 1, 1000, 0),
    (86, 'diff.slimit2', 100000000, 10000, 2147483647, 1, 1000, 0),
    (87, 'diff.sthresh', 50000, 1000, 2147483647, 1, 1000, 0),
    (133, 'dm.maxkey', 1024, 64, 4096, 1, 1024, 1),
    (189, 'filesys.binaryscan', 65536, 0, 2147483647, 1, 1024, 0),
    (190, 'filesys.bufsize', 65536, 4096, 10485760, 1, 1024, 0),
    (193, 'filesys.compressedentropy', 750, 0, 800, 1, 1, 0),
    (194, 'filesys.detectunicode', 1, 0, 1, 1, 1, 0),
    (195, 'filesys.detectutf8', 2, 0, 2, 1, 1, 0),
    (196, 'filesys.lockdelay', 90, 1, 2147483647, 1, 1, 0),
    (197, 'filesys.locktimeout', 1000, 0, 2147483647, 1, 1, 0),
    (198, 'filesys.locktry', 100, 1, 2147483647, 1, 1, 0),
    (199, 'filesys.maketmp', 10, 1, 2147483647, 1, 1000, 0),
    (200, 'filesys.maxmap', 1073741824, 0, 2147483647, 1, 1024, 0),
    (201, 'filesys.maxsymlink', 1024, 1, 2147483647, 1, 1024, 0),
    (202, 'filesys.maxtmp', 1000000, 1, 2147483647, 1, 1000, 0),
    (203, 'filesys.restrictsymlinks', 1, 0, 1, 1, 1, 0),
    (204, 'filesys.symlink.typemap', 0, 0, 1, 1, 1, 0),
    (205, 'filesys.utf8bom', 1, 0, 2, 1, 1, 0),
    (208, 'filesys.client.nullsync', 0, 0, 1, 1, 1, 0),
    (224, 'lbr.verify.out', 1, 0, 1, 1, 1, 0),
    (234, 'map.joinmax1', 10000, 1, 200000, 1, 1000, 0),
    (235, 'map.joinmax2', 1000000, 1, 2147483647, 1, 1000, 0),
    (237, 'map.maxwild', 10, 1, 10, 1, 1, 0),
    (240, 'net.autotune', 1, 0, 2, 1, 1, 0),
    (241, 'net.bufsize', 65536, 1, 2147483647, 1, 1024, 0),
    (243, 'net.delta.rpl.threshold', 90, 0, 100, 1, 1, 0),
    (244, 'net.delta.transfer.minsize', 131072, 0, 2147483647, 1, 1024, 0),
    (245, 'net.delta.transfer.threshold', 90, 0, 100, 1, 1, 0),
    (246, 'net.keepalive.disable', 0, 0, 1, 1, 1000, 0),
    (247, 'net.keepalive.idle', 180, 0, 2147483647, 1, 1000, 0),
    (248, 'net.keepalive.interval', 20, 0, 2147483647, 1, 1000, 0),
    (249, 'net.keepalive.count', 6, 0, 2147483647, 1, 1000, 0),
    (256, 'net.maxclosewait', 1000, 0, 2147483647, 1, 1024, 0),
    (257, 'net.maxwait', 0, 0, 2147483647, 1, 1024, 0),
    (258, 'net.nagle', 2, 0, 2, 1, 1, 0),
    (273, 'net.quickack', 0, 0, 1, 1, 1, 0),
    (274, 'net.rcvbuflowmark', 0, 0, 32768, 1, 1024, 0),
    (275, 'net.rcvbufmaxsize', 104857600, 1, 1073741824, 1, 1024, 0),
    (276, 'net.rcvbufsize', 1048576, 1, 2147483647, 1, 1024, 0),
    (277, 'net.reuseport', 0, 0, 1, 1, 1, 0),
    (278, 'net.rfc3484', 0, 0, 1, 1, 1, 0),
    (279, 'net.sendlimit', 4096, 1, 2147483647, 1, 1024, 0),
    (280, 'net.tcpsize', 524288, 1024, 268435456, 1024, 1024, 0),
    (281, 'net.backlog', 128, 1, 65536, 1, 1024, 0),
    (292, 'rpc.delay', 0, 0, 2147483647, 1, 1, 0),
    (294, 'rpc.himark', 2000, 2000, 2147483647, 1, 1024, 0),
    (295, 'rpc.lowmark', 700, 700, 2147483647, 1, 1024, 0),
    (355, 'streamview.dots.low', 0, 0, 1, 1, 1, 0),
    (428, 'ssl.secondary.suite', 0, 0, 1, 1, 1, 0),
    (429, 'ssl.client.timeout', 30, 1, 2147483647, 1, 1, 0),
    (430, 'ssl.client.tls.version.min', 12, 10, 13, 1, 1, 1),
    (431, 'ssl.client.tls.version.max', 13, 10, 13, 1, 1, 0),
    (432, 'ssl.client.trust.name', 1, 0, 2, 1, 1, 0),
    (433, 'ssl.client.cert.validate', 1, 0, 2, 1, 1, 0),
    (434, 'ssl.tls.version.min', 12, 10, 13, 1, 1, 1),
    (435, 'ssl.tls.version.max', 12, 10, 13, 1, 1, 0),
    (436, 'ssl.enable.etm', 1, 0, 1, 1, 1, 0),
    (437, 'ssl.handshake.blocking', 0, 0, 1, 1, 1, 0),
    (447, 'zlib.compression.level', -1, -1, 9, 1, 1, 0),
]

# Tunables carried for other programs: known by name, read by no code here. They fill the
# free indexes from 47 upwards in this order, as default 0, bounds 0 to INT_MAX, modulus 1, unit 1.
CARRIED = """
    cluster.journal.shared db.checkpoint.bufsize db.checkpoint.threads db.checkpoint.worklevel
    db.checkpoint.reqlevel db.checkpoint.numfiles db.experimental.logging db.internal.repair
    db.isalive db.jnlack.shared db.journalrotate.warnthresh db.monitor.addthresh
    db.monitor.interval db.monitor.minruntime db.monitor.term.allow db.monitor.shared
    db.page.migrate db.partition.dropondelete db.partition.verify db.peeking
    db.peeking.usemaxlock db.reorg.disable db.reorg.misorder db.reorg.occup db.rt.io db.trylock
    dbarray.putcheck dbarray.reserve dbjournal.bufsize dbjournal.wordsize dbopen.cache
    dbopen.cache.wide dbopen.freepct dbopen.mismatch.delay dbopen.nofsync dbopen.pagesize
    dbopen.retry diff.binary.rcs dm.altsync.enforce dm.annotate.maxsize dm.batch.domains
    dm.batch.net dm.change.restrict.pending dm.change.skipkeyed dm.changes.thresh1
    dm.changes.thresh2 dm.changeview.openable dm.client.initroot dm.client.limitprotects
    dm.configure.comment.mandatory dm.copy.attributes dm.copy.movewarn dm.domain.accessupdate
    dm.domain.accessforce dm.dvcs.allowcasemismatch dm.fetch.preservechangenumbers dm.flushforce
    dm.flushtry dm.fstat.outputthreshold dm.fstat.maxcontent dm.fstat.maxattrsize
    dm.graph.enabled dm.grep.maxlinelength dm.grep.maxrevs dm.grep.maxcontext dm.group.hideinfo
    dm.have.preload dm.info.hide dm.integ.engine dm.integ.maxact dm.integ.maxbranch
    dm.integ.multiplestreams dm.integ.stream.allowdepotfilespec dm.integ.streamspec
    dm.integ.tweaks dm.integ.undo dm.isalive dm.keys.hide dm.labels.search.autoreload
    dm.lock.batch dm.locks.excl.batch.net dm.locks.global.batch.net
    dm.locks.global.result.batch.net dm.obliterate.skiphave dm.obliterate.skiplabel
    dm.open.show.globallocks dm.password.minlength dm.populate.skipkeyed dm.populate.skippending
    dm.protects.allow.admin dm.protects.exclusioncheck dm.protects.hide dm.protects.streamspec
    dm.proxy.protects dm.quick.clients dm.quick.domains dm.quick.have dm.quick.integ
    dm.quick.resolve dm.quick.rev dm.quick.working dm.renameuser.scanthresh dm.reopen.batch
    dm.repo.noautocreate dm.repo.unpack dm.resolve.attrib dm.resolve.ignoredeleted
    dm.rev.scan.thresh dm.revcx.thresh1 dm.revcx.thresh2 dm.revert.batch dm.rotatelogwithjnl
    dm.shelve.accessupdate dm.shelve.maxfiles dm.shelve.maxsize dm.shelve.promote
    dm.status.matchlines dm.status.matchsize dm.stream.parentview dm.stream.components
    dm.stream.sparse.branchmax dm.sync.streamchange dm.subprotects.grant.admin
    dm.topology.lastseenupdate dm.user.accessupdate dm.user.accessforce dm.user.accessmode
    dm.user.allowselfupdate dm.user.autoprotections dm.user.hideinfo dm.user.hideinvalid
    dm.user.insecurelogin dm.user.loginattempts dm.user.noautocreate dm.user.numeric
    dm.user.resetpassword dm.user.setinitialpasswd filesys.atomic.rename filesys.cachehint
    filesys.checklinks filesys.extendlowmark filesys.windows.lfn index.domain.owner
    lbr.autocompress lbr.bufsize lbr.fabricate lbr.proxy.case lbr.rcs.existcheck lbr.rcs.maxlen
    lbr.replica.notransfer lbr.retry.max lbr.stat.interval lbr.s3.uploadretries lbr.s3.multipart
    lbr.s3.multipartsz lbr.s3.legacycharmap lbr.verify.in lbr.verify.script.out
    lbr.storage.delay lbr.storage.allowsymlink lbr.storage.skipkeyed lbr.storage.threads
    lbr.rcs.locking lbr.unloaddepot.compress log.cmdgrp.maxlength log.originhost
    map.limit.maxlookback map.overlay.legacy merge.dl.endeol net.delta.rpl.minsize
    net.heartbeat.interval net.heartbeat.wait net.heartbeat.missing.interval
    net.heartbeat.missing.wait net.heartbeat.missing.count net.maxfaultpub net.parallel.max
    net.parallel.threads net.parallel.batch net.parallel.batchsize net.parallel.checkalive
    net.parallel.min net.parallel.minsize net.parallel.shelve.threads net.parallel.shelve.batch
    net.parallel.shelve.min net.parallel.submit.threads net.parallel.submit.batch
    net.parallel.submit.min net.parallel.sync.svrthreads net.x3.minsize proxy.deliver.fix
    proxy.monitor.interval proxy.monitor.level proxy.clearcachethresh proxy.suppresswarnings
    rcs.maxinsert rcs.nofsync rmt.allow.remoteuser rmt.enforce.serviceusertype rpc.durablewait
    rpc.ipaddr.mismatch rpl.archive.graph rpl.awaitjnl.count rpl.awaitjnl.interval
    rpl.buffer.release rpl.checksum.auto rpl.checksum.change rpl.checksum.table rpl.compress
    rpl.counter.hook rpl.deferred.sends rpl.filter.expand rpl.filter.expand.batch
    rpl.filter.expand.threads rpl.filter.restrict rpl.filter.restrict.batch
    rpl.filter.restrict.threads rpl.jnl.batch.size rpl.jnlwait.maxtime rpl.jnlwait.adjust
    rpl.jnlwait.interval rpl.jnlwait.max rpl.journal.ack rpl.journal.ack.min
    rpl.journalcopy.location rpl.labels.global rpl.replay.userrp rpl.track.behind
    rpl.track.behind.interval rpl.verify.cache rpl.verify.shared rpl.pull.archivedepots
    run.clientexts.allow run.move.allow run.obliterate.allow run.prune.allow
    run.renameclient.allow run.unzip.user.allow run.users.authorize server.commandlimits
    server.ctrlc.filecleanup server.extensions.allow.admin server.extensions.allow.unsigned
    server.filecharset server.locks.archive server.locks.sync server.locks.global
    server.allowfetch server.allowpush server.allowremotelocking server.allowrewrite
    server.global.client.views server.oom_adj_score server.maxcommands server.maxcommands.allow
    filetype.bypasslock filetype.maxtextsize spec.hashbuckets spec.custom streamview.sort.remap
    submit.collision.check submit.forcenoretransfer submit.noretransfer submit.allowbgtransfer
    submit.autobgtransfer submit.unlocklocked submit.storagefields trait.storagedepot.min
    switch.stream.unrelated push.unlocklocked sys.memory.poolfree sys.memory.procfree
    sys.memory.poolgrowinc sys.memory.procgrowinc sys.memory.subpools sys.memory.limit
    sys.memory.debug cmd.memory.poolfree cmd.memory.procfree cmd.memory.limit
    cmd.memory.flushpool cmd.memory.listpools cmd.memory.chkpt sys.memory.mi.showerrors
    sys.memory.mi.showstats sys.memory.mi.verbose sys.memory.mi.eagercommit
    sys.memory.mi.arenaeagercommit sys.memory.mi.purgedecommits sys.memory.mi.allowlargeospages
    sys.memory.mi.reservehugeospages sys.memory.mi.reservehugeospagesat
    sys.memory.mi.reserveosmemory sys.memory.mi.deprecatedsegmentcache
    sys.memory.mi.deprecatedpagereset sys.memory.mi.abandonedpagepurge
    sys.memory.mi.deprecatedsegmentreset sys.memory.mi.eagercommitdelay sys.memory.mi.purgedelay
    sys.memory.mi.usenumanodes sys.memory.mi.limitosalloc sys.memory.mi.ostag
    sys.memory.mi.maxerrors sys.memory.mi.maxwarnings sys.memory.mi.maxsegmentreclaim
    sys.memory.mi.destroyonexit sys.memory.mi.arenareserve sys.memory.mi.arenapurgemult
    sys.memory.mi.purgeextenddelay sys.memory.stacksize sys.pressure.max.pause.time
    sys.pressure.max.paused sys.pressure.mem.high sys.pressure.mem.high.duration
    sys.pressure.mem.medium sys.pressure.mem.medium.duration sys.pressure.os.cpu.high
    sys.pressure.os.cpu.high.duration sys.pressure.os.mem.high sys.pressure.os.mem.high.duration
    sys.pressure.os.mem.medium sys.pressure.os.mem.medium.duration sys.rename.max
    sys.rename.wait sys.threading.groups sys.types.allow64 sys.types.text.storage.behavior
    rpl.forward.all rpl.forward.login rpl.pull.position rpl.pull.reload triggers.io
    istat.mimic.ichanges info.zvauth.usercheck auth.autologinprompt rpl.submit.nocopy
    auth.2fa.persist auth.tickets.nounlocked auth.sso.allow.passwd auth.sso.nonldap
    zlib.disable.optim
""".split()

# String tunables, indexes 450-459: name, default text, allowed values.
STRINGS = [
    ("lbr.scan.ignore_pattern", None, None),
    ("security.digest", "sha256",
     "sha256,sha224,sha384,sha512,sha512_224,sha512_256,sha3_224,sha3_256,sha3_384,sha3_512,"
     "blake3,md5,sha1"),
    ("ssl.client.ca.path", None, None),
    ("ssl.client.cipher.list", None, None),
    ("ssl.client.cipher.suites", None, None),
    ("ssl.cipher.list", None, None),
    ("ssl.cipher.suites", None, None),
    ("ssl.keylog.file", None, None),
    ("s3.error.retry", None, None),
    ("s3.credentialerror.retry", None, None),
]


def numeric_rows():
    rows = [None] * NUMERIC_COUNT
    for i, (name, default, lo, hi) in enumerate(DEBUG):
        rows[i] = (name, default, lo, hi, 1, 1, 1)
    for index, name, default, lo, hi, mod, unit, sensitive in FIXED:
        assert rows[index] is None, index
        rows[index] = (name, default, lo, hi, mod, unit, sensitive)
    carried = iter(CARRIED)
    for i in range(len(DEBUG), NUMERIC_COUNT):
        if rows[i] is None:
            rows[i] = (next(carried), 0, 0, INT_MAX, 1, 1, 0)
    assert next(carried, None) is None, "more carried names than free rows"
    names = [r[0] for r in rows] + [s[0] for s in STRINGS]
    assert len(set(names)) == len(names), "duplicate names"
    for name, default, lo, hi, mod, unit, _ in rows:
        assert lo <= default <= hi and mod & (mod - 1) == 0 and unit in (1, 1000, 1024), name
    return rows


def help_entry(name, debug, known):
    """The MsgConfig entry describing a row: its name in upper camel case, Debug before areas."""
    entry = ("Debug" if debug else "") + "".join(
        part[:1].upper() + part[1:] for part in re.split(r"[._]", name))
    return entry if entry in known else None


def ident(name, debug):
    return ("DT_" if debug else "ZVT_") + name.upper().replace(".", "_")


def cstr(text):
    return "nullptr" if text is None else '"' + text + '"'


def main(root):
    rows = numeric_rows()
    catalog = (pathlib.Path(root) / "msgs" / "msgconfig.h").read_text()
    known = set(re.findall(r"static const ErrorId (\w+);", catalog))
    helps = [help_entry(r[0], i < len(DEBUG), known) for i, r in enumerate(rows)]
    shelps = [help_entry(s[0], False, known) for s in STRINGS]
    # Only the carried rows may go without a description.
    fixed = {f[0] for f in FIXED}
    for i, (row, h) in enumerate(zip(rows, helps)):
        assert h or (i >= len(DEBUG) and row[0] not in fixed), "no MsgConfig entry for " + row[0]
    assert all(shelps), "a string tunable has no MsgConfig entry"
    ref = lambda h: f"&MsgConfig::{h}" if h else "nullptr"
    script = "tools/gen_zvtunable.py"
    h = [f"// Generated by {script}; do not edit.",
         "// Indexes of the tunable rows: debug areas (DT_), numeric and string tunables (ZVT_).",
         "#pragma once", "", "// clang-format off", "enum ZVTunableIndex", "{"]
    for i, row in enumerate(rows):
        h.append(f"    {ident(row[0], i < len(DEBUG))} = {i},")
    h.append(f"    DT_LAST = {len(DEBUG)}, // number of debug areas")
    h.append(f"    ZVT_LAST = {NUMERIC_COUNT}, // the terminating numeric row, not a tunable")
    for i, (name, _, _) in enumerate(STRINGS):
        h.append(f"    {ident(name, False)} = {STRING_BASE + i},")
    h.append(f"    ZVT_STRING_LAST = {STRING_BASE + len(STRINGS)},")
    h += ["};", "// clang-format on", ""]

    c = [f"// Generated by {script}; do not edit.",
         "// The rows of the numeric and string tunable tables, in index order.",
         '#include "support/zvtunable.h"', "", '#include "msgs/msgconfig.h"', "",
         "// clang-format off", "// name, set, value, minimum, maximum, modulus, unit, saved, sensitive, help, carried",
         "ZVTunable::NumericRow ZVTunable::list[] = {"]
    for i, (name, default, lo, hi, mod, unit, sens) in enumerate(rows):
        c.append(f'    {{"{name}", 0, {default}, {lo}, {hi}, {mod}, {unit}, {default}, {sens}, '
                 f'{ref(helps[i])}, nullptr, {{0, 0, 0, 0, 0}}}}, // {i}')
    c.append("    {nullptr, 0, 0, 0, 0, 1, 1, 0, 1, nullptr, nullptr, {0, 0, 0, 0, 0}},")
    c += ["};", "",
          "// name, set, default, value, sensitive, help, carried, allowed values",
          "ZVTunable::StringRow ZVTunable::slist[] = {"]
    for i, (name, default, allowed) in enumerate(STRINGS):
        c.append(f'    {{"{name}", 0, {cstr(default)}, nullptr, 1, {ref(shelps[i])}, {{0, 0, 0, 0}}, '
                 f'{cstr(allowed)}}}, // {STRING_BASE + i}')
    c.append("    {nullptr, 0, nullptr, nullptr, 1, nullptr, {0, 0, 0, 0}, nullptr},")
    c += ["};", "// clang-format on", ""]

    out = pathlib.Path(root) / "support"
    (out / "zvtunabletable.h").write_text("\n".join(h))
    (out / "zvtunabletable.cc").write_text("\n".join(c))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")

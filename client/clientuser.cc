// The console defaults of ClientUser: standard streams for output and prompts, the user's
// editor, diff, merge and pager programs (run as argument vectors, without a shell).
#include "client/clientuser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "client/clientprogress.h"
#include "client/clientresolvea.h"
#include "client/clientsso.h"
#include "client/clienttransfer.h"
#include "diff/diff.h"
#include "diff/diffflags.h"
#include "i18n/charsetapi.h"
#include "i18n/charsetcvt.h"
#include "msgs/msgclient.h"
#include "msgs/msgserver.h"
#include "support/error.h"
#include "support/strbufdict.h"
#include "support/strdict.h"
#include "support/strops.h"
#include "sys/enviro.h"
#include "sys/filesys.h"
#include "sys/noecho.h"
#include "sys/runcommand.h"
#include "sys/signaler.h"

// Turns a command's callbacks into console actions, in the end writing to standard output or
// error, reading standard input or starting an outside program. Errors and prompts pass through
// virtual methods, so a subclass that replaces OutputError or the last Prompt changes what its
// siblings do. Edit, Message and ErrorPause share editFile: Edit records the path, and a later
// message or pause decides whether the file is kept or deleted. Diff and Merge pick a tool from
// the settings, then run it as a template through TemplateArgs and RunTool or as a plain command
// through RunCmd. Diff falls back to the built-in engine when no tool is set.
int commandChaining = 0;

namespace {

int IsTextType(int type)
{
    // The mask drops the bits above the low four, so modifier bits don't matter: 0x100c and 0x000c
    // both give 12 and count as text.
    int low = type & 0x0f;
    return low == 1 || low == 12 || low == 14 || low == 15;
}

int IsUnicodeType(int type)
{
    // These are the text values without 1, so whatever passes here passes IsTextType too.
    int low = type & 0x0f;
    return low == 12 || low == 14 || low == 15;
}

// From the last '.' on; none when the only '.' leads the path.
void Extension(const StrPtr *path, StrBuf &ext)
{
    // Clearing first means a path without an extension leaves ext empty, which callers test by its
    // length. For example "a.tar.gz" gives ".gz" and ".profile" gives nothing.
    ext.Clear();
    const char *p = path->Text();
    const char *dot = std::strrchr(p, '.');
    if (dot && dot != p)
        ext.Set(dot);
}

// A template has only %name% pairs, with no blank between the two signs of a pair.
int IsTemplate(const char *tool)
{
    const char *p = std::strchr(tool, '%');
    if (!p)
        return 0;
    // Signs are consumed two at a time, so an odd one at the end rejects the whole string. "cmp
    // %leftPath% %rightPath%" passes, while "cmp 50%" fails and is run as a plain command.
    while (p) {
        const char *close = std::strchr(p + 1, '%');
        if (!close)
            return 0;
        for (const char *q = p + 1; q < close; ++q)
            if (*q == ' ')
                return 0;
        p = std::strchr(close + 1, '%');
    }
    return 1;
}

// A name the dictionary lacks stays unset in d, so its placeholder later expands to nothing.
void CopyName(StrBufDict &d, StrDict *vars, const char *name)
{
    if (!vars)
        return;
    if (StrPtr *v = vars->GetVar(name))
        d.SetVar(name, *v);
}

// A tool template becomes an argument vector word by word: blanks outside double quotes part
// the words, a double quote (written or as %quote%) groups and is dropped, and a placeholder's
// value lands inside its word whatever it holds, so a path is always one argument and nothing
// in it is read as syntax. %% is a '%'; an unset name expands to nothing, and a word left empty
// without quotes is no argument at all.
void TemplateArgs(RunArgv &argv, const char *tool, StrDict &values)
{
    // Example: with leftName unset and leftPath "/tmp/a b", the template cmp %leftName%
    // "%leftPath%" gives two words, cmp and /tmp/a b. The unset name leaves an empty unquoted
    // word, which is dropped, and the blank inside the value does not split it.
    StrBuf word;
    bool quoted = false, hadQuote = false;
    // hadQuote tells a deliberate "" from a mere run of blanks: the first yields an empty
    // argument, the second none. Both states must be reset for the next word.
    auto finish = [&] {
        if (word.Length() || hadQuote)
            argv.AddArg(word);
        word.Clear();
        hadQuote = false;
    };
    for (const char *p = tool; *p; ++p) {
        if (*p == '%') {
            const char *close = std::strchr(p + 1, '%');
            if (close) {
                StrBuf name;
                name.Set(p + 1, static_cast<unsigned>(close - p - 1));
                // Moving to the closing sign lets the loop's own increment step past it. The name
                // is already copied, so p can move here before the name is looked at.
                p = close;
                if (!name.Length()) {
                    word.Append("%");
                } else if (name == "quote") {
                    quoted = !quoted;
                    hadQuote = true;
                } else if (StrPtr *v = values.GetVar(name)) {
                    // The value goes in whole and is not scanned again, so a quote, blank or
                    // percent sign inside it stays an ordinary character.
                    word.Append(v);
                }
                continue;
            }
        }
        if (*p == '"') {
            quoted = !quoted;
            hadQuote = true;
        } else if ((*p == ' ' || *p == '\t') && !quoted) {
            finish();
        } else {
            word.AppendChar(*p);
        }
    }
    // The last word has no blank after it to end it, so it is finished here.
    finish();
}

// A temporary copy of the file in UTF-8, read through a converter from its charset; null when
// the file needs none (not a Unicode type, already UTF-8, or no converter for its charset).
std::unique_ptr<FileSys> CopyToUtf8(FileSys *f, Error *e)
{
    int cs = f->contentCharSet;
    if (!IsUnicodeType(f->type) || cs == CharSetApi::UTF_8)
        return nullptr;
    std::unique_ptr<CharSetCvt> cvt(CharSetCvt::FindCvt(cs, CharSetApi::UTF_8));
    if (!cvt)
        return nullptr;
    // The copy takes the Unicode base type and keeps the bits under 0xf000 of the original's type.
    std::unique_ptr<FileSys> copy =
        FileSys::CreateGlobalTempUPtr(static_cast<FileSysType>(FTYPE_UNICODE | (f->type & 0xf000)));
    f->Translator(cvt.get());
    f->Copy(copy.get(), FPERM_READWRITE, e);
    // The converter is destroyed when this function returns, so the caller's file must not keep
    // pointing to it.
    f->Translator(nullptr);
    return copy;
}

// Runs an argument vector with SIGINT ignored here, so that an interrupt stops only the tool.
void RunTool(RunArgv &argv, Error *e, int allowNonzeroExit)
{
    // Text still in the stdio buffer would otherwise appear after the tool's own output.
    std::fflush(stdout);
    signaler.Block();
    RunCommand rc;
    rc.Run(argv, e, allowNonzeroExit);
    signaler.Catch();
}

// The suffix is joined to the name as it stands: "ZVDIFF" with ".txt" looks up "ZVDIFF.txt". A
// missing Enviro reads like a setting that isn't there, so callers need no check of their own.
const char *Setting(Enviro *env, const char *name, const StrPtr *suffix = nullptr)
{
    if (!env)
        return nullptr;
    if (!suffix)
        return env->Get(name);
    StrBuf n;
    n << name << *suffix;
    return env->Get(n.Text());
}

} // namespace

// The header's default of -1 means no level was chosen and becomes 101; other values are kept.
ClientUser::ClientUser(int autoLoginPrompt, int apiLevel)
    : autoLoginPrompt(autoLoginPrompt), mutex(std::make_unique<std::mutex>()),
      apiLevel(apiLevel == -1 ? 101 : apiLevel)
{
}

// The transfer and the sign-on handler are owned here; enviro and varList stay the caller's and
// must outlive their use.
ClientUser::~ClientUser()
{
    delete transfer;
    delete ssoHandler;
}

void ClientUser::SetEnviro(Enviro *env)
{
    std::lock_guard<std::mutex> lock(*mutex);
    enviro = env;
}

void ClientUser::SetVarList(StrDict *l)
{
    std::lock_guard<std::mutex> lock(*mutex);
    varList = l;
}

void ClientUser::SetTransfer(ClientTransfer *t)
{
    // Setting the pointer already held must not delete it, or the member would be left pointing to
    // freed memory. A different one replaces and frees the old.
    if (t != transfer)
        delete transfer;
    transfer = t;
}

void ClientUser::SetSSOHandler(ClientSSO *s)
{
    if (s != ssoHandler)
        delete ssoHandler;
    ssoHandler = s;
}

void ClientUser::InputData(StrBuf *buf, Error *)
{
    // With several commands sharing one standard input, end of file can't mark the end of one
    // command's text, so a line holding just a dot does.
    if (commandChaining) {
        char line[2048];
        while (std::fgets(line, sizeof(line), stdin)) {
            if (!std::strcmp(line, ".\n") || !std::strcmp(line, ".\r") ||
                !std::strcmp(line, ".\r\n"))
                break;
            buf->Append(line);
        }
        buf->NulTerminate();
        return;
    }
    buf->Clear();
    // A block of at least one byte keeps the read from asking for zero bytes, whose result of 0
    // would look like end of input.
    const int block = std::max(FileSys::BufferSize(), 1);
    for (;;) {
        // AppendRoom counts the whole block into the length at once, so the unused part is given
        // back after the read. With an empty buffer, a block of 4096 and 100 bytes read, the
        // length goes 4096, then 4096 - 4096 + 100 = 100.
        char *p = buf->AppendRoom(block);
        ssize_t n = read(0, p, static_cast<size_t>(block));
        // End of input and a read error end the loop alike, and what came before is kept.
        if (n <= 0) {
            buf->SetLength(buf->Length() - block);
            break;
        }
        buf->SetLength(buf->Length() - block + static_cast<int>(n));
    }
    buf->NulTerminate();
}

void ClientUser::HandleError(Error *err)
{
    StrBuf buf;
    err->Fmt(buf, EF_NEWLINE);
    OutputError(buf.Text());
}

void ClientUser::Message(Error *err)
{
    bool info = err->GetSeverity() == E_INFO;
    if (info) {
        StrBuf buf;
        err->Fmt(buf, EF_PLAIN);
        // The generic code becomes the level digit, so a code of 1 is passed as '1' and OutputInfo
        // prints one "... " before the text.
        OutputInfo(static_cast<char>('0' + err->GetGeneric()), buf.Text());
    } else {
        HandleError(err);
    }
    // What follows concerns a file left by an earlier Edit; without one the message is finished.
    if (!editFile.Length())
        return;
    // An informational message keeps the file just when it carries SpecNotCorrect. Any other
    // message keeps it unless its first id matches ErrorInSpec in both subsystem and subcode; a
    // message with no id therefore keeps it.
    bool keep = info ? err->CheckId(MsgServer::SpecNotCorrect) != 0
                     : !(err->GetId(0) &&
                         err->GetId(0)->Subsystem() == MsgServer::ErrorInSpec.Subsystem() &&
                         err->GetId(0)->SubCode() == MsgServer::ErrorInSpec.SubCode());
    if (keep) {
        // A separate Error carries the notice, so the caller's err is left as it was.
        Error e;
        e.Set(MsgClient::FileKept) << editFile;
        HandleError(&e);
        editFile.Clear();
    } else {
        DeleteEditFile();
    }
}

void ClientUser::DeleteEditFile()
{
    // The object serves just to unlink by path, so the type chosen has no bearing on the contents.
    // File is virtual and may give null, in which case the path is merely forgotten.
    std::unique_ptr<FileSys> f(File(FTYPE_UNICODE));
    if (f) {
        f->Set(editFile);
        f->Unlink();
    }
    editFile.Clear();
}

void ClientUser::OutputError(const char *errBuf)
{
    // Standard output is buffered and standard error normally isn't; flushing first keeps the two
    // in order on a shared terminal.
    std::fflush(stdout);
    std::fputs(errBuf, stderr);
}

void ClientUser::OutputInfo(char level, const char *data)
{
    if (quiet)
        return;
    // Levels '1' and '2' set the nesting prefix; other levels print the text bare.
    if (level == '1')
        std::fputs("... ", stdout);
    else if (level == '2')
        std::fputs("... ... ", stdout);
    std::fputs(data, stdout);
    std::fputc('\n', stdout);
}

void ClientUser::OutputBinary(const char *data, int length)
{
    // The length decides how much is written, so zero bytes in the data don't cut it short.
    std::fwrite(data, 1, static_cast<size_t>(length), stdout);
}

void ClientUser::OutputText(const char *data, int length)
{
    std::fwrite(data, 1, static_cast<size_t>(length), stdout);
}

void ClientUser::OutputStat(StrDict *varList)
{
    StrRef var, val;
    // Variables are walked by index until GetVar reports none left. A variable "other0" with value
    // "x" prints as "... ... other0 x", since the "other" prefix selects level '2'; the rest get
    // one "... ".
    for (int i = 0; varList->GetVar(i, var, val); ++i) {
        if (var == "func" || var == "specFormatted")
            continue;
        StrBuf line;
        line << var << " " << val;
        char level = std::strncmp(var.Text(), "other", 5) ? '1' : '2';
        OutputInfo(level, line.Text());
    }
    // An empty line ends each record and separates it from the next.
    OutputInfo('0', static_cast<const char *>(""));
}

// The Error forms format their text and pass it on to the StrPtr forms, which end in the one that
// does the reading.
void ClientUser::Prompt(Error *msg, StrBuf &rsp, int noEcho, Error *e)
{
    StrBuf text;
    msg->Fmt(text, EF_PLAIN);
    Prompt(text, rsp, noEcho, e);
}

void ClientUser::Prompt(Error *msg, StrBuf &rsp, int noEcho, int noOutput, Error *e)
{
    StrBuf text;
    msg->Fmt(text, EF_PLAIN);
    Prompt(text, rsp, noEcho, noOutput, e);
}

void ClientUser::Prompt(const StrPtr &msg, StrBuf &rsp, int noEcho, Error *e)
{
    Prompt(msg, rsp, noEcho, 0, e);
}

void ClientUser::Prompt(const StrPtr &msg, StrBuf &rsp, int noEcho, int noOutput, Error *e)
{
    if (!noOutput)
        std::fputs(msg.Text(), stdout);
    // A prompt usually ends without a newline, so it must be pushed out before the read blocks.
    std::fflush(stdout);
    std::fflush(stdin);

    // Declared outside the if so that it lives until the method returns and covers the read on
    // each path out.
    std::unique_ptr<NoEcho> hide;
    if (noEcho)
        hide = std::make_unique<NoEcho>();

    rsp.Clear();
    char *p = rsp.AppendRoom(2048);
    if (!std::fgets(p, 2048, stdin)) {
        rsp.Clear();
        e->Set(MsgClient::Eof);
        return;
    }
    // AppendRoom had set the length to the full 2048, so the true one is measured again. The
    // answer "yes" arrives as four characters with its newline and is cut to three.
    rsp.SetLength(static_cast<int>(std::strlen(rsp.Text())));
    if (rsp.Length() && rsp.Text()[rsp.Length() - 1] == '\n')
        rsp.SetLength(rsp.Length() - 1);
    rsp.NulTerminate();
}

void ClientUser::ErrorPause(char *errBuf, Error *e)
{
    StrBuf rsp;
    OutputError(errBuf);
    // The answer itself is ignored. A failed prompt is reported in e, yet the edit file is still
    // removed below.
    Prompt(StrRef("Hit return to continue..."), rsp, 0, e);
    if (editFile.Length())
        DeleteEditFile();
}

void ClientUser::HandleUrl(const StrPtr *url)
{
    Error e;
    e.Set(MsgClient::GotoUrl) << url;
    HandleError(&e);
    // The notice above is printed in either case; "false" or "no", in any letter case, ends the
    // method there.
    const char *use = enviro ? enviro->Get("ZVUSEBROWSER") : nullptr;
    if (use && (!strcasecmp(use, "false") || !strcasecmp(use, "no")))
        return;
    RunCommand rc;
    int out = 0;
    Error re;
    rc.RunShell(*url, out, &re);
}

void ClientUser::Edit(FileSys *f1, Error *e)
{
    Edit(f1, enviro, e);
    // The path is remembered for Message and ErrorPause, which run after f1 may be gone. For the
    // same reason f1 must no longer delete the file when it closes.
    editFile.Set(f1->Path());
    f1->ClearDeleteOnClose();
}

void ClientUser::Edit(FileSys *f1, Enviro *env, Error *e)
{
    if (!IsTextType(f1->type)) {
        e->Set(MsgClient::CantEdit) << f1->Path();
        return;
    }
    // ZVEDITOR wins over EDITOR, and with no Enviro at all both lookups give null and vi is used.
    const char *editor = Setting(env, "ZVEDITOR");
    if (!editor)
        editor = Setting(env, "EDITOR");
    // No application bundles here: the plain editor stands in for the desktop opener.
    if (!editor)
        editor = "vi";
    RunCmd(editor, f1->Path()->Text(), nullptr, nullptr, nullptr, nullptr, nullptr, e);
}

void ClientUser::Diff(FileSys *f1, FileSys *f2, int doPage, char *diffFlags, Error *e)
{
    Diff(f1, f2, nullptr, doPage, diffFlags, e);
}

void ClientUser::Diff(FileSys *f1, FileSys *f2, FileSys *fout, int doPage, char *diffFlags,
                      Error *e)
{
    StrBuf ext;
    Extension(f2->Path(), ext);
    bool leftUnicode = IsUnicodeType(f1->type);
    const char *tool = nullptr;
    const char *unicodeTool = nullptr;
    // Settings for the right file's extension come first. For a Unicode file ending in ".txt" the
    // order is ZVDIFFUNICODE.txt, ZVDIFF.txt, DIFF.txt.
    if (ext.Length() && leftUnicode)
        tool = unicodeTool = Setting(enviro, "ZVDIFFUNICODE", &ext);
    if (ext.Length() && !tool) {
        tool = Setting(enviro, "ZVDIFF", &ext);
        if (!tool)
            tool = Setting(enviro, "DIFF", &ext);
    }
    if (!tool) {
        // Without a tool for the extension, a pair with a non-text side is just compared and a
        // difference reported in one line; the general tools and the built-in diff are not tried.
        if (!IsTextType(f1->type) || !IsTextType(f2->type)) {
            if (f1->Compare(f2, e)) {
                static const char differ[] = "(... files differ ...)\n";
                if (fout)
                    fout->Write(differ, static_cast<int>(sizeof(differ) - 1), e);
                else
                    std::fputs(differ, stdout);
            }
            return;
        }
        tool = Setting(enviro, "ZVDIFF");
        if (!tool)
            tool = Setting(enviro, "DIFF");
    }
    int fileCharset = 0;
    if (leftUnicode) {
        // For a Unicode left file the general ZVDIFFUNICODE replaces even a ZVDIFF or DIFF tool
        // found by extension; just a Unicode tool found by extension stands before it.
        if (!unicodeTool && (unicodeTool = Setting(enviro, "ZVDIFFUNICODE")))
            tool = unicodeTool;
        fileCharset = f1->contentCharSet;
    }
    const char *pager = nullptr;
    if (doPage) {
        pager = Setting(enviro, "ZVPAGER");
        if (!pager)
            pager = Setting(enviro, "PAGER");
    }

    StrBuf flags;
    if (diffFlags && *diffFlags)
        flags << "-" << diffFlags;

    if (tool) {
        if (IsTemplate(tool)) {
            StrBufDict d;
            d.SetVar("leftPath", *f1->Path());
            d.SetVar("rightPath", *f2->Path());
            if (fileCharset)
                d.SetVar("charset", CharSetApi::Name(fileCharset));
            if (flags.Length())
                d.SetVar("diffFlag", flags);
            CopyName(d, varList, "leftName");
            CopyName(d, varList, "rightName");
            RunArgv argv;
            TemplateArgs(argv, tool, d);
            // A nonzero exit is allowed because diff programs commonly return 1 when the files
            // differ.
            RunTool(argv, e, 1);
            return;
        }
        // Four slots suffice: flags, charset and the two paths. Absent options take no slot, so
        // with no flags or charset the paths are args[0] and args[1] and the rest stay null, which
        // RunCmd skips.
        const char *args[4] = {};
        int n = 0;
        if (flags.Length())
            args[n++] = flags.Text();
        // The charset is an extra leading argument that just the Unicode tool is given; comparing
        // the pointers tells whether that tool was the one chosen.
        if (unicodeTool && tool == unicodeTool && fileCharset)
            args[n++] = CharSetApi::Name(fileCharset);
        args[n++] = f1->Path()->Text();
        args[n++] = f2->Path()->Text();
        RunCmd(tool, args[0], args[1], args[2], args[3], nullptr, pager, e, 1);
        return;
    }

    // The built-in diff works in UTF-8 when the left file's charset is neither the output's nor
    // UTF-8: both inputs are first copied through converters into temporary files.
    std::unique_ptr<CharSetCvt> outCvt;
    // These own the temporary copies and must live until the diff has finished, since left and
    // right may point into them.
    std::unique_ptr<FileSys> in1, in2;
    FileSys *left = f1, *right = f2;
    if (leftUnicode && fileCharset != outputCharset && fileCharset != CharSetApi::UTF_8) {
        in1 = CopyToUtf8(f1, e);
        if (!e->Test())
            in2 = CopyToUtf8(f2, e);
        if (e->Test())
            return;
        if (in1)
            left = in1.get();
        if (in2)
            right = in2.get();
        // The output needs converting from UTF-8 just when the left input was really copied to it.
        if (in1 && outputCharset > 1)
            outCvt.reset(CharSetCvt::FindCvt(CharSetApi::UTF_8, outputCharset));
    } else if (leftUnicode && fileCharset != outputCharset && outputCharset > 1) {
        outCvt.reset(CharSetCvt::FindCvt(CharSetApi::UTF_8, outputCharset));
    }

    DiffFlags df(diffFlags);
    ::Diff diff;
    std::unique_ptr<FileSys> temp;
    // A temporary file is needed when a pager must be given a path or the result must be converted
    // afterwards; otherwise the diff writes straight to its destination.
    if (fout) {
        diff.SetOutput(fout->Path()->Text(), e);
    } else if (pager || outCvt) {
        temp = FileSys::CreateGlobalTempUPtr(
            static_cast<FileSysType>(FTYPE_UNICODE | (f1->type & 0xf000)));
        diff.SetOutput(temp->Path()->Text(), e);
    } else {
        diff.SetOutput(stdout);
    }
    if (e->Test())
        return;
    diff.SetInput(left, right, df, e);
    if (e->Test()) {
        // When the inputs can't be set up, a unified diff drops that error and shows the left file
        // as deleted; other formats keep the error. The output is closed on both paths.
        if (df.type == DiffFlags::Unified) {
            e->Clear();
            diff.DiffUnifiedDeleteFile(left, e);
        }
        diff.CloseOutput(e);
    } else {
        diff.DiffWithFlags(df);
        diff.CloseOutput(e);
    }
    if (!temp || e->Test())
        return;

    // temp exists because of a pager or a converter, so without a converter there must be a pager.
    if (!outCvt) {
        RunCmd(pager, temp->Path()->Text(), nullptr, nullptr, nullptr, nullptr, nullptr, e);
        return;
    }
    // The output read back through the converter: into a file of the left file's type for the
    // pager, or in blocks to standard output.
    temp->Translator(outCvt.get());
    if (pager) {
        std::unique_ptr<FileSys> shown = FileSys::CreateGlobalTempUPtr(f1->type);
        // The bytes arrive already converted from temp's reader, so the target must not convert
        // them a second time.
        shown->Translator(nullptr);
        temp->Copy(shown.get(), FPERM_READWRITE, e);
        if (!e->Test())
            RunCmd(pager, shown->Path()->Text(), nullptr, nullptr, nullptr, nullptr, nullptr, e);
        return;
    }
    temp->Open(FOM_READ, e);
    char block[2048];
    int n;
    while (!e->Test() && (n = temp->Read(block, sizeof block, e)) > 0)
        std::fwrite(block, 1, static_cast<size_t>(n), stdout);
    // The close gets its own Error so that it can't disturb the result of the read in e.
    Error ce;
    temp->Close(&ce);
    std::fflush(stdout);
}

void ClientUser::Merge(FileSys *base, FileSys *leg1, FileSys *leg2, FileSys *result, Error *e)
{
    StrBuf ext;
    Extension(leg2->Path(), ext);
    const char *tool = nullptr;
    bool unicodeResult = IsUnicodeType(result->type) && result->contentCharSet;
    if (unicodeResult) {
        if (ext.Length())
            tool = Setting(enviro, "ZVMERGEUNICODE", &ext);
        if (!tool)
            tool = Setting(enviro, "ZVMERGEUNICODE");
        if (tool) {
            // The Unicode merge tool takes the charset ahead of the four paths, and its setting is
            // not examined as a template.
            RunCmd(tool, CharSetApi::Name(result->contentCharSet), base->Path()->Text(),
                   leg1->Path()->Text(), leg2->Path()->Text(), result->Path()->Text(), nullptr, e);
            return;
        }
    }
    // The order is ZVMERGE and MERGE with the extension, then both without it. There is no
    // built-in merge to fall back on, so finding none is an error.
    if (ext.Length()) {
        tool = Setting(enviro, "ZVMERGE", &ext);
        if (!tool)
            tool = Setting(enviro, "MERGE", &ext);
    }
    if (!tool)
        tool = Setting(enviro, "ZVMERGE");
    if (!tool)
        tool = Setting(enviro, "MERGE");
    if (!tool) {
        e->Set(MsgClient::NoMerger);
        return;
    }
    if (IsTemplate(tool)) {
        StrBufDict d;
        d.SetVar("basePath", *base->Path());
        // leg1 is "their" side and leg2 is "your" side; swapping them would hand the tool the two
        // sides reversed.
        d.SetVar("theirPath", *leg1->Path());
        d.SetVar("yourPath", *leg2->Path());
        d.SetVar("resultPath", *result->Path());
        if (unicodeResult)
            d.SetVar("charset", CharSetApi::Name(result->contentCharSet));
        CopyName(d, varList, "baseName");
        CopyName(d, varList, "yourName");
        CopyName(d, varList, "theirName");
        RunArgv argv;
        TemplateArgs(argv, tool, d);
        // Unlike a diff, a merge tool that exits nonzero counts as failed.
        RunTool(argv, e, 0);
        return;
    }
    RunCmd(tool, base->Path()->Text(), leg1->Path()->Text(), leg2->Path()->Text(),
           result->Path()->Text(), nullptr, nullptr, e);
}

MergeStatus ClientUser::Resolve(ClientMerge *m, Error *e)
{
    // The merge object runs the dialogue itself; a subclass overrides this to decide without it.
    return m->Resolve(e);
}

MergeStatus ClientUser::Resolve(ClientResolveA *r, int preview, Error *e)
{
    return r->Resolve(preview, e);
}

void ClientUser::Help(const char *const *help)
{
    // The array is ended by a null pointer, not by a count.
    for (; *help; ++help)
        std::puts(*help);
}

FileSys *ClientUser::File(FileSysType type)
{
    // The caller owns the result, as DeleteEditFile shows by wrapping it at once.
    return FileSys::Create(type);
}

ClientProgress *ClientUser::CreateProgress(int type, long long size)
{
    // Small jobs get no indicator: 1023 gives null, while 1024 asks the one-argument form, which
    // subclasses replace.
    return size >= 1024 ? CreateProgress(type) : nullptr;
}

void ClientUser::DisableTmpCleanup()
{
    signaler.Disable();
}

int ClientUser::CanAutoLoginPrompt()
{
    // All three standard streams must be terminals, so that a person can see the prompt and answer
    // it.
    return autoLoginPrompt && !quiet && isatty(0) && isatty(1) && isatty(2);
}

void ClientUser::RunCmd(const char *command, const char *arg1, const char *arg2, const char *arg3,
                        const char *arg4, const char *arg5, const char *pager, Error *e,
                        int allowNonzeroExit)
{
    // Without a pager no shell is needed and the arguments go as a vector. Null arguments are
    // skipped, so callers can leave gaps.
    if (!pager) {
        RunArgv argv;
        argv.AddCmd(command);
        for (const char *a : {arg1, arg2, arg3, arg4, arg5})
            if (a)
                argv.AddArg(a);
        RunTool(argv, e, allowNonzeroExit);
        return;
    }
    std::fflush(stdout);
    // Block and Catch must stay paired; a return added between them would leave interrupts
    // ignored.
    signaler.Block();
    RunArgs cmd;
    cmd.AddCmd(command);
    for (const char *a : {arg1, arg2, arg3, arg4, arg5})
        if (a)
            cmd.AddArg(a);
    // The pipe is the one piece of shell syntax here (every argument is quoted); the pager
    // setting is the user's own.
    cmd.Text() << " | " << pager;
    RunCommand rc;
    // A pipeline reports the status of its last command, the pager, so allowNonzeroExit, which
    // concerns the tool, is not used here.
    rc.Run(cmd, e, 0);
    signaler.Catch();
}

void ClientUser::RunCmd(const StrPtr &cmdLine, Error *e, int allowNonzeroExit)
{
    std::fflush(stdout);
    signaler.Block();
    RunArgs cmd(cmdLine);
    RunCommand rc;
    rc.Run(cmd, e, allowNonzeroExit);
    signaler.Catch();
}

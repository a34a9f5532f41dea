// zvpy::SpecMgr: form definitions and the conversions between tagged variables, form text and
// Python dicts and form objects; PythonSpecData lets Spec read and write a Python dict. Leans on
// Spec, SpecDataTable, StrBufDict, PythonDebug and the module's string helpers.
#include "python/specmgr.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "python/pythondebug.h"
#include "python/pythonstring.h"
#include "support/error.h"
#include "support/spec.h"
#include "support/specdata.h"
#include "support/specdatatable.h"
#include "support/strbufdict.h"
#include "support/strdict.h"
#include "support/strops.h"

namespace zvpy {

namespace {

// Converts between tagged variables, form text and Python objects, guided by definitions stored by
// form type. Form text passes through Spec, which parses into or formats from a PythonSpecData
// wrapped around a dict. Tagged variables go one by one through InsertItem, which turns numbered
// names into nested lists. A Python failure inside a Spec callback stays the current exception and
// sets a flag, so the parsing methods look at PyErr_Occurred before they look at the Error. The
// conversions work on Python objects and need the interpreter lock.
struct SpecDef
{
    const char *type;
    // A double semicolon ends a field and single ones part its attributes:
    // "Branch;code:301;rq;ro;fmt:L;len:32;;" is the field Branch with five attributes.
    const char *definition;
};

// The form types every adapter knows before the server has sent any definition.
const SpecDef speclist[] = {
    {"branch", "Branch;code:301;rq;ro;fmt:L;len:32;;Update;code:302;type:date;ro;fmt:L;len:20;;"
               "Access;code:303;type:date;ro;fmt:L;len:20;;Owner;code:304;fmt:R;len:32;;"
               "Description;code:306;type:text;len:128;;Options;code:309;type:line;len:32;val:"
               "unlocked/locked;;View;code:311;fmt:C;type:wlist;words:2;len:64;;"},
    {"change",
     "Change;code:201;rq;ro;fmt:L;seq:1;len:10;;Date;code:202;type:date;ro;fmt:R;seq:3;len:20;;"
     "Client;code:203;ro;fmt:L;seq:2;len:32;;User;code:204;ro;fmt:L;seq:4;len:32;;Status;code:205;"
     "ro;fmt:R;seq:5;len:10;;Type;code:211;seq:6;type:select;fmt:L;len:10;val:public/"
     "restricted;;ImportedBy;code:212;type:line;ro;fmt:L;len:32;;Identity;code:213;type:line;;"
     "Description;code:206;type:text;rq;seq:7;;JobStatus;code:207;fmt:I;type:select;seq:9;;Jobs;"
     "code:208;type:wlist;seq:8;len:32;;Stream;code:214;type:line;len:64;;Files;code:210;type:"
     "llist;len:64;;"},
    {"client",
     "Client;code:301;rq;ro;seq:1;len:32;;Update;code:302;type:date;ro;seq:2;fmt:L;len:20;;Access;"
     "code:303;type:date;ro;seq:4;fmt:L;len:20;;Owner;code:304;seq:3;fmt:R;len:32;;Host;code:305;"
     "seq:5;fmt:R;len:32;;Description;code:306;type:text;len:128;;Root;code:307;rq;type:line;len:"
     "64;;AltRoots;code:308;type:llist;len:64;;Options;code:309;type:line;len:64;val:noallwrite/"
     "allwrite,noclobber/clobber,nocompress/compress,unlocked/locked,nomodtime/modtime,normdir/"
     "rmdir,noaltsync/altsync;;SubmitOptions;code:313;type:select;fmt:L;len:25;val:submitunchanged/"
     "submitunchanged+reopen/revertunchanged/revertunchanged+reopen/leaveunchanged/"
     "leaveunchanged+reopen;;LineEnd;code:310;type:select;fmt:L;len:12;val:local/unix/mac/win/"
     "share;;Stream;code:314;type:line;len:64;;StreamAtChange;code:316;type:line;len:64;;ServerID;"
     "code:315;type:line;ro;len:64;;Type;code:318;type:select;len:10;val:writeable/readonly/graph/"
     "partitioned/partitioned-jnl;;Backup;code:319;type:select;len:10;val:enable/"
     "disable;;View;code:311;fmt:C;type:wlist;words:2;len:64;;ChangeView;code:317;type:llist;len:"
     "64;;LimitView;code:320;fmt:C;type:llist;len:64;;"},
    {"depot", "Depot;code:251;rq;ro;len:32;;Owner;code:252;len:32;;Date;code:253;type:date;ro;len:"
              "20;;Description;code:254;type:text;len:128;;Type;code:255;rq;len:10;;Address;code:"
              "256;len:64;;Suffix;code:258;len:64;;StreamDepth;code:260;len:64;;Map;code:257;rq;"
              "len:64;;SpecMap;code:259;type:wlist;len:64;;"},
    {"group",
     "Group;code:401;rq;ro;len:32;;Description;code:NNN;type:text;fmt:L:len:128;;MaxResults;code:"
     "402;type:word;len:12;;MaxScanRows;code:403;type:word;len:12;;MaxLockTime;code:407;type:word;"
     "len:12;;MaxOpenFiles;code:413;type:word;len:12;;MaxMemory;code:NNN;type:word;len:12;;MaxCost;"
     "code:NNN;type:word;len:12;;CostThreshold;code:NNN;type:word;len:12;;MaxCommands;code:NNN;"
     "type:word;len:12;;Timeout;code:406;type:word;len:12;;IdleTimeout;code:NNN;type:word;len:12;;"
     "PasswordTimeout;code:409;type:word;len:12;;LdapConfig;code:410;type:line;len:128;;"
     "LdapSearchQuery;code:411;type:line;len:128;;LdapUserAttribute;code:412;type:line;len:128;;"
     "LdapUserDNAttribute;code:414;type:line;len:128;;Subgroups;code:404;type:wlist;len:32;opt:"
     "default;;Owners;code:408;type:wlist;len:32;opt:default;;Users;code:405;type:wlist;len:32;opt:"
     "default;;"},
    {"hotfiles", "HotFiles;code:1051;fmt:C;type:wlist;words:1;maxwords:3;len:64;opt:default;z;;"},
    {"job",
     "Job;code:101;rq;len:32;;Status;code:102;type:select;rq;len:10;pre:open;val:open/suspended/"
     "closed;;User;code:103;rq;len:32;pre:$user;;Date;code:104;type:date;ro;len:20;pre:$now;;"
     "Description;code:105;type:text;rq;pre:$blank;;"},
    {"label",
     "Label;code:301;rq;ro;fmt:L;len:32;;Update;code:302;type:date;ro;fmt:L;len:20;;Access;code:"
     "303;type:date;ro;fmt:L;len:20;;Owner;code:304;fmt:R;len:32;;Description;code:306;type:text;"
     "len:128;;Options;code:309;type:line;len:64;val:unlocked/locked,noautoreload/"
     "autoreload;;Revision;code:312;type:word;words:1;len:64;;ServerID;code:315;type:line;ro;len:"
     "64;;View;code:311;fmt:C;type:wlist;len:64;;"},
    {"ldap", "Name;code:801;rq;len:32;;Host;code:802;rq;type:word;words:1;len:128;;Port;code:803;"
             "rq;type:word;words:1;len:5;;Encryption;code:804;rq;len:10;val:none/ssl/"
             "tls;;BindMethod;code:805;rq;len:10;val:simple/search/"
             "sasl;;Options;code:816;type:line;len:64;val:nodowncase/downcase,nogetattrs/"
             "getattrs,norealminusername/"
             "realminusername;;SimplePattern;code:806;type:line;len:128;;SearchBaseDN;code:807;"
             "type:line;len:128;;SearchFilter;code:808;type:line;len:128;;SearchScope;code:809;len:"
             "10;val:baseonly/children/"
             "subtree;;SearchBindDN;code:810;type:line;len:128;;SearchPasswd;code:811;type:line;"
             "len:128;;SaslRealm;code:812;type:word;words:1;len:128;;GroupBaseDN;code:813;type:"
             "line;len:128;;GroupSearchFilter;code:814;type:line;len:128;;GroupSearchScope;code:"
             "815;len:10;val:baseonly/children/"
             "subtree;;AttributeUid;code:817;type:word;len:128;;AttributeName;code:818;type:line;"
             "len:128;;AttributeEmail;code:819;type:word;len:128;;"},
    {"protect", "SubPath;code:502;ro;len:64;;Update;code:503;type:date;ro;fmt:L;len:20;;"
                "Protections;code:501;fmt:C;type:wlist;words:5;opt:default;z;len:64;;"},
    {"remote",
     "RemoteID;code:851;rq;ro;fmt:L;len:32;;Address;code:852;rq;type:line;len:32;;Owner;code:853;"
     "fmt:R;len:32;;RemoteUser;code:861;fmt:R;len:32;;Options;code:854;type:line;len:32;val:"
     "unlocked/locked,nocompress/compress,copyrcs/"
     "nocopyrcs;;Update;code:855;type:date;ro;fmt:L;len:20;;Access;code:856;type:date;ro;fmt:L;len:"
     "20;;Description;code:857;type:text;len:128;;LastFetch;code:858;fmt:L;len:10;;LastPush;code:"
     "859;fmt:L;len:10;;DepotMap;code:860;type:wlist;words:2;len:64;;ArchiveLimits;code:862;type:"
     "wlist;words:2;len:64;;RemoteCharset;code:863;opt:optional;type:line;len:32;;"},
    {"repo",
     "Repo;code:1001;rq;ro;fmt:L;len:128;;Owner;code:1002;fmt:R;len:32;;Created;code:1003;type:"
     "date;ro;fmt:L;len:20;;Pushed;code:1004;type:date;ro;fmt:R;len:20;;ForkedFrom;code:1005;ro;"
     "fmt:L;len:128;;Description;code:1006;type:text;len:128;;DefaultBranch;code:1007;fmt:L;len:32;"
     ";MirroredFrom;code:1008;fmt:R;len:32;;Options;code:1009;type:select;len:10;val:lfs/"
     "nolfs;;TavikMirrorServerId;code:1010;fmt:L;len:32;;TavikMirrorSecretToken;code:NNN;len:36;;"
     "TavikMirrorStatus;code:NNN;len:8;;TavikMirrorExcludedBranches;code:NNN;len:256;;"
     "TavikMirrorHideFetchUrl;code:NNN;len:5;;"},
    {"server",
     "ServerID;code:751;rq;ro;len:32;;Type;code:752;rq;len:32;;Name;code:753;type:line;len:32;;"
     "Address;code:754;type:line;len:32;;ExternalAddress;code:755;type:line;len:32;;Services;code:"
     "756;rq;len:128;;Options;code:764;type:line;len:32;val:nomandatory/"
     "mandatory;;ReplicatingFrom;code:765;type:line;len:32;;Description;code:757;type:text;len:128;"
     ";User;code:761;type:line;len:64;;AllowedAddresses;code:763;type:wlist;len:64;;"
     "UpdateCachedRepos;code:766;type:wlist;len:64;;ClientDataFilter;code:758;type:wlist;len:64;;"
     "RevisionDataFilter;code:759;type:wlist;len:64;;ArchiveDataFilter;code:760;type:wlist;len:64;;"
     "DistributedConfig;code:762;type:text;len:128;;"},
    {"spec", "Fields;code:351;type:wlist;words:5;rq;;Words;code:352;type:wlist;words:2;;Formats;"
             "code:353;type:wlist;words:3;;Values;code:354;type:wlist;words:2;;Presets;code:355;"
             "type:wlist;words:2;;Openable;code:362;type:wlist;words:2;;Maxwords;code:361;type:"
             "wlist;words:2;;Comments;code:356;type:text;;"},
    {"stream",
     "Stream;code:701;rq;ro;len:64;;Update;code:705;type:date;ro;fmt:L;len:20;;Access;code:706;"
     "type:date;ro;fmt:L;len:20;;Owner;code:704;len:32;open:isolate;;Name;code:703;rq;type:line;"
     "len:32;open:isolate;;Parent;code:702;rq;len:64;open:isolate;;Type;code:708;rq;type:select;"
     "len:32;open:isolate;val:mainline/virtual/development/release/task/sparsedev/"
     "sparserel;;Description;code:709;type:text;len:128;open:isolate;;Options;code:707;type:line;"
     "len:64;val:allsubmit/ownersubmit,unlocked/locked,toparent/notoparent,fromparent/"
     "nofromparent,mergedown/"
     "mergeany;open:isolate;;ParentView;code:NNN;rq;open:isolate;pre:inherit;val:noinherit/"
     "inherit;;Components;code:NNN;type:wlist;words:3;maxwords:4;len:64;open:propagate;fmt:C;;"
     "Paths;code:710;rq;type:wlist;words:2;maxwords:3;len:64;open:propagate;fmt:C;;Remapped;code:"
     "711;type:wlist;words:2;len:64;open:propagate;fmt:C;;Ignored;code:712;type:wlist;words:1;len:"
     "64;open:propagate;fmt:C;;View;code:713;type:wlist;words:2;len:64;;ChangeView;code:714;type:"
     "llist;ro;len:64;;"},
    {"triggers", "Triggers;code:551;type:wlist;words:4;len:64;opt:default;z;;"},
    {"typemap", "TypeMap;code:601;fmt:C;type:wlist;words:2;len:64;opt:default;z;;"},
    {"user", "User;code:651;rq;ro;seq:1;len:32;;Type;code:659;ro;fmt:R;len:10;;Email;code:652;fmt:"
             "R;rq;seq:3;len:32;;Update;code:653;fmt:L;type:date;ro;seq:2;len:20;;Access;code:654;"
             "fmt:L;type:date;ro;len:20;;FullName;code:655;fmt:R;type:line;rq;len:32;;JobView;code:"
             "656;type:line;len:64;;Password;code:657;len:32;;AuthMethod;code:662;fmt:L;len:10;val:"
             "zorvane/zorvane+2fa/ldap/ldap+2fa/idp;;Reviews;code:658;type:wlist;len:64;;"},
};

// Messages of the module's own, outside the catalogs.
const ErrorId NoSpecDef = {ErrorOf(0, 0, E_FAILED, 0, 0),
                           "No specdef available. Cannot convert dict to a Zorvane form"};
// Names no field; where it is set, a Python exception is set beside it and carries the detail.
const ErrorId CannotConvertField = {ErrorOf(0, 0, E_FAILED, 0, 0),
                                    "Cannot convert spec field value to a string"};

// How many None an index may pad beyond what arrived. Legitimate tagged output numbers its
// lists densely; a far index from a faulty or hostile server must not allocate gigabytes.
constexpr long long PaddingAllowance = 10000;
// How many levels of lists an index may nest ("a0,1" is two). The server's own names use two;
// a name of thousands of levels would otherwise make a list per level.
constexpr int MaxIndexLevels = 8;

// Form objects are dicts in practice (ZV.Spec derives from dict); anything else goes through
// the mapping protocol. A missing key gives null without an exception.
PyObject *GetEntry(PyObject *map, PyObject *key)
{
    // A dict subclass takes this path too, so its own __getitem__ is bypassed. The lookup lends
    // its reference, which is why a new one is made: both paths then return something the caller
    // must release.
    if (PyDict_Check(map))
        return Py_XNewRef(PyDict_GetItemWithError(map, key));
    PyObject *value = PyObject_GetItem(map, key);
    // Only KeyError means a missing key. Another exception stays set, so a caller that gets null
    // has to ask PyErr_Occurred which of the two it was.
    if (!value && PyErr_ExceptionMatches(PyExc_KeyError))
        PyErr_Clear();
    return value;
}

// Gives 0, or -1 with an exception set. The map takes its own reference, so the caller still owns
// value afterwards.
int SetEntry(PyObject *map, PyObject *key, PyObject *value)
{
    return PyDict_Check(map) ? PyDict_SetItem(map, key, value) : PyObject_SetItem(map, key, value);
}

// Replacement keeps a name with invalid UTF-8 from raising; such bytes become U+FFFD in the key.
PyObject *MakeKey(const StrPtr &name)
{
    return PyUnicode_DecodeUTF8(name.Text(), name.Length(), "replace");
}

// Parsed values always become str: the encoding is for what the server sends as tagged output.
PyObject *MakeValue(const StrPtr &text)
{
    return PyUnicode_DecodeUTF8(text.Text(), text.Length(), "replace");
}

// The list under the tag, stored first when there is none; null (exception set) when it
// cannot be made or stored, or the entry is there but not a list (then the exception is unset
// and *notList true).
PyObject *ListEntry(PyObject *map, PyObject *key, bool *notList)
{
    *notList = false;
    PyObject *list = GetEntry(map, key);
    if (list) {
        // The reference from GetEntry passes to the caller, as does the one for a new list below.
        if (PyList_Check(list))
            return list;
        Py_DECREF(list);
        *notList = true;
        return nullptr;
    }
    if (PyErr_Occurred() || !(list = PyList_New(0)))
        return nullptr;
    // Map and caller now share the same list, so what the caller appends shows up in the map
    // without storing it again.
    if (SetEntry(map, key, list) < 0) {
        Py_DECREF(list);
        return nullptr;
    }
    return list;
}

} // namespace

// The SpecData over a Python dict or form object: fields by tag, list fields as Python lists.
class PythonSpecData : public SpecData
{
public:
    // The caller must keep d alive for as long as this object is used, since no reference is
    // taken.
    explicit PythonSpecData(PyObject *d) : dict(d) {}

    // Once true it stays true. Formatting reports no error of its own, so SpecToString has to ask
    // here.
    bool Failed() const { return failed; }

    using SpecData::Comment;
    // The text returned lives in the member line and lasts until the next call that fills it.
    StrPtr *GetLine(SpecElem *sd, int x, const char **cmt) override;
    void SetLine(SpecElem *sd, int x, const StrPtr *val, Error *e) override;
    void Comment(SpecElem *sd, int x, const char **wv, int nl, Error *e) override;

private:
    StrPtr *Text(PyObject *value);

    PyObject *dict; // borrowed
    // Holds the text last returned by GetLine, which outlives the reference taken to the entry.
    StrBuf line;
    bool failed = false;
};

// Gives line x of a field for formatting, or null when there is none. A missing key is not a
// failure: the field is simply left out. After a failure each further call returns null at once,
// so the first exception is not overwritten and no Python call runs with it set.
StrPtr *PythonSpecData::GetLine(SpecElem *sd, int x, const char **cmt)
{
    *cmt = nullptr;
    if (failed)
        return nullptr;
    PyObject *key = MakeKey(sd->tag);
    PyObject *entry = key ? GetEntry(dict, key) : nullptr;
    Py_XDECREF(key);
    if (!entry) {
        // GetEntry leaves no exception for a missing key, so one found here is a real failure, of
        // making the key or of the lookup.
        failed = PyErr_Occurred() != nullptr;
        return nullptr;
    }

    StrPtr *result = nullptr;
    if (sd->IsList() && PyList_Check(entry)) {
        // Running past the end of the list gives null without a failure.
        if (x < PyList_GET_SIZE(entry)) {
            // Borrowed from the list, which entry keeps alive until the release at the end.
            PyObject *item = PyList_GET_ITEM(entry, x);
            if (PyUnicode_Check(item) || PyBytes_Check(item)) {
                result = Text(item);
            } else {
                PyErr_Format(PyExc_TypeError,
                             "Spec field '%s' must contain only str or bytes, not %.200s",
                             sd->tag.Text(), Py_TYPE(item)->tp_name);
                failed = true;
            }
        }
    } else if (PyUnicode_Check(entry) || PyBytes_Check(entry)) {
        // A single text stands for a list of one.
        if (x == 0)
            result = Text(entry);
    } else {
        PyErr_Format(PyExc_TypeError,
                     sd->IsList() ? "Spec field '%s' must be str, bytes or list, not %.200s"
                                  : "Spec field '%s' must be str or bytes, not %.200s",
                     sd->tag.Text(), Py_TYPE(entry)->tp_name);
        failed = true;
    }
    Py_DECREF(entry);
    return result;
}

// A str holding lone surrogates has no UTF-8 form; GetPythonString then sets the exception and
// this marks the conversion failed.
StrPtr *PythonSpecData::Text(PyObject *value)
{
    Py_ssize_t length;
    const char *text = GetPythonString(value, &length);
    if (!text) {
        failed = true;
        return nullptr;
    }
    line.Set(text, static_cast<int>(length));
    return &line;
}

// The line number is ignored: lines of a list field are appended in the order the parse delivers
// them, so the target should start without that field. A field that is not a list is overwritten
// by a later value.
void PythonSpecData::SetLine(SpecElem *sd, int, const StrPtr *val, Error *e)
{
    PyObject *key = MakeKey(sd->tag);
    PyObject *value = MakeValue(*val);
    bool stored = false;
    if (key && value) {
        if (sd->IsList()) {
            bool notList;
            PyObject *list = ListEntry(dict, key, &notList);
            if (list) {
                stored = PyList_Append(list, value) == 0;
                Py_DECREF(list);
            } else if (notList) {
                // The field holds something other than a list, which the new text replaces.
                stored = SetEntry(dict, key, value) == 0;
            }
        } else {
            stored = SetEntry(dict, key, value) == 0;
        }
    }
    Py_XDECREF(key);
    Py_XDECREF(value);
    if (!stored) {
        // The parse must stop here; the Python exception tells why.
        failed = true;
        e->Set(CannotConvertField);
    }
}

// Keeps comments that belong to list fields and drops those of other fields. With nl set the
// comment becomes an item of its own; otherwise it is joined to the last item with a space, so
// "//a/..." and "# old" become "//a/... # old".
void PythonSpecData::Comment(SpecElem *sd, int, const char **wv, int nl, Error *e)
{
    if (!sd->IsList() || !wv[0])
        return;
    PyObject *key = MakeKey(sd->tag);
    bool notList = false;
    PyObject *list = key ? ListEntry(dict, key, &notList) : nullptr;
    Py_XDECREF(key);
    if (!list) {
        failed = true;
        if (!notList)
            e->Set(CannotConvertField);
        return;
    }

    Py_ssize_t size = PyList_GET_SIZE(list);
    PyObject *comment = MakeValue(StrRef(wv[0]));
    if (!comment) {
        failed = true;
        e->Set(CannotConvertField);
    } else if (nl) {
        if (PyList_Append(list, comment) < 0) {
            failed = true;
            e->Set(CannotConvertField);
        }
    } else if (!size || !PyUnicode_Check(PyList_GET_ITEM(list, size - 1))) {
        failed = true;
    } else {
        PyObject *joined = PyUnicode_FromFormat("%U %U", PyList_GET_ITEM(list, size - 1), comment);
        // PyList_SetItem takes over the reference to joined even when it fails, and releases the
        // item it replaces, so joined must not be released here.
        if (!joined || PyList_SetItem(list, size - 1, joined) < 0) {
            failed = true;
            e->Set(CannotConvertField);
        }
    }
    Py_XDECREF(comment);
    Py_DECREF(list);
}

// specs starts as null because Reset deletes the old table before making the new one.
SpecMgr::SpecMgr(PythonDebug *d) : debug(d), specs(nullptr)
{
    Reset();
}

SpecMgr::~SpecMgr()
{
    delete specs;
}

// Goes back to the built-in definitions and forgets those added since. A pointer obtained from
// GetSpecDef must not be kept across this call.
void SpecMgr::Reset()
{
    delete specs;
    specs = new StrBufDict;
    for (const SpecDef &s : speclist)
        specs->SetVar(s.type, s.definition);
}

void SpecMgr::AddSpecDef(const char *type, const char *definition)
{
    // A null definition is stored as an empty text.
    AddSpecDef(type, StrRef(definition ? definition : ""));
}

void SpecMgr::AddSpecDef(const char *type, const StrPtr &definition)
{
    // Removing the old entry first leaves one definition for the type, the newest.
    specs->RemoveVar(type);
    specs->SetVar(type, definition);
}

bool SpecMgr::HaveSpecDef(const char *type)
{
    return specs->GetVar(type) != nullptr;
}

// Null for an unknown type. The text belongs to the table, so use it before the next AddSpecDef or
// Reset.
const StrPtr *SpecMgr::GetSpecDef(const char *type)
{
    return specs->GetVar(type);
}

// Fills the given dict, or a new one, and returns a new reference in both cases. On failure the
// result is null with an exception set, and a dict passed in keeps what was inserted up to then.
PyObject *SpecMgr::StrDictToDict(StrDict *vars, PyObject *dict)
{
    if (dict)
        Py_INCREF(dict);
    else if (!(dict = PyDict_New()))
        return nullptr;

    // Names refused for a far index are gathered per conversion, so those of the last record must
    // go first.
    keptWhole.clear();
    // The whole record shares one allowance: padding stays in proportion to what arrived.
    long long budget = vars->GetVarCount() + PaddingAllowance;
    StrRef var, val;
    for (int i = 0; vars->GetVar(i, var, val); ++i) {
        // These three describe the record rather than belong to its data, so the program does not
        // see them.
        if (var == "specdef" || var == "func" || var == "specFormatted")
            continue;
        if (!InsertItem(dict, var, &val, budget)) {
            Py_DECREF(dict);
            return nullptr;
        }
    }
    return dict;
}

// Goes by way of text: the variables are formatted into a form, and that form is parsed into a new
// form object, which so gets its fields just as StringToSpec would fill them. Returns False when
// the definition or the form is rejected, and null only with a Python exception set.
PyObject *SpecMgr::StrDictToSpec(StrDict *vars, const StrPtr &definition)
{
    Error e;
    Spec spec(definition.Text(), "", &e);
    if (e.Test())
        Py_RETURN_FALSE;

    StrBuf form;
    SpecDataTable table(vars);
    spec.Format(&table, &form);

    PyObject *obj = NewSpec(&definition);
    if (!obj)
        return nullptr;
    PythonSpecData data(obj);
    spec.Parse(form.Text(), &data, &e, 0);
    // Must come before the test of e: a failed SetLine sets both, and returning False with an
    // exception still set would break Python's calling rules.
    if (PyErr_Occurred()) {
        Py_DECREF(obj);
        return nullptr;
    }
    if (e.Test()) {
        Py_DECREF(obj);
        Py_RETURN_FALSE;
    }

    // Values outside the form's fields that the server named as extra tags.
    keptWhole.clear();
    // No variable count is added here, unlike in StrDictToDict; the extra tags share the plain
    // allowance.
    long long budget = PaddingAllowance;
    for (int i = 0;; ++i) {
        // The tags are numbered from 0 and the first missing number ends the loop. Each holds the
        // name of another variable, whose value is what gets inserted.
        StrPtr *tag = vars->GetVar("extraTag", i);
        if (!tag)
            break;
        StrPtr *value = vars->GetVar(*tag);
        // A tag that names a variable not in the record is passed over.
        if (value && !InsertItem(obj, *tag, value, budget)) {
            Py_DECREF(obj);
            return nullptr;
        }
    }
    return obj;
}

// Three outcomes: the form object; None with e set, for an unknown type or a form that does not
// parse; null with a Python exception set. Callers have to tell the last two apart.
PyObject *SpecMgr::StringToSpec(const char *type, const char *form, Error *e)
{
    const StrPtr *definition = GetSpecDef(type);
    if (!definition) {
        e->Set(NoSpecDef);
        Py_RETURN_NONE;
    }
    PyObject *obj = NewSpec(definition);
    if (!obj)
        return nullptr;

    Spec spec(definition->Text(), "", e);
    if (!e->Test()) {
        PythonSpecData data(obj);
        spec.Parse(form ? form : "", &data, e, 0);
    }
    // The Python exception wins over e, which may be set as well when a value could not be stored.
    if (PyErr_Occurred()) {
        Py_DECREF(obj);
        return nullptr;
    }
    if (e->Test()) {
        Py_DECREF(obj);
        Py_RETURN_NONE;
    }
    return obj;
}

// Formats a dict or form object as text. When a field has the wrong type, e is set and the Python
// exception stays set too; form may by then hold part of the text and should not be used.
void SpecMgr::SpecToString(const char *type, PyObject *dict, StrBuf &form, Error *e)
{
    const StrPtr *definition = GetSpecDef(type);
    if (!definition) {
        e->Set(NoSpecDef);
        return;
    }
    Spec spec(definition->Text(), "", e);
    if (e->Test())
        return;
    PythonSpecData data(dict);
    spec.Format(&data, &form);
    // Format takes no Error, so a bad field shows up only through this flag.
    if (data.Failed())
        e->Set(CannotConvertField);
}

PyObject *SpecMgr::SpecFields(const char *type)
{
    return SpecFields(GetSpecDef(type));
}

// Maps each field's lower-case name to its spelling in the definition, such as "altroots" to
// "AltRoots". None stands for no definition or one that Spec rejects.
PyObject *SpecMgr::SpecFields(const StrPtr *definition)
{
    if (!definition)
        Py_RETURN_NONE;
    Error e;
    Spec spec(definition->Text(), "", &e);
    if (e.Test())
        Py_RETURN_NONE;

    PyObject *fields = PyDict_New();
    if (!fields)
        return nullptr;
    for (int i = 0; i < spec.Count(); ++i) {
        const StrBuf &tag = spec.Get(i)->tag;
        StrBuf lower(tag);
        StrOps::Lower(lower);
        PyObject *key = MakeKey(lower);
        // The value follows the adapter's encoding, so with "raw" it is bytes, while the key is
        // str in any case.
        PyObject *value = key ? CreatePyStringAndSize(tag.Text(), tag.Length()) : nullptr;
        // The dict takes its own references, so key and value are released below whether or not
        // this succeeded.
        int failed = !value || PyDict_SetItem(fields, key, value) < 0;
        Py_XDECREF(key);
        Py_XDECREF(value);
        if (failed) {
            Py_DECREF(fields);
            return nullptr;
        }
    }
    return fields;
}

// Makes an empty ZV.Spec that is given the field names of the definition. Without the module a
// plain dict serves instead, so callers and PythonSpecData must work with both.
PyObject *SpecMgr::NewSpec(const StrPtr *definition)
{
    PyObject *module = PyImport_ImportModule("ZV");
    if (!module) {
        // A form is still a mapping of its fields; the program gets that rather than nothing.
        PyErr_Clear();
        std::fputs("Cannot find module ZV, using <dict> instead of ZV.Spec\n", stderr);
        std::fflush(stderr);
        return PyDict_New();
    }
    // May be None when the definition is rejected; the constructor is then called with None.
    PyObject *fields = SpecFields(definition);
    PyObject *obj = nullptr;
    if (fields) {
        obj = PyObject_CallMethod(module, "Spec", "(O)", fields);
        Py_DECREF(fields);
    }
    Py_DECREF(module);
    // The exception of the failed step is left set and reaches the caller with the null.
    if (!obj) {
        std::fputs("WARNING : could not find spec !!!\n", stdout);
        std::fflush(stdout);
    }
    return obj;
}

// Splits a trailing run of digits and commas off a name: "depotFile0" gives "depotFile" and "0",
// "how1,0" gives "how" and "1,0". An empty index means the name is to be used whole.
void SpecMgr::SplitKey(const StrPtr &name, StrBuf &base, StrBuf &index)
{
    const char *text = name.Text();
    int length = name.Length();
    index.Clear();
    // What follows these prefixes is an attribute's name, in which a final digit is part of the
    // name and not a position.
    if (!std::strncmp(text, "attr-", 5) || !std::strncmp(text, "openattr-", 9)) {
        base.Set(name);
        return;
    }
    int start = length;
    while (start > 0 &&
           ((text[start - 1] >= '0' && text[start - 1] <= '9') || text[start - 1] == ','))
        --start;
    // A name made of nothing but digits and commas has no base to file a list under, so it stays
    // whole, as does one without an index.
    if (start == 0 || start == length) {
        base.Set(name);
        return;
    }
    base.Set(text, start);
    index.Set(text + start, length - start);
}

bool SpecMgr::InsertItem(PyObject *dict, const StrPtr &name, const StrPtr *value)
{
    // A single insertion gets a fresh allowance; nothing carries over to the next call.
    long long budget = PaddingAllowance;
    return InsertItem(dict, name, value, budget);
}

namespace {

// Pads the list with None until it holds at least n items, within the budget.
bool Pad(PyObject *list, long long n, long long &budget, const StrPtr &name)
{
    Py_ssize_t size = PyList_GET_SIZE(list);
    // Compared before anything is appended, so a refusal leaves the list as it was. A list of 2
    // with n = 5 needs 3, which must fit in the budget.
    if (n - size > budget) {
        PyErr_Format(PyExc_ValueError, "Index of tagged variable '%s' lies too far beyond its list",
                     name.Text());
        return false;
    }
    // The budget is the caller's own variable, so each None appended here leaves less for the rest
    // of the record.
    for (; size < n; ++size, --budget)
        if (PyList_Append(list, Py_None) < 0)
            return false;
    return true;
}

// The next number of an index such as "0,1"; past the limit it saturates, the padding check
// then refusing it.
long long NextNumber(const char *&p, const char *end)
{
    long long n = 0;
    // The limit is tested before multiplying, so n stays below about 1.1e13 and the sum over eight
    // levels cannot overflow. An empty part counts as 0.
    for (; p < end && *p != ','; ++p)
        if (n < (1LL << 40))
            n = n * 10 + (*p - '0');
    return n;
}

// The numbers of an index; false when it nests deeper than MaxIndexLevels.
bool IndexNumbers(const StrBuf &index, std::vector<long long> &numbers)
{
    const char *p = index.Text();
    const char *end = index.End();
    for (;;) {
        // Tested before adding, so eight numbers pass and a ninth is refused.
        if (static_cast<int>(numbers.size()) == MaxIndexLevels)
            return false;
        numbers.push_back(NextNumber(p, end));
        if (p == end)
            return true;
        ++p; // the comma
    }
}

// The None the numbers would pad into the list (null: a list still to be made), level by
// level, as the insertion below walks it; it stops where a plain value sits in the way.
long long PaddingNeeded(PyObject *list, const std::vector<long long> &numbers)
{
    // For a list of 2 items and the index "4,2" this is 2 None to reach position 4 plus 2 in the
    // new inner list, 4 in all.
    long long need = 0;
    for (long long n : numbers) {
        Py_ssize_t size = list ? PyList_GET_SIZE(list) : 0;
        if (n >= size) {
            need += n - size;
            // The list at this position does not exist yet, so deeper levels are counted from
            // empty.
            list = nullptr;
            continue;
        }
        PyObject *inner = PyList_GET_ITEM(list, n);
        if (inner != Py_None && !PyList_Check(inner))
            break;
        // A None left by earlier padding counts as an empty list, because the insertion turns it
        // into one.
        list = inner == Py_None ? nullptr : inner;
    }
    return need;
}

} // namespace

// Stores the item under the full name, replacing an earlier entry. It takes over the reference to
// item whether it succeeds or not, so callers must return straight after it.
bool SpecMgr::KeepWhole(PyObject *dict, const StrPtr &name, PyObject *item)
{
    PyObject *full = MakeKey(name);
    bool ok = full && SetEntry(dict, full, item) == 0;
    Py_XDECREF(full);
    Py_DECREF(item);
    return ok;
}

// Files one variable in the dict. A name without index goes in directly; one with an index is
// first checked for depth and padding, then walked level by level through nested lists, so
// "how1,0" ends up in dict["how"][1][0] when it is the first of its inner list. Names that cannot
// be placed are stored whole. False means that a Python exception is set.
bool SpecMgr::InsertItem(PyObject *dict, const StrPtr &name, const StrPtr *value, long long &budget)
{
    bool trace = debug && debug->getDebug() >= 3;
    StrBuf base, index;
    SplitKey(name, base, index);

    // Owned from here on: each way out must release item or pass it to KeepWhole.
    PyObject *item =
        value ? CreatePyStringAndSize(value->Text(), value->Length()) : Py_NewRef(Py_None);
    if (!item)
        return false;
    const char *shown = value ? value->Text() : "None";

    bool ok = false;
    if (!index.Length()) {
        if (trace) {
            StrBuf line;
            line << "... " << name << " -> " << shown;
            debug->debug(3, line.Text());
        }
        PyObject *key = MakeKey(name);
        // An error during this test is swallowed and reads as not present. A name that comes three
        // times, say "user", leaves the first value in "user" and the third in "users".
        int present = key ? PyMapping_HasKey(dict, key) : 0;
        if (key && present) {
            // The second value of a name goes under the plural; later ones replace it.
            Py_DECREF(key);
            StrBuf plural(name);
            plural << "s";
            key = MakeKey(plural);
        }
        ok = key && SetEntry(dict, key, item) == 0;
        Py_XDECREF(key);
        Py_DECREF(item);
        return ok;
    }

    // Too deep, or too far beyond what arrived: the variable keeps its full name, and a far
    // index is reported, rather than failing the command.
    std::vector<long long> numbers;
    // Refused for depth, the variable is stored whole without being noted in keptWhole.
    if (!IndexNumbers(index, numbers))
        return KeepWhole(dict, name, item);
    PyObject *key = MakeKey(base);
    if (!key) {
        Py_DECREF(item);
        return false;
    }
    PyObject *present = GetEntry(dict, key);
    if (!present && PyErr_Occurred()) {
        Py_DECREF(key);
        Py_DECREF(item);
        return false;
    }
    // Measured before the list is made, so that a refused variable leaves neither an empty list
    // nor stray padding in the dict. A plain value under the base name needs none, as the variable
    // will be stored whole.
    long long need = present && !PyList_Check(present) ? 0 : PaddingNeeded(present, numbers);
    Py_XDECREF(present);
    if (need > budget) {
        Py_DECREF(key);
        // The explicit length keeps the name intact even if it holds a zero byte.
        keptWhole.emplace_back(name.Text(), static_cast<size_t>(name.Length()));
        return KeepWhole(dict, name, item);
    }

    if (trace) {
        StrBuf line;
        line << "... " << base << " -> [";
        debug->debug(3, line.Text());
    }

    bool notList = false;
    // An owned reference, which the loop below replaces by one to each deeper list in turn.
    PyObject *list = ListEntry(dict, key, &notList);
    Py_DECREF(key);
    if (!list) {
        // The base name already holds a plain value: the variable keeps its full name.
        if (notList)
            return KeepWhole(dict, name, item);
        Py_DECREF(item);
        return false;
    }

    const char *p = index.Text();
    const char *end = index.End();
    for (;;) {
        // Reads the same numbers again that IndexNumbers accepted above, so depth needs no second
        // check.
        long long n = NextNumber(p, end);
        if (p == end) {
            if (trace) {
                StrBuf line;
                line << "... " << n << "] = " << shown;
                debug->debug(3, line.Text());
            }
            // The last number only sets the least length: the item is appended, not stored at n.
            // In an empty list "2" pads two None and lands at 2; in a list of 3 items "1"
            // overwrites nothing and lands at 3.
            ok = Pad(list, n, budget, name) && PyList_Append(list, item) == 0;
            break;
        }
        ++p; // the comma
        if (trace) {
            StrBuf line;
            line << "... " << n << "][";
            debug->debug(3, line.Text());
        }

        PyObject *inner = nullptr;
        if (n < PyList_GET_SIZE(list)) {
            inner = PyList_GET_ITEM(list, n);
            // Padding left this place empty for a level of lists that arrives only now.
            if (inner == Py_None) {
                if (!(inner = PyList_New(0)))
                    break;
                // The macro does not release the item it overwrites, so the list's reference to
                // None is dropped by hand.
                PyList_SET_ITEM(list, n, inner);
                Py_DECREF(Py_None);
            }
            // Borrowed up to here; the extra reference lets inner take the place of list below.
            Py_INCREF(inner);
        } else {
            // When either step fails, ok is still false and inner is null, so leaving the loop has
            // just list and item to release.
            if (!Pad(list, n, budget, name) || !(inner = PyList_New(0)))
                break;
            if (PyList_Append(list, inner) < 0) {
                Py_DECREF(inner);
                break;
            }
        }
        // The parent list can be let go, since the list above it, or the dict, still holds it, and
        // it holds inner.
        Py_DECREF(list);
        list = inner;
        if (!PyList_Check(list)) {
            // A plain value sits where a level of lists was expected.
            PyObject *full = MakeKey(name);
            // Written out here because KeepWhole would release item, which the common exit below
            // does as well.
            ok = full && SetEntry(dict, full, item) == 0;
            Py_XDECREF(full);
            break;
        }
    }
    Py_DECREF(list);
    Py_DECREF(item);
    return ok;
}

// Server text takes the encoding the program chose, unlike MakeValue, which gives str in any case.
PyObject *SpecMgr::CreatePyString(const char *text)
{
    return CreatePythonString(text, encoding.Text());
}

PyObject *SpecMgr::CreatePyStringAndSize(const char *text, Py_ssize_t length)
{
    return CreatePythonStringAndSize(text, length, encoding.Text());
}

} // namespace zvpy

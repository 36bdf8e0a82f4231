// Our stand-in for the firmware's WMI provider, served as WMI's own locator
// class: the locator, a services object for "ROOT\WMI" that also takes the
// proxy blanket, the enumerator of one query and the published instances.
// Each step follows the configured script and writes one journal line.
#include <windows.h>
#include <objbase.h>
#include <wbemcli.h>

#include <StandIn.h>
#include <wil/resource.h>

#include "Script.h"
#include "WmiSim.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace wmisim {
namespace {

// One channel serves the whole process, built on first use, and C++ makes that first construction
// happen once even when threads race. The macro expands to a braced list that fills ChannelNames
// by position, so its order has to match the struct.
fpsim::ConfiguredChannel& Configuration() {
    static fpsim::ConfiguredChannel channel(fpsim::ChannelNames WMISIM_CHANNEL_NAMES);
    return channel;
}

// Refresh calls this with the provider's lock held, while Finish and DropReference call it
// without. It must therefore never reach for that lock itself.
void AppendToJournal(const fpsim::JournalLine& line) {
    Configuration().AppendToJournal(line.Text());
}

// Text as one journal token: "null" for none; blanks, '%', control and
// non-ASCII bytes of its UTF-8 form as %XX.
std::string TextToken(const wchar_t* text) {
    // An empty string comes out as an empty token, so the journal can tell it from a null
    // argument.
    if (text == nullptr) {
        return "null";
    }
    std::string encoded;
    // The byte is taken as unsigned so that values from 0x80 up print as two hex digits; a
    // negative char would be widened and print as FFFFFF... instead. For example, "a b" becomes
    // "a%20b" and an e with acute accent, C3 A9 in UTF-8, becomes "%C3%A9".
    for (unsigned char c : fpsim::Narrow(text)) {
        if (c <= 0x20 || c == '%' || c >= 0x7F) {
            // Room for the percent sign, two hex digits and the terminator.
            char escape[4];
            snprintf(escape, sizeof(escape), "%%%02X", c);
            encoded += escape;
        } else {
            encoded += static_cast<char>(c);
        }
    }
    return encoded;
}

// WMI takes these arguments as BSTRs; a plain string has no length prefix
// that matches its text.
const char* BstrToken(BSTR text) {
    if (text == nullptr) {
        return "null";
    }
    // SysStringLen takes the length from the prefix and wcslen counts up to the first null
    // character. A genuine BSTR with a null character inside its text therefore also gives "no".
    return SysStringLen(text) == wcslen(text) ? "yes" : "no";
}

std::string GuidToken(REFGUID guid) {
    // The braced registry form of a GUID is 38 characters, 39 with its terminator, so the buffer
    // fits it.
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, ARRAYSIZE(text));
    return fpsim::Narrow(text);
}

// Used where only the presence of an argument belongs in the journal, such as a password or an
// identity; what the pointer refers to is not read.
const char* PresenceToken(const void* pointer) {
    return pointer ? "set" : "null";
}

// The calling thread's COM apartment: "mta" only when the thread itself
// entered the multithreaded apartment.
const char* ApartmentToken() {
    // The query fails when the thread has no apartment at all, hence "none". A thread that never
    // initialised COM while another one keeps the multithreaded apartment alive gets the implicit
    // qualifier, which is how the two MTA tokens are told apart.
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    if (FAILED(CoGetApartmentType(&type, &qualifier))) {
        return "none";
    }
    if (type == APTTYPE_MTA) {
        return qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA ? "implicit-mta" : "mta";
    }
    // The main single-threaded apartment has a type of its own and also ends up here as "sta".
    return type == APTTYPE_NA ? "neutral" : "sta";
}

// Holds the loaded scenario and the number of calls made to each step. Begin is the entry point
// for a step: it reloads the script if needed, counts the call and looks up its result, all under
// one exclusive lock, so that two threads cannot get the same call number.
class Provider {
public:
    // Counts the call of a step and gives its scripted result: S_OK when
    // nothing is scripted, WMISIM_E_BAD_SCRIPT while the script is bad.
    HRESULT Begin(Step step, fpsim::JournalLine& line) {
        // Exclusive even when nothing is reloaded, because the count is written on each call.
        auto lock = m_lock.lock_exclusive();
        Refresh();
        // The count comes after Refresh, so the first call that sees a changed script is call 1 of
        // the new script. Each step counts for itself: two Next calls followed by one
        // GetObjectText are numbered 1, 2 and 1. Calls made while the script is bad are counted
        // too.
        const unsigned call = ++m_calls[static_cast<size_t>(step)];
        HRESULT hr = S_OK;
        if (m_broken) {
            hr = WMISIM_E_BAD_SCRIPT;
        } else if (std::optional<HRESULT> scripted = m_scenario.ResultFor(step, call)) {
            hr = *scripted;
        }
        // From here on only the caller's line and local copies are used, so the lock need not be
        // held while the line is put together.
        lock.reset();
        line.Add("pid", GetCurrentProcessId()).Add("call", call);
        return hr;
    }

    // Gives a copy, taken while the lock is held, so a later reload cannot change a list already
    // handed out. It does not look for a changed script itself; it relies on the Begin of the same
    // call having done so.
    std::vector<std::wstring> Instances() {
        auto lock = m_lock.lock_shared();
        return m_scenario.instances;
    }

private:
    // Loads the configured script when its path, content or time changed;
    // a reload starts the call counts over.
    void Refresh() {
        fpsim::ScriptIdentity identity;
        const bool readable = Configuration().CurrentScript(identity);
        const std::wstring path = identity.path;
        // m_loaded is needed besides the comparison: with no script configured, the first identity
        // could equal the default one in m_identity. Returning here would then leave m_broken
        // false and let the steps succeed without a script.
        if (m_loaded && identity == m_identity) {
            return;
        }
        m_loaded = true;
        // Remembered before the script is judged, so a bad or unreadable script is parsed and
        // journalled once, not again at each call, until its identity changes.
        m_identity = identity;
        for (unsigned& calls : m_calls) {
            calls = 0;
        }
        fpsim::JournalLine line("WmiSimScript");
        line.Add("pid", GetCurrentProcessId());
        std::wstring message;
        // The order matters: an empty path means nothing is configured, which deserves its own
        // message, and the content may be parsed only after it could be read.
        if (path.empty()) {
            message = L"no script configured (" WMISIM_SCRIPT_ENV L" or the registry)";
        } else if (!readable) {
            message = fpsim::UnreadableScriptMessage(identity);
        } else if (ParseScript(identity.content, path, m_scenario, message)) {
            // The one place that clears the flag. After a bad script, the steps recover at the
            // first call that finds a sound one, without a restart of the process.
            m_broken = false;
            AppendToJournal(line.Add("status", "loaded").Add("path", TextToken(path.c_str())));
            return;
        }
        m_broken = true;
        // ParseScript writes straight into m_scenario, so a failed parse may leave part of a
        // script there, and an unreadable file leaves the previous one. Emptying it keeps
        // Instances from publishing either.
        m_scenario = Scenario();
        AppendToJournal(line.Add("status", "error").Add("message", TextToken(message.c_str())));
    }

    // Guards the fields below. A slim reader/writer lock cannot be taken again by the thread that
    // holds it, so code that runs under it must not call Begin or Instances.
    wil::srwlock m_lock;
    bool m_loaded = false;
    // True makes Begin answer WMISIM_E_BAD_SCRIPT ahead of anything scripted. Its initial value is
    // not relied on, as the first Refresh sets it either way.
    bool m_broken = false;
    fpsim::ScriptIdentity m_identity;
    Scenario m_scenario;
    // Indexed by the numeric value of Step, so kStepCount has to stay above the largest of them.
    unsigned m_calls[kStepCount] = {};
};

// Shared by the objects of the whole process: call numbers run on across separate locators,
// services and enumerators and do not start over with a new object.
Provider& TheProvider() {
    static Provider s_provider;
    return s_provider;
}

// One call of a step: counted and given its scripted result when it begins,
// journalled with the call's own result when it finishes.
class StepCall {
public:
    // Constructing the object is what counts the call. A method creates it before checking its
    // arguments, so a call refused for a bad argument still uses up its call number.
    StepCall(Step step, const char* name) : m_line(name), m_scripted(TheProvider().Begin(step, m_line)) {}
    StepCall(const StepCall&) = delete;
    StepCall& operator=(const StepCall&) = delete;

    fpsim::JournalLine& Line() { return m_line; }
    HRESULT Scripted() const { return m_scripted; }

    // Clears the out pointer and gives the scripted result; refusal when
    // there is no out pointer.
    template <typename T>
    HRESULT ClearOut(T** out, HRESULT refusal) const {
        // A missing out pointer wins over the scripted result, even a scripted failure. In the
        // other case the pointer is cleared before the result is known, so a failing call leaves
        // null behind and not the caller's old value.
        if (!out) {
            return refusal;
        }
        *out = nullptr;
        return m_scripted;
    }

    // Adds the result as the last field and writes the line, then gives the result back so that a
    // method can end with it. A StepCall that is dropped without Finish has been counted but
    // leaves no line, so each return path after its construction must go through here.
    HRESULT Finish(HRESULT hr) {
        AppendToJournal(m_line.AddHr(hr));
        return hr;
    }

private:
    // Must stay declared before m_scripted: members are built in declaration order, and Begin,
    // which yields m_scripted, already writes the process id and call number into this line.
    fpsim::JournalLine m_line;
    const HRESULT m_scripted;
};

// The reference count of one object; its last release is journalled.
class Counted {
public:
    explicit Counted(std::string name) : m_name(std::move(name)) {}
    // Virtual because DropReference deletes through this base class; the interface bases and the
    // members of the derived object have to be destroyed with it.
    virtual ~Counted() = default;
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    const std::string& Name() const { return m_name; }

protected:
    ULONG AddReference() { return static_cast<ULONG>(InterlockedIncrement(&m_references)); }
    ULONG DropReference() {
        // The decision rests on the value the decrement returned. Reading m_references again could
        // see another thread's change, or memory already freed.
        const LONG left = InterlockedDecrement(&m_references);
        if (left == 0) {
            fpsim::JournalLine line("WmiSimRelease");
            // Journalled before the delete, as the name is a member. The line lets a test see that
            // a client gave back its last reference, and in which order objects went.
            AppendToJournal(line.Add("pid", GetCurrentProcessId()).Add("object", m_name));
            delete this;
        }
        // Returns the local copy, because the object may no longer exist at this point.
        return static_cast<ULONG>(left);
    }

private:
    // A new object belongs to its creator, who must pass this reference on or release it.
    LONG m_references = 1;
    std::string m_name;
};

// Hands an object that starts with one reference out as riid.
template <typename T>
HRESULT HandOut(T* object, REFIID riid, void** ppv) {
    // On success the count goes from 1 to 2 in QueryInterface and back to 1 in Release, leaving
    // the caller the sole reference. If riid is not supported it goes from 1 to 0 and the object
    // is destroyed, so a refusal leaks nothing.
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

// Counted cannot supply these itself, since it does not derive from IUnknown and so cannot
// override the interfaces' pure virtual methods. Each class expands the pair; in Services a single
// pair overrides the methods of both its interfaces, which therefore share one count.
#define WMISIM_IUNKNOWN_COUNTING                                       \
    ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); } \
    ULONG STDMETHODCALLTYPE Release() override { return DropReference(); }

// One published instance, of which only the object text can be read. It owns its text, so it stays
// usable after its enumerator is released or the script is reloaded.
class Instance final : public IWbemClassObject, public Counted {
public:
    Instance(unsigned number, std::wstring text)
        : Counted("instance" + std::to_string(number)), m_text(std::move(text)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = (riid == IID_IUnknown || riid == IID_IWbemClassObject) ? static_cast<IWbemClassObject*>(this) : nullptr;
        // The reference for the caller is added only when an interface was found; the comma
        // expression then yields S_OK.
        return *ppv ? (AddRef(), S_OK) : E_NOINTERFACE;
    }
    WMISIM_IUNKNOWN_COUNTING

    HRESULT STDMETHODCALLTYPE GetObjectText(LONG lFlags, BSTR* pstrObjectText) override {
        StepCall call(Step::GetObjectText, "IWbemClassObject::GetObjectText");
        call.Line().Add("object", Name()).AddHex("flags", static_cast<ULONG>(lFlags));
        HRESULT hr = call.ClearOut(pstrObjectText, WBEM_E_INVALID_PARAMETER);
        // Tests for success and not for S_OK, so a scripted success code still delivers the text
        // and is what the caller gets back. The string is a fresh BSTR for the caller to free.
        if (SUCCEEDED(hr)) {
            *pstrObjectText = SysAllocString(m_text.c_str());
            hr = *pstrObjectText ? hr : static_cast<HRESULT>(WBEM_E_OUT_OF_MEMORY);
        }
        // The out pointer itself may be null here, when ClearOut refused the call, so it is
        // checked before it is read.
        call.Line().Add("text", PresenceToken(pstrObjectText ? *pstrObjectText : nullptr));
        return call.Finish(hr);
    }

    // Nothing else of an instance is published.
    HRESULT STDMETHODCALLTYPE GetQualifierSet(IWbemQualifierSet**) override { return WBEM_E_NOT_SUPPORTED; }
    // These stubs create no StepCall: a call to one is neither counted nor journalled, and out
    // arguments are left untouched.
    HRESULT STDMETHODCALLTYPE Get(LPCWSTR, LONG, VARIANT*, CIMTYPE*, LONG*) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE Put(LPCWSTR, LONG, VARIANT*, CIMTYPE) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE Delete(LPCWSTR) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetNames(LPCWSTR, LONG, VARIANT*, SAFEARRAY**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE BeginEnumeration(LONG) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE Next(LONG, BSTR*, VARIANT*, CIMTYPE*, LONG*) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE EndEnumeration() override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetPropertyQualifierSet(LPCWSTR, IWbemQualifierSet**) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE Clone(IWbemClassObject**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE SpawnDerivedClass(LONG, IWbemClassObject**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE SpawnInstance(LONG, IWbemClassObject**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE CompareTo(LONG, IWbemClassObject*) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetPropertyOrigin(LPCWSTR, BSTR*) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE InheritsFrom(LPCWSTR) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetMethod(LPCWSTR, LONG, IWbemClassObject**, IWbemClassObject**) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE PutMethod(LPCWSTR, LONG, IWbemClassObject*, IWbemClassObject*) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DeleteMethod(LPCWSTR) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE BeginMethodEnumeration(LONG) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE NextMethod(LONG, BSTR*, IWbemClassObject**, IWbemClassObject**) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE EndMethodEnumeration() override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetMethodQualifierSet(LPCWSTR, IWbemQualifierSet**) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE GetMethodOrigin(LPCWSTR, BSTR*) override { return WBEM_E_NOT_SUPPORTED; }

private:
    std::wstring m_text;
};

// The result of one query: the instances published when it was made, in
// script order, forward only.
class Enumerator final : public IEnumWbemClassObject, public Counted {
public:
    // Takes the list by value and moves it into place, so each query has its own snapshot and its
    // own position in it.
    explicit Enumerator(std::vector<std::wstring> instances)
        : Counted("enumerator"), m_instances(std::move(instances)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = (riid == IID_IUnknown || riid == IID_IEnumWbemClassObject) ? static_cast<IEnumWbemClassObject*>(this)
                                                                           : nullptr;
        return *ppv ? (AddRef(), S_OK) : E_NOINTERFACE;
    }
    WMISIM_IUNKNOWN_COUNTING

    HRESULT STDMETHODCALLTYPE Next(LONG lTimeout, ULONG uCount, IWbemClassObject** apObjects,
                                   ULONG* puReturned) override {
        // The timeout is only journalled; the instances are already in memory and nothing waits.
        StepCall call(Step::Next, "IEnumWbemClassObject::Next");
        call.Line().AddHex("timeout", static_cast<ULONG>(lTimeout)).Add("count", uCount);
        HRESULT hr = call.Scripted();
        std::string delivered;
        ULONG returned = 0;
        // Missing arguments override the scripted result. Neither this refusal nor a scripted
        // failure moves m_position, so the next successful call delivers the instance that would
        // have come now.
        if (!apObjects || !puReturned) {
            hr = WBEM_E_INVALID_PARAMETER;
        } else if (SUCCEEDED(hr)) {
            // Both counters advance together, so the following call goes on where this one
            // stopped. With three instances and a count of 2, the first call returns 2 with S_OK,
            // the second 1 with WBEM_S_FALSE and the third 0 with WBEM_S_FALSE.
            for (; returned < uCount && m_position < m_instances.size(); ++returned, ++m_position) {
                // The object's initial reference passes to the caller through the array, so there
                // is no extra AddRef or Release. Names count from 1: the entry at position 0 is
                // "instance1".
                Instance* instance = new Instance(static_cast<unsigned>(m_position + 1), m_instances[m_position]);
                apObjects[returned] = instance;
                delivered += (delivered.empty() ? "" : ",") + instance->Name();
            }
            // Fewer objects than asked for: the end of the result.
            if (hr == S_OK && returned < uCount) {
                // Only a plain S_OK is replaced, so a scripted success code reaches the client
                // even at the end of the list. A request for 0 objects is never short and keeps
                // S_OK.
                hr = WBEM_S_FALSE;
            }
        }
        // Written on failure too, as 0, so a client that reads the count after an error does not
        // find an old value.
        if (puReturned) {
            *puReturned = returned;
        }
        // Names are joined by commas, as in "instance1,instance2"; the dash keeps the field from
        // being empty when nothing was delivered.
        call.Line().Add("returned", returned).Add("objects", delivered.empty() ? std::string("-") : delivered);
        return call.Finish(hr);
    }

    HRESULT STDMETHODCALLTYPE Reset() override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE NextAsync(ULONG, IWbemObjectSink*) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE Clone(IEnumWbemClassObject**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE Skip(LONG, ULONG) override { return WBEM_E_NOT_SUPPORTED; }

private:
    std::vector<std::wstring> m_instances;
    // Index of the next instance to deliver. It only grows, and equals the list's size once the
    // result is used up.
    size_t m_position = 0;
};

// The namespace "ROOT\WMI". CoSetProxyBlanket on an object that is not a
// proxy hands its arguments to the object's own IClientSecurity, which is
// where a client's blanket shows up.
class Services final : public IWbemServices, public IClientSecurity, public Counted {
public:
    Services() : Counted("services") {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        // COM requires the same IUnknown pointer for an object whichever interface is asked. With
        // two interface bases there are two candidates, so the one from IWbemServices is used
        // throughout.
        if (riid == IID_IUnknown || riid == IID_IWbemServices) {
            *ppv = static_cast<IWbemServices*>(this);
        } else if (riid == IID_IClientSecurity) {
            *ppv = static_cast<IClientSecurity*>(this);
        }
        return *ppv ? (AddRef(), S_OK) : E_NOINTERFACE;
    }
    WMISIM_IUNKNOWN_COUNTING

    HRESULT STDMETHODCALLTYPE SetBlanket(IUnknown* pProxy, DWORD dwAuthnSvc, DWORD dwAuthzSvc,
                                         OLECHAR* pServerPrincName, DWORD dwAuthnLevel, DWORD dwImpLevel,
                                         void* pAuthInfo, DWORD dwCapabilities) override {
        StepCall call(Step::CoSetProxyBlanket, "IClientSecurity::SetBlanket");
        // The two interfaces sit at different addresses within the object, so a client may hold
        // either pointer; both count as this object.
        const bool ours = pProxy == static_cast<IWbemServices*>(this) || pProxy == static_cast<IClientSecurity*>(this);
        // The COLE_DEFAULT values are marker pointers and not addresses of data. The principal has
        // to be compared with its marker before TextToken would read it as a string. The arguments
        // are recorded but not judged: even a proxy noted as "other" gets the scripted result.
        call.Line()
            .Add("proxy", pProxy ? (ours ? "services" : "other") : "null")
            .Add("authn", dwAuthnSvc)
            .Add("authz", dwAuthzSvc)
            .Add("principal", pServerPrincName == COLE_DEFAULT_PRINCIPAL ? std::string("default")
                                                                         : TextToken(pServerPrincName))
            .Add("level", dwAuthnLevel)
            .Add("impersonation", dwImpLevel)
            .Add("identity", pAuthInfo == COLE_DEFAULT_AUTHINFO ? "default" : PresenceToken(pAuthInfo))
            .AddHex("capabilities", dwCapabilities);
        return call.Finish(call.Scripted());
    }
    HRESULT STDMETHODCALLTYPE QueryBlanket(IUnknown*, DWORD*, DWORD*, OLECHAR**, DWORD*, DWORD*, void**,
                                           DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CopyProxy(IUnknown*, IUnknown**) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE ExecQuery(const BSTR strQueryLanguage, const BSTR strQuery, LONG lFlags,
                                        IWbemContext* pCtx, IEnumWbemClassObject** ppEnum) override {
        StepCall call(Step::ExecQuery, "IWbemServices::ExecQuery");
        call.Line()
            .Add("language", TextToken(strQueryLanguage))
            .Add("languagebstr", BstrToken(strQueryLanguage))
            .Add("query", TextToken(strQuery))
            .Add("querybstr", BstrToken(strQuery))
            .AddHex("flags", static_cast<ULONG>(lFlags))
            .Add("context", PresenceToken(pCtx));
        // A scripted failure comes out of here and skips the checks below, so the script decides
        // even when the query is one that would be refused.
        HRESULT hr = call.ClearOut(ppEnum, WBEM_E_INVALID_PARAMETER);
        // The language is checked before the query, so a call with both wrong reports the
        // language. Case is ignored, but the rest of the text must match exactly: one extra blank
        // in the query is enough for WBEM_E_INVALID_QUERY.
        if (SUCCEEDED(hr) && (!strQueryLanguage || _wcsicmp(strQueryLanguage, WMISIM_QUERY_LANGUAGE) != 0)) {
            hr = WBEM_E_INVALID_QUERY_TYPE;
        } else if (SUCCEEDED(hr) && (!strQuery || _wcsicmp(strQuery, WMISIM_QUERY) != 0)) {
            hr = WBEM_E_INVALID_QUERY;
        }
        // Each accepted query gets a new enumerator that starts at the first instance, and its
        // initial reference goes to the caller. A scripted success code stays in hr.
        if (SUCCEEDED(hr)) {
            *ppEnum = new Enumerator(TheProvider().Instances());
        }
        call.Line().Add("object", ppEnum && *ppEnum ? "enumerator" : "null");
        return call.Finish(hr);
    }

    // Nothing else of the namespace is served.
    HRESULT STDMETHODCALLTYPE OpenNamespace(const BSTR, LONG, IWbemContext*, IWbemServices**,
                                            IWbemCallResult**) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE CancelAsyncCall(IWbemObjectSink*) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE QueryObjectSink(LONG, IWbemObjectSink**) override { return WBEM_E_NOT_SUPPORTED; }
    HRESULT STDMETHODCALLTYPE GetObject(const BSTR, LONG, IWbemContext*, IWbemClassObject**,
                                        IWbemCallResult**) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE GetObjectAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE PutClass(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE PutClassAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DeleteClass(const BSTR, LONG, IWbemContext*, IWbemCallResult**) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DeleteClassAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE CreateClassEnum(const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE CreateClassEnumAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE PutInstance(IWbemClassObject*, LONG, IWbemContext*, IWbemCallResult**) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE PutInstanceAsync(IWbemClassObject*, LONG, IWbemContext*, IWbemObjectSink*) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DeleteInstance(const BSTR, LONG, IWbemContext*, IWbemCallResult**) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DeleteInstanceAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE CreateInstanceEnum(const BSTR, LONG, IWbemContext*, IEnumWbemClassObject**) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE CreateInstanceEnumAsync(const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE ExecQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemObjectSink*) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE ExecNotificationQuery(const BSTR, const BSTR, LONG, IWbemContext*,
                                                    IEnumWbemClassObject**) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE ExecNotificationQueryAsync(const BSTR, const BSTR, LONG, IWbemContext*,
                                                         IWbemObjectSink*) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE ExecMethod(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*,
                                         IWbemClassObject**, IWbemCallResult**) override {
        return WBEM_E_NOT_SUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE ExecMethodAsync(const BSTR, const BSTR, LONG, IWbemContext*, IWbemClassObject*,
                                              IWbemObjectSink*) override {
        return WBEM_E_NOT_SUPPORTED;
    }
};

// The first object a client gets; ConnectServer is its one working step and leads on to Services.
class Locator final : public IWbemLocator, public Counted {
public:
    Locator() : Counted("locator") {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = (riid == IID_IUnknown || riid == IID_IWbemLocator) ? static_cast<IWbemLocator*>(this) : nullptr;
        return *ppv ? (AddRef(), S_OK) : E_NOINTERFACE;
    }
    WMISIM_IUNKNOWN_COUNTING

    HRESULT STDMETHODCALLTYPE ConnectServer(const BSTR strNetworkResource, const BSTR strUser,
                                            const BSTR strPassword, const BSTR strLocale, LONG lSecurityFlags,
                                            const BSTR strAuthority, IWbemContext* pCtx,
                                            IWbemServices** ppNamespace) override {
        StepCall call(Step::ConnectServer, "IWbemLocator::ConnectServer");
        // The password goes in by presence only, so its text never reaches the journal. User,
        // locale and authority are recorded in full but have no effect on the result.
        call.Line()
            .Add("namespace", TextToken(strNetworkResource))
            .Add("namespacebstr", BstrToken(strNetworkResource))
            .Add("user", TextToken(strUser))
            .Add("password", PresenceToken(strPassword))
            .Add("locale", TextToken(strLocale))
            .AddHex("flags", static_cast<ULONG>(lSecurityFlags))
            .Add("authority", TextToken(strAuthority))
            .Add("context", PresenceToken(pCtx));
        HRESULT hr = call.ClearOut(ppNamespace, WBEM_E_INVALID_PARAMETER);
        // Checked only if the script lets the call succeed. Case does not matter, so "root\wmi" is
        // accepted; a null name is refused like an unknown one.
        if (SUCCEEDED(hr) && (!strNetworkResource || _wcsicmp(strNetworkResource, WMISIM_NAMESPACE) != 0)) {
            hr = WBEM_E_INVALID_NAMESPACE;
        }
        // Each connection gets a Services object of its own, holding one reference for the caller.
        if (SUCCEEDED(hr)) {
            *ppNamespace = new Services();
        }
        call.Line().Add("object", ppNamespace && *ppNamespace ? "services" : "null");
        return call.Finish(hr);
    }
};

class LocatorFactory final : public IClassFactory, public Counted {
public:
    LocatorFactory() : Counted("factory") {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = (riid == IID_IUnknown || riid == IID_IClassFactory) ? static_cast<IClassFactory*>(this) : nullptr;
        return *ppv ? (AddRef(), S_OK) : E_NOINTERFACE;
    }
    WMISIM_IUNKNOWN_COUNTING

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
        StepCall call(Step::CoCreateInstance, "IClassFactory::CreateInstance");
        // The apartment is that of the thread CreateInstance runs on, read at the time of the
        // call.
        call.Line().Add("apartment", ApartmentToken()).Add("outer", PresenceToken(pUnkOuter)).Add("iid", GuidToken(riid));
        HRESULT hr = call.ClearOut(ppvObject, E_POINTER);
        // An outer object asks for aggregation, which Locator does not offer, as its IUnknown
        // methods serve only itself.
        if (SUCCEEDED(hr) && pUnkOuter) {
            hr = CLASS_E_NOAGGREGATION;
        }
        if (SUCCEEDED(hr)) {
            // With an unsupported riid, HandOut destroys the new locator at once, so its
            // "WmiSimRelease" line appears in the journal ahead of the line for this call.
            hr = HandOut(new Locator(), riid, ppvObject);
            // HandOut reports a plain S_OK on success, which would hide a scripted success code,
            // so that code is put back. A failure of HandOut stands.
            hr = SUCCEEDED(hr) ? call.Scripted() : hr;
        }
        call.Line().Add("object", ppvObject && *ppvObject ? "locator" : "null");
        return call.Finish(hr);
    }
    // Nothing needs counting here, since DllCanUnloadNow refuses to unload in any case.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

}  // namespace
}  // namespace wmisim

// Not a scripted step: it is neither counted nor journalled and works while the script is bad, so
// that the failure shows up in CreateInstance.
extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (rclsid != CLSID_WbemLocator) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return wmisim::HandOut(new wmisim::LocatorFactory(), riid, ppv);
}

// Objects handed out keep no count of the module; it stays loaded.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    // Staying loaded also keeps the provider's call counts and scenario when a client has released
    // its last object and starts again.
    return S_FALSE;
}

// Works on its own identity and scenario and leaves the provider alone, so checking a script
// neither loads it, resets call counts nor writes to the journal.
extern "C" HRESULT WINAPI WmiSimCheckScript(LPCWSTR ScriptPath, LPWSTR Message, SIZE_T MessageCapacity) {
    std::wstring message;
    fpsim::ScriptIdentity identity;
    wmisim::Scenario scenario;
    HRESULT hr = S_OK;
    // The null test comes first so that ReadScript is not called without a path; the same test
    // below then picks the message.
    if (!ScriptPath || !fpsim::ReadScript(ScriptPath, identity)) {
        message = ScriptPath ? fpsim::UnreadableScriptMessage(identity) : L"no script path";
        hr = WMISIM_E_BAD_SCRIPT;
    } else if (!wmisim::ParseScript(identity.content, ScriptPath, scenario, message)) {
        hr = WMISIM_E_BAD_SCRIPT;
    }
    if (Message && MessageCapacity > 0) {
        // With _TRUNCATE a long message is cut to fit and not treated as an invalid argument: a
        // capacity of 5 turns "no script path" into "no s" plus the terminator. A null buffer or
        // zero capacity skips the text, and the result still tells whether the script is sound.
        wcsncpy_s(Message, MessageCapacity, message.c_str(), _TRUNCATE);
    }
    return hr;
}

// Deletion of enrolled templates, every finger: all identities, or one
// account's. A deletion runs inside m_cs and the plain bracket; the unit is
// not locked.
#include "CSLock.h"
#include "SensorSession.h"

namespace {

// The identity's SID field holds SECURITY_MAX_SID_SIZE bytes, as does the
// client's block: a SID of the current revision with at most
// SID_MAX_SUB_AUTHORITIES fits both. Reads only the two header bytes, so
// never past the block, and runs before CopySid or GetLengthSid trust the
// sub-authority count.
bool HoldsFittingSid(const BYTE* block) {
    constexpr size_t kRevisionOffset = 0;
    constexpr size_t kSubAuthorityCountOffset = 1;
    return block[kRevisionOffset] == SID_REVISION && block[kSubAuthorityCountOffset] <= SID_MAX_SUB_AUTHORITIES;
}

}  // namespace

HRESULT CSensorSession::DeleteAllTemplates() {
    if (!m_fEnumerated) {
        return E_ACCESSDENIED;
    }
    const CCSLock sessionLock(m_cs.get());
    CUnitSessionScope unitSession(*this, false);
    WINBIO_IDENTITY identity = {};
    identity.Type = WINBIO_ID_TYPE_WILDCARD;
    identity.Value.Wildcard = WINBIO_IDENTITY_WILDCARD;
    return WinBioDeleteTemplate(m_hSession, m_unitId, &identity, WINBIO_SUBTYPE_ANY);
}

HRESULT CSensorSession::DeleteTemplatesForSid(const BYTE* sid) {
    if (!m_fEnumerated) {
        return E_ACCESSDENIED;
    }
    // Refused before any biometric call.
    if (sid == nullptr || !HoldsFittingSid(sid)) {
        return E_INVALIDARG;
    }
    const CCSLock sessionLock(m_cs.get());
    CUnitSessionScope unitSession(*this, false);
    PSID accountSid = const_cast<BYTE*>(sid);
    // Cleared first: the bytes after the SID's own length stay zero, whatever
    // the client's block carries there.
    WINBIO_IDENTITY identity = {};
    identity.Type = WINBIO_ID_TYPE_SID;
    if (!CopySid(sizeof(identity.Value.AccountSid.Data), identity.Value.AccountSid.Data, accountSid)) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    identity.Value.AccountSid.Size = GetLengthSid(accountSid);
    return WinBioDeleteTemplate(m_hSession, m_unitId, &identity, WINBIO_SUBTYPE_ANY);
}

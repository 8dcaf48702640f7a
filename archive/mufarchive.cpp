// CMufArchive, CMufArchiveFile, CMufString, CMufVariant and CCodeHandler.
#include "archive/mufarchive.h"

#include "base/trace.h"
#include "base/zel_mem.h"
#include "platform/os.h"

#include <algorithm>
#include <cstdlib>
#include <new>

// ---- CMufArchive ----

CMufArchive::CMufArchive(uint8_t* pBuffer, uint32_t nCapacity, uint32_t nGrowBy)
    : m_pBuffer(pBuffer), m_nCapacity(nCapacity), m_nLength(0), m_nPos(0), m_nGrowBy(nGrowBy),
      m_bMemory(1), m_bAttached(0) {
    // Only a buffer allocated here is owned; one passed in stays the caller's. If the allocation
    // fails the capacity becomes 0, so the first write tries to grow instead of using a null
    // buffer.
    if (nCapacity != 0 && pBuffer == nullptr) {
        m_pBuffer = static_cast<uint8_t*>(std::calloc(nCapacity, 1));
        m_nCapacity = m_pBuffer ? nCapacity : 0;
        m_bOwnBuffer = m_pBuffer != nullptr;
    }
}

CMufArchive::~CMufArchive() {
    if (!m_bAttached) ReleaseOwnBuffer();
}

// Leaves m_pBuffer pointing at the freed block, so a caller that goes on using the archive must
// set the pointer next, as Free, Grow, AttachForReading and Assign do.
void CMufArchive::ReleaseOwnBuffer() {
    if (m_bOwnBuffer) std::free(m_pBuffer);
    m_bOwnBuffer = false;
}

void CMufArchive::Free() {
    ReleaseOwnBuffer();
    m_pBuffer = nullptr;
    m_nCapacity = 0;
    m_nLength = 0;
    m_nPos = 0;
}

// The data is not copied, so pData has to outlive the reading. Capacity and length both become
// nLength, or 0 for a null pointer, and reading starts at the first byte.
void CMufArchive::AttachForReading(const uint8_t* pData, uint32_t nLength) {
    ReleaseOwnBuffer();
    // Read in place: the fields are not const because a writer over a
    // caller's buffer uses the same ones.
    m_pBuffer = const_cast<uint8_t*>(pData);
    m_nCapacity = pData ? nLength : 0;
    m_nLength = m_nCapacity;
    m_nPos = 0;
    m_bAttached = 1;
}

// Can only shorten. The position is pulled back with the length so that it does not end up behind
// the last byte.
void CMufArchive::Truncate(uint32_t nLength) {
    m_nLength = std::min(m_nLength, nLength);
    m_nPos = std::min(m_nPos, m_nLength);
}

void CMufArchive::SeekTo(uint32_t nPos) { m_nPos = std::min(nPos, m_nLength); }

// Gives direct access to the unread bytes without copying them and without moving the position; a
// caller that consumes them has to skip them itself. The pointer is good only until the buffer is
// replaced, for example by a write that grows it.
const uint8_t* CMufArchive::ReadableFrom(uint32_t* pnCount) const {
    *pnCount = 0;
    if (!m_bMemory || m_pBuffer == nullptr) return nullptr;
    const uint32_t length = ReadableLength();
    if (m_nPos >= length) return nullptr;
    *pnCount = length - m_nPos;
    return m_pBuffer + m_nPos;
}

uint8_t CMufArchive::IsMemory() { return m_bMemory; }

uint32_t CMufArchive::GetLength() { return m_nLength; }

uint32_t CMufArchive::Read(void* pDst, uint32_t nCount) {
    if (pDst == nullptr || nCount == 0 || m_pBuffer == nullptr) return 0;
    const uint32_t length = ReadableLength();
    if (m_nPos >= length) return 0;
    // A short read is not an error: with 10 bytes left and 16 asked for, 10 are copied, the
    // position moves by 10 and 10 is returned.
    const uint32_t n = std::min<uint32_t>(nCount, length - m_nPos);
    std::memcpy(pDst, m_pBuffer + m_nPos, n);
    m_nPos += n;
    return n;
}

// Moves the content to a new block of exactly nNewCapacity bytes and keeps the first nKeep. On
// failure nothing has changed yet, so the old buffer remains usable. Bytes after the kept ones are
// uninitialised, and callers must fill them before they count as length.
bool CMufArchive::Grow(uint64_t nNewCapacity, uint32_t nKeep) {
    if (nNewCapacity > UINT32_MAX) return false;
    auto* fresh = static_cast<uint8_t*>(std::malloc(nNewCapacity ? static_cast<size_t>(nNewCapacity) : 1));
    if (fresh == nullptr) return false;
    // The old buffer may be absent or smaller than the requested count; the copy must not read
    // past it.
    nKeep = std::min(nKeep, m_pBuffer ? m_nCapacity : 0u);
    if (nKeep) std::memcpy(fresh, m_pBuffer, nKeep);
    ReleaseOwnBuffer();  // a caller's buffer stays where it is
    m_pBuffer = fresh;
    m_nCapacity = static_cast<uint32_t>(nNewCapacity);
    m_bOwnBuffer = true;
    return true;
}

void CMufArchive::Write(const void* pSrc, uint32_t nCount) {
    if (pSrc == nullptr || nCount == 0) return;
    // Summed in 64 bits, since position plus count could wrap in 32 and pass the capacity test.
    // Grow then refuses sizes above UINT32_MAX.
    const uint64_t end = uint64_t{m_nPos} + nCount;
    if (end <= m_nCapacity) {
        if (m_pBuffer == nullptr) return;
        std::memcpy(m_pBuffer + m_nPos, pSrc, nCount);
        m_nPos += nCount;
        // Overwriting in the middle keeps the tail: with length 50 and position 10, writing 5
        // bytes moves the position to 15 and leaves the length at 50.
        m_nLength = std::max(m_nLength, m_nPos);
        return;
    }
    // A write that outgrows the buffer keeps only the bytes before it.
    const uint64_t newSize = end + m_nGrowBy;
    // Dropping the old tail loses nothing, because the write ends beyond the old capacity and
    // covers it. With capacity 64, position 40 and 30 new bytes, 40 are kept and both position and
    // length become 70.
    if (!Grow(newSize, m_nPos)) {
        ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_PROXY, "CMufArchive::Write", "CMufArchive::Write alloc failed.. size: ",
                 static_cast<unsigned int>(newSize));
        return;
    }
    std::memcpy(m_pBuffer + m_nPos, pSrc, nCount);
    m_nPos += nCount;
    m_nLength = m_nPos;
}

// Takes the bytes from the source's current position through its Read, so the source advances too.
// The target always moves on by the full nCount once there is room, which keeps a length written
// beforehand in step with the bytes that follow it.
void CMufArchive::Write(CMufArchive* pSrc, uint32_t nCount) {
    if (pSrc == nullptr || pSrc == this) return;
    const uint64_t end = uint64_t{m_nPos} + nCount;
    if (end > m_nCapacity) {
        const uint64_t newSize = end + m_nGrowBy;
        if (!Grow(newSize, m_nPos)) {
            ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_PROXY, "CMufArchive::Write", "CMufArchive::Write, new exception,newLen =",
                     static_cast<unsigned int>(newSize));
            return;
        }
        m_nLength = m_nPos;
    } else if (m_pBuffer == nullptr) {
        return;
    }
    const uint32_t got = pSrc->Read(m_pBuffer + m_nPos, nCount);
    // Bytes the source did not deliver must not show what the buffer held before.
    if (got < nCount) std::memset(m_pBuffer + m_nPos + got, 0, nCount - got);
    m_nPos += nCount;
    m_nLength = std::max(m_nLength, m_nPos);
}

// The position stays between 0 and the length: seeking beyond either end stops there. A negative
// offset from the beginning or a positive one from the end is ignored rather than clamped.
void CMufArchive::Seek(int32_t nOffset, int32_t nOrigin) {
    switch (nOrigin) {
    case kMufSeekBegin:
        if (nOffset >= 0) m_nPos = std::min(static_cast<uint32_t>(nOffset), m_nLength);
        break;
    case kMufSeekCurrent:
        if (nOffset > 0) {
            m_nPos = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{m_nPos} + static_cast<uint32_t>(nOffset),
                                                              m_nLength));
        } else {
            // Negated in 64 bits because INT32_MIN has no positive counterpart in 32 bits.
            const uint32_t back = static_cast<uint32_t>(-int64_t{nOffset});
            m_nPos = back > m_nPos ? 0 : m_nPos - back;
        }
        break;
    case kMufSeekEnd:
        if (nOffset <= 0) {
            const uint32_t back = static_cast<uint32_t>(-int64_t{nOffset});
            m_nPos = back > m_nLength ? 0 : m_nLength - back;
        }
        break;
    default:
        break;
    }
}

void CMufArchive::Skip(int32_t nOffset) { Seek(nOffset, kMufSeekCurrent); }

void CMufArchive::Close() {}

// Keeps the buffer and its capacity for reuse, whereas Free gives them up.
void CMufArchive::Reset() {
    m_nLength = 0;
    m_nPos = 0;
}

uint32_t CMufArchive::GetCurrentPos() { return m_nPos; }

void CMufArchive::Flush() {}

// Adds at the end of the data wherever the position is, and leaves the position alone, so one
// archive can be filled at the back while it is read at the front. All bytes are added or none:
// the result is nCount or 0.
uint32_t CMufArchive::Append(const void* pSrc, uint32_t nCount) {
    if (pSrc == nullptr || nCount == 0) return 0;
    const uint64_t end = uint64_t{m_nLength} + nCount;
    if (end <= m_nCapacity) {
        if (m_pBuffer == nullptr) return 0;
    } else if (!Grow(end + m_nGrowBy, m_nLength)) {
        return 0;
    }
    std::memcpy(m_pBuffer + m_nLength, pSrc, nCount);
    m_nLength += nCount;
    return nCount;
}

// Drops what has been read and moves the rest to the front. With length 10 and position 4, 6 bytes
// move, the length becomes 6 and the position 0. memmove is needed since the two ranges can
// overlap.
uint32_t CMufArchive::Compact() {
    if (m_pBuffer == nullptr) return m_nLength;
    if (m_nPos >= m_nLength) {
        m_nPos = 0;
        m_nLength = 0;
        return 0;
    }
    const uint32_t length = ReadableLength();
    if (m_nPos > 0 && m_nPos < length) std::memmove(m_pBuffer, m_pBuffer + m_nPos, length - m_nPos);
    m_nLength -= m_nPos;
    m_nPos = 0;
    return m_nLength;
}

void CMufArchive::SaveToFile(const char* lpszPath) {
    CMufArchiveFile file;
    if (file.Open(lpszPath, "wb+") == nullptr) return;
    // Moves this archive's own position, which is not restored afterwards.
    Seek(0, kMufSeekBegin);
    const uint32_t n = GetLength();
    file.Write(this, n);
    file.Close();
}

// Reads a 16-bit length and then that many characters. The result counts the prefix too, so a
// 5-character text gives 7. pDst needs room for nMaxLen + 1 bytes, because a text of exactly
// nMaxLen characters is still followed by a terminator.
uint32_t CMufArchive::ReadString(char* pDst, uint16_t nMaxLen) {
    uint16_t len = 0;
    Read(len);
    if (len > nMaxLen || pDst == nullptr) return 2;
    if (len == 0) {
        pDst[0] = '\0';
        return 2;
    }
    const uint32_t got = Read(pDst, len);
    // Terminate after what really arrived, so no stale byte becomes part of the text.
    pDst[got] = '\0';
    return 2 + got;
}

// Counterpart of ReadString: the length goes first and no terminator is written. A null text is
// stored as length 0, so the reader still finds its prefix.
void CMufArchive::WriteString(const char* lpszText) {
    if (lpszText == nullptr) {
        Write(uint16_t{0});
        return;
    }
    const auto len = static_cast<uint16_t>(std::strlen(lpszText));
    Write(len);
    if (len > 0) Write(static_cast<const void*>(lpszText), len);
}

// Writes the bare characters with neither length nor terminator, so ReadString cannot read them
// back.
uint32_t CMufArchive::Write(const char* lpszText) {
    if (lpszText == nullptr) return 0;
    const auto len = static_cast<uint32_t>(std::strlen(lpszText));
    Write(static_cast<const void*>(lpszText), len);
    return len;
}

// ---- CMufArchiveFile ----

namespace {

// Block size of a copy from an archive without a memory buffer.
constexpr uint32_t kFileCopyBlock = 65536;
// The directory for temporary files, in UTF-8, is kept to this many bytes.
constexpr size_t kTempPathBytes = 520;

uint32_t ClampFilePos(long pos) {
    // ftell reports failure as -1, which becomes 0 here; positions too large for 32 bits stop at
    // UINT32_MAX.
    if (pos < 0) return 0;
    return static_cast<uint64_t>(pos) > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(pos);
}

} // namespace

// The base gets no buffer at all, and clearing m_bMemory makes ReadableFrom return null, so the
// content is reached through Read.
CMufArchiveFile::CMufArchiveFile() : CMufArchive(nullptr, 0, kMufGrowBy), m_pFile(nullptr) {
    m_bMemory = 0;
    std::memset(m_lpszFile, 0, sizeof(m_lpszFile));
}

// Closes the file but does not remove it: a temporary file stays on disk unless Delete is called.
CMufArchiveFile::~CMufArchiveFile() { CMufArchiveFile::Close(); }

void CMufArchiveFile::SwitchTo(LastIo next) {
    // C requires a positioning call between reading and writing on the same update stream. Seeking
    // by 0 meets that without moving; after an open or a real seek, marked kNone, it is not
    // needed.
    if (m_nLastIo != LastIo::kNone && m_nLastIo != next) std::fseek(m_pFile, 0, SEEK_CUR);
    m_nLastIo = next;
}

// Measures by seeking to the end and back, so the position survives. Those seeks also satisfy the
// rule behind SwitchTo, hence the reset to kNone.
uint32_t CMufArchiveFile::GetLength() {
    if (m_pFile == nullptr) return 0;
    const long pos = std::ftell(m_pFile);
    if (pos < 0 || std::fseek(m_pFile, 0, SEEK_END) != 0) return 0;
    const long size = std::ftell(m_pFile);
    std::fseek(m_pFile, pos, SEEK_SET);
    m_nLastIo = LastIo::kNone;
    return ClampFilePos(size);
}

uint32_t CMufArchiveFile::Read(void* pDst, uint32_t nCount) {
    if (m_pFile == nullptr || pDst == nullptr || nCount == 0) return 0;
    SwitchTo(LastIo::kRead);
    return static_cast<uint32_t>(std::fread(pDst, 1, nCount, m_pFile));
}

void CMufArchiveFile::Write(const void* pSrc, uint32_t nCount) {
    if (m_pFile == nullptr || pSrc == nullptr || nCount == 0) return;
    SwitchTo(LastIo::kWrite);
    std::fwrite(pSrc, 1, nCount, m_pFile);
}

// A source with a buffer is copied from its first byte, whatever its position, and that position
// does not move. A source without one is read from where it stands.
void CMufArchiveFile::Write(CMufArchive* pSrc, uint32_t nCount) {
    if (nCount == 0 || pSrc == nullptr || pSrc == this) return;
    if (pSrc->m_pBuffer != nullptr) {
        // From the start of the buffer, and never past the bytes it really holds.
        const uint32_t valid = std::min(pSrc->m_nLength, pSrc->m_nCapacity);
        Write(static_cast<const void*>(pSrc->m_pBuffer), std::min(nCount, valid));
        return;
    }
    auto* block = static_cast<uint8_t*>(std::malloc(kFileCopyBlock));
    if (block == nullptr) return;
    // Copies block by block: 150000 bytes go as 65536, 65536 and 18928. A source that runs dry
    // ends the loop early, and no padding is added.
    for (uint32_t remaining = nCount; remaining > 0;) {
        const uint32_t want = std::min(remaining, kFileCopyBlock);
        const uint32_t got = std::min(pSrc->Read(block, want), want);
        if (got == 0) break;
        Write(static_cast<const void*>(block), got);
        remaining -= got;
    }
    std::free(block);
}

// Unlike the memory version this does not clamp: fseek may place the position beyond the end of
// the file.
void CMufArchiveFile::Seek(int32_t nOffset, int32_t nOrigin) {
    if (m_pFile == nullptr) return;
    int whence;
    switch (nOrigin) {
    case kMufSeekBegin: whence = SEEK_SET; break;
    case kMufSeekCurrent: whence = SEEK_CUR; break;
    case kMufSeekEnd: whence = SEEK_END; break;
    default: return;
    }
    std::fseek(m_pFile, nOffset, whence);
    m_nLastIo = LastIo::kNone;
}

void CMufArchiveFile::Close() {
    if (m_pFile != nullptr) std::fclose(m_pFile);
    m_pFile = nullptr;
    m_nLastIo = LastIo::kNone;
}

// Only rewinds; the file keeps its content, whereas the memory version also sets the length to 0.
void CMufArchiveFile::Reset() { Seek(0, kMufSeekBegin); }

uint32_t CMufArchiveFile::GetCurrentPos() { return m_pFile ? ClampFilePos(std::ftell(m_pFile)) : 0; }

std::FILE* CMufArchiveFile::Open(const char* lpszPath, const char* lpszMode) {
    Close();
    if (lpszPath == nullptr || lpszPath[0] == '\0') return m_pFile;
    const size_t len = strnlen(lpszPath, kMaxFileName);
    // The name and its terminator must fit in kMaxFileName bytes, so the longest accepted path is
    // one byte shorter.
    if (len >= kMaxFileName) {
        // A cut-off name would make Delete remove some other file.
        std::memset(m_lpszFile, 0, sizeof(m_lpszFile));
        return nullptr;
    }
    // Stored before the file is opened, so the name is kept for Delete even when opening fails.
    std::memcpy(m_lpszFile, lpszPath, len + 1);
    if (lpszMode == nullptr) return nullptr;
    // Both handlers own the converted strings that ToWide returns, so they have to live until
    // OpenFile has finished.
    CCodeHandler path(lpszPath, static_cast<int32_t>(len), CCodeHandler::kUtf8);
    CCodeHandler mode(lpszMode, static_cast<int32_t>(std::strlen(lpszMode)), CCodeHandler::kUtf8);
    m_pFile = zel::os::OpenFile(path.ToWide(), mode.ToWide());
    return m_pFile;
}

void CMufArchiveFile::CreateTempFile() {
    Close();
    char16_t szTempDir[zel::os::kMaxPathUnits] = {};
    if (zel::os::GetTempDirectory(szTempDir, zel::os::kMaxPathUnits) <= 0) return;
    char16_t szTempName[zel::os::kMaxPathUnits] = {};
    std::FILE* file = zel::os::CreateUniqueTempFile(szTempDir, u"zelconf_tmp_", szTempName, zel::os::kMaxPathUnits);
    if (file == nullptr) return;
    char szTempFile[kTempPathBytes] = {};
    CCodeHandler name(szTempName, static_cast<int32_t>(zel::u16len(szTempName)));
    const char* utf8 = name.ToUtf8();
    const size_t len = strnlen(utf8, kTempPathBytes);
    // Length 0 also covers a failed conversion, for which ToUtf8 returns an empty string.
    if (len == 0 || len >= kMaxFileName) {
        // A name that cannot be kept could never be deleted again: leave nothing behind.
        std::fclose(file);
        zel::os::RemoveFile(szTempName);
        return;
    }
    std::memcpy(szTempFile, utf8, len);
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_PROXY, "CMufArchiveFile::CreateTempFile", "CMufArchiveFile::CreateTempFile,szTempFile =",
             static_cast<const char*>(szTempFile));
    // The file stays open from its creation on: it is never looked up by name again.
    std::memset(m_lpszFile, 0, sizeof(m_lpszFile));
    // Only len bytes are copied; the zero fill before it supplies the terminator.
    std::memcpy(m_lpszFile, szTempFile, len);
    m_pFile = file;
}

bool CMufArchiveFile::IsOpen() { return m_pFile != nullptr; }

void CMufArchiveFile::Delete() {
    // Closed first, since Windows normally refuses to remove a file that is still open.
    Close();
    ZC_TRACE(ZC_LEVEL_INFO, ZC_TAG_PROXY, "CMufArchiveFile::Delete", "CMufArchiveFile::DeleteTempFile,m_lpszFile =",
             static_cast<const char*>(m_lpszFile));
    if (m_lpszFile[0] == '\0') return;
    CCodeHandler name(m_lpszFile, static_cast<int32_t>(strnlen(m_lpszFile, kMaxFileName)), CCodeHandler::kUtf8);
    zel::os::RemoveFile(name.ToWide());
}

// Moves rather than copies: the file, name and buffer pass to this object. What this object held
// is let go first; its earlier file is closed but not deleted.
void CMufArchiveFile::Assign(CMufArchiveFile* pOther) {
    if (pOther == nullptr || pOther == this) return;
    Close();
    ReleaseOwnBuffer();
    m_pBuffer = pOther->m_pBuffer;
    m_nCapacity = pOther->m_nCapacity;
    m_nLength = pOther->m_nLength;
    m_nPos = pOther->m_nPos;
    m_nGrowBy = pOther->m_nGrowBy;
    m_bMemory = pOther->m_bMemory;
    m_bAttached = pOther->m_bAttached;
    m_bOwnBuffer = pOther->m_bOwnBuffer;
    m_pFile = pOther->m_pFile;
    m_nLastIo = pOther->m_nLastIo;
    std::memcpy(m_lpszFile, pOther->m_lpszFile, sizeof(m_lpszFile));
    m_lpszFile[kMaxFileName - 1] = '\0';
    // The file, its name and the buffer now have one holder: the other keeps
    // nothing it could close, delete or release a second time.
    pOther->m_pFile = nullptr;
    pOther->m_nLastIo = LastIo::kNone;
    std::memset(pOther->m_lpszFile, 0, sizeof(pOther->m_lpszFile));
    pOther->m_pBuffer = nullptr;
    pOther->m_nCapacity = 0;
    pOther->m_nLength = 0;
    pOther->m_nPos = 0;
    pOther->m_bOwnBuffer = false;
}

// ---- CMufString ----

CMufString::CMufString() : m_nEncoding(0), m_nFlags(0), m_nExtra(0), m_wLength(0), m_pText(nullptr) {}

CMufString::~CMufString() { Clear(); }

// Encoding 0 owns a char array and 1 a char16_t array, and each must be deleted as the type it was
// allocated with. Any other encoding borrows its text, so the pointer is neither freed nor
// cleared.
void CMufString::Clear() {
    if ((m_nEncoding == 0 || m_nEncoding == 1) && m_pText) {
        if (m_nEncoding == 0) delete[] static_cast<char*>(m_pText);
        else delete[] static_cast<char16_t*>(m_pText);
        m_pText = nullptr;
    }
    m_wLength = 0;
}

CMufString& CMufString::operator=(const char* lpszText) {
    // Assigning a string its own text has to stop here, as Clear would free the characters before
    // they are copied.
    if (lpszText == m_pText) return *this;
    Clear();
    if (lpszText) {
        const size_t len = std::strlen(lpszText);
        char* copy = new (std::nothrow) char[len + 1];
        if (!copy) return *this;
        std::memcpy(copy, lpszText, len + 1);
        // Set only after Clear, which needs the old encoding to pick the right delete.
        m_nEncoding = 0;
        m_pText = copy;
        m_wLength = static_cast<uint16_t>(len);
    }
    return *this;
}

void CMufString::StoreBody(CMufArchive* pAr) {
    pAr->Write(m_nFlags);
    if (m_nFlags & 1) pAr->Write(m_nExtra);
    if (m_nEncoding == 1) {
        const auto* text = static_cast<const char16_t*>(m_pText);
        size_t units = 0;
        if (text) while (text[units]) ++units;
        // The count travels in 16 bits, so a longer text is cut to 65535 units. It is counted from
        // the text itself, not taken from m_wLength.
        units = std::min<size_t>(units, UINT16_MAX);
        pAr->Write(static_cast<uint16_t>(units));
        if (units) pAr->Write(static_cast<const void*>(text), static_cast<uint32_t>(units * 2));
    } else {
        const auto* text = static_cast<const char*>(m_pText);
        size_t bytes = text ? std::strlen(text) : 0;
        bytes = std::min<size_t>(bytes, UINT16_MAX);
        pAr->Write(static_cast<uint16_t>(bytes));
        if (bytes) pAr->Write(static_cast<const void*>(text), static_cast<uint32_t>(bytes));
    }
}

// Bytes an archive still holds after its position.
static uint32_t Remaining(CMufArchive* pAr) {
    const uint32_t length = pAr->GetLength();
    const uint32_t pos = pAr->GetCurrentPos();
    // A file position can lie beyond the end; that gives 0 here instead of a wrapped, huge count.
    return length > pos ? length - pos : 0;
}

// Overwrites m_pText without freeing it, so the string must be empty on entry: Load clears it
// first and CMufVariant passes a new one. m_nEncoding must be set already, since it selects the
// branch.
void CMufString::LoadBody(CMufArchive* pAr) {
    pAr->Read(m_nFlags);
    if (m_nFlags & 1) pAr->Read(m_nExtra);
    uint16_t len = 0;
    pAr->Read(len);
    // The stored length is untrusted: a text is never longer than what the
    // archive still holds, and m_wLength always counts the characters kept.
    if (m_nEncoding == 0) {
        const uint32_t n = std::min<uint32_t>(len, Remaining(pAr));
        char* text = new (std::nothrow) char[size_t{n} + 1];
        if (!text) {
            // The characters are passed over even though they cannot be kept, so that the next
            // field is read from its right place.
            pAr->Skip(static_cast<int32_t>(n));
            m_wLength = 0;
            return;
        }
        const uint32_t got = pAr->Read(text, n);
        text[got] = '\0';
        m_pText = text;
        m_wLength = static_cast<uint16_t>(got);
    } else if (m_nEncoding == 1) {
        // Counted in two-byte units: if 10 are announced but 15 bytes remain, 7 units are read and
        // the odd byte is skipped below.
        const uint32_t units = std::min<uint32_t>(len, Remaining(pAr) / 2);
        char16_t* text = new (std::nothrow) char16_t[size_t{units} + 1];
        if (!text) {
            pAr->Skip(static_cast<int32_t>(units * 2));
            m_wLength = 0;
            return;
        }
        const uint32_t got = units ? pAr->Read(text, units * 2) / 2 : 0;
        if (got < len) pAr->Skip(1);  // a half unit at the very end is consumed, not kept
        text[got] = 0;
        m_pText = text;
        m_wLength = static_cast<uint16_t>(got);
    } else {
        m_wLength = len;  // a borrowed text: no characters travel
    }
}

// The flags, and the extra value when bit 0 is set, are written here and again by StoreBody. Load
// reads them twice in the same order, so neither copy can be dropped on one side alone.
int32_t CMufString::Store(CMufArchive* pAr) {
    if (!pAr) return 0;
    pAr->Write(m_nEncoding);
    pAr->Write(m_nFlags);
    if (m_nFlags & 1) pAr->Write(m_nExtra);
    StoreBody(pAr);
    return 0;
}

int32_t CMufString::Load(CMufArchive* pAr) {
    // Has to come before the new encoding is read, because the old one decides how the old text is
    // freed.
    Clear();
    if (!pAr) return 0;
    pAr->Read(m_nEncoding);
    pAr->Read(m_nFlags);
    if (m_nFlags & 1) pAr->Read(m_nExtra);
    LoadBody(pAr);
    return 0;
}

// ---- CMufVariant ----

namespace {

// Payload width of the number kinds; 0 for kinds without a number.
uint32_t NumberWidth(uint8_t kind) {
    // Store and Load both take the payload size from this table, so changing a width changes the
    // stored format. The bytes are copied as they lie in memory, in the byte order of the machine.
    switch (kind) {
    case 1: case 6: case 7: case 8: case 9: case 10: return 4;
    case 2: case 3: return 1;
    case 4: case 5: return 2;
    case 11: return 8;
    default: return 0;
    }
}

} // namespace

CMufVariant::CMufVariant() = default;

CMufVariant::~CMufVariant() { Clear(); }

// m_nKind tells what m_pObject points to, so this has to run before the kind changes. The kind
// itself stays; the nulled pointer makes a second call harmless.
void CMufVariant::Clear() {
    if (m_nKind == kMufKindNarrowString || m_nKind == kMufKindWideString) {
        delete static_cast<CMufString*>(m_value.m_pObject);
        m_value.m_pObject = nullptr;
    } else if (m_nKind == kMufKindBlock) {
        delete static_cast<CMufArchive*>(m_value.m_pObject);
        m_value.m_pObject = nullptr;
    }
}

int32_t CMufVariant::Store(CMufArchive* pAr) {
    if (!pAr) return 0;
    pAr->Write(m_nKind);
    if (const uint32_t width = NumberWidth(m_nKind)) {
        pAr->Write(static_cast<const void*>(m_value.m_bytes), width);
    } else if (m_nKind == kMufKindNarrowString || m_nKind == kMufKindWideString) {
        auto* s = static_cast<CMufString*>(m_value.m_pObject);
        if (s) {
            s->StoreBody(pAr);
        } else {
            // The reader always expects a body: write that of an empty string.
            pAr->Write(uint8_t{0});
            pAr->Write(uint16_t{0});
        }
    } else if (m_nKind == kMufKindBlock) {
        auto* block = static_cast<CMufArchive*>(m_value.m_pObject);
        const uint32_t n = block ? block->GetLength() : 0;
        // A missing block is stored as length 0 with nothing after it, which Load turns into an
        // empty block.
        pAr->Write(n);
        if (block) {
            // The length field counts the whole block, so the bytes start at its beginning.
            block->Seek(0, kMufSeekBegin);
            pAr->Write(block, n);
        }
    }
    return 0;
}

int32_t CMufVariant::Load(CMufArchive* pAr) {
    Clear();
    if (!pAr) return 0;
    pAr->Read(m_nKind);
    if (const uint32_t width = NumberWidth(m_nKind)) {
        pAr->Read(m_value.m_bytes, width);
    } else if (m_nKind == kMufKindNarrowString || m_nKind == kMufKindWideString) {
        auto* s = new (std::nothrow) CMufString;
        // Stored before the null check, so that a later Clear finds either a real object or null.
        m_value.m_pObject = s;
        if (!s) return 0;
        // The encoding is not part of a stored variant; it follows from the kind and must be set
        // before LoadBody uses it.
        s->m_nEncoding = m_nKind == kMufKindNarrowString ? 0 : 1;
        s->LoadBody(pAr);
    } else if (m_nKind == kMufKindBlock) {
        uint32_t n = 0;
        pAr->Read(n);
        // The stored count is untrusted: no block is larger than what the source still holds.
        n = std::min(n, Remaining(pAr));
        auto* block = new (std::nothrow) CMufArchive(nullptr, n, kMufGrowBy);
        // An empty block rightly has no buffer; only a missing buffer with n above 0 means that
        // the constructor's allocation failed.
        if (!block || (n && !block->m_pBuffer)) {
            delete block;
            m_value.m_pObject = nullptr;
            pAr->Skip(static_cast<int32_t>(std::min<uint32_t>(n, INT32_MAX)));
            return 0;
        }
        m_value.m_pObject = block;
        // Fits the capacity just allocated, so it does not grow. It leaves the block positioned at
        // its end, so whoever reads it has to seek to the beginning first.
        block->Write(pAr, n);
    }
    return 0;
}

// ---- CCodeHandler ----

CCodeHandler::CCodeHandler(const char* lpszText, int32_t nLen, int32_t nEncoding)
    : m_pSource(lpszText), m_nSourceLen(nLen < 0 ? 0 : nLen), m_nEncoding(nEncoding) {
    // The source text is borrowed, not copied, and also serves as the ready-made form of its own
    // encoding. It must outlive the handler.
    if (nEncoding == kAnsi) m_pAnsi = const_cast<char*>(lpszText);
    else if (nEncoding == kUtf8) m_pUtf8 = const_cast<char*>(lpszText);
}

CCodeHandler::CCodeHandler(const char16_t* lpszText, int32_t nLen)
    : m_pWide(const_cast<char16_t*>(lpszText)), m_pSource(lpszText), m_nSourceLen(nLen < 0 ? 0 : nLen),
      m_nEncoding(kUtf16) {}

CCodeHandler::~CCodeHandler() {
    ReleaseForm(m_pWide);
    ReleaseForm(m_pAnsi);
    ReleaseForm(m_pUtf8);
}

// The form that is the source itself belongs to the caller and is left alone; the others came from
// calloc.
void CCodeHandler::ReleaseForm(void* p) {
    if (p && p != m_pSource) std::free(p);
}

// The result belongs to the handler and ends with it or with a later conversion. A UTF-16 source
// is returned as it was given; otherwise the result is null if no conversion has succeeded.
const char16_t* CCodeHandler::ToWide() {
    if (m_nEncoding != kAnsi && m_nEncoding != kUtf8) return m_pWide;
    const unsigned cp = m_nEncoding == kUtf8 ? zel::os::kCodePageUtf8 : zel::os::kCodePageAnsi;
    const auto* src = static_cast<const char*>(m_pSource);
    // The first call has no output buffer and only asks for the number of units; the second fills
    // a buffer of that size. The extra zeroed unit terminates the text.
    const int count = zel::os::MultiByteToUtf16(cp, src, m_nSourceLen, nullptr, 0);
    if (count <= 0) return m_pWide;
    auto* wide = static_cast<char16_t*>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char16_t)));
    if (!wide) return m_pWide;
    zel::os::MultiByteToUtf16(cp, src, m_nSourceLen, wide, count);
    wide[count] = 0;
    ReleaseForm(m_pWide);
    m_pWide = wide;
    m_nConvertedLen = count;
    return m_pWide;
}

bool CCodeHandler::Utf16ToUtf8(const char16_t* src, int32_t len) {
    const int count = zel::os::Utf16ToMultiByte(zel::os::kCodePageUtf8, src, len, nullptr, 0);
    if (count <= 0) return false;
    auto* utf8 = static_cast<char*>(std::calloc(static_cast<size_t>(count) + 1, 1));
    if (!utf8) return false;
    zel::os::Utf16ToMultiByte(zel::os::kCodePageUtf8, src, len, utf8, count);
    ReleaseForm(m_pUtf8);
    m_pUtf8 = utf8;
    m_nConvertedLen = count;
    return true;
}

// A UTF-8 source is returned unchanged, UTF-16 is converted directly, and ANSI goes through UTF-16
// first. The result is never null: without a converted form it is an empty string.
const char* CCodeHandler::ToUtf8() {
    static const char kEmpty[1] = {0};
    if (m_nEncoding == kUtf16) {
        Utf16ToUtf8(static_cast<const char16_t*>(m_pSource), m_nSourceLen);
    } else if (m_nEncoding == kAnsi) {
        const char16_t* wide = ToWide();
        // m_nConvertedLen holds the UTF-16 length that ToWide just set; Utf16ToUtf8 replaces it
        // with the byte count. The intermediate wide text is released only when the second step
        // succeeds.
        if (wide && wide != m_pSource && Utf16ToUtf8(wide, m_nConvertedLen)) {
            ReleaseForm(m_pWide);
            m_pWide = nullptr;
        }
    }
    return m_pUtf8 ? m_pUtf8 : kEmpty;
}

// The byte archive every frame travels through, and its string, variant and text-conversion types.
#ifndef ZEL_ARCHIVE_MUFARCHIVE_H
#define ZEL_ARCHIVE_MUFARCHIVE_H

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

static_assert(std::endian::native == std::endian::little,
              "archive values are stored as they lie in memory on a little-endian machine");

// Every archive of the library grows by this step.
constexpr uint32_t kMufGrowBy = 4096;

// Where Seek counts its offset from.
enum MufSeekOrigin : int32_t {
    kMufSeekBegin = 0,    // the start of the data
    kMufSeekCurrent = 1,  // the current position
    kMufSeekEnd = 2       // the end of the valid data
};

// A byte buffer with a read/write position. Values are raw little-endian
// bytes. The virtual operations are an interface other components call
// through (the image library reads and writes JPEG data with them), so their
// order must not change.
class CMufArchive {
public:
    CMufArchive(uint8_t* pBuffer, uint32_t nCapacity, uint32_t nGrowBy);
    CMufArchive(const CMufArchive&) = delete;
    CMufArchive& operator=(const CMufArchive&) = delete;

    virtual ~CMufArchive();                                          // slot 0
    virtual uint8_t IsMemory();                                      // slot 1
    virtual uint32_t GetLength();                                    // slot 2
    virtual uint32_t Read(void* pDst, uint32_t nCount);              // slot 3
    virtual void Write(CMufArchive* pSrc, uint32_t nCount);          // slot 4
    virtual void Write(const void* pSrc, uint32_t nCount);           // slot 5
    virtual void Seek(int32_t nOffset, int32_t nOrigin);             // slot 6: MufSeekOrigin
    virtual void Skip(int32_t nOffset);                              // slot 7
    virtual void Close();                                            // slot 8
    virtual void Reset();                                            // slot 9
    virtual uint32_t GetCurrentPos();                                // slot 10
    virtual void Flush();                                            // slot 11
    virtual uint32_t Append(const void* pSrc, uint32_t nCount);      // slot 12
    virtual uint32_t Compact();                                      // slot 13
    virtual void SaveToFile(const char* lpszPath);                   // slot 14
    virtual uint32_t ReadString(char* pDst, uint16_t nMaxLen);       // slot 15
    virtual void WriteString(const char* lpszText);                  // slot 16

    // Releases an own buffer whatever m_bAttached says; the archive is empty afterwards.
    void Free();

    // The operations a user would otherwise fake by setting the fields.
    // None is virtual, so the slots above stay where they are.

    // Lays the archive over nLength bytes of the caller's, to be read in
    // place from their start: all of them valid, position 0. Any own buffer
    // is released first; the caller's bytes are never released, and a write
    // that outgrows them continues in a buffer of the archive's own.
    void AttachForReading(const uint8_t* pData, uint32_t nLength);
    // Cuts the valid data to its first nLength bytes (a longer nLength
    // changes nothing); the position is kept within the data. The buffer
    // stays, so that its memory is used again.
    void Truncate(uint32_t nLength);
    // Moves to nPos from the start, at most to the end of the data: Seek
    // with kMufSeekBegin for every unsigned 32-bit position of a memory
    // archive, including those above the largest signed offset.
    void SeekTo(uint32_t nPos);
    // The valid bytes from the current position of a memory archive, lent
    // to be read in place while the archive stays as it is: *pnCount of
    // them, or nullptr and 0 for a file archive or at the end of the data.
    // The position does not move.
    const uint8_t* ReadableFrom(uint32_t* pnCount) const;

    // Typed writes at the current position; each returns the bytes the value
    // stands for, whether or not the write took place.
    uint32_t Write(uint8_t v) { return WriteValue(v); }
    uint32_t Write(uint16_t v) { return WriteValue(v); }
    uint32_t Write(int32_t v) { return WriteValue(v); }
    uint32_t Write(uint32_t v) { return WriteValue(v); }
    uint32_t Write(float v) { return WriteValue(v); }
    uint32_t Write(double v) { return WriteValue(v); }
    uint32_t Write(const char* lpszText);  // the characters only: no length, no terminator

    // Typed reads of 1, 2, 4 or 8 bytes; each returns the bytes actually read.
    // A short read leaves the rest of the variable as it was.
    template <typename T>
        requires(std::is_arithmetic_v<T> && sizeof(T) <= 8)
    uint32_t Read(T& v) {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &v, sizeof(T));
        uint32_t n = Read(bytes, sizeof(T));
        std::memcpy(&v, bytes, sizeof(T));
        return n;
    }

    uint8_t* m_pBuffer;
    uint32_t m_nCapacity;
    uint32_t m_nLength;
    uint32_t m_nPos;
    uint32_t m_nGrowBy;
    uint8_t m_bMemory;
    uint8_t m_bAttached;

protected:
    // Valid bytes that really lie inside the buffer, whatever m_nLength says.
    uint32_t ReadableLength() const { return m_nLength < m_nCapacity ? m_nLength : m_nCapacity; }
    void ReleaseOwnBuffer();

    // True when m_pBuffer was allocated by this archive.
    bool m_bOwnBuffer = false;

private:
    template <typename T>
    uint32_t WriteValue(T v) {
        Write(static_cast<const void*>(&v), sizeof(T));
        return sizeof(T);
    }
    // Gives a new own buffer of nNewCapacity bytes keeping the first nKeep
    // bytes; false (and nothing changed) when it cannot be allocated.
    bool Grow(uint64_t nNewCapacity, uint32_t nKeep);
};

// The archive over a file instead of memory: reading, writing and
// positioning go to the open file. File names are UTF-8. The memory fields
// of the base stay unused unless Append or Compact is called.
class CMufArchiveFile : public CMufArchive {
public:
    // The longest file name kept, terminator included.
    static constexpr uint32_t kMaxFileName = 260;

    CMufArchiveFile();
    ~CMufArchiveFile() override;  // closes the file

    uint32_t GetLength() override;  // the file's size; the position is kept
    uint32_t Read(void* pDst, uint32_t nCount) override;
    // Straight from the start of a source's memory buffer (never past its
    // valid bytes), else in pieces through the source's Read.
    void Write(CMufArchive* pSrc, uint32_t nCount) override;
    void Write(const void* pSrc, uint32_t nCount) override;
    // As the file is positioned: a position past the end is allowed.
    void Seek(int32_t nOffset, int32_t nOrigin) override;
    void Close() override;
    void Reset() override;  // back to the start; the contents stay
    uint32_t GetCurrentPos() override;

    // Closes any open file and opens lpszPath with an fopen mode. A name too
    // long to be kept is not opened. Returns the stream, or null.
    virtual std::FILE* Open(const char* lpszPath, const char* lpszMode);       // slot 17
    // Closes any open file, then creates a new, empty file of a unique name in
    // the directory for temporary files, readable and writable by its owner
    // only, and keeps it open for writing and reading.
    virtual void CreateTempFile();                                             // slot 18
    virtual bool IsOpen();                                                     // slot 19
    // Closes the file and removes the file last opened; the name is kept.
    virtual void Delete();                                                     // slot 20
    // Takes over the other archive's file, name and buffer; the other is left
    // with neither, so nothing is closed or released twice.
    virtual void Assign(CMufArchiveFile* pOther);                              // slot 21

    // The typed overloads of the base stay reachable beside the overrides.
    using CMufArchive::Read;
    using CMufArchive::Write;

    std::FILE* m_pFile;
    char m_lpszFile[kMaxFileName];  // UTF-8, always terminated

private:
    // Reading and writing on one stream need a positioning call between
    // them; this remembers which of the two came last.
    enum class LastIo : uint8_t { kNone, kRead, kWrite };
    void SwitchTo(LastIo next);
    LastIo m_nLastIo = LastIo::kNone;
};

// A counted narrow or UTF-16 text that stores itself into an archive.
class CMufString {
public:
    CMufString();
    CMufString(const CMufString&) = delete;
    virtual ~CMufString();                    // slot 0
    virtual int32_t Load(CMufArchive* pAr);   // slot 1
    virtual int32_t Store(CMufArchive* pAr);  // slot 2

    CMufString& operator=(const char* lpszText);
    CMufString& operator=(const CMufString&) = delete;
    void Clear();

    uint8_t m_nEncoding;  // 0 narrow, 1 UTF-16, else the text is borrowed
    uint8_t m_nFlags;     // bit 0: m_nExtra is serialised
    uint8_t m_nExtra;
    uint16_t m_wLength;   // characters, without terminator
    void* m_pText;

private:
    void StoreBody(CMufArchive* pAr);
    void LoadBody(CMufArchive* pAr);
    friend class CMufVariant;
};

// Variant kinds that own an object through m_value.
enum MufVariantKind : uint8_t {
    kMufKindNarrowString = 13,
    kMufKindWideString = 14,
    kMufKindBlock = 16,
};

struct _mufVariant {
    virtual ~_mufVariant() = default;
    uint8_t m_nKind = 0;
    union {
        uint8_t m_bytes[8];
        void* m_pObject;
    } m_value{};
};

// One value of a small set of kinds, which stores and loads itself.
class CMufVariant : public _mufVariant {
public:
    CMufVariant();
    CMufVariant(const CMufVariant&) = delete;
    CMufVariant& operator=(const CMufVariant&) = delete;
    ~CMufVariant() override;                   // slot 0
    virtual int32_t Load(CMufArchive* pAr);    // slot 1
    virtual int32_t Store(CMufArchive* pAr);   // slot 2
    void Clear();

    // Sets a number kind (1 to 11) from the low bytes of v.
    template <typename T>
    void SetNumber(uint8_t nKind, T v) {
        Clear();
        m_nKind = nKind;
        std::memset(m_value.m_bytes, 0, sizeof(m_value.m_bytes));
        std::memcpy(m_value.m_bytes, &v, sizeof(T) < 8 ? sizeof(T) : 8);
    }
};

// A named option, as handed to the image library.
struct MufProperty {
    CMufString name;
    CMufVariant value;
};

// Converts one text between the system code page, UTF-8 and UTF-16.
class CCodeHandler {
public:
    enum Encoding : int32_t { kAnsi = 1, kUtf8 = 2, kUtf16 = 3 };

    // Narrow text of nLen bytes in encoding kAnsi or kUtf8.
    CCodeHandler(const char* lpszText, int32_t nLen, int32_t nEncoding);
    // UTF-16 text of nLen units.
    CCodeHandler(const char16_t* lpszText, int32_t nLen);
    CCodeHandler(const CCodeHandler&) = delete;
    CCodeHandler& operator=(const CCodeHandler&) = delete;
    virtual ~CCodeHandler();

    const char16_t* ToWide();
    const char* ToUtf8();

    char16_t* m_pWide = nullptr;
    char* m_pAnsi = nullptr;
    char* m_pUtf8 = nullptr;
    const void* m_pSource = nullptr;
    int32_t m_nSourceLen = 0;
    int32_t m_nConvertedLen = 0;
    int32_t m_nEncoding = 0;

private:
    void ReleaseForm(void* p);
    bool Utf16ToUtf8(const char16_t* src, int32_t len);
};

#endif // ZEL_ARCHIVE_MUFARCHIVE_H

// Text conversion between narrow code pages and UTF-16 on POSIX systems.
#include "platform/os.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <string>

namespace zel::os {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Writes units through a bounded cursor; counts what would be written when
// there is no destination, and notes an overflow instead of writing past it.
template <typename Unit>
struct Sink {
    Unit* dst;
    int cap;
    int count = 0;
    bool overflow = false;
    void Put(Unit u) {
        if (dst) {
            if (count >= cap) { overflow = true; return; }
            dst[count] = u;
        }
        ++count;
    }
    int Result() const { return overflow ? 0 : count; }
};

void PutUtf16(Sink<char16_t>& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.Put(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.Put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.Put(static_cast<char16_t>(cp));
    }
}

void PutUtf8(Sink<char>& out, char32_t cp) {
    if (cp < 0x80) {
        out.Put(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.Put(static_cast<char>(0xC0 | (cp >> 6)));
        out.Put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.Put(static_cast<char>(0xE0 | (cp >> 12)));
        out.Put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.Put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.Put(static_cast<char>(0xF0 | (cp >> 18)));
        out.Put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.Put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.Put(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one UTF-8 sequence at s[i], never reading at or past n. Overlong
// forms, surrogates and values above U+10FFFF are malformed; a malformed
// sequence consumes one byte and yields U+FFFD.
char32_t DecodeUtf8(const unsigned char* s, int n, int& i) {
    unsigned char b = s[i];
    if (b < 0x80) { ++i; return b; }
    int extra;
    char32_t cp, min;
    if ((b & 0xE0) == 0xC0) { extra = 1; cp = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { extra = 2; cp = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { extra = 3; cp = b & 0x07; min = 0x10000; }
    else { ++i; return kReplacement; }
    if (i + extra >= n) { ++i; return kReplacement; }  // sequence cut off by the end
    for (int k = 1; k <= extra; ++k) {
        unsigned char c = s[i + k];
        if ((c & 0xC0) != 0x80) { ++i; return kReplacement; }
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return kReplacement; }
    i += extra + 1;
    return cp;
}

int Utf8ToUtf16(const char* src, int srcLen, char16_t* dst, int dstLen) {
    Sink<char16_t> out{dst, dstLen};
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    for (int i = 0; i < srcLen;) PutUtf16(out, DecodeUtf8(s, srcLen, i));
    return out.Result();
}

int Utf16ToUtf8(const char16_t* src, int srcLen, char* dst, int dstLen) {
    Sink<char> out{dst, dstLen};
    for (int i = 0; i < srcLen; ++i) {
        char32_t u = src[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < srcLen && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = kReplacement;
        }
        PutUtf8(out, u);
    }
    return out.Result();
}

// The process's narrow charset. A process that never chose a locale runs in
// the C locale, whose ASCII is a subset of UTF-8; such processes hand us
// UTF-8 in practice, so both count as UTF-8.
bool AnsiIsUtf8(std::string& codeset) {
    const char* cs = nl_langinfo(CODESET);
    codeset = cs ? cs : "";
    return codeset.empty() || codeset == "UTF-8" || codeset == "utf8" ||
           codeset == "ANSI_X3.4-1968" || codeset == "ASCII";
}

// Other charsets go through iconv; an unconvertible byte becomes U+FFFD.
int AnsiToUtf16(const std::string& codeset, const char* src, int srcLen, char16_t* dst, int dstLen) {
    iconv_t cd = iconv_open("UTF-32LE", codeset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
    Sink<char16_t> out{dst, dstLen};
    char* in = const_cast<char*>(src);
    size_t inLeft = static_cast<size_t>(srcLen);
    while (inLeft > 0) {
        char32_t cp = 0;
        char* o = reinterpret_cast<char*>(&cp);
        size_t oLeft = sizeof(cp);
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        if (oLeft == 0) {
            PutUtf16(out, cp);
        } else if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            PutUtf16(out, kReplacement);
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out.Result();
}

int Utf16ToAnsi(const std::string& codeset, const char16_t* src, int srcLen, char* dst, int dstLen) {
    std::string target = codeset + "//TRANSLIT";
    iconv_t cd = iconv_open(target.c_str(), "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
    Sink<char> out{dst, dstLen};
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(src));
    size_t inLeft = static_cast<size_t>(srcLen) * 2;
    char buf[16];
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof(buf);
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        for (char* p = buf; p < o; ++p) out.Put(*p);
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            out.Put('?');
            in += 2;
            inLeft = inLeft >= 2 ? inLeft - 2 : 0;
        }
    }
    iconv_close(cd);
    return out.Result();
}

} // namespace

int MultiByteToUtf16(unsigned codePage, const char* src, int srcLen, char16_t* dst, int dstLen) {
    if (!src || srcLen <= 0 || (dst && dstLen <= 0)) return 0;
    if (codePage == kCodePageUtf8) return Utf8ToUtf16(src, srcLen, dst, dstLen);
    if (codePage != kCodePageAnsi) return 0;
    std::string codeset;
    if (AnsiIsUtf8(codeset)) return Utf8ToUtf16(src, srcLen, dst, dstLen);
    return AnsiToUtf16(codeset, src, srcLen, dst, dstLen);
}

int Utf16ToMultiByte(unsigned codePage, const char16_t* src, int srcLen, char* dst, int dstLen) {
    if (!src || srcLen <= 0 || (dst && dstLen <= 0)) return 0;
    if (codePage == kCodePageUtf8) return Utf16ToUtf8(src, srcLen, dst, dstLen);
    if (codePage != kCodePageAnsi) return 0;
    std::string codeset;
    if (AnsiIsUtf8(codeset)) return Utf16ToUtf8(src, srcLen, dst, dstLen);
    return Utf16ToAnsi(codeset, src, srcLen, dst, dstLen);
}

} // namespace zel::os

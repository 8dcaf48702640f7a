// Staged output files and folders, and folder listing.
#include "tools/zsc/files.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace zsc {

static std::string TempSuffix() { return ".partial-" + std::to_string(::getpid()); }

StagedFile::~StagedFile() { Discard(); }

Status StagedFile::Open(const std::string& finalPath) {
    Discard();
    m_final = finalPath;
    m_temp = finalPath + TempSuffix();
    m_file = std::fopen(m_temp.c_str(), "wb");
    if (!m_file) return Status::Fail(finalPath + ": cannot create: " + std::strerror(errno));
    return {};
}

Status StagedFile::Commit() {
    if (!m_file) return Status::Fail(m_final + ": nothing to write");
    const bool writeError = std::ferror(m_file) != 0;
    const bool closeError = std::fclose(m_file) != 0;
    m_file = nullptr;
    if (writeError || closeError) {
        std::remove(m_temp.c_str());
        return Status::Fail(m_final + ": write failed");
    }
    if (std::rename(m_temp.c_str(), m_final.c_str()) != 0) {
        const std::string why = std::strerror(errno);
        std::remove(m_temp.c_str());
        return Status::Fail(m_final + ": cannot rename into place: " + why);
    }
    m_temp.clear();
    return {};
}

void StagedFile::Discard() {
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (!m_temp.empty()) {
        std::remove(m_temp.c_str());
        m_temp.clear();
    }
}

StagedDir::~StagedDir() { Discard(); }

Status StagedDir::Open(const std::string& finalDir) {
    Discard();
    std::error_code ec;
    if (fs::exists(finalDir, ec) && !fs::is_directory(finalDir, ec))
        return Status::Fail(finalDir + ": exists and is not a folder");
    fs::path p = fs::path(finalDir).lexically_normal();
    if (p.filename().empty()) p = p.parent_path();
    m_final = p.string();
    m_temp = m_final + TempSuffix();
    fs::remove_all(m_temp, ec);
    if (!fs::create_directories(m_temp, ec)) {
        const std::string why = ec.message();
        m_temp.clear();
        return Status::Fail(finalDir + ": cannot create a folder beside it: " + why);
    }
    return {};
}

std::string StagedDir::PathFor(const std::string& name) const { return (fs::path(m_temp) / name).string(); }

Status StagedDir::Commit() {
    if (m_temp.empty()) return Status::Fail(m_final + ": nothing to write");
    std::error_code ec;
    fs::create_directories(m_final, ec);
    if (!fs::is_directory(m_final, ec)) return Status::Fail(m_final + ": cannot create folder");
    for (const auto& entry : fs::directory_iterator(m_temp, ec)) {
        const fs::path dst = fs::path(m_final) / entry.path().filename();
        fs::rename(entry.path(), dst, ec);
        if (ec) return Status::Fail(dst.string() + ": cannot move into place: " + ec.message());
    }
    if (ec) return Status::Fail(m_temp + ": cannot list: " + ec.message());
    fs::remove_all(m_temp, ec);
    m_temp.clear();
    return {};
}

void StagedDir::Discard() {
    if (m_temp.empty()) return;
    std::error_code ec;
    fs::remove_all(m_temp, ec);
    m_temp.clear();
}

bool NaturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
        const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
        if (da && db) {
            size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            // Compare by value without converting: skip leading zeros, then length, then digits.
            size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0') ++is;
            while (js + 1 < je && b[js] == '0') ++js;
            if (ie - is != je - js) return ie - is < je - js;
            const int c = a.compare(is, ie - is, b, js, je - js);
            if (c != 0) return c < 0;
            if (ie - i != je - j) return ie - i < je - j;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

Status ListPngs(const std::string& dir, std::vector<std::string>* paths) {
    paths->clear();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return Status::Fail(dir + ": not a folder");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        // A link that leads nowhere is listed, so that reading it names the file.
        std::error_code typeError;
        if (ext == ".png" && !entry.is_directory(typeError)) names.push_back(entry.path().filename().string());
    }
    if (ec) return Status::Fail(dir + ": cannot list: " + ec.message());
    if (names.empty()) return Status::Fail(dir + ": no .png files");
    std::sort(names.begin(), names.end(), NaturalLess);
    for (const auto& n : names) paths->push_back((fs::path(dir) / n).string());
    return {};
}

} // namespace zsc

// Staged output files and folders, and folder listing.
#include "tools/zsc/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace zsc {

namespace {

// The process id keeps two processes that write the same output from sharing a temporary name.
std::string TempSuffix() { return ".partial-" + std::to_string(::getpid()); }

// Stdio may fail without setting errno; 0 is then shown as an input/output error instead of as
// success.
std::string Reason(int error) { return std::strerror(error ? error : EIO); }

// The path with any trailing separator dropped, so that "out/" and "out" name one folder.
fs::path Normalised(const std::string& path) {
    // After normalising, "out/" has an empty file name, and its parent is "out". The root folder
    // is its own parent and stays as it is.
    fs::path p = fs::path(path).lexically_normal();
    if (p.filename().empty() && p.has_parent_path()) p = p.parent_path();
    return p;
}

// lstat looks at the entry itself, so a link that leads nowhere exists, and a link to a folder
// does not count as a folder.
bool Exists(const std::string& path, struct stat* st) { return ::lstat(path.c_str(), st) == 0; }

} // namespace

Status CheckParentFolder(const std::string& path) {
    fs::path parent = Normalised(path).parent_path();
    // A bare name such as "a.png" has no parent part and goes into the current folder.
    if (parent.empty()) parent = ".";
    std::error_code ec;
    const fs::file_status status = fs::status(parent, ec);
    if (!fs::exists(status))
        return Status::Fail(path + ": cannot create: folder " + parent.string() +
                            " does not exist (zsc makes no parent folders)");
    if (!fs::is_directory(status)) return Status::Fail(path + ": cannot create: " + parent.string() + " is not a folder");
    return {};
}

// Closes without reporting, so a writer who needs to know of a failure calls Close first. Borrowed
// standard output stays open.
OutFile::~OutFile() {
    if (m_file && !m_borrowed) std::fclose(m_file);
}

Status OutFile::OpenStdout() {
    if (m_file && !m_borrowed) std::fclose(m_file);
    m_shown = "standard output";
    m_error = 0;
    m_file = stdout;
    m_borrowed = true;
    return {};
}

// The file is created at path, but messages name shownAs, so that users see the final name and not
// the temporary one.
Status OutFile::Open(const std::string& path, const std::string& shownAs) {
    if (m_file && !m_borrowed) std::fclose(m_file);
    m_borrowed = false;
    m_shown = shownAs;
    m_error = 0;
    m_file = std::fopen(path.c_str(), "wb");
    if (!m_file) return Status::Fail(shownAs + ": cannot create: " + Reason(errno));
    return {};
}

// The first error is kept, as later ones may only follow from it. It is never stored as 0, which
// stands for no error.
void OutFile::Fail(int error) {
    if (!m_error) m_error = error ? error : EIO;
}

// After a failure further writes do nothing and return false, so callers may write on and check
// once at Close.
bool OutFile::Write(const void* data, size_t size) {
    if (!m_file || m_error) return false;
    // Cleared first so that a failure which sets no errno is not reported with a stale reason.
    errno = 0;
    if (size != 0 && std::fwrite(data, 1, size, m_file) != size) Fail(errno);
    return !m_error;
}

// Goes back to the start for overwriting; the file keeps its length.
bool OutFile::Rewind() {
    if (!m_file || m_error) return false;
    errno = 0;
    if (std::fflush(m_file) != 0 || std::fseek(m_file, 0, SEEK_SET) != 0) Fail(errno);
    return !m_error;
}

// Closes the file even after an earlier failure, then reports the first error met. Standard output
// is only flushed. A second Close fails as not open.
Status OutFile::Close() {
    if (!m_file) return Status::Fail(m_shown + ": not open");
    // The buffered tail reaches the disk here; a full disk often shows only now.
    errno = 0;
    if (std::fflush(m_file) != 0) Fail(errno);
    errno = 0;
    if (!m_borrowed && std::fclose(m_file) != 0) Fail(errno);
    m_file = nullptr;
    m_borrowed = false;
    return Result();
}

// The error outlives Close and is reset by the next open, which lets StagedFile::Commit ask for it
// later.
Status OutFile::Result() const {
    if (m_error) return Status::Fail(m_shown + ": cannot write: " + Reason(m_error));
    return {};
}

StagedFile::~StagedFile() { Discard(); }

Status StagedFile::Open(const std::string& finalPath) {
    Discard();
    Status st = CheckParentFolder(finalPath);
    if (!st) return st;
    std::error_code ec;
    // Found out now rather than at the rename, after all the work.
    if (fs::is_directory(finalPath, ec)) return Status::Fail(finalPath + ": is a folder");
    m_final = finalPath;
    // Placed beside the final file, because rename does not work across file systems.
    m_temp = finalPath + TempSuffix();
    st = m_out.Open(m_temp, finalPath);
    // With the name cleared, Discard has nothing to remove and Commit refuses.
    if (!st) m_temp.clear();
    return st;
}

Status StagedFile::Commit() {
    if (m_temp.empty()) return Status::Fail(m_final + ": nothing to write");
    // A writer may have closed the file itself; a failure it met still stops the rename.
    const Status written = m_out.isOpen() ? m_out.Close() : m_out.Result();
    if (!written) {
        Discard();
        return written;
    }
    if (std::rename(m_temp.c_str(), m_final.c_str()) != 0) {
        // Taken before Discard, whose own calls may change errno.
        const std::string why = Reason(errno);
        Discard();
        return Status::Fail(m_final + ": cannot move into place: " + why);
    }
    // The file now has its final name; forgetting the temporary one keeps Discard from acting on
    // it.
    m_temp.clear();
    return {};
}

// Closes before removing. With nothing staged it does nothing, so Open, Commit and the destructor
// can all call it.
void StagedFile::Discard() {
    if (m_out.isOpen()) (void)m_out.Close();
    if (!m_temp.empty()) {
        std::remove(m_temp.c_str());
        m_temp.clear();
    }
}

StagedDir::~StagedDir() { Discard(); }

Status StagedDir::Open(const std::string& finalDir, ExistingPngs existing) {
    Discard();
    m_oldPngs.clear();
    m_final = Normalised(finalDir).string();
    std::error_code ec;
    const fs::file_status status = fs::status(m_final, ec);
    if (fs::exists(status) && !fs::is_directory(status)) return Status::Fail(m_final + ": exists and is not a folder");
    // An existing folder is merged into file by file at Commit; a new one is staged beside its
    // final place and renamed whole.
    m_merge = fs::exists(status);
    if (m_merge && existing != ExistingPngs::kKeep) {
        std::vector<std::string> pngs;
        Status st = PngNames(m_final, &pngs);
        if (!st) return st;
        if (existing == ExistingPngs::kRefuse && !pngs.empty()) {
            std::sort(pngs.begin(), pngs.end(), NaturalLess);
            return Status::Fail(m_final + ": already holds " + std::to_string(pngs.size()) + " .png file" +
                                (pngs.size() == 1 ? "" : "s") + " (" + pngs.front() + (pngs.size() > 1 ? ", ..." : "") +
                                "); --overwrite replaces them, or name a new folder");
        }
        // The list is taken at Open, so .png files that turn up later are not set aside at Commit.
        m_oldPngs = std::move(pngs);
    }
    std::string temp;
    if (m_merge) {
        // Inside the folder: the same file system as the files it replaces.
        temp = (fs::path(m_final) / (".zsc" + TempSuffix())).string();
    } else {
        Status st = CheckParentFolder(m_final);
        if (!st) return st;
        temp = m_final + TempSuffix();
    }
    fs::remove_all(temp, ec);  // left by an earlier process of the same id
    if (::mkdir(temp.c_str(), 0777) != 0)
        return Status::Fail(m_final + (m_merge ? ": cannot write into it: " : ": cannot create: ") + Reason(errno));
    // Set only once the folder is made, since Discard deletes whatever this names.
    m_temp = temp;
    return {};
}

// Commit goes by the names noted here. The caller closes the file before that, so that its
// buffered data is written.
Status StagedDir::Create(const std::string& name, OutFile* file) {
    if (m_temp.empty()) return Status::Fail(m_final + ": not open");
    m_names.push_back(name);
    return file->Open((fs::path(m_temp) / name).string(), (fs::path(m_final) / name).string());
}

Status StagedDir::Commit() {
    if (m_temp.empty()) return Status::Fail(m_final + ": nothing to write");
    if (m_merge) return MergeIntoExisting();
    if (std::rename(m_temp.c_str(), m_final.c_str()) != 0) {
        const std::string why = Reason(errno);
        Discard();
        return Status::Fail(m_final + ": cannot move into place: " + why);
    }
    m_temp.clear();
    m_names.clear();
    return {};
}

// Works in three steps: check for folders in the way, move files one by one while noting each
// move, and on failure undo the noted moves. The old files stay in the staging folder until
// success is certain.
Status StagedDir::MergeIntoExisting() {
    struct stat st {};
    // Nothing moves while any of the names is taken by a folder.
    for (const std::string& name : m_names) {
        const std::string dst = (fs::path(m_final) / name).string();
        if (Exists(dst, &st) && S_ISDIR(st.st_mode)) {
            Discard();
            return Status::Fail(dst + ": a folder of that name is in the way; nothing was written");
        }
    }
    // Replaced files wait in the staging folder until every new one is in.
    const std::string kept = (fs::path(m_temp) / ".replaced").string();
    bool keptMade = false;
    struct Moved {
        std::string name;
        bool replaced;
        bool removed;  // an old .png this output does not hold: only moved aside
    };
    std::vector<Moved> moved;
    std::string failure;
    for (const std::string& name : m_names) {
        const std::string dst = (fs::path(m_final) / name).string();
        const std::string src = (fs::path(m_temp) / name).string();
        const std::string old = (fs::path(kept) / name).string();
        bool replaced = false;
        if (Exists(dst, &st)) {
            if (!keptMade && ::mkdir(kept.c_str(), 0777) != 0) {
                failure = dst + ": cannot replace: " + Reason(errno);
                break;
            }
            keptMade = true;
            if (std::rename(dst.c_str(), old.c_str()) != 0) {
                failure = dst + ": cannot replace: " + Reason(errno);
                break;
            }
            replaced = true;
        }
        if (std::rename(src.c_str(), dst.c_str()) != 0) {
            failure = dst + ": cannot move into place: " + Reason(errno);
            // This file is not yet in the list of moves, so the undo below would miss it; its old
            // version goes back here.
            if (replaced && std::rename(old.c_str(), dst.c_str()) != 0) failure += "; and " + dst + " could not be put back";
            break;
        }
        moved.push_back({name, replaced, false});
    }
    // The old .png files this output does not replace are set aside with the replaced ones.
    for (const std::string& name : m_oldPngs) {
        if (!failure.empty()) break;
        // Already handled by the loop above, where the new file took its place.
        if (std::find(m_names.begin(), m_names.end(), name) != m_names.end()) continue;
        const std::string dst = (fs::path(m_final) / name).string();
        if (!keptMade && ::mkdir(kept.c_str(), 0777) != 0) {
            failure = dst + ": cannot remove: " + Reason(errno);
            break;
        }
        keptMade = true;
        if (std::rename(dst.c_str(), (fs::path(kept) / name).c_str()) != 0) {
            if (errno == ENOENT) continue;  // gone meanwhile: nothing to remove
            failure = dst + ": cannot remove: " + Reason(errno);
            break;
        }
        moved.push_back({name, false, true});
    }
    if (failure.empty()) {
        // Deletes the staging folder and with it the old files set aside.
        Discard();
        return {};
    }
    // Undo, newest first, so that the folder holds what it held before.
    std::string lost;
    // If a.png was replaced and b.png was new when a later step failed, b.png returns to staging
    // first; then the new a.png does, and the old a.png takes its place again.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        const std::string dst = (fs::path(m_final) / it->name).string();
        if (it->removed) {
            if (std::rename((fs::path(kept) / it->name).c_str(), dst.c_str()) != 0) lost += (lost.empty() ? "" : ", ") + dst;
            continue;
        }
        // The new file has to leave first, to free the name for the old one.
        bool back = std::rename(dst.c_str(), (fs::path(m_temp) / it->name).c_str()) == 0;
        if (back && it->replaced) back = std::rename((fs::path(kept) / it->name).c_str(), dst.c_str()) == 0;
        if (!back) lost += (lost.empty() ? "" : ", ") + dst;
    }
    Discard();
    if (!lost.empty()) return Status::Fail(failure + "; these could not be put back as they were: " + lost);
    return Status::Fail(failure + "; nothing was written");
}

void StagedDir::Discard() {
    if (!m_temp.empty()) {
        std::error_code ec;
        fs::remove_all(m_temp, ec);
        m_temp.clear();
    }
    m_names.clear();
}

// Orders runs of digits by value and other characters by byte, so that "frame2.png" comes before
// "frame10.png".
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
            // Without leading zeros, the longer number is the larger one; no conversion means no
            // overflow, however many digits there are.
            if (ie - is != je - js) return ie - is < je - js;
            const int c = a.compare(is, ie - is, b, js, je - js);
            if (c != 0) return c < 0;
            // Equal values with different zeros still need an order: "f1" comes before "f01".
            if (ie - i != je - j) return ie - i < je - j;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    // One name has run out: the one with less left comes first, so "a" precedes "ab". Equal names
    // give false, as std::sort requires.
    return a.size() - i < b.size() - j;
}

// Gives bare names in whatever order the folder yields them. The extension is compared in lower
// case, so "A.PNG" counts; subfolders do not.
Status PngNames(const std::string& dir, std::vector<std::string>* names) {
    names->clear();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        // A link that leads nowhere is listed, so that reading it names the file.
        std::error_code typeError;
        if (ext == ".png" && !entry.is_directory(typeError)) names->push_back(entry.path().filename().string());
    }
    // A folder that cannot be opened yields an empty loop, and the reason is reported here.
    if (ec) return Status::Fail(dir + ": cannot list: " + ec.message());
    return {};
}

// Gives full paths in natural order; a folder without .png files is an error.
Status ListPngs(const std::string& dir, std::vector<std::string>* paths) {
    paths->clear();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return Status::Fail(dir + ": not a folder");
    std::vector<std::string> names;
    Status st = PngNames(dir, &names);
    if (!st) return st;
    if (names.empty()) return Status::Fail(dir + ": no .png files");
    std::sort(names.begin(), names.end(), NaturalLess);
    for (const auto& n : names) paths->push_back((fs::path(dir) / n).string());
    return {};
}

} // namespace zsc

// Output that appears whole or not at all (staged, then renamed into place), and listing of input folders.
#ifndef ZSC_FILES_H
#define ZSC_FILES_H

#include "tools/zsc/status.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zsc {

// Refuses an output path whose parent folder is missing: zsc creates no
// parent folders, so a failed command leaves no folders behind. Empty when the
// parent is there.
Status CheckParentFolder(const std::string& path);

// A file being written. It keeps the first failure with the system's reason
// and names the file by `shownAs`, the path the user will find it under, not
// by the temporary path it is written to.
class OutFile {
public:
    OutFile() = default;
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    ~OutFile();

    Status Open(const std::string& path, const std::string& shownAs);
    // Standard output, named "standard output"; Close flushes it and leaves it open.
    Status OpenStdout();
    // False once anything has failed; the reason is kept for Close.
    bool Write(const void* data, size_t size);
    bool Rewind();
    // Flushes and closes; the first failure on the way, as "NAME: cannot write: REASON".
    Status Close();
    const std::string& shownAs() const { return m_shown; }
    bool isOpen() const { return m_file != nullptr; }
    // The first failure so far, also after Close, as Close reports it.
    Status Result() const;

private:
    void Fail(int error);

    std::FILE* m_file = nullptr;
    bool m_borrowed = false;  // standard output: not ours to close
    std::string m_shown;
    int m_error = 0;  // errno of the first failure, 0 while all is well
};

// One output file written under a temporary name beside it (NAME.partial-PID)
// and renamed by Commit; dropped if never committed.
class StagedFile {
public:
    StagedFile() = default;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // Fails for a missing parent folder or a folder at the path itself.
    Status Open(const std::string& finalPath);
    OutFile& out() { return m_out; }
    // Closes (unless the writer did) and renames; a write failure seen on the way fails it.
    Status Commit();
    void Discard();

private:
    OutFile m_out;
    std::string m_final;
    std::string m_temp;
};

// A folder of outputs. A folder that does not exist yet is filled under a
// sibling NAME.partial-PID and renamed into place in one step. Into an
// existing folder the files are staged in a hidden folder inside it and moved
// in by Commit as one transaction: a name taken by a folder refuses the whole
// commit before anything moves, and a move that fails puts back every file
// already moved or replaced. Discard or destruction removes what was staged.
//
// A folder of frames (decode, capture) must not end up mixing two sessions,
// since encode --in takes every .png of a folder: kRefusePngs refuses at Open
// an existing folder that holds .png files, kReplacePngs lets Commit remove
// those it did not write, within the same transaction.
enum class ExistingPngs { kKeep, kRefuse, kReplace };

class StagedDir {
public:
    StagedDir() = default;
    StagedDir(const StagedDir&) = delete;
    StagedDir& operator=(const StagedDir&) = delete;
    ~StagedDir();

    Status Open(const std::string& finalDir, ExistingPngs existing = ExistingPngs::kKeep);
    // Opens the staged file that will be called `name` in the final folder.
    Status Create(const std::string& name, OutFile* file);
    Status Commit();
    void Discard();

private:
    Status MergeIntoExisting();

    std::string m_final;
    std::string m_temp;
    bool m_merge = false;  // the final folder existed at Open
    std::vector<std::string> m_names;
    std::vector<std::string> m_oldPngs;  // with kReplace: the .png files the folder held at Open
};

// The names of the .png files of a folder (any case of the extension), as encode --in reads them, unsorted.
Status PngNames(const std::string& dir, std::vector<std::string>* names);

// The *.png files of a folder in natural order (frame2 before frame10).
Status ListPngs(const std::string& dir, std::vector<std::string>* paths);

// Orders names so that runs of digits compare by value.
bool NaturalLess(const std::string& a, const std::string& b);

} // namespace zsc

#endif // ZSC_FILES_H

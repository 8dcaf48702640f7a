// Output that appears only when complete (temporary name, then rename), and listing of input folders.
#ifndef ZSC_FILES_H
#define ZSC_FILES_H

#include "tools/zsc/status.h"

#include <cstdio>
#include <string>
#include <vector>

namespace zsc {

// One output file written under a temporary name beside it and renamed by
// Commit; dropped if never committed.
class StagedFile {
public:
    StagedFile() = default;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    Status Open(const std::string& finalPath);
    std::FILE* file() { return m_file; }
    // Flushes, closes and renames; a write error seen on the way fails it.
    Status Commit();
    void Discard();

private:
    std::FILE* m_file = nullptr;
    std::string m_final;
    std::string m_temp;
};

// A folder of outputs filled under a temporary sibling folder; Commit moves
// every file into the final folder (creating it), Discard or destruction
// removes what was written.
class StagedDir {
public:
    StagedDir() = default;
    StagedDir(const StagedDir&) = delete;
    StagedDir& operator=(const StagedDir&) = delete;
    ~StagedDir();

    Status Open(const std::string& finalDir);
    // Where to write a file that will be called `name` in the final folder.
    std::string PathFor(const std::string& name) const;
    Status Commit();
    void Discard();

private:
    std::string m_final;
    std::string m_temp;
};

// The *.png files of a folder in natural order (frame2 before frame10).
Status ListPngs(const std::string& dir, std::vector<std::string>* paths);

// Orders names so that runs of digits compare by value.
bool NaturalLess(const std::string& a, const std::string& b);

} // namespace zsc

#endif // ZSC_FILES_H

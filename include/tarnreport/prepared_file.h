// Files made ready for the collection off the thread that feeds it.
//
// InsertFile does all of a file's work on the feeding thread, the one thread a collection
// has. A collector that reads folders on several threads prepares each file there instead:
// PreparedFile::Prepare writes the record's text but for the folder and share ids, resolves
// the category, and computes the duplicate candidate key; InsertPreparedFiles then only gives
// a folder's files their ids, adds them to the totals and the ranked maps, and hands their
// records to a thread that puts them.
// What is stored is byte for byte what InsertFile stores for the same files, and the two
// calls may be mixed.
#ifndef TARNREPORT_PREPARED_FILE_H
#define TARNREPORT_PREPARED_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <tarnreport/export.h>
#include <tarnreport/records.h>

class TARN_EXPORT PreparedFile {
  public:
    // Takes from info its name, extension, category key, status (st_size, st_uid, st_mtime,
    // st_atime) and flag; its folder and share ids are left to InsertPreparedFiles. Reads the
    // duplicate options (blFindDup, classifier): set them before, and do not change them while
    // files are prepared. Safe on any thread, for different PreparedFile objects.
    void Prepare(const REP_FILE_INFO &info);

    bool Flagged() const { return flagged_; }
    uint64_t Size() const { return size_; }
    uint32_t Owner() const { return owner_; }
    int64_t Mtime() const { return mtime_; }
    int64_t Atime() const { return atime_; }
    FileType Type() const { return type_; }
    const std::string &Extension() const { return extension_; }
    // Whether the file goes into the duplicate search, under CandidateKey().
    bool Candidate() const { return candidate_; }
    uint64_t CandidateKey() const { return candidateKey_; }
    // The stored text is Text() with "folderId,shareId" inserted at IdsAt().
    const std::string &Text() const { return text_; }
    std::size_t IdsAt() const { return idsAt_; }

  private:
    std::string text_;
    std::size_t idsAt_ = 0;
    std::string extension_;
    uint64_t size_ = 0;
    int64_t mtime_ = 0;
    int64_t atime_ = 0;
    uint64_t candidateKey_ = 0;
    uint32_t owner_ = 0;
    FileType type_ = FILE_TYPE_OTHER;
    bool flagged_ = false;
    bool candidate_ = false;
};

// Stores count prepared files of the open folder folderId in the share shareId, in the given
// order, under the ids fileIdx, fileIdx + 1, ...; what InsertFile does for each of them, except
// that the file records are put on a thread of their own: a failed put of a file record is
// reported by a later InsertPreparedFiles, by CommitShare, DBClose or the next use of the file
// table, and the files after it are not stored (every later use of the file table fails). 0,
// or -1 (no database open, folderId above folderIdx, a table write failed, or an earlier put
// failed); *stored is the number of files taken before the failure, which keep their ids.
// Error value (errors.h): step "storing a file".
TARN_EXPORT int InsertPreparedFiles(uint32_t folderId, uint32_t shareId,
                                    const PreparedFile *const *files, std::size_t count,
                                    std::size_t *stored);

#endif

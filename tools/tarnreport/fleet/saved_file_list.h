// The complete file list of a run's export, kept in the run folder ("files.tsv.gz": gzip of
// TabSeparated rows, the files table's columns after the run's tags), so that a later export of
// the finished run, whose file table has been trimmed, still sends every file.
#ifndef TARN_TOOL_SAVED_FILE_LIST_H
#define TARN_TOOL_SAVED_FILE_LIST_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarn::tool {

// The name of the list in a run folder.
constexpr const char *kSavedFileList = "files.tsv.gz";

// Writes the list beside its final name and gives it that name once complete; a list that would
// grow beyond its limit (compressed bytes) is dropped, as is one not finished.
class SavedFileListWriter {
  public:
    SavedFileListWriter(std::string path, uint64_t limitBytes);
    ~SavedFileListWriter();
    SavedFileListWriter(const SavedFileListWriter &) = delete;
    SavedFileListWriter &operator=(const SavedFileListWriter &) = delete;

    // One row: its fields in the TabSeparated form, without the line end.
    void Add(std::string_view fields);
    // Gives the list its name; false when it was dropped or could not be written (Problem()).
    [[nodiscard]] bool Finish();
    const std::string &Problem() const { return problem_; }

  private:
    void Flush();
    void Drop(std::string problem);

    std::string path_;
    std::string partPath_;
    uint64_t limitBytes_;
    void *file_ = nullptr;  // gzFile
    std::string buffer_;
    std::string problem_;
};

// A row of a list saved by an earlier version, which ends before the columns added since (owner,
// allocated bytes, change time, content hash), completed with their empty values; a row of
// today's list as it is.
std::string CompleteSavedRow(std::string_view fields);

// Calls row for every row of the list at path; false when it cannot be read whole.
[[nodiscard]] bool ReadSavedFileList(const std::string &path,
                                     const std::function<bool(std::string_view fields)> &row);

}  // namespace tarn::tool

#endif

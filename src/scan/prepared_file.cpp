// A file's record made ready on a collector's reading thread.
#include <tarnreport/prepared_file.h>

#include <string_view>

#include <tarnreport/options.h>

#include "dup/candidate_key.h"
#include "index/file_types.h"
#include "scan/file_text.h"

void PreparedFile::Prepare(const REP_FILE_INFO &info) {
    const char *name = info.szName != nullptr ? info.szName : "";
    size_ = static_cast<uint64_t>(info.pStat->st_size);
    mtime_ = static_cast<int64_t>(info.pStat->st_mtim.tv_sec);
    atime_ = static_cast<int64_t>(info.pStat->st_atim.tv_sec);
    owner_ = info.pStat->st_uid;
    flagged_ = info.blFlagged != 0;
    // No category text is no category key: the file counts as other.
    type_ = tarn::index::FileTypeOfKey(info.szType != nullptr ? info.szType : std::string_view());
    extension_.assign(info.szExt != nullptr ? info.szExt : "");
    candidate_ = blFindDup && !flagged_;
    candidateKey_ = candidate_ ? tarn::dup::CandidateKey(info, classifier) : 0;
    text_.clear();
    tarn::scan::AppendFileHead(text_, name);
    idsAt_ = text_.size();
    tarn::scan::AppendFileTail(text_, mtime_, atime_, size_);
}

// Building and opening a scan database: the collection functions and the process-wide state
// they work on. One scan database per process at a time; nothing here is thread-safe.
//
// Calling order for a collection: DBInit (flags 0x42) and the options of options.h; per share:
// InsertFolder(root, blShareRoot set), NewShare(root id, name), then depth first InsertFolder,
// InsertFile for its files, CommitFolder once its files and sub-folders are in; CommitFolder
// of the root, CommitShare; finally duplicate confirmation and trimming, then DBClose. A caller
// that reads folders on several threads may prepare the files there and store a folder's files
// with InsertPreparedFiles instead (prepared_file.h).
#ifndef TARNREPORT_COLLECTION_H
#define TARNREPORT_COLLECTION_H

#include <stdint.h>

#include <tarn/tlibc.h>
#include <tarnreport/export.h>
#include <tarnreport/records.h>

#ifdef __cplusplus
#include <memory>

#include <tarnreport/ranked_map.h>
#include <tarnreport/tables.h>

// Id counters: they only grow, across DBInit and DBClose, for the life of the process.
TARN_EXPORT extern uint32_t folderIdx;
TARN_EXPORT extern uint32_t fileIdx;

// The handlers of the open scan database, set by DBInit and kept after DBClose.
TARN_EXPORT extern std::shared_ptr<FolderHandler> folderHandler;
TARN_EXPORT extern std::shared_ptr<FileHandler> fileHandler;
TARN_EXPORT extern std::shared_ptr<DupFileHandler> dupHandler;
TARN_EXPORT extern std::shared_ptr<ShareHandler> shareHandler;
TARN_EXPORT extern std::shared_ptr<Map<unsigned long>> sizeMap;
TARN_EXPORT extern std::shared_ptr<Map<unsigned long>> mtimeMap;
TARN_EXPORT extern std::shared_ptr<Map<unsigned long>> atimeMap;

extern "C" {
#endif

// Opens the seven tables in szDirectory (NULL: the profile's real_path_date) with the open
// flags mode, replacing the handlers of any earlier database without closing them. 0, or -1
// when no directory is known or a table cannot be opened; the handlers made before the failing
// table stay set, and no file is taken until a DBInit succeeds.
// Error value (errors.h): step "opening the scan database".
TARN_EXPORT int DBInit(TLIBC_SZHASH *pProfile, int mode, const char *szDirectory);
// Starts the current share that every following InsertFile adds to, until CommitShare.
// Error value (errors.h): step "starting a share".
TARN_EXPORT void NewShare(uint32_t shareId, const char *szName);
// Opens a folder under the id folderIdx and returns it; a share root is its own parent.
// Error value (errors.h): step "storing a folder".
TARN_EXPORT uint32_t InsertFolder(REP_FOLDER_INFO folder);
// Adds the file to its open folder and the current share, stores it under the id fileIdx,
// registers its duplicate candidate and offers it to the ranked maps. 0, or -1 when no
// database is open, folderId is above folderIdx, or a table write failed. A file whose folder
// is not open is stored all the same, outside every folder total.
// Error value (errors.h): step "storing a file".
TARN_EXPORT int InsertFile(REP_FILE_INFO file);
// Writes the open folder with the totals of its subtree and adds them to its still open
// parent. 0, or -1 (folder or parent not open, write failed).
// Error value (errors.h): step "adding a folder's totals".
TARN_EXPORT int CommitFolder(uint32_t folderId);
// Waits for the file records InsertPreparedFiles handed on, then writes the current share and
// starts it afresh. 0, or -1 (a file record or the share could not be written).
// Error value (errors.h): step "adding a share's totals".
TARN_EXPORT int CommitShare(void);
// Writes pending candidates and ranked entries and closes every table, going on past a table
// that fails to close. 0, or -1 when any failed. Open folders and an uncommitted share are not
// written.
// Error value (errors.h): step "closing the scan database".
TARN_EXPORT int DBClose(void);

#ifdef __cplusplus
}
#endif

#endif

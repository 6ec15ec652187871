/* The appliance's system services as the report library sees them: shares, volumes and file
 * systems, users, network interfaces, web server settings, notification mail, the scheduler,
 * the web API runner and the SQL connection layer.
 *
 * Conventions of tlibc.h apply: a negative result means failure unless a function says
 * otherwise, and the failing call records a code (TLIBCErrGet). Text handed out through the
 * caller's buffers is cut to the given size and always terminated. Where a service reads its
 * facts from files below TARN_ROOT, docs/platform.md names them. Nothing here is thread-safe
 * unless stated. */
#ifndef TARN_SERVICES_H
#define TARN_SERVICES_H

#include <tarn/tlibc.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- shares ---- */

/* Flags of TARNShareEnum; the library passes TARN_SHARE_ENUM_ALL. */
enum { TARN_SHARE_ENUM_ALL = 0xA07 };

/* One share, allocated by TARNShareGet and released with TARNShareFree. */
typedef struct TARN_SHARE_INFO {
    char *szName;    /* the share's name */
    char *szPath;    /* the folder the share publishes, an absolute path */
    int blEncrypted; /* read through TLIBShareIsEncryptionGet */
} TARN_SHARE_INFO;

/* The share and volume functions hand out paths whole or not at all: a path that does not fit
 * the buffer fails with TLIBC_ERR_PARAM and leaves an empty text, since a cut path would name
 * another folder. */

/* Copies the path of the named share into out; 0, or -1 (TLIBC_ERR_NOT_FOUND: no such share). */
int TARNSharePathGet(const char *szShare, char *szOut, int size);
/* Appends the names of all shares to the list, in registration order; number appended (0 when
 * no share is registered), or -1. */
int TARNShareEnum(TLIBC_SZLIST **ppList, int flags);
/* Copies the path of the available volume holding the share path (the one with the longest
 * path the share path lies in, for example "/share/VOL1") into out; 0, or -1
 * (TLIBC_ERR_NOT_FOUND: on no available volume). */
int TARNShareVolPathGet(const char *szSharePath, char *szOut, int size);
/* Stores a new record of the named share in *ppShare; the caller releases it with
 * TARNShareFree. 0, or -1 (*ppShare untouched). */
int TARNShareGet(const char *szShare, TARN_SHARE_INFO **ppShare);
/* Releases a record of TARNShareGet; NULL is fine. */
void TARNShareFree(TARN_SHARE_INFO *pShare);
/* Sets *pblEncrypted to non-zero when the share is an encrypted one; 0, or -1. */
int TLIBShareIsEncryptionGet(const TARN_SHARE_INFO *pShare, int *pblEncrypted);
/* Copies the path under which the opened encrypted share with that path is reached into out;
 * 0, or -1 (TLIBC_ERR_NOT_FOUND also when the share is not encrypted or not opened). */
int TLIBShareEncryptPathGet(const char *szSharePath, char *szOut, int size);

/* ---- volumes and file systems ---- */

/* Where a volume lives, TARN_VOLUME_PATH.nLocation. */
enum {
    TARN_VOLUME_LOCATION_INTERNAL = 1, /* ids "volume_<n>" */
    TARN_VOLUME_LOCATION_EXTERNAL = 2, /* ids "volumeX_<n>" */
    TARN_VOLUME_LOCATION_REMOTE = 4,
    TARN_VOLUME_LOCATION_VIRTUAL = 8,
};

typedef struct TARN_VOLUME_PATH {
    int nVolume;   /* the volume's number */
    int nLocation; /* a TARN_VOLUME_LOCATION_* value */
} TARN_VOLUME_PATH;

/* Fills the record for the available volume that holds the path (as TARNShareVolPathGet
 * finds it); 1 on success, 0 when the path lies on no available volume, -1 on failure. */
int VolumePathParse(const char *szPath, TARN_VOLUME_PATH *pVolume);

/* Flags of VolumeAvailGet; the library passes TARN_VOLUME_AVAIL_ALL. */
#define TARN_VOLUME_AVAIL_ALL 0x80000000u

typedef struct TARN_VOLUME_INFO {
    int nVolume;      /* the volume's number */
    char szPath[256]; /* its mount path, for example "/share/VOL1" */
} TARN_VOLUME_INFO;

/* Writes up to `room` records of available volumes, in their order, into the caller's array
 * and their number into *pnCount; 0, or -1 (*pnCount 0). A volume whose path does not fit a
 * record is left out. */
int VolumeAvailGet(unsigned int flags, TARN_VOLUME_INFO *pVolumes, int *pnCount, int room);

/* File-system codes of TARNGetFSType. */
enum {
    TARN_FS_TYPE_OTHER = 0,
    TARN_FS_TYPE_EXT = 1,         /* ext2, ext3, ext4: no quota per share folder */
    TARN_FS_TYPE_SHARE_QUOTA = 3, /* supports share quotas: XFS, Btrfs, ZFS */
};

/* The file-system code of the file system that holds the path (statfs), or -1. flags: 0. */
int TARNGetFSType(const char *szPath, int flags);

/* ---- users ---- */

/* Selector of TLIBUserEnum; the library passes TLIB_USER_ENUM_LOCAL. */
enum { TLIB_USER_ENUM_LOCAL = 11 };

/* Appends the names of the selected users to the list; number appended, or -1. flags: 0. */
int TLIBUserEnum(TLIBC_SZLIST **ppList, int selector, int flags);

/* ---- network ---- */

/* TLIB_NET_IF_INFO.nState */
enum {
    TLIB_NET_IF_DOWN = 1,
    TLIB_NET_IF_UP = 2, /* up with an address: the state links are built for */
};

/* Selector of TLIBNetGetInterfaceInfo; the library passes TLIB_NET_IF_IPV4. */
enum { TLIB_NET_IF_IPV4 = 2 };

typedef struct TLIB_NET_IF_INFO {
    char szName[32];    /* interface name, for example "eth0" */
    char szAddress[64]; /* its address as text */
    int nState;         /* a TLIB_NET_IF_* state */
} TLIB_NET_IF_INFO;

/* Fills up to `room` records of the caller's array; their number, or -1. */
int TLIBNetGetInterfaceInfo(TLIB_NET_IF_INFO *pInterfaces, int room, int selector);
/* Copies the named interface's address text into out; 1 when one was written, 0 when the
 * interface has none, -1 on failure. */
int TARNILnxGetIP(const char *szInterface, char *szOut, int size);

/* Size of the record the library hands to TARNPPPoeNetInfoGet. */
enum { TARN_PPPOE_INFO_SIZE = 10240 };

/* Fills the caller's record of `size` bytes, which starts with the connection's address as
 * terminated text; 0 when a PPPoE connection is up, -1 otherwise. The last two: 0. */
int TARNPPPoeNetInfoGet(char *pRecord, int size, int reserved1, int reserved2);

/* ---- web server settings ---- */

typedef struct TARNW3_ZEM TARNW3_ZEM;

/* The web server's settings, read once; released with TARNW3_ZEM_Release. NULL on failure.
 * flags: 0. */
TARNW3_ZEM *TARNW3_ZEM_Initialize(int flags);
void TARNW3_ZEM_Release(TARNW3_ZEM *pZem); /* NULL is fine */
/* Non-zero when the web server accepts secure connections only. */
int TARNW3_ZEM_ForceSSL_IsEnabled(const TARNW3_ZEM *pZem);
int TARNW3_ZEM_Get_HTTPPort(const TARNW3_ZEM *pZem);
int TARNW3_ZEM_Get_HTTPSPort(const TARNW3_ZEM *pZem);

/* ---- notification mail ---- */

/* Queues one mail made from the template (for example "TarnReport") with its "%NAME%"
 * placeholders replaced by the hash's values, for delivery to the address; returns without
 * waiting for delivery. The hash stays the caller's. An address holding a line break is
 * refused. 0, or -1. flags: 0. */
int TARNMailSendMessageWithoutBlock(const char *szTemplateId, const TLIBC_SZHASH *pParams,
                                    const char *szAddress, int flags);

/* ---- scheduler ---- */

/* A task is a JSON object of the caller's members; the scheduler owns its member "id" (a whole
 * number). The stand-in stores tasks and describes them back; it does not run them. */

/* Flag of TARNSchedTaskSaveFromJson: update the task the JSON names by its id, or create one. */
enum { TARN_SCHED_SAVE_UPSERT = 1 };

/* Creates or updates the task described by the JSON object. With TARN_SCHED_SAVE_UPSERT a
 * member "id" (number or decimal text) naming a stored task replaces that task and keeps its
 * id; otherwise the task is new and gets the next id, never handed out before (ids start at 1).
 * The task's id, or -1 (TLIBC_ERR_PARAM: not a JSON object). */
long TARNSchedTaskSaveFromJson(const char *szJson, int flags);
/* Removes the task; 0, or -1 (TLIBC_ERR_NOT_FOUND when there is no such task). */
int TARNSchedTaskRemove(long id);
/* Copies the task's description, a compact JSON object with its "id", into out; 0, or -1 with
 * an empty text in out (TLIBC_ERR_NOT_FOUND: no such task; TLIBC_ERR_PARAM: it does not
 * fit). */
int TARNSchedTaskConvertToJsonById(long id, char *szOut, int size);

/* ---- SQL connection layer ---- */

typedef struct TARNDB TARNDB;
typedef struct TARNDB_RESULT TARNDB_RESULT;
typedef struct TARNDB_ROW TARNDB_ROW;

/* Opens the database file (host, user and password are for server databases: NULL here);
 * NULL on failure. Released with TARNDBClose. */
TARNDB *TARNDBConnect(const char *szHost, const char *szUser, const char *szPassword,
                      const char *szDatabase);
void TARNDBClose(TARNDB *pDb); /* NULL is fine */
/* Runs one statement. *ppResult receives its rows for TARNDBFetchRow (released by the caller
 * with TARNDBFreeResult), or NULL for a statement without result columns. 0, or -1. */
int TARNDBExecute(TARNDB *pDb, const char *szSql, TARNDB_RESULT **ppResult);
/* TARNDBExecute with the statement's "?" parameters bound to the texts, in order, so that no
 * value is ever formatted into the statement text. */
int TARNDBExecuteBound(TARNDB *pDb, const char *szSql, const char *const aszParams[], int count,
                       TARNDB_RESULT **ppResult);
/* Moves to the next row and stores it in *ppRow; 0, or -1 after the last row. A row stays
 * valid until the next call for the same result. */
int TARNDBFetchRow(TARNDB_RESULT *pResult, TARNDB_ROW **ppRow);
/* The text of the named column of the row, owned by the result and valid as long as the row;
 * NULL for an unknown column or an SQL NULL. */
const char *TARNDBFetchField(TARNDB_RESULT *pResult, TARNDB_ROW *pRow, const char *szColumn);
void TARNDBFreeResult(TARNDB_RESULT *pResult); /* NULL is fine */

#ifdef __cplusplus
}  // extern "C"

#include <string>

#include <json/value.h>

namespace TARN {

/* The web API runner: calls methods of the appliance's web API in-process. */
class APIRunner {
  public:
    /* Runs `method` of version `version` of web API `api` (for example
     * "TARN.Core.Desktop.UIString", 1, "getjs") as `user`, with the parameters object and the
     * extra value (null when unused). The method writes its output to the descriptor fdOutput,
     * which stays open and the caller's; its answer goes into response. 0, or -1. */
    static int Exec(Json::Value &response, int fdOutput, const std::string &api, int version,
                    const std::string &method, const Json::Value &params, const Json::Value &extra,
                    const std::string &user);
};

}  // namespace TARN
#endif

#endif

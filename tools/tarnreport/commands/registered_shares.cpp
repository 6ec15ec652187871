/*
 * Asks the platform for its share names, then looks up the path of each one.
 */
#include "commands/registered_shares.h"

#include <tarn/services.h>
#include <tarn/tlibc.h>

namespace tarn::tool {

std::vector<std::pair<std::string, std::string>> RegisteredShares() {
    std::vector<std::pair<std::string, std::string>> shares;
    TLIBC_SZLIST *list = TLIBCSzListAlloc(512);
    // The list is passed by address, so the call can replace it; the loop and the free below use
    // the pointer as it stands afterwards.
    if (list != nullptr && TARNShareEnum(&list, TARN_SHARE_ENUM_ALL) >= 0) {
        for (int i = 0; i < list->nCount; ++i) {
            char path[4096] = "";
            const char *name = TLIBCSzListGet(list, i);
            if (TARNSharePathGet(name, path, sizeof path) == 0)
                shares.emplace_back(name, path);
        }
    }
    TLIBCSzListFree(list);
    return shares;
}

}  // namespace tarn::tool

// share.db: opening it and the plain record operations. The aggregation of the current
// share lives beside this file.
#include <tarnreport/tables.h>

#include "scan/sum_lookup.h"
#include "scan/table_file.h"

using tarn::scan::kShareTableName;
using tarn::scan::OpenTableOrThrow;
using tarn::scan::TablePath;

// OpenTableOrThrow throws when there is no handle, so a constructed handler starts with an open
// table.
ShareHandler::ShareHandler(const std::string &directory, int mode)
    : lookup_(std::make_unique<SumLookup>()),
      table_(std::make_unique<DBHandler<unsigned int, Share>>(
          OpenTableOrThrow(TablePath(directory, kShareTableName), mode))) {}

// Defined here rather than in the class because destroying lookup_ needs the complete SumLookup,
// which sum_lookup.h supplies.
ShareHandler::~ShareHandler() = default;

bool ShareHandler::Put(uint32_t id, const Share &share) {
    return table_->put(id, share);
}

bool ShareHandler::Get(uint32_t id, Share &share) {
    return table_->get(id, share);
}

void ShareHandler::SetCursor(DBOptType option) {
    table_->setCursor(option);
}

bool ShareHandler::GetNext(uint32_t &id, Share &share, bool &done) {
    return table_->getNext(id, share, done);
}

// For walking the ids alone: getNext needs a record to fill, so a scratch one takes it and is
// dropped.
bool ShareHandler::GetNext(uint32_t &id, bool &done) {
    Share scratch;
    return table_->getNext(id, scratch, done);
}

bool ShareHandler::Close() {
    return table_->close();
}
